/*
 * Builds the whole dialog in code: a menu, the button bar, a page tree beside a stack of pages,
 * status panels, hidden debug and port controls, and the idle timer. Widgets are created without
 * text under object names; each grid header also keeps its key under TZLanguage::kTranslationRole.
 * Helpers in the anonymous namespace give every edit and grid cell a validator by kind, and each
 * grid column its own kind through TCellDelegate. Every button goes through BindClick, and every
 * function key through the same Busy check, so no handler starts while an operation runs.
 * BuildForm must create the buttons before BindFunctionKeys reads them, and BuildComportPage's
 * grid layout must exist before BuildHiddenPortControls adds to it.
 */
#include "configurator/Main.h"

#include "configurator/NumEdit.h"
#include "link/SerialSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSerialPort>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <tuple>

namespace tarvo::configurator {

namespace {

// This chooses the validator of an edit or grid column: any text without line breaks, a phone
// number, or digits only.
enum TCellKind { kCellAny, kCellPhone, kCellNumber };

// Refuses CR, LF and NUL: a pasted line break would add parameter lines to a
// write.
class TNoLineBreakValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // The whole input is scanned on every change, so a paste that contains a break is refused
        // as a whole. The result is never Intermediate.
        for (const QChar c : input)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
                return Invalid;
        return Acceptable;
    }
};

QValidator* ValidatorFor(TCellKind kind, QObject* parent)
{
    // Each validator is owned by its parent and deleted with it. The phone pattern allows an
    // optional leading "+" followed by digits, and both patterns accept an empty text.
    switch (kind) {
    case kCellPhone: return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\+?[0-9]*")), parent);
    case kCellNumber: return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
    case kCellAny: break;
    }
    return new TNoLineBreakValidator(parent);
}

// Cell editors of a grid column: phones take digits and a leading "+", numbers
// digits, names anything but a line break.
class TCellDelegate : public QStyledItemDelegate {
public:
    // Kinds are indexed by column. A column past the end of the list gets kCellAny, so the events
    // grid, built with an empty list, gives every column the no-line-break validator.
    TCellDelegate(QVector<TCellKind> kinds, QObject* parent) : QStyledItemDelegate(parent), m_kinds(std::move(kinds)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Only a line-edit editor gets a validator. Any other editor is returned as created.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setValidator(
                ValidatorFor(index.column() < m_kinds.size() ? m_kinds[index.column()] : kCellAny, line));
        return editor;
    }

private:
    QVector<TCellKind> m_kinds;
};

// The GPRS ping spin: its buttons move by ten seconds and round.
class TPingTimeSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    // One step up from 30 asks RoundPingTime for 40. The spin box's range then clamps the result.
    void stepBy(int steps) override { setValue(static_cast<int>(RoundPingTime(value() + 10 * steps))); }
};

QLabel* Label(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text makes a device or translated text that contains markup characters show literally.
    // The text itself is set later, by name.
    label->setTextFormat(Qt::PlainText);
    return label;
}

template <class T> T* Named(const QString& name, QWidget* parent)
{
    // A null parent is used for pages. MainPageControl's addWidget reparents them into the stack.
    auto* widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}

QLineEdit* TextEdit(const QString& name, QWidget* parent, TCellKind kind = kCellAny, int maxLength = 0)
{
    auto* edit = Named<QLineEdit>(name, parent);
    edit->setValidator(ValidatorFor(kind, edit));
    // A maxLength of 0 keeps QLineEdit's own default.
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

// A masked edit of up to `digits` hexadecimal digits, upper case.
QLineEdit* HexEdit(const QString& name, QWidget* parent, int digits)
{
    auto* edit = Named<QLineEdit>(name, parent);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,%1}").arg(digits)), edit));
    // textEdited fires only for user edits, not for setText, so the upper-casing below cannot
    // loop. The cursor is saved because setText moves it to the end. Typing "a" after "1F" gives
    // "1FA" with the cursor after the A.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        if (text != text.toUpper()) {
            const int pos = edit->cursorPosition();
            edit->setText(text.toUpper());
            edit->setCursorPosition(pos);
        }
    });
    return edit;
}

// A labelled text edit as one row of a grid layout.
QLineEdit* TextRow(QGridLayout* layout, const QString& label, const QString& name, QWidget* parent,
                   TCellKind kind = kCellAny);

TIntEdit* IntEdit(const QString& name, QWidget* parent, qint32 maxValue, int length, bool hex = false)
{
    // maxValue and length bound the value and its digit count. hex sets the base the edit starts
    // in.
    auto* edit = Named<TIntEdit>(name, parent);
    edit->SetHexMode(hex);
    edit->SetMaxValue(maxValue);
    edit->SetMaxLength(length);
    return edit;
}

QSpinBox* Spin(const QString& name, QWidget* parent, int maximum, int step = 1)
{
    auto* spin = Named<QSpinBox>(name, parent);
    // A received "off" shows as 0; the lower limits of the periods apply when
    // they are edited.
    spin->setRange(0, maximum);
    // Only the GPRS ping uses TPingTimeSpin. These spins keep the step given here.
    spin->setSingleStep(step);
    return spin;
}

