/*
 * Builds the options dialog's widgets and returns pointers to them in a TOptionsForm; the values
 * they hold and the checks on them live elsewhere. BuildOptionsForm gives the dialog a tab widget,
 * calls one builder per page in tab order, then adds a frame with OK and Cancel. Each builder
 * creates its page as a child of f.Pages, stores its controls in the form passed by reference, and
 * adds the page as a tab. Every widget has a Qt parent in the dialog's tree, so the dialog owns
 * them all, and the form's raw pointers stay valid only while the dialog lives.
 */
#include "receiver/options/OptionsForm.h"

#include "receiver/LinkTypes.h"
#include "receiver/options/SmallDialogs.h"

#include "link/Settings.h"
#include "link/SettingsRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

using link::TInternalEvent;

using TSoundControls = TOptionsForm::TSoundControls;

// A spin that shows and reads its value in upper-case hexadecimal.
class THexSpin final : public QSpinBox {
public:
    // Display base 16 also makes the spin read typed text as hexadecimal. The range is 0 to
    // `maximum`, and QSpinBox clamps any value set outside it to the nearer bound.
    THexSpin(const char* name, int maximum, QWidget* parent)
        : QSpinBox(parent)
    {
        setObjectName(QLatin1String(name));
        setDisplayIntegerBase(16);
        setRange(0, maximum);
    }

protected:
    // The text comes from HexSpinText rather than Qt's own base-16 text, so 171 shows as "AB".
    // Typed text is still read by QSpinBox's own parsing in base 16.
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

// Auto-default is off for every button made here, so a focused button does not take Enter from the
// dialog. Only the button given setDefault (OK, in BuildOptionsForm) responds to Enter.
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

// A row of a form: the label, which names the field, and the field.
void LabelledRow(QFormLayout* form, const char* name, const QString& text, QWidget* field)
{
    // The caption is made by NamedCaption with the field and the form's parent widget. It then
    // goes in the label column of the same row as the field.
    form->addRow(NamedCaption(name, text, field, form->parentWidget()), field);
}

// The internal events in the order of their page, with their controls' names (their
// captions are kOptionsEventCaptions).
struct TEventRow {
    // The event this row belongs to; EventRowsInEventOrder requires it to equal the row's index.
    TInternalEvent Event;
    // Object name given to the event's code edit.
    const char* Edit;
    // Object name given to the event's "enabled" check box.
    const char* Check;
};
// There is one row per internal event. The object names are used exactly as written, including the
// differing "Edt"/"Chk" style of the last two rows.
constexpr std::array<TEventRow, kOptionsEventCount> kEventRows = {{
    {TInternalEvent::GPRSdeviceLost, "GPRSdeviceLostEventMed", "GPRSdeviceLostEventChk"},
    {TInternalEvent::GPRSdeviceRestored, "GPRSdeviceRestoredEventMed", "GPRSdeviceRestoredEventChk"},
    {TInternalEvent::GSMdeviceLost, "GSMdeviceLostEventMed", "GSMdeviceLostEventChk"},
    {TInternalEvent::GSMdeviceRestored, "GSMdeviceRestoredEventMed", "GSMdeviceRestoredEventChk"},
    {TInternalEvent::GSMdeviceMode, "GSMdeviceModeEventMed", "GSMdeviceModeEventChk"},
    {TInternalEvent::ConfigMode, "ConfigModeEventMed", "ConfigModeEventChk"},
    {TInternalEvent::GSMmodemDisconnected, "GSMmodemDisconnectedEventMed", "GSMmodemDisconnectedEventChk"},
    {TInternalEvent::GSMmodemConnected, "GSMmodemConnectedEventMed", "GSMmodemConnectedEventChk"},
    {TInternalEvent::GSMmodemOffline, "GSMmodemOfflineEventMed", "GSMmodemOfflineEventChk"},
    {TInternalEvent::GSMmodemOnline, "GSMmodemOnlineEventMed", "GSMmodemOnlineEventChk"},
    {TInternalEvent::ConnectionTrouble, "connectionTroubleEdt", "connectionTroubleChk"},
    {TInternalEvent::ConnectionRestore, "connectionRestoreEdt", "connectionRestoreChk"},
}};

// The form's event controls are indexed by TInternalEvent, so the rows must come in its order.
constexpr bool EventRowsInEventOrder()
{
    // This runs at compile time. A row that is moved, or a new event added to TInternalEvent
    // without its row, breaks the order and fails the static_assert below. A missing initialiser
    // also fails it, because that row is value-initialised to event 0 at a non-zero index.
    for (std::size_t i = 0; i < kEventRows.size(); ++i)
        if (static_cast<std::size_t>(kEventRows[i].Event) != i)
            return false;
    return true;
}
static_assert(EventRowsInEventOrder(), "kEventRows must follow the order of TInternalEvent");

void BuildGeneralPage(TOptionsForm& f)
{
    auto* general = new QWidget(f.Pages);
    general->setObjectName(QStringLiteral("GeneralTab"));
    auto* generalLayout = new QVBoxLayout(general);

    auto* signal = NewGroup("SignalLastTimeGrp", QStringLiteral("Signal last time"), general);
    auto* signalGrid = new QGridLayout(signal);
    // The multiplier and tolerance spins allow 0..255. Per the header, a multiplier of 0 is sent
    // as 1.
    f.SignalMultiplierSpn = NewSpin("SignalMultiplierSpn", 0, 255, signal);
    f.SignalErrorSpn = NewSpin("SignalErrorSpn", 0, 255, signal);
    f.GSMMultiplierSpn = NewSpin("GSMMultiplierSpn", 0, 255, signal);
    f.GSMErrorSpn = NewSpin("GSMErrorSpn", 0, 255, signal);
    // The last-signal spins have lower bounds of 5 and 60 seconds and are never placed in the
    // grid.
    f.GPRSSignalLastTimeSpn = NewSpin("GPRSSignalLastTimeSpn", 5, 86400, signal);
    f.GSMSignalLastTime = NewSpin("GSMSignalLastTime", 60, 86400, signal);
    // A child widget that is in no layout would be drawn at its own position on top of the group,
    // so both are hidden. The form still holds them like any other spin.
    f.GPRSSignalLastTimeSpn->hide();
    f.GSMSignalLastTime->hide();
    // The caption goes in `column` and the spin in the next column. For example, row 0, column 2
    // puts "Tolerance" in cell (0,2) and its spin in (0,3).
    const auto signalCell = [&](const char* name, const QString& text, QSpinBox* spin, int row, int column) {
        signalGrid->addWidget(NamedCaption(name, text, spin, signal), row, column);
        signalGrid->addWidget(spin, row, column + 1);
    };
    signalCell("SignalMultiplierLbl", QStringLiteral("GPRS multiplier"), f.SignalMultiplierSpn, 0, 0);
    signalCell("SignalErrorLbl", QStringLiteral("Tolerance"), f.SignalErrorSpn, 0, 2);
    signalCell("GSMMultiplierLbl", QStringLiteral("GSM multiplier"), f.GSMMultiplierSpn, 1, 0);
    signalCell("GSMErrorLbl", QStringLiteral("Tolerance"), f.GSMErrorSpn, 1, 2);
    generalLayout->addWidget(signal);

    auto* restore = NewGroup("MessageCountForRestoreGrp", QStringLiteral("Message count for restore signal"), general);
    auto* restoreRow = new QHBoxLayout(restore);
    // Restore counts start at 1, so the spin cannot show a count of zero messages.
    f.GPRSMessageCountForRestoreSpn = NewSpin("GPRSMessageCountForRestoreSpn", 1, 255, restore);
    f.GSMMessageCountForRestore = NewSpin("GSMMessageCountForRestore", 1, 255, restore);
    restoreRow->addWidget(NamedCaption("GPRSMessageCountForRestoreLbl", QStringLiteral("GPRS"),
                                       f.GPRSMessageCountForRestoreSpn, restore));
    restoreRow->addWidget(f.GPRSMessageCountForRestoreSpn);
    restoreRow->addWidget(
        NamedCaption("GSMMessageCountForRestoreLbl", QStringLiteral("GSM"), f.GSMMessageCountForRestore, restore));
    restoreRow->addWidget(f.GSMMessageCountForRestore);
    generalLayout->addWidget(restore);

    auto* external = NewGroup("ExternalGrp", QStringLiteral("External"), general);
    auto* externalRow = new QHBoxLayout(external);
    auto* com = NewGroup("ExternalCOMGrp", QStringLiteral("COM"), external);
    auto* comForm = new QFormLayout(com);
    f.ExternalCOMSetupBtn = NewButton("ExternalCOMSetupBtn", QStringLiteral("setup"), com);
    // An interval of 0 is allowed. Per the header, the heartbeat is on only when its interval is
    // above 0.
    f.HearBitIntervalSpn = NewSpin("HearBitIntervalSpn", 0, 255, com);
    f.ExternalCOMPortStartedChk = NewCheck("ExternalCOMPortStartedChk", QStringLiteral("Started"), com);
    comForm->addRow(f.ExternalCOMSetupBtn);
    LabelledRow(comForm, "HearBitIntervalLbl", QStringLiteral("Hearbit interval"), f.HearBitIntervalSpn);
    comForm->addRow(f.ExternalCOMPortStartedChk);
    externalRow->addWidget(com);
    auto* tcp = NewGroup("ExternalTCPGrp", QStringLiteral("TCP"), external);
    auto* tcpForm = new QFormLayout(tcp);
    f.ExternalTCPIPEdt = NewEdit("ExternalTCPIPEdt", tcp);
    f.ExternalTCPPortEdt = NewEdit("ExternalTCPPortEdt", tcp);
    // The validator takes whole numbers from 0 to 99999, so text such as "70000" is accepted here.
    // The edit's text is what the form holds for the port.
    f.ExternalTCPPortEdt->setValidator(new QIntValidator(0, 99999, f.ExternalTCPPortEdt));
    f.TCPhearbitIntervalSpn = NewSpin("TCPhearbitIntervalSpn", 0, 255, tcp);
    f.ExternalTCPStartedChk = NewCheck("ExternalTCPStartedChk", QStringLiteral("Started"), tcp);
    LabelledRow(tcpForm, "ExternalTCPIPLbl", QStringLiteral("IP"), f.ExternalTCPIPEdt);
    LabelledRow(tcpForm, "ExternalTCPPortLbl", QStringLiteral("Port"), f.ExternalTCPPortEdt);
    LabelledRow(tcpForm, "TCPhearbitIntervalLbl", QStringLiteral("Hearbit interval"), f.TCPhearbitIntervalSpn);
    tcpForm->addRow(f.ExternalTCPStartedChk);
    externalRow->addWidget(tcp);
    generalLayout->addWidget(external);

    f.ComTCPClearBuffBtn = NewButton("ComTCPClearBuffBtn", QStringLiteral("Clear buffers"), general);
    generalLayout->addWidget(f.ComTCPClearBuffBtn, 0, Qt::AlignLeft);

    // This group is kept in the form, unlike the other groups on the page.
    f.StartUpGrp = NewGroup("StartUpGrp", QStringLiteral("Start-up"), general);
    auto* startUpRow = new QHBoxLayout(f.StartUpGrp);
    f.StartWhenWindowsStartsChk =
        NewCheck("StartWhenWindowsStartsChk", QStringLiteral("Start with the desktop session"), f.StartUpGrp);
    startUpRow->addWidget(f.StartWhenWindowsStartsChk);
    generalLayout->addWidget(f.StartUpGrp);

    auto* objects = NewGroup("ObjectsManagmentGrp", QStringLiteral("Objects managment"), general);
    auto* objectsGrid = new QGridLayout(objects);
    f.RemAllObjectsBtn = NewButton("RemAllObjectsBtn", QStringLiteral("Remove all objects"), objects);
    f.remAllOnStartChk = NewCheck("remAllOnStartChk", QStringLiteral("Remove all objects on start"), objects);
    f.onceChk = NewCheck("onceChk", QStringLiteral("Once"), objects);
    f.restartServiceBtn = NewButton("restartServiceBtn", QStringLiteral("Restart service"), objects);
    objectsGrid->addWidget(f.RemAllObjectsBtn, 0, 0);
    objectsGrid->addWidget(f.restartServiceBtn, 0, 1);
    objectsGrid->addWidget(f.remAllOnStartChk, 1, 0);
    objectsGrid->addWidget(f.onceChk, 1, 1);
    generalLayout->addWidget(objects);
    generalLayout->addStretch();
    f.Pages->addTab(general, QStringLiteral("General"));
}

void BuildConnectionsPage(TOptionsForm& f)
{
    auto* connections = new QWidget(f.Pages);
    connections->setObjectName(QStringLiteral("ConnectionsTab"));
    auto* connectionsLayout = new QVBoxLayout(connections);
    auto* tcpServer = NewGroup("GPRSTCPServerGrp", QStringLiteral("GPRS TCP server settings"), connections);
    auto* tcpServerForm = new QFormLayout(tcpServer);
    // Both listener port spins take their bounds from link::rules rather than from literal
    // numbers.
    f.ServerPortSpn = NewSpin("ServerPortSpn", link::rules::kLowestPort, link::rules::kHighestPort, tcpServer);
    f.StartedChk = NewCheck("StartedChk", QStringLiteral("Started"), tcpServer);
    f.EnabledChk = NewCheck("EnabledChk", QStringLiteral("Enabled"), tcpServer);
    LabelledRow(tcpServerForm, "ServerPortLbl", QStringLiteral("Server Port"), f.ServerPortSpn);
    tcpServerForm->addRow(f.StartedChk);
    // A caption with no field, wrapped to fit. The "Enabled" box in the next row is the control it
    // describes.
    auto* closeLabel =
        NamedCaption("CloseConnectionLbl", QStringLiteral("Close connection if no data is received for ping period"),
                     nullptr, tcpServer);
    closeLabel->setWordWrap(true);
    tcpServerForm->addRow(closeLabel);
    tcpServerForm->addRow(f.EnabledChk);
    connectionsLayout->addWidget(tcpServer);

    auto* udpServer = NewGroup("GPRSUDPServerGrp", QStringLiteral("GPRS UDP server settings"), connections);
    auto* udpServerForm = new QFormLayout(udpServer);
    f.ServerPortUDPspn = NewSpin("ServerPortUDPspn", link::rules::kLowestPort, link::rules::kHighestPort, udpServer);
    f.StartedCh1 = NewCheck("StartedCh1", QStringLiteral("Started"), udpServer);
    LabelledRow(udpServerForm, "ServerPortUDPLbl", QStringLiteral("Server Port"), f.ServerPortUDPspn);
    udpServerForm->addRow(f.StartedCh1);
    connectionsLayout->addWidget(udpServer);

    auto* data = NewGroup("DataGrp", QStringLiteral("Data"), connections);
    auto* dataForm = new QFormLayout(data);
    f.edtPassword = NewEdit("edtPassword", data);
    f.edtPassword->setEchoMode(QLineEdit::Password);
    LabelledRow(dataForm, "PasswordLbl", QStringLiteral("Password"), f.edtPassword);
    connectionsLayout->addWidget(data);

    auto* modem = NewGroup("GSMModemGrp", QStringLiteral("GSM Modem settings"), connections);
    auto* modemGrid = new QGridLayout(modem);
    f.ModemTypeCmb = new QComboBox(modem);
    f.ModemTypeCmb->setObjectName(QStringLiteral("ModemTypeCmb"));
    // The order of the items fixes each modem type's combo index: Movrent is 0 and Wavecom is 1.
    f.ModemTypeCmb->addItems({QStringLiteral("Movrent GSM modem"), QStringLiteral("Wavecom GSM modem")});
    f.GSMModemSetupBtn = NewButton("GSMModemSetupBtn", QStringLiteral("setup"), modem);
    f.GSMModemStartedChk = NewCheck("GSMModemStartedChk", QStringLiteral("Started"), modem);
    // Both status labels start with empty text. They are kept in the form so their text can be set
    // later through it.
    f.ModemStatusLb1 = NamedCaption("ModemStatusLb1", QString(), nullptr, modem);
    f.GSMStatusLb1 = NamedCaption("GSMStatusLb1", QString(), nullptr, modem);
    modemGrid->addWidget(f.ModemTypeCmb, 0, 0, 1, 2);
    modemGrid->addWidget(f.GSMModemSetupBtn, 1, 0);
    modemGrid->addWidget(f.GSMModemStartedChk, 1, 1);
    modemGrid->addWidget(NamedCaption("ModemLbl", QStringLiteral("Modem:"), nullptr, modem), 2, 0);
    modemGrid->addWidget(f.ModemStatusLb1, 2, 1);
    modemGrid->addWidget(NamedCaption("GSMLbl", QStringLiteral("GSM:"), nullptr, modem), 3, 0);
    modemGrid->addWidget(f.GSMStatusLb1, 3, 1);
    connectionsLayout->addWidget(modem);
    connectionsLayout->addStretch();
    f.Pages->addTab(connections, QStringLiteral("Connections"));
}

void BuildReceiverPage(TOptionsForm& f)
{
    auto* receiver = new QWidget(f.Pages);
    receiver->setObjectName(QStringLiteral("ReceiverTab"));
    auto* receiverLayout = new QVBoxLayout(receiver);
    auto* identifiers = NewGroup("GeneratedIdentifiersGrp", QStringLiteral("Generated identifiers"), receiver);
    auto* identifiersForm = new QFormLayout(identifiers);
    // The maxima give two, one and four hexadecimal digits, matching the 0-FF, 0-F and 0-FFFF
    // ranges of TOptionsValues.
    f.ReceiverNrSpn = new THexSpin("ReceiverNrSpn", 0xFF, identifiers);
    f.LineNrSpn = new THexSpin("LineNrSpn", 0xF, identifiers);
    f.ObjectNrSpn = new THexSpin("ObjectNrSpn", 0xFFFF, identifiers);
    LabelledRow(identifiersForm, "ReceiverNrLbl", QStringLiteral("Receiver"), f.ReceiverNrSpn);
    LabelledRow(identifiersForm, "LineNrLbl", QStringLiteral("Line"), f.LineNrSpn);
    LabelledRow(identifiersForm, "ObjectNrLbl", QStringLiteral("Object"), f.ObjectNrSpn);
    receiverLayout->addWidget(identifiers);
    receiverLayout->addStretch();
    f.Pages->addTab(receiver, QStringLiteral("Receiver"));
}

void BuildEventsPage(TOptionsForm& f)
{
    auto* events = new QWidget(f.Pages);
    events->setObjectName(QStringLiteral("InternalEventsTab"));
    auto* eventsGrid = new QGridLayout(events);
    // Index `i` ties together EventChecks[i], CodeEdits[i], kOptionsEventCaptions[i] and
    // kEventRows[i]. The static_assert guarantees that `i` is also the event's TInternalEvent
    // value.
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        const TEventRow& row = kEventRows[i];
        f.EventChecks[i] = NewCheck(row.Check, QLatin1String(kOptionsEventCaptions[i]), events);
        f.CodeEdits[i] = NewEdit(row.Edit, events);
        // The qualifier letter, then event code, group and zone in hexadecimal.
        f.CodeEdits[i]->setInputMask(QStringLiteral(">A HHH HH HHH"));
        eventsGrid->addWidget(f.EventChecks[i], static_cast<int>(i), 0);
        eventsGrid->addWidget(f.CodeEdits[i], static_cast<int>(i), 1);
    }
    // The stretch goes on the row after the last event, so the rows stay packed at the top of the
    // page.
    eventsGrid->setRowStretch(static_cast<int>(kOptionsEventCount), 1);
    f.Pages->addTab(events, QStringLiteral("Internal events"));
}

