/*
 * Runs the remote-control dialog for one object and the controller that owns it. Commands leave
 * through SendCommand as "RCTRL;" lines. Answers come back through DispatchReply, which keeps only
 * this object's lines and routes "NAME|parameters" through m_replyHandler to the On… handlers. A
 * presence poll sends IS_CONNECTED each tick. Each page request shows a loading image and starts
 * the operation time-out, and a good answer stops it and sets marks, from which ApplyEnables
 * recomputes the controls on each presence answer. TRemoteControl keeps at most one window, shows
 * it modally and frames outgoing lines with the receiver key. It posts each decoded reply to the
 * window through its event loop.
 */
#include "receiver/remote/remoteControlForm.h"

#include "receiver/LinkTypes.h"
#include "receiver/UiServices.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLoggingCategory>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

#include <utility>

namespace tarvo::receiver {

namespace {

Q_LOGGING_CATEGORY(lcRemote, "tarvo.remote")

QTableWidgetItem* TextItem(const QString& text, int index)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // The row's table Index is stored in each item, so an edit can be mapped back to its table row
    // even though hidden rows are left out of the grid.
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

template <typename TRow>
std::vector<TRow> ShownInIndexOrder(const std::vector<TRow>& rows)
{
    std::vector<TRow> shown;
    for (const TRow& row : rows) {
        if (row.Shown())
            shown.push_back(row);
    }
    // Hidden rows (status 9) are dropped, and the stable sort keeps the table's order among equal
    // indices.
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

    // Built after the reply names are registered; the form's texts go through Text, so they fall
    // back to the keys when there is no language service.
    m_form = BuildRemoteControlForm(*this, [this](const QString& key) { return Text(key); });
    BindControls();
    BindTimers();
    NameForAccessibility(this);
    if (m_env.Language)
        m_env.Language->RegisterForm(this);

    m_form.deviceInfoBt1->setText(Text(QStringLiteral("deviceInfo")));
    m_form.deviceStatusBtn->setText(Text(QStringLiteral("deviceStatus")));
    m_form.configZoneBypassBtn->setText(Text(QStringLiteral("configZoneBypass")));
    m_form.setTimeBtn->setText(Text(QStringLiteral("setTime")));
    m_form.configOutputStatusBtn->setText(Text(QStringLiteral("configOutputStatus")));
    m_form.objectIDLab->setText(Text(QStringLiteral("objectNr")) + QStringLiteral(": ") +
                                QStringLiteral("%1").arg(m_objectNr, 4, 16, QLatin1Char('0')).toUpper());
    m_form.deviceNameLab->setText(Text(QStringLiteral("module")) + QStringLiteral(": ") + deviceName);
}

TremoteControlFrm::~TremoteControlFrm()
{
    if (m_env.Language)
        m_env.Language->UnregisterForm(this);
}

QString TremoteControlFrm::Text(const QString& key) const
{
    // Without a language service the key itself is shown.
    return m_env.Language ? m_env.Language->GetText(key) : key;
}

QTimer* TremoteControlFrm::NewTimer(const QString& name, void (TremoteControlFrm::*tick)())
{
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    // Every timer ticks at the same environment interval, and the clocks advance one second per
    // tick. The timers are children of the dialog and die with it.
    timer->setInterval(m_env.TimerInterval);
    connect(timer, &QTimer::timeout, this, tick);
    return timer;
}

void TremoteControlFrm::BindControls()
{
    const TRemoteControlForm& f = m_form;
    using TClick = void (TremoteControlFrm::*)();
    const std::pair<QPushButton*, TClick> clicks[] = {
        {f.deviceInfoBt1, &TremoteControlFrm::deviceInfoBt1Click},
        {f.deviceStatusBtn, &TremoteControlFrm::deviceStatusBtnClick},
        {f.configZoneBypassBtn, &TremoteControlFrm::configZoneBypassBtnClick},
        {f.configOutputStatusBtn, &TremoteControlFrm::configOutputStatusBtnClick},
        {f.setTimeBtn, &TremoteControlFrm::setTimeBtnClick},
        {f.resetModuleBtn, &TremoteControlFrm::resetModuleBtnClick},
        {f.saveZoneBypassBtn, &TremoteControlFrm::saveZoneBypassBtnClick},
        {f.saveOutputStatusBtn, &TremoteControlFrm::saveOutputStatusBtnClick},
        {f.timeSetToPcBtn, &TremoteControlFrm::timeSetToPcBtnClick},
        {f.timeToTarvoBtn, &TremoteControlFrm::timeToTarvoBtnClick},
        {f.SetTimeBt1, &TremoteControlFrm::SetTimeBt1Click},
    };
    for (const auto& [button, click] : clicks)
        connect(button, &QPushButton::clicked, this, click);
    // The editing grids: the operator's ticks, not the grids being filled.
    connect(f.zoneBypassGrd, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // FillTableGrids calls setItem, which emits itemChanged; m_filling keeps those calls from
        // counting as edits, and column 1 is the check column.
        if (!m_filling && item->column() == 1)
            ZoneBypassEdited(item->row());
    });
    connect(f.outputStatusGrd, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!m_filling && item->column() == 1)
            OutputStatusEdited(item->row());
    });
    // Marks that the date box has been changed, so later visits to the clock page do not reset it
    // to today.
    connect(f.customDateEdt, &QDateEdit::dateChanged, this, [this] { m_customDateSet = true; });
    connect(f.useChk, &QCheckBox::toggled, this, &TremoteControlFrm::UpdateChosenTimeControls);
    connect(f.useCh1, &QCheckBox::toggled, this, &TremoteControlFrm::UpdateChosenTimeControls);
}

