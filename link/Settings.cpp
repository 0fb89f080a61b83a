#include "link/Settings.h"

#include "link/OptionsPassword.h"
#include "link/SettingsRules.h"

#include "codec/Saturating.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "tarvo.settings")

namespace tarvo::link {

using platform::TIniFile;
using platform::TRegistry;

std::array<QString, kInternalEventCount> TMessageReceivingSettings::DefaultEventCodes()
{
    std::array<QString, kInternalEventCount> codes;
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        codes[i] = QString::fromLatin1(kInternalEvents[i].DefaultCode);
    return codes;
}

std::array<bool, kInternalEventCount> TMessageReceivingSettings::AllEnabled()
{
    std::array<bool, kInternalEventCount> enabled;
    enabled.fill(true);
    return enabled;
}

int TMessageReceivingSettings::EventGenerationSwitches() const
{
    int switches = 0;
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        switches |= EventEnabled[i] ? 1 << i : 0;
    return switches;
}

void TMessageReceivingSettings::SetEventGenerationSwitches(int switches)
{
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        EventEnabled[i] = (switches >> i & 1) != 0;
}

bool IsValidReceiverPassword(const QString& password)
{
    return !ReasonOfRefusal(rules::kDataPassword, password);
}

std::optional<QString> SoundFileNameOf(const QString& value)
{
    const qsizetype cut = std::max(value.lastIndexOf(QLatin1Char('\\')), value.lastIndexOf(QLatin1Char('/')));
    const QString name = value.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == QLatin1Char(':'))
            return std::nullopt;
    }
    return name;
}

TWindowPlacement FitOnScreen(TWindowPlacement p, int screenWidth, int screenHeight)
{
    if (p.Left > screenWidth)
        p.Left = screenWidth / 5;
    if (p.Top > screenHeight)
        p.Top = screenHeight / 20;
    if (p.Width > screenWidth)
        p.Width = screenWidth;
    if (p.Height > screenHeight)
        p.Height = screenHeight;
    return p;
}