void BuildSoundsPage(TOptionsForm& f)
{
    auto* sounds = new QWidget(f.Pages);
    sounds->setObjectName(QStringLiteral("SoundsTab"));
    auto* soundsLayout = new QVBoxLayout(sounds);
    // Builds one sound group and fills `c`. The prefix makes each object name unique per group;
    // for example, COM gives "COMSoundEnabledChk" and "edtCOMSoundFile", and TCP gives
    // "TCPSoundEnabledChk".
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
        // The repeat interval allows 1..60 seconds, as the "seconds" caption in the same row says.
        c.Interval = NewSpin(name("RepeatSoundInterval").constData(), 1, 60, group);
        grid->addWidget(c.Enabled, 0, 0, 1, 3);
        auto* fileLabel = NamedCaption(name("SoundFileLbl").constData(), QStringLiteral("Sound file"), c.File, group);
        grid->addWidget(fileLabel, 1, 0);
        grid->addWidget(c.File, 1, 1);
        grid->addWidget(c.Browse, 1, 2);
        grid->addWidget(c.Repeat, 2, 0);
        grid->addWidget(c.Interval, 2, 1);
        grid->addWidget(NamedCaption(name("SecondsLbl").constData(), QStringLiteral("seconds"), nullptr, group), 2, 2);
        soundsLayout->addWidget(group);
    };
    // The COM group is built before the TCP group, so it appears above it on the page.
    soundGroup(true, f.ComSound);
    soundGroup(false, f.TcpSound);
    soundsLayout->addStretch();
    f.Pages->addTab(sounds, QStringLiteral("Sounds"));
}

