#include "receiver/remote/remoteControlForm.h"

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLoggingCategory>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvo::receiver {

namespace {

Q_LOGGING_CATEGORY(lcRemote, "tarvo.remote")

template <typename T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent)
{
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setReadOnly(true);
    return edit;
}

QTableWidget* Grid(const char* name, const QStringList& columns, QWidget* parent)
{
    auto* grid = Named(new QTableWidget(0, static_cast<int>(columns.size()), parent), name);
    grid->setHorizontalHeaderLabels(columns);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return grid;
}

QTableWidgetItem* TextItem(const QString& text, int index)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(Qt::UserRole, index);
    return item;
}

QTableWidgetItem* CheckItem(bool checked, int index)
{
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, index);
    return item;
}

// A check box the device sets and the operator only reads.
QCheckBox* ReadOnlyCheck(const char* name, const QString& text, QWidget* parent)
{
    auto* check = Named(new QCheckBox(text, parent), name);
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    check->setFocusPolicy(Qt::NoFocus);
    return check;
}

template <typename TRow>
std::vector<TRow> ShownInIndexOrder(const std::vector<TRow>& rows)
{
    std::vector<TRow> shown;
    for (const TRow& row : rows) {
        if (row.Shown())
            shown.push_back(row);
    }
    std::stable_sort(shown.begin(), shown.end(), [](const TRow& a, const TRow& b) { return a.Index < b.Index; });
    return shown;
}

// A table's shown rows in index order: name and description in the status page's grid,
// name and check box in the editing grid.
template <typename TRow>
void FillTableGrids(const std::vector<TRow>& table, QTableWidget* shownGrid, QTableWidget* editGrid,
                    QString TRow::*verbose, bool TRow::*checked)
{
    const std::vector<TRow> shown = ShownInIndexOrder(table);
    shownGrid->setRowCount(static_cast<int>(shown.size()));
    editGrid->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        const TRow& entry = shown[static_cast<std::size_t>(row)];
        shownGrid->setItem(row, 0, TextItem(entry.Name, entry.Index));
        shownGrid->setItem(row, 1, TextItem(entry.*verbose, entry.Index));
        editGrid->setItem(row, 0, TextItem(entry.Name, entry.Index));
        editGrid->setItem(row, 1, CheckItem(entry.*checked, entry.Index));
    }
}

const QString kOnline = QStringLiteral("YES");

} // namespace