namespace {

QString Key(const char* subkey)
{
    return QString::fromLatin1(kRootKey) + QLatin1Char('\\') + QLatin1String(subkey);
}

const QString kMessageReceivingKey = Key("MessageReceiving");
const QString kIdentifiersKey = Key("Identifiers");
const QString kExternalTCPKey = Key("External TCP");
const QString kExternalCOMKey = Key("External COM port");
const QString kStateCheckingKey = Key("State checking");
const QString kWindowKey = Key("Window");
const QString kSoundsKey = Key("Sounds");
const QString kModemKey = Key("Modem");
const QString kGeneralKey = QString::fromLatin1(kRootKey);

QString S(const char* text)
{
    return QString::fromLatin1(text);
}

void Refuse(ISettingsHost* host, const QString& text)
{
    qCWarning(lcSettings).noquote() << text;
    if (host)
        host->ReportRefusal(text);
}

void TakePassword(QString& field, const QString& value, ISettingsHost* host)
{
    if (const auto reason = ReasonOfRefusal(rules::kDataPassword, value))
        Refuse(host, S("The stored data password %1; the stored value was refused and the password in use kept.")
                         .arg(*reason));
    else
        field = value;
}

// By the rules the link judges these values by; the reason never quotes a control character.
void TakePortName(QString& field, const QString& value, ISettingsHost* host)
{
    if (const auto reason = ReasonOfRefusal(rules::kCOMPortName, value))
        Refuse(host, S("The stored serial port %1; the port in use was kept.").arg(*reason));
    else
        field = value;
}

void TakeSoundFile(QString& field, const QString& value, const TSettingRule& rule, ISettingsHost* host)
{
    if (const auto reason = ReasonOfRefusal(rule, value))
        Refuse(host, S("The stored %1 %2; the sound in use was kept.").arg(S(rule.Name), *reason));
    else
        field = *SoundFileNameOf(value);
}

// The serial values shared by the forwarding port and the modems, in their stored names.
struct TSerialValue {
    const char* Name;
    const QStringList& (*Names)();
    int TSerialSettings::*Field;
};
const TSerialValue kSerialValues[] = {
    {"Baud rate", &BaudRateNames, &TSerialSettings::BaudRate},
    {"Data bits", &DataBitsNames, &TSerialSettings::DataBits},
    {"Stop bits", &StopBitsNames, &TSerialSettings::StopBits},
    {"Parity", &ParityNames, &TSerialSettings::Parity},
    {"Flow control", &FlowControlNames, &TSerialSettings::FlowControl},
};

// Reads the port values present; unknown names leave their field as it is.
template <class Read>
void ReadSerialValues(TSerialSettings& port, const Read& read, ISettingsHost* host)
{
    if (const auto name = read("Port"))
        TakePortName(port.Port, *name, host);
    for (const TSerialValue& value : kSerialValues) {
        if (const auto text = read(value.Name)) {
            if (const auto ordinal = OrdinalOfName(value.Names(), *text))
                port.*value.Field = *ordinal;
            else
                Refuse(host, S("\"%1\" is not a value of \"%2\"; the value in use was kept.").arg(*text, S(value.Name)));
        }
    }
}

template <class Write>
void WriteSerialValues(const TSerialSettings& port, const Write& write)
{
    write("Port", port.Port);
    for (const TSerialValue& value : kSerialValues)
        write(value.Name, NameOfOrdinal(value.Names(), port.*value.Field));
}

// The serial values in an open registry key, or in a section of a settings file.
void ReadSerial(TSerialSettings& port, const TRegistry& r, ISettingsHost* host)
{
    ReadSerialValues(port, [&](const char* name) { return r.ReadString(S(name)); }, host);
}

void ReadSerial(TSerialSettings& port, const TIniFile& file, const QString& section, ISettingsHost* host)
{
    ReadSerialValues(
        port,
        [&](const char* name) -> std::optional<QString> {
            if (!file.ValueExists(section, S(name)))
                return std::nullopt;
            return file.ReadString(section, S(name), QString());
        },
        host);
}

void WriteSerial(const TSerialSettings& port, TRegistry& r)
{
    WriteSerialValues(port, [&](const char* name, const QString& value) { r.WriteString(S(name), value); });
}

void WriteSerial(const TSerialSettings& port, TIniFile& file, const QString& section)
{
    WriteSerialValues(port, [&](const char* name, const QString& value) { file.WriteString(section, S(name), value); });
}

// Registry readers that fall back to a default.
int Int(const TRegistry& r, const char* name, int fallback)
{
    return r.ReadInteger(S(name)).value_or(fallback);
}

bool Bool(const TRegistry& r, const char* name, bool fallback)
{
    return r.ReadBool(S(name)).value_or(fallback);
}

QString Str(const TRegistry& r, const char* name, const QString& fallback)
{
    return r.ReadString(S(name)).value_or(fallback);
}

void ReadIfPresent(const TRegistry& r, const char* name, int& field)
{
    if (const auto value = r.ReadInteger(S(name)))
        field = *value;
}

void ReadIfPresent(const TRegistry& r, const char* name, QString& field)
{
    if (const auto value = r.ReadString(S(name)))
        field = *value;
}

// Opens a key to save into. A failure is logged, as the values then stay unsaved (a
// settings file that cannot be read is never written over). A save on the operator's word
// may replace a file that is not a settings file at all (it has been copied aside).
bool OpenToSave(TRegistry& r, const QString& key, bool operatorsWord = false)
{
    if (operatorsWord)
        r.ReplaceJunk();
    if (r.OpenKey(key, true))
        return true;
    qCWarning(lcSettings).noquote() << "cannot save settings:" << r.LastError();
    return false;
}

void Close(TRegistry& r)
{
    if (!r.CloseKey())
        qCWarning(lcSettings).noquote() << "cannot save settings:" << r.LastError();
}

struct TIdentifierValue {
    const char* Name;
    QString TIdentifierSettings::*Field;
    const TSettingRule* Rule = nullptr; // the texts of the forwarded lines have one
};
// The values of the INI section; the registry also holds Classificator.
const TIdentifierValue kIdentifierValues[] = {
    {"GPRSDeviceLost", &TIdentifierSettings::GPRSDeviceLost},
    {"GSMDeviceLost", &TIdentifierSettings::GSMDeviceLost},
    {"GPRSConnectionLost", &TIdentifierSettings::GPRSConnectionLost},
    {"GSMConnectionLost", &TIdentifierSettings::GSMConnectionLost},
    {"GPRSConnectionRestored", &TIdentifierSettings::GPRSConnectionRestored},
    {"GSMConnectionRestored", &TIdentifierSettings::GSMConnectionRestored},
    {"ReceiverNr", &TIdentifierSettings::ReceiverNr, &rules::kReceiverNr},
    {"LineNr", &TIdentifierSettings::LineNr, &rules::kLineNr},
    {"ObjectNr", &TIdentifierSettings::ObjectNr, &rules::kObjectNr},
};
const TIdentifierValue kClassificatorValue{"Classificator", &TIdentifierSettings::Classificator,
                                           &rules::kClassificator};

struct TSoundValues {
    const char* Enabled;
    const char* FileName;
    const char* Repeat;
    const char* RepeatInterval;
    bool TSoundSettings::*EnabledField;
    QString TSoundSettings::*FileNameField;
    bool TSoundSettings::*RepeatField;
    int TSoundSettings::*RepeatIntervalField;
    const TSettingRule& FileNameRule;
};
const TSoundValues kSoundValues[] = {
    {"COMSoundEnabled", "COMSoundFileName", "COMRepeatSound", "COMRepeatSoundInterval",
     &TSoundSettings::COMSoundEnabled, &TSoundSettings::COMSoundFileName, &TSoundSettings::COMRepeatSound,
     &TSoundSettings::COMRepeatSoundInterval, rules::kCOMSoundFileName},
    {"TCPSoundEnabled", "TCPSoundFileName", "TCPRepeatSound", "TCPRepeatSoundInterval",
     &TSoundSettings::TCPSoundEnabled, &TSoundSettings::TCPSoundFileName, &TSoundSettings::TCPRepeatSound,
     &TSoundSettings::TCPRepeatSoundInterval, rules::kTCPSoundFileName},
};

struct TIntegerValue {
    const char* Name;
    int TMessageReceivingSettings::*Field;
    const TSettingRule* Rule;
    bool ZeroMeansOne = false; // a multiplier of 0 means 1, as the options dialog sends it
};
// Read from the registry and files; GPRSLastSignal and GSMLastSignal are written only.
const TIntegerValue kReceivingIntegers[] = {
    {"GPRSRecoveryCount", &TMessageReceivingSettings::GPRSRecoveryCount, &rules::kGPRSRecoveryCount},
    {"GSMRecoveryCount", &TMessageReceivingSettings::GSMRecoveryCount, &rules::kGSMRecoveryCount},
    {"PingTimeMultiplier", &TMessageReceivingSettings::PingTimeMultiplier, &rules::kPingTimeMultiplier, true},
    {"PingTimeError", &TMessageReceivingSettings::PingTimeError, &rules::kPingTimeError},
    {"GSMPingTimeMultiplier", &TMessageReceivingSettings::GSMPingTimeMultiplier, &rules::kGSMPingTimeMultiplier,
     true},
    {"GSMPingTimeError", &TMessageReceivingSettings::GSMPingTimeError, &rules::kGSMPingTimeError},
};

} // namespace

// ---- TTCPConnectionInfo --------------------------------------------------------------

