// The registry form of the settings groups: the engine's values (and the main window's own
// ones) loaded at the engine start, with their side effects, and saved at the stop and on
// the operator's word. A stored value that cannot be taken, or a key that damage may have
// reached, holds its group, so that the stop does not write the fallbacks over it.
#include "link/Settings.h"

#include "link/LinkFields.h"
#include "link/OptionsPassword.h"
#include "link/SettingsGroups.h"

namespace tarvo::link {

using platform::TRegistry;
using namespace stored;

namespace {

// Builds a group's key path under the root key, joined by a backslash: Key("Sounds") gives the
// root key, then "\Sounds".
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
// The General group lives in the root key itself, not in a subkey; LoadTCP appends each
// connection's RegistryKey to it.
const QString kGeneralKey = QString::fromLatin1(kRootKey);

// The fallback is used whenever ReadInteger gives no value, whether the value is absent or not
// stored as a number.
int Int(const TRegistry& r, const char* name, int fallback)
{
    return r.ReadInteger(S(name)).value_or(fallback);
}

} // namespace

// For each value kept in registry form: when it is absent, or cannot be read in its kind, and its
// Missing setting gives a default for the registry, the field takes the matching field of a
// value-initialized G. Otherwise the field keeps what the group already held. `r` may be null when
// the key was not found. The short-circuit in `present` ensures `*r` is only used when `r` is set.
template <class G, std::size_t N>
void TSettingsStore::LoadFromRegistry(const TStoredValue<G> (&values)[N], G& group, const TRegistry* r,
                                      const TGroup* held)
{
    const G defaults{};
    for (const TStoredValue<G>& v : values) {
        if (!Holds(v.Stored, TForm::Registry))
            continue;
        // WrittenOnly values are saved but never read back, so they always count as absent here.
        const bool present = r && v.Stored != TStored::WrittenOnly && r->ValueExists(S(v.Name));
        if ((!present || !ReadStored(v, group, *r, held)) && GivesDefault(v.Missing, TForm::Registry))
            SetDefault(v, group, defaults);
    }
}

// Returns false only when the value cannot be read in its expected kind, which lets the caller
// apply the default. A value refused by its rule still returns true on the integer and ruled-text
// paths. The field then keeps the value in use instead of a default, and TakeStored has already
// noted the refusal.
template <class G>
bool TSettingsStore::ReadStored(const TStoredValue<G>& v, G& group, const TRegistry& r, const TGroup* held)
{
    const QString name = S(v.Name);
    if (v.Integer) {
        int& field = group.*v.Integer;
        // A stored 0 reads as 1 for these values. An unreadable value compares unequal to 0 and
        // goes on to the other branches.
        if (v.ZeroMeansOne && r.ReadInteger(name) == 0)
            field = 1;
        else if (v.Rule)
            TakeStored(held, r, v.Name, *v.Rule, field, v.Seconds ? 1000 : 1);
        else if (const auto value = r.ReadInteger(name))
            field = *value;
        else
            return false;
        return true;
    }
    // An unreadable boolean leaves the field as it was and returns false, so LoadFromRegistry may
    // put the default in.
    if (v.Boolean) {
        const auto value = r.ReadBool(name);
        if (value)
            group.*v.Boolean = *value;
        return value.has_value();
    }
    QString& field = group.*v.Text;
    const auto value = r.ReadString(name);
    // A value with its own taker gets the raw text, the rule and the host, and decides for itself
    // what the field becomes.
    if (v.Take) {
        if (value)
            v.Take(field, *value, *v.Rule, m_host);
        return value.has_value();
    }
    // Unruled values, and a stored empty string where EmptyTaken allows it, are taken as stored
    // without any check.
    if (!v.Rule || (v.EmptyTaken && value == QString())) {
        if (value)
            field = *value;
        return value.has_value();
    }
    // UpperCase applies only when the stored text passed its rule; a refused one leaves the field
    // untouched.
    if (TakeStored(held, r, v.Name, *v.Rule, field) && v.UpperCase)
        field = field.toUpper();
    return true;
}

// First tries to write a pending password loss, then opens the key. Junk is replaced and the key
// opened for the operator's word only when not at the stop. If the key cannot be opened, nothing
// is written and false is returned.
template <class Write>
bool TSettingsStore::SaveGroup(const QString& file, const QString& key, const Write& write)
{
    StorePasswordLoss(!m_atStop);
    TRegistry r(file);
    if (!OpenToSave(r, key, !m_atStop))
        return false;
    TRegistryWriter w(r);
    write(w);
    Close(r);
    return true;
}

// Any of the pointers may be null; each load and save checks the one it needs and does nothing
// without it.
TSettingsStore::TSettingsStore(TSettingsRoots roots, TSettings* engine, ISettingsHost* host,
                               TWindowGeneralSettings* window, TWindowPlacement* placement)
    : m_roots(std::move(roots)), m_engine(engine), m_host(host), m_window(window), m_placement(placement)
{
}

// NoteLoad must run before LoadDataPassword, which reads this group's Damaged mark to tell a lost
// password from one never stored. With no key, LoadFromRegistry gets null and fills in defaults.
void TSettingsStore::LoadMessageReceivingSettings()
{
    if (!m_engine)
        return;
    TMessageReceivingSettings& mr = m_engine->MessageReceiving;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kMessageReceivingKey, false);
    NoteLoad(TGroup::MessageReceiving, found, r, kMessageReceivingKey);
    const TRegistry* key = found ? &r : nullptr;
    // Only damage makes a missing password a lost one, never a refused value.
    LoadDataPassword(key);
    const TGroup group = TGroup::MessageReceiving;
    LoadFromRegistry(kReceivingValues, mr, key, &group);
    // Only a stored 1 switches it on; a missing key, an absent value or any other number gives
    // off.
    mr.CloseConnections = found && Int(r, "CloseConnections", 0) == 1;
    // An absent event code takes its default. A present one must pass its EventCode rule and is
    // then uppercased; a refused one keeps the code in use and holds the group.
    for (std::size_t i = 0; i < kInternalEventCount; ++i) {
        const char* name = kInternalEvents[i].ValueName;
        QString& code = mr.EventCodes[i];
        if (!found || !r.ValueExists(S(name)))
            code = S(kInternalEvents[i].DefaultCode);
        else if (TakeStored(&group, r, name, rules::EventCodeRule(static_cast<TInternalEvent>(i)), code))
            code = code.toUpper();
    }
    // -1 is passed when the key or the value is missing.
    mr.SetEventGenerationSwitches(found ? Int(r, "EventGenerationSwitches", -1) : -1);
    LoadFromRegistry(kObjectsValues, mr, key, &group);
    if (found)
        r.CloseKey();
    // Tries to store a loss found above as an empty password, without replacing a file the
    // registry considers junk.
    StorePasswordLoss(false);
}