QTableWidget* Grid(const QString& name, QWidget* parent, const QStringList& columns, QVector<TCellKind> kinds)
{
    auto* grid = Named<QTableWidget>(name, parent);
    // The grid gets one column per caption. Each header item keeps its caption key in the
    // translation role, so the header can be translated again by key.
    grid->setColumnCount(static_cast<int>(columns.size()));
    for (int c = 0; c < columns.size(); ++c) {
        auto* header = new QTableWidgetItem(columns[c]);
        header->setData(TZLanguage::kTranslationRole, columns[c]);
        grid->setHorizontalHeaderItem(c, header);
    }
    grid->verticalHeader()->hide();
    // Columns as wide as their caption and cells, the last one taking the rest, so no
    // translated caption or phone number is cut.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    grid->horizontalHeader()->setStretchLastSection(true);
    // The grid owns the delegate. An empty kinds list is allowed.
    grid->setItemDelegate(new TCellDelegate(std::move(kinds), grid));
    return grid;
}

// Adds label and control as one row of a grid layout.
void Row(QGridLayout* layout, QWidget* label, QWidget* control, QWidget* unit = nullptr)
{
    const int row = layout->rowCount();
    // A null label leaves column 0 empty, as for check boxes that carry their own caption. The
    // optional unit goes to column 2.
    if (label)
        layout->addWidget(label, row, 0);
    // The caption names its control for a screen reader.
    if (auto* caption = qobject_cast<QLabel*>(label))
        caption->setBuddy(control);
    layout->addWidget(control, row, 1);
    if (unit)
        layout->addWidget(unit, row, 2);
}

QLineEdit* TextRow(QGridLayout* layout, const QString& label, const QString& name, QWidget* parent, TCellKind kind)
{
    // The label's name and the edit's name are given separately. The label becomes the edit's
    // buddy through Row.
    QLineEdit* edit = TextEdit(name, parent, kind);
    Row(layout, Label(label, parent), edit);
    return edit;
}

// The hidden port lists offer the serial component's names (link/SerialSettings.h), each
// item holding the value QSerialPort takes for it. What Linux cannot set (a custom rate or
// flow control, 1.5 stop bits) is not offered.
void FillPortList(QComboBox* list, const QStringList& names, const std::vector<std::pair<int, int>>& ordinalValues)
{
    // Only the listed ordinals are offered, so a gap such as stop bits ordinal 1 never becomes an
    // item. Each item's data is the QSerialPort value.
    for (const auto& [ordinal, value] : ordinalValues)
        list->addItem(link::NameOfOrdinal(names, ordinal), value);
}

std::vector<std::pair<int, int>> BaudRateValues()
{
    std::vector<std::pair<int, int>> values;
    const QStringList& names = link::BaudRateNames();
    // Ordinal 0 is skipped. Each later name is read as the rate it is paired with.
    for (int ordinal = 1; ordinal < names.size(); ++ordinal)
        values.emplace_back(ordinal, names[ordinal].toInt());
    return values;
}

} // namespace

// --- Form
// ------------------------------------------------------------------------------

