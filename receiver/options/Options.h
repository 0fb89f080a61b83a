// Unit Options: the options dialog (TOptionsFrm), where the operator changes the engine's
// settings, the sounds, the internal event codes and the options password, switches the
// forwarding outputs and the GSM modem at once, and chooses whether the receiver starts
// with the desktop session. It keeps no settings of its own: it shows the window end's copy
// and sends its changes as link lines, so it works the same beside an engine in this
// process and in a panel. The panel's restart button restarts the service once the
// service has confirmed the settings just sent. Window thread only.
//
// The controls are filled once, when the dialog opens; a message box or a sub-dialog never
// replaces what the operator typed (a sub-dialog refreshes only what it changed). OK sends,
// and the close applies, only what the operator changed, over the copy as it is then.
//
// Open --OK, values pass--> lines sent, Closed(OK)
// Open --OK, a value changed here and elsewhere--> question: Yes (the operator's) or No (the
//      receiver's) --> lines sent, Closed(OK); Cancel --> Open
// Open --OK, values refused--> error box, Open
// Open --OK, receiver unreachable or its settings awaited after a reconnection--> box, Open
// Open --Cancel--> Closed (nothing sent)
// after either close: the listener boxes applied (or, while the receiver cannot take
// them, a box and nothing), the autostart entry written
// Open --restart--> lines sent --"AllSettings=" (bounded wait)--> service stopped, started --> Open
//                              --link lost or no answer in time--> error box, Open (no restart)
#pragma once

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"
#include "receiver/options/OptionsCore.h"
#include "receiver/options/SerialPortSetup.h"

#include "platform/Autostart.h"
#include "platform/ServiceControl.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::receiver {

struct TOptionsSetup {
    TWindowLink* Link = nullptr;  // the window end; required
    IUiServices* Ui = nullptr;    // required
    TLanguage* Language = nullptr; // may be null: design captions stay
    // The start with the desktop session: the program (absolute path) and the arguments the
    // autostart entry starts it with. Empty: the dialog leaves the entry alone and hides
    // its box.
    QString AutostartExecutable;
    QStringList AutostartArguments;
    platform::TAutostartEntry AutostartEntry;
    // The alarm sound files: where the browse dialog opens, and the path a plain name plays
    // from (a chosen file must be the one that plays under its name).
    QString SoundsFolder;
    std::function<QString(const QString& name)> SoundFile;
    TPortLister Ports = ListSerialPorts;
    // The panel's service restart, whose button shows while "remove all objects on start" is
    // ticked; none: the button stays hidden.
    std::optional<platform::TServiceRestart::TOptions> ServiceRestart;
    int ModemStatusIntervalMs = 3000;      // tmrModemStatus
    int SettingsAnswerTimeoutMs = 10000;   // the restart's wait for "AllSettings="
};

class TOptionsFrm : public QDialog {
    Q_OBJECT

public:
    // FormCreate: the controls, the language, the autostart state.
    TOptionsFrm(const TOptionsSetup& setup, QWidget* parent = nullptr);
    ~TOptionsFrm() override;

    // Fills the controls from the copy (before the dialog is shown).
    void Fill();
    // What the controls hold now.
    TOptionsValues Values() const;

    void OkBtnClick();
    void ChangeBtnClick();
    void restartServiceBtnClick();
    // Whether a service restart is under way (the dialog cannot be closed meanwhile).
    bool Restarting() const;

    // After the dialog closed: the listener boxes sent as start or stop lines where they
    // changed (true when a port changed), and the autostart entry written.
    bool ApplyListeners();
    void FormDestroy();

    void done(int result) override;

signals:
    // The restart sequence ended; `error` empty when the service runs again.
    void RestartFinished(const QString& error);

private:
    // OK's check and lines; false (after an error box) when the values are refused.
    bool SendSettings();
    void ShowModemStatus();
    void SwitchExternalCOM(bool on);
    void SwitchExternalTCP(bool on);
    void SwitchModem();
    void BrowseSoundFile(bool com);
    void UpdateSoundControls();
    void EndRestart(const QString& error);

    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

// False, after a box that says why, while RefusalOfSettingsAction refuses: an error box
// while the receiver cannot be reached, an information box while its settings are awaited.
bool SettingsActionAllowed(const TWindowLink& link, IUiServices& ui, QWidget* parent, const QString& caption);

// Runs the dialog: "GetMovrentModemStatus", the controls filled, the dialog shown modally,
// then (whatever closed it) the listener settings applied and the autostart entry written.
// True when a listener port changed.
bool ShowOptions(const TOptionsSetup& setup, QWidget* parent);

} // namespace tarvo::receiver