// Decides the engine's password from the stored one. A stored empty text means a loss already
// recorded. A text of the wrong length is refused. An unreadable value in a damaged key, or one
// stored in another kind, is a loss. Otherwise the stored value is taken, or the factory password
// when none is stored in an undamaged file.
void TSettingsStore::LoadDataPassword(const TRegistry* key)
{
    // The factory password is only for a receiver that never stored one: standing in for
    // a stored password that could not be read, it would take reports enciphered with a
    // key the devices may not have and refuse those with the one they do. A password lost
    // to damage is stored as an empty one (StorePasswordLoss), so that the file, once
    // written again without the damaged line, never passes for one that held none.
    QString& field = m_engine->MessageReceiving.Password;
    const std::optional<QString> password = key ? key->ReadString(S("Password")) : std::nullopt;
    const bool present = key && key->ValueExists(S("Password"));
    m_passwordMissing.clear();
    m_passwordLossUnstored = false;
    if (password && password->isEmpty())
        m_passwordMissing = S("the data password stored in %1 was lost to damage and has not been set again")
                                .arg(m_roots.GroupsFile);
    else if (password && !IsValidReceiverPassword(*password))
        m_passwordMissing = S("the data password stored in %1 is not %2 characters long")
                                .arg(m_roots.GroupsFile)
                                .arg(kReceiverPasswordLength);
    else if (!password && (Load(TGroup::MessageReceiving).Damaged || present)) {
        // Only a value that is absent, not one of another kind, is marked to be written as empty
        // later.
        m_passwordMissing = S("the data password could not be read from %1, which is damaged or cannot be read")
                                .arg(m_roots.GroupsFile);
        // A value of another kind stays in the file, and says so at every start.
        m_passwordLossUnstored = !present;
    }
    // Clearing the field makes IsValidReceiverPassword fail, so MissingDataPassword keeps
    // reporting until a valid one is set.
    if (!m_passwordMissing.isEmpty()) {
        field.clear();
        m_passwordMissing += S("; enciphered reports are refused until one is set");
    } else {
        field = password.value_or(S(kDefaultReceiverPassword));
    }
}