void TremoteControlFrm::BindTimers()
{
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
    // With no send callback the command is dropped.
    if (m_sendCallback)
        m_sendCallback(RemoteControlLine(m_objectNr, command));
}

void TremoteControlFrm::DispatchReply(const QString& line)
{
    // Malformed lines and lines for other objects are dropped here; names the handler does not
    // know are ignored, as no unknown-command callback is set.
    if (const auto command = RemoteReplyCommand(line, m_objectNr))
        m_replyHandler.Execute(*command);
}

void TremoteControlFrm::AnswerError(const QString& command, const QString& error)
{
    // Only logged and shown non-modally; the caller decides whether the operation timer keeps
    // running.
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
    // An empty answer only hides the label; the online flag, the marks and the timers stay as they
    // were.
    if (text.isEmpty()) {
        m_form.objectOnlineLab->hide();
        return;
    }
    // Any text but "YES" counts as offline.
    const bool online = text == kOnline;
    m_online = online;
    m_form.objectOnlineLab->setText(Text(online ? QStringLiteral("online") : QStringLiteral("offline")));
    m_form.objectOnlineLab->setStyleSheet(online ? QStringLiteral("color: rgb(100, 170, 100)")
                                            : QStringLiteral("color: rgb(200, 100, 100)"));
    m_form.objectOnlineLab->show();
    // Going offline clears every mark, which disables all pages but information once ApplyEnables
    // runs, and stops the clocks and any pending operation.
    if (!online) {
        m_marks = TRemoteMarks{};
        m_form.serialNumLab->clear();
        m_currentDeviceTimeTmr->stop();
        m_currentTarvoTimeTmr->stop();
        SelectButton(TRemotePage::None);
        StopOperationTimer();
    }
    // Runs on every presence answer, so enables set directly elsewhere are recomputed here from
    // the marks; a state that must last has to be kept in m_marks.
    ApplyEnables(online);
}

