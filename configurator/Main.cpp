#include "configurator/Main.h"

#include "configurator/AccessCodeForm.h"
#include "configurator/EventCodeForm.h"
#include "configurator/NumEdit.h"
#include "configurator/WindowRules.h"
#include "configurator/ZFormParts.h"
#include "configurator/Z_SettingsFile.h"
#include "configurator/Z_WaitForm.h"
#include "link/Language.h"
#include "link/SerialSettings.h"
#include "platform/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <tuple>

namespace tarvo::configurator {

namespace {

const QString kRegistryKey = QStringLiteral("\\Software\\Pluvane");
constexpr int kFlagRole = Qt::UserRole + 1; // a special event code cell's TCodeFlag
const QColor kInactiveCodeColour(128, 128, 128);

enum TCellKind { kCellAny, kCellPhone, kCellNumber };

// Refuses CR, LF and NUL: a pasted line break would add parameter lines to a
// write.
class TNoLineBreakValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        for (const QChar c : input)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
                return Invalid;
        return Acceptable;
    }
};

QValidator* ValidatorFor(TCellKind kind, QObject* parent)
{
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
    TCellDelegate(QVector<TCellKind> kinds, QObject* parent) : QStyledItemDelegate(parent), m_kinds(std::move(kinds)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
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
    void stepBy(int steps) override { setValue(static_cast<int>(RoundPingTime(value() + 10 * steps))); }
};

QLabel* Label(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

template <class T> T* Named(const QString& name, QWidget* parent)
{
    auto* widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}

QLineEdit* TextEdit(const QString& name, QWidget* parent, TCellKind kind = kCellAny, int maxLength = 0)
{
    auto* edit = Named<QLineEdit>(name, parent);
    edit->setValidator(ValidatorFor(kind, edit));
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
    spin->setSingleStep(step);
    return spin;
}

QTableWidget* Grid(const QString& name, QWidget* parent, const QStringList& columns, QVector<TCellKind> kinds)
{
    auto* grid = Named<QTableWidget>(name, parent);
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
    grid->setItemDelegate(new TCellDelegate(std::move(kinds), grid));
    return grid;
}

QTableWidgetItem* Cell(const QString& text, bool editable = true)
{
    auto* item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

QString CellText(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// Adds label and control as one row of a grid layout.
void Row(QGridLayout* layout, QWidget* label, QWidget* control, QWidget* unit = nullptr)
{
    const int row = layout->rowCount();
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
    QLineEdit* edit = TextEdit(name, parent, kind);
    Row(layout, Label(label, parent), edit);
    return edit;
}

// The code the next command uses after a write: the code just written to the
// device, as packet 1 sent it. The second code where the device has one (lists
// C and B) and the window had full access, else the first.
QString AccessCodeAfterWrite(const TParameterStore& store, const std::vector<TPacketDataArray>& sent,
                             const QString& current)
{
    const TDeviceModel& model = store.Model();
    const bool second = store.FullAccess() && (model.InListC() || model.InListB());
    const std::string_view id = second ? "028" : "012";
    if (sent.empty())
        return current;
    for (const TPacketData& p : sent.front())
        if (p.Id == id)
            return QString::fromLatin1(p.Value.data(), static_cast<qsizetype>(p.Value.size())) + QStringLiteral("00");
    return current;
}

// The error text of a read the device left unanswered, or of one the host says cannot
// reach it: the device has gone.
bool DeviceGone(const QString& errorText)
{
    return errorText == QLatin1String("ErrorNoResponse") || errorText == QLatin1String("NoConnectionToObject");
}

} // namespace

bool FirmwareFileFitsModel(const QString& deviceText, const QString& fileName)
{
    return fileName.startsWith(deviceText.mid(5), Qt::CaseSensitive);
}

TMainFormSettings LoadMainFormSettings(const QString& registryFile)
{
    TMainFormSettings settings;
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(kRegistryKey, false))
        return settings;
    settings.Remember = registry.ReadBool(QStringLiteral("Remember")).value_or(false);
    settings.ReadAfterConnect = registry.ReadBool(QStringLiteral("ReadAfterConnect")).value_or(false);
    if (settings.Remember)
        if (const auto code = registry.ReadString(QStringLiteral("AccessCode")))
            settings.AccessCode = *code;
    return settings;
}

bool SaveMainFormSettings(const QString& registryFile, const TMainFormSettings& settings)
{
    platform::TRegistry registry(registryFile);
    if (!registry.OpenKey(kRegistryKey, true))
        return false;
    registry.WriteBool(QStringLiteral("Remember"), settings.Remember);
    if (settings.Remember)
        registry.WriteString(QStringLiteral("AccessCode"), settings.AccessCode);
    registry.WriteBool(QStringLiteral("ReadAfterConnect"), settings.ReadAfterConnect);
    return registry.CloseKey();
}

// Marks a window operation: keys, the idle timer and closing do nothing while
// one runs; a close asked for meanwhile is done when the outermost one ends.
class TMainFormFrm::TOperationScope {
public:
    explicit TOperationScope(TMainFormFrm& form) : m_form(form) { ++form.m_operationDepth; }
    ~TOperationScope()
    {
        if (--m_form.m_operationDepth > 0)
            return;
        // After the boxes of the operation that posted them, from the event loop as posted.
        if (!m_form.m_heldTexts.isEmpty())
            QTimer::singleShot(0, &m_form, [form = &m_form] {
                if (!form->Busy())
                    form->ShowHeldTexts();
            });
        if (m_form.m_closePending) {
            m_form.m_closePending = false;
            QTimer::singleShot(0, &m_form, [form = &m_form] { form->done(form->m_pendingResult); });
        }
    }
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

private:
    TMainFormFrm& m_form;
};

TMainFormFrm::TMainFormFrm(TMainFormSetup setup, QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)), m_ui(*m_setup.Ui), m_language(*m_setup.Language),
      m_store(m_setup.Profile), m_comPort(std::make_unique<QSerialPort>())
{
    setObjectName(QStringLiteral("MainFormFrm"));
    m_comPort->setPortName(QStringLiteral("COM40"));
    m_comPort->setBaudRate(QSerialPort::Baud9600);
    m_comPort->setDataBits(QSerialPort::Data8);
    m_comPort->setStopBits(QSerialPort::OneStop);
    m_comPort->setParity(QSerialPort::NoParity);
    m_comPort->setFlowControl(QSerialPort::NoFlowControl);

    BuildForm();
    BindRuleHandlers();
    m_language.RegisterForm(this);
    FillLanguageList();
    ConnectedLab->clear();
    SetSettingsRead(false);
    BuildPageTree();
    BindFunctionKeys();

    TLinkOwner owner;
    owner.PacketReceived = [this](const TPacket& packet) { PacketReceived(packet); };
    owner.ShowMessageText = [this](const QString& key) { ShowText(key); };
    owner.HandleAbort = [this] { HandleAbort(); };
    owner.ReportFirmwareProgress = [this](std::int32_t done, std::int32_t count) {
        ReportFirmwareProgress(done, count);
    };
    owner.HostSend = [this](const QByteArray& bytes) {
        if (m_hostSend)
            m_hostSend(bytes);
    };
    owner.DumpFrame = [this](const char* caption, const QByteArray& bytes) {
        if (!DebugPanel->isVisible())
            return;
        DebugMemo->appendPlainText(QString::fromLatin1(caption) + QLatin1Char(':'));
        DebugMemo->appendPlainText(QString::fromLatin1(bytes.toHex(' ').toUpper()) + QLatin1Char(' '));
    };
    owner.DebugLine = [this](const QString& line) {
        if (DebugMemo->isVisible())
            DebugMemo->appendPlainText(line);
    };
    {
        const std::lock_guard lock(LinkLock);
        m_link = std::make_unique<TDataCommunication>(m_comPort.get(), std::move(owner), m_setup.Profile,
                                                      m_setup.LinkTimings);
        CurrentLink = m_link.get();
    }
    PacketTimeoutSpn->setValue(m_link->PacketTimeout());

    LoadRegistrySettings();
    LoadControls();
    NameConfiguratorForm(this, m_language);
}

TMainFormFrm::~TMainFormFrm()
{
    CloseWaitOverlay(this);
    m_language.UnregisterForm(this);
    SaveRegistrySettings();
    const std::lock_guard lock(LinkLock);
    if (CurrentLink == m_link.get())
        CurrentLink = nullptr;
    m_link.reset();
}

// --- Form
// ------------------------------------------------------------------------------

void TMainFormFrm::BuildForm()
{
    auto* layout = new QVBoxLayout(this);
    auto* menu = Named<QMenuBar>(QStringLiteral("MainMenu1"), this);
    auto* file = menu->addMenu(QString());
    file->setObjectName(QStringLiteral("FileMenuMni"));
    QAction* exit = file->addAction(QString(), this, [this] { done(QDialog::Rejected); });
    exit->setObjectName(QStringLiteral("ExitMenuMmi"));
    QAction* about =
        menu->addAction(QString(), this, [this] { ShowConfiguratorAbout(this, m_language, m_setup.About); });
    about->setObjectName(QStringLiteral("AboutMenuMmi"));
    layout->setMenuBar(menu);

    ButtonsPnl = Named<QFrame>(QStringLiteral("ButtonsPnl"), this);
    auto* buttons = new QHBoxLayout(ButtonsPnl);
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
    StatusBtn->hide();
    buttons->addStretch();
    layout->addWidget(ButtonsPnl);

    auto* body = new QHBoxLayout;
    MainTreeView = Named<QTreeWidget>(QStringLiteral("MainTreeView"), this);
    MainTreeView->setHeaderHidden(true);
    MainTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MainTreeView->setFixedWidth(180);
    connect(MainTreeView, &QTreeWidget::currentItemChanged, this, [this] { MainTreeViewChange(); });
    body->addWidget(MainTreeView);
    MainPageControl = Named<QStackedWidget>(QStringLiteral("MainPageControl"), this);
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
    StatusDevPanel->parentWidget()->setObjectName(QStringLiteral("StatusDevPanel"));
    StatusSNPanel->parentWidget()->setObjectName(QStringLiteral("StatusSNPanel"));
    StatusVerPanel->parentWidget()->setObjectName(QStringLiteral("StatusVerPanel"));
    ConnectedLab = Label(QStringLiteral("ConnectedLab"), this);
    status->addWidget(ConnectedLab);
    layout->addLayout(status);

    tmrTCPTimeout = Named<QTimer>(QStringLiteral("tmrTCPTimeout"), this);
    tmrTCPTimeout->setInterval(m_setup.IdleTimeoutMs);
    connect(tmrTCPTimeout, &QTimer::timeout, this, &TMainFormFrm::tmrTCPTimeoutTimer);
}

QWidget* TMainFormFrm::BuildMainPage()
{
    auto* page = Named<QWidget>(QStringLiteral("MainTbs"), nullptr);
    auto* grid = new QGridLayout(page);
    AccountNrEdt = IntEdit(QStringLiteral("AccountNrEdt"), page, 65535, 4, true);
    HexChk = Named<QCheckBox>(QStringLiteral("HexChk"), page);
    HexChk->setChecked(true);
    connect(HexChk, &QCheckBox::toggled, AccountNrEdt, &TIntEdit::SetHexMode);
    Row(grid, Label(QStringLiteral("AccountLab"), page), AccountNrEdt, HexChk);
    SimCardPinEdt = IntEdit(QStringLiteral("SimCardPinEdt"), page, 99999999, 8);
    Row(grid, Label(QStringLiteral("SimCardPINLab"), page), SimCardPinEdt);
    AccessCodeEdt = IntEdit(QStringLiteral("AccessCodeEdt"), page, 9999, 4);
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
    GPRSPingTimeSpn->setRange(0, 1800);
    connect(GPRSPingTimeSpn, &QSpinBox::editingFinished, this, [this] {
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
    accessLayout->addWidget(sim2, accessLayout->rowCount(), 0, 1, 3);
    auto* key = Named<QFrame>(QStringLiteral("NoLangKeyPnl"), access);
    auto* keyLayout = new QGridLayout(key);
    ProtocolCmb = Named<QComboBox>(QStringLiteral("ProtocolCmb"), key);
    Row(keyLayout, Label(QStringLiteral("ProtocolLab"), key), ProtocolCmb);
    EncryptionKeySpn = TextEdit(QStringLiteral("EncryptionKeySpn"), key, kCellAny, 6);
    EncryptionKeySpn->setEchoMode(QLineEdit::Password);
    Row(keyLayout, Label(QStringLiteral("EncryptionKeyLab"), key), EncryptionKeySpn);
    accessLayout->addWidget(key, accessLayout->rowCount(), 0, 1, 3);
    layout->addWidget(access, 0, 1, 2, 1);

    auto* sia = Named<QGroupBox>(QStringLiteral("siaIpSettingsGrp"), page);
    auto* siaLayout = new QGridLayout(sia);
    EncryptionKeyEdt = TextEdit(QStringLiteral("EncryptionKeyEdt"), sia, kCellAny, 16);
    EncryptionKeyEdt->setEchoMode(QLineEdit::Password);
    Row(siaLayout, Label(QStringLiteral("EncryptionKeyLa1"), sia), EncryptionKeyEdt);
    encryptionEnabledChk = Named<QCheckBox>(QStringLiteral("encryptionEnabledChk"), sia);
    Row(siaLayout, nullptr, encryptionEnabledChk);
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
    EventsSelectionGrd =
        Grid(QStringLiteral("EventsSelectionGrd"), page,
             {QStringLiteral("EventKindNtc"), QStringLiteral("T1CheckBoxNcb"), QStringLiteral("T2CheckBoxNcb"),
              QStringLiteral("T3CheckBoxNcb"), QStringLiteral("T4CheckBoxNcb")},
             {});
    layout->addWidget(EventsSelectionGrd, 1, 1);
    const QStringList nameColumns = {QStringLiteral("NumberNtc"), QStringLiteral("NameNtc")};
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
        column->addWidget(Label(grid->objectName().chopped(3) + QStringLiteral("Lab"), page));
        column->addWidget(grid);
        names->addLayout(column);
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
    connect(ComportPortCmb, &QComboBox::textActivated, this, [this] { ComportPortCmbChange(); });
    ChooseLanguageCmb = Named<QComboBox>(QStringLiteral("ChooseLanguageCmb"), page);
    Row(layout, Label(QStringLiteral("ChooseLanguageLab"), page), ChooseLanguageCmb);
    connect(ChooseLanguageCmb, &QComboBox::currentIndexChanged, this, [this] { ChooseLanguageCmbChange(); });
    SaveAccessCodeChk = Named<QCheckBox>(QStringLiteral("SaveAccessCodeChk"), page);
    ReadAfterConnectChk = Named<QCheckBox>(QStringLiteral("ReadAfterConnectChk"), page);
    Row(layout, nullptr, SaveAccessCodeChk);
    Row(layout, nullptr, ReadAfterConnectChk);
    for (QCheckBox* check : {SaveAccessCodeChk, ReadAfterConnectChk})
        connect(check, &QCheckBox::clicked, this, [this] { SaveAccessCodeChkClick(); });

    auto* rights = Named<QGroupBox>(QStringLiteral("NoLangUserRightsPnl"), page);
    auto* rightsLayout = new QVBoxLayout(rights);
    AccountChk = Named<QCheckBox>(QStringLiteral("AccountChk"), rights);
    SIMcardPINchk = Named<QCheckBox>(QStringLiteral("SIMcardPINchk"), rights);
    TextSMSReportingChk = Named<QCheckBox>(QStringLiteral("TextSMSReportingChk"), rights);
    for (QCheckBox* check : {AccountChk, SIMcardPINchk, TextSMSReportingChk})
        rightsLayout->addWidget(check);
    // Without full access the text-SMS page follows its right.
    connect(TextSMSReportingChk, &QCheckBox::toggled, this, [this] {
        if (!m_loading)
            BuildPageTree();
    });
    layout->addWidget(rights, layout->rowCount(), 0, 1, 2);

    layout->addWidget(Label(QStringLiteral("WirelessProgrammingPhonesLab"), page), layout->rowCount(), 0, 1, 2);
    CMSPhonesGrd = Grid(QStringLiteral("CMSPhonesGrd"), page,
                        {QStringLiteral("PhoneNtc"), QStringLiteral("TelephoneNt1")}, {kCellAny, kCellPhone});
    const int phonesRow = layout->rowCount();
    layout->addWidget(CMSPhonesGrd, phonesRow, 0, 1, 2);
    layout->addWidget(Label(QStringLiteral("PhoneNumberRemarkLb1"), page), layout->rowCount(), 0, 1, 2);
    // The spare height goes to the phones' row, empty while the grid is hidden, so the
    // choices above stay together at the top.
    layout->setRowStretch(phonesRow, 1);
    BuildHiddenPortControls(page);
    RefreshComPortList();
    return page;
}

void TMainFormFrm::BindFunctionKeys()
{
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
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, handler] {
        if (!Busy())
            (this->*handler)();
    });
}

// --- Page tree
// -----------------------------------------------------------------------

void TMainFormFrm::BuildPageTree()
{
    const QTreeWidgetItem* current = MainTreeView->currentItem();
    const QString selected = current ? current->data(0, TZLanguage::kTranslationRole).toString() : QString();
    const QSignalBlocker block(MainTreeView);
    MainTreeView->clear();
    QTreeWidgetItem* select = nullptr;
    for (const std::string& key :
         PageTreeKeys(m_store.Model(), m_store.FullAccess(), TextSMSReportingChk->isChecked())) {
        auto* item = new QTreeWidgetItem(MainTreeView);
        const QString name = QString::fromStdString(key);
        item->setData(0, TZLanguage::kTranslationRole, name);
        item->setText(0, m_language.GetText(name));
        if (name == selected)
            select = item;
    }
    MainTreeView->setCurrentItem(select ? select : MainTreeView->topLevelItem(0));
    MainTreeViewChange();
}

void TMainFormFrm::MainTreeViewChange()
{
    const QTreeWidgetItem* item = MainTreeView->currentItem();
    if (!item)
        return;
    const QString key = item->data(0, TZLanguage::kTranslationRole).toString();
    if (key.isEmpty())
        return;
    static const QHash<QString, QString> pages = {
        {QStringLiteral("MainTvi"), QStringLiteral("MainTbs")},
        {QStringLiteral("GPRS&GSMreportingTvi"), QStringLiteral("GPRSGSMReportingTbs")},
        {QStringLiteral("TextSMSreportingTvi"), QStringLiteral("TextSMSreportingTbs")},
        {QStringLiteral("SettingsTvi"), QStringLiteral("ComportTbs")},
        {QStringLiteral("FirmwareTvi"), QStringLiteral("FirmwareTbs")},
    };
    ShowPage(pages.value(key, QStringLiteral("EmptyTbs")));
    // Ports come and go with adapters: the list is taken afresh whenever it is shown.
    if (key == QLatin1String("SettingsTvi")) {
        RefreshComPortList();
        CancelBtnClick();
    }
}

void TMainFormFrm::ShowPage(const QString& pageName)
{
    if (auto* page = MainPageControl->findChild<QWidget*>(pageName, Qt::FindDirectChildrenOnly))
        MainPageControl->setCurrentWidget(page);
}

// --- Connection
// ----------------------------------------------------------------------

bool TMainFormFrm::Busy() const
{
    return m_operationDepth > 0 || (m_link && m_link->IsBusy());
}

void TMainFormFrm::SetHostedMode(bool hosted)
{
    m_hosted = hosted;
    if (hosted)
        SetConnectionMode(1);
    ApplyButtonRules();
}

void TMainFormFrm::SetConnectionMode(int mode)
{
    m_connectionMode = mode;
    DeviceConnectionModesCmb->setCurrentIndex(mode);
    m_link->SetLinkMode(mode == 1 ? TLinkMode::Host : TLinkMode::Serial);
}

void TMainFormFrm::SetHostSend(std::function<void(const QByteArray&)> send)
{
    m_hostSend = std::move(send);
}

void TMainFormFrm::ConnectDisconnectBtnClick()
{
    const TOperationScope operation(*this);
    if (m_connectionMode == 1) {
        if (!m_connected)
            ConnectRemoteLink();
        else
            DisconnectRemoteLink(false);
    } else if (m_comPort->isOpen()) {
        CloseComPort();
    } else {
        OpenComPort();
    }
}

void TMainFormFrm::ConnectRemoteLink()
{
    bool connected = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        m_store.ForgetDevice();
        connected = m_link->ConnectRemote();
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    AfterLinkOperation();
    if (connected)
        SetConnected(true);
    else
        Message(Tr(QStringLiteral("CannotConnectToObject")) + QStringLiteral(": ") + Tr(error));
}

void TMainFormFrm::DisconnectRemoteLink(bool quiet, bool reportFailure)
{
    SetConnected(false);
    if (quiet)
        return;
    bool restarted = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        restarted = m_link->RestartDevice(m_currentAccessCode.toStdString());
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    m_abortReceived = false; // already disconnected
    if (!restarted && reportFailure)
        Message(Tr(QStringLiteral("CannotRestartObject")) + QStringLiteral(": ") + Tr(error));
}

void TMainFormFrm::OpenComPort()
{
    m_link->SetDeviceVersion({});
    if (const auto port = LoadComPortSetting(m_setup.RegistryFile, QString::fromLatin1(kMainComPortKey)))
        m_comPort->setPortName(*port);
    if (!m_comPort->open(QIODevice::ReadWrite)) {
        Message(Tr(QStringLiteral("ErrorOpenComport")));
        return;
    }
    m_comPort->setDataTerminalReady(false);
    m_comPort->setRequestToSend(false);
    ConnectDisconnectBtn->setText(Tr(QStringLiteral("Disconnect")));
    SetConnected(true);
}

void TMainFormFrm::CloseComPort()
{
    m_comPort->close();
    ConnectDisconnectBtn->setText(Tr(QStringLiteral("Connect")));
    SetConnected(false);
}

void TMainFormFrm::SetConnected(bool connected)
{
    m_connected = connected;
    if (connected)
        m_deviceChanged = false;
    ApplyButtonRules();
    if (m_connectionMode == 1)
        EnableIdleTimer(connected);
    if (connected) {
        ConnectedLab->setText(Tr(QStringLiteral("Connected")));
        StatusBtnClick();
        if (ReadAfterConnectChk->isChecked() && ReadBtn->isEnabled())
            ReadBtnClick();
    } else {
        ConnectedLab->setText(Tr(QStringLiteral("Disconnected")));
    }
    StoreControls();
    SetFullAccess(m_store.FullAccessFor(m_currentAccessCode.toStdString()));
    if (m_setup.Profile.DeviceTypeAtConnect)
        ApplyDeviceType();
}

void TMainFormFrm::SetSettingsRead(bool read)
{
    m_settingsRead = read;
    WriteBtn->setEnabled(read && m_connected);
}

void TMainFormFrm::SetFullAccess(bool fullAccess)
{
    m_store.SetFullAccess(fullAccess);
    BuildPageTree();
    ApplyAccessRights();
}

void TMainFormFrm::EnableIdleTimer(bool on)
{
    // Never for a session an abort has already ended: its "FB" would find no link.
    if (on && m_connectionMode == 1 && m_connected)
        tmrTCPTimeout->start(); // restarts the whole interval
    else
        tmrTCPTimeout->stop();
}

void TMainFormFrm::tmrTCPTimeoutTimer()
{
    if (Busy() || m_connectionMode != 1)
        return;
    const TOperationScope operation(*this);
    DisconnectRemoteLink(false);
    tmrTCPTimeout->stop();
    Message(Tr(QStringLiteral("TCPIdleTimeout")));
}

// The link calls HandleAbort while its operation still waits: the window acts
// once the operation has returned. An abort that comes between operations is
// acted on as it comes; nothing else would until the next one.
void TMainFormFrm::HandleAbort()
{
    m_abortReceived = true;
    if (m_link->IsBusy())
        return;
    AfterLinkOperation();
    // Its box comes from the event loop, as a posted text would, so the delivering call
    // returns at once; a window operation under way shows it when it ends.
    if (!Busy())
        QTimer::singleShot(0, this, [this] {
            if (!Busy())
                ShowHeldTexts();
        });
}

void TMainFormFrm::AfterLinkOperation()
{
    // What the link posted goes after the operation's own boxes, in the order posted.
    for (const QString& key : m_link->TakePostedTexts())
        HoldText(key);
    if (!std::exchange(m_abortReceived, false))
        return;
    EndConnectionQuietly();
    HoldText(QStringLiteral("AbortReceived"));
}

void TMainFormFrm::EndConnectionQuietly()
{
    if (!m_connected)
        return;
    if (m_connectionMode == 0)
        CloseComPort();
    else
        DisconnectRemoteLink(true);
}

void TMainFormFrm::done(int result)
{
    if (Busy()) {
        // The closing "FB" must not start inside a waiting operation: close after
        // it.
        m_closePending = true;
        m_pendingResult = result;
        return;
    }
    if (m_connected) {
        const TOperationScope operation(*this);
        m_closePending = false;
        // A restart that fails after a connection which changed nothing on the device
        // (the code it used may never have been checked) loses nothing: no box.
        if (m_connectionMode == 1)
            DisconnectRemoteLink(false, m_deviceChanged);
        else
            CloseComPort();
    }
    tmrTCPTimeout->stop();
    QDialog::done(result);
}

// --- Reading and writing
// -------------------------------------------------------------

void TMainFormFrm::PacketReceived(const TPacket& packet)
{
    StoreControls(); // what the technician typed on other fields stays
    m_store.ShowPacket(packet);
    m_link->SetDeviceVersion(m_store.Values().Version);
    LoadControls();
}

void TMainFormFrm::StatusBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    bool ok = false;
    {
        const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
        ok = m_link->ReadStatus();
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    AfterLinkOperation();
    if (!ok)
        Message(Tr(error));
    EnableIdleTimer(true);
}

void TMainFormFrm::ReadBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    ReadAllSettings(false);
    EnableIdleTimer(true);
}

