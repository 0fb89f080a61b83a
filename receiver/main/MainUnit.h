// Unit MainUnit, the receiver's main window (TMainFrm): the controls of BuildMainForm bound
// to the window's core (TMainWindowCore), its link end (TWindowLink over the program's
// TDataExchange), its timers, menus, tray icon and settings. The standalone program passes
// its engine control; the panel passes none and the window works without it.
// Window thread only: the link's lines reach the window by queued calls, in order.
//
// Created --FormCreate--> ready for lines --first activation--> ready
// Ready: minimise and close hide the window to the tray (minimise without a tray);
// Exit saves the window's settings and closes it, which ends the program's event loop;
// nothing else does (FormCreate turns off quitting when the last window closes).
// Before it is ready, Exit, Options and the hide-on-close rule do nothing.
#pragma once

#include "receiver/EngineControl.h"
#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"
#include "receiver/main/MainUnitCore.h"
#include "receiver/options/Options.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo::receiver {

class TForm1;
class TLicenseManager;

// The window's timers, in milliseconds; tests shorten or lengthen them.
struct TMainFrmTimings {
    int MemoTimer = 1000;     // events memo refill
    int SummaryTimer = 2500;  // "RefreshAllSummarys"
    int DeviceStates = 3000;  // "SetDeviceStates", then after this "GetMovrentModemStatus", over and over
    int SoundTimers = 1000;   // the two alarm sound timers
};

struct TMainFrmSetup {
    TDataExchange* Link = nullptr;      // the window end (in process, or a panel's client); required
    TLanguage* Language = nullptr;       // loaded before the window is created; null: design captions, state texts "?key?"
    IUiServices* Ui = nullptr;           // required
    IEngineControl* Engine = nullptr;    // standalone only; null in the panel
    QString UserRegistry;                // the current user's settings file (Window, General groups)
    std::function<QString(std::uint8_t)> DeviceName; // catalogue look-up; empty: from Licenses, else "Unknown"
    // The device catalogue, loaded by the window's creation from CatalogueFile (empty:
    // nothing of that name is there; a folder or another thing in its place is a failed
    // load), and the folder of the configurator plug-ins it names. Null: no catalogue,
    // every device "Unknown" and no configurator offered.
    TLicenseManager* Licenses = nullptr;
    QString CatalogueFile;
    QStringList CatalogueFolders; // where CatalogueFile is looked for, in order; said when it fails
    QString PluginFolder;
    // The built-in configurator's language file ("ZLanguage.lng"); empty or missing: its
    // window shows "?key?" texts after saying so.
    QString ConfiguratorLanguageFile;
    // Where an alarm sound file (a plain name) is looked for, in order; a name none of them
    // holds is missing: the window beeps instead and says once that it does, naming the file
    // and these folders.
    QStringList SoundFolders;
    // Whether a system tray is there to hide the window to; empty: asks the desktop.
    std::function<bool()> TrayAvailable;
    TMainFrmTimings Timings;
    // The options dialog's own parts (autostart, sounds folder, port lister, the panel's
    // service restart, its timings); its link, UI services, language and sound files are
    // the window's.
    TOptionsSetup Options;
};

class TMainFrm : public QMainWindow, public IMainView {
    Q_OBJECT

public:
    explicit TMainFrm(const TMainFrmSetup& setup, QWidget* parent = nullptr);
    ~TMainFrm() override;

    // FormCreate's steps: engine start through Engine when given, language registration,
    // link end attached, placement and the window's general settings restored, shown,
    // first requests, timers. False with the reason when the engine cannot start.
    bool FormCreate(QString* error);
    // The program's GPRS programmer, opened from the object menu; none: not offered.
    void SetGprsProgrammer(TForm1* programmer);
    void ShowTarvoMnuClick(); // also what a second program start asks for
    // The settings file commands: the options password (when one is set), the file
    // dialog, then the export or import; what goes wrong is shown in an error box.
    void ExportSettingsMnuClick();
    void ImportSettingsMnuClick();
    // The options dialog, after the options password when one is set; then the device
    // states are asked for again.
    void OptionsBtnClick();
    void ExitMnuClick();      // also session end
    // A hang-up or stop request (SIGTERM, SIGHUP, Ctrl-C): Exit once the window is ready;
    // before that, when Exit does nothing yet, the event loop ends all the same.
    void StopRequested();
    // The panel: why the service cannot be reached, in the status bar until the link is
    // up (empty clears it).
    void ShowLinkProblem(const QString& text);
    TMainWindowCore& Core();

    bool WindowReady() const;
    // The size the window opens with when no placement is stored and the screen has room:
    // at least 1000 x 640, and wide enough for the texts of every status panel side by side
    // in the chosen language (known once FormCreate has translated the window).
    QSize DefaultSize() const;

    // IMainView.
    int ShowMessage(const QString& text) override;
    void CloseMessage(int box) override;
    void SetStatusPanelText(int panel, const QString& text) override;
    void ShowSummary(const TSummaryTexts& summary) override;
    bool ShowEventsTicked() const override;
    bool ShowPingsTicked() const override;
    qsizetype MemoLineCount() const override;
    QStringList MemoLines() const override;
    void RemoveFirstMemoLine() override;
    void SetMemoLines(const QStringList& lines) override;
    void GridRefreshed(int selectedRow) override;
    void ShowDebugMessage(const QString& text) override;
    void SettingsChanged() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BindTimers();
    void BindControls();
    void FormActivate();
    void FormClose();
    void FitGridColumns();
    void FitStatusPanels();
    // False, with a box, while the receiver cannot be reached or its settings have not arrived
    // since the link was made.
    bool EngineSettingsArrived();
    void LoadWindowSettings();
    void SaveGeneralSettings();
    void SaveWindowSettings();
    void HideOrMinimise();
    void ColourStatusPanels();
    void ShowPanelText(int panel, const QString& text);
    TWindowGeneralSettings WindowGeneralSettings() const;
    void ShowWindowGeneralSettings(const TWindowGeneralSettings& general);
    // The settings file the operator chooses after the options password (when one is
    // set); empty when either was given up.
    QString ChooseSettingsFile(bool open);

    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::receiver