// Acts only while a loss is unstored and the engine still lacks a valid password. The flag stays
// set unless CloseKey succeeds, so a failed write is retried on the next save.
void TSettingsStore::StorePasswordLoss(bool operatorsWord)
{
    if (!m_passwordLossUnstored || MissingDataPassword().isEmpty())
        return;
    // Fails, leaving the loss to be stored later, while the file cannot be read or is no
    // settings file that may be replaced; the registry has said why.
    TRegistry r(m_roots.GroupsFile);
    // Only the operator's word may replace a file the registry treats as junk; starts and stops
    // leave it.
    if (operatorsWord)
        r.ReplaceJunk();
    if (!r.OpenKey(kMessageReceivingKey, true))
        return;
    r.WriteString(S("Password"), QString());
    m_passwordLossUnstored = !r.CloseKey();
}

// Whether the engine holds a valid password is passed on, so the writer knows if it has a password
// of its own to store.
void TSettingsStore::SaveMessageReceivingSettings()
{
    if (!m_engine)
        return;
    Release(TGroup::MessageReceiving);
    const TMessageReceivingSettings& mr = m_engine->MessageReceiving;
    // Without a password of its own the engine leaves the stored one, readable or not.
    const bool password = IsValidReceiverPassword(mr.Password);
    const bool saved = SaveGroup(m_roots.GroupsFile, kMessageReceivingKey, [&](TRegistryWriter& w) {
        WriteMessageReceiving(mr, w, w, password);
    });
    // The missing-password message is dropped only after a save that succeeded with a valid
    // password.
    if (saved && password && !m_passwordMissing.isEmpty()) {
        qCInfo(lcSettings).noquote() << S("a data password has been set: enciphered reports are taken");
        m_passwordMissing.clear();
    }
}

// Empty as soon as the engine holds a valid password, whatever message LoadDataPassword left
// behind.
QString TSettingsStore::MissingDataPassword() const
{
    if (!m_engine || IsValidReceiverPassword(m_engine->MessageReceiving.Password))
        return {};
    return m_passwordMissing;
}

// Unlike MessageReceiving and Sounds, a missing key leaves the identifiers as they are rather than
// applying defaults.
void TSettingsStore::LoadIdentifierSettings()
{
    if (!m_engine)
        return;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kIdentifiersKey, false);
    NoteLoad(TGroup::Identifiers, found, r, kIdentifiersKey);
    if (!found)
        return;
    const TGroup group = TGroup::Identifiers;
    LoadFromRegistry(kIdentifierValues, m_engine->Identifiers, &r, &group);
    r.CloseKey();
}

void TSettingsStore::SaveIdentifierSettings()
{
    if (!m_engine)
        return;
    Release(TGroup::Identifiers);
    SaveGroup(m_roots.GroupsFile, kIdentifiersKey, [&](TRegistryWriter& w) {
        SaveValues(kIdentifierValues, m_engine->Identifiers, w);
    });
}