void BuildPasswordPage(TOptionsForm& f)
{
    auto* password = new QWidget(f.Pages);
    password->setObjectName(QStringLiteral("PasswordTab"));
    auto* passwordLayout = new QVBoxLayout(password);
    auto* change = NewGroup("ChangePasswordGrp", QStringLiteral("Change password"), password);
    auto* changeForm = new QFormLayout(change);
    f.edtOldPassword = NewEdit("edtOldPassword", change);
    f.edtNewPassword = NewEdit("edtNewPassword", change);
    f.edtRepeatNewPassword = NewEdit("edtRepeatNewPassword", change);
    // All three password edits hide what is typed. PlanPasswordChange decides what a press of
    // Change does with their text.
    for (QLineEdit* edit : {f.edtOldPassword, f.edtNewPassword, f.edtRepeatNewPassword})
        edit->setEchoMode(QLineEdit::Password);
    f.ChangeBtn = NewButton("ChangeBtn", QStringLiteral("Change"), change);
    LabelledRow(changeForm, "OldPasswordLbl", QStringLiteral("Old password"), f.edtOldPassword);
    LabelledRow(changeForm, "NewPasswordLbl", QStringLiteral("New password"), f.edtNewPassword);
    LabelledRow(changeForm, "RepeatNewPasswordLbl", QStringLiteral("Repeat new password"), f.edtRepeatNewPassword);
    changeForm->addRow(f.ChangeBtn);
    passwordLayout->addWidget(change);
    passwordLayout->addStretch();
    f.Pages->addTab(password, QStringLiteral("Password"));
}

} // namespace

