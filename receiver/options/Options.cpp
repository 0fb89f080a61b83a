#include "receiver/options/Options.h"

#include "receiver/LinkTypes.h"
#include "receiver/options/SmallDialogs.h"

#include "link/Settings.h"
#include "link/SettingsRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace tarvo::receiver {

namespace {

using link::TInternalEvent;

// A spin that shows and reads its value in upper-case hexadecimal.
class THexSpin final : public QSpinBox {
public:
    THexSpin(const char* name, int maximum, QWidget* parent)
        : QSpinBox(parent)
    {
        setObjectName(QLatin1String(name));
        setDisplayIntegerBase(16);
        setRange(0, maximum);
    }

protected:
    QString textFromValue(int value) const override { return HexSpinText(value); }
};

QSpinBox* NewSpin(const char* name, int minimum, int maximum, QWidget* parent)
{
    auto* spin = Named<QSpinBox>(name, parent);
    spin->setRange(minimum, maximum);
    return spin;
}

QCheckBox* NewCheck(const char* name, const QString& text, QWidget* parent)
{
    return Named<QCheckBox>(name, text, parent);
}

QPushButton* NewButton(const char* name, const QString& text, QWidget* parent)
{
    auto* button = Named<QPushButton>(name, text, parent);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* NewEdit(const char* name, QWidget* parent)
{
    return Named<QLineEdit>(name, parent);
}

QGroupBox* NewGroup(const char* name, const QString& title, QWidget* parent)
{
    return Named<QGroupBox>(name, title, parent);
}

// A label, and the caption of `field` when given: assistive technology reads the field by
// the label's (translated) text.
QLabel* NewLabel(const char* name, const QString& text, QWidget* parent, QWidget* field = nullptr)
{
    auto* label = Named<QLabel>(name, text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    return label;
}

// A row of a form: the label, which names the field, and the field.
void LabelledRow(QFormLayout* form, const char* name, const QString& text, QWidget* field)
{
    form->addRow(NewLabel(name, text, form->parentWidget(), field), field);
}

// The internal events in the order of their page, with their controls' names and captions.
struct TEventRow {
    TInternalEvent Event;
    const char* Edit;
    const char* Check;
    const char* Caption;
};
constexpr std::array<TEventRow, kOptionsEventCount> kEventRows = {{
    {TInternalEvent::GPRSdeviceLost, "GPRSdeviceLostEventMed", "GPRSdeviceLostEventChk", "GPRS device lost"},
    {TInternalEvent::GPRSdeviceRestored, "GPRSdeviceRestoredEventMed", "GPRSdeviceRestoredEventChk",
     "GPRS device restored"},
    {TInternalEvent::GSMdeviceLost, "GSMdeviceLostEventMed", "GSMdeviceLostEventChk", "GSM device lost"},
    {TInternalEvent::GSMdeviceRestored, "GSMdeviceRestoredEventMed", "GSMdeviceRestoredEventChk",
     "GSM device restored"},
    {TInternalEvent::GSMdeviceMode, "GSMdeviceModeEventMed", "GSMdeviceModeEventChk", "GSM device mode"},
    {TInternalEvent::ConfigMode, "ConfigModeEventMed", "ConfigModeEventChk", "Configuration mode"},
    {TInternalEvent::GSMmodemDisconnected, "GSMmodemDisconnectedEventMed", "GSMmodemDisconnectedEventChk",
     "GSM modem disconnected"},
    {TInternalEvent::GSMmodemConnected, "GSMmodemConnectedEventMed", "GSMmodemConnectedEventChk",
     "GSM modem connected"},
    {TInternalEvent::GSMmodemOffline, "GSMmodemOfflineEventMed", "GSMmodemOfflineEventChk", "GSM modem offline"},
    {TInternalEvent::GSMmodemOnline, "GSMmodemOnlineEventMed", "GSMmodemOnlineEventChk", "GSM modem online"},
    {TInternalEvent::ConnectionTrouble, "connectionTroubleEdt", "connectionTroubleChk", "Connection trouble"},
    {TInternalEvent::ConnectionRestore, "connectionRestoreEdt", "connectionRestoreChk", "Connection restore"},
}};

// The controls of one alarm sound.
struct TSoundControls {
    QCheckBox* Enabled = nullptr;
    QLineEdit* File = nullptr;
    QPushButton* Browse = nullptr;
    QCheckBox* Repeat = nullptr;
    QSpinBox* Interval = nullptr;
};

QString Capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

struct TOptionsFrm::TImpl {
    explicit TImpl(const TOptionsSetup& setup)
        : Setup(setup)
    {
    }

    TWindowLink& Link() const { return *Setup.Link; }
    IUiServices& Ui() const { return *Setup.Ui; }
    TGuiSettings& Copy() const { return Setup.Link->Settings(); }
    QString Text(const QString& key) const
    {
        return Setup.Language ? Setup.Language->GetText(key) : key;
    }

    // The pages' controls, each page added to Pages.
    void BuildGeneralPage();
    void BuildConnectionsPage();
    void BuildReceiverPage();
    void BuildEventsPage();
    void BuildSoundsPage();
    void BuildPasswordPage();

    TOptionsSetup Setup;
    bool Filling = false;          // the output switches do nothing while the controls are filled
    bool StartWithDesktop = false; // FStartWithWindows

    QTabWidget* Pages = nullptr;
    // General.
    QSpinBox* SignalMultiplierSpn = nullptr;
    QSpinBox* SignalErrorSpn = nullptr;
    QSpinBox* GSMMultiplierSpn = nullptr;
    QSpinBox* GSMErrorSpn = nullptr;
    QSpinBox* GPRSSignalLastTimeSpn = nullptr;
    QSpinBox* GSMSignalLastTime = nullptr;
    QSpinBox* GPRSMessageCountForRestoreSpn = nullptr;
    QSpinBox* GSMMessageCountForRestore = nullptr;
    QPushButton* ExternalCOMSetupBtn = nullptr;
    QSpinBox* HearBitIntervalSpn = nullptr;
    QCheckBox* ExternalCOMPortStartedChk = nullptr;
    QLineEdit* ExternalTCPIPEdt = nullptr;
    QLineEdit* ExternalTCPPortEdt = nullptr;
    QSpinBox* TCPhearbitIntervalSpn = nullptr;
    QCheckBox* ExternalTCPStartedChk = nullptr;
    QPushButton* ComTCPClearBuffBtn = nullptr;
    QGroupBox* StartUpGrp = nullptr;
    QCheckBox* StartWhenWindowsStartsChk = nullptr;
    QPushButton* RemAllObjectsBtn = nullptr;
    QCheckBox* remAllOnStartChk = nullptr;
    QCheckBox* onceChk = nullptr;
    QPushButton* restartServiceBtn = nullptr;
    // Connections.
    QSpinBox* ServerPortSpn = nullptr;
    QCheckBox* StartedChk = nullptr;
    QCheckBox* EnabledChk = nullptr;
    QSpinBox* ServerPortUDPspn = nullptr;
    QCheckBox* StartedCh1 = nullptr;
    QLineEdit* edtPassword = nullptr;
    QComboBox* ModemTypeCmb = nullptr;
    QPushButton* GSMModemSetupBtn = nullptr;
    QCheckBox* GSMModemStartedChk = nullptr;
    QLabel* ModemStatusLb1 = nullptr;
    QLabel* GSMStatusLb1 = nullptr;
    // Receiver.
    QSpinBox* ReceiverNrSpn = nullptr;
    QSpinBox* LineNrSpn = nullptr;
    QSpinBox* ObjectNrSpn = nullptr;
    // Internal events.
    std::array<QLineEdit*, kOptionsEventCount> CodeEdits{};
    std::array<QCheckBox*, kOptionsEventCount> EventChecks{};
    // Sounds.
    TSoundControls ComSound;
    TSoundControls TcpSound;
    // Password.
    QLineEdit* edtOldPassword = nullptr;
    QLineEdit* edtNewPassword = nullptr;
    QLineEdit* edtRepeatNewPassword = nullptr;
    QPushButton* ChangeBtn = nullptr;
    QGroupBox* NoLangGrp = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    QTimer* tmrModemStatus = nullptr;
    // The restart: the wait for the service's answer, then the service control.
    QTimer* AnswerWait = nullptr;
    int AnswersBefore = 0;
    int LossesBefore = 0;   // LinkLosses() when the settings went out
    int AnswerWaitedMs = 0;
    std::unique_ptr<platform::TServiceRestart> Restart;
    bool RestartRunning = false;
};

void TOptionsFrm::TImpl::BuildGeneralPage()
{
    TImpl& d = *this;
    auto* general = new QWidget(d.Pages);
    general->setObjectName(QStringLiteral("GeneralTab"));
    auto* generalLayout = new QVBoxLayout(general);

    auto* signal = NewGroup("SignalLastTimeGrp", QStringLiteral("Signal last time"), general);
    auto* signalGrid = new QGridLayout(signal);
    d.SignalMultiplierSpn = NewSpin("SignalMultiplierSpn", 0, 255, signal);
    d.SignalErrorSpn = NewSpin("SignalErrorSpn", 0, 255, signal);
    d.GSMMultiplierSpn = NewSpin("GSMMultiplierSpn", 0, 255, signal);
    d.GSMErrorSpn = NewSpin("GSMErrorSpn", 0, 255, signal);
    d.GPRSSignalLastTimeSpn = NewSpin("GPRSSignalLastTimeSpn", 5, 86400, signal);
    d.GSMSignalLastTime = NewSpin("GSMSignalLastTime", 60, 86400, signal);
    d.GPRSSignalLastTimeSpn->hide();
    d.GSMSignalLastTime->hide();
    const auto signalCell = [&](const char* name, const QString& text, QSpinBox* spin, int row, int column) {
        signalGrid->addWidget(NewLabel(name, text, signal, spin), row, column);
        signalGrid->addWidget(spin, row, column + 1);
    };
    signalCell("SignalMultiplierLbl", QStringLiteral("GPRS multiplier"), d.SignalMultiplierSpn, 0, 0);
    signalCell("SignalErrorLbl", QStringLiteral("Tolerance"), d.SignalErrorSpn, 0, 2);
    signalCell("GSMMultiplierLbl", QStringLiteral("GSM multiplier"), d.GSMMultiplierSpn, 1, 0);
    signalCell("GSMErrorLbl", QStringLiteral("Tolerance"), d.GSMErrorSpn, 1, 2);
    generalLayout->addWidget(signal);

    auto* restore = NewGroup("MessageCountForRestoreGrp", QStringLiteral("Message count for restore signal"), general);
    auto* restoreRow = new QHBoxLayout(restore);
    d.GPRSMessageCountForRestoreSpn = NewSpin("GPRSMessageCountForRestoreSpn", 1, 255, restore);
    d.GSMMessageCountForRestore = NewSpin("GSMMessageCountForRestore", 1, 255, restore);
    restoreRow->addWidget(
        NewLabel("GPRSMessageCountForRestoreLbl", QStringLiteral("GPRS"), restore, d.GPRSMessageCountForRestoreSpn));
    restoreRow->addWidget(d.GPRSMessageCountForRestoreSpn);
    restoreRow->addWidget(
        NewLabel("GSMMessageCountForRestoreLbl", QStringLiteral("GSM"), restore, d.GSMMessageCountForRestore));
    restoreRow->addWidget(d.GSMMessageCountForRestore);
    generalLayout->addWidget(restore);

    auto* external = NewGroup("ExternalGrp", QStringLiteral("External"), general);
    auto* externalRow = new QHBoxLayout(external);
    auto* com = NewGroup("ExternalCOMGrp", QStringLiteral("COM"), external);
    auto* comForm = new QFormLayout(com);
    d.ExternalCOMSetupBtn = NewButton("ExternalCOMSetupBtn", QStringLiteral("setup"), com);
    d.HearBitIntervalSpn = NewSpin("HearBitIntervalSpn", 0, 255, com);
    d.ExternalCOMPortStartedChk = NewCheck("ExternalCOMPortStartedChk", QStringLiteral("Started"), com);
    comForm->addRow(d.ExternalCOMSetupBtn);
    LabelledRow(comForm, "HearBitIntervalLbl", QStringLiteral("Hearbit interval"), d.HearBitIntervalSpn);
    comForm->addRow(d.ExternalCOMPortStartedChk);
    externalRow->addWidget(com);
    auto* tcp = NewGroup("ExternalTCPGrp", QStringLiteral("TCP"), external);
    auto* tcpForm = new QFormLayout(tcp);
    d.ExternalTCPIPEdt = NewEdit("ExternalTCPIPEdt", tcp);
    d.ExternalTCPPortEdt = NewEdit("ExternalTCPPortEdt", tcp);
    d.ExternalTCPPortEdt->setValidator(new QIntValidator(0, 99999, d.ExternalTCPPortEdt));
    d.TCPhearbitIntervalSpn = NewSpin("TCPhearbitIntervalSpn", 0, 255, tcp);
    d.ExternalTCPStartedChk = NewCheck("ExternalTCPStartedChk", QStringLiteral("Started"), tcp);
    LabelledRow(tcpForm, "ExternalTCPIPLbl", QStringLiteral("IP"), d.ExternalTCPIPEdt);
    LabelledRow(tcpForm, "ExternalTCPPortLbl", QStringLiteral("Port"), d.ExternalTCPPortEdt);
    LabelledRow(tcpForm, "TCPhearbitIntervalLbl", QStringLiteral("Hearbit interval"), d.TCPhearbitIntervalSpn);
    tcpForm->addRow(d.ExternalTCPStartedChk);
    externalRow->addWidget(tcp);
    generalLayout->addWidget(external);

    d.ComTCPClearBuffBtn = NewButton("ComTCPClearBuffBtn", QStringLiteral("Clear buffers"), general);
    generalLayout->addWidget(d.ComTCPClearBuffBtn, 0, Qt::AlignLeft);

    d.StartUpGrp = NewGroup("StartUpGrp", QStringLiteral("Start-up"), general);
    auto* startUpRow = new QHBoxLayout(d.StartUpGrp);
    d.StartWhenWindowsStartsChk =
        NewCheck("StartWhenWindowsStartsChk", QStringLiteral("Start with the desktop session"), d.StartUpGrp);
    startUpRow->addWidget(d.StartWhenWindowsStartsChk);
    generalLayout->addWidget(d.StartUpGrp);

    auto* objects = NewGroup("ObjectsManagmentGrp", QStringLiteral("Objects managment"), general);
    auto* objectsGrid = new QGridLayout(objects);
    d.RemAllObjectsBtn = NewButton("RemAllObjectsBtn", QStringLiteral("Remove all objects"), objects);
    d.remAllOnStartChk = NewCheck("remAllOnStartChk", QStringLiteral("Remove all objects on start"), objects);
    d.onceChk = NewCheck("onceChk", QStringLiteral("Once"), objects);
    d.restartServiceBtn = NewButton("restartServiceBtn", QStringLiteral("Restart service"), objects);
    objectsGrid->addWidget(d.RemAllObjectsBtn, 0, 0);
    objectsGrid->addWidget(d.restartServiceBtn, 0, 1);
    objectsGrid->addWidget(d.remAllOnStartChk, 1, 0);
    objectsGrid->addWidget(d.onceChk, 1, 1);
    generalLayout->addWidget(objects);
    generalLayout->addStretch();
    d.Pages->addTab(general, QStringLiteral("General"));
}

void TOptionsFrm::TImpl::BuildConnectionsPage()
{
    TImpl& d = *this;
    auto* connections = new QWidget(d.Pages);
    connections->setObjectName(QStringLiteral("ConnectionsTab"));
    auto* connectionsLayout = new QVBoxLayout(connections);
    auto* tcpServer = NewGroup("GPRSTCPServerGrp", QStringLiteral("GPRS TCP server settings"), connections);
    auto* tcpServerForm = new QFormLayout(tcpServer);
    d.ServerPortSpn = NewSpin("ServerPortSpn", link::rules::kLowestPort, link::rules::kHighestPort, tcpServer);
    d.StartedChk = NewCheck("StartedChk", QStringLiteral("Started"), tcpServer);
    d.EnabledChk = NewCheck("EnabledChk", QStringLiteral("Enabled"), tcpServer);
    LabelledRow(tcpServerForm, "ServerPortLbl", QStringLiteral("Server Port"), d.ServerPortSpn);
    tcpServerForm->addRow(d.StartedChk);
    auto* closeLabel = NewLabel("CloseConnectionLbl", QStringLiteral("Close connection if no data is received for ping period"),
                                tcpServer);
    closeLabel->setWordWrap(true);
    tcpServerForm->addRow(closeLabel);
    tcpServerForm->addRow(d.EnabledChk);
    connectionsLayout->addWidget(tcpServer);

    auto* udpServer = NewGroup("GPRSUDPServerGrp", QStringLiteral("GPRS UDP server settings"), connections);
    auto* udpServerForm = new QFormLayout(udpServer);
    d.ServerPortUDPspn = NewSpin("ServerPortUDPspn", link::rules::kLowestPort, link::rules::kHighestPort, udpServer);
    d.StartedCh1 = NewCheck("StartedCh1", QStringLiteral("Started"), udpServer);
    LabelledRow(udpServerForm, "ServerPortUDPLbl", QStringLiteral("Server Port"), d.ServerPortUDPspn);
    udpServerForm->addRow(d.StartedCh1);
    connectionsLayout->addWidget(udpServer);

    auto* data = NewGroup("DataGrp", QStringLiteral("Data"), connections);
    auto* dataForm = new QFormLayout(data);
    d.edtPassword = NewEdit("edtPassword", data);
    d.edtPassword->setEchoMode(QLineEdit::Password);
    LabelledRow(dataForm, "PasswordLbl", QStringLiteral("Password"), d.edtPassword);
    connectionsLayout->addWidget(data);

    auto* modem = NewGroup("GSMModemGrp", QStringLiteral("GSM Modem settings"), connections);
    auto* modemGrid = new QGridLayout(modem);
    d.ModemTypeCmb = new QComboBox(modem);
    d.ModemTypeCmb->setObjectName(QStringLiteral("ModemTypeCmb"));
    d.ModemTypeCmb->addItems({QStringLiteral("Movrent GSM modem"), QStringLiteral("Wavecom GSM modem")});
    d.GSMModemSetupBtn = NewButton("GSMModemSetupBtn", QStringLiteral("setup"), modem);
    d.GSMModemStartedChk = NewCheck("GSMModemStartedChk", QStringLiteral("Started"), modem);
    d.ModemStatusLb1 = NewLabel("ModemStatusLb1", QString(), modem);
    d.GSMStatusLb1 = NewLabel("GSMStatusLb1", QString(), modem);
    modemGrid->addWidget(d.ModemTypeCmb, 0, 0, 1, 2);
    modemGrid->addWidget(d.GSMModemSetupBtn, 1, 0);
    modemGrid->addWidget(d.GSMModemStartedChk, 1, 1);
    modemGrid->addWidget(NewLabel("ModemLbl", QStringLiteral("Modem:"), modem), 2, 0);
    modemGrid->addWidget(d.ModemStatusLb1, 2, 1);
    modemGrid->addWidget(NewLabel("GSMLbl", QStringLiteral("GSM:"), modem), 3, 0);
    modemGrid->addWidget(d.GSMStatusLb1, 3, 1);
    connectionsLayout->addWidget(modem);
    connectionsLayout->addStretch();
    d.Pages->addTab(connections, QStringLiteral("Connections"));
}

void TOptionsFrm::TImpl::BuildReceiverPage()
{
    TImpl& d = *this;
    auto* receiver = new QWidget(d.Pages);
    receiver->setObjectName(QStringLiteral("ReceiverTab"));
    auto* receiverLayout = new QVBoxLayout(receiver);
    auto* identifiers = NewGroup("GeneratedIdentifiersGrp", QStringLiteral("Generated identifiers"), receiver);
    auto* identifiersForm = new QFormLayout(identifiers);
    d.ReceiverNrSpn = new THexSpin("ReceiverNrSpn", 0xFF, identifiers);
    d.LineNrSpn = new THexSpin("LineNrSpn", 0xF, identifiers);
    d.ObjectNrSpn = new THexSpin("ObjectNrSpn", 0xFFFF, identifiers);
    LabelledRow(identifiersForm, "ReceiverNrLbl", QStringLiteral("Receiver"), d.ReceiverNrSpn);
    LabelledRow(identifiersForm, "LineNrLbl", QStringLiteral("Line"), d.LineNrSpn);
    LabelledRow(identifiersForm, "ObjectNrLbl", QStringLiteral("Object"), d.ObjectNrSpn);
    receiverLayout->addWidget(identifiers);
    receiverLayout->addStretch();
    d.Pages->addTab(receiver, QStringLiteral("Receiver"));
}

void TOptionsFrm::TImpl::BuildEventsPage()
{
    TImpl& d = *this;
    auto* events = new QWidget(d.Pages);
    events->setObjectName(QStringLiteral("InternalEventsTab"));
    auto* eventsGrid = new QGridLayout(events);
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        const TEventRow& row = kEventRows[i];
        d.EventChecks[i] = NewCheck(row.Check, QLatin1String(row.Caption), events);
        d.CodeEdits[i] = NewEdit(row.Edit, events);
        // The qualifier letter, then event code, group and zone in hexadecimal.
        d.CodeEdits[i]->setInputMask(QStringLiteral(">A HHH HH HHH"));
        eventsGrid->addWidget(d.EventChecks[i], static_cast<int>(i), 0);
        eventsGrid->addWidget(d.CodeEdits[i], static_cast<int>(i), 1);
    }
    eventsGrid->setRowStretch(static_cast<int>(kOptionsEventCount), 1);
    d.Pages->addTab(events, QStringLiteral("Internal events"));
}

void TOptionsFrm::TImpl::BuildSoundsPage()
{
    TImpl& d = *this;
    auto* sounds = new QWidget(d.Pages);
    sounds->setObjectName(QStringLiteral("SoundsTab"));
    auto* soundsLayout = new QVBoxLayout(sounds);
    const auto soundGroup = [&](bool isCom, TSoundControls& c) {
        const char* p = isCom ? "COM" : "TCP";
        auto* group = NewGroup(isCom ? "ExternalCOMSoundGrp" : "ExternalTCPSoundGrp",
                               isCom ? QStringLiteral("External COM sound") : QStringLiteral("External TCP sound"), sounds);
        auto* grid = new QGridLayout(group);
        const auto name = [p](const char* suffix) { return QByteArray(p) + suffix; };
        c.Enabled = NewCheck(name("SoundEnabledChk").constData(), QStringLiteral("Enable sound"), group);
        c.File = NewEdit(QByteArray("edt" + name("SoundFile")).constData(), group);
        c.Browse = NewButton(name("SearchSoundBtn").constData(), QStringLiteral("Browse"), group);
        c.Repeat = NewCheck(name("RepeatSoundChk").constData(), QStringLiteral("Repeat sound every"), group);
        c.Interval = NewSpin(name("RepeatSoundInterval").constData(), 1, 60, group);
        grid->addWidget(c.Enabled, 0, 0, 1, 3);
        auto* fileLabel = NewLabel(name("SoundFileLbl").constData(), QStringLiteral("Sound file"), group, c.File);
        grid->addWidget(fileLabel, 1, 0);
        grid->addWidget(c.File, 1, 1);
        grid->addWidget(c.Browse, 1, 2);
        grid->addWidget(c.Repeat, 2, 0);
        grid->addWidget(c.Interval, 2, 1);
        grid->addWidget(NewLabel(name("SecondsLbl").constData(), QStringLiteral("seconds"), group), 2, 2);
        soundsLayout->addWidget(group);
    };
    soundGroup(true, d.ComSound);
    soundGroup(false, d.TcpSound);
    soundsLayout->addStretch();
    d.Pages->addTab(sounds, QStringLiteral("Sounds"));
}

void TOptionsFrm::TImpl::BuildPasswordPage()
{
    TImpl& d = *this;
    auto* password = new QWidget(d.Pages);
    password->setObjectName(QStringLiteral("PasswordTab"));
    auto* passwordLayout = new QVBoxLayout(password);
    auto* change = NewGroup("ChangePasswordGrp", QStringLiteral("Change password"), password);
    auto* changeForm = new QFormLayout(change);
    d.edtOldPassword = NewEdit("edtOldPassword", change);
    d.edtNewPassword = NewEdit("edtNewPassword", change);
    d.edtRepeatNewPassword = NewEdit("edtRepeatNewPassword", change);
    for (QLineEdit* edit : {d.edtOldPassword, d.edtNewPassword, d.edtRepeatNewPassword})
        edit->setEchoMode(QLineEdit::Password);
    d.ChangeBtn = NewButton("ChangeBtn", QStringLiteral("Change"), change);
    LabelledRow(changeForm, "OldPasswordLbl", QStringLiteral("Old password"), d.edtOldPassword);
    LabelledRow(changeForm, "NewPasswordLbl", QStringLiteral("New password"), d.edtNewPassword);
    LabelledRow(changeForm, "RepeatNewPasswordLbl", QStringLiteral("Repeat new password"), d.edtRepeatNewPassword);
    changeForm->addRow(d.ChangeBtn);
    passwordLayout->addWidget(change);
    passwordLayout->addStretch();
    d.Pages->addTab(password, QStringLiteral("Password"));
}

TOptionsFrm::TOptionsFrm(const TOptionsSetup& setup, QWidget* parent)
    : QDialog(parent)
    , m_impl(std::make_unique<TImpl>(setup))
{
    TImpl& d = *m_impl;
    setObjectName(QStringLiteral("OptionsFrm"));
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    d.Pages = new QTabWidget(this);
    d.Pages->setObjectName(QStringLiteral("PageControl"));
    d.Pages->setUsesScrollButtons(false); // every page's tab in sight
    layout->addWidget(d.Pages);

    // The pages, in their order.
    d.BuildGeneralPage();
    d.BuildConnectionsPage();
    d.BuildReceiverPage();
    d.BuildEventsPage();
    d.BuildSoundsPage();
    d.BuildPasswordPage();

    // The buttons, in a frame without a caption.
    d.NoLangGrp = NewGroup("NoLangGrp", QString(), this);
    auto* buttonsRow = new QHBoxLayout(d.NoLangGrp);
    buttonsRow->addStretch();
    d.OkBtn = NewButton("OkBtn", QStringLiteral("Ok"), d.NoLangGrp);
    d.CancelBtn = NewButton("CancelBtn", QStringLiteral("Cancel"), d.NoLangGrp);
    d.OkBtn->setDefault(true);
    buttonsRow->addWidget(d.OkBtn);
    buttonsRow->addWidget(d.CancelBtn);
    layout->addWidget(d.NoLangGrp);

    // FormCreate: the first page, the start-up group, the autostart state.
    d.Pages->setCurrentIndex(0);
    d.StartUpGrp->setVisible(!setup.AutostartExecutable.isEmpty());
    if (!setup.AutostartExecutable.isEmpty())
        d.StartWithDesktop = platform::AutostartEnabled(setup.AutostartEntry);
    // The panel shows the restart while the service is asked to remove the objects at its
    // start, which only a restart brings about; the standalone build never shows it.
    d.restartServiceBtn->hide();
    d.onceChk->setEnabled(false);

    if (TLanguage* language = setup.Language) {
        language->RegisterForm(this);
        for (int page = 0; page < d.Pages->count(); ++page)
            d.Pages->setTabText(page, language->GetText(TLanguage::KeyOfName(d.Pages->widget(page)->objectName())));
        d.ModemTypeCmb->setItemText(0, language->GetText(QStringLiteral("MovrentModem")));
        d.ModemTypeCmb->setItemText(1, language->GetText(QStringLiteral("WavecomModem")));
    }
    d.NoLangGrp->setTitle(QString());
    // The pages read by their tabs' texts, the page control by the dialog's caption.
    d.Pages->setAccessibleName(windowTitle());
    for (int page = 0; page < d.Pages->count(); ++page)
        d.Pages->widget(page)->setAccessibleName(d.Pages->tabText(page));
    NameForAccessibility(this, [language = setup.Language](const QString& name) {
        return language ? language->GetText(TLanguage::KeyOfName(name)) : QString();
    });

    // The design size, or what the translated captions need when that is more.
    const QSize design(422, 563);
    setFixedSize(design.expandedTo(sizeHint()));

    // The controls' actions.
    connect(d.OkBtn, &QPushButton::clicked, this, &TOptionsFrm::OkBtnClick);
    connect(d.CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(d.ChangeBtn, &QPushButton::clicked, this, &TOptionsFrm::ChangeBtnClick);
    connect(d.restartServiceBtn, &QPushButton::clicked, this, &TOptionsFrm::restartServiceBtnClick);
    connect(d.remAllOnStartChk, &QCheckBox::toggled, this, [&d](bool on) {
        d.onceChk->setEnabled(on);
        if (d.Setup.ServiceRestart)
            d.restartServiceBtn->setVisible(on);
    });
    connect(d.ExternalCOMPortStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchExternalCOM);
    connect(d.ExternalTCPStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchExternalTCP);
    connect(d.GSMModemStartedChk, &QCheckBox::toggled, this, &TOptionsFrm::SwitchModem);
    connect(d.ModemTypeCmb, &QComboBox::activated, this, &TOptionsFrm::SwitchModem);
    connect(d.ExternalCOMSetupBtn, &QPushButton::clicked, this, [this, &d] {
        ShowSerialPortSetup(this, d.Copy().Settings.ExternalCOM.Port, d.Ui(), d.Setup.Language, d.Setup.Ports);
        // The port is opened (or closed) again with what the dialog left.
        if (!d.ExternalCOMPortStartedChk->isChecked()) {
            SwitchExternalCOM(false);
            return;
        }
        if (!d.Link().ReachesEngine()) {
            d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")),
                           QStringLiteral("Unable to open comport!"));
            const QSignalBlocker quiet(d.ExternalCOMPortStartedChk);
            d.ExternalCOMPortStartedChk->setChecked(false);
            return;
        }
        SwitchExternalCOM(true);
    });
    connect(d.GSMModemSetupBtn, &QPushButton::clicked, this, [this, &d] {
        ShowSerialPortSetup(this, d.Copy().Settings.Modem.Port, d.Ui(), d.Setup.Language, d.Setup.Ports);
        SwitchModem();
    });
    connect(d.ComTCPClearBuffBtn, &QPushButton::clicked, this, [this, &d] {
        if (d.Ui().Question(this, QStringLiteral("Clear all buffers?"),
                            QStringLiteral("Are you sure you want to clear all buffers?")) == TAnswer::Yes)
            d.Link().SendDeleteComAndTCPList();
    });
    // Removing the objects cannot be undone (Cancel does not bring them back), so it is
    // asked first, as clearing the buffers is.
    connect(d.RemAllObjectsBtn, &QPushButton::clicked, this, [this, &d] {
        if (d.Ui().Question(this, QStringLiteral("Remove all objects?"),
                            QStringLiteral("Are you sure you want to remove all objects?")) == TAnswer::Yes)
            d.Link().SendRemoveAllObjects();
    });
    connect(d.ComSound.Enabled, &QCheckBox::clicked, this, &TOptionsFrm::UpdateSoundControls);
    connect(d.TcpSound.Enabled, &QCheckBox::clicked, this, &TOptionsFrm::UpdateSoundControls);
    connect(d.ComSound.Browse, &QPushButton::clicked, this, [this] { BrowseSoundFile(true); });
    connect(d.TcpSound.Browse, &QPushButton::clicked, this, [this] { BrowseSoundFile(false); });

    d.tmrModemStatus = new QTimer(this);
    d.tmrModemStatus->setObjectName(QStringLiteral("tmrModemStatus"));
    d.tmrModemStatus->setInterval(setup.ModemStatusIntervalMs);
    connect(d.tmrModemStatus, &QTimer::timeout, this, [this, &d] {
        ShowModemStatus();
        d.Link().SendGetMovrentModemStatus();
    });
    d.tmrModemStatus->start();
    ShowModemStatus();

    d.AnswerWait = new QTimer(this);
    d.AnswerWait->setInterval(100);
    connect(d.AnswerWait, &QTimer::timeout, this, [this, &d] {
        // After a drop the answer will not come: the settings may never have arrived.
        if (d.Link().LinkLosses() != d.LossesBefore) {
            d.AnswerWait->stop();
            EndRestart(QStringLiteral("The link to the service was lost before it confirmed the settings; it was "
                                      "not restarted."));
            return;
        }
        if (d.Link().AllSettingsAnswers() != d.AnswersBefore) {
            d.AnswerWait->stop();
            d.Restart->Start();
            return;
        }
        d.AnswerWaitedMs += d.AnswerWait->interval();
        if (d.AnswerWaitedMs >= d.Setup.SettingsAnswerTimeoutMs) {
            d.AnswerWait->stop();
            EndRestart(QStringLiteral("The service did not confirm the settings within %1 s; it was not restarted.")
                           .arg(d.Setup.SettingsAnswerTimeoutMs / 1000.0));
        }
    });
    if (setup.ServiceRestart) {
        d.Restart = std::make_unique<platform::TServiceRestart>(*setup.ServiceRestart);
        connect(d.Restart.get(), &platform::TServiceRestart::Finished, this,
                [this](bool ok, const QString& error) { EndRestart(ok ? QString() : error); });
    }
}

TOptionsFrm::~TOptionsFrm()
{
    if (m_impl->Setup.Language)
        m_impl->Setup.Language->UnregisterForm(this);
}

void TOptionsFrm::Fill()
{
    TImpl& d = *m_impl;
    const TOptionsValues v = OptionsValuesOf(d.Copy(), d.StartWithDesktop);
    d.Filling = true;
    d.Pages->setCurrentIndex(0);
    d.SignalMultiplierSpn->setValue(v.PingTimeMultiplier);
    d.SignalErrorSpn->setValue(v.PingTimeError);
    d.GSMMultiplierSpn->setValue(v.GSMPingTimeMultiplier);
    d.GSMErrorSpn->setValue(v.GSMPingTimeError);
    d.GPRSSignalLastTimeSpn->setValue(v.GPRSLastSignal);
    d.GSMSignalLastTime->setValue(v.GSMLastSignal);
    d.GPRSMessageCountForRestoreSpn->setValue(v.GPRSRecoveryCount);
    d.GSMMessageCountForRestore->setValue(v.GSMRecoveryCount);
    d.HearBitIntervalSpn->setValue(v.COMHearbitSeconds);
    d.ExternalCOMPortStartedChk->setChecked(v.ExternalCOMStarted);
    d.ExternalTCPIPEdt->setText(v.ExternalTCPHost);
    d.ExternalTCPPortEdt->setText(v.ExternalTCPPort);
    d.TCPhearbitIntervalSpn->setValue(v.TCPHearbitSeconds);
    d.ExternalTCPStartedChk->setChecked(v.ExternalTCPStarted);
    d.StartWhenWindowsStartsChk->setChecked(v.StartWithDesktop);
    d.remAllOnStartChk->setChecked(v.RemoveAllObjectsOnStart);
    d.onceChk->setChecked(v.RemoveAllObjectsOnStartOnce);
    d.onceChk->setEnabled(v.RemoveAllObjectsOnStart);
    d.ServerPortSpn->setValue(v.TCPListenerPort);
    d.StartedChk->setChecked(v.TCPListenerStarted);
    d.EnabledChk->setChecked(v.CloseConnections);
    d.ServerPortUDPspn->setValue(v.UDPListenerPort);
    d.StartedCh1->setChecked(v.UDPListenerStarted);
    d.edtPassword->setText(v.DataPassword);
    d.ModemTypeCmb->setCurrentIndex(std::clamp(v.ModemType, 0, 1));
    d.ReceiverNrSpn->setValue(v.ReceiverNr);
    d.LineNrSpn->setValue(v.LineNr);
    d.ObjectNrSpn->setValue(v.ObjectNr);
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        d.CodeEdits[i]->setText(v.EventCodes[i]);
        d.EventChecks[i]->setChecked(v.EventEnabled[i]);
    }
    const auto showSound = [](TSoundControls& c, bool enabled, const QString& file, bool repeat, int interval) {
        c.Enabled->setChecked(enabled);
        c.File->setText(file);
        c.Repeat->setChecked(repeat);
        c.Interval->setValue(interval);
    };
    showSound(d.ComSound, v.Sounds.COMSoundEnabled, v.Sounds.COMSoundFileName, v.Sounds.COMRepeatSound,
              v.Sounds.COMRepeatSoundInterval);
    showSound(d.TcpSound, v.Sounds.TCPSoundEnabled, v.Sounds.TCPSoundFileName, v.Sounds.TCPRepeatSound,
              v.Sounds.TCPRepeatSoundInterval);
    UpdateSoundControls();
    d.Filling = false;
    // Ticking the modem box starts the modem as a click does, so an open modem is started
    // once more when the dialog opens.
    d.GSMModemStartedChk->setChecked(v.ModemStarted);
}

TOptionsValues TOptionsFrm::Values() const
{
    const TImpl& d = *m_impl;
    TOptionsValues v;
    v.PingTimeMultiplier = d.SignalMultiplierSpn->value();
    v.PingTimeError = d.SignalErrorSpn->value();
    v.GSMPingTimeMultiplier = d.GSMMultiplierSpn->value();
    v.GSMPingTimeError = d.GSMErrorSpn->value();
    v.GPRSLastSignal = d.GPRSSignalLastTimeSpn->value();
    v.GSMLastSignal = d.GSMSignalLastTime->value();
    v.GPRSRecoveryCount = d.GPRSMessageCountForRestoreSpn->value();
    v.GSMRecoveryCount = d.GSMMessageCountForRestore->value();
    v.COMHearbitSeconds = d.HearBitIntervalSpn->value();
    v.ExternalCOMStarted = d.ExternalCOMPortStartedChk->isChecked();
    v.ExternalTCPHost = d.ExternalTCPIPEdt->text();
    v.ExternalTCPPort = d.ExternalTCPPortEdt->text();
    v.TCPHearbitSeconds = d.TCPhearbitIntervalSpn->value();
    v.ExternalTCPStarted = d.ExternalTCPStartedChk->isChecked();
    v.StartWithDesktop = d.StartWhenWindowsStartsChk->isChecked();
    v.RemoveAllObjectsOnStart = d.remAllOnStartChk->isChecked();
    v.RemoveAllObjectsOnStartOnce = d.onceChk->isChecked();
    v.TCPListenerPort = d.ServerPortSpn->value();
    v.TCPListenerStarted = d.StartedChk->isChecked();
    v.CloseConnections = d.EnabledChk->isChecked();
    v.UDPListenerPort = d.ServerPortUDPspn->value();
    v.UDPListenerStarted = d.StartedCh1->isChecked();
    v.DataPassword = d.edtPassword->text();
    v.ModemType = d.ModemTypeCmb->currentIndex();
    v.ModemStarted = d.GSMModemStartedChk->isChecked();
    v.ReceiverNr = d.ReceiverNrSpn->value();
    v.LineNr = d.LineNrSpn->value();
    v.ObjectNr = d.ObjectNrSpn->value();
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        v.EventCodes[i] = d.CodeEdits[i]->text();
        v.EventEnabled[i] = d.EventChecks[i]->isChecked();
    }
    const auto readSound = [](const TSoundControls& c, bool& enabled, QString& file, bool& repeat, int& interval) {
        enabled = c.Enabled->isChecked();
        file = c.File->text();
        repeat = c.Repeat->isChecked();
        interval = c.Interval->value();
    };
    readSound(d.ComSound, v.Sounds.COMSoundEnabled, v.Sounds.COMSoundFileName, v.Sounds.COMRepeatSound,
              v.Sounds.COMRepeatSoundInterval);
    readSound(d.TcpSound, v.Sounds.TCPSoundEnabled, v.Sounds.TCPSoundFileName, v.Sounds.TCPRepeatSound,
              v.Sounds.TCPRepeatSoundInterval);
    return v;
}