TremoteControlFrm::TremoteControlFrm(int objectNumber, const QString& deviceName, TSendCallback sendCallback,
                                     TRemoteControlEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_sendCallback(std::move(sendCallback))
    , m_env(std::move(environment))
    , m_objectNr(objectNumber)
    , m_replyHandler(TCommandHandler::CreateWithNameSeparator(QLatin1Char('|')))
{
    setObjectName(QStringLiteral("remoteControlFrm"));
    setWindowTitle(QStringLiteral("Remote control"));
    m_replyHandler.AddCommand(QStringLiteral("IS_CONNECTED"), [this](const QString& t) { OnIsConnected(t); });
    m_replyHandler.AddCommand(QStringLiteral("GET_DEVICE_INFO"), [this](const QString& t) { OnDeviceInfo(t); });
    m_replyHandler.AddCommand(QStringLiteral("GET_DEVICE_STATUS"), [this](const QString& t) { OnDeviceStatus(t); });
    m_replyHandler.AddCommand(QStringLiteral("SET_TIME"), [this](const QString& t) { OnSetTime(t); });
    m_replyHandler.AddCommand(QStringLiteral("GET_SERIAL_NUMBER"), [this](const QString& t) { OnSerialNumber(t); });
    m_replyHandler.AddCommand(QStringLiteral("GET_TARVO_TIME"), [this](const QString& t) { OnReceiverTime(t); });
    m_replyHandler.AddCommand(QStringLiteral("UNKNOWN_RESPONSE"),
                              [this](const QString&) { OnModuleError(QStringLiteral("unknownModuleResp")); });
    m_replyHandler.AddCommand(QStringLiteral("PACKET_TOO_SMALL"),
                              [this](const QString&) { OnModuleError(QStringLiteral("moduleRespPacketSmall")); });
    m_replyHandler.AddCommand(QStringLiteral("WRONG_PACKET_SIZE"),
                              [this](const QString&) { OnModuleError(QStringLiteral("moduleRespPacketSize")); });
    m_replyHandler.AddCommand(QStringLiteral("CRC_ERROR"),
                              [this](const QString&) { OnModuleError(QStringLiteral("moduleRespCRC")); });

    BuildForm();
    NameForAccessibility(this);
    if (m_env.Language)
        m_env.Language->RegisterForm(this);

    m_deviceInfoBt1->setText(Text(QStringLiteral("deviceInfo")));
    m_deviceStatusBtn->setText(Text(QStringLiteral("deviceStatus")));
    m_configZoneBypassBtn->setText(Text(QStringLiteral("configZoneBypass")));
    m_setTimeBtn->setText(Text(QStringLiteral("setTime")));
    m_configOutputStatusBtn->setText(Text(QStringLiteral("configOutputStatus")));
    m_objectIDLab->setText(Text(QStringLiteral("objectNr")) + QStringLiteral(": ") +
                           QStringLiteral("%1").arg(m_objectNr, 4, 16, QLatin1Char('0')).toUpper());
    m_deviceNameLab->setText(Text(QStringLiteral("module")) + QStringLiteral(": ") + deviceName);
}

TremoteControlFrm::~TremoteControlFrm()
{
    if (m_env.Language)
        m_env.Language->UnregisterForm(this);
}

QString TremoteControlFrm::Text(const QString& key) const
{
    return m_env.Language ? m_env.Language->GetText(key) : key;
}

QTimer* TremoteControlFrm::NewTimer(const QString& name, void (TremoteControlFrm::*tick)())
{
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(m_env.TimerInterval);
    connect(timer, &QTimer::timeout, this, tick);
    return timer;
}

void TremoteControlFrm::BuildForm()
{
    resize(760, 520);
    auto* root = new QHBoxLayout(this);

    // Left column: the page buttons, the loading animation, the operation status.
    auto* left = new QVBoxLayout;
    root->addLayout(left);
    const auto pageButton = [this, left](const char* name, void (TremoteControlFrm::*click)()) {
        auto* button = Named(new QPushButton(this), name);
        button->setCheckable(true);
        button->setEnabled(false);
        button->setMinimumWidth(170);
        connect(button, &QPushButton::clicked, this, click);
        left->addWidget(button);
        return button;
    };
    m_deviceInfoBt1 = pageButton("deviceInfoBt1", &TremoteControlFrm::deviceInfoBt1Click);
    m_deviceStatusBtn = pageButton("deviceStatusBtn", &TremoteControlFrm::deviceStatusBtnClick);
    m_configZoneBypassBtn = pageButton("configZoneBypassBtn", &TremoteControlFrm::configZoneBypassBtnClick);
    m_configOutputStatusBtn = pageButton("configOutputStatusBtn", &TremoteControlFrm::configOutputStatusBtnClick);
    m_setTimeBtn = pageButton("setTimeBtn", &TremoteControlFrm::setTimeBtnClick);
    m_loadingImg = Named(new QProgressBar(this), "loadingImg");
    m_loadingImg->setRange(0, 0);
    m_loadingImg->setTextVisible(false);
    m_loadingImg->setFixedSize(24, 12);
    m_loadingImg->hide();
    m_operationStatusLab = Named(PlainLabel(QString(), this), "operationStatusLab");
    QFont bold = m_operationStatusLab->font();
    bold.setBold(true);
    m_operationStatusLab->setFont(bold);
    m_operationStatusLab->setStyleSheet(QStringLiteral("color: red"));
    m_operationStatusLab->setWordWrap(true);
    m_operationStatusLab->hide();
    left->addWidget(m_operationStatusLab);
    left->addStretch();

    // Header and pages.
    auto* right = new QVBoxLayout;
    root->addLayout(right, 1);
    auto* header = new QHBoxLayout;
    right->addLayout(header);
    m_objectIDLab = Named(PlainLabel(QString(), this), "objectIDLab");
    m_deviceNameLab = Named(PlainLabel(QString(), this), "deviceNameLab");
    m_objectOnlineLab = Named(PlainLabel(QString(), this), "objectOnlineLab");
    m_objectOnlineLab->setFont(bold);
    m_objectOnlineLab->hide();
    m_serialNumLab = Named(PlainLabel(QString(), this), "serialNumLab");
    m_serialNumLab->hide();
    for (QLabel* label : {m_objectIDLab, m_deviceNameLab, m_serialNumLab, m_objectOnlineLab})
        header->addWidget(label);
    header->addStretch();

    m_pagesTbs = Named(new QStackedWidget(this), "pagesTbs");
    right->addWidget(m_pagesTbs, 1);
    const auto page = [this](const char* name) {
        auto* sheet = Named(new QWidget(m_pagesTbs), name);
        m_pagesTbs->addWidget(sheet);
        return sheet;
    };
    m_emptySht = page("emptySht");
    m_deviceInfoSht = page("deviceInfoSht");
    m_deviceStatusSht = page("deviceStatusSht");
    m_configZonesSht = page("configZonesSht");
    m_setTimeSht = page("setTimeSht");
    m_configOutputStatusSht = page("configOutputStatusSht");

    // Information page.
    {
        auto* form = new QFormLayout(m_deviceInfoSht);
        m_zoneCountEdt = ReadOnlyEdit("zoneCountEdt", m_deviceInfoSht);
        m_outputCountEdt = ReadOnlyEdit("outputCountEdt", m_deviceInfoSht);
        m_imeiEdt = ReadOnlyEdit("imeiEdt", m_deviceInfoSht);
        m_firmwareEdt = ReadOnlyEdit("firmwareEdt", m_deviceInfoSht);
        m_bootVerEdt = ReadOnlyEdit("bootVerEdt", m_deviceInfoSht);
        form->addRow(PlainLabel(QStringLiteral("Zones"), m_deviceInfoSht), m_zoneCountEdt);
        form->addRow(PlainLabel(QStringLiteral("Outputs"), m_deviceInfoSht), m_outputCountEdt);
        form->addRow(PlainLabel(QStringLiteral("IMEI"), m_deviceInfoSht), m_imeiEdt);
        form->addRow(PlainLabel(QStringLiteral("Firmware"), m_deviceInfoSht), m_firmwareEdt);
        form->addRow(PlainLabel(QStringLiteral("Boot"), m_deviceInfoSht), m_bootVerEdt);
        m_resetModuleBtn = Named(new QPushButton(m_deviceInfoSht), "resetModuleBtn");
        m_resetModuleBtn->setEnabled(false);
        connect(m_resetModuleBtn, &QPushButton::clicked, this, &TremoteControlFrm::resetModuleBtnClick);
        form->addRow(m_resetModuleBtn);
    }

    // Status page: zones on the left, the rest on the right.
    {
        auto* row = new QHBoxLayout(m_deviceStatusSht);
        m_noLangLeftZonePnl = Named(new QWidget(m_deviceStatusSht), "noLangLeftZonePnl");
        auto* zones = new QVBoxLayout(m_noLangLeftZonePnl);
        zones->setContentsMargins(0, 0, 0, 0);
        m_zoneGrd = Grid("zoneGrd", {QStringLiteral("Zone"), QStringLiteral("State")}, m_noLangLeftZonePnl);
        zones->addWidget(m_zoneGrd);
        row->addWidget(m_noLangLeftZonePnl);
        auto* rest = new QWidget(m_deviceStatusSht);
        row->addWidget(rest, 1);
        auto* grid = new QGridLayout(rest);
        int line = 0;
        const auto add = [&](const QString& caption, QWidget* widget) {
            grid->addWidget(PlainLabel(caption, rest), line, 0);
            grid->addWidget(widget, line++, 1);
        };
        m_batteryStatusEdt = ReadOnlyEdit("batteryStatusEdt", rest);
        m_powerStatusEdt = ReadOnlyEdit("powerStatusEdt", rest);
        m_systemStatusEdt = ReadOnlyEdit("systemStatusEdt", rest);
        m_signalLevelEdt = ReadOnlyEdit("signalLevelEdt", rest);
        m_signalPb = Named(new QProgressBar(m_signalLevelEdt), "signalPb");
        m_signalPb->setRange(0, 31);
        m_signalPb->setTextVisible(false);
        m_signalPb->hide();
        m_systemDateEdt = ReadOnlyEdit("systemDateEdt", rest);
        add(QStringLiteral("Battery"), m_batteryStatusEdt);
        add(QStringLiteral("Mains"), m_powerStatusEdt);
        add(QStringLiteral("System"), m_systemStatusEdt);
        add(QStringLiteral("Signal"), m_signalLevelEdt);
        add(QStringLiteral("Clock"), m_systemDateEdt);
        for (int i = 0; i < 4; ++i) {
            m_pgmEdt[i] = ReadOnlyEdit(QStringLiteral("pgm%1Edt").arg(i + 1).toLatin1().constData(), rest);
            add(Text(QString::number(i + 1)), m_pgmEdt[i]);
        }
        m_hasStayZoneChk = ReadOnlyCheck("hasStayZoneChk", QString(), rest);
        m_hasDelayZoneChk = ReadOnlyCheck("hasDelayZoneChk", QString(), rest);
        m_remoteArmEnabledChk = ReadOnlyCheck("remoteArmEnabledChk", QString(), rest);
        for (QCheckBox* check : {m_hasStayZoneChk, m_hasDelayZoneChk, m_remoteArmEnabledChk})
            grid->addWidget(check, line++, 0, 1, 2);
        m_outputGrd = Grid("outputGrd", {QStringLiteral("Output"), QStringLiteral("State")}, rest);
        grid->addWidget(m_outputGrd, line++, 0, 1, 2);
    }

    // Zone page.
    {
        auto* column = new QVBoxLayout(m_configZonesSht);
        m_zoneBypassGrd = Grid("zoneBypassGrd", {QStringLiteral("Zone"), QStringLiteral("Bypass")}, m_configZonesSht);
        m_zoneBypassGrd->setEnabled(false);
        connect(m_zoneBypassGrd, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (!m_filling && item->column() == 1)
                ZoneBypassEdited(item->row());
        });
        column->addWidget(m_zoneBypassGrd);
        m_saveZoneBypassBtn = Named(new QPushButton(m_configZonesSht), "saveZoneBypassBtn");
        m_saveZoneBypassBtn->setEnabled(false);
        connect(m_saveZoneBypassBtn, &QPushButton::clicked, this, &TremoteControlFrm::saveZoneBypassBtnClick);
        column->addWidget(m_saveZoneBypassBtn);
    }

    // Output page.
    {
        auto* column = new QVBoxLayout(m_configOutputStatusSht);
        m_outputStatusGrd = Grid("outputStatusGrd", {QStringLiteral("Output"), Text(QStringLiteral("outputStatusDesc1"))},
                                 m_configOutputStatusSht);
        connect(m_outputStatusGrd, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
            if (!m_filling && item->column() == 1)
                OutputStatusEdited(item->row());
        });
        column->addWidget(m_outputStatusGrd);
        m_saveOutputStatusBtn = Named(new QPushButton(m_configOutputStatusSht), "saveOutputStatusBtn");
        m_saveOutputStatusBtn->setEnabled(false);
        connect(m_saveOutputStatusBtn, &QPushButton::clicked, this, &TremoteControlFrm::saveOutputStatusBtnClick);
        column->addWidget(m_saveOutputStatusBtn);
    }

    // Clock page.
    {
        auto* grid = new QGridLayout(m_setTimeSht);
        m_currentPCtimeLab = Named(PlainLabel(QString(), m_setTimeSht), "currentPCtimeLab");
        m_currentDeviceTimeLab = Named(PlainLabel(QString(), m_setTimeSht), "currentDeviceTimeLab");
        m_currentTarvoTimeLab = Named(PlainLabel(QString(), m_setTimeSht), "currentTarvoTimeLab");
        m_timeSetToPcBtn = Named(new QPushButton(m_setTimeSht), "timeSetToPcBtn");
        m_timeToTarvoBtn = Named(new QPushButton(m_setTimeSht), "timeToTarvoBtn");
        connect(m_timeSetToPcBtn, &QPushButton::clicked, this, &TremoteControlFrm::timeSetToPcBtnClick);
        connect(m_timeToTarvoBtn, &QPushButton::clicked, this, &TremoteControlFrm::timeToTarvoBtnClick);
        grid->addWidget(m_currentPCtimeLab, 0, 0);
        grid->addWidget(m_timeSetToPcBtn, 0, 1);
        grid->addWidget(m_currentTarvoTimeLab, 1, 0);
        grid->addWidget(m_timeToTarvoBtn, 1, 1);
        grid->addWidget(m_currentDeviceTimeLab, 2, 0, 1, 2);
        m_useChk = Named(new QCheckBox(m_setTimeSht), "useChk");
        m_useCh1 = Named(new QCheckBox(m_setTimeSht), "useCh1");
        m_useChk->setChecked(true);
        m_useCh1->setChecked(true);
        m_customDateEdt = Named(new QDateEdit(m_setTimeSht), "customDateEdt");
        m_customDateEdt->setDisplayFormat(QStringLiteral("yyyy.MM.dd"));
        m_customDateEdt->setCalendarPopup(true);
        m_customTimeEdt = Named(new QTimeEdit(m_setTimeSht), "customTimeEdt");
        m_customTimeEdt->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        connect(m_customDateEdt, &QDateEdit::dateChanged, this, [this] { m_customDateSet = true; });
        m_SetTimeBt1 = Named(new QPushButton(m_setTimeSht), "SetTimeBt1");
        connect(m_SetTimeBt1, &QPushButton::clicked, this, &TremoteControlFrm::SetTimeBt1Click);
        connect(m_useChk, &QCheckBox::toggled, this, &TremoteControlFrm::UpdateChosenTimeControls);
        connect(m_useCh1, &QCheckBox::toggled, this, &TremoteControlFrm::UpdateChosenTimeControls);
        grid->addWidget(m_useChk, 3, 0);
        grid->addWidget(m_customDateEdt, 3, 1);
        grid->addWidget(m_useCh1, 4, 0);
        grid->addWidget(m_customTimeEdt, 4, 1);
        grid->addWidget(m_SetTimeBt1, 5, 1);
        grid->setRowStretch(6, 1);
    }
    m_pagesTbs->setCurrentWidget(m_emptySht);

    m_is_onlineTmr = NewTimer(QStringLiteral("is_onlineTmr"), &TremoteControlFrm::is_onlineTmrTimer);
    m_currentTimeTmr = NewTimer(QStringLiteral("currentTimeTmr"), &TremoteControlFrm::currentTimeTmrTimer);
    m_currentDeviceTimeTmr =
        NewTimer(QStringLiteral("currentDeviceTimeTmr"), &TremoteControlFrm::currentDeviceTimeTmrTimer);
    m_currentTarvoTimeTmr = NewTimer(QStringLiteral("currentTarvoTimeTmr"), &TremoteControlFrm::currentTarvoTimeTmrTimer);
    m_operationTimeoutTmr = NewTimer(QStringLiteral("operationTimeoutTmr"), &TremoteControlFrm::operationTimeoutTmrTimer);
}

