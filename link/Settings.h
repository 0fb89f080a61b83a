// The receiver's settings: one group of values per registry key under "\Software\Ostrel",
// each with its load and save routine, against the registry (the engine's own values,
// with their side effects) or against an INI file (the windows' copy, for the settings
// import and export). Value names keep the spelling the stored settings use.
#pragma once

#include "link/SerialSettings.h"

#include "platform/IniFile.h"
#include "platform/Registry.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarvo::link {

struct TSettingRule;
namespace stored {
template <class G>
struct TStoredValue; // one value of a group as it is stored (SettingsGroups.h)
}

// ---- Groups ------------------------------------------------------------------------

// The receiver's own events, in the order of their EventGenerationSwitches bits.
enum class TInternalEvent : int {
    GPRSdeviceLost = 0,
    GPRSdeviceRestored,
    GSMdeviceLost,
    GSMdeviceRestored,
    GSMdeviceMode,
    ConfigMode,
    GSMmodemDisconnected,
    GSMmodemConnected,
    GSMmodemOffline,
    GSMmodemOnline,
    ConnectionTrouble,
    ConnectionRestore,
};
constexpr std::size_t kInternalEventCount = 12;

struct TInternalEventInfo {
    const char* ValueName;   // settings value of its event code
    const char* DefaultCode; // 9 characters: qualifier letter, event code, group, zone
};
inline constexpr std::array<TInternalEventInfo, kInternalEventCount> kInternalEvents = {{
    {"GPRSdeviceLostEvent", "E76200000"},
    {"GPRSdeviceRestoredEvent", "R76200000"},
    {"GSMdeviceLostEvent", "E75200000"},
    {"GSMdeviceRestoredEvent", "R75200000"},
    {"GSMdeviceModeEvent", "R75599000"},
    {"ConfigModeEvent", "E62799000"},
    {"GSMmodemDisconnectedEvent", "E00000000"},
    {"GSMmodemConnectedEvent", "R00000000"},
    {"GSMmodemOfflineEvent", "E00000000"},
    {"GSMmodemOnlineEvent", "R00000000"},
    {"ConnectionTroubleEvent", "E35000000"},
    {"ConnectionRestoreEvent", "R35000000"},
}};

constexpr const char* kDefaultReceiverPassword = "907518";
constexpr int kReceiverPasswordLength = 6;

// Size limit of the log of undecodable messages (engine/BadMessageLog.h); a stored value
// below the minimum is refused like any value out of its range.
constexpr int kDefaultBadMessagesMaxSize = 10 * 1024 * 1024;
constexpr int kMinBadMessagesMaxSize = 64 * 1024;

struct TMessageReceivingSettings {
    int GPRSLastSignal = 120;
    int GSMLastSignal = 300;
    int GPRSRecoveryCount = 2;
    int GSMRecoveryCount = 2;
    int PingTimeMultiplier = 1;
    int PingTimeError = 20;
    int GSMPingTimeMultiplier = 1;
    int GSMPingTimeError = 20;
    QString Password = QString::fromLatin1(kDefaultReceiverPassword);
    bool CloseConnections = false;
    std::array<QString, kInternalEventCount> EventCodes = DefaultEventCodes();
    std::array<bool, kInternalEventCount> EventEnabled = AllEnabled();
    bool RemoveAllObjectsOnStart = false;
    bool RemoveAllObjectsOnStartOnce = false;
    int BadMessagesMaxSize = kDefaultBadMessagesMaxSize; // bytes; registry only

    QString& EventCode(TInternalEvent e) { return EventCodes[static_cast<std::size_t>(e)]; }
    const QString& EventCode(TInternalEvent e) const { return EventCodes[static_cast<std::size_t>(e)]; }
    bool& Enabled(TInternalEvent e) { return EventEnabled[static_cast<std::size_t>(e)]; }
    bool Enabled(TInternalEvent e) const { return EventEnabled[static_cast<std::size_t>(e)]; }
    // The sum of 2^k over the enabled events k (4095 when all are); a stored -1 also
    // means all.
    int EventGenerationSwitches() const;
    void SetEventGenerationSwitches(int switches);

    static std::array<QString, kInternalEventCount> DefaultEventCodes();
    static std::array<bool, kInternalEventCount> AllEnabled();
    bool operator==(const TMessageReceivingSettings&) const = default;
};

// A receiver password is the key of the device ciphers: exactly 6 characters, none of them a
// control character or ";" (the data password rule of SettingsRules.h).
bool IsValidReceiverPassword(const QString& password);

struct TIdentifierSettings {
    QString ReceiverNr;
    QString LineNr;
    QString ObjectNr;
    QString Classificator; // registry only
    QString GPRSDeviceLost;
    QString GSMDeviceLost;
    QString GPRSConnectionLost;
    QString GSMConnectionLost;
    QString GPRSConnectionRestored;
    QString GSMConnectionRestored;
    bool operator==(const TIdentifierSettings&) const = default;
};

