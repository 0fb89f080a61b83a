// The configurator window (TMainFormFrm): a page tree, the parameter pages in a
// stacked widget, a button bar and a status bar over one device's settings. The
// values and their rules live in the widget-free TParameterStore; the window
// binds its controls to it (LoadControls: store to controls, StoreControls:
// controls to store, a text keeping its device bytes unless it was edited). It
// creates the device link CurrentLink, owns it and frees it with itself, and
// talks to the device in direct mode (its own serial port) or, hosted, in
// remote mode through the host's send function. It also writes firmware (the
// transfer locks the window's controls and leaves them as the connection
// allows) and saves and loads settings files, which change only the controls.
// Window thread only.
//
// not connected --Connect--> connected
// connected --Disconnect ("FB") | abort | idle time-out--> not connected
// connected --a read the device leaves unanswered or the host cannot deliver--> not
//   connected (nothing sent, no access code asked for again)
// connected --the host says the device's connection is gone--> not connected (nothing
//   sent; an operation under way ends first, with one box)
//
// A link operation waits in a nested loop: function keys, the idle timer, button
// clicks and closing do nothing meanwhile (closing is done once the operation has
// ended).
#pragma once

#include "configurator/ConfiguratorUi.h"
#include "configurator/ParameterStore.h"
#include "configurator/ConfiguratorAbout.h"
#include "configurator/DataCommunication.h"
#include "configurator/FirmwareFile.h"
#include "configurator/ConfiguratorLanguage.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSerialPort;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QWidget;

namespace tarvo::configurator {

class TIntEdit;
struct TWaitOverlayHost;

// The window's own values under "Software\Pluvane" of the current user's
// settings root.
struct TMainFormSettings {
    bool Remember = false;
    bool ReadAfterConnect = false;
    QString AccessCode = QString::fromLatin1(kDefaultAccessCode.data(), kDefaultAccessCode.size());
};
// The stored values; the defaults where the key or a value is missing. The
// access code is taken only when Remember is set.
TMainFormSettings LoadMainFormSettings(const QString& registryFile);
// Creates the key when it is missing, so a first run keeps the technician's
// choices. The access code is written only when Remember is set (an earlier one
// is then left).
bool SaveMainFormSettings(const QString& registryFile, const TMainFormSettings& settings);

// The window's file dialogs: a firmware file to open, a settings file to open or
// to save.
enum class TFileDialogKind { OpenFirmware, OpenSettings, SaveSettings };

// Whether a firmware file's name (without its folder) fits the device: it must
// begin with the model, the device text after "Dev: ", compared case-sensitively.
// Before any device has answered every name fits.
bool FirmwareFileFitsModel(const QString& deviceText, const QString& fileName);

// The registry key name of the configurator's serial port.
inline constexpr const char* kMainComPortKey = "MainComport";

struct TMainFormSetup {
    TConfiguratorProfile Profile = TConfiguratorProfile::Plugin();
    TZAboutInfo About = TZAboutInfo::PlugIn();
    IConfiguratorUi* Ui = nullptr;        // boxes and beeps; required
    TZLanguage* Language = nullptr;       // the configurator's language table; required
    QString RegistryFile;                 // the current user's settings root
    QByteArray CodePage = "windows-1252"; // of the device's texts
    TLinkTimings LinkTimings{};
    int IdleTimeoutMs = 360000; // remote connection left unused this long is closed
    int WaitPollMs = 100;       // the wait overlay's backstop poll
    // Asks for the access code (AskAccessCode when unset): true with both set on
    // OK.
    std::function<bool(QString& code, bool& remember)> AskCode{};
    // A question box with Yes and No (a Qt box when unset): true on Yes.
    std::function<bool(const QString& caption, const QString& text)> Ask{};
    // A file dialog (a Qt dialog when unset): the chosen path, empty when
    // cancelled.
    std::function<QString(TFileDialogKind kind)> ChooseFile{};
};

class TMainFormFrm : public QDialog {
    Q_OBJECT

public:
    explicit TMainFormFrm(TMainFormSetup setup, QWidget* parent = nullptr);
    ~TMainFormFrm() override;

    TParameterStore& Store() { return m_store; }
    TDataCommunication& Link() { return *m_link; }
    // The window's own serial port, with the settings it opens with.
    const QSerialPort& MainComPort() const { return *m_comPort; }