void TremoteControlFrm::StartPresencePoll()
{
    m_is_onlineTmr->start();
}

void TremoteControlFrm::SendCommand(const QString& command)
{
    if (m_sendCallback)
        m_sendCallback(RemoteControlLine(m_objectNr, command));
}

void TremoteControlFrm::DispatchReply(const QString& line)
{
    if (const auto command = RemoteReplyCommand(line, m_objectNr))
        m_replyHandler.Execute(*command);
}

void TremoteControlFrm::AnswerError(const QString& command, const QString& error)
{
    qCWarning(lcRemote).noquote() << "remote control: answer" << command << "of object" << m_objectNr << "not read:" << error;
    if (m_env.Ui)
        m_env.Ui->NonModalMessage(this, TBoxKind::Error, windowTitle(), command + QStringLiteral(": ") + error);
}

// --- Presence ----------------------------------------------------------------------

void TremoteControlFrm::is_onlineTmrTimer()
{
    SendCommand(QStringLiteral("IS_CONNECTED"));
}

void TremoteControlFrm::OnIsConnected(const QString& text)
{
    if (text.isEmpty()) {
        m_objectOnlineLab->hide();
        return;
    }
    const bool online = text == kOnline;
    m_online = online;
    m_objectOnlineLab->setText(Text(online ? QStringLiteral("online") : QStringLiteral("offline")));
    m_objectOnlineLab->setStyleSheet(online ? QStringLiteral("color: rgb(100, 170, 100)")
                                            : QStringLiteral("color: rgb(200, 100, 100)"));
    m_objectOnlineLab->show();
    if (!online) {
        m_marks = TRemoteMarks{};
        m_serialNumLab->clear();
        m_currentDeviceTimeTmr->stop();
        m_currentTarvoTimeTmr->stop();
        SelectButton(TRemotePage::None);
        StopOperationTimer();
    }
    ApplyEnables(online);
}

