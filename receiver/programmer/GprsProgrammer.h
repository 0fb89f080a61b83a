// The GPRS parameter programmer window (TForm1). The operator edits a communicator
// module's parameters as one record (GprsProgrammerCore), saves and loads it as ".gps" files
// (mode 0600: they hold the module's and the APN's passwords) and writes it to the module
// of the object the window was opened for, over that object's device TCP connection.
//
// Idle --write: the form passes its check (RefusalOfParameters), serial number and
// password given, the engine bound the connection--> Waiting (TWaitFrm, modal, bounded
// by GPRSLastSignal seconds) --the exchange ended, or the time ran out--> the engine's
// binding ends, the window closes; it stays, showing them, when the module answered with
// its own settings.
// Idle --write of a form that fails its check--> Idle, the field named, nothing sent.
// Idle --write without an engine (the panel), or the object holds no connection-->
// the failure message at once.
// The end of the exchange comes on the engine's thread and is queued to the window's.
// Otherwise window thread only.
#pragma once

#include "platform/IniFile.h"
#include "receiver/EngineControl.h"
#include "receiver/programmer/GprsProgrammerCore.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarvo::receiver {

class IEngineControl;
class IUiServices;
class TWaitFrm;

struct TGprsProgrammerServices {
    IUiServices* Ui = nullptr;
    // The standalone program's engine; null in the panel, where every write fails at once.
    IEngineControl* Engine = nullptr;
    // GPRSLastSignal of the windows' copy of the engine settings: the longest wait, seconds.
    std::function<int()> LastSignalSeconds = [] { return 120; };
    QString ProgramFolder;   // where the file dialogs start
    QByteArray CodePage = platform::kDefaultCodePage; // of the files
};

class TForm1 : public QDialog {
    Q_OBJECT

public:
    explicit TForm1(TGprsProgrammerServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows the window for the object (decimal number) whose module a write programs;
    // opened for another object than before, the form starts empty.
    void ShowForObject(const QString& objectId);
    QString ObjectID() const { return m_objectId; }

    // The controls' values, and back (each control's change handler runs).
    TGprsParameters Parameters() const;
    void SetParameters(const TGprsParameters& parameters);
    // Edit1: the record last built.
    QString LastRecord() const { return m_edit1; }

    // The toolbar's actions.
    void Button6Click(); // SaveSettingsTlb
    void Button7Click(); // LoadSettingsTlb
    void Button8Click(); // LoadLastEditedTlb
    void Button3Click(); // SendLineTlb: write the record
    // Builds the record into Edit1; false, with the message shown, when it cannot be built.
    bool Button2Click();

    void LoadParameterRecord(const QString& record);
    bool SaveParameterFile(const QString& fileName);
    bool LoadParameterFile(const QString& fileName);
    void LoadLastParameterFile();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The frames of a write of Edit1, with the module's serial number and password asked
    // in a TPasswordDlg of its own: it opens empty, and neither stays in the window once
    // the frames are built. None when the operator gave up.
    std::optional<TProgrammingFrames> AskProgrammingFrames();
    // The end of the exchange of write `writeNumber`: a record the module answered
    // with is shown; the wait ends.
    void ProgrammingDone(quint64 writeNumber, TProgrammingResult result, const QByteArray& record);
    // `last`: the last file, whose read failure is "Cannot load settings !".
    bool LoadFile(const QString& fileName, bool last);
    void LabeledEdit8Change();
    void DomainNameEdtChange();
    void cxComboBox1PropertiesChange();
    void ShowMessage(const QString& text);
    QString FileFilter() const;

    TGprsProgrammerServices m_services;
    QString m_edit1;
    QString m_lastOpenName; // the file dialogs' last names
    QString m_lastSaveName;
    QString m_objectId;
    quint64 m_writeNumber = 0; // the write whose exchange may end next
    bool m_exchangeEnded = false;
    bool m_answered = false;     // the module answered the record: "OK" or its own record
    bool m_moduleRecord = false; // with its own record, now in the form
    QPointer<TWaitFrm> m_wait;

    QAction* m_saveSettingsTlb;
    QAction* m_loadSettingsTlb;
    QAction* m_loadLastEditedTlb;
    QAction* m_sendLineTlb;
    QLineEdit* m_serialNrEdt;
    QLineEdit* m_versionEdt;
    QLineEdit* m_accountEdt;
    QLineEdit* m_passwordEdt;
    QLineEdit* m_serverIPEdt;
    QLabel* m_serverIPLab;
    QSpinBox* m_portSpn;
    QLineEdit* m_domainNameEdt;
    QLineEdit* m_dns1Edt;
    QLineEdit* m_dns2Edt;
    QLabel* m_dns1Lab;
    QLabel* m_dns2Lab;
    QLineEdit* m_apnEdt;
    QLineEdit* m_userEdt;
    QLineEdit* m_apnPasswordEdt;
    QLineEdit* m_smsNumberEdt;
    QComboBox* m_deviceModeCmb;
    QCheckBox* m_encryptedChk;
    QSpinBox* m_gprsTestTimeSpn;
    QLabel* m_gprsTestTimeLab;
    QSpinBox* m_smsTestTimeSpn;
    QLabel* m_smsTestTimeLab;
    QComboBox* m_timeZoneCmb;
};

} // namespace tarvo::receiver
