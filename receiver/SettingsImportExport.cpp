/*
 * Exports the receiver settings to an INI file and imports them back. Export writes every group
 * through TSettingsStore, then the Modem section, and nothing reaches disk before UpdateFile.
 * Import reads into scratch copies of the current settings and refuses the file when a group load
 * reports a refusal or RefusalOfImport finds a bad value. Only when accepted does it replace the
 * link's and the window's settings and push them to the engine through the link's send calls, so a
 * refused import changes nothing.
 */
#include "receiver/SettingsImportExport.h"

#include "platform/IniFile.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace tarvo::receiver {

using link::ISettingsHost;
using link::TExternalCOMSettings;
using link::TExternalTCPSettings;
using link::TSettings;
using platform::TIniFile;

namespace {

const QString kModemSection = QStringLiteral("Modem");

// Keeps the first value the group loads refuse, so the import can be refused as a whole.
class TRefusals final : public ISettingsHost {
public:
    // Every host request is answered with false or ignored; only ReportRefusal keeps anything.
    bool ConnectExternalTCP(const TExternalTCPSettings&) override { return false; }
    bool OpenExternalCOM(const TExternalCOMSettings&) override { return false; }
    void BroadcastLine(const QString&) override {}
    void ResetSoundState() override {}
    void ReportRefusal(const QString& text) override
    {
        // Later refusals do not replace the first one.
        if (!First)
            First = text;
    }
    std::optional<QString> First;
};

// The file as a checked object, or why not: a missing file would read as empty and switch
// everything off, so it is an error here.
std::optional<QString> OpenError(const QString& fileName, const TIniFile& file, bool mustExist)
{
    const QFileInfo info(fileName);
    // Export passes mustExist false, since its file may be created. Import passes true.
    if (mustExist && !info.exists())
        return QStringLiteral("cannot read %1: no such file").arg(fileName);
    // An existing path that is not a regular file, such as a directory, is refused before the
    // file's own state is checked.
    if (info.exists() && !info.isFile())
        return QStringLiteral("cannot use %1: not a file").arg(fileName);
    if (!file.IsValid())
        return QStringLiteral("cannot read %1: %2").arg(fileName, file.ErrorString());
    return std::nullopt;
}

bool IsHostName(const QString& host)
{
    // Any text QHostAddress parses as an IPv4 or IPv6 address passes without the name check.
    if (!QHostAddress(host).isNull())
        return true;
    // A whole name of at most 253 characters, made of dot-separated labels. Each label has 1 to 63
    // letters, digits or hyphens and neither starts nor ends with a hyphen; one trailing dot is
    // allowed. For example, "a-.b" is refused. The regex is compiled once.
    static const QRegularExpression name(QStringLiteral(
        "^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

// A text that a ";"-separated link line carries as one field.
bool FitsInLinkField(const QString& text)
{
    return !text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

// Value must lie from Minimum to Maximum inclusive.
struct TRange {
    const char* Name;
    int Value;
    int Minimum;
    int Maximum;
};

} // namespace

// Checks in a fixed order and returns the text of the first problem; nullopt when every check
// passes.
std::optional<QString> RefusalOfImport(const TGuiSettings& copy)
{
    const TSettings& s = copy.Settings;
    const auto& mr = s.MessageReceiving;
    if (!link::IsValidReceiverPassword(mr.Password))
        return QStringLiteral("the data password must be exactly %1 characters").arg(link::kReceiverPasswordLength);

    // Each field name goes with a pointer to its text, so one loop checks them all.
    const std::pair<const char*, const QString*> texts[] = {
        {"data password", &mr.Password},
        {"external TCP host", &s.ExternalTCP.Host},
        {"COM sound file", &s.Sounds.COMSoundFileName},
        {"TCP sound file", &s.Sounds.TCPSoundFileName},
        {"receiver number", &s.Identifiers.ReceiverNr},
        {"line number", &s.Identifiers.LineNr},
        {"object number", &s.Identifiers.ObjectNr},
        {"options password", &s.General.OptPassword},
        {"external COM port", &s.ExternalCOM.Port.Port},
        {"modem port", &s.Modem.Port.Port},
    };
    for (const auto& [name, text] : texts) {
        if (!FitsInLinkField(*text))
            return QStringLiteral("the %1 must not hold \";\" or a line break").arg(QLatin1String(name));
    }
    for (std::size_t i = 0; i < link::kInternalEventCount; ++i) {
        if (!FitsInLinkField(mr.EventCodes[i]))
            return QStringLiteral("the event code %1 must not hold \";\" or a line break")
                .arg(QLatin1String(link::kInternalEvents[i].ValueName));
    }
    // An empty host passes here; only a non-empty one must be an address or a valid name.
    if (!s.ExternalTCP.Host.isEmpty() && !IsHostName(s.ExternalTCP.Host))
        return QStringLiteral("the external TCP host \"%1\" is neither an address nor a host name")
            .arg(s.ExternalTCP.Host);

    // A forwarding peer that is neither set nor wanted may keep the port 0 of a fresh
    // installation.
    const bool noPeer = s.ExternalTCP.Host.isEmpty() && !s.ExternalTCP.Reconnect && s.ExternalTCP.Port == 0;
    // With no peer, the port is checked as 1, so a port of 0 passes. A port of 0 with the host "x"
    // is refused with "must be 1 to 65535, not 0".
    const TRange ranges[] = {
        {"external TCP port", noPeer ? 1 : s.ExternalTCP.Port, 1, 65535},
        {"TCP listener port", s.TCPInfo.Port, 1, 65535},
        {"UDP listener port", s.UDPInfo.Port, 1, 65535},
        {"PingTimeMultiplier", mr.PingTimeMultiplier, 0, 255},
        {"PingTimeError", mr.PingTimeError, 0, 255},
        {"GSMPingTimeMultiplier", mr.GSMPingTimeMultiplier, 0, 255},
        {"GSMPingTimeError", mr.GSMPingTimeError, 0, 255},
        {"GPRSRecoveryCount", mr.GPRSRecoveryCount, 1, 255},
        {"GSMRecoveryCount", mr.GSMRecoveryCount, 1, 255},
        {"COM heartbeat interval (seconds)", s.ExternalCOM.HeartbeatIntervalMs / 1000, 0, 255},
        {"TCP heartbeat interval (seconds)", s.ExternalTCP.HeartbeatIntervalMs / 1000, 0, 255},
        {"COMRepeatSoundInterval", s.Sounds.COMRepeatSoundInterval, 1, 60},
        {"TCPRepeatSoundInterval", s.Sounds.TCPRepeatSoundInterval, 1, 60},
        {"modem type", s.General.ModemType, 0, 1},
    };
    // The heartbeat intervals are stored in milliseconds and divided with integer division. 255999
    // ms counts as 255 and passes; 256000 ms counts as 256 and is refused.
    for (const TRange& r : ranges) {
        if (r.Value < r.Minimum || r.Value > r.Maximum)
            return QStringLiteral("the %1 must be %2 to %3, not %4")
                .arg(QLatin1String(r.Name))
                .arg(r.Minimum)
                .arg(r.Maximum)
                .arg(r.Value);
    }
    return std::nullopt;
}

QString ExportSettingsFile(const QString& fileName, const TGuiSettings& copy, const TWindowGeneralSettings& window)
{
    TIniFile file(fileName);
    if (const auto error = OpenError(fileName, file, false))
        return *error;
    // A local copy, so the heartbeat switch set below does not change the caller's settings.
    TSettings s = copy.Settings;
    // The file's TCP heartbeat switch is the copy the engine reports, not the group's own.
    s.ExternalTCP.HeartbeatEnabled = copy.TCPHearbitEnabled;

    TSettingsStore::SaveMessageReceivingSettings(file, s.MessageReceiving);
    TSettingsStore::SaveIdentifierSettings(file, s.Identifiers);
    TSettingsStore::SaveExternalCOMSettings(file, s.ExternalCOM);
    TSettingsStore::SaveExternalTCPSettings(file, s.ExternalTCP);
    TSettingsStore::SaveGeneralSettings(file, s.General, &window);
    TSettingsStore::SaveSoundSettings(file, s.Sounds);
    s.UDPInfo.SaveUDP(file);
    s.TCPInfo.SaveTCP(file);
    // The Modem section holds the open state from ModemOpen, the type from the general group, and
    // the serial port settings.
    file.WriteBool(kModemSection, QStringLiteral("Started"), copy.ModemOpen);
    file.WriteInteger(kModemSection, QStringLiteral("Type"), s.General.ModemType);
    TSettingsStore::SaveSerialSettings(file, kModemSection, s.Modem.Port);

    // An empty text means the file was written.
    if (!file.UpdateFile())
        return QStringLiteral("cannot write %1: %2").arg(fileName, file.ErrorString());
    return {};
}

namespace {

// The file's groups into `copy` and `window`, as the group loads read them.
std::optional<QString> ReadFile(const TIniFile& file, TGuiSettings& copy, TWindowGeneralSettings& window)
{
    TRefusals refusals;
    TSettings& s = copy.Settings;
    // Only the loads given `refusals` can report a refusal; the others read without one.
    TSettingsStore::LoadMessageReceivingSettings(file, s.MessageReceiving, &refusals);
    TSettingsStore::LoadIdentifierSettings(file, s.Identifiers);
    TSettingsStore::LoadExternalCOMSettings(file, s.ExternalCOM, &refusals);
    TSettingsStore::LoadExternalTCPSettings(file, s.ExternalTCP);
    TSettingsStore::LoadGeneralSettings(file, s.General, &window);
    TSettingsStore::LoadSoundSettings(file, s.Sounds, &refusals);
    s.UDPInfo.LoadUDP(file);
    s.TCPInfo.LoadTCP(file);
    // A missing key keeps the current type, because it is passed as the default.
    s.General.ModemType = file.ReadInteger(kModemSection, QStringLiteral("Type"), s.General.ModemType);
    TSettingsStore::LoadSerialSettings(file, kModemSection, s.Modem.Port, &refusals);
    // A missing Started key reads as a closed modem, not as the current state.
    copy.ModemOpen = file.ReadBool(kModemSection, QStringLiteral("Started"), false);
    // On a refusal, the derived values below are not computed.
    if (refusals.First)
        return refusals.First;

    // What the push sends besides the groups' values: the COM output's sound is armed with
    // it, a multiplier of 0 means 1, each heartbeat is on when its interval is above 0, and
    // the repeat counters start again.
    copy.FComSoundArmed = s.ExternalCOM.Started;
    auto& mr = s.MessageReceiving;
    mr.PingTimeMultiplier = std::max(mr.PingTimeMultiplier, 1);
    mr.GSMPingTimeMultiplier = std::max(mr.GSMPingTimeMultiplier, 1);
    copy.COMHearbitEnabled = s.ExternalCOM.HeartbeatIntervalMs > 0;
    copy.TCPHearbitEnabled = s.ExternalTCP.HeartbeatIntervalMs > 0;
    // Clamped to 0..255 before narrowing to a byte. RefusalOfImport still checks the raw interval
    // against 1..60.
    copy.SoundState.ComRepeatCounter = static_cast<std::uint8_t>(std::clamp(s.Sounds.COMRepeatSoundInterval, 0, 255));
    copy.SoundState.ComUnackCount = 0;
    copy.SoundState.TcpRepeatCounter = 0;
    return std::nullopt;
}

// Each on/off pair sends one side or the other, so every service gets an explicit command. The
// order is: modem, UDP server, TCP server, identifiers, settings, options password, COM output,
// TCP client, and sounds last.
void Push(TWindowLink& link)
{
    const TGuiSettings& copy = link.Settings();
    const TSettings& s = copy.Settings;
    if (copy.ModemOpen)
        link.SendStartGSMModem(s.General.ModemType);
    else
        link.SendStopGSMModem(s.General.ModemType);

    if (s.UDPInfo.Started)
        link.SendStartUDPServer(s.UDPInfo.Port);
    else
        link.SendStopUDPServer();
    if (s.TCPInfo.Started)
        link.SendStartModemServer(s.TCPInfo.Port);
    else
        link.SendStopModemServer();

    link.SendSetIdentifiers(s.Identifiers.ReceiverNr, s.Identifiers.LineNr, s.Identifiers.ObjectNr);
    link.SendSetSettings();
    link.SendStoredOptionsPassword(s.General.OptPassword);

    if (s.ExternalCOM.Started)
        link.SendExternalCOMPortOpen();
    else
        link.SendExternalCOMPortClose();
    if (s.ExternalTCP.Reconnect)
        link.SendExternalTCPClientConnect(s.ExternalTCP.Host, s.ExternalTCP.Port);
    else
        link.SendExternalTCPClientDisconnect(s.ExternalTCP.Host, s.ExternalTCP.Port);

    link.SendSetSounds();
}

} // namespace

QString ImportSettingsFile(const QString& fileName, TWindowLink& link, TWindowGeneralSettings& window)
{
    // The file must exist: a missing file would read as empty values.
    const TIniFile file(fileName);
    if (const auto error = OpenError(fileName, file, true))
        return *error;
    // Scratch copies start from the current settings, so a group the file lacks keeps the values
    // it has now.
    TGuiSettings scratch = link.Settings();
    TWindowGeneralSettings scratchWindow = window;
    std::optional<QString> refusal = ReadFile(file, scratch, scratchWindow);
    // The value checks run only when the group loads raised no refusal.
    if (!refusal)
        refusal = RefusalOfImport(scratch);
    if (refusal)
        return QStringLiteral("%1 was not imported: %2").arg(fileName, *refusal);

    // The link and the window change together only after every check passed, then the engine is
    // told. An empty return means success.
    link.Settings() = scratch;
    window = scratchWindow;
    Push(link);
    return {};
}

} // namespace tarvo::receiver
