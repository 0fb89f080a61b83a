#include "receiver/options/SettingsImportExport.h"

#include "receiver/options/OptionsCore.h"

#include "platform/IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace tarvo::receiver {

using link::ISettingsHost;
using link::TExternalCOMSettings;
using link::TExternalTCPSettings;
using link::TSettings;
using platform::TIniFile;

namespace {

const QString kModemSection = QStringLiteral("Modem");

// The sections an export writes; a file with none of them holds no receiver settings.
const char* const kKnownSections[] = {"MessageReceiving", "Objects", "CodesAndIdentifiers", "ExternalCOM", "ExternalTCP",
                                      "General", "Sounds", "UDP", "TCP", "Modem"};

bool HoldsSettings(const TIniFile& file)
{
    return std::ranges::any_of(kKnownSections,
                               [&](const char* section) { return file.SectionExists(QLatin1String(section)); });
}

// The keys the file holds as numbers (switches as 1 or 0). The readers would take any
// other text as the key's default, so such a value is refused here; the ranges are the
// link's rules, checked on what the import sends.
const std::pair<const char*, const char*> kNumberKeys[] = {
    {"MessageReceiving", "GPRSRecoveryCount"}, {"MessageReceiving", "GSMRecoveryCount"},
    {"MessageReceiving", "PingTimeMultiplier"}, {"MessageReceiving", "PingTimeError"},
    {"MessageReceiving", "GSMPingTimeMultiplier"}, {"MessageReceiving", "GSMPingTimeError"},
    {"MessageReceiving", "CloseConnections"}, {"MessageReceiving", "EventGenerationSwitches"},
    {"Objects", "RemoveAllObjectsOnStart"}, {"Objects", "RemoveAllObjectsOnStartOnce"},
    {"ExternalCOM", "Started"}, {"ExternalCOM", "Hearbit interval"},
    {"ExternalTCP", "Started"}, {"ExternalTCP", "Port"}, {"ExternalTCP", "HearbitInterval"},
    {"ExternalTCP", "HearbitEnabled"},
    {"General", "Grid refresh interval"}, {"General", "Refresh grid enabled"},
    {"General", "Show incoming messages"}, {"General", "Show incoming pings"}, {"General", "ModemType"},
    {"Sounds", "COMSoundEnabled"}, {"Sounds", "COMRepeatSound"}, {"Sounds", "COMRepeatSoundInterval"},
    {"Sounds", "TCPSoundEnabled"}, {"Sounds", "TCPRepeatSound"}, {"Sounds", "TCPRepeatSoundInterval"},
    {"UDP", "StartedUDP"}, {"UDP", "PortUDP"}, {"TCP", "Started"}, {"TCP", "Port"},
    {"Modem", "Started"}, {"Modem", "Type"},
};

std::optional<QString> RefusalOfNumbers(const TIniFile& file)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,18}$"));
    for (const auto& [sectionName, keyName] : kNumberKeys) {
        const QString section = QLatin1String(sectionName);
        const QString key = QLatin1String(keyName);
        if (!file.ValueExists(section, key))
            continue;
        const QString text = file.ReadString(section, key, QString()).trimmed();
        const qint64 value = text.toLongLong();
        if (!number.match(text).hasMatch() || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max())
            return QStringLiteral("the \"%1\" of section \"%2\" must be a whole number within its range")
                .arg(key, section);
    }
    return std::nullopt;
}

// Keeps the first value the group loads refuse, so the import can be refused as a whole.
class TRefusals final : public ISettingsHost {
public:
    bool ConnectExternalTCP(const TExternalTCPSettings&) override { return false; }
    bool OpenExternalCOM(const TExternalCOMSettings&) override { return false; }
    void BroadcastLine(const QString&) override {}
    void ResetSoundState() override {}
    void ReportRefusal(const QString& text) override
    {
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
    if (mustExist && !info.exists())
        return QStringLiteral("cannot read %1: no such file").arg(fileName);
    if (info.exists() && !info.isFile())
        return QStringLiteral("cannot use %1: not a file").arg(fileName);
    if (!file.IsValid())
        return QStringLiteral("cannot read %1: %2").arg(fileName, file.ErrorString());
    return std::nullopt;
}

} // namespace