bool TOptionsFrm::SendSettings()
{
    TImpl& d = *m_impl;
    // Without the receiver nothing would arrive; sent after a reconnection but before its
    // settings, the values the operator did not touch would be the engine's old ones.
    if (!SettingsActionAllowed(d.Link(), d.Ui(), this, d.Text(QStringLiteral("Error"))))
        return false;
    const TOptionsValues v = Values();
    if (!DataPasswordLengthRight(v.DataPassword)) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")),
                       QStringLiteral("Password length must be 6 characters long!"));
        return false;
    }
    if (const auto refusal = RefusalOfOptions(v, d.Copy())) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), Capitalised(*refusal) + QLatin1Char('.'));
        return false;
    }
    TWindowLink& link = d.Link();
    link.Settings() = SettingsOfOptions(v, d.Copy());
    const auto& ids = d.Copy().Settings.Identifiers;
    link.SendSetIdentifiers(ids.ReceiverNr, ids.LineNr, ids.ObjectNr);
    d.StartWithDesktop = v.StartWithDesktop;
    link.SendSetSettings();
    link.SendSetSounds();
    d.AnswersBefore = link.AllSettingsAnswers();
    d.LossesBefore = link.LinkLosses();
    link.SendGetAllSettings();
    return true;
}

void TOptionsFrm::OkBtnClick()
{
    if (Restarting())
        return;
    if (SendSettings())
        accept();
}