bool TMainFormFrm::AskForAccessCode(QString code)
{
    bool remember = m_rememberAccessCode;
    const bool ok =
        m_setup.AskCode ? m_setup.AskCode(code, remember) : AskAccessCode(code, remember, m_language, m_ui, this);
    if (!ok)
        return false;
    m_currentAccessCode = code;
    SetRememberAccessCode(remember);
    return true;
}

bool TMainFormFrm::ReadAllSettings(bool reset)
{
    const bool rememberedAtStart = m_rememberAccessCode;
    // A list the protocol cut offers its phone channels again for the read's values.
    RestoreReportingItems(m_store.Values(), m_store.Model());
    LoadReportingCombos();
    bool read = false;
    for (int attempt = 0; m_connected || attempt == 0; ++attempt) {
        if (!reset && !(attempt == 0 && rememberedAtStart)) {
            // A code not remembered is not offered again; the default one is.
            const QString offered = m_rememberAccessCode
                                        ? m_currentAccessCode
                                        : QString::fromLatin1(kDefaultAccessCode.data(), kDefaultAccessCode.size());
            if (!AskForAccessCode(offered))
                break;
        }
        {
            const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
            read = m_link->ReadSettings(m_currentAccessCode.toStdString(), true, reset);
        }
        const QString error = QString::fromStdString(m_link->ErrorText());
        AfterLinkOperation();
        if (read) {
            StoreControls();
            SetFullAccess(m_store.FullAccessFor(m_currentAccessCode.toStdString()));
            SetSettingsRead(true);
            break;
        }
        if (DeviceGone(error)) {
            // Another code cannot help a device that no longer answers: the connection
            // ends, quietly (an "FB" would only wait again), and one box says so.
            m_heldTexts.removeAll(QStringLiteral("ErrorReceivingPackets"));
            EndConnectionQuietly();
            Message(Tr(QStringLiteral("ErrorReceivingPackets")) + QStringLiteral(": ") + Tr(error) +
                    QStringLiteral("\n") + Tr(QStringLiteral("ConnectionClosed")));
            ShowHeldTexts();
            break;
        }
        Message(Tr(error));
        ShowHeldTexts(); // the read's own error first, then what the link posted
        if (reset || !m_connected)
            break;
    }
    ProtocolCmbChange(); // however the read ended
    return read;
}