void TremoteControlFrm::ApplyEnables(bool online)
{
    const TRemoteEnables e = RemoteEnables(online, m_marks, DownPage());
    m_deviceInfoBt1->setEnabled(e.DeviceInfo);
    m_deviceStatusBtn->setEnabled(e.DeviceStatus);
    m_configZoneBypassBtn->setEnabled(e.ZoneBypass);
    m_setTimeBtn->setEnabled(e.SetTime);
    m_configOutputStatusBtn->setEnabled(e.OutputStatus);
    m_resetModuleBtn->setEnabled(e.ResetModule);
    m_saveZoneBypassBtn->setEnabled(e.SaveZones);
    m_zoneBypassGrd->setEnabled(e.ZoneBypassGrid);
    m_saveOutputStatusBtn->setEnabled(e.SaveOutputs);
    m_serialNumLab->setVisible(e.SerialNumberShown);
}

// --- Pages and the operation time-out -------------------------------------------------

TRemotePage TremoteControlFrm::DownPage() const
{
    if (m_deviceInfoBt1->isChecked())
        return TRemotePage::DeviceInfo;
    if (m_deviceStatusBtn->isChecked())
        return TRemotePage::DeviceStatus;
    if (m_configZoneBypassBtn->isChecked())
        return TRemotePage::ZoneBypass;
    if (m_configOutputStatusBtn->isChecked())
        return TRemotePage::OutputStatus;
    if (m_setTimeBtn->isChecked())
        return TRemotePage::SetTime;
    return TRemotePage::None;
}