void TOptionsFrm::done(int result)
{
    // A restart under way ends first: the service must not be left stopped.
    if (Restarting())
        return;
    QDialog::done(result);
}

bool TOptionsFrm::Restarting() const
{
    return m_impl->RestartRunning;
}

void TOptionsFrm::restartServiceBtnClick()
{
    TImpl& d = *m_impl;
    if (!d.Restart || d.RestartRunning)
        return;
    d.restartServiceBtn->setEnabled(false);
    if (!SendSettings()) {
        d.restartServiceBtn->setEnabled(true);
        return;
    }
    // The service restarts only once it has answered the settings just sent, so none of
    // them is lost in the restart.
    d.RestartRunning = true;
    d.OkBtn->setEnabled(false);
    d.CancelBtn->setEnabled(false);
    d.AnswerWaitedMs = 0;
    d.AnswerWait->start();
}

void TOptionsFrm::EndRestart(const QString& error)
{
    TImpl& d = *m_impl;
    d.RestartRunning = false;
    d.OkBtn->setEnabled(true);
    d.CancelBtn->setEnabled(true);
    d.restartServiceBtn->setEnabled(true);
    if (!error.isEmpty()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), error);
    } else if (d.onceChk->isChecked() && d.onceChk->isEnabled()) {
        // Objects were removed once at this start: the option is spent.
        d.remAllOnStartChk->setChecked(false);
        d.onceChk->setEnabled(false);
        d.restartServiceBtn->hide();
    }
    emit RestartFinished(error);
}

