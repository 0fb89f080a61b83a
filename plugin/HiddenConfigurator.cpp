#include "plugin/HiddenConfigurator.h"

#include "configurator/NumEdit.h"
#include "plugin/ConfigLog.h"

#include <QThread>

#include <algorithm>
#include <charconv>
#include <optional>

namespace tarvo::plugin {

using namespace configurator;

namespace {

// Packets a write sends: the main parameters, the account name, the partition, user and
// zone names and the special event codes.
constexpr std::uint8_t kWritePackets = 6;

// How setFieldValue turns a value into its parameter.
enum class TFieldKind { Text, Port, PingTime, GsmPingTime, PrimaryType, BackupType, Protocol };

struct TField {
    std::string_view Name;
    std::string_view Id;
    TFieldKind Kind;
};

constexpr TField kFields[] = {
    {"primaryHost", "040", TFieldKind::Text},         {"primaryPort", "041", TFieldKind::Port},
    {"primaryTel", "042", TFieldKind::Text},          {"backupHost", "050", TFieldKind::Text},
    {"backupPort", "051", TFieldKind::Port},          {"backupTel", "052", TFieldKind::Text},
    {"backupTel2", "060", TFieldKind::Text},          {"apn", "030", TFieldKind::Text},
    {"user", "031", TFieldKind::Text},                {"pass", "032", TFieldKind::Text},
    {"dns1", "033", TFieldKind::Text},                {"dns2", "034", TFieldKind::Text},
    {"encryption", "019", TFieldKind::Text},          {"pingTime", "014", TFieldKind::PingTime},
    {"gsmPingTime", "015", TFieldKind::GsmPingTime},  {"primaryType", "020", TFieldKind::PrimaryType},
    {"secondaryType", "021", TFieldKind::BackupType}, {"protocol", "018", TFieldKind::Protocol},
};

constexpr std::int64_t kMaxPort = 65535;
constexpr std::int64_t kMaxThreeDigits = 999;
constexpr std::int64_t kDefaultPingTime = 30; // seconds
constexpr std::int64_t kDefaultGsmPingTime = 1;

enum class TNumberRead { NotANumber, Number, Refused };

// A decimal number for a field of at most `maxValue`: Refused when it is negative or
// wider (also beyond 64 bits), NotANumber when the text is no decimal number at all.
TNumberRead ReadFieldNumber(std::string_view text, std::int64_t maxValue, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || (error != std::errc() && error != std::errc::result_out_of_range))
        return TNumberRead::NotANumber;
    if (error == std::errc::result_out_of_range || value < 0 || value > maxValue)
        return TNumberRead::Refused;
    return TNumberRead::Number;
}

std::string ThreeDigits(std::int64_t value)
{
    return PadLeft('0', std::to_string(value), 3);
}

// The last of `count` items whose text holds `value`; none for an empty value.
template <typename TTextOf>
std::optional<int> LastItemHolding(std::string_view value, std::size_t count, TTextOf textOf)
{
    if (value.empty())
        return std::nullopt;
    for (std::size_t i = count; i-- > 0;)
        if (textOf(i).find(value) != std::string::npos)
            return static_cast<int>(i);
    return std::nullopt;
}

// Whether a read packet holds a parameter with the id: a field the read did not bring is
// not added to the write.
bool ReadHolds(const TPacketArray& packets, std::string_view id)
{
    for (const TPacket& packet : packets)
        for (const TPacketData& parameter : packet.Parameters)
            if (parameter.Id == id)
                return true;
    return false;
}

// The parameter a field's value gives, under the field's rule; none for a value it refuses.
// The reporting and protocol fields select in the store's lists, which the last read filled.
std::optional<std::string> FieldParameter(TParameterStore& store, const TField& field, std::string_view value)
{
    TParameterValues& values = store.Values();
    std::int64_t number = 0;
    switch (field.Kind) {
    case TFieldKind::Text:
        // A line break would add parameter lines to the write.
        if (HoldsLineBreak(value))
            return std::nullopt;
        return std::string(value);
    case TFieldKind::Port:
        if (ReadFieldNumber(value, kMaxPort, number) != TNumberRead::Number)
            return std::nullopt;
        return std::to_string(number);
    case TFieldKind::PingTime: {
        const TNumberRead read = ReadFieldNumber(value, kMaxThreeDigits * 10 + 9, number);
        if (read == TNumberRead::Refused)
            return std::nullopt;
        const std::int64_t seconds = read == TNumberRead::Number ? number : kDefaultPingTime;
        return ThreeDigits(seconds / 10);
    }
    case TFieldKind::GsmPingTime: {
        const TNumberRead read = ReadFieldNumber(value, kMaxThreeDigits, number);
        if (read == TNumberRead::Refused)
            return std::nullopt;
        return ThreeDigits(read == TNumberRead::Number ? number : kDefaultGsmPingTime);
    }
    case TFieldKind::PrimaryType:
    case TFieldKind::BackupType: {
        // Silent use has no language: an item's text is its key and suffix ("GPRS_SIM2").
        const auto& items = values.ReportingItems;
        const std::optional<int> index =
            value.empty() ? std::optional<int>(0) : LastItemHolding(value, items.size(), [&](std::size_t i) {
                return items[i].Key + items[i].Suffix;
            });
        if (!index || static_cast<std::size_t>(*index) >= items.size())
            return std::nullopt;
        if (field.Kind == TFieldKind::PrimaryType) {
            values.ReportingPrimary = *index;
            return store.GetPrimaryChannels();
        }
        values.ReportingBackup = *index;
        return store.GetBackupChannels();
    }
    case TFieldKind::Protocol: {
        TCodeList& protocols = values.Protocols;
        const std::optional<int> index = LastItemHolding(value, protocols.Items.size(), [&](std::size_t i) {
            const TCodeItem& item = protocols.Items[i];
            return item.Key.empty() ? item.Text : item.Key;
        });
        if (!index)
            return std::nullopt;
        protocols.Selected = *index;
        return PadLeft('0', protocols.SelectedCode(), 2);
    }
    }
    return std::nullopt;
}

} // namespace