namespace {

// The value names of one kind of listener; both kinds share the registry key.
struct TListenerValues {
    const char* Section; // INI section
    const char* Started;
    const char* Port;
    const char* IP;
};
constexpr TListenerValues kTCPValues{"TCP", "Started", "Port", "IP"};
constexpr TListenerValues kUDPValues{"UDP", "StartedUDP", "PortUDP", "IPUDP"};

void Load(TTCPConnectionInfo& info, TRegistry& registry, const QString& root, const TListenerValues& names)
{
    info.Port = TTCPConnectionInfo::kDefaultPort;
    if (!registry.OpenKey(root + info.RegistryKey, false))
        return;
    // A value of another kind is named, as every stored value that cannot be taken is.
    const auto ofAnotherKind = [&](const char* name) {
        return registry.ValueExists(S(name)) && !registry.ReadInteger(S(name));
    };
    if (ofAnotherKind(names.Started))
        Refuse(nullptr, S("the stored %1 is not stored as a number; the %2 device listeners are not started")
                            .arg(S(names.Started), S(names.Section)));
    info.Started = Bool(registry, names.Started, false);
    if (ofAnotherKind(names.Port))
        Refuse(nullptr, S("the stored %1 is not stored as a number; port %2 is used").arg(S(names.Port)).arg(info.Port));
    // A port beyond 65535 would bind another port; the listeners keep the default.
    const int port = Int(registry, names.Port, info.Port);
    if (const auto reason = ReasonOfRefusal(rules::kTCPListenerPort, QString::number(port)))
        Refuse(nullptr, S("the stored %1 %2; port %3 is used").arg(S(names.Port), *reason).arg(info.Port));
    else
        info.Port = port;
    registry.CloseKey();
}

void Save(const TTCPConnectionInfo& info, TRegistry& registry, const QString& root, bool active,
          const TListenerValues& names)
{
    if (!OpenToSave(registry, root + info.RegistryKey))
        return;
    registry.WriteBool(S(names.Started), active);
    registry.WriteInteger(S(names.Port), info.Port);
    registry.WriteString(S(names.IP), info.IP);
    Close(registry);
}

void Load(TTCPConnectionInfo& info, const TIniFile& file, const TListenerValues& names)
{
    info.Started = file.ReadBool(S(names.Section), S(names.Started), false);
    info.Port = file.ReadInteger(S(names.Section), S(names.Port), TTCPConnectionInfo::kDefaultPort);
}

void Save(const TTCPConnectionInfo& info, TIniFile& file, const TListenerValues& names)
{
    file.WriteBool(S(names.Section), S(names.Started), info.Started);
    file.WriteInteger(S(names.Section), S(names.Port), info.Port);
}

} // namespace

void TTCPConnectionInfo::LoadTCP(TRegistry& registry, const QString& root)
{
    Load(*this, registry, root, kTCPValues);
}

void TTCPConnectionInfo::LoadUDP(TRegistry& registry, const QString& root)
{
    Load(*this, registry, root, kUDPValues);
}

void TTCPConnectionInfo::SaveTCP(TRegistry& registry, const QString& root, bool active) const
{
    Save(*this, registry, root, active, kTCPValues);
}

void TTCPConnectionInfo::SaveUDP(TRegistry& registry, const QString& root, bool active) const
{
    Save(*this, registry, root, active, kUDPValues);
}

void TTCPConnectionInfo::LoadTCP(const TIniFile& file)
{
    Load(*this, file, kTCPValues);
}

void TTCPConnectionInfo::LoadUDP(const TIniFile& file)
{
    Load(*this, file, kUDPValues);
}

void TTCPConnectionInfo::SaveTCP(TIniFile& file) const
{
    Save(*this, file, kTCPValues);
}

void TTCPConnectionInfo::SaveUDP(TIniFile& file) const
{
    Save(*this, file, kUDPValues);
}

// ---- Registry forms ------------------------------------------------------------------

TSettingsStore::TSettingsStore(TSettingsRoots roots, TSettings* engine, ISettingsHost* host,
                               TWindowGeneralSettings* window, TWindowPlacement* placement)
    : m_roots(std::move(roots)), m_engine(engine), m_host(host), m_window(window), m_placement(placement)
{
}

void TSettingsStore::LoadMessageReceivingSettings()
{
    if (!m_engine)
        return;
    TMessageReceivingSettings& mr = m_engine->MessageReceiving;
    mr = TMessageReceivingSettings{};
    m_passwordMissing.clear();
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kMessageReceivingKey, false);
    NoteLoad(TGroup::MessageReceiving, found, r, kMessageReceivingKey);
    // The factory password is only for a receiver that never stored one: standing in for
    // a stored password that could not be read, it would take reports enciphered with a
    // key the devices may not have and refuse those with the one they do. A password lost
    // to damage is stored as an empty one (StorePasswordLoss), so that the file, once
    // written again without the damaged line, never passes for one that held none.
    const std::optional<QString> password = found ? r.ReadString(S("Password")) : std::nullopt;
    m_passwordLossUnstored = false;
    if (password && password->isEmpty())
        m_passwordMissing = S("the data password stored in %1 was lost to damage and has not been set again")
                                .arg(m_roots.GroupsFile);
    else if (password && !IsValidReceiverPassword(*password))
        m_passwordMissing = S("the data password stored in %1 is not %2 characters long")
                                .arg(m_roots.GroupsFile)
                                .arg(kReceiverPasswordLength);
    else if (!password && (Load(TGroup::MessageReceiving).Held || (found && r.ValueExists(S("Password"))))) {
        m_passwordMissing = S("the data password could not be read from %1, which is damaged or cannot be read")
                                .arg(m_roots.GroupsFile);
        // A value of another kind stays in the file, and says so at every start.
        m_passwordLossUnstored = !(found && r.ValueExists(S("Password")));
    }
    if (!m_passwordMissing.isEmpty()) {
        mr.Password.clear();
        m_passwordMissing += S("; enciphered reports are refused until one is set");
    } else if (password) {
        mr.Password = *password;
    }
    if (found) {
        const TGroup group = TGroup::MessageReceiving;
        for (const TIntegerValue& value : kReceivingIntegers) {
            if (value.ZeroMeansOne && r.ReadInteger(S(value.Name)) == 0)
                mr.*value.Field = 1;
            else
                TakeStored(&group, r, value.Name, *value.Rule, mr.*value.Field);
        }
        mr.CloseConnections = Int(r, "CloseConnections", 0) == 1;
        for (std::size_t i = 0; i < kInternalEventCount; ++i) {
            const TSettingRule rule{kInternalEvents[i].ValueName, TRuleKind::EventCode};
            if (TakeStored(&group, r, kInternalEvents[i].ValueName, rule, mr.EventCodes[i]))
                mr.EventCodes[i] = mr.EventCodes[i].toUpper();
        }
        mr.SetEventGenerationSwitches(Int(r, "EventGenerationSwitches", -1));
        mr.RemoveAllObjectsOnStart = Bool(r, "RemoveAllObjectsOnStart", false);
        mr.RemoveAllObjectsOnStartOnce = Bool(r, "RemoveAllObjectsOnStartOnce", false);
        if (const int size = Int(r, "BadMessagesMaxSize", 0); size >= kMinBadMessagesMaxSize)
            mr.BadMessagesMaxSize = size;
        r.CloseKey();
    }
    if (mr.PingTimeMultiplier == 0)
        mr.PingTimeMultiplier = 1;
    if (mr.GSMPingTimeMultiplier == 0)
        mr.GSMPingTimeMultiplier = 1;
    StorePasswordLoss(false);
}