void TMainFormFrm::BuildForm()
{
    auto* layout = new QVBoxLayout(this);
    auto* menu = Named<QMenuBar>(QStringLiteral("MainMenu1"), this);
    auto* file = menu->addMenu(QString());
    file->setObjectName(QStringLiteral("FileMenuMni"));
    // Exit goes through done, so a close during an operation waits for it and an open connection
    // is ended first.
    QAction* exit = file->addAction(QString(), this, [this] { done(QDialog::Rejected); });
    exit->setObjectName(QStringLiteral("ExitMenuMmi"));
    QAction* about =
        menu->addAction(QString(), this, [this] { ShowConfiguratorAbout(this, m_language, m_setup.About); });
    about->setObjectName(QStringLiteral("AboutMenuMmi"));
    layout->setMenuBar(menu);

    ButtonsPnl = Named<QFrame>(QStringLiteral("ButtonsPnl"), this);
    auto* buttons = new QHBoxLayout(ButtonsPnl);
    // Each button is named, added to the bar, and bound through BindClick in one step.
    const auto button = [&](const char* name, void (TMainFormFrm::*handler)()) {
        auto* b = Named<QPushButton>(QString::fromLatin1(name), ButtonsPnl);
        buttons->addWidget(b);
        BindClick(b, handler);
        return b;
    };
    ConnectDisconnectBtn = button("ConnectDisconnectBtn", &TMainFormFrm::ConnectDisconnectBtnClick);
    ReadBtn = button("ReadBtn", &TMainFormFrm::ReadBtnClick);
    OpenLastBtn = button("OpenLastBtn", &TMainFormFrm::OpenLastBtnClick);
    OpenLastBtn->setEnabled(false); // until a settings file has been opened
    WriteBtn = button("WriteBtn", &TMainFormFrm::WriteBtnClick);
    OpenBtn = button("OpenBtn", &TMainFormFrm::OpenBtnClick);
    SaveBtn = button("SaveBtn", &TMainFormFrm::SaveBtnClick);
    StatusBtn = button("StatusBtn", &TMainFormFrm::StatusBtnClick);
    // The hidden Status button still exists because SetConnected calls StatusBtnClick directly.
    StatusBtn->hide();
    buttons->addStretch();
    layout->addWidget(ButtonsPnl);

    auto* body = new QHBoxLayout;
    MainTreeView = Named<QTreeWidget>(QStringLiteral("MainTreeView"), this);
    MainTreeView->setHeaderHidden(true);
    MainTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MainTreeView->setFixedWidth(180);
    // Changing the tree's current item selects the page to show through MainTreeViewChange.
    connect(MainTreeView, &QTreeWidget::currentItemChanged, this, [this] { MainTreeViewChange(); });
    body->addWidget(MainTreeView);
    MainPageControl = Named<QStackedWidget>(QStringLiteral("MainPageControl"), this);
    // The stack order is main, reporting, text SMS, port settings, firmware, then an empty page.
    MainPageControl->addWidget(BuildMainPage());
    MainPageControl->addWidget(BuildReportingPage());
    MainPageControl->addWidget(BuildTextSmsPage());
    MainPageControl->addWidget(BuildComportPage());
    MainPageControl->addWidget(BuildFirmwarePage());
    MainPageControl->addWidget(Named<QWidget>(QStringLiteral("EmptyTbs"), MainPageControl));
    body->addWidget(MainPageControl, 1);
    layout->addLayout(body, 1);

    DebugPanel = Named<QFrame>(QStringLiteral("DebugPanel"), this);
    DebugMemo = Named<QPlainTextEdit>(QStringLiteral("DebugMemo"), DebugPanel);
    DebugPanel->hide();
    // This spin is hidden. A change reaches the link only once a link exists.
    PacketTimeoutSpn = Spin(QStringLiteral("PacketTimeoutSpn"), this, 600000);
    PacketTimeoutSpn->hide();
    connect(PacketTimeoutSpn, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_link)
            m_link->SetPacketTimeout(value);
    });

    auto* status = new QHBoxLayout;
    for (QLabel** panel : {&StatusDevPanel, &StatusSNPanel, &StatusVerPanel}) {
        // Panels, not labels: the language table leaves their device texts alone.
        auto* frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QHBoxLayout(frame);
        inner->setContentsMargins(4, 1, 4, 1);
        *panel = new QLabel(frame);
        (*panel)->setTextFormat(Qt::PlainText);
        inner->addWidget(*panel);
        status->addWidget(frame, 1);
    }
    // The object names go on the frames that hold the labels.
    StatusDevPanel->parentWidget()->setObjectName(QStringLiteral("StatusDevPanel"));
    StatusSNPanel->parentWidget()->setObjectName(QStringLiteral("StatusSNPanel"));
    StatusVerPanel->parentWidget()->setObjectName(QStringLiteral("StatusVerPanel"));
    ConnectedLab = Label(QStringLiteral("ConnectedLab"), this);
    status->addWidget(ConnectedLab);
    layout->addLayout(status);

    tmrTCPTimeout = Named<QTimer>(QStringLiteral("tmrTCPTimeout"), this);
    // The interval comes from the setup. EnableIdleTimer starts and stops the timer, and each
    // timeout calls tmrTCPTimeoutTimer.
    tmrTCPTimeout->setInterval(m_setup.IdleTimeoutMs);
    connect(tmrTCPTimeout, &QTimer::timeout, this, &TMainFormFrm::tmrTCPTimeoutTimer);
}