struct TExternalTCPSettings {
    QString Host;
    int Port = 0;
    int HeartbeatIntervalMs = 1000;
    bool HeartbeatEnabled = false;
    // The engine: forwarding over TCP is wanted (Reconnect) and started (Started). The
    // windows: their copy of the reconnect flag and the options dialog's switch.
    bool Reconnect = false;
    bool Started = false;
    bool operator==(const TExternalTCPSettings&) const = default;
};

struct TExternalCOMSettings {
    TSerialSettings Port;
    int HeartbeatIntervalMs = 1000;
    bool Started = false; // the forwarding serial port is (to be) open
    bool operator==(const TExternalCOMSettings&) const = default;
};

struct TGeneralSettings {
    QString OptPassword; // hashed (OptionsPassword.h); empty: no password
    int ModemType = 0;   // 0 the maker's GSM receiver modem, 1 a generic GSM modem
    bool operator==(const TGeneralSettings&) const = default;
};

// The main window's own values stored with the general settings.
struct TWindowGeneralSettings {
    int GridRefreshInterval = 0;
    bool RefreshGridEnabled = false;
    bool ShowIncomingMessages = false;
    bool ShowIncomingPings = false;
    bool operator==(const TWindowGeneralSettings&) const = default;
};

struct TSoundSettings {
    bool COMSoundEnabled = true;
    QString COMSoundFileName = QStringLiteral("COMSOUND.wav"); // a plain name inside Sounds/
    bool COMRepeatSound = true;
    int COMRepeatSoundInterval = 3;
    bool TCPSoundEnabled = true;
    QString TCPSoundFileName = QStringLiteral("TCPSOUND.wav");
    bool TCPRepeatSound = true;
    int TCPRepeatSoundInterval = 5;
    bool operator==(const TSoundSettings&) const = default;
};

// The alarm state, carried with the sound settings on the link. The engine's forwarding
// keeps it; the windows hold a copy.
struct TSoundState {
    bool ComSoundPending = false;
    std::uint8_t ComRepeatCounter = 0;
    std::uint8_t ComUnackCount = 0;
    bool TcpSoundPending = false;
    std::int32_t TcpRepeatCounter = 0;
    bool operator==(const TSoundState&) const = default;
};

// A sound file name from settings or a file: a plain name inside Sounds/. A path (such
// as one written on Windows) keeps only its last part; no value for a name that cannot
// be a plain file name there.
std::optional<QString> SoundFileNameOf(const QString& value);

struct TModemSettings {
    TSerialSettings Port;
    bool WavecomStarted = false;
    bool Ping = false;
    int PingTimeout = 0; // ms
    bool MovrentStarted = false;
    bool operator==(const TModemSettings&) const = default;
};

struct TWindowPlacement {
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;
    int State = 1; // 0 maximized, 1 normal, 2 minimized
    bool operator==(const TWindowPlacement&) const = default;
};

// Brings a stored placement onto a screen of the given size.
TWindowPlacement FitOnScreen(TWindowPlacement placement, int screenWidth, int screenHeight);

// The device listeners of one kind (TCP or UDP).
class TTCPConnectionInfo {
public:
    static constexpr int kDefaultPort = 8766;

    int Port = kDefaultPort;
    QString IP; // written, never read back
    bool Started = false;
    QString RegistryKey = QStringLiteral("\\TCPConnection");

    // Registry forms read and write under `RegistryKey` of `root` (the store's root key).
    void LoadTCP(platform::TRegistry& registry, const QString& root);
    void LoadUDP(platform::TRegistry& registry, const QString& root);
    // `Started` is the operator's wish, whatever the listeners could bind.
    void SaveTCP(platform::TRegistry& registry, const QString& root) const;
    void SaveUDP(platform::TRegistry& registry, const QString& root) const;
    // INI forms: sections "TCP" and "UDP".
    void LoadTCP(const platform::TIniFile& file);
    void LoadUDP(const platform::TIniFile& file);
    void SaveTCP(platform::TIniFile& file) const;
    void SaveUDP(platform::TIniFile& file) const;

    bool operator==(const TTCPConnectionInfo&) const = default;
};

// Every group the engine keeps (and the windows copy).
struct TSettings {
    TMessageReceivingSettings MessageReceiving;
    TIdentifierSettings Identifiers;
    TExternalTCPSettings ExternalTCP;
    TExternalCOMSettings ExternalCOM;
    TGeneralSettings General;
    TSoundSettings Sounds;
    TTCPConnectionInfo TCPInfo;
    TTCPConnectionInfo UDPInfo;
    TModemSettings Modem;
    bool operator==(const TSettings&) const = default;
};

