// What each setting that crosses the command-line link may hold: its kind, range, length
// and characters. The engine checks every settings line against these rules before it
// changes anything, and the windows check what they are about to send (the options
// dialog, the settings import) against the same rules, so a value is judged the same
// whichever way it comes in. A line with one refused field is refused as a whole.
#pragma once

#include "link/DataExchange.h"
#include "link/Settings.h"

#include <QString>

#include <optional>
#include <span>

namespace tarvo::link {

enum class TRuleKind : quint8 {
    Integer,         // decimal, within Minimum..Maximum
    Flag,            // "0" or "1"
    Host,            // empty, an IP address or a host name (of at most Maximum characters, when set)
    DataPassword,    // the key of the device ciphers: 6 characters
    OptionsPassword, // empty, the stored hash, or the legacy Base64 form
    EventCode,       // E or R, then 8 hexadecimal digits
    Switches,        // 12 characters "0" or "1"
    HexDigits,       // Minimum..Maximum hexadecimal digits
    Letter,          // one letter A to Z
    PortName,        // a serial port the engine may open
    SoundFile,       // a file name in the Sounds folder (a path keeps its last part)
    Text,            // Minimum..Maximum characters (Maximum 0: any number), no control characters
    IPv4Address,     // four decimal numbers 0 to 255 with dots between them
};

struct TSettingRule {
    const char* Name; // as the operator knows the setting
    TRuleKind Kind;
    qint64 Minimum = 0;
    qint64 Maximum = 0;
    bool Secret = false; // its value is never quoted
    bool ZeroMeansNone = false; // 0 is also taken: nothing chosen yet (outside Minimum..Maximum)
};

// The rule of each setting that crosses the link.
namespace rules {

// Every port to connect to or to listen on.
inline constexpr int kLowestPort = 1;
inline constexpr int kHighestPort = 65535;

// The ranges of the options dialog's controls; the heartbeat intervals travel in ms.
inline constexpr TSettingRule kGPRSLastSignal{"GPRSLastSignal", TRuleKind::Integer, 5, 86400};
inline constexpr TSettingRule kGSMLastSignal{"GSMLastSignal", TRuleKind::Integer, 60, 86400};
inline constexpr TSettingRule kGPRSRecoveryCount{"GPRSRecoveryCount", TRuleKind::Integer, 1, 255};
inline constexpr TSettingRule kGSMRecoveryCount{"GSMRecoveryCount", TRuleKind::Integer, 1, 255};
inline constexpr TSettingRule kExternalTCPHost{"external TCP host", TRuleKind::Host};
inline constexpr TSettingRule kExternalTCPPeerHost{"external TCP host", TRuleKind::Host, 1}; // one to connect to
// A fresh installation has port 0 and no host: forwarding over TCP not set up yet.
inline constexpr TSettingRule kExternalTCPPort{"external TCP port", TRuleKind::Integer, kLowestPort, kHighestPort,
                                               false, true};
inline constexpr TSettingRule kExternalTCPPeerPort{"external TCP port", TRuleKind::Integer, kLowestPort, kHighestPort};
inline constexpr TSettingRule kCOMHeartbeatInterval{"COM heartbeat interval (ms)", TRuleKind::Integer, 0, 255000};
inline constexpr TSettingRule kCOMHeartbeatOn{"COM heartbeat switch", TRuleKind::Flag};
inline constexpr TSettingRule kPingTimeMultiplier{"PingTimeMultiplier", TRuleKind::Integer, 1, 255};
inline constexpr TSettingRule kPingTimeError{"PingTimeError", TRuleKind::Integer, 0, 255};
inline constexpr TSettingRule kCloseConnections{"CloseConnections", TRuleKind::Flag};
inline constexpr TSettingRule kDataPassword{"data password", TRuleKind::DataPassword, 0, 0, true};
inline constexpr TSettingRule kSwitches{"EventGenerationSwitches", TRuleKind::Switches};
inline constexpr TSettingRule kRemoveAllObjectsOnStart{"RemoveAllObjectsOnStart", TRuleKind::Flag};
inline constexpr TSettingRule kRemoveAllObjectsOnStartOnce{"RemoveAllObjectsOnStartOnce", TRuleKind::Flag};
inline constexpr TSettingRule kTCPHeartbeatInterval{"TCP heartbeat interval (ms)", TRuleKind::Integer, 0, 255000};
inline constexpr TSettingRule kTCPHeartbeatOn{"TCP heartbeat switch", TRuleKind::Flag};
inline constexpr TSettingRule kGSMPingTimeMultiplier{"GSMPingTimeMultiplier", TRuleKind::Integer, 1, 255};
inline constexpr TSettingRule kGSMPingTimeError{"GSMPingTimeError", TRuleKind::Integer, 0, 255};

constexpr TSettingRule EventCodeRule(TInternalEvent e)
{
    return {kInternalEvents[static_cast<std::size_t>(e)].ValueName, TRuleKind::EventCode};
}
inline constexpr TSettingRule kConfigModeEvent = EventCodeRule(TInternalEvent::ConfigMode);
inline constexpr TSettingRule kGPRSdeviceLostEvent = EventCodeRule(TInternalEvent::GPRSdeviceLost);
inline constexpr TSettingRule kGPRSdeviceRestoredEvent = EventCodeRule(TInternalEvent::GPRSdeviceRestored);
inline constexpr TSettingRule kGSMdeviceLostEvent = EventCodeRule(TInternalEvent::GSMdeviceLost);
inline constexpr TSettingRule kGSMdeviceRestoredEvent = EventCodeRule(TInternalEvent::GSMdeviceRestored);
inline constexpr TSettingRule kGSMmodemDisconnectedEvent = EventCodeRule(TInternalEvent::GSMmodemDisconnected);
inline constexpr TSettingRule kGSMmodemConnectedEvent = EventCodeRule(TInternalEvent::GSMmodemConnected);
inline constexpr TSettingRule kGSMmodemOfflineEvent = EventCodeRule(TInternalEvent::GSMmodemOffline);
inline constexpr TSettingRule kGSMmodemOnlineEvent = EventCodeRule(TInternalEvent::GSMmodemOnline);
inline constexpr TSettingRule kGSMdeviceModeEvent = EventCodeRule(TInternalEvent::GSMdeviceMode);
inline constexpr TSettingRule kConnectionTroubleEvent = EventCodeRule(TInternalEvent::ConnectionTrouble);
inline constexpr TSettingRule kConnectionRestoreEvent = EventCodeRule(TInternalEvent::ConnectionRestore);
// The identifiers go into every forwarded line: the receiver number as up to 2 digits,
// the line number as one, so the line keeps its width.
inline constexpr TSettingRule kReceiverNr{"receiver number", TRuleKind::HexDigits, 1, 2};
inline constexpr TSettingRule kLineNr{"line number", TRuleKind::HexDigits, 1, 1};
inline constexpr TSettingRule kClassificator{"classificator", TRuleKind::Letter};
inline constexpr TSettingRule kObjectNr{"object number", TRuleKind::Integer, 0, 0xFFFF};
inline constexpr TSettingRule kCOMSoundEnabled{"COMSoundEnabled", TRuleKind::Flag};
inline constexpr TSettingRule kCOMSoundFileName{"COM sound file", TRuleKind::SoundFile};
inline constexpr TSettingRule kCOMRepeatSound{"COMRepeatSound", TRuleKind::Flag};
inline constexpr TSettingRule kCOMRepeatSoundInterval{"COMRepeatSoundInterval", TRuleKind::Integer, 1, 60};
inline constexpr TSettingRule kCOMSoundPending{"COM sound pending", TRuleKind::Flag};
inline constexpr TSettingRule kCOMRepeatCounter{"COM sound repeat counter", TRuleKind::Integer, 0, 255};
inline constexpr TSettingRule kCOMUnackCount{"COM unacknowledged count", TRuleKind::Integer, 0, 255};
inline constexpr TSettingRule kTCPSoundEnabled{"TCPSoundEnabled", TRuleKind::Flag};
inline constexpr TSettingRule kTCPSoundFileName{"TCP sound file", TRuleKind::SoundFile};
inline constexpr TSettingRule kTCPRepeatSound{"TCPRepeatSound", TRuleKind::Flag};
inline constexpr TSettingRule kTCPRepeatSoundInterval{"TCPRepeatSoundInterval", TRuleKind::Integer, 1, 60};
inline constexpr TSettingRule kTCPRepeatCounter{"TCP sound repeat counter", TRuleKind::Integer, 0, 255};
inline constexpr TSettingRule kTCPSoundPending{"TCP sound pending", TRuleKind::Flag};
inline constexpr TSettingRule kTCPListenerPort{"TCP listener port", TRuleKind::Integer, kLowestPort, kHighestPort};
inline constexpr TSettingRule kUDPListenerPort{"UDP listener port", TRuleKind::Integer, kLowestPort, kHighestPort};
// Serial ports: the ordinals of the stored names (SerialSettings.h).
inline constexpr TSettingRule kBaudRate{"baud rate", TRuleKind::Integer, 0, 15};
inline constexpr TSettingRule kParity{"parity", TRuleKind::Integer, 0, 4};
inline constexpr TSettingRule kStopBits{"stop bits", TRuleKind::Integer, 0, 2};
inline constexpr TSettingRule kDataBits{"data bits", TRuleKind::Integer, 0, 3};
inline constexpr TSettingRule kFlowControl{"flow control", TRuleKind::Integer, 0, 3};
inline constexpr TSettingRule kCOMPortName{"external COM port", TRuleKind::PortName};
inline constexpr TSettingRule kModemPortName{"modem port", TRuleKind::PortName};
inline constexpr TSettingRule kModemType{"modem type", TRuleKind::Integer, 0, 1};
inline constexpr TSettingRule kOptionsPassword{"options password", TRuleKind::OptionsPassword, 0, 0, true};

} // namespace rules

// Why `text` cannot be the setting's value ("must be 1 to 255, not 256"), or none.
std::optional<QString> ReasonOfRefusal(const TSettingRule& rule, const QString& text);

// The rules of one line's fields, in field order. With `Exact`, the fields count only
// when there are exactly as many as rules (the line otherwise uses the stored values);
// otherwise a line needs at least `MinimumFields`, and the fields beyond are checked
// when present.
struct TLineRules {
    const char* Command;
    const char* Refused; // what the refusal means for the operator: "The settings were not changed"
    std::span<const TSettingRule* const> Fields;
    qsizetype MinimumFields = 0;
    bool Exact = false;
};

struct TLineRefusal {
    qsizetype Field = -1;   // -1: the line has too few fields
    QString Setting;        // the setting's name
    QString Reason;
    // "the PingTimeMultiplier must be 1 to 255, not 256"
    QString Text() const;
};

std::optional<TLineRefusal> RefusalOfLine(const TLineRules& line, const TParamArray& fields);

// The settings lines of the link.
extern const TLineRules kSetSettingsRules;         // "SetSettings", 31 fields (18 at least)
extern const TLineRules kSetIdentifiersRules;      // "SetIdentifiers=", 3 or 4 fields
extern const TLineRules kSetSoundsRules;           // "SetSounds=", 13 fields
extern const TLineRules kStartModemServerRules;    // "StartModemServer=": the TCP listeners' port
extern const TLineRules kStartUDPServerRules;      // "StartUDPServer=": the UDP listeners' port
extern const TLineRules kStopModemServerRules;     // "StopModemServer=": the port kept while off
extern const TLineRules kStopUDPServerRules;       // "StopUDPServer=": the same for UDP
extern const TLineRules kExternalCOMPortOpenRules; // "ExternalCOMPortOpen=", 6 serial fields
extern const TLineRules kExternalCOMPortCloseRules;
extern const TLineRules kExternalTCPConnectRules;  // "ExternalTCPClientConnect=": host;port
extern const TLineRules kExternalTCPDisconnectRules;
extern const TLineRules kStartGSMModemRules;       // "StartGSMModem": 6 serial fields;modem type
extern const TLineRules kStopGSMModemRules;
extern const TLineRules kSetOptionsPasswordRules;  // "SetOptionsPassword="

// True for a text that is an IP address or a host name.
bool IsHostName(const QString& host);

// The forwarding peer: a host the link line can carry that is an address or a host name,
// and a port of 1-65535. Port 0 with no host stays allowed while forwarding is not
// `wanted`, as a fresh installation has it. The windows check a copy of the settings by
// it before they send it, and the engine every line that sets the peer.
std::optional<QString> RefusalOfForwardingPeer(const QString& host, int port, bool wanted);

} // namespace tarvo::link
