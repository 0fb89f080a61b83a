// The settings values' own rules (the event switches, the data password, sound file names,
// a window brought onto the screen), the device listeners' records in both forms, and the
// program version. The groups and their store are in SettingsGroups.h and SettingsStore.cpp.
#include "link/Settings.h"

#include "link/SettingsGroups.h"
#include "link/SettingsRules.h"

namespace tarvo::link {

using platform::TIniFile;
using platform::TRegistry;
using stored::Close;
using stored::OpenToSave;
using stored::Refuse;
using stored::S;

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
    // The password is valid when the data password rule gives no reason of refusal.
    return !ReasonOfRefusal(rules::kDataPassword, password);
}

std::optional<QString> SoundFileNameOf(const QString& value)
{
    // lastIndexOf gives -1 when a separator is absent, so cut + 1 is 0 and the whole value is
    // kept; "C:\snd\a.wav" keeps "a.wav", and a trailing separator leaves an empty name and no
    // value.
    const qsizetype cut = std::max(value.lastIndexOf(QLatin1Char('\\')), value.lastIndexOf(QLatin1Char('/')));
    const QString name = value.mid(cut + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QChar c : name) {
        // A control character or ':' anywhere in the name makes it unusable.
        if (c.unicode() < 0x20 || c == QLatin1Char(':'))
            return std::nullopt;
    }
    return name;
}

TWindowPlacement FitOnScreen(TWindowPlacement p, int screenWidth, int screenHeight)
{
    // Only values past the screen's size are changed; negative values pass unchanged. A Left of
    // 3000 on a 1920-wide screen becomes 384.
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

// ---- TTCPConnectionInfo --------------------------------------------------------------

namespace {

// The value names of one kind of listener; both kinds share the registry key.
struct TListenerValues {
    const char* Section; // INI section
    const char* Started;
    const char* Port;
    const char* IP;
};
// TCP and UDP share the registry key but not value names; in INI form they differ by section.
constexpr TListenerValues kTCPValues{"TCP", "Started", "Port", "IP"};
constexpr TListenerValues kUDPValues{"UDP", "StartedUDP", "PortUDP", "IPUDP"};

void Load(TTCPConnectionInfo& info, TRegistry& registry, const QString& root, const TListenerValues& names)
{
    // The port is reset to the default before the key is opened, so a missing key leaves the
    // default port; Started and IP then keep their previous values.
    info.Port = TTCPConnectionInfo::kDefaultPort;
    if (!registry.OpenKey(root + info.RegistryKey, false))
        return;
    // A value of another kind is named, as every stored value that cannot be taken is.
    const auto ofAnotherKind = [&](const char* name) {
        // A value that exists but reads as no integer counts as another kind; a missing value is
        // not reported.
        return registry.ValueExists(S(name)) && !registry.ReadInteger(S(name));
    };
    if (ofAnotherKind(names.Started))
        Refuse(nullptr, S("the stored %1 is not stored as a number; the %2 device listeners are not started")
                            .arg(S(names.Started), S(names.Section)));
    info.Started = registry.ReadBool(S(names.Started)).value_or(false);
    if (ofAnotherKind(names.Port))
        Refuse(nullptr, S("the stored %1 is not stored as a number; port %2 is used").arg(S(names.Port)).arg(info.Port));
    // A port beyond 65535 would bind another port; the listeners keep the default.
    const int port = registry.ReadInteger(S(names.Port)).value_or(info.Port);
    if (const auto reason = ReasonOfRefusal(rules::kTCPListenerPort, QString::number(port)))
        Refuse(nullptr, S("the stored %1 %2; port %3 is used").arg(S(names.Port), *reason).arg(info.Port));
    else
        info.Port = port;
    // The key is closed only on this path, because it was opened above.
    registry.CloseKey();
}

void Save(const TTCPConnectionInfo& info, TRegistry& registry, const QString& root, const TListenerValues& names)
{
    // When the key cannot be opened for saving, nothing is written.
    if (!OpenToSave(registry, root + info.RegistryKey))
        return;
    registry.WriteBool(S(names.Started), info.Started);
    registry.WriteInteger(S(names.Port), info.Port);
    // IP is written only in the registry form; the INI forms carry only Started and Port.
    registry.WriteString(S(names.IP), info.IP);
    Close(registry);
}

void Load(TTCPConnectionInfo& info, const TIniFile& file, const TListenerValues& names)
{
    // The INI form applies no port rule, and missing values take false and kDefaultPort rather
    // than the current values.
    info.Started = file.ReadBool(S(names.Section), S(names.Started), false);
    info.Port = file.ReadInteger(S(names.Section), S(names.Port), TTCPConnectionInfo::kDefaultPort);
}

void Save(const TTCPConnectionInfo& info, TIniFile& file, const TListenerValues& names)
{
    file.WriteBool(S(names.Section), S(names.Started), info.Started);
    file.WriteInteger(S(names.Section), S(names.Port), info.Port);
}

} // namespace

// Each of these wrappers picks the value names of its kind for the shared Load and Save routines.
void TTCPConnectionInfo::LoadTCP(TRegistry& registry, const QString& root)
{
    Load(*this, registry, root, kTCPValues);
}

void TTCPConnectionInfo::LoadUDP(TRegistry& registry, const QString& root)
{
    Load(*this, registry, root, kUDPValues);
}

void TTCPConnectionInfo::SaveTCP(TRegistry& registry, const QString& root) const
{
    Save(*this, registry, root, kTCPValues);
}

void TTCPConnectionInfo::SaveUDP(TRegistry& registry, const QString& root) const
{
    Save(*this, registry, root, kUDPValues);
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

QString GetProgramVersion()
{
    // TARVO_VERSION must be defined as a string literal when the program is built.
    return QStringLiteral(TARVO_VERSION);
}

} // namespace tarvo::link
