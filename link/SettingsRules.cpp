/*
 * Judges setting texts by their rules and received command lines by the rules of their fields.
 * ReasonOfRefusal passes a text to the check of its rule's kind in KindRefusal, then refuses any
 * control character that kind let through. Most kinds end the reason with the refused text as
 * Shown allows it: described, quoted or, for a secret, left out. RefusalOfLine pairs field i of a
 * line with rule i of its list and stops at the first refusal, which TLineRefusal::Text turns into
 * a sentence. The line constants below give each command its rules, and RefusalOfForwardingPeer
 * judges a host and port by those of the TCP connect or disconnect line.
 */
#include "link/SettingsRules.h"

#include "link/OptionsPassword.h"
#include "link/SerialSettings.h"
#include "link/Settings.h"

#include "codec/FieldBounds.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvo::link {

namespace {

using K = TRuleKind;

// The host limit is applied by the Host kind. The file name limit is shared by port names and
// sound files. The options password limit caps its Base64 form.
constexpr qsizetype kMaxHostLength = 253;
constexpr qsizetype kMaxFileNameLength = 255;
constexpr qsizetype kMaxOptionsPasswordLength = 1024;
// Longer values are described, not quoted: a refusal must fit in a message box.
constexpr qsizetype kMaxQuotedLength = 40;

// The forms a text must match, compiled once: the engine checks every field of every
// settings line against them.
enum class TForm { Integer, Base64, EventCode, Switches, Letter };

// Anchored at both ends: a pattern's "$" would also match before a final line feed.
QRegularExpression Whole(const char* pattern)
{
    // anchoredPattern wraps the pattern in \A(?:…)\z, so a trailing line feed cannot slip through.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

bool Matches(const QString& text, TForm form)
{
    // The array is indexed by TForm, so the patterns must stay in the enum's order. At most 18
    // digits always fits a qint64, whose largest value has 19 digits.
    static const std::array<QRegularExpression, 5> forms = {
        Whole("-?[0-9]{1,18}"),
        Whole("[A-Za-z0-9+/]+={0,2}"),
        Whole("[ERer][0-9A-Fa-f]{8}"),
        Whole("[01]{12}"),
        Whole("[A-Z]"),
    };
    return forms[static_cast<std::size_t>(form)].match(text).hasMatch();
}

bool HasControlCharacter(const QString& text)
{
    // Control characters are those codec::IsControlCharacter marks, judged per UTF-16 unit.
    return std::ranges::any_of(text, [](QChar c) { return codec::IsControlCharacter(c.unicode()); });
}

// The device ciphers take the password's Latin-1 bytes, and the link's lines and the
// settings files must carry it unchanged.
bool IsDataPasswordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    // Allowed are printable ASCII 0x20–0x7E and Latin-1 0xA0–0xFF, except ";". For example, "é"
    // (U+00E9) passes, while "€" (U+20AC) has no Latin-1 byte and fails.
    return ((u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF)) && u != u';';
}

// ", not ..." for a refused value; a secret is never quoted.
QString Shown(const TSettingRule& rule, const QString& text)
{
    // The checks run in this order, so an empty text is never quoted and a long text with control
    // characters is described by the characters. A 41-character text gives ", not a text of 41
    // characters".
    if (rule.Secret)
        return {};
    if (text.isEmpty())
        return QStringLiteral(", not an empty text");
    if (HasControlCharacter(text))
        return QStringLiteral(", not a text with control characters");
    if (text.size() > kMaxQuotedLength)
        return QStringLiteral(", not a text of %1 characters").arg(text.size());
    return QStringLiteral(", not \"%1\"").arg(text);
}

// "+5" and " 5" fail the pattern; "007" passes and reads as 7. With ZeroMeansNone, 0 is taken even
// outside the range. With a range of 1 to 10, "11" gives "must be 1 to 10, not 11".
std::optional<QString> IntegerRefusal(const TSettingRule& rule, const QString& text)
{
    // Digits only (no blanks, no "+"), and few enough that the number cannot overflow.
    if (!Matches(text, TForm::Integer))
        return QStringLiteral("must be a whole number from %1 to %2%3").arg(rule.Minimum).arg(rule.Maximum).arg(Shown(rule, text));
    const qint64 value = text.toLongLong();
    if (value == 0 && rule.ZeroMeansNone)
        return std::nullopt;
    if (value < rule.Minimum || value > rule.Maximum)
        return QStringLiteral("must be %1 to %2, not %3").arg(rule.Minimum).arg(rule.Maximum).arg(value);
    return std::nullopt;
}

std::optional<QString> HexDigitsRefusal(const TSettingRule& rule, const QString& text)
{
    // Non-ASCII units are ruled out before std::isxdigit sees them. Here Minimum and Maximum bound
    // the number of digits, not a value.
    const bool digits =
        std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()) != 0; });
    if (digits && text.size() >= rule.Minimum && text.size() <= rule.Maximum)
        return std::nullopt;
    // With Minimum and Maximum both 8 the count reads "8"; a Maximum of 1 drops the plural "s".
    const QString count = rule.Minimum == rule.Maximum ? QString::number(rule.Minimum)
                                                       : QStringLiteral("%1 to %2").arg(rule.Minimum).arg(rule.Maximum);
    return QStringLiteral("must be %1 hexadecimal digit%2%3")
        .arg(count, rule.Maximum == 1 ? QString() : QStringLiteral("s"), Shown(rule, text));
}