void TremoteControlFrm::SelectButton(TRemotePage page)
{
    HideLoading();
    ShowPage(m_emptySht);
    m_deviceInfoBt1->setChecked(page == TRemotePage::DeviceInfo);
    m_deviceStatusBtn->setChecked(page == TRemotePage::DeviceStatus);
    m_configZoneBypassBtn->setChecked(page == TRemotePage::ZoneBypass);
    m_configOutputStatusBtn->setChecked(page == TRemotePage::OutputStatus);
    m_setTimeBtn->setChecked(page == TRemotePage::SetTime);
    if (page == TRemotePage::SetTime)
        m_currentTimeTmr->start();
    else
        m_currentTimeTmr->stop();
}

void TremoteControlFrm::ShowPage(QWidget* page)
{
    m_pagesTbs->setCurrentWidget(page);
    if (page == m_deviceStatusSht)
        m_noLangLeftZonePnl->setFixedWidth(std::max(0, m_deviceStatusSht->width() / 2));
}

void TremoteControlFrm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_pagesTbs && m_pagesTbs->currentWidget() == m_deviceStatusSht)
        m_noLangLeftZonePnl->setFixedWidth(std::max(0, m_deviceStatusSht->width() / 2));
}

void TremoteControlFrm::StartOperationTimer()
{
    m_operationStatusLab->hide();
    m_operation.Start();
    m_operationTimeoutTmr->start();
}

void TremoteControlFrm::StopOperationTimer()
{
    m_operationStatusLab->clear();
    m_operationTimeoutTmr->stop();
    m_operation.Stop();
}