void TOptionsFrm::ChangeBtnClick()
{
    TImpl& d = *m_impl;
    // "Password changed!" would be untrue while the receiver cannot take the change.
    if (!SettingsActionAllowed(d.Link(), d.Ui(), this, d.Text(QStringLiteral("Error"))))
        return;
    const TPasswordChangePlan plan =
        PlanPasswordChange(d.Copy().Settings.General.OptPassword, d.edtOldPassword->text(), d.edtNewPassword->text(),
                           d.edtRepeatNewPassword->text());
    if (!plan.Error.isEmpty()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), plan.Error);
    } else if (d.Ui().Question(this, plan.QuestionCaption, plan.Question) == TAnswer::Yes) {
        d.Link().SendSetOptionsPassword(plan.NewPassword);
        d.Ui().Message(this, TBoxKind::Information, windowTitle(), plan.Done);
    }
    d.edtOldPassword->clear();
    d.edtNewPassword->clear();
    d.edtRepeatNewPassword->clear();
}

void TOptionsFrm::ShowModemStatus()
{
    TImpl& d = *m_impl;
    const int status = d.Copy().ModemStatus;
    d.ModemStatusLb1->setText(d.Text(status > 0 ? QStringLiteral("Online") : QStringLiteral("Offline")));
    d.GSMStatusLb1->setText(d.Text(status == 2 ? QStringLiteral("Online") : QStringLiteral("Offline")));
}