// "must be at most 32 characters, not 40"; a secret's length is not told either.
std::optional<QString> LengthRefusal(const TSettingRule& rule, const QString& text)
{
    const QString most = QStringLiteral("must be at most %1 characters").arg(rule.Maximum);
    return rule.Secret ? most : most + QStringLiteral(", not %1").arg(text.size());
}

std::optional<QString> TextRefusal(const TSettingRule& rule, const QString& text)
{
    // Control characters are checked first, so that message wins over any length message. A
    // Minimum of 1 reads as "must not be empty", and a Maximum of 0 sets no upper bound.
    if (HasControlCharacter(text))
        return QStringLiteral("must not hold control characters");
    if (text.size() < rule.Minimum)
        return rule.Minimum == 1 ? QStringLiteral("must not be empty")
                                 : QStringLiteral("must be at least %1 characters").arg(rule.Minimum);
    if (rule.Maximum > 0 && text.size() > rule.Maximum)
        return LengthRefusal(rule, text);
    return std::nullopt;
}

bool IsIPv4Address(const QString& text)
{
    // Decimal only: the address parser would also read "010" as octal 8, "0x7f" as hex and
    // "2147483647" as 127.255.255.255, so the host shown would not be the one connected to.
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}")));
    if (!dotted.match(text).hasMatch())
        return false;
    return std::ranges::all_of(text.split(QLatin1Char('.')), [](const QString& part) { return part.toInt() <= 255; });
}

} // namespace

// Checks run in this order: empty or control characters, dotted IPv4, then a text with ":" as IPv6
// through QHostAddress, and last a host name.
bool IsHostName(const QString& host)
{
    // The address parser stops at a NUL and takes what came before it; no control
    // character is part of any host.
    if (host.isEmpty() || HasControlCharacter(host))
        return false;
    if (IsIPv4Address(host))
        return true;
    if (host.contains(QLatin1Char(':')))
        return QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
    // Labels of letters, digits and inner hyphens; the last one not all digits, so that a
    // number or a malformed address ("99999999999", "1.2.3", "256.0.0.1") is no host name.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(QStringLiteral(
        "(?=.{1,253}\\z)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*"
        "(?![0-9]+\\.?\\z)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.?")));
    return name.match(host).hasMatch();
}

namespace {

std::optional<QString> KindRefusal(const TSettingRule& rule, const QString& text)
{
    // Appends the refused text as Shown allows it; the kinds that skip this never quote the text.
    const auto refuse = [&](const QString& reason) -> std::optional<QString> { return reason + Shown(rule, text); };
    switch (rule.Kind) {
    case K::Integer:
        return IntegerRefusal(rule, text);
    case K::Flag:
        if (text == u"0" || text == u"1")
            return std::nullopt;
        return refuse(QStringLiteral("must be 0 or 1"));
    case K::Host:
        // An empty host is taken only when the rule's Minimum is 0. A Maximum above 0 is checked
        // before the host form.
        if (text.isEmpty() && rule.Minimum == 0)
            return std::nullopt;
        if (rule.Maximum > 0 && text.size() > rule.Maximum)
            return LengthRefusal(rule, text);
        if (text.size() <= kMaxHostLength && IsHostName(text))
            return std::nullopt;
        return refuse(QStringLiteral("must be an IP address or a host name"));
    case K::DataPassword:
        // The reason never quotes the text, so a stored password never shows in a refusal.
        if (text.size() == kReceiverPasswordLength && std::ranges::all_of(text, IsDataPasswordCharacter))
            return std::nullopt;
        return QStringLiteral("must be exactly %1 characters, without control characters or \";\"")
            .arg(kReceiverPasswordLength);
    case K::OptionsPassword:
        // Empty, the hashed form, or up to 1024 Base64 characters are taken; the reason quotes
        // none of the text.
        if (text.isEmpty() || IsOptionsPasswordHash(text) ||
            (text.size() <= kMaxOptionsPasswordLength && Matches(text, TForm::Base64)))
            return std::nullopt;
        return QStringLiteral("is not an options password in its stored form");
    case K::EventCode:
        if (Matches(text, TForm::EventCode))
            return std::nullopt;
        return refuse(QStringLiteral("must be E or R and 8 hexadecimal digits"));
    case K::Switches:
        if (Matches(text, TForm::Switches))
            return std::nullopt;
        return refuse(QStringLiteral("must be 12 characters, each 0 or 1"));
    case K::HexDigits:
        return HexDigitsRefusal(rule, text);
    case K::Letter:
        if (Matches(text, TForm::Letter))
            return std::nullopt;
        return refuse(QStringLiteral("must be one letter from A to Z"));
    case K::PortName:
        if (text.size() <= kMaxFileNameLength && IsAcceptablePortName(text))
            return std::nullopt;
        return refuse(QStringLiteral("must be a serial port (COMn or a serial device under /dev)"));
    case K::SoundFile:
        // Besides the length and no ";", SoundFileNameOf must give a name for the text.
        if (text.size() <= kMaxFileNameLength && !text.contains(QLatin1Char(';')) && SoundFileNameOf(text))
            return std::nullopt;
        return refuse(QStringLiteral("must be the name of a file in the Sounds folder"));
    case K::Text:
        return TextRefusal(rule, text);
    case K::IPv4Address:
        if (IsIPv4Address(text))
            return std::nullopt;
        return refuse(QStringLiteral("must be an IP address of four numbers 0 to 255 with dots between them"));
    }
    // Reached only by a kind that no case of the switch handles.
    return refuse(QStringLiteral("is not known"));
}

} // namespace