void TremoteControlFrm::ApplyEnables(bool online)
{
    const TRemoteEnables e = RemoteEnables(online, m_marks, DownPage());
    m_form.deviceInfoBt1->setEnabled(e.DeviceInfo);
    m_form.deviceStatusBtn->setEnabled(e.DeviceStatus);
    m_form.configZoneBypassBtn->setEnabled(e.ZoneBypass);
    m_form.setTimeBtn->setEnabled(e.SetTime);
    m_form.configOutputStatusBtn->setEnabled(e.OutputStatus);
    m_form.resetModuleBtn->setEnabled(e.ResetModule);
    m_form.saveZoneBypassBtn->setEnabled(e.SaveZones);
    m_form.zoneBypassGrd->setEnabled(e.ZoneBypassGrid);
    m_form.saveOutputStatusBtn->setEnabled(e.SaveOutputs);
    m_form.serialNumLab->setVisible(e.SerialNumberShown);
}

// --- Pages and the operation time-out -------------------------------------------------

TRemotePage TremoteControlFrm::DownPage() const
{
    // The first checked button in this order wins; SelectButton keeps at most one checked.
    if (m_form.deviceInfoBt1->isChecked())
        return TRemotePage::DeviceInfo;
    if (m_form.deviceStatusBtn->isChecked())
        return TRemotePage::DeviceStatus;
    if (m_form.configZoneBypassBtn->isChecked())
        return TRemotePage::ZoneBypass;
    if (m_form.configOutputStatusBtn->isChecked())
        return TRemotePage::OutputStatus;
    if (m_form.setTimeBtn->isChecked())
        return TRemotePage::SetTime;
    return TRemotePage::None;
}

void TremoteControlFrm::SelectButton(TRemotePage page)
{
    // Clears the loading image and shows the empty page before the new request; the PC clock runs
    // only while the clock page is selected.
    HideLoading();
    ShowPage(m_form.emptySht);
    m_form.deviceInfoBt1->setChecked(page == TRemotePage::DeviceInfo);
    m_form.deviceStatusBtn->setChecked(page == TRemotePage::DeviceStatus);
    m_form.configZoneBypassBtn->setChecked(page == TRemotePage::ZoneBypass);
    m_form.configOutputStatusBtn->setChecked(page == TRemotePage::OutputStatus);
    m_form.setTimeBtn->setChecked(page == TRemotePage::SetTime);
    if (page == TRemotePage::SetTime)
        m_currentTimeTmr->start();
    else
        m_currentTimeTmr->stop();
}

void TremoteControlFrm::ShowPage(QWidget* page)
{
    m_form.pagesTbs->setCurrentWidget(page);
    if (page == m_form.deviceStatusSht)
        m_form.noLangLeftZonePnl->setFixedWidth(std::max(0, m_form.deviceStatusSht->width() / 2));
}

void TremoteControlFrm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The null check covers resize events that arrive before the form is built.
    if (m_form.pagesTbs && m_form.pagesTbs->currentWidget() == m_form.deviceStatusSht)
        m_form.noLangLeftZonePnl->setFixedWidth(std::max(0, m_form.deviceStatusSht->width() / 2));
}

void TremoteControlFrm::StartOperationTimer()
{
    // Hides any earlier timed-out or module-error message; TOperationTimeout gets 10 ticks.
    m_form.operationStatusLab->hide();
    m_operation.Start();
    m_operationTimeoutTmr->start();
}

void TremoteControlFrm::StopOperationTimer()
{
    m_form.operationStatusLab->clear();
    m_operationTimeoutTmr->stop();
    m_operation.Stop();
}

void TremoteControlFrm::operationTimeoutTmrTimer()
{
    // The first 10 ticks only count down; the eleventh expires the operation, unchecks every page
    // and shows the timed-out text.
    if (!m_operation.Tick())
        return;
    m_operationTimeoutTmr->stop();
    SelectButton(TRemotePage::None);
    m_form.operationStatusLab->setText(Text(QStringLiteral("operationTimedOut")));
    m_form.operationStatusLab->show();
}