    // A hosted window works in remote mode only, through the host's send
    // function.
    void SetHostedMode(bool hosted);
    void SetConnectionMode(int mode); // 0 direct, 1 remote
    void SetHostSend(std::function<void(const QByteArray&)> send);
    // Texts posted for a silent window are dropped.
    void SetSilent(bool silent) { m_silent = silent; }
    // The host says the device's connection is gone (also when the host's own link to the
    // device went down; an empty delivery says the same): disconnected quietly, nothing
    // sent. An operation under way ends at once, as for a device the host cannot reach:
    // one box, no access code asked for again, no further try; the connection ends with it.
    void HostReportsDisconnected();
    // The host closes the window: its connection ends without a word to the device (no
    // closing "FB" either), once an operation under way has ended.
    void CloseQuietly();

    bool Connected() const { return m_connected; }
    bool SettingsRead() const { return m_settingsRead; }
    bool FullAccess() const { return m_store.FullAccess(); }
    const QString& CurrentAccessCode() const { return m_currentAccessCode; }
    bool RememberAccessCode() const { return m_rememberAccessCode; }
    // True while a link operation or an operation of the window runs.
    bool Busy() const;

    // The operations of the buttons and keys (each does nothing while another
    // runs).
    void ConnectDisconnectBtnClick();
    void StatusBtnClick();
    void ReadBtnClick();
    void WriteBtnClick();
    void RestoreBtnClick();

    // Firmware: a file accepted for the device (its path, else empty; silent: no
    // box), and its transfer. The progress function gets whole percents.
    QString OpenFirmwareFile(const QString& path, bool silent);
    void StartBtnClick();
    void SetFirmwareProgress(std::function<void(int percent)> progress) { m_fwProgress = std::move(progress); }

    // Settings files.
    void SaveBtnClick();
    void OpenBtnClick();
    void OpenLastBtnClick();
    const QString& LastSettingsFile() const { return m_lastSettingsFile; }
    // The host's remembered names from an earlier opening: the last settings file
    // (OpenLastBtn) and the firmware file, which is only shown: writing firmware still
    // needs a file chosen and loaded in this window.
    void SetLastSettingsFile(const QString& path);
    void SetFirmwareFileName(const QString& path);
    const QString& FirmwareFileName() const { return m_firmwareFile; }

    // Store to controls and back.
    void LoadControls();
    void StoreControls();

protected:
    void done(int result) override;

private:
    class TOperationScope; // MainOperationScope.h

    // The form (MainForm.cpp): the controls under their component names, the pages and
    // what the buttons and function keys run.
    void BuildForm();
    QWidget* BuildMainPage();
    QWidget* BuildReportingPage();
    QWidget* BuildTextSmsPage();
    QWidget* BuildComportPage();
    QWidget* BuildFirmwarePage();
    // The hidden port settings of the settings page and the hidden connection-mode list.
    void BuildHiddenPortControls(QWidget* page);
    void BindFunctionKeys();
    void BindClick(QPushButton* button, void (TMainFormFrm::*handler)());

    // Page tree (Main.cpp).
    void BuildPageTree();
    void MainTreeViewChange();
    void ShowPage(const QString& pageName);

    // Services for the link and the overlay (Main.cpp). A text the link posts is held while
    // an operation or a box runs and shown after them (ShowHeldTexts), in the order posted.
    void ShowText(const QString& key);
    void HoldText(const QString& key);
    void ShowHeldTexts();
    void Message(const QString& text);
    QString Tr(const QString& key) const;
    void LockMainControls(bool lock);
    // What a wait overlay over a link operation needs of the window.
    TWaitOverlayHost WaitOverlayHost();

    // Connection (MainConnection.cpp).
    void ConnectRemoteLink();
    // Quiet: the state only, nothing sent. A failed restart shows a box only when
    // `reportFailure`.
    void DisconnectRemoteLink(bool quiet, bool reportFailure = true);
    void OpenComPort();
    void CloseComPort();
    void SetConnected(bool connected);
    void SetSettingsRead(bool read);
    void SetFullAccess(bool fullAccess);
    void EnableIdleTimer(bool on);
    void tmrTCPTimeoutTimer();
    void HandleAbort();
    // The link operation has returned: acts on an abort it saw and holds what it posted.
    void AfterLinkOperation();
    // Closes the port or the remote link without a word to the device.
    void EndConnectionQuietly();
    // The device no longer answers: the connection ends quietly and one box gives the failed
    // operation's text, the error and that the connection closed; held texts follow.
    void EndForGoneDevice(const QString& failedKey, const QString& error);