void TSettingsStore::StorePasswordLoss(bool operatorsWord)
{
    if (!m_passwordLossUnstored || MissingDataPassword().isEmpty())
        return;
    // Fails, leaving the loss to be stored later, while the file cannot be read or is no
    // settings file that may be replaced; the registry has said why.
    TRegistry r(m_roots.GroupsFile);
    if (operatorsWord)
        r.ReplaceJunk();
    if (!r.OpenKey(kMessageReceivingKey, true))
        return;
    r.WriteString(S("Password"), QString());
    m_passwordLossUnstored = !r.CloseKey();
}

void TSettingsStore::SaveMessageReceivingSettings()
{
    if (!m_engine)
        return;
    Load(TGroup::MessageReceiving).Held = false;
    const TMessageReceivingSettings& mr = m_engine->MessageReceiving;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kMessageReceivingKey))
        return;
    r.WriteInteger(S("GPRSLastSignal"), mr.GPRSLastSignal);
    r.WriteInteger(S("GSMLastSignal"), mr.GSMLastSignal);
    for (const TIntegerValue& value : kReceivingIntegers)
        r.WriteInteger(S(value.Name), mr.*value.Field);
    // Without a password of its own the engine leaves the stored one, readable or not.
    const bool password = IsValidReceiverPassword(mr.Password);
    if (password)
        r.WriteString(S("Password"), mr.Password);
    r.WriteInteger(S("CloseConnections"), mr.CloseConnections ? 1 : 0);
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        r.WriteString(S(kInternalEvents[i].ValueName), mr.EventCodes[i]);
    r.WriteInteger(S("EventGenerationSwitches"), mr.EventGenerationSwitches());
    r.WriteBool(S("RemoveAllObjectsOnStart"), mr.RemoveAllObjectsOnStart);
    r.WriteBool(S("RemoveAllObjectsOnStartOnce"), mr.RemoveAllObjectsOnStartOnce);
    r.WriteInteger(S("BadMessagesMaxSize"), mr.BadMessagesMaxSize);
    Close(r);
    if (password && !m_passwordMissing.isEmpty()) {
        qCInfo(lcSettings).noquote() << S("a data password has been set: enciphered reports are taken");
        m_passwordMissing.clear();
    }
}

bool TSettingsStore::OpenGroupToSave(TRegistry& r, const QString& key)
{
    StorePasswordLoss(!m_atStop);
    return OpenToSave(r, key, !m_atStop);
}

QString TSettingsStore::MissingDataPassword() const
{
    if (!m_engine || IsValidReceiverPassword(m_engine->MessageReceiving.Password))
        return {};
    return m_passwordMissing;
}

void TSettingsStore::LoadIdentifierSettings()
{
    if (!m_engine)
        return;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kIdentifiersKey, false);
    NoteLoad(TGroup::Identifiers, found, r, kIdentifiersKey);
    if (!found)
        return;
    // The identifiers that go into forwarded lines are judged as the link judges them; the
    // empty text of a receiver that never had them stays allowed.
    const TGroup group = TGroup::Identifiers;
    const auto take = [&](const TIdentifierValue& value) {
        QString& field = m_engine->Identifiers.*value.Field;
        if (!value.Rule || r.ReadString(S(value.Name)) == QString())
            ReadIfPresent(r, value.Name, field);
        else if (TakeStored(&group, r, value.Name, *value.Rule, field))
            field = field.toUpper();
    };
    std::ranges::for_each(kIdentifierValues, take);
    take(kClassificatorValue);
    r.CloseKey();
}

void TSettingsStore::SaveIdentifierSettings()
{
    if (!m_engine)
        return;
    Load(TGroup::Identifiers).Held = false;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kIdentifiersKey))
        return;
    for (const TIdentifierValue& value : kIdentifierValues)
        r.WriteString(S(value.Name), m_engine->Identifiers.*value.Field);
    r.WriteString(S("Classificator"), m_engine->Identifiers.Classificator);
    Close(r);
}

void TSettingsStore::LoadExternalTCPSettings()
{
    if (!m_engine)
        return;
    TExternalTCPSettings& tcp = m_engine->ExternalTCP;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kExternalTCPKey, false);
    NoteLoad(TGroup::ExternalTCP, found, r, kExternalTCPKey);
    if (!found)
        return;
    const TGroup group = TGroup::ExternalTCP;
    TakeStored(&group, r, "Port", rules::kExternalTCPPort, tcp.Port);
    TakeStored(&group, r, "IP", rules::kExternalTCPHost, tcp.Host);
    TakeStored(&group, r, "HearbitInterval", rules::kTCPHeartbeatInterval, tcp.HeartbeatIntervalMs, 1000);
    const auto started = r.ReadBool(S("Started"));
    r.CloseKey();
    if (!started)
        return;
    tcp.Reconnect = tcp.Started = *started;
    // A failed connect leaves both flags set: the sender keeps trying.
    if (*started && m_host && !m_host->ConnectExternalTCP(tcp))
        m_host->BroadcastLine(S("Msg=Cannot start external TCP !!!"));
}