std::optional<QString> ReasonOfRefusal(const TSettingRule& rule, const QString& text)
{
    // The kind's own reason comes first, so a text that breaks both rules gets the kind's message.
    if (auto reason = KindRefusal(rule, text))
        return reason;
    // Whatever a kind allows, no setting holds a control character: a NUL would cut the
    // value short wherever it is read as a C string, and the others break the lines and
    // files that carry it.
    if (HasControlCharacter(text))
        return QStringLiteral("must not hold control characters");
    return std::nullopt;
}

QString TLineRefusal::Text() const
{
    // A negative Field stands for the line as a whole, as with too few fields; otherwise the
    // setting's name leads the reason.
    if (Field < 0)
        return QStringLiteral("the line %1").arg(Reason);
    return QStringLiteral("the %1 %2").arg(Setting, Reason);
}

std::optional<TLineRefusal> RefusalOfLine(const TLineRules& line, const TParamArray& fields)
{
    // An exact line of another field count is not refused here.
    if (line.Exact && fields.size() != static_cast<qsizetype>(line.Fields.size()))
        return std::nullopt; // the line uses the stored values
    // A line that is not exact needs at least MinimumFields fields; the refusal takes Field -1.
    if (!line.Exact && fields.size() < line.MinimumFields)
        return TLineRefusal{-1, {},
                            QStringLiteral("needs at least %1 fields, not %2").arg(line.MinimumFields).arg(fields.size())};
    // Only fields that have a rule are judged: extra fields go unchecked, and a shorter line is
    // checked as far as it reaches.
    const qsizetype checked = std::min(fields.size(), static_cast<qsizetype>(line.Fields.size()));
    for (qsizetype i = 0; i < checked; ++i) {
        const TSettingRule& rule = *line.Fields[static_cast<std::size_t>(i)];
        // The first refused field wins; its index and rule name go into the refusal.
        if (auto reason = ReasonOfRefusal(rule, fields[i]))
            return TLineRefusal{i, QString::fromLatin1(rule.Name), *reason};
    }
    return std::nullopt;
}

// ---- The lines ------------------------------------------------------------------------