bool TMainFormFrm::CheckInputs()
{
    StoreControls();
    const auto refusal = m_store.CheckInputs();
    if (!refusal)
        return true;
    Message(Tr(QString::fromStdString(refusal->Key)));
    if (!refusal->Page.empty()) {
        ShowPage(QString::fromStdString(refusal->Page));
        if (auto* edit = findChild<QLineEdit*>(QString::fromStdString(refusal->Control))) {
            edit->setFocus();
            edit->selectAll();
        }
    }
    return false;
}

void TMainFormFrm::WriteBtnClick()
{
    const TOperationScope operation(*this);
    EnableIdleTimer(false);
    if (CheckInputs())
        WriteAllSettings();
    EnableIdleTimer(true);
}

void TMainFormFrm::WriteAllSettings()
{
    for (int attempt = 0; m_connected; ++attempt) {
        if (attempt > 0 && !AskForAccessCode(m_currentAccessCode))
            return;
        StoreControls();
        const std::vector<TPacketDataArray> packets = m_store.CollectWritePackets();
        m_deviceChanged = true;
        bool written = true;
        QString error;
        {
            const TWaitOverlayScope wait(WaitOverlayHost(), m_language);
            for (std::size_t i = 0; i < packets.size() && written; ++i) {
                if (packets[i].empty())
                    continue;
                written =
                    m_link->WritePacket(m_currentAccessCode.toStdString(), packets[i],
                                        static_cast<std::uint8_t>(packets.size()), static_cast<std::uint8_t>(i + 1));
                if (!written)
                    error = QString::fromStdString(m_link->ErrorText());
            }
        }
        AfterLinkOperation();
        if (written) {
            SetSettingsRead(true);
            m_currentAccessCode = AccessCodeAfterWrite(m_store, packets, m_currentAccessCode);
            return;
        }
        Message(Tr(error));
        Message(Tr(QStringLiteral("ErrorSettingsWriteFailed")));
        ShowHeldTexts();
    }
}