QWidget* TMainFormFrm::BuildMainPage()
{
    auto* page = Named<QWidget>(QStringLiteral("MainTbs"), nullptr);
    auto* grid = new QGridLayout(page);
    // Four hex digits reach exactly 65535 (FFFF). The edit starts in hex, matching HexChk's
    // initial tick.
    AccountNrEdt = IntEdit(QStringLiteral("AccountNrEdt"), page, 65535, 4, true);
    HexChk = Named<QCheckBox>(QStringLiteral("HexChk"), page);
    HexChk->setChecked(true);
    // Ticking HexChk switches the edit's base at once. StoreControls reads the tick into HexMode.
    connect(HexChk, &QCheckBox::toggled, AccountNrEdt, &TIntEdit::SetHexMode);
    Row(grid, Label(QStringLiteral("AccountLab"), page), AccountNrEdt, HexChk);
    SimCardPinEdt = IntEdit(QStringLiteral("SimCardPinEdt"), page, 99999999, 8);
    Row(grid, Label(QStringLiteral("SimCardPINLab"), page), SimCardPinEdt);
    AccessCodeEdt = IntEdit(QStringLiteral("AccessCodeEdt"), page, 9999, 4);
    // The access code starts as "0" before any value is loaded.
    AccessCodeEdt->setText(QStringLiteral("0"));
    Row(grid, Label(QStringLiteral("AccessCode1Lab"), page), AccessCodeEdt, Label(QStringLiteral("Digits4Lab"), page));
    AccessCode2Edt = IntEdit(QStringLiteral("AccessCode2Edt"), page, 9999, 4);
    Row(grid, Label(QStringLiteral("AccessCode2Lab"), page), AccessCode2Edt, Label(QStringLiteral("Digits4La1"), page));
    panelNrEdt = IntEdit(QStringLiteral("panelNrEdt"), page, 9999, 4);
    Row(grid, Label(QStringLiteral("panelNrLab"), page), panelNrEdt, Label(QStringLiteral("digits4la2"), page));
    PanelTypesCmb = Named<QComboBox>(QStringLiteral("PanelTypesCmb"), page);
    Row(grid, Label(QStringLiteral("PanelTypesLab"), page), PanelTypesCmb);
    In1Cmb = Named<QComboBox>(QStringLiteral("In1Cmb"), page);
    Row(grid, Label(QStringLiteral("In1Lab"), page), In1Cmb);
    PGMCmb = Named<QComboBox>(QStringLiteral("PGMCmb"), page);
    Row(grid, Label(QStringLiteral("PGMLab"), page), PGMCmb);

    GPRSPingTimeChk = Named<QCheckBox>(QStringLiteral("GPRSPingTimeChk"), page);
    GPRSPingTimeSpn = new TPingTimeSpin(page);
    GPRSPingTimeSpn->setObjectName(QStringLiteral("GPRSPingTimeSpn"));
    // The GPRS period goes up to 1800 seconds. Its lower limit is applied only when StoreControls
    // reads a ticked value.
    GPRSPingTimeSpn->setRange(0, 1800);
    connect(GPRSPingTimeSpn, &QSpinBox::editingFinished, this, [this] {
        // A typed value is rounded once editing ends. An emptied field is left as it is.
        if (!GPRSPingTimeSpn->text().isEmpty())
            GPRSPingTimeSpn->setValue(static_cast<int>(RoundPingTime(GPRSPingTimeSpn->value())));
    });
    Row(grid, GPRSPingTimeChk, GPRSPingTimeSpn, Label(QStringLiteral("sLab"), page));
    DATAPingTimeChk = Named<QCheckBox>(QStringLiteral("DATAPingTimeChk"), page);
    DataPingTimeSpn = Spin(QStringLiteral("DataPingTimeSpn"), page, 180);
    Row(grid, DATAPingTimeChk, DataPingTimeSpn, Label(QStringLiteral("minLb1"), page));
    SMSPingTimeChk = Named<QCheckBox>(QStringLiteral("SMSPingTimeChk"), page);
    SMSPingTimeSpn = Spin(QStringLiteral("SMSPingTimeSpn"), page, 180);
    Row(grid, SMSPingTimeChk, SMSPingTimeSpn, Label(QStringLiteral("minLab"), page));
    TestTimeChk = Named<QCheckBox>(QStringLiteral("TestTimeChk"), page);
    TestTimeSpn = Spin(QStringLiteral("TestTimeSpn"), page, 24);
    Row(grid, TestTimeChk, TestTimeSpn, Label(QStringLiteral("hLab"), page));
    ReturnToPrimaryAfterEdt = IntEdit(QStringLiteral("ReturnToPrimaryAfterEdt"), page, 1800, 4);
    Row(grid, Label(QStringLiteral("ReturnToPrimaryAfterLab"), page), ReturnToPrimaryAfterEdt,
        Label(QStringLiteral("sLb1"), page));
    // The device keeps two digits.
    SMSmodeAfterSpn = Spin(QStringLiteral("SMSmodeAfterSpn"), page, 99);
    Row(grid, Label(QStringLiteral("SMSModeAfterLab"), page), SMSmodeAfterSpn, Label(QStringLiteral("timesLab"), page));
    RestoreBtn = Named<QPushButton>(QStringLiteral("RestoreBtn"), page);
    RestoreBtn->setEnabled(false); // connected in direct mode only
    BindClick(RestoreBtn, &TMainFormFrm::RestoreBtnClick);
    grid->addWidget(RestoreBtn, grid->rowCount(), 1);
    // The stretch row below the last control keeps the rows together at the top.
    grid->setRowStretch(grid->rowCount(), 1);
    return page;
}

