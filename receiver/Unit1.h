// Unit Unit1: TForm1, the GPRS parameter programmer. The operator edits a communicator
// module's parameters as one record (Unit1Core), saves and loads it as ".gps" files
// (mode 0600: they hold the module's and the APN's passwords) and hands it to the engine
// for writing to the module.
//
// Idle --write, engine took the line--> Waiting (TWaitFrm, modal, bounded by
// GPRSLastSignal seconds) --answer or time-out--> the window closes.
// Idle --write, engine refused (no programming connection, or no engine: the panel)-->
// the failure message at once.
// The module's answer may come from any thread (PostProgrammingAnswer): it is queued to
// the window's thread. Otherwise window thread only.
#pragma once

#include "platform/IniFile.h"
#include "receiver/Unit1Core.h"

#include <QDialog>
#include <QPointer>

#include <functional>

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

    // The module's answer to a write: ends the wait; a parameter record (not empty) is
    // shown. Any thread.
    void PostProgrammingAnswer(const QString& record);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ProgrammingAnswer(const QString& record);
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
    bool m_answered = false;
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