void TMainFormFrm::RestoreBtnClick()
{
    const TOperationScope operation(*this);
    const QString caption = Tr(QStringLiteral("Confirm"));
    const QString text = Tr(QStringLiteral("ConfirmReset"));
    const bool yes = m_setup.Ask ? m_setup.Ask(caption, text)
                                 : QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No) ==
                                       QMessageBox::Yes;
    if (yes)
        ReadAllSettings(true);
}

void TMainFormFrm::ApplyButtonRules()
{
    StatusBtn->setEnabled(m_connected);
    ReadBtn->setEnabled(m_connected);
    WriteBtn->setEnabled(m_connected && m_settingsRead);
    // A factory reset is offered over the window's own port only.
    RestoreBtn->setEnabled(m_connected && m_connectionMode == 0);
    DeviceConnectionModesCmb->setEnabled(!m_connected && !m_hosted);
}

// --- Firmware and settings files
// ----------------------------------------------------

QWidget* TMainFormFrm::BuildFirmwarePage()
{
    auto* page = Named<QWidget>(QStringLiteral("FirmwareTbs"), nullptr);
    auto* layout = new QGridLayout(page);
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

QString TMainFormFrm::ChooseFile(TFileDialogKind kind)
{
    if (m_setup.ChooseFile)
        return m_setup.ChooseFile(kind);
    QFileDialog dialog(this);
    if (kind == TFileDialogKind::OpenFirmware) {
        dialog.setWindowTitle(QStringLiteral("Open"));
        dialog.setDefaultSuffix(QStringLiteral("prg"));
        dialog.setNameFilters({QStringLiteral("Firmware (*.prg)"), QStringLiteral("All files (*)")});
    } else {
        dialog.setWindowTitle(kind == TFileDialogKind::SaveSettings ? QStringLiteral("Save settings")
                                                                    : QStringLiteral("Load settings"));
        dialog.setDefaultSuffix(QStringLiteral("zst"));
        dialog.setNameFilters({QStringLiteral("Z settings (*.zst)"), QStringLiteral("All files (*)")});
    }
    if (kind == TFileDialogKind::SaveSettings) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile); // asks before overwriting
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TMainFormFrm::BrowseFirmFileBtnClick()
{
    const QString path = ChooseFile(TFileDialogKind::OpenFirmware);
    if (!path.isEmpty())
        OpenFirmwareFile(path, false);
}

QString TMainFormFrm::OpenFirmwareFile(const QString& path, bool silent)
{
    if (!FirmwareFileFitsModel(Shown(m_store.Values().Device), QFileInfo(path).fileName())) {
        if (!silent)
            Message(Tr(QStringLiteral("BadFirmwareFile")));
        return {};
    }
    StartBtn->setEnabled(false);
    FirmwareFileNameLab->setText(path);
    std::string error;
    if (!m_firmware.LoadFromFile(QFile::encodeName(path).toStdString(), &error)) {
        if (!silent)
            Message(Tr(QStringLiteral("BadFirmwareFile")) + QStringLiteral("\n") + QString::fromLocal8Bit(error));
        return {};
    }
    StartBtn->setEnabled(true);
    m_firmwareFile = path;
    return path;
}

void TMainFormFrm::StartBtnClick()
{
    const TOperationScope operation(*this);
    // A file opened before the device answered passed every model: the model is
    // known now.
    if (m_firmware.PacketCount() == 0 ||
        !FirmwareFileFitsModel(Shown(m_store.Values().Device), QFileInfo(m_firmwareFile).fileName())) {
        Message(Tr(QStringLiteral("BadFirmwareFile")));
        return;
    }
    LockForFirmware(true);
    m_deviceChanged = true;
    const bool written = m_link->WriteFirmwareData(m_currentAccessCode.toStdString(), m_firmware);
    const QString error = QString::fromStdString(m_link->ErrorText());
    AfterLinkOperation();
    if (written && error.isEmpty())
        Message(Tr(QStringLiteral("FirmwareWritten")));
    else
        Message(Tr(error)); // also "VersionOK": the device has this version, no packet was sent
    LockForFirmware(false);
}

void TMainFormFrm::LockForFirmware(bool lock)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             ConnectDisconnectBtn, ReadBtn, OpenLastBtn, WriteBtn, OpenBtn, SaveBtn, StatusBtn, RestoreBtn, StartBtn,
             BrowseFirmFileBtn, MainPageControl->findChild<QWidget*>(QStringLiteral("ComportTbs"))})
        control->setEnabled(!lock);
    // An abort during the transfer has closed the connection: no idle time-out
    // (and its "FB") then.
    EnableIdleTimer(!lock && m_connected);
    if (lock)
        return;
    // Back to what the connection allows: a write needs settings read, a factory
    // reset the window's own port.
    ApplyButtonRules();
    OpenLastBtn->setEnabled(!m_lastSettingsFile.isEmpty());
    StartBtn->setEnabled(m_firmware.PacketCount() > 0);
}