void TremoteControlFrm::operationTimeoutTmrTimer()
{
    if (!m_operation.Tick())
        return;
    m_operationTimeoutTmr->stop();
    SelectButton(TRemotePage::None);
    m_operationStatusLab->setText(Text(QStringLiteral("operationTimedOut")));
    m_operationStatusLab->show();
}

void TremoteControlFrm::ShowLoading(QPushButton* button)
{
    m_loadingImg->setParent(button);
    m_loadingImg->move(button->width() - 10 - m_loadingImg->width(), (button->height() - m_loadingImg->height()) / 2);
    m_loadingImg->show();
}

void TremoteControlFrm::HideLoading()
{
    m_loadingImg->hide();
}

void TremoteControlFrm::OnModuleError(const QString& key)
{
    if (!m_operation.Pending())
        return;
    for (QPushButton* button :
         {m_deviceInfoBt1, m_deviceStatusBtn, m_configZoneBypassBtn, m_configOutputStatusBtn, m_setTimeBtn})
        button->setChecked(false);
    StopOperationTimer();
    m_operationStatusLab->setText(Text(key));
    m_operationStatusLab->show();
}

// --- Information page -----------------------------------------------------------------

void TremoteControlFrm::deviceInfoBt1Click()
{
    SelectButton(TRemotePage::DeviceInfo);
    ShowLoading(m_deviceInfoBt1);
    StartOperationTimer();
    SendCommand(QStringLiteral("GET_DEVICE_INFO"));
}

void TremoteControlFrm::OnDeviceInfo(const QString& text)
{
    if (text.isEmpty() || !m_deviceInfoBt1->isChecked())
        return;
    const TDeviceInfoAnswer answer = ReadDeviceInfoAnswer(text, Text(QStringLiteral("unknown")));
    m_bootVerEdt->setText(answer.BootVersion);
    if (answer.ZoneCountText)
        m_zoneCountEdt->setText(*answer.ZoneCountText);
    if (answer.ZoneCount)
        m_zoneCount = *answer.ZoneCount;
    if (answer.OutputCountText)
        m_outputCountEdt->setText(*answer.OutputCountText);
    if (answer.OutputCount)
        m_outputCount = *answer.OutputCount;
    if (answer.Imei)
        m_imeiEdt->setText(*answer.Imei);
    if (answer.FirmwareVersion)
        m_firmwareEdt->setText(*answer.FirmwareVersion);
    if (!answer.Error.isEmpty()) {
        AnswerError(QStringLiteral("GET_DEVICE_INFO"), answer.Error);
        return;
    }
    m_marks.DeviceStatus = true;
    m_deviceStatusBtn->setEnabled(true);
    SendCommand(QStringLiteral("GET_SERIAL_NUMBER"));
    SendCommand(QStringLiteral("GET_TARVO_TIME"));
    HideLoading();
    ShowPage(m_deviceInfoSht);
    m_marks.SetTime = true;
    m_setTimeBtn->setEnabled(true);
    StopOperationTimer();
}

void TremoteControlFrm::resetModuleBtnClick()
{
    SendCommand(QStringLiteral("RESET_MODULE"));
}

void TremoteControlFrm::OnSerialNumber(const QString& text)
{
    if (text.isEmpty())
        return;
    m_serialNumLab->setText(Text(QStringLiteral("serialNumber")) + QStringLiteral(": ") + text);
    m_serialNumLab->show();
    m_marks.SerialNumber = true;
}

void TremoteControlFrm::OnReceiverTime(const QString& text)
{
    if (text.isEmpty())
        return;
    const auto time = ReadRemoteDateTime(text);
    if (!time) {
        AnswerError(QStringLiteral("GET_TARVO_TIME"),
                    QStringLiteral("'%1' is not a valid date and time").arg(QString(text).replace('_', ' ')));
        return;
    }
    m_receiverTime = *time;
    m_currentTarvoTimeTmr->start();
}

// --- Status page ----------------------------------------------------------------------

void TremoteControlFrm::deviceStatusBtnClick()
{
    SelectButton(TRemotePage::DeviceStatus);
    ShowLoading(m_deviceStatusBtn);
    StartOperationTimer();
    SendCommand(QStringLiteral("GET_DEVICE_STATUS"));
}