QWidget* TMainFormFrm::BuildReportingPage()
{
    auto* page = Named<QWidget>(QStringLiteral("GPRSGSMReportingTbs"), nullptr);
    auto* layout = new QGridLayout(page);
    auto* channels = new QGridLayout;
    // One block per channel: its list, server address, port and phone.
    const auto channel = [&](const char* list, const char* listLabel, const char* server, const char* serverLabel,
                             const char* domainLabel, const char* port, const char* portLabel, const char* tel,
                             const char* telLabel) {
        auto* combo = Named<QComboBox>(QString::fromLatin1(list), page);
        Row(channels, Label(QString::fromLatin1(listLabel), page), combo);
        auto* address = TextEdit(QString::fromLatin1(server), page);
        Row(channels, Label(QString::fromLatin1(serverLabel), page), address,
            Label(QString::fromLatin1(domainLabel), page));
        auto* portEdit = IntEdit(QString::fromLatin1(port), page, 65535, 5);
        Row(channels, Label(QString::fromLatin1(portLabel), page), portEdit);
        auto* phone = TextRow(channels, QString::fromLatin1(telLabel), QString::fromLatin1(tel), page, kCellPhone);
        return std::tuple{combo, address, portEdit, phone};
    };
    std::tie(ReportingPrimaryCmb, ServerIPaddress1Edt, PortSpn, Tel1Edt) =
        channel("ReportingPrimaryCmb", "ReportingPrimaryLab", "ServerIPaddress1Edt", "ServerIP1AddressLab",
                "orDomainLa1", "PortSpn", "PortLab", "Tel1Edt", "Tel1Lab");
    std::tie(ReportingBackupCmb, ServerIPAddress2Edt, PortSp1, Tel2Spn) =
        channel("ReportingBackupCmb", "ReportingBackupLab", "ServerIPAddress2Edt", "ServerIP2AddressLab", "orDomainLab",
                "PortSp1", "PortLa1", "Tel2Spn", "Tel2Lab");
    // Both channel blocks share one grid layout.
    layout->addLayout(channels, 0, 0);

    auto* second = Named<QGroupBox>(QStringLiteral("NoLangGroupBox5"), page);
    auto* secondLayout = new QGridLayout(second);
    SecondBackupTelEdt = TextRow(secondLayout, QStringLiteral("SecondBackupReportingTelLab"),
                                 QStringLiteral("SecondBackupTelEdt"), second, kCellPhone);
    layout->addWidget(second, 1, 0);

    auto* access = Named<QGroupBox>(QStringLiteral("NoLangGroupBox3"), page);
    auto* accessLayout = new QGridLayout(access);
    APNedt = TextRow(accessLayout, QStringLiteral("APNLab"), QStringLiteral("APNedt"), access);
    UserEdt = TextRow(accessLayout, QStringLiteral("UserLab"), QStringLiteral("UserEdt"), access);
    PasswordEdt = TextRow(accessLayout, QStringLiteral("PasswordLab"), QStringLiteral("PasswordEdt"), access);
    DNS1Edt = TextRow(accessLayout, QStringLiteral("DNS1Lab"), QStringLiteral("DNS1Edt"), access);
    DNS2Edt = TextRow(accessLayout, QStringLiteral("DNS2Lab"), QStringLiteral("DNS2Edt"), access);
    auto* sim2 = Named<QFrame>(QStringLiteral("NoLangSIM2Pnl"), access);
    auto* sim2Layout = new QGridLayout(sim2);
    apnEd2 = TextRow(sim2Layout, QStringLiteral("apnLa2"), QStringLiteral("apnEd2"), sim2);
    userEd2 = TextRow(sim2Layout, QStringLiteral("userLa2"), QStringLiteral("userEd2"), sim2);
    passwordEd2 = TextRow(sim2Layout, QStringLiteral("passwordLa2"), QStringLiteral("passwordEd2"), sim2);
    // The SIM 2 frame spans all three columns under the first SIM's rows.
    accessLayout->addWidget(sim2, accessLayout->rowCount(), 0, 1, 3);
    auto* key = Named<QFrame>(QStringLiteral("NoLangKeyPnl"), access);
    auto* keyLayout = new QGridLayout(key);
    ProtocolCmb = Named<QComboBox>(QStringLiteral("ProtocolCmb"), key);
    Row(keyLayout, Label(QStringLiteral("ProtocolLab"), key), ProtocolCmb);
    // The key takes at most six characters and is echoed as a password.
    EncryptionKeySpn = TextEdit(QStringLiteral("EncryptionKeySpn"), key, kCellAny, 6);
    EncryptionKeySpn->setEchoMode(QLineEdit::Password);
    Row(keyLayout, Label(QStringLiteral("EncryptionKeyLab"), key), EncryptionKeySpn);
    accessLayout->addWidget(key, accessLayout->rowCount(), 0, 1, 3);
    layout->addWidget(access, 0, 1, 2, 1);

    auto* sia = Named<QGroupBox>(QStringLiteral("siaIpSettingsGrp"), page);
    auto* siaLayout = new QGridLayout(sia);
    // This key takes at most 16 characters and is likewise echoed as a password.
    EncryptionKeyEdt = TextEdit(QStringLiteral("EncryptionKeyEdt"), sia, kCellAny, 16);
    EncryptionKeyEdt->setEchoMode(QLineEdit::Password);
    Row(siaLayout, Label(QStringLiteral("EncryptionKeyLa1"), sia), EncryptionKeyEdt);
    encryptionEnabledChk = Named<QCheckBox>(QStringLiteral("encryptionEnabledChk"), sia);
    Row(siaLayout, nullptr, encryptionEnabledChk);
    // The hex edits take 6, 6, 16, 3, 2 and 3 digits, upper-cased as typed.
    receiverNumberEdt = HexEdit(QStringLiteral("receiverNumberEdt"), sia, 6);
    Row(siaLayout, Label(QStringLiteral("receiverNumberLab"), sia), receiverNumberEdt);
    accountPrefixEdt = HexEdit(QStringLiteral("accountPrefixEdt"), sia, 6);
    Row(siaLayout, Label(QStringLiteral("accountPrefixLab"), sia), accountPrefixEdt);
    moduleIdEdt = HexEdit(QStringLiteral("moduleIdEdt"), sia, 16);
    Row(siaLayout, Label(QStringLiteral("moduleIdLab"), sia), moduleIdEdt);
    cidPingChk = Named<QCheckBox>(QStringLiteral("cidPingChk"), sia);
    Row(siaLayout, nullptr, cidPingChk);
    cidCodeEdt = HexEdit(QStringLiteral("cidCodeEdt"), sia, 3);
    cidGroupEdt = HexEdit(QStringLiteral("cidGroupEdt"), sia, 2);
    cidZoneEdt = HexEdit(QStringLiteral("cidZoneEdt"), sia, 3);
    Row(siaLayout, Label(QStringLiteral("cidCodeLab"), sia), cidCodeEdt);
    Row(siaLayout, Label(QStringLiteral("cidGroupLab"), sia), cidGroupEdt);
    Row(siaLayout, Label(QStringLiteral("cidZoneLab"), sia), cidZoneEdt);
    sia->hide(); // list B only
    layout->addWidget(sia, 2, 1);

    SpecialEventCodesGrd = Grid(QStringLiteral("SpecialEventCodesGrd"), page,
                                {QStringLiteral("EventNxc"), QStringLiteral("ContactIDEventCodeNxc"),
                                 QStringLiteral("ContactIDRestoreCodeNxc")},
                                {kCellAny, kCellAny, kCellAny});
    // Cells never open an editor here. Codes change only through a double-click on a code column.
    SpecialEventCodesGrd->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(SpecialEventCodesGrd, &QTableWidget::cellDoubleClicked, this,
            &TMainFormFrm::SpecialEventCodesGrdCellDblClick);
    layout->addWidget(SpecialEventCodesGrd, 2, 0);
    return page;
}