    // Reading and writing (MainReadWrite.cpp).
    void PacketReceived(const TPacket& packet);
    bool ReadAllSettings(bool reset);
    bool CheckInputs();
    void WriteAllSettings();
    // Asks for the access code, offering `code`; false when cancelled.
    bool AskForAccessCode(QString code);
    // The buttons the connected state, the settings read and the mode allow.
    void ApplyButtonRules();

    // Firmware and settings files (MainFiles.cpp).
    void BrowseFirmFileBtnClick();
    void LockForFirmware(bool lock);
    void ReportFirmwareProgress(std::int32_t done, std::int32_t count);
    void LoadSettingsFile(const QString& path);
    QString ChooseFile(TFileDialogKind kind);

    // Serial port, language, registry (MainLocalSettings.cpp).
    void ComportPortCmbChange();
    void RefreshComPortList();
    void ApplyBtnClick();
    void CancelBtnClick();
    void SetComPortName(const QString& title);
    void FillLanguageList();
    void ChooseLanguageCmbChange();
    void LoadRegistrySettings();
    void SaveRegistrySettings();
    void SetRememberAccessCode(bool remember);
    void SaveAccessCodeChkClick();

    // Binding (MainBinding.cpp): the one-line edits and the values they show.
    std::vector<std::pair<QLineEdit*, std::string TParameterValues::*>> TextBindings() const;
    // Device bytes and widget texts.
    QString Shown(const std::string& bytes) const;
    void Take(std::string& bytes, const QString& shown) const;
    // Grid handlers.
    void NamesGrdAfterEdit(QTableWidget* grid, int row, int column, int width);
    void SpecialEventCodesGrdCellDblClick(int row, int column);
    void FillCodeCombo(QComboBox* combo, const TCodeList& list);
    void FillReportingCombo(QComboBox* combo, int selected);

    // Model, version, access and protocol rules (WindowRules, applied in MainRules.cpp): the
    // window holds no rule state of its own, so each handler brings the store up to date and
    // sets every control the rules name.
    void BindRuleHandlers();
    void ApplyRules();
    void ApplyDeviceType();
    void ApplyAccessRights();
    void ProtocolCmbChange();
    void ReportingCmbSelect();
    void cidPingChkClick();
    void LoadReportingCombos();

    TMainFormSetup m_setup;
    IConfiguratorUi& m_ui;
    TZLanguage& m_language;
    TParameterStore m_store;
    std::unique_ptr<QSerialPort> m_comPort;
    std::unique_ptr<TDataCommunication> m_link;
    std::function<void(const QByteArray&)> m_hostSend;

    int m_connectionMode = 0;
    bool m_connected = false;
    bool m_hosted = false;
    bool m_silent = false;
    bool m_settingsRead = false;
    bool m_rememberAccessCode = false;
    QString m_currentAccessCode;
    // The code the device last accepted in this connection (a read, a write, a firmware
    // transfer); empty until it accepted one. The closing "FB" uses it.
    QString m_acceptedAccessCode;
    // Packet 1 as the device holds it (collected after the last read, or as last
    // written): whether a write changes the device's access code.
    TPacketDataArray m_heldMainParameters;
    QString m_comPortTitle; // shown with the port in the connection-mode list; not stored
    bool m_loading = false;
    int m_operationDepth = 0;
    bool m_abortReceived = false;
    bool m_hostGone = false; // the host said so during the link operation under way
    // A write or a firmware transfer began since the window connected.
    bool m_deviceChanged = false;
    QStringList m_heldTexts; // language keys posted and not shown yet
    int m_boxDepth = 0;      // boxes of the window up now
    bool m_closePending = false;
    bool m_closeQuietly = false; // see CloseQuietly
    int m_pendingResult = 0;
    TFirmware m_firmware;
    QString m_firmwareFile;
    QString m_lastSettingsFile;
    std::function<void(int)> m_fwProgress;