// After the stored values, Started decides whether to connect. When it is not stored, Started and
// Reconnect keep their current values.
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
    LoadFromRegistry(kExternalTCPValues, tcp, &r, &group);
    const auto started = r.ReadBool(S("Started"));
    r.CloseKey();
    if (!started)
        return;
    // Both flags take the stored switch even without a host, so the switch is saved back as read.
    tcp.Reconnect = tcp.Started = *started;
    // A failed connect leaves both flags set: the sender keeps trying.
    if (*started && m_host && !m_host->ConnectExternalTCP(tcp))
        m_host->BroadcastLine(S("Msg=") + linkfields::kCannotStartExternalTCP.toString());
}

void TSettingsStore::SaveExternalTCPSettings()
{
    if (!m_engine)
        return;
    Release(TGroup::ExternalTCP);
    SaveGroup(m_roots.GroupsFile, kExternalTCPKey, [&](TRegistryWriter& w) {
        WriteExternalTCP(m_engine->ExternalTCP, w);
    });
}

// The serial port is read before the other values of the group.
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
    LoadFromRegistry(kExternalCOMValues, com, &r, &group);
    const bool open = r.ReadBool(S("Started")).value_or(false);
    r.CloseKey();
    if (!open)
        return;
    // The stored switch is the operator's wish: a port that cannot be opened at the start
    // stays switched on (and so is saved so at the stop) and is tried again.
    com.Started = m_host != nullptr;
    if (m_host && !m_host->OpenExternalCOM(com))
        m_host->BroadcastLine(S("Msg=Cannot open external COM port !!!"));
}

void TSettingsStore::SaveExternalCOMSettings()
{
    if (!m_engine)
        return;
    Release(TGroup::ExternalCOM);
    SaveGroup(m_roots.GroupsFile, kExternalCOMKey, [&](TRegistryWriter& w) {
        WriteExternalCOM(m_engine->ExternalCOM, w);
    });
}

// This group gets no NoteLoad or group to hold, so it never appears in ReportLoadedGroups, and
// refusals here do not hold any group.
void TSettingsStore::LoadStateCheckingSettings()
{
    if (!m_engine)
        return;
    TRegistry r(m_roots.GroupsFile);
    if (!r.OpenKey(kStateCheckingKey, false))
        return;
    // No part of the receiver writes this group: nothing to hold.
    LoadFromRegistry(kStateCheckingValues, m_engine->MessageReceiving, &r, nullptr);
    r.CloseKey();
}

// Needs neither the engine nor the window; each part loads only when its pointer is set.
void TSettingsStore::LoadGeneralSettings()
{
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kGeneralKey, false);
    NoteLoad(TGroup::General, found, r, kGeneralKey);
    // Without the key only the options password is cleared; the other general fields keep their
    // values.
    if (!found) {
        if (m_engine)
            m_engine->General.OptPassword.clear();
        return;
    }
    const TGroup group = TGroup::General;
    if (m_window)
        LoadFromRegistry(kWindowGeneralValues, *m_window, &r, &group);
    if (m_engine) {
        LoadFromRegistry(kGeneralValues, m_engine->General, &r, &group);
        // The stored password may be in the legacy form; normalizing here means the engine only
        // sees the normalized form.
        m_engine->General.OptPassword = NormalizeOptionsPassword(m_engine->General.OptPassword);
    }
    r.CloseKey();
}

// Saves even without an engine, passing null so that only the window's general values are written.
void TSettingsStore::SaveGeneralSettings()
{
    Release(TGroup::General);
    SaveGroup(m_roots.GroupsFile, kGeneralKey, [&](TRegistryWriter& w) {
        WriteGeneral(m_engine ? &m_engine->General : nullptr, m_window, w);
    });
}