QWidget* TMainFormFrm::BuildTextSmsPage()
{
    auto* page = Named<QWidget>(QStringLiteral("TextSMSreportingTbs"), nullptr);
    auto* layout = new QGridLayout(page);
    auto* top = new QGridLayout;
    AccountNameEdt = TextRow(top, QStringLiteral("AccountNameLab"), QStringLiteral("AccountNameEdt"), page);
    SMSlanguageCmb = Named<QComboBox>(QStringLiteral("SMSlanguageCmb"), page);
    Row(top, Label(QStringLiteral("SMSlanguageLab"), page), SMSlanguageCmb);
    SendSMSTypeCmb = Named<QComboBox>(QStringLiteral("SendSMSTypeCmb"), page);
    Row(top, Label(QStringLiteral("SendSMSLab"), page), SendSMSTypeCmb);
    layout->addLayout(top, 0, 0, 1, 2);

    PhoneNamesGrd = Grid(QStringLiteral("PhoneNamesGrd"), page,
                         {QStringLiteral("PhoneNtc"), QStringLiteral("TelephoneNtc")}, {kCellAny, kCellPhone});
    layout->addWidget(PhoneNamesGrd, 1, 0);
    // The events grid's cells are checkable, not editable. Its empty kinds list matters only if an
    // editor is ever opened.
    EventsSelectionGrd =
        Grid(QStringLiteral("EventsSelectionGrd"), page,
             {QStringLiteral("EventKindNtc"), QStringLiteral("T1CheckBoxNcb"), QStringLiteral("T2CheckBoxNcb"),
              QStringLiteral("T3CheckBoxNcb"), QStringLiteral("T4CheckBoxNcb")},
             {});
    layout->addWidget(EventsSelectionGrd, 1, 1);
    const QStringList nameColumns = {QStringLiteral("NumberNtc"), QStringLiteral("NameNtc")};
    // The three name grids share their columns, and their number column takes digits only.
    PartitionsNamesGrd = Grid(QStringLiteral("PartitionsNamesGrd"), page, nameColumns, {kCellNumber, kCellAny});
    UsersNamesGrd = Grid(QStringLiteral("UsersNamesGrd"), page, nameColumns, {kCellNumber, kCellAny});
    ZonesNamesGrd = Grid(QStringLiteral("ZonesNamesGrd"), page, nameColumns, {kCellNumber, kCellAny});
    auto* names = new QHBoxLayout;
    const std::initializer_list<std::pair<QTableWidget*, int>> nameGrids = {
        {PartitionsNamesGrd, 2}, {UsersNamesGrd, 3}, {ZonesNamesGrd, 3}};
    for (const auto& [grid, width] : nameGrids) {
        // Each grid under a caption of its own, from the key that also names it for a
        // screen reader: their columns are alike.
        auto* column = new QVBoxLayout;
        // "PartitionsNamesGrd" loses its last three characters and gains "Lab", giving
        // "PartitionsNamesLab".
        column->addWidget(Label(grid->objectName().chopped(3) + QStringLiteral("Lab"), page));
        column->addWidget(grid);
        names->addLayout(column);
        // grid and width are copied by init-capture, because a lambda cannot capture structured
        // bindings before C++20.
        connect(grid, &QTableWidget::cellChanged, this, [this, grid = grid, width = width](int row, int column) {
            NamesGrdAfterEdit(grid, row, column, width);
        });
    }
    layout->addLayout(names, 2, 0, 1, 2);
    return page;
}