// Call this once per dialog, before it is shown. A second call would find the dialog already has a
// layout, and the new layout would not be installed.
TOptionsForm BuildOptionsForm(QDialog& dialog)
{
    TOptionsForm f;
    dialog.setObjectName(QStringLiteral("OptionsFrm"));
    dialog.setWindowTitle(QStringLiteral("Options"));
    // The dialog gets only a title and a close button, with no minimise or maximise button.
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(&dialog);
    f.Pages = new QTabWidget(&dialog);
    f.Pages->setObjectName(QStringLiteral("PageControl"));
    f.Pages->setUsesScrollButtons(false); // every page's tab in sight
    layout->addWidget(f.Pages);

    // The pages, in their order.
    BuildGeneralPage(f);
    BuildConnectionsPage(f);
    BuildReceiverPage(f);
    BuildEventsPage(f);
    BuildSoundsPage(f);
    BuildPasswordPage(f);

    // The buttons, in a frame without a caption.
    f.NoLangGrp = NewGroup("NoLangGrp", QString(), &dialog);
    // The stretch comes first, so OK and Cancel sit at the right end of the frame.
    auto* buttonsRow = new QHBoxLayout(f.NoLangGrp);
    buttonsRow->addStretch();
    f.OkBtn = NewButton("OkBtn", QStringLiteral("Ok"), f.NoLangGrp);
    f.CancelBtn = NewButton("CancelBtn", QStringLiteral("Cancel"), f.NoLangGrp);
    // Enter presses OK wherever the focus is, because every button made by NewButton has
    // auto-default turned off.
    f.OkBtn->setDefault(true);
    buttonsRow->addWidget(f.OkBtn);
    buttonsRow->addWidget(f.CancelBtn);
    layout->addWidget(f.NoLangGrp);
    return f;
}

} // namespace tarvo::receiver
