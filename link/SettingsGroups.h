// What each settings group stores, described once: every value's name in the registry and
// in a settings file, the field it fills, what a load does when it is missing, and the rule
// it is judged by. The registry load and save (SettingsStore.cpp) and the file load and
// save (SettingsFile.cpp) all walk these lists, in the order the values are written. What
// a list would hide is written out beside the walks: the data password, CloseConnections,
// the event codes and their switches, the "Started" values that open the forwarding outputs
// at a load, and WNDSTATE. Internal to tarvo_link.
#pragma once

#include "link/Settings.h"
#include "link/SettingsRules.h"

#include "codec/Saturating.h"

#include <QLoggingCategory>

#include <cstddef>
#include <limits>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace tarvo::link::stored {

// What a load does with a value that is missing (or of another kind, where no rule judges it).
enum class TMissing : quint8 {
    Kept,           // leaves the field as it is
    Default,        // gives the field its default
    KeptInRegistry, // kept at a registry load, the default from a file
    KeptInFile,     // the default at a registry load, kept from a file
};

// Which forms hold a value.
enum class TStored : quint8 {
    Both,
    RegistryOnly,
    FileOnly,
    WrittenOnly, // written to both and never read back: a load takes it as missing
};

enum class TForm : quint8 { Registry, File };

constexpr bool Holds(TStored stored, TForm form)
{
    return stored != (form == TForm::Registry ? TStored::FileOnly : TStored::RegistryOnly);
}

constexpr bool GivesDefault(TMissing missing, TForm form)
{
    return missing == TMissing::Default || (missing == TMissing::KeptInRegistry && form == TForm::File) ||
           (missing == TMissing::KeptInFile && form == TForm::Registry);
}

// One value of a group of type G.
template <class G>
struct TStoredValue {
    const char* Name; // in the registry and in a settings file
    // The field: one of these.
    int G::*Integer = nullptr;
    bool G::*Boolean = nullptr;
    QString G::*Text = nullptr;
    TMissing Missing = TMissing::Kept;
    TStored Stored = TStored::Both;
    // The rule the link judges the value by. A registry load takes a stored value only when
    // it has its kind and passes; otherwise the refusal is reported, the value in use stays
    // and the group is held (TSettingsStore::SaveAtEngineStop). A file is judged whole by
    // the import, after the load.
    const TSettingRule* Rule = nullptr;
    bool Seconds = false;      // stored in seconds, held in milliseconds
    bool ZeroMeansOne = false; // a stored 0 is taken as 1, as the options dialog sends it (registry)
    bool UpperCase = false;    // a text taken from the registry is kept in upper case
    bool EmptyTaken = false;   // an empty text is taken unjudged: a receiver that never had one
    // Takes a text its own way, from the registry and from a file, reporting a refusal
    // through the host without holding the group.
    void (*Take)(QString& field, const QString& value, const TSettingRule& rule, ISettingsHost* host) = nullptr;
};

inline QString S(const char* text)
{
    return QString::fromLatin1(text);
}

// Logs a stored value that was not taken, and tells the host when there is one.
void Refuse(ISettingsHost* host, const QString& text);
// The texts judged by their own rule (Take): the refusal names the value, never a control
// character it holds.
void TakePassword(QString& field, const QString& value, ISettingsHost* host);
void TakeSoundFile(QString& field, const QString& value, const TSettingRule& rule, ISettingsHost* host);

// Opens a key to save into. A failure is logged, as the values then stay unsaved (a
// settings file that cannot be read is never written over). A save on the operator's word
// may replace a file that is not a settings file at all (it has been copied aside).
bool OpenToSave(platform::TRegistry& r, const QString& key, bool operatorsWord = false);
// Commits a save; a failure is logged.
void Close(platform::TRegistry& r);

// Where a save writes: the open key of a registry, or one section of a settings file.
class TRegistryWriter {
public:
    static constexpr TForm kForm = TForm::Registry;
    explicit TRegistryWriter(platform::TRegistry& r) : m_r(r) {}
    void Integer(const char* name, int value) { m_r.WriteInteger(S(name), value); }
    void Boolean(const char* name, bool value) { m_r.WriteBool(S(name), value); }
    void Text(const char* name, const QString& value) { m_r.WriteString(S(name), value); }

private:
    platform::TRegistry& m_r;
};