QString ExportSettingsFile(const QString& fileName, const TGuiSettings& copy, const TWindowGeneralSettings& window)
{
    TIniFile file(fileName);
    if (const auto error = OpenError(fileName, file, false))
        return *error;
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
    file.WriteBool(kModemSection, QStringLiteral("Started"), copy.ModemOpen);
    file.WriteInteger(kModemSection, QStringLiteral("Type"), s.General.ModemType);
    TSettingsStore::SaveSerialSettings(file, kModemSection, s.Modem.Port);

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
    TSettingsStore::LoadMessageReceivingSettings(file, s.MessageReceiving, &refusals);
    TSettingsStore::LoadIdentifierSettings(file, s.Identifiers);
    TSettingsStore::LoadExternalCOMSettings(file, s.ExternalCOM, &refusals);
    TSettingsStore::LoadExternalTCPSettings(file, s.ExternalTCP);
    TSettingsStore::LoadGeneralSettings(file, s.General, &window);
    TSettingsStore::LoadSoundSettings(file, s.Sounds, &refusals);
    s.UDPInfo.LoadUDP(file);
    s.TCPInfo.LoadTCP(file);
    s.General.ModemType = file.ReadInteger(kModemSection, QStringLiteral("Type"), s.General.ModemType);
    TSettingsStore::LoadSerialSettings(file, kModemSection, s.Modem.Port, &refusals);
    copy.ModemOpen = file.ReadBool(kModemSection, QStringLiteral("Started"), false);
    if (refusals.First)
        return refusals.First;

    // An identifier left empty (as a fresh installation exports them) is sent as the
    // options dialog would send it: 0.
    for (QString* id : {&s.Identifiers.ReceiverNr, &s.Identifiers.LineNr, &s.Identifiers.ObjectNr}) {
        if (id->isEmpty())
            *id = QStringLiteral("0");
    }

    // What the push sends besides the groups' values: the COM output's sound is armed with
    // it, a multiplier of 0 means 1, each heartbeat is on when its interval is above 0, and
    // the alarms' counters start again (the pending sounds stay as the engine last sent them).
    copy.ComSoundArmed = s.ExternalCOM.Started;
    auto& mr = s.MessageReceiving;
    mr.PingTimeMultiplier = std::max(mr.PingTimeMultiplier, 1);
    mr.GSMPingTimeMultiplier = std::max(mr.GSMPingTimeMultiplier, 1);
    copy.COMHearbitEnabled = s.ExternalCOM.HeartbeatIntervalMs > 0;
    copy.TCPHearbitEnabled = s.ExternalTCP.HeartbeatIntervalMs > 0;
    copy.SoundState = RestartedAlarmsKeepingPending(s.Sounds, copy.SoundState);
    return std::nullopt;
}

void Push(TWindowLink& link)
{
    const TGuiSettings& copy = link.Settings();
    const TSettings& s = copy.Settings;
    if (copy.ModemOpen)
        link.SendStartGSMModem(s.General.ModemType);
    else
        link.SendStopGSMModem(s.General.ModemType);

    link.SendUDPListeners(s.UDPInfo);
    link.SendTCPListeners(s.TCPInfo);

    link.SendSetIdentifiers(s.Identifiers.ReceiverNr, s.Identifiers.LineNr, s.Identifiers.ObjectNr);
    // Forwarding over TCP is switched off before the settings name its peer: the engine
    // takes a peer it cannot connect to (none, as a file may have it) only while off.
    if (!s.ExternalTCP.Reconnect)
        link.SendExternalTCPClientDisconnect(s.ExternalTCP.Host, s.ExternalTCP.Port);
    link.SendSetSettings();
    link.SendStoredOptionsPassword(s.General.OptPassword);

    if (s.ExternalCOM.Started)
        link.SendExternalCOMPortOpen();
    else
        link.SendExternalCOMPortClose();
    if (s.ExternalTCP.Reconnect)
        link.SendExternalTCPClientConnect(s.ExternalTCP.Host, s.ExternalTCP.Port);

    link.SendSetSounds();
}

} // namespace

QStringList SwitchedOffByImport(const TGuiSettings& now, const TGuiSettings& imported)
{
    const TSettings& a = now.Settings;
    const TSettings& b = imported.Settings;
    const std::pair<bool, const char*> outputs[] = {
        {now.ModemOpen && !imported.ModemOpen, "the GSM modem"},
        {a.UDPInfo.Started && !b.UDPInfo.Started, "the UDP device listeners"},
        {a.TCPInfo.Started && !b.TCPInfo.Started, "the TCP device listeners"},
        {a.ExternalCOM.Started && !b.ExternalCOM.Started, "the external COM port"},
        {a.ExternalTCP.Reconnect && !b.ExternalTCP.Reconnect, "the external TCP output"},
    };
    QStringList off;
    for (const auto& [switchedOff, name] : outputs) {
        if (switchedOff)
            off << QLatin1String(name);
    }
    return off;
}

QString ImportSettingsFile(const QString& fileName, TWindowLink& link, TWindowGeneralSettings& window,
                           const TConfirmSwitchOff& confirm)
{
    const TIniFile file(fileName);
    if (const auto error = OpenError(fileName, file, true))
        return *error;
    if (!HoldsSettings(file))
        return QStringLiteral("%1 was not imported: it holds none of the receiver's settings sections").arg(fileName);
    TGuiSettings scratch = link.Settings();
    TWindowGeneralSettings scratchWindow = window;
    std::optional<QString> refusal = RefusalOfNumbers(file);
    if (!refusal)
        refusal = ReadFile(file, scratch, scratchWindow);
    if (!refusal)
        refusal = RefusalOfSettings(scratch);
    if (refusal)
        return QStringLiteral("%1 was not imported: %2").arg(fileName, *refusal);
    const QStringList off = SwitchedOffByImport(link.Settings(), scratch);
    if (!off.isEmpty() && confirm && !confirm(off))
        return {};

    link.Settings() = scratch;
    window = scratchWindow;
    Push(link);
    return {};
}

} // namespace tarvo::receiver