void TremoteControlFrm::ShowLoading(QPushButton* button)
{
    m_form.loadingImg->setParent(button);
    // Puts the image inside the button, 10 pixels from its right edge and centred vertically; a
    // 120-pixel button with a 16-pixel image puts it at x = 94.
    m_form.loadingImg->move(button->width() - 10 - m_form.loadingImg->width(),
                            (button->height() - m_form.loadingImg->height()) / 2);
    m_form.loadingImg->show();
}

void TremoteControlFrm::HideLoading()
{
    m_form.loadingImg->hide();
}

void TremoteControlFrm::OnModuleError(const QString& key)
{
    // Module errors count only while a request is pending; otherwise they are ignored.
    if (!m_operation.Pending())
        return;
    // The page buttons are unchecked directly rather than through SelectButton, so the shown page
    // is not switched here.
    for (QPushButton* button :
         {m_form.deviceInfoBt1, m_form.deviceStatusBtn, m_form.configZoneBypassBtn, m_form.configOutputStatusBtn,
          m_form.setTimeBtn})
        button->setChecked(false);
    StopOperationTimer();
    m_form.operationStatusLab->setText(Text(key));
    m_form.operationStatusLab->show();
}

// --- Information page -----------------------------------------------------------------

void TremoteControlFrm::deviceInfoBt1Click()
{
    // SelectButton hides the loading image, so it must come before ShowLoading.
    SelectButton(TRemotePage::DeviceInfo);
    ShowLoading(m_form.deviceInfoBt1);
    StartOperationTimer();
    SendCommand(QStringLiteral("GET_DEVICE_INFO"));
}

void TremoteControlFrm::OnDeviceInfo(const QString& text)
{
    // An answer arriving after the page was left, for instance after a time-out, is ignored.
    if (text.isEmpty() || !m_form.deviceInfoBt1->isChecked())
        return;
    const TDeviceInfoAnswer answer = ReadDeviceInfoAnswer(text, Text(QStringLiteral("unknown")));
    m_form.bootVerEdt->setText(answer.BootVersion);
    if (answer.ZoneCountText)
        m_form.zoneCountEdt->setText(*answer.ZoneCountText);
    if (answer.ZoneCount)
        m_zoneCount = *answer.ZoneCount;
    if (answer.OutputCountText)
        m_form.outputCountEdt->setText(*answer.OutputCountText);
    if (answer.OutputCount)
        m_outputCount = *answer.OutputCount;
    if (answer.Imei)
        m_form.imeiEdt->setText(*answer.Imei);
    if (answer.FirmwareVersion)
        m_form.firmwareEdt->setText(*answer.FirmwareVersion);
    // On error the operation timer keeps running, so the request still times out and unchecks the
    // page.
    if (!answer.Error.isEmpty()) {
        AnswerError(QStringLiteral("GET_DEVICE_INFO"), answer.Error);
        return;
    }
    // The marks are set alongside the enables, so the next presence answer keeps these buttons
    // enabled.
    m_marks.DeviceStatus = true;
    m_form.deviceStatusBtn->setEnabled(true);
    SendCommand(QStringLiteral("GET_SERIAL_NUMBER"));
    SendCommand(QStringLiteral("GET_TARVO_TIME"));
    HideLoading();
    ShowPage(m_form.deviceInfoSht);
    m_marks.SetTime = true;
    m_form.setTimeBtn->setEnabled(true);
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
    m_form.serialNumLab->setText(Text(QStringLiteral("serialNumber")) + QStringLiteral(": ") + text);
    m_form.serialNumLab->show();
    // The mark keeps the label visible through ApplyEnables.
    m_marks.SerialNumber = true;
}