    // Controls the window reaches by name.
    QFrame* ButtonsPnl = nullptr;
    QPushButton *ConnectDisconnectBtn = nullptr, *ReadBtn = nullptr, *OpenLastBtn = nullptr, *WriteBtn = nullptr,
                *OpenBtn = nullptr, *SaveBtn = nullptr, *StatusBtn = nullptr, *RestoreBtn = nullptr,
                *StartBtn = nullptr;
    QTreeWidget* MainTreeView = nullptr;
    QStackedWidget* MainPageControl = nullptr;
    QLabel *StatusDevPanel = nullptr, *StatusSNPanel = nullptr, *StatusVerPanel = nullptr, *ConnectedLab = nullptr;
    QComboBox *ComportPortCmb = nullptr, *ChooseLanguageCmb = nullptr;
    // Hidden: never shown, run by the window itself.
    QComboBox *DeviceConnectionModesCmb = nullptr, *ComportBaudRateCmb = nullptr, *ComportDataBitsCmb = nullptr,
              *ComportStopBitsCmb = nullptr, *ComportParityCmb = nullptr, *ComportFlowControlCmb = nullptr;
    QLineEdit* ComportNameEdt = nullptr;
    QPushButton *ApplyBtn = nullptr, *CancelBtn = nullptr;
    QTimer* tmrTCPTimeout = nullptr;
    QSpinBox* PacketTimeoutSpn = nullptr;
    QFrame* DebugPanel = nullptr;
    QPlainTextEdit* DebugMemo = nullptr;
    QCheckBox *SaveAccessCodeChk = nullptr, *ReadAfterConnectChk = nullptr;
    QLineEdit* FirmwareFileNameLab = nullptr;
    QPushButton* BrowseFirmFileBtn = nullptr;
    QProgressBar* FirmwareUpdateGauge = nullptr;

    TIntEdit *AccountNrEdt = nullptr, *SimCardPinEdt = nullptr, *AccessCodeEdt = nullptr, *AccessCode2Edt = nullptr,
             *panelNrEdt = nullptr, *ReturnToPrimaryAfterEdt = nullptr, *PortSpn = nullptr, *PortSp1 = nullptr;
    QCheckBox *HexChk = nullptr, *GPRSPingTimeChk = nullptr, *DATAPingTimeChk = nullptr, *SMSPingTimeChk = nullptr,
              *TestTimeChk = nullptr, *AccountChk = nullptr, *SIMcardPINchk = nullptr, *TextSMSReportingChk = nullptr,
              *encryptionEnabledChk = nullptr, *cidPingChk = nullptr;
    QSpinBox *GPRSPingTimeSpn = nullptr, *DataPingTimeSpn = nullptr, *SMSPingTimeSpn = nullptr, *TestTimeSpn = nullptr,
             *SMSmodeAfterSpn = nullptr;
    QComboBox *PanelTypesCmb = nullptr, *In1Cmb = nullptr, *PGMCmb = nullptr, *ReportingPrimaryCmb = nullptr,
              *ReportingBackupCmb = nullptr, *ProtocolCmb = nullptr, *SendSMSTypeCmb = nullptr,
              *SMSlanguageCmb = nullptr;
    QLineEdit *ServerIPaddress1Edt = nullptr, *Tel1Edt = nullptr, *ServerIPAddress2Edt = nullptr, *Tel2Spn = nullptr,
              *SecondBackupTelEdt = nullptr, *APNedt = nullptr, *UserEdt = nullptr, *PasswordEdt = nullptr,
              *DNS1Edt = nullptr, *DNS2Edt = nullptr, *apnEd2 = nullptr, *userEd2 = nullptr, *passwordEd2 = nullptr,
              *EncryptionKeySpn = nullptr, *EncryptionKeyEdt = nullptr, *receiverNumberEdt = nullptr,
              *accountPrefixEdt = nullptr, *moduleIdEdt = nullptr, *cidCodeEdt = nullptr, *cidGroupEdt = nullptr,
              *cidZoneEdt = nullptr, *AccountNameEdt = nullptr;
    QTableWidget *EventsSelectionGrd = nullptr, *PhoneNamesGrd = nullptr, *CMSPhonesGrd = nullptr,
                 *PartitionsNamesGrd = nullptr, *UsersNamesGrd = nullptr, *ZonesNamesGrd = nullptr,
                 *SpecialEventCodesGrd = nullptr;
};

} // namespace tarvo::configurator