void TMainFormFrm::ReportFirmwareProgress(std::int32_t done, std::int32_t count)
{
    FirmwareUpdateGauge->setRange(0, std::max(count, 1));
    FirmwareUpdateGauge->setValue(done);
    if (m_fwProgress && count > 0)
        m_fwProgress(static_cast<int>(static_cast<std::int64_t>(done) * 100 / count));
}

void TMainFormFrm::SaveBtnClick()
{
    const TOperationScope operation(*this);
    const QString path = ChooseFile(TFileDialogKind::SaveSettings);
    if (path.isEmpty())
        return;
    StoreControls();
    TPacketArray packets;
    for (TPacketDataArray parameters :
         {m_store.CollectMainParameters(TCollectFor::SettingsFile), m_store.CollectAccountName(),
          m_store.CollectPartitionNames(), m_store.CollectUserNames(), m_store.CollectZoneNames(),
          m_store.CollectSpecialEventCodes(), m_store.CollectPanelTypes(), m_store.CollectProtocols()}) {
        TPacket packet;
        packet.Parameters = std::move(parameters);
        packets.push_back(std::move(packet));
    }
    if (!TSettingsFile::SaveToFile(QFile::encodeName(path).toStdString(), packets))
        Message(Tr(QStringLiteral("ErrorSaveSettings")));
}

void TMainFormFrm::OpenBtnClick()
{
    const TOperationScope operation(*this);
    const QString path = ChooseFile(TFileDialogKind::OpenSettings);
    if (!path.isEmpty())
        LoadSettingsFile(path);
}

void TMainFormFrm::OpenLastBtnClick()
{
    const TOperationScope operation(*this);
    if (!m_lastSettingsFile.isEmpty())
        LoadSettingsFile(m_lastSettingsFile);
}

void TMainFormFrm::LoadSettingsFile(const QString& path)
{
    std::string error;
    const TPacketArray packets = TSettingsFile::LoadFromFile(QFile::encodeName(path).toStdString(), &error);
    // A file without a single parameter would change nothing and say nothing.
    const bool any = std::any_of(packets.begin(), packets.end(),
                                 [](const TPacket& packet) { return !packet.Parameters.empty(); });
    if (!any) {
        const QString why = QString::fromLocal8Bit(error.data(), static_cast<qsizetype>(error.size()));
        Message(Tr(QStringLiteral("ErrorLoadSettings")) + (why.isEmpty() ? QString() : QStringLiteral("\n") + why));
        return;
    }
    SetLastSettingsFile(path);
    for (const TPacket& packet : packets)
        PacketReceived(packet);
}

void TMainFormFrm::SetLastSettingsFile(const QString& path)
{
    m_lastSettingsFile = path;
    OpenLastBtn->setEnabled(!path.isEmpty());
}

void TMainFormFrm::SetFirmwareFileName(const QString& path)
{
    m_firmwareFile = path;
    FirmwareFileNameLab->setText(path);
}

// --- Serial port, language, registry
// -------------------------------------------------

void TMainFormFrm::RefreshComPortList()
{
    const QSignalBlocker block(ComportPortCmb);
    ComportPortCmb->clear();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ComportPortCmb->addItem(info.portName());
    ComportPortCmb->setCurrentIndex(ComportPortCmb->findText(m_comPort->portName()));
}

void TMainFormFrm::ComportPortCmbChange()
{
    ApplyBtnClick();
}

namespace {

// The hidden port lists offer the serial component's names (link/SerialSettings.h), each
// item holding the value QSerialPort takes for it. What Linux cannot set (a custom rate or
// flow control, 1.5 stop bits) is not offered.
void FillPortList(QComboBox* list, const QStringList& names, const std::vector<std::pair<int, int>>& ordinalValues)
{
    for (const auto& [ordinal, value] : ordinalValues)
        list->addItem(link::NameOfOrdinal(names, ordinal), value);
}

std::vector<std::pair<int, int>> BaudRateValues()
{
    std::vector<std::pair<int, int>> values;
    const QStringList& names = link::BaudRateNames();
    for (int ordinal = 1; ordinal < names.size(); ++ordinal)
        values.emplace_back(ordinal, names[ordinal].toInt());
    return values;
}

void SelectValue(QComboBox* list, int value)
{
    list->setCurrentIndex(list->findData(value));
}

// The chosen item's value, or none when no item is chosen.
std::optional<int> ChosenValue(const QComboBox* list)
{
    return list->currentIndex() >= 0 ? std::optional<int>(list->currentData().toInt()) : std::nullopt;
}

} // namespace

void TMainFormFrm::BuildHiddenPortControls(QWidget* page)
{
    auto* layout = qobject_cast<QGridLayout*>(page->layout());
    ComportBaudRateCmb = Named<QComboBox>(QStringLiteral("ComportBaudRateCmb"), page);
    FillPortList(ComportBaudRateCmb, link::BaudRateNames(), BaudRateValues());
    ComportDataBitsCmb = Named<QComboBox>(QStringLiteral("ComportDataBitsCmb"), page);
    FillPortList(ComportDataBitsCmb, link::DataBitsNames(),
                 {{0, QSerialPort::Data5}, {1, QSerialPort::Data6}, {2, QSerialPort::Data7}, {3, QSerialPort::Data8}});
    ComportStopBitsCmb = Named<QComboBox>(QStringLiteral("ComportStopBitsCmb"), page);
    FillPortList(ComportStopBitsCmb, link::StopBitsNames(), {{0, QSerialPort::OneStop}, {2, QSerialPort::TwoStop}});
    ComportParityCmb = Named<QComboBox>(QStringLiteral("ComportParityCmb"), page);
    FillPortList(ComportParityCmb, link::ParityNames(),
                 {{0, QSerialPort::NoParity},
                  {1, QSerialPort::OddParity},
                  {2, QSerialPort::EvenParity},
                  {3, QSerialPort::MarkParity},
                  {4, QSerialPort::SpaceParity}});
    ComportFlowControlCmb = Named<QComboBox>(QStringLiteral("ComportFlowControlCmb"), page);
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
        layout->addWidget(control, layout->rowCount(), 1);
        control->hide();
    }

    // Item 0 carries the port's title and name (SetComPortName).
    DeviceConnectionModesCmb = Named<QComboBox>(QStringLiteral("DeviceConnectionModesCmb"), this);
    DeviceConnectionModesCmb->addItems({Tr(QStringLiteral("Direct")), Tr(QStringLiteral("GPRS"))});
    DeviceConnectionModesCmb->hide();
    CancelBtnClick();
}

