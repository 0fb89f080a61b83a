// The pieces both forms of the settings groups read and write values with.
#include "link/SettingsGroups.h"

#include <mutex>
#include <set>

Q_LOGGING_CATEGORY(lcSettings, "tarvo.settings")

namespace tarvo::link::stored {

using platform::TIniFile;
using platform::TRegistry;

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

namespace {

// By the rules the link judges these values by; the reason never quotes a control character.
void TakePortName(QString& field, const QString& value, ISettingsHost* host)
{
    if (const auto reason = ReasonOfRefusal(rules::kCOMPortName, value))
        Refuse(host, S("The stored serial port %1; the port in use was kept.").arg(*reason));
    else
        field = value;
}

} // namespace

void TakeSoundFile(QString& field, const QString& value, const TSettingRule& rule, ISettingsHost* host)
{
    if (const auto reason = ReasonOfRefusal(rule, value))
        Refuse(host, S("The stored %1 %2; the sound in use was kept.").arg(S(rule.Name), *reason));
    else
        field = *SoundFileNameOf(value);
}

namespace {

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

} // namespace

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

namespace {

// The root files whose saves fail now. Whatever fails one save (a full disk, a file that
// cannot be read) fails every save of a start and of a stop alike: it is said at the first
// failure, and its end at the first save that goes through again.
struct TFailingSaves {
    std::mutex Mutex;
    std::set<QString> Files;
};

TFailingSaves& FailingSaves()
{
    static TFailingSaves failing;
    return failing;
}

void SaveFailed(const TRegistry& r)
{
    {
        TFailingSaves& failing = FailingSaves();
        const std::lock_guard lock(failing.Mutex);
        if (!failing.Files.insert(r.FilePath()).second)
            return;
    }
    qCWarning(lcSettings).noquote()
        << QStringLiteral("cannot save settings: %1; the settings in use stay unsaved until a save goes through")
               .arg(r.LastError());
}

void Saved(const TRegistry& r)
{
    {
        TFailingSaves& failing = FailingSaves();
        const std::lock_guard lock(failing.Mutex);
        if (failing.Files.erase(r.FilePath()) == 0)
            return;
    }
    qCInfo(lcSettings).noquote() << "settings are saved again in" << r.FilePath();
}

} // namespace

bool OpenToSave(TRegistry& r, const QString& key, bool operatorsWord)
{
    if (operatorsWord)
        r.ReplaceJunk();
    if (r.OpenKey(key, true))
        return true;
    SaveFailed(r);
    return false;
}

void Close(TRegistry& r)
{
    if (r.CloseKey())
        Saved(r);
    else
        SaveFailed(r);
}

} // namespace tarvo::link::stored