void TSettingsStore::SaveExternalTCPSettings()
{
    if (!m_engine)
        return;
    Load(TGroup::ExternalTCP).Held = false;
    const TExternalTCPSettings& tcp = m_engine->ExternalTCP;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kExternalTCPKey))
        return;
    // The operator's intent is kept, not whether the peer happens to be connected now:
    // one dropped connection must not switch forwarding off after a restart.
    r.WriteBool(S("Started"), tcp.Reconnect);
    r.WriteInteger(S("Port"), tcp.Port);
    r.WriteString(S("IP"), tcp.Host);
    r.WriteInteger(S("HearbitInterval"), tcp.HeartbeatIntervalMs / 1000);
    Close(r);
}

void TSettingsStore::LoadExternalCOMSettings()
{
    if (!m_engine)
        return;
    TExternalCOMSettings& com = m_engine->ExternalCOM;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kExternalCOMKey, false);
    NoteLoad(TGroup::ExternalCOM, found, r, kExternalCOMKey);
    if (!found)
        return;
    ReadSerial(com.Port, r, m_host);
    const TGroup group = TGroup::ExternalCOM;
    TakeStored(&group, r, "Hearbit interval", rules::kCOMHeartbeatInterval, com.HeartbeatIntervalMs, 1000);
    const bool open = Bool(r, "Started", false);
    r.CloseKey();
    if (!open)
        return;
    com.Started = m_host && m_host->OpenExternalCOM(com);
    if (!com.Started && m_host)
        m_host->BroadcastLine(S("Msg=Cannot open external COM port !!!"));
}

void TSettingsStore::SaveExternalCOMSettings()
{
    if (!m_engine)
        return;
    Load(TGroup::ExternalCOM).Held = false;
    const TExternalCOMSettings& com = m_engine->ExternalCOM;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kExternalCOMKey))
        return;
    // The operator's intent, like the TCP path: a port that is closed for the moment (the
    // engine stopping, a device unplugged) is opened again at the next start.
    r.WriteBool(S("Started"), com.Started);
    WriteSerial(com.Port, r);
    r.WriteInteger(S("Hearbit interval"), com.HeartbeatIntervalMs / 1000);
    Close(r);
}

void TSettingsStore::LoadStateCheckingSettings()
{
    if (!m_engine)
        return;
    TMessageReceivingSettings& mr = m_engine->MessageReceiving;
    TRegistry r(m_roots.GroupsFile);
    if (!r.OpenKey(kStateCheckingKey, false))
        return;
    // No part of the receiver writes this group: nothing to hold.
    TakeStored(nullptr, r, "GPRS Checking interval", rules::kGPRSLastSignal, mr.GPRSLastSignal);
    TakeStored(nullptr, r, "GSM Checking interval", rules::kGSMLastSignal, mr.GSMLastSignal);
    TakeStored(nullptr, r, "GPRS recovery count", rules::kGPRSRecoveryCount, mr.GPRSRecoveryCount);
    TakeStored(nullptr, r, "GSM recovery count", rules::kGSMRecoveryCount, mr.GSMRecoveryCount);
    r.CloseKey();
}

void TSettingsStore::LoadGeneralSettings()
{
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kGeneralKey, false);
    NoteLoad(TGroup::General, found, r, kGeneralKey);
    if (!found) {
        if (m_engine)
            m_engine->General.OptPassword.clear();
        return;
    }
    if (m_window) {
        ReadIfPresent(r, "Grid refresh interval", m_window->GridRefreshInterval);
        m_window->RefreshGridEnabled = Bool(r, "Refresh grid enabled", m_window->RefreshGridEnabled);
        m_window->ShowIncomingMessages = Bool(r, "Show incoming messages", m_window->ShowIncomingMessages);
        m_window->ShowIncomingPings = Bool(r, "Show incoming pings", m_window->ShowIncomingPings);
    }
    if (m_engine) {
        m_engine->General.OptPassword = NormalizeOptionsPassword(Str(r, "OptPassword", QString()));
        m_engine->General.ModemType = 0;
        const TGroup group = TGroup::General;
        TakeStored(&group, r, "ModemType", rules::kModemType, m_engine->General.ModemType);
    }
    r.CloseKey();
}

void TSettingsStore::SaveGeneralSettings()
{
    Load(TGroup::General).Held = false;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kGeneralKey))
        return;
    if (m_window) {
        r.WriteInteger(S("Grid refresh interval"), m_window->GridRefreshInterval);
        r.WriteBool(S("Refresh grid enabled"), m_window->RefreshGridEnabled);
        r.WriteBool(S("Show incoming messages"), m_window->ShowIncomingMessages);
        r.WriteBool(S("Show incoming pings"), m_window->ShowIncomingPings);
    }
    if (m_engine) {
        r.WriteString(S("OptPassword"), m_engine->General.OptPassword);
        r.WriteInteger(S("ModemType"), m_engine->General.ModemType);
    }
    Close(r);
}

void TSettingsStore::LoadSoundSettings()
{
    if (!m_engine)
        return;
    TSoundSettings& sounds = m_engine->Sounds;
    const TSoundSettings inUse = sounds;
    sounds = TSoundSettings{};
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kSoundsKey, false);
    NoteLoad(TGroup::Sounds, found, r, kSoundsKey);
    if (found) {
        for (const TSoundValues& v : kSoundValues) {
            sounds.*v.EnabledField = Bool(r, v.Enabled, sounds.*v.EnabledField);
            if (const auto file = r.ReadString(S(v.FileName))) {
                sounds.*v.FileNameField = inUse.*v.FileNameField;
                TakeSoundFile(sounds.*v.FileNameField, *file, v.FileNameRule, m_host);
            }
            sounds.*v.RepeatField = Bool(r, v.Repeat, sounds.*v.RepeatField);
            const TGroup group = TGroup::Sounds;
            TakeStored(&group, r, v.RepeatInterval,
                       &v == &kSoundValues[0] ? rules::kCOMRepeatSoundInterval : rules::kTCPRepeatSoundInterval,
                       sounds.*v.RepeatIntervalField);
        }
        r.CloseKey();
    }
    if (m_host)
        m_host->ResetSoundState();
}