class TFileWriter {
public:
    static constexpr TForm kForm = TForm::File;
    TFileWriter(platform::TIniFile& file, QString section) : m_file(file), m_section(std::move(section)) {}
    void Integer(const char* name, int value) { m_file.WriteInteger(m_section, S(name), value); }
    void Boolean(const char* name, bool value) { m_file.WriteBool(m_section, S(name), value); }
    void Text(const char* name, const QString& value) { m_file.WriteString(m_section, S(name), value); }

private:
    platform::TIniFile& m_file;
    QString m_section;
};

// The serial values shared by the forwarding port and the modems ("Port", "Baud rate",
// "Data bits", "Stop bits", "Parity", "Flow control"), in their stored names. A load reads
// those present, in an open registry key or a section of a file; a refused port or an
// unknown name leaves its field as it is.
struct TSerialValue {
    const char* Name;
    const QStringList& (*Names)();
    int TSerialSettings::*Field;
};
inline constexpr TSerialValue kSerialValues[] = {
    {"Baud rate", &BaudRateNames, &TSerialSettings::BaudRate},
    {"Data bits", &DataBitsNames, &TSerialSettings::DataBits},
    {"Stop bits", &StopBitsNames, &TSerialSettings::StopBits},
    {"Parity", &ParityNames, &TSerialSettings::Parity},
    {"Flow control", &FlowControlNames, &TSerialSettings::FlowControl},
};
void ReadSerial(TSerialSettings& port, const platform::TRegistry& r, ISettingsHost* host);
void ReadSerial(TSerialSettings& port, const platform::TIniFile& file, const QString& section, ISettingsHost* host);

template <class Writer>
void WriteSerial(const TSerialSettings& port, Writer& w)
{
    w.Text("Port", port.Port);
    for (const TSerialValue& value : kSerialValues)
        w.Text(value.Name, NameOfOrdinal(value.Names(), port.*value.Field));
}

// ---- The walks -------------------------------------------------------------------------

template <class G>
void SetDefault(const TStoredValue<G>& v, G& group, const G& defaults)
{
    if (v.Integer)
        group.*v.Integer = defaults.*v.Integer;
    else if (v.Boolean)
        group.*v.Boolean = defaults.*v.Boolean;
    else
        group.*v.Text = defaults.*v.Text;
}

template <class Writer, class G, std::size_t N>
void SaveValues(const TStoredValue<G> (&values)[N], const G& group, Writer& w)
{
    for (const TStoredValue<G>& v : values) {
        if (!Holds(v.Stored, Writer::kForm))
            continue;
        if (v.Integer)
            w.Integer(v.Name, group.*v.Integer / (v.Seconds ? 1000 : 1));
        else if (v.Boolean)
            w.Boolean(v.Name, group.*v.Boolean);
        else
            w.Text(v.Name, group.*v.Text);
    }
}

// A section of a file into `group`. A file has no kinds: a number that is none reads as
// missing.
template <class G, std::size_t N>
void LoadFromFile(const TStoredValue<G> (&values)[N], G& group, const platform::TIniFile& file, const QString& section,
                  ISettingsHost* host)
{
    const G defaults{};
    for (const TStoredValue<G>& v : values) {
        if (!Holds(v.Stored, TForm::File))
            continue;
        const bool givesDefault = GivesDefault(v.Missing, TForm::File);
        if (v.Stored == TStored::WrittenOnly) {
            if (givesDefault)
                SetDefault(v, group, defaults);
            continue;
        }
        const G& fallback = givesDefault ? defaults : group;
        const QString name = S(v.Name);
        if (v.Integer && v.Seconds)
            group.*v.Integer = codec::SecondsToMs(file.ReadInteger(section, name, fallback.*v.Integer / 1000));
        else if (v.Integer)
            group.*v.Integer = file.ReadInteger(section, name, fallback.*v.Integer);
        else if (v.Boolean)
            group.*v.Boolean = file.ReadBool(section, name, fallback.*v.Boolean);
        else if (v.Take)
            v.Take(group.*v.Text, file.ReadString(section, name, fallback.*v.Text), *v.Rule, host);
        else
            group.*v.Text = file.ReadString(section, name, fallback.*v.Text);
    }
}