QWidget* TMainFormFrm::BuildComportPage()
{
    auto* page = Named<QWidget>(QStringLiteral("ComportTbs"), nullptr);
    auto* layout = new QGridLayout(page);
    ComportPortCmb = Named<QComboBox>(QStringLiteral("ComportPortCmb"), page);
    Row(layout, Label(QStringLiteral("ComportPortLab"), page), ComportPortCmb);
    // textActivated fires only on a user's choice, not when the list is refilled.
    connect(ComportPortCmb, &QComboBox::textActivated, this, [this] { ComportPortCmbChange(); });
    ChooseLanguageCmb = Named<QComboBox>(QStringLiteral("ChooseLanguageCmb"), page);
    Row(layout, Label(QStringLiteral("ChooseLanguageLab"), page), ChooseLanguageCmb);
    // currentIndexChanged also fires for programmatic changes, so setting the index in code runs
    // this handler too.
    connect(ChooseLanguageCmb, &QComboBox::currentIndexChanged, this, [this] { ChooseLanguageCmbChange(); });
    SaveAccessCodeChk = Named<QCheckBox>(QStringLiteral("SaveAccessCodeChk"), page);
    ReadAfterConnectChk = Named<QCheckBox>(QStringLiteral("ReadAfterConnectChk"), page);
    Row(layout, nullptr, SaveAccessCodeChk);
    Row(layout, nullptr, ReadAfterConnectChk);
    // Both check boxes share one handler.
    for (QCheckBox* check : {SaveAccessCodeChk, ReadAfterConnectChk})
        connect(check, &QCheckBox::clicked, this, [this] { SaveAccessCodeChkClick(); });

    auto* rights = Named<QGroupBox>(QStringLiteral("NoLangUserRightsPnl"), page);
    auto* rightsLayout = new QVBoxLayout(rights);
    AccountChk = Named<QCheckBox>(QStringLiteral("AccountChk"), rights);
    SIMcardPINchk = Named<QCheckBox>(QStringLiteral("SIMcardPINchk"), rights);
    TextSMSReportingChk = Named<QCheckBox>(QStringLiteral("TextSMSReportingChk"), rights);
    // AccountChk, SIMcardPINchk and TextSMSReportingChk are read and stored like any other
    // setting.
    for (QCheckBox* check : {AccountChk, SIMcardPINchk, TextSMSReportingChk})
        rightsLayout->addWidget(check);
    // Without full access the text-SMS page follows its right.
    connect(TextSMSReportingChk, &QCheckBox::toggled, this, [this] {
        if (!m_loading)
            BuildPageTree();
    });
    layout->addWidget(rights, layout->rowCount(), 0, 1, 2);

    layout->addWidget(Label(QStringLiteral("WirelessProgrammingPhonesLab"), page), layout->rowCount(), 0, 1, 2);
    // The port page's phone grid has the same two column kinds as the text-SMS page's.
    CMSPhonesGrd = Grid(QStringLiteral("CMSPhonesGrd"), page,
                        {QStringLiteral("PhoneNtc"), QStringLiteral("TelephoneNt1")}, {kCellAny, kCellPhone});
    const int phonesRow = layout->rowCount();
    layout->addWidget(CMSPhonesGrd, phonesRow, 0, 1, 2);
    layout->addWidget(Label(QStringLiteral("PhoneNumberRemarkLb1"), page), layout->rowCount(), 0, 1, 2);
    // The spare height goes to the phones' row, empty while the grid is hidden, so the
    // choices above stay together at the top.
    layout->setRowStretch(phonesRow, 1);
    // This needs the page's grid layout, created above, to add the hidden rows to.
    BuildHiddenPortControls(page);
    RefreshComPortList();
    return page;
}

void TMainFormFrm::BindFunctionKeys()
{
    // F2 and F8 both press Connect/Disconnect.
    const struct {
        Qt::Key Key;
        QPushButton* Button;
    } keys[] = {
        {Qt::Key_F2, ConnectDisconnectBtn},
        {Qt::Key_F8, ConnectDisconnectBtn},
        {Qt::Key_F3, OpenBtn},
        {Qt::Key_F4, OpenLastBtn},
        {Qt::Key_F5, SaveBtn},
        {Qt::Key_F6, WriteBtn},
        {Qt::Key_F7, ReadBtn},
        {Qt::Key_F9, StartBtn},
        {Qt::Key_F11, RestoreBtn},
    };
    for (const auto& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(k.Key), this);
        // The shortcut works anywhere in this window, not only in the focused widget.
        shortcut->setContext(Qt::WindowShortcut);
        QPushButton* target = k.Button;
        // A button disabled itself or through its panel (the wait overlay locks it)
        // does nothing.
        connect(shortcut, &QShortcut::activated, this, [this, target] {
            if (!Busy() && target->isEnabled())
                target->click();
        });
    }
}

// A click runs the handler, except during an operation.
void TMainFormFrm::BindClick(QPushButton* button, void (TMainFormFrm::*handler)())
{
    // Without autoDefault, Enter in an edit does not press a button of the dialog.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, handler] {
        if (!Busy())
            (this->*handler)();
    });
}