void TSettingsStore::SaveSoundSettings()
{
    if (!m_engine)
        return;
    Load(TGroup::Sounds).Held = false;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kSoundsKey))
        return;
    for (const TSoundValues& v : kSoundValues) {
        r.WriteBool(S(v.Enabled), m_engine->Sounds.*v.EnabledField);
        r.WriteString(S(v.FileName), m_engine->Sounds.*v.FileNameField);
        r.WriteBool(S(v.Repeat), m_engine->Sounds.*v.RepeatField);
        r.WriteInteger(S(v.RepeatInterval), m_engine->Sounds.*v.RepeatIntervalField);
    }
    Close(r);
}

void TSettingsStore::LoadWindowSettings(int screenWidth, int screenHeight)
{
    if (!m_placement)
        return;
    TRegistry r(m_roots.GroupsFile);
    if (r.OpenKey(kWindowKey, false)) {
        ReadIfPresent(r, "WNDTOP", m_placement->Top);
        ReadIfPresent(r, "WNDHEIGHT", m_placement->Height);
        ReadIfPresent(r, "WNDWIDTH", m_placement->Width);
        const int state = Int(r, "WNDSTATE", 1);
        if (state >= 0 && state <= 2)
            m_placement->State = state;
        r.CloseKey();
    }
    *m_placement = FitOnScreen(*m_placement, screenWidth, screenHeight);
}

void TSettingsStore::SaveWindowSettings()
{
    if (!m_placement)
        return;
    TRegistry r(m_roots.GroupsFile);
    if (!OpenGroupToSave(r, kWindowKey))
        return;
    r.WriteInteger(S("WNDTOP"), m_placement->Top);
    r.WriteInteger(S("WNDHEIGHT"), m_placement->Height);
    r.WriteInteger(S("WNDWIDTH"), m_placement->Width);
    r.WriteInteger(S("WNDSTATE"), m_placement->State);
    Close(r);
}

void TSettingsStore::LoadModemSettings(TModemSettings& modem)
{
    TRegistry r(m_roots.ModemFile);
    if (!r.OpenKey(kModemKey, false))
        return;
    ReadSerial(modem.Port, r, m_host);
    modem.WavecomStarted = Bool(r, "WavecomStarted", modem.WavecomStarted);
    modem.Ping = Bool(r, "Ping", modem.Ping);
    ReadIfPresent(r, "Ping timeout", modem.PingTimeout);
    modem.MovrentStarted = Bool(r, "MovrentStarted", modem.MovrentStarted);
    r.CloseKey();
}

void TSettingsStore::SaveModemSettings(const TModemSettings& modem)
{
    TRegistry r(m_roots.ModemFile);
    if (!OpenGroupToSave(r, kModemKey))
        return;
    WriteSerial(modem.Port, r);
    r.WriteBool(S("WavecomStarted"), modem.WavecomStarted);
    r.WriteBool(S("Ping"), modem.Ping);
    r.WriteInteger(S("Ping timeout"), modem.PingTimeout);
    r.WriteBool(S("MovrentStarted"), modem.MovrentStarted);
    Close(r);
}

void TSettingsStore::LoadTCP(TTCPConnectionInfo& info)
{
    TRegistry r(m_roots.GroupsFile);
    info.LoadTCP(r, kGeneralKey);
    NoteLoad(TGroup::TCPConnection, r.KeyExists(kGeneralKey + info.RegistryKey), r, kGeneralKey + info.RegistryKey);
}

void TSettingsStore::LoadUDP(TTCPConnectionInfo& info)
{
    TRegistry r(m_roots.GroupsFile);
    info.LoadUDP(r, kGeneralKey);
}

void TSettingsStore::SaveTCP(const TTCPConnectionInfo& info, bool active)
{
    StorePasswordLoss(true);
    TRegistry r(m_roots.GroupsFile);
    r.ReplaceJunk(); // the listeners are saved as the operator switches them
    info.SaveTCP(r, kGeneralKey, active);
}

void TSettingsStore::SaveUDP(const TTCPConnectionInfo& info, bool active)
{
    StorePasswordLoss(true);
    TRegistry r(m_roots.GroupsFile);
    r.ReplaceJunk(); // the listeners are saved as the operator switches them
    info.SaveUDP(r, kGeneralKey, active);
}

namespace {

// The groups' names as the settings file spells their keys, in TGroup order.
const char* const kGroupNames[] = {"MessageReceiving", "Identifiers", "External COM port", "External TCP",
                                   "General",          "Sounds",      "TCPConnection"};

} // namespace

void TSettingsStore::NoteLoad(TGroup group, bool found, const TRegistry& r, const QString& key)
{
    Load(group) = TGroupLoad{true, found, r.KeyMayBeDamaged(key)};
}

bool TSettingsStore::TakeStored(const TGroup* group, const TRegistry& r, const char* name, const TSettingRule& rule,
                                int& field, int scale)
{
    if (!r.ValueExists(S(name)))
        return false;
    const auto value = r.ReadInteger(S(name));
    if (!value) {
        RefuseStored(group, name, S("is not stored as a number"));
        return false;
    }
    const qint64 scaled = static_cast<qint64>(*value) * scale;
    if (const auto reason = ReasonOfRefusal(rule, QString::number(scaled))) {
        RefuseStored(group, name, *reason);
        return false;
    }
    field = static_cast<int>(scaled);
    return true;
}

bool TSettingsStore::TakeStored(const TGroup* group, const TRegistry& r, const char* name, const TSettingRule& rule,
                                QString& field)
{
    if (!r.ValueExists(S(name)))
        return false;
    const auto value = r.ReadString(S(name));
    const auto reason = value ? ReasonOfRefusal(rule, *value) : std::optional<QString>(S("is not stored as a text"));
    if (reason) {
        RefuseStored(group, name, *reason);
        return false;
    }
    field = *value;
    return true;
}

void TSettingsStore::RefuseStored(const TGroup* group, const char* name, const QString& reason)
{
    if (group)
        Load(*group).Held = true;
    Refuse(m_host, S("%1: the stored %2 %3; the value in use was kept%4.")
                       .arg(m_roots.GroupsFile, S(name), reason,
                            group ? S(" and the stored one is not written over unless changed") : QString()));
}