void TremoteControlFrm::OnReceiverTime(const QString& text)
{
    if (text.isEmpty())
        return;
    const auto time = ReadRemoteDateTime(text);
    if (!time) {
        // Shown with blanks in place of "_", as the device wrote it.
        AnswerError(QStringLiteral("GET_TARVO_TIME"),
                    QStringLiteral("'%1' is not a valid date and time").arg(QString(text).replace('_', ' ')));
        return;
    }
    m_receiverTime = *time;
    // From here on m_receiverTime advances one second per tick.
    m_currentTarvoTimeTmr->start();
}

// --- Status page ----------------------------------------------------------------------

void TremoteControlFrm::deviceStatusBtnClick()
{
    SelectButton(TRemotePage::DeviceStatus);
    ShowLoading(m_form.deviceStatusBtn);
    StartOperationTimer();
    SendCommand(QStringLiteral("GET_DEVICE_STATUS"));
}

void TremoteControlFrm::OnDeviceStatus(const QString& text)
{
    // Not gated on the status button: each part the reader reached is applied, even on a partial
    // answer, before the error is reported.
    const auto answer =
        ReadDeviceStatusAnswer(text, m_outputCount, [this](const QString& key) { return Text(key); });
    if (!answer)
        return;
    if (answer->Zones) {
        // The table is replaced wholesale, so edits not yet saved and Modified flags are lost.
        m_zoneTable = *answer->Zones;
        FillZoneGrids();
    }
    if (answer->Battery)
        m_form.batteryStatusEdt->setText(*answer->Battery);
    if (answer->Power)
        m_form.powerStatusEdt->setText(*answer->Power);
    if (answer->Outputs) {
        m_outputTable = *answer->Outputs;
        FillOutputGrids();
    }
    if (answer->SystemState)
        m_form.systemStatusEdt->setText(*answer->SystemState);
    if (answer->Signal) {
        const int q = *answer->Signal;
        m_form.signalLevelEdt->setText(SignalLevelText(q, [this](const QString& key) { return Text(key); }));
        if (!SignalGaugeShown(q)) {
            m_form.signalPb->hide();
        } else {
            // The gauge fills the part of the signal edit to the right of its text; a 200-pixel
            // edit with 60 pixels of text gets a 139-pixel gauge at x = 61.
            m_form.signalPb->setValue(std::clamp(q, 0, 31));
            const int textWidth = m_form.signalLevelEdt->fontMetrics().horizontalAdvance(m_form.signalLevelEdt->text());
            const int width = std::max(0, m_form.signalLevelEdt->width() - textWidth - 1);
            m_form.signalPb->setGeometry(m_form.signalLevelEdt->width() - width, 0, width,
                                         m_form.signalLevelEdt->height());
            m_form.signalPb->show();
        }
    }
    if (answer->Flags) {
        m_form.hasStayZoneChk->setChecked(*answer->Flags & 1);
        m_form.hasDelayZoneChk->setChecked(*answer->Flags & 2);
        m_form.remoteArmEnabledChk->setChecked(*answer->Flags & 4);
    }
    // At most four PGM boxes are filled, and unknown codes leave their box unchanged.
    for (std::size_t i = 0; i < answer->Pgm.size() && i < 4; ++i) {
        if (answer->Pgm[i])
            m_form.pgmEdt[i]->setText(*answer->Pgm[i]);
    }
    if (answer->DeviceDateText)
        m_form.systemDateEdt->setText(*answer->DeviceDateText);
    if (!answer->Error.isEmpty()) {
        AnswerError(QStringLiteral("GET_DEVICE_STATUS"), answer->Error);
        return;
    }
    // An empty Error means the reader reached its last step, so DeviceTime is set here.
    m_deviceTime = *answer->DeviceTime;
    m_currentDeviceTimeTmr->start();

    StopOperationTimer();
    // While the clock page is down, the zone and output pages are not enabled and no page is
    // switched. Otherwise the save buttons are reset, because the tables were just rebuilt.
    if (!m_form.setTimeBtn->isChecked()) {
        m_marks.ZoneBypass = true;
        m_marks.OutputStatus = true;
        m_form.configZoneBypassBtn->setEnabled(true);
        m_form.configOutputStatusBtn->setEnabled(true);
        m_marks.SaveZones = false;
        m_marks.SaveOutputs = false;
        m_form.saveZoneBypassBtn->setEnabled(false);
        m_form.saveOutputStatusBtn->setEnabled(false);
        // The status page is shown only when no other page is already in view.
        if (m_form.pagesTbs->currentWidget() == m_form.emptySht)
            ShowPage(m_form.deviceStatusSht);
    }
    HideLoading();
}