void TOptionsFrm::SwitchExternalCOM(bool on)
{
    TImpl& d = *m_impl;
    if (d.Filling)
        return;
    TGuiSettings& copy = d.Copy();
    const bool reaches = d.Link().ReachesEngine();
    if (on) {
        copy.Settings.ExternalCOM.Started = true;
        copy.FComSoundArmed = reaches;
        d.Link().SendExternalCOMPortOpen();
    } else {
        copy.Settings.ExternalCOM.Started = false;
        d.Link().SendExternalCOMPortClose();
    }
}

void TOptionsFrm::SwitchExternalTCP(bool on)
{
    TImpl& d = *m_impl;
    if (d.Filling)
        return;
    const QString host = d.ExternalTCPIPEdt->text();
    const QString portText = d.ExternalTCPPortEdt->text();
    if (on) {
        // The peer must be one the link line can carry and the forwarding can reach.
        bool ok = false;
        const int port = portText.toInt(&ok);
        const std::optional<QString> refusal = host.isEmpty() || !ok
                                                   ? QStringLiteral("the external TCP host and port must be set")
                                                   : link::RefusalOfForwardingPeer(host, port, true);
        if (refusal || !d.Link().ReachesEngine()) {
            QString text = QStringLiteral("Unable to connect external TCP!");
            if (refusal)
                text += QLatin1Char('\n') + Capitalised(*refusal) + QLatin1Char('.');
            d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")), text);
            const QSignalBlocker quiet(d.ExternalTCPStartedChk);
            d.ExternalTCPStartedChk->setChecked(false);
            return;
        }
        d.Copy().Settings.ExternalTCP.Started = true;
        d.Link().SendExternalTCPClientConnect(host, port);
    } else {
        d.Copy().Settings.ExternalTCP.Started = false;
        // The stop must not be refused: a mistyped peer is one the forwarding never had.
        const bool typed = !link::RefusalOfForwardingPeer(host, portText.toInt(), false);
        const link::TExternalTCPSettings& peer = d.Copy().Settings.ExternalTCP;
        d.Link().SendExternalTCPClientDisconnect(typed ? host : peer.Host, typed ? portText.toInt() : peer.Port);
    }
}