void SendToHost(VorlekSendFn send, void* userData, const QByteArray& bytes)
{
    if (send)
        send(userData, reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::uint32_t>(bytes.size()));
}

THiddenConfigurator::THiddenConfigurator(const TConfiguratorProfile& profile, TLinkTimings timings) : m_store(profile)
{
    TLinkOwner owner;
    owner.PacketReceived = [this](const TPacket& packet) { PacketReceived(packet); };
    owner.HostSend = [this](const QByteArray& bytes) { SendToHost(m_send, m_userData, bytes); };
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
    m_store.ForgetDevice();
    return m_link->ConnectRemote();
}

bool THiddenConfigurator::Read(const std::string& accessCode)
{
    return m_link->ReadSettings(accessCode, false, false);
}

bool THiddenConfigurator::SetField(std::string_view name, std::string_view value)
{
    const auto field = std::find_if(std::begin(kFields), std::end(kFields),
                                    [&](const TField& f) { return f.Name == name; });
    if (field == std::end(kFields) || !ReadHolds(m_link->ReadPackets(), field->Id))
        return false;
    const std::optional<std::string> parameter = FieldParameter(m_store, *field, value);
    if (!parameter)
        return false;
    m_store.SetParameter(field->Id, *parameter);
    m_link->ChangeReadParameter(field->Id, *parameter);
    return true;
}

bool THiddenConfigurator::Write(const std::string& accessCode)
{
    // The packets as the read took them, with the named fields changed: the device gets back
    // exactly what it sent, whatever the window's pages would have made of it.
    const TPacketArray packets = m_link->ReadPackets();
    if (packets.size() < kWritePackets) {
        WriteConfigLog(QStringLiteral("Write: %1 packets read, %2 needed.").arg(packets.size()).arg(kWritePackets));
        return false;
    }
    for (std::uint8_t number = 1; number <= kWritePackets; ++number)
        if (!m_link->WritePacket(accessCode, packets[number - 1u].Parameters, kWritePackets, number))
            return false;
    return true;
}

bool THiddenConfigurator::Disconnect(const std::string& accessCode)
{
    return m_link->RestartDevice(accessCode);
}

std::string THiddenConfigurator::OpenFirmwareFile(const std::string& path)
{
    // The model is the device text after "Dev: "; before any answer it is empty and every
    // name begins with it.
    const std::string& device = m_store.Values().Device;
    const std::string model = device.size() > 5 ? device.substr(5) : std::string();
    const std::size_t slash = path.find_last_of('/');
    const std::string_view fileName = slash == std::string::npos ? std::string_view(path)
                                                                  : std::string_view(path).substr(slash + 1);
    if (!fileName.starts_with(model)) {
        WriteConfigLog(QStringLiteral("Firmware file name does not begin with the device's model."));
        return {};
    }
    std::string error;
    if (!m_firmware.LoadFromFile(path, &error)) {
        WriteConfigLog(QStringLiteral("Firmware file not loaded: %1").arg(QString::fromLocal8Bit(error)));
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
    const TParameterValues& values = m_store.Values();
    return quoted(values.Device) + ';' + quoted(values.SerialNumber) + ';' + quoted(values.Version) + ';' +
           IntEditText(m_accountNumber, true).toStdString();
}

void THiddenConfigurator::PacketReceived(const TPacket& packet)
{
    m_store.ShowPacket(packet);
    if (packet.Command == "F1" ||
        (packet.Command == "F3" && !packet.Parameters.empty() && packet.Parameters.front().Id.starts_with('0')))
        ShowMainParameters(packet.Parameters);
}

void THiddenConfigurator::ShowMainParameters(const TPacketDataArray& parameters)
{
    for (const TPacketData& parameter : parameters) {
        if (parameter.Id == "002") {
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