void TSettingsStore::ReportLoadedGroups() const
{
    QStringList defaults;
    QStringList held;
    bool anyFound = false;
    for (std::size_t g = 0; g < kGroupCount; ++g) {
        if (!m_loads[g].Loaded)
            continue;
        anyFound = anyFound || m_loads[g].Found;
        if (!m_loads[g].Found)
            defaults << S(kGroupNames[g]);
        if (m_loads[g].Held)
            held << S(kGroupNames[g]);
    }
    const QString& file = m_roots.GroupsFile;
    const QString none = S("none");
    if (!held.isEmpty())
        qCWarning(lcSettings).noquote() << S("the settings file %1 is damaged or cannot be read: defaults for %2; not "
                                             "saved at stop unless changed: %3")
                                               .arg(file, defaults.isEmpty() ? none : defaults.join(S(", ")),
                                                    held.join(S(", ")));
    else if (!anyFound)
        qCInfo(lcSettings).noquote() << S("no stored settings in %1: defaults").arg(file);
    else if (!defaults.isEmpty())
        qCInfo(lcSettings).noquote()
            << S("the settings file %1 holds no %2: defaults").arg(file, defaults.join(S(", ")));
    if (const QString password = MissingDataPassword(); !password.isEmpty())
        qCWarning(lcSettings).noquote() << password;
}

bool TSettingsStore::ExternalTCPMayBeDamaged() const
{
    return m_loads[static_cast<std::size_t>(TGroup::ExternalTCP)].Held;
}

bool TSettingsStore::ExternalCOMMayBeDamaged() const
{
    return m_loads[static_cast<std::size_t>(TGroup::ExternalCOM)].Held;
}

void TSettingsStore::SaveAtEngineStop()
{
    const std::pair<TGroup, void (TSettingsStore::*)()> saves[] = {
        {TGroup::MessageReceiving, &TSettingsStore::SaveMessageReceivingSettings},
        {TGroup::Identifiers, &TSettingsStore::SaveIdentifierSettings},
        {TGroup::ExternalCOM, &TSettingsStore::SaveExternalCOMSettings},
        {TGroup::ExternalTCP, &TSettingsStore::SaveExternalTCPSettings},
        {TGroup::General, &TSettingsStore::SaveGeneralSettings},
        {TGroup::Sounds, &TSettingsStore::SaveSoundSettings},
    };
    QStringList held;
    m_atStop = true;
    for (const auto& [group, save] : saves) {
        if (Load(group).Held)
            held << S(kGroupNames[static_cast<std::size_t>(group)]);
        else
            (this->*save)();
    }
    m_atStop = false;
    if (!held.isEmpty())
        qCWarning(lcSettings).noquote() << S("not saved at stop, as %1 was damaged or could not be read when they were "
                                             "loaded: %2")
                                               .arg(m_roots.GroupsFile, held.join(S(", ")));
}

// ---- INI forms -------------------------------------------------------------------------

void TSettingsStore::LoadMessageReceivingSettings(const TIniFile& file, TMessageReceivingSettings& copy,
                                                  ISettingsHost* host)
{
    const QString section = S("MessageReceiving");
    const TMessageReceivingSettings defaults;
    for (const TIntegerValue& value : kReceivingIntegers)
        copy.*value.Field = file.ReadInteger(section, S(value.Name), defaults.*value.Field);
    TakePassword(copy.Password, file.ReadString(section, S("Password"), defaults.Password), host);
    copy.CloseConnections = file.ReadInteger(section, S("CloseConnections"), 0) == 1;
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        copy.EventCodes[i] = file.ReadString(section, S(kInternalEvents[i].ValueName), defaults.EventCodes[i]);
    copy.SetEventGenerationSwitches(file.ReadInteger(section, S("EventGenerationSwitches"), -1));
    copy.RemoveAllObjectsOnStart = file.ReadBool(S("Objects"), S("RemoveAllObjectsOnStart"), false);
    copy.RemoveAllObjectsOnStartOnce = file.ReadBool(S("Objects"), S("RemoveAllObjectsOnStartOnce"), false);
}

void TSettingsStore::SaveMessageReceivingSettings(TIniFile& file, const TMessageReceivingSettings& copy)
{
    const QString section = S("MessageReceiving");
    file.WriteInteger(section, S("GPRSLastSignal"), copy.GPRSLastSignal);
    file.WriteInteger(section, S("GSMLastSignal"), copy.GSMLastSignal);
    for (const TIntegerValue& value : kReceivingIntegers)
        file.WriteInteger(section, S(value.Name), copy.*value.Field);
    file.WriteString(section, S("Password"), copy.Password);
    file.WriteInteger(section, S("CloseConnections"), copy.CloseConnections ? 1 : 0);
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        file.WriteString(section, S(kInternalEvents[i].ValueName), copy.EventCodes[i]);
    file.WriteInteger(section, S("EventGenerationSwitches"), copy.EventGenerationSwitches());
    file.WriteBool(S("Objects"), S("RemoveAllObjectsOnStart"), copy.RemoveAllObjectsOnStart);
    file.WriteBool(S("Objects"), S("RemoveAllObjectsOnStartOnce"), copy.RemoveAllObjectsOnStartOnce);
}

void TSettingsStore::LoadIdentifierSettings(const TIniFile& file, TIdentifierSettings& copy)
{
    for (const TIdentifierValue& value : kIdentifierValues)
        copy.*value.Field = file.ReadString(S("CodesAndIdentifiers"), S(value.Name), copy.*value.Field);
}

void TSettingsStore::SaveIdentifierSettings(TIniFile& file, const TIdentifierSettings& copy)
{
    for (const TIdentifierValue& value : kIdentifierValues)
        file.WriteString(S("CodesAndIdentifiers"), S(value.Name), copy.*value.Field);
}

void TSettingsStore::LoadExternalTCPSettings(const TIniFile& file, TExternalTCPSettings& copy)
{
    const QString section = S("ExternalTCP");
    copy.Port = file.ReadInteger(section, S("Port"), copy.Port);
    copy.Host = file.ReadString(section, S("IP"), copy.Host);
    copy.HeartbeatIntervalMs = codec::SecondsToMs(file.ReadInteger(section, S("HearbitInterval"), 1));
    copy.HeartbeatEnabled = file.ReadBool(section, S("HearbitEnabled"), false);
    copy.Started = copy.Reconnect = file.ReadBool(section, S("Started"), false);
}