void TOptionsFrm::SwitchModem()
{
    TImpl& d = *m_impl;
    TGuiSettings& copy = d.Copy();
    const int type = d.ModemTypeCmb->currentIndex();
    copy.Settings.General.ModemType = type;
    if (d.GSMModemStartedChk->isChecked())
        d.Link().SendStartGSMModem(type);
    else
        d.Link().SendStopGSMModem(type);
    d.Link().SendSetDeviceStates();
}

void TOptionsFrm::BrowseSoundFile(bool com)
{
    TImpl& d = *m_impl;
    TFileDialogRequest request;
    request.Caption = QStringLiteral("Open sound file");
    request.Filter = QStringLiteral("Sounds (*.wav)");
    if (QFileInfo(d.Setup.SoundsFolder).isDir())
        request.Folder = d.Setup.SoundsFolder;
    request.MustExist = true;
    const QString chosen = d.Ui().OpenFileName(this, request);
    if (chosen.isEmpty())
        return;
    // The receiver plays a sound by its plain name from its Sounds folder: a file elsewhere
    // would never play.
    const QString name = QFileInfo(chosen).fileName();
    const QString plays = d.Setup.SoundFile ? d.Setup.SoundFile(name) : QString();
    if (plays.isEmpty() || QFileInfo(plays).canonicalFilePath() != QFileInfo(chosen).canonicalFilePath()) {
        d.Ui().Message(this, TBoxKind::Error, d.Text(QStringLiteral("Error")),
                       QStringLiteral("%1 is not in the receiver's Sounds folder (%2); put the sound file there first.")
                           .arg(chosen, QDir::toNativeSeparators(d.Setup.SoundsFolder)));
        return;
    }
    (com ? d.ComSound : d.TcpSound).File->setText(name);
}

