// Firmware and settings files: the file dialogs, the firmware transfer, saving, loading.
#include "configurator/Main.h"

#include "configurator/MainOperationScope.h"
#include "configurator/SettingsFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <initializer_list>

namespace tarvo::configurator {

// The file name must begin with the device text from its sixth character on, compared
// case-sensitively. A device text of five characters or fewer leaves mid(5) empty, which every
// file name starts with.
bool FirmwareFileFitsModel(const QString& deviceText, const QString& fileName)
{
    return fileName.startsWith(deviceText.mid(5), Qt::CaseSensitive);
}

QString TMainFormFrm::ChooseFile(TFileDialogKind kind)
{
    // When the setup supplies its own ChooseFile function, it alone decides and no dialog is
    // built. An empty result means cancelled to every caller.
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
    // Both a cancelled dialog and an accepted one without a selection return an empty string.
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
    // The model check comes before anything changes. A refused name leaves the Start button, the
    // label and m_firmwareFile as they were. silent suppresses the boxes but not the empty result.
    if (!FirmwareFileFitsModel(Shown(m_store.Values().Device), QFileInfo(path).fileName())) {
        if (!silent)
            Message(Tr(QStringLiteral("BadFirmwareFile")));
        return {};
    }
    // From here the Start button stays disabled unless the load succeeds.
    StartBtn->setEnabled(false);
    FirmwareFileNameLab->setText(path);
    std::string error;
    // QFile::encodeName gives the path in the file system's 8-bit encoding for the std::string
    // interface.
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
    // This is set before the write, so even a transfer that fails part way makes closing the
    // window report a failed restart.
    m_deviceChanged = true;
    const bool written = m_link->WriteFirmwareData(m_currentAccessCode.toStdString(), m_firmware);
    const QString error = QString::fromStdString(m_link->ErrorText());
    // The code counts as accepted only after a successful write. DisconnectRemoteLink then prefers
    // it for the restart.
    if (written)
        m_acceptedAccessCode = m_currentAccessCode;
    // This collects posted texts and a pending abort before the result box. An abort ends the
    // connection here, so LockForFirmware below finds m_connected false and leaves the idle timer
    // off.
    AfterLinkOperation();
    if (written && error.isEmpty())
        Message(Tr(QStringLiteral("FirmwareWritten")));
    else
        Message(Tr(error)); // also "VersionOK": the device has this version, no packet was sent
    LockForFirmware(false);
}

void TMainFormFrm::LockForFirmware(bool lock)
{
    // The port settings page is looked up by its object name under the page stack and disabled
    // with the buttons.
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
    // These two are derived again from the current state rather than restored. A last settings
    // file enables the first, and a loaded firmware with packets enables the second.
    OpenLastBtn->setEnabled(!m_lastSettingsFile.isEmpty());
    StartBtn->setEnabled(m_firmware.PacketCount() > 0);
}

void TMainFormFrm::ReportFirmwareProgress(std::int32_t done, std::int32_t count)
{
    // The maximum is at least 1, because a 0..0 range would make the bar show a busy indicator.
    // The percentage is computed in 64 bits so done*100 cannot overflow: 3 of 8 packets gives 37.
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
    // StoreControls runs first so edits not yet stored reach the file. Each collected group
    // becomes one packet that holds only its Parameters, with the main parameters first.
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
    // Without a remembered file the click does nothing.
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
    // The path is remembered before the packets are applied. Each packet then goes through
    // PacketReceived as if it had come from the device.
    SetLastSettingsFile(path);
    for (const TPacket& packet : packets)
        PacketReceived(packet);
}

void TMainFormFrm::SetLastSettingsFile(const QString& path)
{
    m_lastSettingsFile = path;
    // An empty path disables the button again.
    OpenLastBtn->setEnabled(!path.isEmpty());
}

void TMainFormFrm::SetFirmwareFileName(const QString& path)
{
    // This only records and shows the path and does not load the file. StartBtnClick then refuses
    // while PacketCount is zero.
    m_firmwareFile = path;
    FirmwareFileNameLab->setText(path);
}

} // namespace tarvo::configurator