void TremoteControlFrm::OnDeviceStatus(const QString& text)
{
    const auto answer =
        ReadDeviceStatusAnswer(text, m_outputCount, [this](const QString& key) { return Text(key); });
    if (!answer)
        return;
    if (answer->Zones) {
        m_zoneTable = *answer->Zones;
        FillZoneGrids();
    }
    if (answer->Battery)
        m_batteryStatusEdt->setText(*answer->Battery);
    if (answer->Power)
        m_powerStatusEdt->setText(*answer->Power);
    if (answer->Outputs) {
        m_outputTable = *answer->Outputs;
        FillOutputGrids();
    }
    if (answer->SystemState)
        m_systemStatusEdt->setText(*answer->SystemState);
    if (answer->Signal) {
        const int q = *answer->Signal;
        m_signalLevelEdt->setText(SignalLevelText(q, [this](const QString& key) { return Text(key); }));
        if (!SignalGaugeShown(q)) {
            m_signalPb->hide();
        } else {
            m_signalPb->setValue(std::clamp(q, 0, 31));
            const int textWidth = m_signalLevelEdt->fontMetrics().horizontalAdvance(m_signalLevelEdt->text());
            const int width = std::max(0, m_signalLevelEdt->width() - textWidth - 1);
            m_signalPb->setGeometry(m_signalLevelEdt->width() - width, 0, width, m_signalLevelEdt->height());
            m_signalPb->show();
        }
    }
    if (answer->Flags) {
        m_hasStayZoneChk->setChecked(*answer->Flags & 1);
        m_hasDelayZoneChk->setChecked(*answer->Flags & 2);
        m_remoteArmEnabledChk->setChecked(*answer->Flags & 4);
    }
    for (std::size_t i = 0; i < answer->Pgm.size() && i < 4; ++i) {
        if (answer->Pgm[i])
            m_pgmEdt[i]->setText(*answer->Pgm[i]);
    }
    if (answer->DeviceDateText)
        m_systemDateEdt->setText(*answer->DeviceDateText);
    if (!answer->Error.isEmpty()) {
        AnswerError(QStringLiteral("GET_DEVICE_STATUS"), answer->Error);
        return;
    }
    m_deviceTime = *answer->DeviceTime;
    m_currentDeviceTimeTmr->start();

    StopOperationTimer();
    if (!m_setTimeBtn->isChecked()) {
        m_marks.ZoneBypass = true;
        m_marks.OutputStatus = true;
        m_configZoneBypassBtn->setEnabled(true);
        m_configOutputStatusBtn->setEnabled(true);
        m_marks.SaveZones = false;
        m_marks.SaveOutputs = false;
        m_saveZoneBypassBtn->setEnabled(false);
        m_saveOutputStatusBtn->setEnabled(false);
        if (m_pagesTbs->currentWidget() == m_emptySht)
            ShowPage(m_deviceStatusSht);
    }
    HideLoading();
}

void TremoteControlFrm::FillZoneGrids()
{
    m_filling = true;
    FillTableGrids(m_zoneTable, m_zoneGrd, m_zoneBypassGrd, &TZoneRow::StatusVerbose, &TZoneRow::Bypassed);
    m_filling = false;
}

void TremoteControlFrm::FillOutputGrids()
{
    m_filling = true;
    FillTableGrids(m_outputTable, m_outputGrd, m_outputStatusGrd, &TOutputRow::ValueVerbose, &TOutputRow::Value);
    m_filling = false;
}

// --- Zone and output pages ------------------------------------------------------------

void TremoteControlFrm::configZoneBypassBtnClick()
{
    StopOperationTimer();
    SelectButton(TRemotePage::ZoneBypass);
    ShowPage(m_configZonesSht);
}

void TremoteControlFrm::ZoneBypassEdited(int row)
{
    const QTableWidgetItem* item = m_zoneBypassGrd->item(row, 1);
    const int index = item->data(Qt::UserRole).toInt();
    for (TZoneRow& zone : m_zoneTable) {
        if (zone.Index == index)
            zone.Bypassed = item->checkState() == Qt::Checked;
    }
    m_marks.SaveZones = true;
}

void TremoteControlFrm::saveZoneBypassBtnClick()
{
    SendCommand(BypassZonesCommand(m_zoneTable));
    m_saveZoneBypassBtn->setEnabled(false);
    m_marks.SaveZones = false;
}

void TremoteControlFrm::configOutputStatusBtnClick()
{
    StopOperationTimer();
    SelectButton(TRemotePage::OutputStatus);
    ShowPage(m_configOutputStatusSht);
}

void TremoteControlFrm::OutputStatusEdited(int row)
{
    const QTableWidgetItem* item = m_outputStatusGrd->item(row, 1);
    const int index = item->data(Qt::UserRole).toInt();
    for (TOutputRow& output : m_outputTable) {
        if (output.Index == index) {
            output.Value = item->checkState() == Qt::Checked;
            output.Modified = true;
        }
    }
    m_marks.SaveOutputs = true;
}

void TremoteControlFrm::saveOutputStatusBtnClick()
{
    SendCommand(OutputStatusCommand(m_outputTable));
    m_marks.SaveOutputs = false;
    m_saveOutputStatusBtn->setEnabled(false);
}

// --- Clock page -----------------------------------------------------------------------

void TremoteControlFrm::setTimeBtnClick()
{
    StopOperationTimer();
    SelectButton(TRemotePage::SetTime);
    if (!m_customDateSet)
        m_customDateEdt->setDate(m_env.Now().date());
    ShowPage(m_setTimeSht);
}

void TremoteControlFrm::currentTimeTmrTimer()
{
    m_currentPCtimeLab->setText(ClockText(m_env.Now()));
}