void TOptionsFrm::UpdateSoundControls()
{
    TImpl& d = *m_impl;
    for (TSoundControls* c : {&d.ComSound, &d.TcpSound}) {
        const bool on = c->Enabled->isChecked();
        c->File->setEnabled(on);
        c->Browse->setEnabled(on);
        c->Repeat->setEnabled(on);
        c->Interval->setEnabled(on);
    }
}

bool TOptionsFrm::ApplyListeners()
{
    TImpl& d = *m_impl;
    TWindowLink& link = d.Link();
    link::TSettings& s = d.Copy().Settings;
    // The copy keeps what the receiver has when it cannot take a change now.
    TTCPConnectionInfo tcpProbe = s.TCPInfo;
    TTCPConnectionInfo udpProbe = s.UDPInfo;
    const bool wanted = ApplyListenerChoice(tcpProbe, d.ServerPortSpn->value(), d.StartedChk->isChecked()).Apply ||
                        ApplyListenerChoice(udpProbe, d.ServerPortUDPspn->value(), d.StartedCh1->isChecked()).Apply;
    if (wanted && !SettingsActionAllowed(link, d.Ui(), parentWidget(), d.Text(QStringLiteral("Error"))))
        return false;
    const TListenerChange tcp = ApplyListenerChoice(s.TCPInfo, d.ServerPortSpn->value(), d.StartedChk->isChecked());
    if (tcp.Apply) {
        if (s.TCPInfo.Started)
            link.SendStartModemServer(s.TCPInfo.Port);
        else
            link.SendStopModemServer();
    }
    const TListenerChange udp =
        ApplyListenerChoice(s.UDPInfo, d.ServerPortUDPspn->value(), d.StartedCh1->isChecked());
    if (udp.Apply) {
        if (s.UDPInfo.Started)
            link.SendStartUDPServer(s.UDPInfo.Port);
        else
            link.SendStopUDPServer();
    }
    return tcp.PortChanged || udp.PortChanged;
}

void TOptionsFrm::FormDestroy()
{
    TImpl& d = *m_impl;
    if (d.Setup.AutostartExecutable.isEmpty())
        return;
    QString error;
    if (!platform::SetAutostart(d.StartWithDesktop, d.Setup.AutostartExecutable, d.Setup.AutostartArguments, &error,
                                d.Setup.AutostartEntry))
        d.Ui().Message(parentWidget(), TBoxKind::Error, d.Text(QStringLiteral("Error")), error);
}

bool SettingsActionAllowed(const TWindowLink& link, IUiServices& ui, QWidget* parent, const QString& caption)
{
    const std::optional<QString> refusal = RefusalOfSettingsAction(link);
    if (!refusal)
        return true;
    ui.Message(parent, link.ReachesEngine() ? TBoxKind::Information : TBoxKind::Error, caption, *refusal);
    return false;
}

bool ShowOptions(const TOptionsSetup& setup, QWidget* parent)
{
    TOptionsFrm dialog(setup, parent);
    setup.Link->SendGetMovrentModemStatus();
    dialog.Fill();
    dialog.exec();
    const bool changed = dialog.ApplyListeners();
    dialog.FormDestroy();
    return changed;
}

} // namespace tarvo::receiver