// What loads and saves need of the engine beyond its values. The engine (and the tests)
// implement it; the panel has no engine and passes none.
class ISettingsHost {
public:
    virtual ~ISettingsHost() = default;
    // Connects the forwarding TCP peer now; false when that fails.
    virtual bool ConnectExternalTCP(const TExternalTCPSettings& settings) = 0;
    // Opens the forwarding serial port the stored settings switch on; false when that
    // fails now (it stays switched on and is tried again).
    virtual bool OpenExternalCOM(const TExternalCOMSettings& settings) = 0;
    // A line for every window ("Msg=...").
    virtual void BroadcastLine(const QString& text) = 0;
    // The alarm-sound state restarts from the newly loaded sound settings.
    virtual void ResetSoundState() = 0;
    // A value from settings or a file was refused and the old one kept.
    virtual void ReportRefusal(const QString& text) = 0;
};

// ---- Store ---------------------------------------------------------------------------

// Which root holds which groups: the standalone receiver and the panel keep everything in
// the current user's root; the service keeps its groups in the local machine's root and
// the modem settings in its account's current-user root.
struct TSettingsRoots {
    QString GroupsFile; // root of every group but Modem
    QString ModemFile;  // root of the Modem group
};

constexpr const char* kRootKey = "\\Software\\Ostrel";

class TSettingsStore {
public:
    // `engine` and `host` are the engine's values and side effects; `window` the main
    // window's own values. Either may be missing, as in the service and the panel.
    TSettingsStore(TSettingsRoots roots, TSettings* engine, ISettingsHost* host,
                   TWindowGeneralSettings* window = nullptr, TWindowPlacement* placement = nullptr);


    // Registry forms: the engine's values (and the window's own ones).
    void LoadMessageReceivingSettings();
    void SaveMessageReceivingSettings();
    void LoadIdentifierSettings();
    void SaveIdentifierSettings();
    void LoadExternalTCPSettings();
    void SaveExternalTCPSettings();
    void LoadExternalCOMSettings();
    void SaveExternalCOMSettings();
    void LoadStateCheckingSettings();
    void LoadGeneralSettings();
    void SaveGeneralSettings();
    void LoadSoundSettings();
    void SaveSoundSettings();
    void LoadWindowSettings(int screenWidth, int screenHeight);
    void SaveWindowSettings();
    void LoadModemSettings(TModemSettings& modem);
    void SaveModemSettings(const TModemSettings& modem);
    // The device listeners' records (also without an engine, for the windows' copies).
    void LoadTCP(TTCPConnectionInfo& info);
    void LoadUDP(TTCPConnectionInfo& info);
    // Only an operator's change saves them: a start, a stop or a bind that fails never does.
    void SaveTCP(const TTCPConnectionInfo& info);
    void SaveUDP(const TTCPConnectionInfo& info);

    // After the engine start's loads: one log line naming the groups that fell back to
    // their defaults, which says that the settings file is damaged or unreadable only when
    // it is, and one when the engine has no data password (below). Refused values were
    // named as they were loaded.
    void ReportLoadedGroups() const;
    // Why the engine has no data password (a sentence for the log and the windows), empty
    // while it has one. Only a settings file without a MessageReceiving group gives the
    // factory password; a stored one that could not be read, or is no password, leaves the
    // engine without until the operator sets one, and is not written over meanwhile. One
    // that could not be read is stored as an empty one, so every later start is without
    // too (StorePasswordLoss).
    QString MissingDataPassword() const;
    // Whether damage may have taken stored values of a forwarding group when the engine
    // start loaded it (see SaveAtEngineStop), until the group is saved again.
    bool ExternalTCPMayBeDamaged() const;
    bool ExternalCOMMayBeDamaged() const;
    // The engine stop's saves: MessageReceiving, Identifiers, External COM port, External
    // TCP, General and Sounds. A group whose stored values may have been lost to damage
    // when it was loaded, or one of whose stored values was refused, is held: the stop does
    // not write the values the engine fell back to over what the file (or the copy of the
    // damaged file) holds. Saving the group on the operator's word (a link command, the
    // windows) releases it.
    void SaveAtEngineStop();