namespace {

using namespace rules;

// Field i of the line is judged by entry i, so this order must match the order of the line's
// fields.
constexpr const TSettingRule* kSetSettingsFields[] = {
    &kGPRSLastSignal,           &kGSMLastSignal,          &kGPRSRecoveryCount,         &kGSMRecoveryCount,
    &kExternalTCPHost,          &kExternalTCPPort,        &kCOMHeartbeatInterval,      &kCOMHeartbeatOn,
    &kPingTimeMultiplier,       &kPingTimeError,          &kCloseConnections,          &kDataPassword,
    &kConfigModeEvent,          &kGPRSdeviceLostEvent,    &kGPRSdeviceRestoredEvent,   &kGSMdeviceLostEvent,
    &kGSMdeviceRestoredEvent,   &kSwitches,               &kGSMmodemDisconnectedEvent, &kGSMmodemConnectedEvent,
    &kGSMmodemOfflineEvent,     &kGSMmodemOnlineEvent,    &kGSMdeviceModeEvent,        &kRemoveAllObjectsOnStart,
    &kRemoveAllObjectsOnStartOnce, &kTCPHeartbeatInterval, &kTCPHeartbeatOn,           &kConnectionTroubleEvent,
    &kConnectionRestoreEvent,   &kGSMPingTimeMultiplier,  &kGSMPingTimeError,
};

constexpr const TSettingRule* kSetIdentifiersFields[] = {&kReceiverNr, &kLineNr, &kClassificator, &kObjectNr};

constexpr const TSettingRule* kSetSoundsFields[] = {
    &kCOMSoundEnabled, &kCOMSoundFileName, &kCOMRepeatSound,   &kCOMRepeatSoundInterval, &kCOMSoundPending,
    &kCOMRepeatCounter, &kCOMUnackCount,   &kTCPSoundEnabled,  &kTCPSoundFileName,       &kTCPRepeatSound,
    &kTCPRepeatSoundInterval, &kTCPRepeatCounter, &kTCPSoundPending,
};

constexpr const TSettingRule* kTCPListenerFields[] = {&kTCPListenerPort};
constexpr const TSettingRule* kUDPListenerFields[] = {&kUDPListenerPort};

// Serial fields: the port name, then the ordinals of the stored names.
constexpr const TSettingRule* kExternalCOMFields[] = {&kCOMPortName, &kBaudRate, &kParity,
                                                      &kStopBits,    &kDataBits, &kFlowControl};
// The modem's own port name rule, then the shared serial rules, then the modem type.
constexpr const TSettingRule* kModemFields[] = {&kModemPortName, &kBaudRate,    &kParity,   &kStopBits,
                                                &kDataBits,      &kFlowControl, &kModemType};

// Connecting judges the host and port by the peer's rules, while disconnecting judges them by the
// ordinary external TCP rules.
constexpr const TSettingRule* kTCPPeerFields[] = {&kExternalTCPPeerHost, &kExternalTCPPeerPort};
constexpr const TSettingRule* kTCPPeerOffFields[] = {&kExternalTCPHost, &kExternalTCPPort};

constexpr const TSettingRule* kOptionsPasswordFields[] = {&kOptionsPassword};

} // namespace

// Each constant gives a command's prefix, the text told when it is refused and its field rules.
const TLineRules kSetSettingsRules{"SetSettings", "The settings were not changed", kSetSettingsFields, 18};
const TLineRules kSetIdentifiersRules{"SetIdentifiers=", "The receiver identifiers were not changed",
                                      kSetIdentifiersFields, 3};
const TLineRules kSetSoundsRules{"SetSounds=", "The sound settings were not changed", kSetSoundsFields, 13};
const TLineRules kStartModemServerRules{"StartModemServer=", "The TCP listeners were not started", kTCPListenerFields,
                                        1};
const TLineRules kStartUDPServerRules{"StartUDPServer=", "The UDP listeners were not started", kUDPListenerFields, 1};
const TLineRules kStopModemServerRules{"StopModemServer=", "The TCP listeners were not switched off",
                                       kTCPListenerFields, 1};
const TLineRules kStopUDPServerRules{"StopUDPServer=", "The UDP listeners were not switched off", kUDPListenerFields,
                                     1};
const TLineRules kExternalCOMPortOpenRules{"ExternalCOMPortOpen=", "The external COM port was not opened",
                                           kExternalCOMFields, 6, true};
const TLineRules kExternalCOMPortCloseRules{"ExternalCOMPortClose=", "The external COM port was not closed",
                                            kExternalCOMFields, 6, true};
const TLineRules kExternalTCPConnectRules{"ExternalTCPClientConnect=", "The external TCP output was not started",
                                          kTCPPeerFields, 2};
const TLineRules kExternalTCPDisconnectRules{"ExternalTCPClientDisconnect=", "The external TCP output was not stopped",
                                             kTCPPeerOffFields, 2};
const TLineRules kStartGSMModemRules{"StartGSMModem", "The GSM modem was not started", kModemFields, 7, true};
const TLineRules kStopGSMModemRules{"StopGSMModem", "The GSM modem was not stopped", kModemFields, 7, true};
const TLineRules kSetOptionsPasswordRules{"SetOptionsPassword=", "The options password was not changed",
                                          kOptionsPasswordFields, 1};

// A wanted peer, or any non-empty host, is judged by the connect line's rules. With an empty host
// and `wanted` false, the disconnect line's rules judge both fields.
std::optional<QString> RefusalOfForwardingPeer(const QString& host, int port, bool wanted)
{
    // Port 0 stands for "none chosen yet", which a chosen host no longer is: a host needs
    // the port of a peer to connect to, by the same rule and text as while forwarding.
    const bool peer = wanted || !host.isEmpty();
    const auto& rules = peer ? kExternalTCPConnectRules : kExternalTCPDisconnectRules;
    // The pair is judged as a two-field line, so the refusal reads "the <setting> <reason>", as
    // for a received line.
    if (const auto refusal = RefusalOfLine(rules, {host, QString::number(port)}))
        return refusal->Text();
    return std::nullopt;
}

} // namespace tarvo::link