void TremoteControlFrm::currentDeviceTimeTmrTimer()
{
    m_deviceTime = m_deviceTime.addSecs(1);
    if (m_pagesTbs->currentWidget() == m_setTimeSht)
        m_currentDeviceTimeLab->setText(ClockText(m_deviceTime));
}

void TremoteControlFrm::currentTarvoTimeTmrTimer()
{
    m_receiverTime = m_receiverTime.addSecs(1);
    if (m_pagesTbs->currentWidget() == m_setTimeSht)
        m_currentTarvoTimeLab->setText(ClockText(m_receiverTime));
}

void TremoteControlFrm::SendClockCommand(const QString& command)
{
    ++m_clockAnswersDue;
    SendCommand(command);
}

void TremoteControlFrm::timeSetToPcBtnClick()
{
    SendClockCommand(SetTimeToPcCommand(m_env.Now()));
}

void TremoteControlFrm::timeToTarvoBtnClick()
{
    SendClockCommand(kSetTimeToReceiver);
}

void TremoteControlFrm::UpdateChosenTimeControls()
{
    m_customDateEdt->setEnabled(m_useChk->isChecked());
    m_customTimeEdt->setEnabled(m_useCh1->isChecked());
    m_SetTimeBt1->setEnabled(m_useChk->isChecked() || m_useCh1->isChecked());
}

void TremoteControlFrm::SetTimeBt1Click()
{
    if (!m_customDateSet)
        m_customDateEdt->setDate(m_env.Now().date());
    SendClockCommand(SetTimeChosenCommand(
        m_useChk->isChecked() ? std::optional<QDate>(m_customDateEdt->date()) : std::nullopt,
        m_useCh1->isChecked() ? std::optional<QTime>(m_customTimeEdt->time()) : std::nullopt));
}

void TremoteControlFrm::OnSetTime(const QString&)
{
    // Answered once per clock command sent, so a device that answers every clock
    // command cannot keep the exchange going by itself.
    if (m_clockAnswersDue <= 0)
        return;
    --m_clockAnswersDue;
    SendCommand(SetTimeToPcCommand(m_env.Now()));
}

// --- TRemoteControl -------------------------------------------------------------------

TRemoteControl::TRemoteControl(TServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

TRemoteControl::~TRemoteControl()
{
    delete m_window.data();
}

TremoteControlFrm* TRemoteControl::CreateWindow(int objectNumber, const QString& deviceName)
{
    delete m_window.data();
    m_keyMissingSaid = false;
    m_window = new TremoteControlFrm(
        objectNumber, deviceName,
        [this](const QString& line) {
            if (m_sendCallback)
                m_sendCallback(line);
        },
        m_services.Environment, m_services.Parent);
    return m_window;
}

void TRemoteControl::ShowRemoteControl(int objectNumber, const QString& deviceName)
{
    if (m_window) // one window at a time; the open one is modal
        return;
    TremoteControlFrm* window = CreateWindow(objectNumber, deviceName);
    window->StartPresencePoll();
    window->exec();
    delete m_window.data();
    m_window = nullptr;
}

void TRemoteControl::ParseRemoteReply(const QString& objectText, const TByteArray& bytes)
{
    const std::string key = m_services.Key ? m_services.Key() : std::string();
    if (const auto line = receiver::ParseRemoteReply(objectText, bytes, key))
        PostRemoteReply(*line);
}

void TRemoteControl::PostRemoteReply(const QString& line)
{
    // Queued even on the window thread, as the window takes its answers from its loop; a
    // line still queued when the window closes finds none and is dropped.
    QMetaObject::invokeMethod(this, [this, line] { Deliver(line); }, Qt::QueuedConnection);
}

void TRemoteControl::Deliver(const QString& line)
{
    if (m_window)
        m_window->DispatchReply(line);
}

void TRemoteControl::SendRemoteCommand(const QString& line)
{
    const std::string key = m_services.Key ? m_services.Key() : std::string();
    const QDateTime now = m_services.Environment.Now ? m_services.Environment.Now() : QDateTime::currentDateTime();
    const TRemoteCommand command = receiver::SendRemoteCommand(line, key, now);
    if (key.empty() && command.Frame.empty() && command.LocalReply.isEmpty()) {
        // A panel knows the receiver password, the frames' key, only once the service has
        // sent its settings: until then nothing goes to the module, and the window says so
        // once.
        if (!m_keyMissingSaid) {
            m_keyMissingSaid = true;
            const QString text = QStringLiteral("The receiver's settings have not arrived yet: no command can be sent "
                                                "to the module.");
            qCWarning(lcRemote).noquote() << "remote control:" << text;
            if (m_window && m_services.Environment.Ui)
                m_services.Environment.Ui->NonModalMessage(m_window, TBoxKind::Error, m_window->windowTitle(), text);
        }
        return;
    }
    if (!command.Frame.empty() && m_services.SendZSnd)
        m_services.SendZSnd(command.Object, command.Frame);
    if (!command.LocalReply.isEmpty())
        PostRemoteReply(command.LocalReply);
}

} // namespace tarvo::receiver