void TremoteControlFrm::FillZoneGrids()
{
    // Set around the fill, so the itemChanged signals from setItem are not taken as edits.
    m_filling = true;
    FillTableGrids(m_zoneTable, m_form.zoneGrd, m_form.zoneBypassGrd, &TZoneRow::StatusVerbose, &TZoneRow::Bypassed);
    m_filling = false;
}

void TremoteControlFrm::FillOutputGrids()
{
    m_filling = true;
    FillTableGrids(m_outputTable, m_form.outputGrd, m_form.outputStatusGrd, &TOutputRow::ValueVerbose,
                   &TOutputRow::Value);
    m_filling = false;
}

// --- Zone and output pages ------------------------------------------------------------

void TremoteControlFrm::configZoneBypassBtnClick()
{
    // Leaving for an editing page cancels any pending request, so its answer or time-out does not
    // uncheck the new page.
    StopOperationTimer();
    SelectButton(TRemotePage::ZoneBypass);
    ShowPage(m_form.configZonesSht);
}

void TremoteControlFrm::ZoneBypassEdited(int row)
{
    const QTableWidgetItem* item = m_form.zoneBypassGrd->item(row, 1);
    // Matched by the stored Index, not the grid row, because the grid leaves out hidden rows.
    const int index = item->data(Qt::UserRole).toInt();
    for (TZoneRow& zone : m_zoneTable) {
        if (zone.Index == index)
            zone.Bypassed = item->checkState() == Qt::Checked;
    }
    // Only the mark is set; the save button follows on the next presence answer through
    // ApplyEnables.
    m_marks.SaveZones = true;
}

void TremoteControlFrm::saveZoneBypassBtnClick()
{
    // Sent without the operation timer: no answer is awaited.
    SendCommand(BypassZonesCommand(m_zoneTable));
    m_form.saveZoneBypassBtn->setEnabled(false);
    m_marks.SaveZones = false;
}

void TremoteControlFrm::configOutputStatusBtnClick()
{
    StopOperationTimer();
    SelectButton(TRemotePage::OutputStatus);
    ShowPage(m_form.configOutputStatusSht);
}

void TremoteControlFrm::OutputStatusEdited(int row)
{
    const QTableWidgetItem* item = m_form.outputStatusGrd->item(row, 1);
    const int index = item->data(Qt::UserRole).toInt();
    for (TOutputRow& output : m_outputTable) {
        if (output.Index == index) {
            output.Value = item->checkState() == Qt::Checked;
            // Modified is not cleared by saving, so later saves resend these outputs until a
            // status answer rebuilds the table.
            output.Modified = true;
        }
    }
    m_marks.SaveOutputs = true;
}

void TremoteControlFrm::saveOutputStatusBtnClick()
{
    SendCommand(OutputStatusCommand(m_outputTable));
    m_marks.SaveOutputs = false;
    m_form.saveOutputStatusBtn->setEnabled(false);
}

// --- Clock page -----------------------------------------------------------------------

void TremoteControlFrm::setTimeBtnClick()
{
    StopOperationTimer();
    SelectButton(TRemotePage::SetTime);
    // The date box starts at today's date until the operator changes it.
    if (!m_customDateSet)
        m_form.customDateEdt->setDate(m_env.Now().date());
    ShowPage(m_form.setTimeSht);
}