void TSettingsStore::SaveExternalTCPSettings(TIniFile& file, const TExternalTCPSettings& copy)
{
    const QString section = S("ExternalTCP");
    file.WriteBool(section, S("Started"), copy.Reconnect);
    file.WriteInteger(section, S("Port"), copy.Port);
    file.WriteString(section, S("IP"), copy.Host);
    file.WriteInteger(section, S("HearbitInterval"), copy.HeartbeatIntervalMs / 1000);
    file.WriteBool(section, S("HearbitEnabled"), copy.HeartbeatEnabled);
}

void TSettingsStore::LoadExternalCOMSettings(const TIniFile& file, TExternalCOMSettings& copy, ISettingsHost* host)
{
    const QString section = S("ExternalCOM");
    ReadSerial(copy.Port, file, section, host);
    copy.HeartbeatIntervalMs =
        codec::SecondsToMs(file.ReadInteger(section, S("Hearbit interval"), copy.HeartbeatIntervalMs / 1000));
    copy.Started = file.ReadBool(section, S("Started"), false);
}

void TSettingsStore::SaveExternalCOMSettings(TIniFile& file, const TExternalCOMSettings& copy)
{
    const QString section = S("ExternalCOM");
    file.WriteBool(section, S("Started"), copy.Started);
    WriteSerial(copy.Port, file, section);
    file.WriteInteger(section, S("Hearbit interval"), copy.HeartbeatIntervalMs / 1000);
}

void TSettingsStore::LoadGeneralSettings(const TIniFile& file, TGeneralSettings& copy, TWindowGeneralSettings* window)
{
    const QString section = S("General");
    if (window) {
        window->GridRefreshInterval = file.ReadInteger(section, S("Grid refresh interval"), window->GridRefreshInterval);
        window->RefreshGridEnabled = file.ReadBool(section, S("Refresh grid enabled"), window->RefreshGridEnabled);
        window->ShowIncomingMessages =
            file.ReadBool(section, S("Show incoming messages"), window->ShowIncomingMessages);
        window->ShowIncomingPings = file.ReadBool(section, S("Show incoming pings"), window->ShowIncomingPings);
    }
    copy.OptPassword = NormalizeOptionsPassword(file.ReadString(section, S("OptPassword"), QString()));
    copy.ModemType = file.ReadInteger(section, S("ModemType"), copy.ModemType);
}

void TSettingsStore::SaveGeneralSettings(TIniFile& file, const TGeneralSettings& copy,
                                         const TWindowGeneralSettings* window)
{
    const QString section = S("General");
    if (window) {
        file.WriteInteger(section, S("Grid refresh interval"), window->GridRefreshInterval);
        file.WriteBool(section, S("Refresh grid enabled"), window->RefreshGridEnabled);
        file.WriteBool(section, S("Show incoming messages"), window->ShowIncomingMessages);
        file.WriteBool(section, S("Show incoming pings"), window->ShowIncomingPings);
    }
    file.WriteString(section, S("OptPassword"), copy.OptPassword);
    file.WriteInteger(section, S("ModemType"), copy.ModemType);
}

void TSettingsStore::LoadSoundSettings(const TIniFile& file, TSoundSettings& copy, ISettingsHost* host)
{
    const QString section = S("Sounds");
    const TSoundSettings defaults;
    for (const TSoundValues& v : kSoundValues) {
        copy.*v.EnabledField = file.ReadBool(section, S(v.Enabled), defaults.*v.EnabledField);
        const QString name = file.ReadString(section, S(v.FileName), defaults.*v.FileNameField);
        TakeSoundFile(copy.*v.FileNameField, name, v.FileNameRule, host);
        copy.*v.RepeatField = file.ReadBool(section, S(v.Repeat), defaults.*v.RepeatField);
        copy.*v.RepeatIntervalField = file.ReadInteger(section, S(v.RepeatInterval), defaults.*v.RepeatIntervalField);
    }
}

void TSettingsStore::SaveSoundSettings(TIniFile& file, const TSoundSettings& copy)
{
    const QString section = S("Sounds");
    for (const TSoundValues& v : kSoundValues) {
        file.WriteBool(section, S(v.Enabled), copy.*v.EnabledField);
        file.WriteString(section, S(v.FileName), copy.*v.FileNameField);
        file.WriteBool(section, S(v.Repeat), copy.*v.RepeatField);
        file.WriteInteger(section, S(v.RepeatInterval), copy.*v.RepeatIntervalField);
    }
}

void TSettingsStore::LoadModemSettings(const TIniFile& file, TModemSettings& copy, ISettingsHost* host)
{
    const QString section = S("Modem");
    ReadSerial(copy.Port, file, section, host);
    copy.WavecomStarted = file.ReadBool(section, S("WavecomStarted"), copy.WavecomStarted);
    copy.Ping = file.ReadBool(section, S("Ping"), copy.Ping);
    copy.PingTimeout = file.ReadInteger(section, S("Ping timeout"), copy.PingTimeout);
    copy.MovrentStarted = file.ReadBool(section, S("MovrentStarted"), copy.MovrentStarted);
}

void TSettingsStore::SaveModemSettings(TIniFile& file, const TModemSettings& copy)
{
    const QString section = S("Modem");
    WriteSerial(copy.Port, file, section);
    file.WriteBool(section, S("WavecomStarted"), copy.WavecomStarted);
    file.WriteBool(section, S("Ping"), copy.Ping);
    file.WriteInteger(section, S("Ping timeout"), copy.PingTimeout);
    file.WriteBool(section, S("MovrentStarted"), copy.MovrentStarted);
}

void TSettingsStore::LoadSerialSettings(const TIniFile& file, const QString& section, TSerialSettings& copy,
                                        ISettingsHost* host)
{
    ReadSerial(copy, file, section, host);
}

void TSettingsStore::SaveSerialSettings(TIniFile& file, const QString& section, const TSerialSettings& copy)
{
    WriteSerial(copy, file, section);
}

QString GetProgramVersion()
{
    return QStringLiteral(TARVO_VERSION);
}

} // namespace tarvo::link
