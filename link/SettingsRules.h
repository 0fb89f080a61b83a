// What each setting that crosses the command-line link may hold: its kind, range, length
// and characters. The engine checks every settings line against these rules before it
// changes anything, and the windows check what they are about to send (the options
// dialog, the settings import) against the same rules, so a value is judged the same
// whichever way it comes in. A line with one refused field is refused as a whole.
#pragma once

#include "link/DataExchange.h"

#include <QString>

#include <optional>
#include <span>

namespace tarvo::link {

enum class TRuleKind : quint8 {
    Integer,         // decimal, within Minimum..Maximum
    Flag,            // "0" or "1"
    Host,            // empty, an IP address or a host name
    DataPassword,    // the key of the device ciphers: 6 characters
    OptionsPassword, // empty, the stored hash, or the legacy Base64 form
    EventCode,       // E or R, then 8 hexadecimal digits
    Switches,        // 12 characters "0" or "1"
    HexDigits,       // Minimum..Maximum hexadecimal digits
    Letter,          // one letter A to Z
    PortName,        // a serial port the engine may open
    SoundFile,       // a file name in the Sounds folder (a path keeps its last part)
};

struct TSettingRule {
    const char* Name; // as the operator knows the setting
    TRuleKind Kind;
    qint64 Minimum = 0;
    qint64 Maximum = 0;
    bool Secret = false; // its value is never quoted
};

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
extern const TLineRules kExternalCOMPortOpenRules; // "ExternalCOMPortOpen=", 6 serial fields
extern const TLineRules kExternalCOMPortCloseRules;
extern const TLineRules kExternalTCPConnectRules;  // "ExternalTCPClientConnect=": host;port
extern const TLineRules kExternalTCPDisconnectRules;
extern const TLineRules kStartGSMModemRules;       // "StartGSMModem": 6 serial fields;modem type
extern const TLineRules kStopGSMModemRules;
extern const TLineRules kSetOptionsPasswordRules;  // "SetOptionsPassword="

// True for a text that is an IP address or a host name.
bool IsHostName(const QString& host);

} // namespace tarvo::link