void TremoteControlFrm::currentTimeTmrTimer()
{
    m_form.currentPCtimeLab->setText(ClockText(m_env.Now()));
}

void TremoteControlFrm::currentDeviceTimeTmrTimer()
{
    // The device clock advances on every tick, but the label is updated only while the clock page
    // is shown.
    m_deviceTime = m_deviceTime.addSecs(1);
    if (m_form.pagesTbs->currentWidget() == m_form.setTimeSht)
        m_form.currentDeviceTimeLab->setText(ClockText(m_deviceTime));
}

void TremoteControlFrm::currentTarvoTimeTmrTimer()
{
    m_receiverTime = m_receiverTime.addSecs(1);
    if (m_form.pagesTbs->currentWidget() == m_form.setTimeSht)
        m_form.currentTarvoTimeLab->setText(ClockText(m_receiverTime));
}

void TremoteControlFrm::SendClockCommand(const QString& command)
{
    // Counts the SET_TIME answers that OnSetTime still accepts.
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
    m_form.customDateEdt->setEnabled(m_form.useChk->isChecked());
    m_form.customTimeEdt->setEnabled(m_form.useCh1->isChecked());
    // The set button needs at least one ticked box; an unticked part is left out of the command.
    m_form.SetTimeBt1->setEnabled(m_form.useChk->isChecked() || m_form.useCh1->isChecked());
}

void TremoteControlFrm::SetTimeBt1Click()
{
    if (!m_customDateSet)
        m_form.customDateEdt->setDate(m_env.Now().date());
    SendClockCommand(SetTimeChosenCommand(
        m_form.useChk->isChecked() ? std::optional<QDate>(m_form.customDateEdt->date()) : std::nullopt,
        m_form.useCh1->isChecked() ? std::optional<QTime>(m_form.customTimeEdt->time()) : std::nullopt));
}

void TremoteControlFrm::OnSetTime(const QString&)
{
    // Answered once per clock command sent, so a device that answers every clock
    // command cannot keep the exchange going by itself.
    if (m_clockAnswersDue <= 0)
        return;
    --m_clockAnswersDue;
    // Sent through SendCommand, not SendClockCommand, so the count is not raised and the answer to
    // this line is ignored.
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
    // Deleting through the guarded pointer is a no-op when no window is open.
    delete m_window.data();
}

TremoteControlFrm* TRemoteControl::CreateWindow(int objectNumber, const QString& deviceName)
{
    // The key-missing notice is reset, so each new window shows it once. Outgoing lines go through
    // this controller's current send callback.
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
    // A second call while a window is open returns at once.
    if (m_window) // one window at a time; the open one is modal
        return;
    TremoteControlFrm* window = CreateWindow(objectNumber, deviceName);
    window->StartPresencePoll();
    // exec runs a nested event loop until the dialog closes; replies posted meanwhile are
    // delivered inside it, and the window is deleted right after.
    window->exec();
    delete m_window.data();
    m_window = nullptr;
}

void TRemoteControl::ParseRemoteReply(const QString& objectText, const TByteArray& bytes)
{
    // Without a key service an empty key is passed to the frame reader.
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
    // A line goes to whichever window is open at delivery; DispatchReply still filters it by
    // object number.
    if (m_window)
        m_window->DispatchReply(line);
}

void TRemoteControl::SendRemoteCommand(const QString& line)
{
    const std::string key = m_services.Key ? m_services.Key() : std::string();
    // Falls back to the system clock when the environment has no Now.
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
    // A frame, when built, goes to the object the command names. A local reply is posted back like
    // a module answer, and both can happen for one line.
    if (!command.Frame.empty() && m_services.SendZSnd)
        m_services.SendZSnd(command.Object, command.Frame);
    if (!command.LocalReply.isEmpty())
        PostRemoteReply(command.LocalReply);
}

} // namespace tarvo::receiver