void TMainFormFrm::ApplyBtnClick()
{
    // The choice is taken first: closing the port rebuilds the page tree, which reloads
    // the settings page from the port.
    const QString port = ComportPortCmb->currentText();
    const QString title = ComportNameEdt->text();
    const auto baudRate = ChosenValue(ComportBaudRateCmb);
    const auto dataBits = ChosenValue(ComportDataBitsCmb);
    const auto stopBits = ChosenValue(ComportStopBitsCmb);
    const auto parity = ChosenValue(ComportParityCmb);
    const auto flowControl = ChosenValue(ComportFlowControlCmb);

    const bool wasOpen = m_comPort->isOpen();
    // In remote mode the choice is only stored: closing the port would drop the device's
    // session without its "FB". Nor is the port closed under a running operation.
    const bool reopen = m_connectionMode == 0 && !Busy();
    // The settings go to a closed port, which takes them all when it opens (an open one
    // would change the line at once).
    if (reopen)
        CloseComPort();
    if (!m_comPort->isOpen()) {
        if (!port.isEmpty())
            m_comPort->setPortName(port);
        if (baudRate)
            m_comPort->setBaudRate(*baudRate);
        if (dataBits)
            m_comPort->setDataBits(static_cast<QSerialPort::DataBits>(*dataBits));
        if (stopBits)
            m_comPort->setStopBits(static_cast<QSerialPort::StopBits>(*stopBits));
        if (parity)
            m_comPort->setParity(static_cast<QSerialPort::Parity>(*parity));
        if (flowControl)
            m_comPort->setFlowControl(static_cast<QSerialPort::FlowControl>(*flowControl));
    }
    SetComPortName(title);
    SaveComPortSetting(m_setup.RegistryFile, port, QString::fromLatin1(kMainComPortKey));
    if (reopen && wasOpen)
        OpenComPort();
    // The page shows what the port holds now, not what it held when it closed.
    RefreshComPortList();
    CancelBtnClick();
}

void TMainFormFrm::CancelBtnClick()
{
    SelectValue(ComportBaudRateCmb, m_comPort->baudRate());
    SelectValue(ComportDataBitsCmb, m_comPort->dataBits());
    SelectValue(ComportStopBitsCmb, m_comPort->stopBits());
    SelectValue(ComportParityCmb, m_comPort->parity());
    SelectValue(ComportFlowControlCmb, m_comPort->flowControl());
    ComportNameEdt->setText(m_comPortTitle);
}

void TMainFormFrm::SetComPortName(const QString& title)
{
    m_comPortTitle = title;
    ComportNameEdt->setText(title);
    DeviceConnectionModesCmb->setItemText(0, Tr(QStringLiteral("Direct")) + QLatin1Char(' ') + title +
                                                 QLatin1Char(' ') + m_comPort->portName());
}

void TMainFormFrm::FillLanguageList()
{
    const QSignalBlocker block(ChooseLanguageCmb);
    ChooseLanguageCmb->clear();
    ChooseLanguageCmb->addItems(m_language.LanguageNames());
    ChooseLanguageCmb->setCurrentIndex(ChooseLanguageCmb->findText(m_language.LanguageName()));
}

void TMainFormFrm::ChooseLanguageCmbChange()
{
    const QString name = ChooseLanguageCmb->currentText();
    if (name.isEmpty() || name == m_language.LanguageName())
        return;
    StoreControls();
    link::WriteLanguageChoice(m_setup.RegistryFile, name);
    m_language.LoadLanguage();
    m_language.UnregisterForm(this);
    m_language.RegisterForm(this);
    ConnectedLab->setText(m_connected ? Tr(QStringLiteral("Connected")) : Tr(QStringLiteral("Disconnected")));
    LoadControls();
}

void TMainFormFrm::LoadRegistrySettings()
{
    const TMainFormSettings settings = LoadMainFormSettings(m_setup.RegistryFile);
    SetRememberAccessCode(settings.Remember);
    ReadAfterConnectChk->setChecked(settings.ReadAfterConnect);
    m_currentAccessCode = settings.AccessCode;
    if (const auto port = LoadComPortSetting(m_setup.RegistryFile, QString::fromLatin1(kMainComPortKey)))
        m_comPort->setPortName(*port);
    RefreshComPortList();
    SetComPortName({});
    SetConnectionMode(0);
}

void TMainFormFrm::SaveRegistrySettings()
{
    TMainFormSettings settings;
    settings.Remember = m_rememberAccessCode;
    settings.ReadAfterConnect = ReadAfterConnectChk->isChecked();
    settings.AccessCode = m_currentAccessCode;
    SaveMainFormSettings(m_setup.RegistryFile, settings);
}

void TMainFormFrm::SetRememberAccessCode(bool remember)
{
    m_rememberAccessCode = remember;
    SaveAccessCodeChk->setChecked(remember);
}

void TMainFormFrm::SaveAccessCodeChkClick()
{
    if (SaveAccessCodeChk->isChecked() != m_rememberAccessCode)
        SetRememberAccessCode(SaveAccessCodeChk->isChecked());
}

// --- Services
// ------------------------------------------------------------------------

QString TMainFormFrm::Tr(const QString& key) const
{
    return m_language.GetText(key);
}

void TMainFormFrm::ShowText(const QString& key)
{
    HoldText(key);
    if (!Busy())
        ShowHeldTexts();
}

void TMainFormFrm::HoldText(const QString& key)
{
    if (!m_silent)
        m_heldTexts.append(key);
}

void TMainFormFrm::ShowHeldTexts()
{
    // Never on top of a box: a posted text comes after the one the operator is reading.
    if (m_boxDepth > 0)
        return;
    while (!m_heldTexts.isEmpty())
        Message(Tr(m_heldTexts.takeFirst()));
}

void TMainFormFrm::Message(const QString& text)
{
    ++m_boxDepth;
    m_ui.Message(this, text);
    --m_boxDepth;
    if (m_boxDepth == 0 && !Busy())
        ShowHeldTexts(); // texts that came while the box was up
}

TWaitOverlayHost TMainFormFrm::WaitOverlayHost()
{
    return {this, [this](bool lock) { LockMainControls(lock); }, [this] { return int(m_link->State()); },
            m_setup.WaitPollMs};
}

void TMainFormFrm::LockMainControls(bool lock)
{
    ButtonsPnl->setEnabled(!lock);
    MainTreeView->setEnabled(!lock);
    MainPageControl->setEnabled(!lock);
}