// ---- The groups ------------------------------------------------------------------------

using TReceiving = TMessageReceivingSettings;

// MessageReceiving up to the data password; the password, CloseConnections, the event
// codes and EventGenerationSwitches follow, written out. GPRSLastSignal and GSMLastSignal
// are written, never read back: a registry load gives their defaults, a file keeps the
// copy's (only State checking sets them at a start).
inline constexpr TStoredValue<TReceiving> kReceivingValues[] = {
    {.Name = "GPRSLastSignal", .Integer = &TReceiving::GPRSLastSignal, .Missing = TMissing::KeptInFile,
     .Stored = TStored::WrittenOnly},
    {.Name = "GSMLastSignal", .Integer = &TReceiving::GSMLastSignal, .Missing = TMissing::KeptInFile,
     .Stored = TStored::WrittenOnly},
    {.Name = "GPRSRecoveryCount", .Integer = &TReceiving::GPRSRecoveryCount, .Missing = TMissing::Default,
     .Rule = &rules::kGPRSRecoveryCount},
    {.Name = "GSMRecoveryCount", .Integer = &TReceiving::GSMRecoveryCount, .Missing = TMissing::Default,
     .Rule = &rules::kGSMRecoveryCount},
    {.Name = "PingTimeMultiplier", .Integer = &TReceiving::PingTimeMultiplier, .Missing = TMissing::Default,
     .Rule = &rules::kPingTimeMultiplier, .ZeroMeansOne = true},
    {.Name = "PingTimeError", .Integer = &TReceiving::PingTimeError, .Missing = TMissing::Default,
     .Rule = &rules::kPingTimeError},
    {.Name = "GSMPingTimeMultiplier", .Integer = &TReceiving::GSMPingTimeMultiplier, .Missing = TMissing::Default,
     .Rule = &rules::kGSMPingTimeMultiplier, .ZeroMeansOne = true},
    {.Name = "GSMPingTimeError", .Integer = &TReceiving::GSMPingTimeError, .Missing = TMissing::Default,
     .Rule = &rules::kGSMPingTimeError},
};
// The size limit of the log of undecodable messages; no window sets it.
inline constexpr TSettingRule kBadMessagesMaxSize{"BadMessagesMaxSize", TRuleKind::Integer, kMinBadMessagesMaxSize,
                                                  std::numeric_limits<qint32>::max()};
// The rest of MessageReceiving, in section "Objects" of a file; BadMessagesMaxSize in the
// registry only.
inline constexpr TStoredValue<TReceiving> kObjectsValues[] = {
    {.Name = "RemoveAllObjectsOnStart", .Boolean = &TReceiving::RemoveAllObjectsOnStart,
     .Missing = TMissing::Default},
    {.Name = "RemoveAllObjectsOnStartOnce", .Boolean = &TReceiving::RemoveAllObjectsOnStartOnce,
     .Missing = TMissing::Default},
    {.Name = "BadMessagesMaxSize", .Integer = &TReceiving::BadMessagesMaxSize, .Missing = TMissing::Default,
     .Stored = TStored::RegistryOnly, .Rule = &kBadMessagesMaxSize},
};
// Read from the registry only: no part of the receiver writes State checking.
inline constexpr TStoredValue<TReceiving> kStateCheckingValues[] = {
    {.Name = "GPRS Checking interval", .Integer = &TReceiving::GPRSLastSignal, .Rule = &rules::kGPRSLastSignal},
    {.Name = "GSM Checking interval", .Integer = &TReceiving::GSMLastSignal, .Rule = &rules::kGSMLastSignal},
    {.Name = "GPRS recovery count", .Integer = &TReceiving::GPRSRecoveryCount, .Rule = &rules::kGPRSRecoveryCount},
    {.Name = "GSM recovery count", .Integer = &TReceiving::GSMRecoveryCount, .Rule = &rules::kGSMRecoveryCount},
};