QWidget* TMainFormFrm::BuildFirmwarePage()
{
    auto* page = Named<QWidget>(QStringLiteral("FirmwareTbs"), nullptr);
    auto* layout = new QGridLayout(page);
    // The file name is shown in a read-only line edit, so a long path can be scrolled and copied.
    FirmwareFileNameLab = Named<QLineEdit>(QStringLiteral("FirmwareFileNameLab"), page);
    FirmwareFileNameLab->setReadOnly(true);
    BrowseFirmFileBtn = Named<QPushButton>(QStringLiteral("BrowseFirmFileBtn"), page);
    StartBtn = Named<QPushButton>(QStringLiteral("StartBtn"), page);
    StartBtn->setEnabled(false); // until a firmware file has been loaded
    BindClick(BrowseFirmFileBtn, &TMainFormFrm::BrowseFirmFileBtnClick);
    BindClick(StartBtn, &TMainFormFrm::StartBtnClick);
    FirmwareUpdateGauge = Named<QProgressBar>(QStringLiteral("FirmwareUpdateGauge"), page);
    FirmwareUpdateGauge->setValue(0);
    Row(layout, Label(QStringLiteral("FirmwareFileLab"), page), FirmwareFileNameLab, BrowseFirmFileBtn);
    Row(layout, Label(QStringLiteral("FirmwareProgressLab"), page), FirmwareUpdateGauge, StartBtn);
    layout->setRowStretch(layout->rowCount(), 1); // the rows stay together at the top
    return page;
}

void TMainFormFrm::BuildHiddenPortControls(QWidget* page)
{
    // The page's layout is expected to be a grid layout.
    auto* layout = qobject_cast<QGridLayout*>(page->layout());
    ComportBaudRateCmb = Named<QComboBox>(QStringLiteral("ComportBaudRateCmb"), page);
    FillPortList(ComportBaudRateCmb, link::BaudRateNames(), BaudRateValues());
    ComportDataBitsCmb = Named<QComboBox>(QStringLiteral("ComportDataBitsCmb"), page);
    FillPortList(ComportDataBitsCmb, link::DataBitsNames(),
                 {{0, QSerialPort::Data5}, {1, QSerialPort::Data6}, {2, QSerialPort::Data7}, {3, QSerialPort::Data8}});
    ComportStopBitsCmb = Named<QComboBox>(QStringLiteral("ComportStopBitsCmb"), page);
    // Only one and two stop bits are offered.
    FillPortList(ComportStopBitsCmb, link::StopBitsNames(), {{0, QSerialPort::OneStop}, {2, QSerialPort::TwoStop}});
    ComportParityCmb = Named<QComboBox>(QStringLiteral("ComportParityCmb"), page);
    FillPortList(ComportParityCmb, link::ParityNames(),
                 {{0, QSerialPort::NoParity},
                  {1, QSerialPort::OddParity},
                  {2, QSerialPort::EvenParity},
                  {3, QSerialPort::MarkParity},
                  {4, QSerialPort::SpaceParity}});
    ComportFlowControlCmb = Named<QComboBox>(QStringLiteral("ComportFlowControlCmb"), page);
    // The items are listed in ordinal order, with hardware, software and no flow control as
    // ordinals 0 to 2.
    FillPortList(ComportFlowControlCmb, link::FlowControlNames(),
                 {{0, QSerialPort::HardwareControl},
                  {1, QSerialPort::SoftwareControl},
                  {2, QSerialPort::NoFlowControl}});
    ComportNameEdt = TextEdit(QStringLiteral("ComportNameEdt"), page);
    ApplyBtn = Named<QPushButton>(QStringLiteral("ApplyBtn"), page);
    CancelBtn = Named<QPushButton>(QStringLiteral("CancelBtn"), page);
    BindClick(ApplyBtn, &TMainFormFrm::ApplyBtnClick);
    BindClick(CancelBtn, &TMainFormFrm::CancelBtnClick);
    for (QWidget* control : std::initializer_list<QWidget*>{ComportBaudRateCmb, ComportDataBitsCmb, ComportStopBitsCmb,
                                                            ComportParityCmb, ComportFlowControlCmb, ComportNameEdt,
                                                            ApplyBtn, CancelBtn}) {
        // Each hidden control takes column 1 of a new row.
        layout->addWidget(control, layout->rowCount(), 1);
        control->hide();
    }

    // Item 0 carries the port's title and name (SetComPortName).
    DeviceConnectionModesCmb = Named<QComboBox>(QStringLiteral("DeviceConnectionModesCmb"), this);
    // Index 0 is direct and index 1 is GPRS, matching m_connectionMode, where 1 selects the host
    // link.
    DeviceConnectionModesCmb->addItems({Tr(QStringLiteral("Direct")), Tr(QStringLiteral("GPRS"))});
    DeviceConnectionModesCmb->hide();
    // CancelBtnClick runs last, when every hidden port control and the mode list exist.
    CancelBtnClick();
}

} // namespace tarvo::configurator