QString TMainFormFrm::Shown(const std::string& bytes) const
{
    QStringDecoder decode(m_setup.CodePage.constData());
    if (!decode.isValid())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// An unedited text keeps its device bytes, also those the code page cannot
// show.
void TMainFormFrm::Take(std::string& bytes, const QString& shown) const
{
    if (Shown(bytes) == shown)
        return;
    QStringEncoder encode(m_setup.CodePage.constData());
    const QByteArray encoded = encode.isValid() ? QByteArray(encode(shown)) : shown.toLatin1();
    bytes.assign(encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

// --- Grids
// ---------------------------------------------------------------------------

void TMainFormFrm::NamesGrdAfterEdit(QTableWidget* grid, int row, int column, int width)
{
    if (m_loading)
        return;
    const QString number = CellText(grid, row, 0);
    const QString name = CellText(grid, row, 1);
    if (column == 1 && !number.isEmpty())
        return;
    const QString padded = QString::fromStdString(
        PaddedRowNumber(number.toStdString(), name.toStdString(), static_cast<std::size_t>(width)));
    if (padded != number) {
        const QSignalBlocker block(grid);
        grid->setItem(row, 0, Cell(padded));
    }
}

void TMainFormFrm::SpecialEventCodesGrdCellDblClick(int row, int column)
{
    if (column < 1 || column > 2 || Busy())
        return;
    QTableWidgetItem* item = SpecialEventCodesGrd->item(row, column);
    if (!item || item->text().isEmpty())
        return;
    bool active = static_cast<TCodeFlag>(item->data(kFlagRole).toInt()) == TCodeFlag::Active;
    QString code = item->text();
    if (!EditEventCode(active, code, m_language, this))
        return;
    item->setText(code);
    item->setData(kFlagRole, static_cast<int>(active ? TCodeFlag::Active : TCodeFlag::Inactive));
    item->setForeground(active ? QColor(Qt::black) : kInactiveCodeColour);
}

void TMainFormFrm::FillCodeCombo(QComboBox* combo, const TCodeList& list)
{
    combo->clear();
    for (const TCodeItem& item : list.Items)
        combo->addItem(item.Key.empty() ? Shown(item.Text) : Tr(QString::fromStdString(item.Key)),
                       QString::fromStdString(item.Code));
    combo->setCurrentIndex(list.Selected);
}

void TMainFormFrm::FillReportingCombo(QComboBox* combo, int selected)
{
    combo->clear();
    for (const TReportingItem& item : m_store.Values().ReportingItems) {
        const QString key = QString::fromStdString(item.Key);
        const QString text = key.isEmpty() ? QString() : item.Translated ? Tr(key) : key;
        combo->addItem(text + QString::fromStdString(item.Suffix));
    }
    combo->setCurrentIndex(selected);
}

// --- Binding
// -------------------------------------------------------------------------

std::vector<std::pair<QLineEdit*, std::string TParameterValues::*>> TMainFormFrm::TextBindings() const
{
    using V = TParameterValues;
    return {
        {APNedt, &V::APN},
        {UserEdt, &V::User},
        {PasswordEdt, &V::Password},
        {DNS1Edt, &V::DNS1},
        {DNS2Edt, &V::DNS2},
        {apnEd2, &V::APN2},
        {userEd2, &V::User2},
        {passwordEd2, &V::Password2},
        {EncryptionKeySpn, &V::EncryptionKey},
        {EncryptionKeyEdt, &V::EncryptionKeyB},
        {receiverNumberEdt, &V::ReceiverNumber},
        {accountPrefixEdt, &V::AccountPrefix},
        {moduleIdEdt, &V::ModuleId},
        {cidCodeEdt, &V::CidCode},
        {cidGroupEdt, &V::CidGroup},
        {cidZoneEdt, &V::CidZone},
        {AccountNameEdt, &V::AccountName},
        {ServerIPaddress1Edt, &V::Server1},
        {Tel1Edt, &V::Tel1},
        {ServerIPAddress2Edt, &V::Server2},
        {Tel2Spn, &V::Tel2},
        {SecondBackupTelEdt, &V::SecondBackupTel},
    };
}

void TMainFormFrm::LoadControls()
{
    const TParameterValues& v = m_store.Values();
    const TDeviceModel& model = m_store.Model();
    m_loading = true;
    StatusDevPanel->setText(Shown(v.Device));
    StatusSNPanel->setText(Shown(v.SerialNumber));
    StatusVerPanel->setText(Shown(v.Version));

    HexChk->setChecked(v.HexMode);
    AccountNrEdt->SetHexMode(v.HexMode);
    AccountNrEdt->SetValue(v.AccountNr);
    SimCardPinEdt->setText(Shown(v.SimCardPin));
    AccessCodeEdt->setText(Shown(v.AccessCode));
    AccessCode2Edt->setText(Shown(v.AccessCode2));
    panelNrEdt->setText(Shown(v.PanelNr));
    FillCodeCombo(PanelTypesCmb, v.PanelTypes);
    FillCodeCombo(In1Cmb, v.In1);
    FillCodeCombo(PGMCmb, v.PGM);
    const auto spin = [](QCheckBox* check, QSpinBox* box, bool on, std::int64_t value) {
        check->setChecked(on);
        box->setValue(static_cast<int>(value));
    };
    spin(GPRSPingTimeChk, GPRSPingTimeSpn, v.GPRSPingTimeChk, v.GPRSPingTime);
    spin(DATAPingTimeChk, DataPingTimeSpn, v.DATAPingTimeChk, v.DataPingTime);
    spin(SMSPingTimeChk, SMSPingTimeSpn, v.SMSPingTimeChk, v.SMSPingTime);
    spin(TestTimeChk, TestTimeSpn, v.TestTimeChk, v.TestTime);
    ReturnToPrimaryAfterEdt->SetValue(v.ReturnToPrimaryAfter);
    SMSmodeAfterSpn->setValue(static_cast<int>(v.SMSmodeAfter));

    FillReportingCombo(ReportingPrimaryCmb, v.ReportingPrimary);
    FillReportingCombo(ReportingBackupCmb, v.ReportingBackup);
    PortSpn->SetValue(v.Port1);
    PortSp1->SetValue(v.Port2);
    for (const auto& [edit, value] : TextBindings())
        edit->setText(Shown(v.*value));
    FillCodeCombo(ProtocolCmb, v.Protocols);
    encryptionEnabledChk->setChecked(v.EncryptionEnabled);
    cidPingChk->setChecked(v.CidPing);

    SpecialEventCodesGrd->setRowCount(static_cast<int>(v.SpecialEventCodes.size()));
    for (int r = 0; r < static_cast<int>(v.SpecialEventCodes.size()); ++r) {
        const TEventCodeRow& row = v.SpecialEventCodes[static_cast<std::size_t>(r)];
        for (int c = 0; c < 3; ++c) {
            auto* item = Cell(
                c == 0 ? Shown(row.Event) : QString::fromStdString(row.Codes[static_cast<std::size_t>(c - 1)]), false);
            const TCodeFlag flag = row.Flags[static_cast<std::size_t>(c)];
            item->setData(kFlagRole, static_cast<int>(flag));
            if (flag != TCodeFlag::Unset)
                item->setForeground(c > 0 && flag == TCodeFlag::Inactive ? kInactiveCodeColour : QColor(Qt::black));
            SpecialEventCodesGrd->setItem(r, c, item);
        }
    }

    {
        const int selected = v.SendSMSType;
        SendSMSTypeCmb->clear();
        SendSMSTypeCmb->addItems({Tr(QStringLiteral("DescribedOnly")), Tr(QStringLiteral("All"))});
        SendSMSTypeCmb->setCurrentIndex(selected);
    }
    FillCodeCombo(SMSlanguageCmb, v.SMSLanguages);

    const auto phones = [&](QTableWidget* grid, const std::array<std::string, kPhoneRows>& numbers, const char* label) {
        const QSignalBlocker block(grid);
        grid->setRowCount(static_cast<int>(kPhoneRows));
        for (int r = 0; r < static_cast<int>(kPhoneRows); ++r) {
            grid->setItem(r, 0, Cell(Tr(QString::fromLatin1(label).arg(r + 1)), false));
            grid->setItem(r, 1, Cell(Shown(numbers[static_cast<std::size_t>(r)])));
        }
    };
    phones(PhoneNamesGrd, v.PhoneNames, "T%1");
    phones(CMSPhonesGrd, v.CMSPhones, "T0%1");
    {
        const QSignalBlocker block(EventsSelectionGrd);
        static const char* const kinds[] = {"Alarm/Restore", "Open/Close", "Service", "Special"};
        EventsSelectionGrd->setRowCount(static_cast<int>(kEventRows));
        for (int r = 0; r < static_cast<int>(kEventRows); ++r) {
            EventsSelectionGrd->setItem(r, 0, Cell(Tr(QString::fromLatin1(kinds[r])), false));
            for (int c = 1; c <= static_cast<int>(kPhoneRows); ++c) {
                auto* item = Cell(QString(), false);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(v.EventsSelection[static_cast<std::size_t>(r)][static_cast<std::size_t>(c - 1)]
                                        ? Qt::Checked
                                        : Qt::Unchecked);
                EventsSelectionGrd->setItem(r, c, item);
            }
            EventsSelectionGrd->setRowHidden(r, !model.EventRowShown(static_cast<std::size_t>(r)));
        }
    }
    const auto names = [&](QTableWidget* grid, const std::vector<TNameRow>& rows) {
        const QSignalBlocker block(grid);
        grid->setRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            grid->setItem(r, 0, Cell(Shown(rows[static_cast<std::size_t>(r)].Number)));
            grid->setItem(r, 1, Cell(Shown(rows[static_cast<std::size_t>(r)].Name)));
        }
    };
    names(PartitionsNamesGrd, v.Partitions);
    names(UsersNamesGrd, v.Users);
    names(ZonesNamesGrd, v.Zones);

    AccountChk->setChecked(v.AccountChk);
    SIMcardPINchk->setChecked(v.SIMcardPINchk);
    TextSMSReportingChk->setChecked(v.TextSMSReportingChk);
    m_loading = false;
    ApplyRules();
}

void TMainFormFrm::StoreControls()
{
    TParameterValues& v = m_store.Values();
    v.HexMode = HexChk->isChecked();
    v.AccountNr = AccountNrEdt->Value();
    Take(v.SimCardPin, SimCardPinEdt->text());
    Take(v.AccessCode, AccessCodeEdt->text());
    Take(v.AccessCode2, AccessCode2Edt->text());
    Take(v.PanelNr, panelNrEdt->text());
    v.PanelTypes.Selected = PanelTypesCmb->currentIndex();
    v.In1.Selected = In1Cmb->currentIndex();
    v.PGM.Selected = PGMCmb->currentIndex();
    // The spins show a received "off" as 0; a ticked period is at least its minimum, so
    // it never goes out as off or as a period the device does not take.
    const auto spin = [](const QCheckBox* check, const QSpinBox* box, bool& on, std::int64_t& value,
                         int minimum) {
        on = check->isChecked();
        value = on ? std::max(box->value(), minimum) : box->value();
    };
    spin(GPRSPingTimeChk, GPRSPingTimeSpn, v.GPRSPingTimeChk, v.GPRSPingTime, 30);
    spin(DATAPingTimeChk, DataPingTimeSpn, v.DATAPingTimeChk, v.DataPingTime, 3);
    spin(SMSPingTimeChk, SMSPingTimeSpn, v.SMSPingTimeChk, v.SMSPingTime, 3);
    spin(TestTimeChk, TestTimeSpn, v.TestTimeChk, v.TestTime, 0);
    v.ReturnToPrimaryAfter = ReturnToPrimaryAfterEdt->Value();
    v.SMSmodeAfter = SMSmodeAfterSpn->value();

    v.ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    v.ReportingBackup = ReportingBackupCmb->currentIndex();
    v.Port1 = PortSpn->Value();
    v.Port2 = PortSp1->Value();
    for (const auto& [edit, value] : TextBindings())
        Take(v.*value, edit->text());
    v.Protocols.Selected = ProtocolCmb->currentIndex();
    v.EncryptionEnabled = encryptionEnabledChk->isChecked();
    v.CidPing = cidPingChk->isChecked();

    for (int r = 0; r < SpecialEventCodesGrd->rowCount() && r < static_cast<int>(v.SpecialEventCodes.size()); ++r) {
        TEventCodeRow& row = v.SpecialEventCodes[static_cast<std::size_t>(r)];
        for (int c = 1; c < 3; ++c) {
            if (const QTableWidgetItem* item = SpecialEventCodesGrd->item(r, c)) {
                row.Codes[static_cast<std::size_t>(c - 1)] = item->text().toStdString();
                row.Flags[static_cast<std::size_t>(c)] = static_cast<TCodeFlag>(item->data(kFlagRole).toInt());
            }
        }
    }

    v.SendSMSType = SendSMSTypeCmb->currentIndex();
    v.SMSLanguages.Selected = SMSlanguageCmb->currentIndex();
    for (std::size_t r = 0; r < kPhoneRows; ++r) {
        Take(v.PhoneNames[r], CellText(PhoneNamesGrd, static_cast<int>(r), 1));
        Take(v.CMSPhones[r], CellText(CMSPhonesGrd, static_cast<int>(r), 1));
    }
    for (std::size_t r = 0; r < kEventRows; ++r)
        for (std::size_t c = 0; c < kPhoneRows; ++c)
            if (const QTableWidgetItem* item = EventsSelectionGrd->item(static_cast<int>(r), static_cast<int>(c + 1)))
                v.EventsSelection[r][c] = item->checkState() == Qt::Checked;
    const auto names = [&](const QTableWidget* grid, std::vector<TNameRow>& rows) {
        for (std::size_t r = 0; r < rows.size() && static_cast<int>(r) < grid->rowCount(); ++r) {
            Take(rows[r].Number, CellText(grid, static_cast<int>(r), 0));
            Take(rows[r].Name, CellText(grid, static_cast<int>(r), 1));
        }
    };
    names(PartitionsNamesGrd, v.Partitions);
    names(UsersNamesGrd, v.Users);
    names(ZonesNamesGrd, v.Zones);

    v.AccountChk = AccountChk->isChecked();
    v.SIMcardPINchk = SIMcardPINchk->isChecked();
    v.TextSMSReportingChk = TextSMSReportingChk->isChecked();
}

// --- Host commands
// ---------------------------------------------------------------------

void TMainFormFrm::HostReportsDisconnected()
{
    if (!m_connected || Busy())
        return;
    DisconnectRemoteLink(true);
}

// --- Model, version, access and protocol rules
// ------------------------------------------------------------------------------

void TMainFormFrm::BindRuleHandlers()
{
    connect(ProtocolCmb, &QComboBox::currentIndexChanged, this, [this] { ProtocolCmbChange(); });
    for (QComboBox* list : {ReportingPrimaryCmb, ReportingBackupCmb})
        connect(list, &QComboBox::currentIndexChanged, this, [this] { ReportingCmbSelect(); });
    connect(cidPingChk, &QCheckBox::toggled, this, [this] { cidPingChkClick(); });
}

// Sets each control's own flags: a control on a page not shown keeps the flag the rules
// give it, and is shown with its page.
void TMainFormFrm::ApplyRules()
{
    const TWindowRules rules = WindowRules(m_store);
    for (const auto& [name, flags] : rules.Controls) {
        if (auto* control = findChild<QWidget*>(QString::fromStdString(name))) {
            control->setHidden(flags.Hidden);
            control->setEnabled(flags.Enabled);
        }
    }
    for (const auto& [name, caption] : rules.Captions)
        if (auto* label = findChild<QLabel*>(QString::fromStdString(name)))
            label->setText(Tr(QString::fromStdString(caption.Key)) + QString::fromStdString(caption.Suffix));
}

// The built-in copy's reporting lists for the device, at connection and disconnection.
// The choices of a read just made stay where the new lists still hold them: a write must
// not turn the device's reporting off because the window rebuilt its lists.
void TMainFormFrm::ApplyDeviceType()
{
    TParameterValues& v = m_store.Values();
    const int primary = ReportingPrimaryCmb->currentIndex();
    const int backup = ReportingBackupCmb->currentIndex();
    m_store.ApplyDeviceType();
    const int items = static_cast<int>(v.ReportingItems.size());
    v.ReportingPrimary = primary < items ? primary : -1;
    v.ReportingBackup = backup < items ? backup : -1;
    LoadReportingCombos();
    ApplyRules();
}

void TMainFormFrm::ApplyAccessRights()
{
    ApplyRules();
}

void TMainFormFrm::ProtocolCmbChange()
{
    if (m_loading)
        return;
    TParameterValues& v = m_store.Values();
    v.Protocols.Selected = ProtocolCmb->currentIndex();
    v.ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    v.ReportingBackup = ReportingBackupCmb->currentIndex();
    ProtocolReportingItems(v, m_store.Model());
    LoadReportingCombos();
    ApplyRules();
}

// Both lists' change and select handler (ReportingPrimaryCmbSelect and
// ReportingBackupCmbSelect): the channel fields and the second backup phone depend on both.
void TMainFormFrm::ReportingCmbSelect()
{
    if (m_loading)
        return;
    m_store.Values().ReportingPrimary = ReportingPrimaryCmb->currentIndex();
    m_store.Values().ReportingBackup = ReportingBackupCmb->currentIndex();
    ApplyRules();
}

void TMainFormFrm::cidPingChkClick()
{
    if (m_loading)
        return;
    m_store.Values().CidPing = cidPingChk->isChecked();
    ApplyRules();
}

void TMainFormFrm::LoadReportingCombos()
{
    const bool loading = std::exchange(m_loading, true);
    FillReportingCombo(ReportingPrimaryCmb, m_store.Values().ReportingPrimary);
    FillReportingCombo(ReportingBackupCmb, m_store.Values().ReportingBackup);
    m_loading = loading;
}

} // namespace tarvo::configurator