void TSettingsStore::LoadSoundSettings()
{
    if (!m_engine)
        return;
    TRegistry r(m_roots.GroupsFile);
    const bool found = r.OpenKey(kSoundsKey, false);
    NoteLoad(TGroup::Sounds, found, r, kSoundsKey);
    const TGroup group = TGroup::Sounds;
    // A missing key gives null, so every sound value falls back to its default.
    LoadFromRegistry(kSoundValues, m_engine->Sounds, found ? &r : nullptr, &group);
    if (found)
        r.CloseKey();
    // Runs whether or not the key was found, since the sound values may have changed either way.
    if (m_host)
        m_host->ResetSoundState();
}

void TSettingsStore::SaveSoundSettings()
{
    if (!m_engine)
        return;
    Release(TGroup::Sounds);
    SaveGroup(m_roots.GroupsFile, kSoundsKey, [&](TRegistryWriter& w) {
        SaveValues(kSoundValues, m_engine->Sounds, w);
    });
}

// The window group is not noted or held, so refused or damaged values never stop its save.
void TSettingsStore::LoadWindowSettings(int screenWidth, int screenHeight)
{
    if (!m_placement)
        return;
    TRegistry r(m_roots.GroupsFile);
    if (r.OpenKey(kWindowKey, false)) {
        LoadFromRegistry(kWindowValues, *m_placement, &r, nullptr);
        // WNDSTATE defaults to 1 when absent. Values outside 0..2 are ignored: a stored 3 keeps
        // the state already set.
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
    SaveGroup(m_roots.GroupsFile, kWindowKey, [&](TRegistryWriter& w) {
        SaveValues(kWindowValues, *m_placement, w);
        w.Integer("WNDSTATE", m_placement->State);
    });
}

// Modem settings come from their own file and are not noted, held or reported.
void TSettingsStore::LoadModemSettings(TModemSettings& modem)
{
    TRegistry r(m_roots.ModemFile);
    if (!r.OpenKey(kModemKey, false))
        return;
    ReadSerial(modem.Port, r, m_host);
    LoadFromRegistry(kModemValues, modem, &r, nullptr);
    r.CloseKey();
}

void TSettingsStore::SaveModemSettings(const TModemSettings& modem)
{
    SaveGroup(m_roots.ModemFile, kModemKey, [&](TRegistryWriter& w) { WriteModem(modem, w); });
}

void TSettingsStore::LoadTCP(TTCPConnectionInfo& info)
{
    TRegistry r(m_roots.GroupsFile);
    info.LoadTCP(r, kGeneralKey);
    // Found is judged by the connection's own key under the root, not by the root key.
    NoteLoad(TGroup::TCPConnection, r.KeyExists(kGeneralKey + info.RegistryKey), r, kGeneralKey + info.RegistryKey);
}

// UDP listener settings are not noted, so they never appear in the load report.
void TSettingsStore::LoadUDP(TTCPConnectionInfo& info)
{
    TRegistry r(m_roots.GroupsFile);
    info.LoadUDP(r, kGeneralKey);
}

// Stores a pending password loss first, since this save is the operator's act and may replace
// junk.
void TSettingsStore::SaveTCP(const TTCPConnectionInfo& info)
{
    StorePasswordLoss(true);
    TRegistry r(m_roots.GroupsFile);
    r.ReplaceJunk(); // the listeners are saved as the operator switches them
    info.SaveTCP(r, kGeneralKey);
}

void TSettingsStore::SaveUDP(const TTCPConnectionInfo& info)
{
    StorePasswordLoss(true);
    TRegistry r(m_roots.GroupsFile);
    r.ReplaceJunk(); // the listeners are saved as the operator switches them
    info.SaveUDP(r, kGeneralKey);
}

namespace {

// The groups' names as the settings file spells their keys, in TGroup order.
const char* const kGroupNames[] = {"MessageReceiving", "Identifiers", "External COM port", "External TCP",
                                   "General",          "Sounds",      "TCPConnection"};

} // namespace

// Fields not named take their defaults, so noting a load again clears an earlier Refused mark.
void TSettingsStore::NoteLoad(TGroup group, bool found, const TRegistry& r, const QString& key)
{
    Load(group) = TGroupLoad{.Loaded = true, .Found = found, .Damaged = r.KeyMayBeDamaged(key)};
}

// An absent value returns false without a refusal. The value is scaled in 64 bits and checked as
// text. A stored 300 with scale 1000 becomes "300000", which a 0..255000 rule refuses, leaving the
// field unchanged.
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
    // A value stored in another kind is refused with its own reason instead of being passed to the
    // rule.
    const auto reason = value ? ReasonOfRefusal(rule, *value) : std::optional<QString>(S("is not stored as a text"));
    if (reason) {
        RefuseStored(group, name, *reason);
        return false;
    }
    field = *value;
    return true;
}

