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
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <optional>

namespace tarvo::configurator {

namespace {

const QString kRegistryKey = QStringLiteral("\\Software\\Pluvane");
constexpr int kFlagRole = Qt::UserRole + 1; // a special event code cell's TCodeFlag
const QColor kInactiveCodeColour(128, 128, 128);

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

// The value a packet gives a parameter; null when it gives none.
const std::string* ParameterValue(const TPacketDataArray& parameters, std::string_view id)
{
    for (const TPacketData& p : parameters)
        if (p.Id == id)
            return &p.Value;
    return nullptr;
}

// The code the next command uses after a write. The code parameter the window
// writes is the second code where the device has one (lists C and B) and the
// window had full access, else the first. When the write changed it, the device
// now holds the code just written, as packet 1 sent it (four digits and "00");
// when the write sent the value the device held (`held`: packet 1 as the window
// collected it from the device's own values), the device keeps the code it accepted
// for the write (`current`), which may be a six-digit code no parameter shows.
QString AccessCodeAfterWrite(const TParameterStore& store, const std::vector<TPacketDataArray>& sent,
                             const TPacketDataArray& held, const QString& current)
{
    const TDeviceModel& model = store.Model();
    const bool second = store.FullAccess() && (model.InListC() || model.InListB());
    const std::string_view id = second ? "028" : "012";
    const std::string* written = sent.empty() ? nullptr : ParameterValue(sent.front(), id);
    if (!written)
        return current;
    const std::string* before = ParameterValue(held, id);
    if (before && *before == *written)
        return current;
    return QString::fromLatin1(written->data(), static_cast<qsizetype>(written->size())) + QStringLiteral("00");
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
    // A hosted window reaches its device through the host only: a port chosen there
    // would change nothing, so none is offered.
    ComportPortCmb->setHidden(hosted);
    if (auto* label = findChild<QLabel*>(QStringLiteral("ComportPortLab")))
        label->setHidden(hosted);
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
        // The code the device accepted in this connection; a code typed since and refused
        // (then the prompt cancelled) would only make the device refuse its restart.
        const QString& code = m_acceptedAccessCode.isEmpty() ? m_currentAccessCode : m_acceptedAccessCode;
        restarted = m_link->RestartDevice(code.toStdString());
    }
    const QString error = QString::fromStdString(m_link->ErrorText());
    m_abortReceived = false; // already disconnected
    m_hostGone = false;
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
    if (connected) {
        m_deviceChanged = false;
        m_acceptedAccessCode.clear();
    }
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
    if (std::exchange(m_hostGone, false))
        EndConnectionQuietly();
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

void TMainFormFrm::EndForGoneDevice(const QString& failedKey, const QString& error)
{
    EndConnectionQuietly();
    Message(Tr(failedKey) + QStringLiteral(": ") + Tr(error) + QStringLiteral("\n") +
            Tr(QStringLiteral("ConnectionClosed")));
    ShowHeldTexts();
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
        // Closed by the host, nothing goes to the device. A restart that fails after a
        // connection which changed nothing on the device (the code it used may never have
        // been checked) loses nothing: no box.
        if (m_closeQuietly)
            EndConnectionQuietly();
        else if (m_connectionMode == 1)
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
            // The connection may have ended while the prompt was up.
            if (!AskForAccessCode(offered) || !m_connected)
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
            m_acceptedAccessCode = m_currentAccessCode;
            m_heldMainParameters = m_store.CollectMainParameters();
            break;
        }
        if (DeviceGone(error)) {
            // Another code cannot help a device that no longer answers: the connection
            // ends, quietly (an "FB" would only wait again), and one box says so.
            m_heldTexts.removeAll(QStringLiteral("ErrorReceivingPackets"));
            EndForGoneDevice(QStringLiteral("ErrorReceivingPackets"), error);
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
        if (attempt > 0 && (!AskForAccessCode(m_currentAccessCode) || !m_connected))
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
            m_currentAccessCode = AccessCodeAfterWrite(m_store, packets, m_heldMainParameters, m_currentAccessCode);
            m_acceptedAccessCode = m_currentAccessCode;
            if (!packets.empty())
                m_heldMainParameters = packets.front();
            return;
        }
        if (error == QLatin1String("NoConnectionToObject")) {
            // The host says the device's connection has closed: another code cannot help,
            // so none is asked for; the connection ends and one box says so. A packet left
            // unanswered is another matter: the write starts again from its first packet.
            EndForGoneDevice(QStringLiteral("ErrorSettingsWriteFailed"), error);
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
    if (written)
        m_acceptedAccessCode = m_currentAccessCode;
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

void TMainFormFrm::CloseQuietly()
{
    m_closeQuietly = true;
    reject();
}

void TMainFormFrm::HostReportsDisconnected()
{
    // Whatever the window sends from now on ends at once as for a device the host cannot
    // reach: the operation under way ends with its one box and asks for no access code.
    m_link->HostLost();
    if (m_link->IsBusy()) {
        m_hostGone = true; // the connection ends once the link operation has returned
        return;
    }
    if (m_connected)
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