// The identifiers that go into forwarded lines are judged as the link judges them; the
// empty text of a receiver that never had them stays allowed.
inline constexpr TStoredValue<TIdentifierSettings> kIdentifierValues[] = {
    {.Name = "GPRSDeviceLost", .Text = &TIdentifierSettings::GPRSDeviceLost},
    {.Name = "GSMDeviceLost", .Text = &TIdentifierSettings::GSMDeviceLost},
    {.Name = "GPRSConnectionLost", .Text = &TIdentifierSettings::GPRSConnectionLost},
    {.Name = "GSMConnectionLost", .Text = &TIdentifierSettings::GSMConnectionLost},
    {.Name = "GPRSConnectionRestored", .Text = &TIdentifierSettings::GPRSConnectionRestored},
    {.Name = "GSMConnectionRestored", .Text = &TIdentifierSettings::GSMConnectionRestored},
    {.Name = "ReceiverNr", .Text = &TIdentifierSettings::ReceiverNr, .Rule = &rules::kReceiverNr,
     .UpperCase = true, .EmptyTaken = true},
    {.Name = "LineNr", .Text = &TIdentifierSettings::LineNr, .Rule = &rules::kLineNr,
     .UpperCase = true, .EmptyTaken = true},
    {.Name = "ObjectNr", .Text = &TIdentifierSettings::ObjectNr, .Rule = &rules::kObjectNr,
     .UpperCase = true, .EmptyTaken = true},
    {.Name = "Classificator", .Text = &TIdentifierSettings::Classificator, .Stored = TStored::RegistryOnly,
     .Rule = &rules::kClassificator, .UpperCase = true, .EmptyTaken = true},
};

// After "Started", written out. The heartbeat switch is the windows' copy, in a file only.
inline constexpr TStoredValue<TExternalTCPSettings> kExternalTCPValues[] = {
    {.Name = "Port", .Integer = &TExternalTCPSettings::Port, .Rule = &rules::kExternalTCPPort},
    {.Name = "IP", .Text = &TExternalTCPSettings::Host, .Rule = &rules::kExternalTCPHost},
    {.Name = "HearbitInterval", .Integer = &TExternalTCPSettings::HeartbeatIntervalMs,
     .Missing = TMissing::KeptInRegistry, .Rule = &rules::kTCPHeartbeatInterval, .Seconds = true},
    {.Name = "HearbitEnabled", .Boolean = &TExternalTCPSettings::HeartbeatEnabled, .Missing = TMissing::Default,
     .Stored = TStored::FileOnly},
};

// After "Started" and the serial values, written out.
inline constexpr TStoredValue<TExternalCOMSettings> kExternalCOMValues[] = {
    {.Name = "Hearbit interval", .Integer = &TExternalCOMSettings::HeartbeatIntervalMs,
     .Rule = &rules::kCOMHeartbeatInterval, .Seconds = true},
};

// General: the main window's values, then the engine's. The options password is kept in
// its hashed form, whichever form it was read in.
inline constexpr TStoredValue<TWindowGeneralSettings> kWindowGeneralValues[] = {
    {.Name = "Grid refresh interval", .Integer = &TWindowGeneralSettings::GridRefreshInterval},
    {.Name = "Refresh grid enabled", .Boolean = &TWindowGeneralSettings::RefreshGridEnabled},
    {.Name = "Show incoming messages", .Boolean = &TWindowGeneralSettings::ShowIncomingMessages},
    {.Name = "Show incoming pings", .Boolean = &TWindowGeneralSettings::ShowIncomingPings},
};
inline constexpr TStoredValue<TGeneralSettings> kGeneralValues[] = {
    {.Name = "OptPassword", .Text = &TGeneralSettings::OptPassword, .Missing = TMissing::Default},
    {.Name = "ModemType", .Integer = &TGeneralSettings::ModemType, .Missing = TMissing::KeptInFile,
     .Rule = &rules::kModemType},
};