    // INI forms: the windows' copy `copy`, for the settings import and export. Values the
    // file holds that cannot be taken are refused through `host` when given.
    static void LoadMessageReceivingSettings(const platform::TIniFile& file, TMessageReceivingSettings& copy,
                                             ISettingsHost* host = nullptr);
    static void SaveMessageReceivingSettings(platform::TIniFile& file, const TMessageReceivingSettings& copy);
    static void LoadIdentifierSettings(const platform::TIniFile& file, TIdentifierSettings& copy);
    static void SaveIdentifierSettings(platform::TIniFile& file, const TIdentifierSettings& copy);
    static void LoadExternalTCPSettings(const platform::TIniFile& file, TExternalTCPSettings& copy);
    static void SaveExternalTCPSettings(platform::TIniFile& file, const TExternalTCPSettings& copy);
    static void LoadExternalCOMSettings(const platform::TIniFile& file, TExternalCOMSettings& copy,
                                        ISettingsHost* host = nullptr);
    static void SaveExternalCOMSettings(platform::TIniFile& file, const TExternalCOMSettings& copy);
    static void LoadGeneralSettings(const platform::TIniFile& file, TGeneralSettings& copy,
                                    TWindowGeneralSettings* window = nullptr);
    static void SaveGeneralSettings(platform::TIniFile& file, const TGeneralSettings& copy,
                                    const TWindowGeneralSettings* window = nullptr);
    static void LoadSoundSettings(const platform::TIniFile& file, TSoundSettings& copy, ISettingsHost* host = nullptr);
    static void SaveSoundSettings(platform::TIniFile& file, const TSoundSettings& copy);
    static void LoadModemSettings(const platform::TIniFile& file, TModemSettings& copy, ISettingsHost* host = nullptr);
    static void SaveModemSettings(platform::TIniFile& file, const TModemSettings& copy);
    // The port values ("Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow
    // control") of one section; values missing from the file keep the copy's.
    static void LoadSerialSettings(const platform::TIniFile& file, const QString& section, TSerialSettings& copy,
                                   ISettingsHost* host = nullptr);
    static void SaveSerialSettings(platform::TIniFile& file, const QString& section, const TSerialSettings& copy);

private:
    // The groups of the settings file that the engine start reads and its stop saves.
    enum class TGroup : std::size_t {
        MessageReceiving,
        Identifiers,
        ExternalCOM,
        ExternalTCP,
        General,
        Sounds,
        TCPConnection,
    };
    static constexpr std::size_t kGroupCount = 7;
    // A group is held (see SaveAtEngineStop) while damage may have taken stored values of
    // it, or while a stored value of it was refused.
    struct TGroupLoad {
        bool Loaded = false;
        bool Found = false;   // its key was there
        bool Damaged = false; // damage may have taken stored values of it
        bool Refused = false; // a stored value was refused and stays stored
    };
    void NoteLoad(TGroup group, bool found, const platform::TRegistry& r, const QString& key);
    // A stored value is taken when it has its kind and passes the rule the link judges it
    // by. Otherwise it is reported, the value in use stays, and its group (when given) is
    // held, so the stop does not write over what is stored. `scale` turns the stored
    // number into the rule's unit (seconds into milliseconds).
    bool TakeStored(const TGroup* group, const platform::TRegistry& r, const char* name, const TSettingRule& rule,
                    int& field, int scale = 1);
    bool TakeStored(const TGroup* group, const platform::TRegistry& r, const char* name, const TSettingRule& rule,
                    QString& field);
    void RefuseStored(const TGroup* group, const char* name, const QString& reason);
    TGroupLoad& Load(TGroup group) { return m_loads[static_cast<std::size_t>(group)]; }
    // Saved on the operator's word: the stop saves the group again.
    void Release(TGroup group) { Load(group).Damaged = Load(group).Refused = false; }
    // Stores an empty data password in place of one that damage took, before anything
    // writes the file again without it: a later start would otherwise find no password
    // stored and take the factory one. A save on the operator's word may replace a file
    // that is no settings file; the engine start's and stop's saves may not.
    void StorePasswordLoss(bool operatorsWord);
    // Saves a group's key of `file`: `write` writes its values through a registry writer.
    // False, with a log line, when the key cannot be opened.
    template <class Write>
    bool SaveGroup(const QString& file, const QString& key, const Write& write);
    // A group's values from its open key `r` (none: the key is missing); refusals hold
    // `group` when given.
    template <class G, std::size_t N>
    void LoadFromRegistry(const stored::TStoredValue<G> (&values)[N], G& group, const platform::TRegistry* r,
                          const TGroup* held);
    // One value present in `r`: false when it is of another kind and, with no rule to judge
    // it by, counts as missing.
    template <class G>
    bool ReadStored(const stored::TStoredValue<G>& value, G& group, const platform::TRegistry& r, const TGroup* held);
    // The data password of the MessageReceiving key `r` (none: the key is missing); see
    // MissingDataPassword.
    void LoadDataPassword(const platform::TRegistry* r);

    TSettingsRoots m_roots;
    TSettings* m_engine;
    ISettingsHost* m_host;
    TWindowGeneralSettings* m_window;
    TWindowPlacement* m_placement;
    std::array<TGroupLoad, kGroupCount> m_loads{};
    bool m_atStop = false; // the stop's own saves, not the operator's
    QString m_passwordMissing; // see MissingDataPassword
    bool m_passwordLossUnstored = false; // see StorePasswordLoss
};

// "major.minor.release" of this build.
QString GetProgramVersion();

} // namespace tarvo::link
