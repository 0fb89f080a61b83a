#include "plugin/HiddenConfigurator.h"

#include "configurator/NumEdit.h"
#include "plugin/ConfigLog.h"

#include <QThread>

#include <charconv>

namespace tarvo::plugin {

using namespace configurator;

THiddenConfigurator::THiddenConfigurator(const TConfiguratorProfile& profile, TLinkTimings timings)
{
    TLinkOwner owner;
    owner.PacketReceived = [this](const TPacket& packet) { PacketReceived(packet); };
    owner.HostSend = [this](const QByteArray& bytes) {
        if (m_send)
            m_send(m_userData, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                   static_cast<std::uint32_t>(bytes.size()));
    };
    // Silent: nothing is shown; the log says what would have been.
    owner.ShowMessageText = [](const QString& key) { WriteConfigLog(QStringLiteral("Message not shown: ") + key); };
    owner.HandleAbort = [] { WriteConfigLog(QStringLiteral("The device aborted the operation.")); };
    owner.ReportFirmwareProgress = [this](std::int32_t done, std::int32_t total) {
        ReportFirmwareProgress(done, total);
    };
    m_link = std::make_unique<TDataCommunication>(nullptr, std::move(owner), profile, timings);
    CurrentLink = m_link.get();
}

THiddenConfigurator::~THiddenConfigurator()
{
    if (CurrentLink == m_link.get())
        CurrentLink = nullptr;
}

bool THiddenConfigurator::OnOwnThread() const
{
    return QThread::currentThread() == m_link->thread();
}

void THiddenConfigurator::SetHostedMode(void* userData, VorlekSendFn send)
{
    m_link->SetLinkMode(TLinkMode::Host);
    m_userData = userData;
    m_send = send;
    m_link->SetRetries(3);
}

bool THiddenConfigurator::Connect()
{
    m_device.clear();
    m_serialNumber.clear();
    m_version.clear();
    return m_link->ConnectRemote();
}

bool THiddenConfigurator::Disconnect(const std::string& accessCode)
{
    return m_link->RestartDevice(accessCode);
}

std::string THiddenConfigurator::OpenFirmwareFile(const std::string& path)
{
    // The model is the device text after "Dev: "; before any answer it is empty and every
    // name begins with it.
    const std::string model = m_device.size() > 5 ? m_device.substr(5) : std::string();
    const std::size_t slash = path.find_last_of('/');
    const std::string_view fileName = slash == std::string::npos ? std::string_view(path)
                                                                  : std::string_view(path).substr(slash + 1);
    if (!fileName.starts_with(model)) {
        WriteConfigLog(QStringLiteral("Firmware file name does not begin with the device's model."));
        return {};
    }
    if (!m_firmware.LoadFromFile(path)) {
        WriteConfigLog(QStringLiteral("Firmware file not loaded."));
        return {};
    }
    return path;
}

bool THiddenConfigurator::WriteFirmware(const std::string& accessCode)
{
    return m_link->WriteFirmwareData(accessCode, m_firmware);
}

std::string THiddenConfigurator::ModuleInfo() const
{
    const auto quoted = [](const std::string& text) { return '"' + text + '"'; };
    return quoted(m_device) + ';' + quoted(m_serialNumber) + ';' + quoted(m_version) + ';' +
           IntEditText(m_accountNumber, true).toStdString();
}

void THiddenConfigurator::PacketReceived(const TPacket& packet)
{
    if (packet.Command == "F1" ||
        (packet.Command == "F3" && !packet.Parameters.empty() && packet.Parameters.front().Id.starts_with('0')))
        ShowMainParameters(packet.Parameters);
}

void THiddenConfigurator::ShowMainParameters(const TPacketDataArray& parameters)
{
    for (const TPacketData& parameter : parameters) {
        if (parameter.Id == "000") {
            m_device = parameter.Value;
        } else if (parameter.Id == "001") {
            m_serialNumber = parameter.Value;
        } else if (parameter.Id == "002") {
            m_version = parameter.Value;
            m_link->SetDeviceVersion(parameter.Value);
        } else if (parameter.Id == "010") {
            std::uint32_t value = 0;
            const char* end = parameter.Value.data() + parameter.Value.size();
            const auto [stop, error] = std::from_chars(parameter.Value.data(), end, value, 16);
            m_accountNumber = error == std::errc() && stop == end && !parameter.Value.empty() ? value : 0;
        }
    }
}

void THiddenConfigurator::ReportFirmwareProgress(std::int32_t done, std::int32_t total)
{
    if (!m_fwProgress || total <= 0)
        return;
    m_fwProgress(static_cast<std::int32_t>(static_cast<double>(done) / total * 100.0));
}

} // namespace tarvo::plugin