// Marking the group Refused is what makes SaveAtEngineStop skip it. Without a group, only the
// message is given.
void TSettingsStore::RefuseStored(const TGroup* group, const char* name, const QString& reason)
{
    if (group)
        Load(*group).Refused = true;
    Refuse(m_host, S("%1: the stored %2 %3; the value in use was kept%4.")
                       .arg(m_roots.GroupsFile, S(name), reason,
                            group ? S(" and the stored one is not written over unless changed") : QString()));
}

// Only groups loaded since the start count. Damage is reported in preference to plain defaults,
// and any missing data password is warned about last.
void TSettingsStore::ReportLoadedGroups() const
{
    QStringList defaults;
    QStringList damaged;
    bool anyFound = false;
    for (std::size_t g = 0; g < kGroupCount; ++g) {
        if (!m_loads[g].Loaded)
            continue;
        anyFound = anyFound || m_loads[g].Found;
        if (!m_loads[g].Found)
            defaults << S(kGroupNames[g]);
        if (m_loads[g].Damaged)
            damaged << S(kGroupNames[g]);
    }
    const QString& file = m_roots.GroupsFile;
    const QString none = S("none");
    // Refused values were named as they were loaded, and are no damage.
    if (!damaged.isEmpty())
        qCWarning(lcSettings).noquote() << S("the settings file %1 is damaged or cannot be read: defaults for %2; not "
                                             "saved at stop unless changed: %3")
                                               .arg(file, defaults.isEmpty() ? none : defaults.join(S(", ")),
                                                    damaged.join(S(", ")));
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
    return m_loads[static_cast<std::size_t>(TGroup::ExternalTCP)].Damaged;
}

bool TSettingsStore::ExternalCOMMayBeDamaged() const
{
    return m_loads[static_cast<std::size_t>(TGroup::ExternalCOM)].Damaged;
}

// Saves each loaded group unless it was damaged or had a refused value. A damaged group is counted
// as damaged even if it also had a refused value. The window and TCP connection settings are not
// saved here.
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
    QStringList damaged;
    QStringList refused;
    // While set, SaveGroup neither replaces junk nor stores the password loss as the operator's
    // word.
    m_atStop = true;
    for (const auto& [group, save] : saves) {
        const QString name = S(kGroupNames[static_cast<std::size_t>(group)]);
        if (Load(group).Damaged)
            damaged << name;
        else if (Load(group).Refused)
            refused << name;
        else
            (this->*save)();
    }
    m_atStop = false;
    if (!damaged.isEmpty())
        qCWarning(lcSettings).noquote() << S("not saved at stop, as %1 was damaged or could not be read when they were "
                                             "loaded: %2")
                                               .arg(m_roots.GroupsFile, damaged.join(S(", ")));
    if (!refused.isEmpty())
        qCInfo(lcSettings).noquote() << S("not saved at stop, so that the stored values refused at the start stay in "
                                          "%1: %2")
                                            .arg(m_roots.GroupsFile, refused.join(S(", ")));
}

} // namespace tarvo::link