inline constexpr TStoredValue<TSoundSettings> kSoundValues[] = {
    {.Name = "COMSoundEnabled", .Boolean = &TSoundSettings::COMSoundEnabled, .Missing = TMissing::Default},
    {.Name = "COMSoundFileName", .Text = &TSoundSettings::COMSoundFileName, .Missing = TMissing::Default,
     .Rule = &rules::kCOMSoundFileName, .Take = TakeSoundFile},
    {.Name = "COMRepeatSound", .Boolean = &TSoundSettings::COMRepeatSound, .Missing = TMissing::Default},
    {.Name = "COMRepeatSoundInterval", .Integer = &TSoundSettings::COMRepeatSoundInterval,
     .Missing = TMissing::Default, .Rule = &rules::kCOMRepeatSoundInterval},
    {.Name = "TCPSoundEnabled", .Boolean = &TSoundSettings::TCPSoundEnabled, .Missing = TMissing::Default},
    {.Name = "TCPSoundFileName", .Text = &TSoundSettings::TCPSoundFileName, .Missing = TMissing::Default,
     .Rule = &rules::kTCPSoundFileName, .Take = TakeSoundFile},
    {.Name = "TCPRepeatSound", .Boolean = &TSoundSettings::TCPRepeatSound, .Missing = TMissing::Default},
    {.Name = "TCPRepeatSoundInterval", .Integer = &TSoundSettings::TCPRepeatSoundInterval,
     .Missing = TMissing::Default, .Rule = &rules::kTCPRepeatSoundInterval},
};

// After the serial values, written out.
inline constexpr TStoredValue<TModemSettings> kModemValues[] = {
    {.Name = "WavecomStarted", .Boolean = &TModemSettings::WavecomStarted},
    {.Name = "Ping", .Boolean = &TModemSettings::Ping},
    {.Name = "Ping timeout", .Integer = &TModemSettings::PingTimeout},
    {.Name = "MovrentStarted", .Boolean = &TModemSettings::MovrentStarted},
};

// The registry only; "WNDSTATE" follows, written out. The left edge is not stored.
inline constexpr TStoredValue<TWindowPlacement> kWindowValues[] = {
    {.Name = "WNDTOP", .Integer = &TWindowPlacement::Top, .Stored = TStored::RegistryOnly},
    {.Name = "WNDHEIGHT", .Integer = &TWindowPlacement::Height, .Stored = TStored::RegistryOnly},
    {.Name = "WNDWIDTH", .Integer = &TWindowPlacement::Width, .Stored = TStored::RegistryOnly},
};

// ---- The saves both forms share --------------------------------------------------------

// `objects` is the same writer in the registry, section "Objects" in a file. The registry
// keeps a stored data password while the engine has none of its own (`password` false).
template <class Writer>
void WriteMessageReceiving(const TReceiving& mr, Writer& w, Writer& objects, bool password)
{
    SaveValues(kReceivingValues, mr, w);
    if (password)
        w.Text("Password", mr.Password);
    w.Integer("CloseConnections", mr.CloseConnections ? 1 : 0);
    for (std::size_t i = 0; i < kInternalEventCount; ++i)
        w.Text(kInternalEvents[i].ValueName, mr.EventCodes[i]);
    w.Integer("EventGenerationSwitches", mr.EventGenerationSwitches());
    SaveValues(kObjectsValues, mr, objects);
}

template <class Writer>
void WriteExternalTCP(const TExternalTCPSettings& tcp, Writer& w)
{
    // The operator's intent is kept, not whether the peer happens to be connected now:
    // one dropped connection must not switch forwarding off after a restart.
    w.Boolean("Started", tcp.Reconnect);
    SaveValues(kExternalTCPValues, tcp, w);
}

template <class Writer>
void WriteExternalCOM(const TExternalCOMSettings& com, Writer& w)
{
    // The operator's intent, like the TCP output: a port that is closed for the moment (the
    // engine stopping, a device unplugged) is opened again at the next start.
    w.Boolean("Started", com.Started);
    WriteSerial(com.Port, w);
    SaveValues(kExternalCOMValues, com, w);
}

// Either part may be missing: the service has no window, the panel no engine.
template <class Writer>
void WriteGeneral(const TGeneralSettings* engine, const TWindowGeneralSettings* window, Writer& w)
{
    if (window)
        SaveValues(kWindowGeneralValues, *window, w);
    if (engine)
        SaveValues(kGeneralValues, *engine, w);
}

template <class Writer>
void WriteModem(const TModemSettings& modem, Writer& w)
{
    WriteSerial(modem.Port, w);
    SaveValues(kModemValues, modem, w);
}

} // namespace tarvo::link::stored
