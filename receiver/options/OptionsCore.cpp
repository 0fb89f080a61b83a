/*
 * Turns the receiver's settings copy into the dialog's values and back, and judges and merges what
 * the operator changed. One static table holds a field for each value that reaches the receiver,
 * and each field carries four steps: compare two sets of values, copy one value across, show it as
 * text, and write it into a settings copy. The conflict, merge and apply functions all walk that
 * table. Each compares three sets of values: what the dialog showed and what the receiver had when
 * it opened (TOptionsOpening), what the dialog shows now, and what the copy holds now. OptionsSent
 * moves that opening baseline forward after a send.
 */
#include "receiver/options/OptionsCore.h"

#include "codec/Saturating.h"
#include "link/LinkFields.h"
#include "link/OptionsPassword.h"
#include "link/SettingsRules.h"

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <utility>

namespace tarvo::receiver {

namespace {

using link::TInternalEvent;
using link::TSettings;

// A stored identifier as its spin's value: hexadecimal (receiver, line) or decimal
// (object) text, 0 when it is no number, limited to the spin's range.
int SpinValue(const QString& text, int base, int maximum)
{
    // Base 16 for the receiver and line, base 10 for the object. For example "1A" in base 16 gives
    // 26, and "1FF" gives 511, which is clamped to 255 when the maximum is 0xFF. "-5" is clamped
    // to 0, and text that is not a number gives 0.
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, base);
    return ok ? static_cast<int>(std::clamp<qlonglong>(value, 0, maximum)) : 0;
}

using TGroup = TOptionsFieldGroup;
using TApply = std::function<void(const TOptionsValues&, TGuiSettings&)>;
using TText = std::function<QString(const TOptionsValues&)>;

// One value of the dialog that reaches the receiver: how to compare it, take it from other
// values, show it in a question, and put it into the copy OK sends.
struct TOptionsField {
    QString Name;
    TGroup Group;
    // Compares one value between two sets, using the member type's ==.
    std::function<bool(const TOptionsValues&, const TOptionsValues&)> Same;
    // Copies one value from `from` into `to` and leaves the others alone. The merges use it to
    // build one set from two.
    std::function<void(TOptionsValues& to, const TOptionsValues& from)> Take;
    TText Text;   // empty texts: not shown (a password)
    TApply Apply; // none for the listeners, which the close applies
    // Whether the copy holds the value in a form the link cannot carry back (an identifier
    // a fresh receiver has not got): OK then sends it as the dialog shows it.
    std::function<bool(const TGuiSettings&)> Unsendable;
};

// The default text of a field is chosen by these overloads, going by its member's type. A bool
// shows as on or off, an int as its decimal digits, and text as it is.
QString ValueText(int value)
{
    return QString::number(value);
}
QString ValueText(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}
QString ValueText(const QString& text)
{
    return text;
}

// A field of the values that `member` (a lambda returning the member of the values it is
// given, const or not) names.
template <class TMember>
TOptionsField Field(QString name, TGroup group, TMember member, TApply apply, TText text = {})
{
    TOptionsField f;
    f.Name = std::move(name);
    f.Group = group;
    // `member` is a generic lambda returning `auto&`, so the same lambda reads a const set here
    // and writes a non-const one in Take.
    f.Same = [member](const TOptionsValues& a, const TOptionsValues& b) { return member(a) == member(b); };
    f.Take = [member](TOptionsValues& to, const TOptionsValues& from) { member(to) = member(from); };
    // A field given no text function shows its member through the ValueText overload for that
    // member's type.
    f.Text = text ? std::move(text) : TText([member](const TOptionsValues& v) { return ValueText(member(v)); });
    f.Apply = std::move(apply);
    return f;
}

// An identifier field: the copy's text goes back as it is unless `rule` refuses it.
TOptionsField IdentifierField(TOptionsField f, const link::TSettingRule& rule, QString link::TIdentifierSettings::*text)
{
    // The rule is captured by reference, so it must outlive the static field table that holds this
    // lambda.
    f.Unsendable = [&rule, text](const TGuiSettings& c) {
        return link::ReasonOfRefusal(rule, c.Settings.Identifiers.*text).has_value();
    };
    return f;
}

std::vector<TOptionsField> MakeOptionsFields()
{
    using link::TIdentifierSettings;
    using link::TMessageReceivingSettings;
    namespace rules = link::rules;
    // Shortcut to the message receiving part of a copy. Most Apply steps below write into it.
    const auto mr = [](TGuiSettings& c) -> TMessageReceivingSettings& { return c.Settings.MessageReceiving; };
    const TGroup ok = TGroup::SentByOk;
    // The order of this table is the order in which conflicts are listed in the question. The
    // receiver and line go into the copy as upper-case hexadecimal text, and the object as decimal
    // text.
    std::vector<TOptionsField> f = {
        IdentifierField(
            Field("Receiver", ok, [](auto& v) -> auto& { return v.ReceiverNr; },
                  [](const TOptionsValues& v, TGuiSettings& c) { c.Settings.Identifiers.ReceiverNr = HexSpinText(v.ReceiverNr); },
                  [](const TOptionsValues& v) { return HexSpinText(v.ReceiverNr); }),
            rules::kReceiverNr, &TIdentifierSettings::ReceiverNr),
        IdentifierField(
            Field("Line", ok, [](auto& v) -> auto& { return v.LineNr; },
                  [](const TOptionsValues& v, TGuiSettings& c) { c.Settings.Identifiers.LineNr = HexSpinText(v.LineNr); },
                  [](const TOptionsValues& v) { return HexSpinText(v.LineNr); }),
            rules::kLineNr, &TIdentifierSettings::LineNr),
        IdentifierField(
            Field("Object", ok, [](auto& v) -> auto& { return v.ObjectNr; },
                  [](const TOptionsValues& v, TGuiSettings& c) { c.Settings.Identifiers.ObjectNr = QString::number(v.ObjectNr); },
                  [](const TOptionsValues& v) { return HexSpinText(v.ObjectNr); }),
            rules::kObjectNr, &TIdentifierSettings::ObjectNr),
        Field("GPRS last signal time", ok, [](auto& v) -> auto& { return v.GPRSLastSignal; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).GPRSLastSignal = v.GPRSLastSignal; }),
        Field("GSM last signal time", ok, [](auto& v) -> auto& { return v.GSMLastSignal; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).GSMLastSignal = v.GSMLastSignal; }),
        Field("GPRS message count for restore signal", ok, [](auto& v) -> auto& { return v.GPRSRecoveryCount; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).GPRSRecoveryCount = v.GPRSRecoveryCount; }),
        Field("GSM message count for restore signal", ok, [](auto& v) -> auto& { return v.GSMRecoveryCount; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).GSMRecoveryCount = v.GSMRecoveryCount; }),
        Field("External TCP IP", ok, [](auto& v) -> auto& { return v.ExternalTCPHost; },
              [](const TOptionsValues& v, TGuiSettings& c) { c.Settings.ExternalTCP.Host = v.ExternalTCPHost; }),
        Field("External TCP port", ok, [](auto& v) -> auto& { return v.ExternalTCPPort; },
              [](const TOptionsValues& v, TGuiSettings& c) {
                  // For example " 8080 " gives 8080, a blank box gives 0 and "abc" gives -1.
                  const QString text = v.ExternalTCPPort.trimmed();
                  bool portOk = false;
                  const int port = text.toInt(&portOk);
                  // Not a number: -1, which the checks refuse.
                  c.Settings.ExternalTCP.Port = text.isEmpty() ? 0 : (portOk ? port : -1);
              }),
        Field("External COM hearbit interval", ok, [](auto& v) -> auto& { return v.COMHearbitSeconds; },
              [](const TOptionsValues& v, TGuiSettings& c) {
                  // A value of 30 seconds gives 30000 ms and turns the window's heartbeat flag on.
                  // A value of 0 gives 0 ms and turns it off.
                  c.Settings.ExternalCOM.HeartbeatIntervalMs = codec::SecondsToMs(v.COMHearbitSeconds);
                  c.COMHearbitEnabled = v.COMHearbitSeconds > 0;
              }),
        Field("External TCP hearbit interval", ok, [](auto& v) -> auto& { return v.TCPHearbitSeconds; },
              [](const TOptionsValues& v, TGuiSettings& c) {
                  c.Settings.ExternalTCP.HeartbeatIntervalMs = codec::SecondsToMs(v.TCPHearbitSeconds);
                  // TCP also sets the engine's own HeartbeatEnabled flag. COM sets only the
                  // window's flag.
                  c.TCPHearbitEnabled = c.Settings.ExternalTCP.HeartbeatEnabled = v.TCPHearbitSeconds > 0;
              }),
        Field("GPRS multiplier", ok, [](auto& v) -> auto& { return v.PingTimeMultiplier; },
              [mr](const TOptionsValues& v, TGuiSettings& c) {
                  // A multiplier of 0 or less is stored as 1.
                  mr(c).PingTimeMultiplier = v.PingTimeMultiplier > 0 ? v.PingTimeMultiplier : 1;
              }),
        Field("GPRS tolerance", ok, [](auto& v) -> auto& { return v.PingTimeError; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).PingTimeError = v.PingTimeError; }),
        Field("GSM multiplier", ok, [](auto& v) -> auto& { return v.GSMPingTimeMultiplier; },
              [mr](const TOptionsValues& v, TGuiSettings& c) {
                  mr(c).GSMPingTimeMultiplier = v.GSMPingTimeMultiplier > 0 ? v.GSMPingTimeMultiplier : 1;
              }),
        Field("GSM tolerance", ok, [](auto& v) -> auto& { return v.GSMPingTimeError; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).GSMPingTimeError = v.GSMPingTimeError; }),
        Field("Close connection if no data is received for ping period", ok,
              [](auto& v) -> auto& { return v.CloseConnections; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).CloseConnections = v.CloseConnections; }),
        Field("Data password", ok, [](auto& v) -> auto& { return v.DataPassword; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).Password = v.DataPassword; },
              [](const TOptionsValues&) { return QString(); }),
        Field("Remove all objects on start", ok, [](auto& v) -> auto& { return v.RemoveAllObjectsOnStart; },
              [mr](const TOptionsValues& v, TGuiSettings& c) { mr(c).RemoveAllObjectsOnStart = v.RemoveAllObjectsOnStart; }),
        Field("Remove all objects on start once", ok, [](auto& v) -> auto& { return v.RemoveAllObjectsOnStartOnce; },
              [mr](const TOptionsValues& v, TGuiSettings& c) {
                  mr(c).RemoveAllObjectsOnStartOnce = v.RemoveAllObjectsOnStartOnce;
              }),
    };
    // Each internal event becomes two fields, its code and its enabled box, named after its
    // caption, for example "GPRS device lost event code". The index is captured by value, so each
    // lambda keeps its own event.
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        const QString event = QString::fromLatin1(kOptionsEventCaptions[i]);
        f.push_back(Field(event + QStringLiteral(" event code"), ok, [i](auto& v) -> auto& { return v.EventCodes[i]; },
                          [mr, i](const TOptionsValues& v, TGuiSettings& c) { mr(c).EventCodes[i] = v.EventCodes[i]; }));
        f.push_back(Field(event + QStringLiteral(" event"), ok, [i](auto& v) -> auto& { return v.EventEnabled[i]; },
                          [mr, i](const TOptionsValues& v, TGuiSettings& c) { mr(c).EventEnabled[i] = v.EventEnabled[i]; }));
    }
    // The sounds travel as one line; each of their values is the operator's or the receiver's.
    const auto sound = [](auto& v) -> auto& { return v.Sounds; };
    // Each sound value becomes a field of its own by chaining `member` after `sound`, so a
    // conflict is settled value by value even though one line carries all of them.
    const auto soundField = [&f, sound](const char* name, auto member) {
        f.push_back(Field(QLatin1String(name), TGroup::SentByOk, [sound, member](auto& v) -> auto& { return member(sound(v)); },
                          [sound, member](const TOptionsValues& v, TGuiSettings& c) {
                              member(c.Settings.Sounds) = member(sound(v));
                          }));
    };
    soundField("External COM sound", [](auto& s) -> auto& { return s.COMSoundEnabled; });
    soundField("External COM sound file", [](auto& s) -> auto& { return s.COMSoundFileName; });
    soundField("External COM sound repeated", [](auto& s) -> auto& { return s.COMRepeatSound; });
    soundField("External COM sound repeat interval", [](auto& s) -> auto& { return s.COMRepeatSoundInterval; });
    soundField("External TCP sound", [](auto& s) -> auto& { return s.TCPSoundEnabled; });
    soundField("External TCP sound file", [](auto& s) -> auto& { return s.TCPSoundFileName; });
    soundField("External TCP sound repeated", [](auto& s) -> auto& { return s.TCPRepeatSound; });
    soundField("External TCP sound repeat interval", [](auto& s) -> auto& { return s.TCPRepeatSoundInterval; });

    // The listener fields have no Apply step, so they must stay out of SentByOk: the functions
    // that apply settings call Apply only on that group.
    const TGroup listeners = TGroup::Listeners;
    f.push_back(Field("GPRS TCP server port", listeners, [](auto& v) -> auto& { return v.TCPListenerPort; }, {}));
    f.push_back(Field("GPRS TCP server started", listeners, [](auto& v) -> auto& { return v.TCPListenerStarted; }, {}));
    f.push_back(Field("GPRS UDP server port", listeners, [](auto& v) -> auto& { return v.UDPListenerPort; }, {}));
    f.push_back(Field("GPRS UDP server started", listeners, [](auto& v) -> auto& { return v.UDPListenerStarted; }, {}));
    return f;
}

const std::vector<TOptionsField>& OptionsFields()
{
    // Built on the first call and then shared by every function below. C++ makes the
    // initialisation of a local static happen once.
    static const std::vector<TOptionsField> fields = MakeOptionsFields();
    return fields;
}

// What the operator changed, what the receiver changed, and whether both did, apart.
bool OperatorChanged(const TOptionsField& f, const TOptionsOpening& opening, const TOptionsValues& shown)
{
    // The operator changed a value when the dialog's value differs from the one it showed on
    // opening.
    return !f.Same(shown, opening.Shown);
}
bool InConflict(const TOptionsField& f, const TOptionsOpening& opening, const TOptionsValues& shown,
                const TOptionsValues& now)
{
    // Opening: the receiver had 10 and the dialog showed 10. Now the operator shows 20 and the
    // receiver has 30, so this is a conflict. If the receiver now also has 20, the values agree
    // and there is no conflict. If it still has 10, only the operator changed it.
    return OperatorChanged(f, opening, shown) && !f.Same(now, opening.Receivers) && !f.Same(shown, now);
}
// Whether OK (or the close) takes the operator's value of the field.
bool TakesOperators(const TOptionsField& f, const TOptionsOpening& opening, const TOptionsValues& shown,
                    const TOptionsValues& now, bool keepReceivers)
{
    // A change the operator made always wins unless the operator chose to keep the receiver's
    // values and this field is in conflict.
    return OperatorChanged(f, opening, shown) && !(keepReceivers && InConflict(f, opening, shown, now));
}

// OK starts the alarms' counting afresh from the sound settings it sends.
void RestartSoundState(TGuiSettings& copy)
{
    // Runs after the Apply steps, so the restart sees the sound settings being sent.
    copy.SoundState = RestartedAlarmsFromWindow(copy.Settings.Sounds);
}

} // namespace

// Index i here is the same event as EventCodes[i], EventEnabled[i] and link::kInternalEvents[i] in
// the functions below.
const std::array<const char*, kOptionsEventCount> kOptionsEventCaptions = {
    "GPRS device lost",       "GPRS device restored", "GSM device lost",   "GSM device restored",
    "GSM device mode",        "Configuration mode",   "GSM modem disconnected", "GSM modem connected",
    "GSM modem offline",      "GSM modem online",     "Connection trouble", "Connection restore",
};

QString HexSpinText(int value)
{
    // No padding: 255 gives "FF" and 10 gives "A".
    return QString::number(value, 16).toUpper();
}

bool DataPasswordLengthRight(const QString& password)
{
    // The length must match exactly, so a shorter password and a longer one are both refused.
    return password.size() == link::kReceiverPasswordLength;
}

TOptionsValues OptionsValuesOf(const TGuiSettings& copy, bool startWithDesktop)
{
    const TSettings& s = copy.Settings;
    const auto& mr = s.MessageReceiving;
    TOptionsValues v;
    v.PingTimeMultiplier = mr.PingTimeMultiplier;
    v.PingTimeError = mr.PingTimeError;
    v.GSMPingTimeMultiplier = mr.GSMPingTimeMultiplier;
    v.GSMPingTimeError = mr.GSMPingTimeError;
    v.GPRSLastSignal = mr.GPRSLastSignal;
    v.GSMLastSignal = mr.GSMLastSignal;
    v.GPRSRecoveryCount = mr.GPRSRecoveryCount;
    v.GSMRecoveryCount = mr.GSMRecoveryCount;
    // Integer division drops any part below a second: 2500 ms shows as 2.
    v.COMHearbitSeconds = s.ExternalCOM.HeartbeatIntervalMs / 1000;
    v.ExternalCOMStarted = s.ExternalCOM.Started;
    v.ExternalTCPHost = s.ExternalTCP.Host;
    v.ExternalTCPPort = QString::number(s.ExternalTCP.Port);
    v.TCPHearbitSeconds = s.ExternalTCP.HeartbeatIntervalMs / 1000;
    // The box shows whether forwarding over TCP is wanted (the engine's reconnect flag).
    v.ExternalTCPStarted = s.ExternalTCP.Reconnect;
    v.StartWithDesktop = startWithDesktop;
    v.RemoveAllObjectsOnStart = mr.RemoveAllObjectsOnStart;
    v.RemoveAllObjectsOnStartOnce = mr.RemoveAllObjectsOnStartOnce;
    v.TCPListenerPort = s.TCPInfo.Port;
    v.TCPListenerStarted = s.TCPInfo.Started;
    v.CloseConnections = mr.CloseConnections;
    v.UDPListenerPort = s.UDPInfo.Port;
    v.UDPListenerStarted = s.UDPInfo.Started;
    v.DataPassword = mr.Password;
    v.ModemType = s.General.ModemType;
    // Whether the modem is open comes from the window's copy, not from the engine's settings.
    v.ModemStarted = copy.ModemOpen;
    // The spins' ranges are 0 to FF for the receiver, 0 to F for the line and 0 to 65535 for the
    // object.
    v.ReceiverNr = SpinValue(s.Identifiers.ReceiverNr, 16, 0xFF);
    v.LineNr = SpinValue(s.Identifiers.LineNr, 16, 0xF);
    v.ObjectNr = SpinValue(s.Identifiers.ObjectNr, 10, 0xFFFF);
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        // Each code goes through its stored form and back to its display form, so comparisons and
        // the format check below see display text.
        v.EventCodes[i] = link::EventCodeDisplay(link::EventCodeStored(mr.EventCodes[i]));
        v.EventEnabled[i] = mr.EventEnabled[i];
    }
    v.Sounds = s.Sounds;
    return v;
}

// Each line is checked in the order listed, and the first refusal found is returned. Only when
// every line passes is the forwarding peer judged.
std::optional<QString> RefusalOfSettings(const TGuiSettings& copy)
{
    // The lines OK and the import send, judged by the rules the engine judges them by.
    const TSettings& s = copy.Settings;
    const link::TIdentifierSettings& ids = s.Identifiers;
    using namespace link;
    const QString tcpPort = QString::number(s.ExternalTCP.Port);
    const std::pair<const TLineRules*, TParamArray> lines[] = {
        {&kStartGSMModemRules, linkfields::SerialFields(s.Modem.Port) << QString::number(s.General.ModemType)},
        {&kStartUDPServerRules, {QString::number(s.UDPInfo.Port)}},
        {&kStartModemServerRules, {QString::number(s.TCPInfo.Port)}},
        {&kSetIdentifiersRules, {ids.ReceiverNr, ids.LineNr, QStringLiteral("P"), ids.ObjectNr}},
        {&kSetSettingsRules, SetSettingsFields(copy)},
        {&kSetOptionsPasswordRules, {s.General.OptPassword}},
        {&kExternalCOMPortOpenRules, linkfields::SerialFields(s.ExternalCOM.Port)},
        {s.ExternalTCP.Reconnect ? &kExternalTCPConnectRules : &kExternalTCPDisconnectRules,
         {s.ExternalTCP.Host, tcpPort}},
        {&kSetSoundsRules, SoundFields(s.Sounds, copy.SoundState)},
    };
    for (const auto& [rules, fields] : lines) {
        if (const auto refusal = RefusalOfLine(*rules, fields))
            return refusal->Text();
    }
    return link::RefusalOfForwardingPeer(s.ExternalTCP.Host, s.ExternalTCP.Port, s.ExternalTCP.Reconnect);
}

// Works on its own copy, taken by value. Every SentByOk value overwrites the copy, whether or not
// it changed, and the listener settings are left as they were.
TGuiSettings SettingsOfOptions(const TOptionsValues& v, TGuiSettings copy)
{
    for (const TOptionsField& f : OptionsFields()) {
        if (f.Group == TGroup::SentByOk)
            f.Apply(v, copy);
    }
    RestartSoundState(copy);
    return copy;
}

// Lists only the fields of the given group that both sides changed to different values, in table
// order, with the dialog's text and the receiver's current text.
std::vector<TOptionsConflict> OptionsConflicts(TOptionsFieldGroup group, const TOptionsOpening& opening,
                                               const TOptionsValues& shown, const TOptionsValues& now)
{
    std::vector<TOptionsConflict> conflicts;
    for (const TOptionsField& f : OptionsFields()) {
        if (f.Group == group && InConflict(f, opening, shown, now))
            conflicts.push_back({f.Name, f.Text(shown), f.Text(now)});
    }
    return conflicts;
}

QString OptionsConflictQuestion(const std::vector<TOptionsConflict>& conflicts, bool withCancel)
{
    QString text = QStringLiteral("While this dialog was open, these settings were changed elsewhere (in another "
                                  "window, or the receiver started again with other settings), and you changed them "
                                  "here too:\n");
    // A field with two empty texts, such as the data password, is listed by its name alone.
    for (const TOptionsConflict& c : conflicts) {
        text += QStringLiteral("\n") + c.Name;
        if (!c.Yours.isEmpty() || !c.Receivers.isEmpty())
            text += QStringLiteral(": yours %1, the receiver's now %2").arg(c.Yours, c.Receivers);
    }
    text += QStringLiteral("\n\nYes: your values replace the receiver's.\nNo: the receiver's values stay; your other "
                           "changes are sent.");
    if (withCancel)
        text += QStringLiteral("\nCancel: nothing is sent, and the dialog stays open.");
    return text;
}

TOptionsValues MergeOptions(TOptionsFieldGroup group, const TOptionsOpening& opening, const TOptionsValues& shown,
                            const TOptionsValues& now, bool keepReceivers)
{
    // Starts from the receiver's current values, so a field the operator did not change keeps its
    // value from elsewhere.
    TOptionsValues merged = now;
    for (const TOptionsField& f : OptionsFields()) {
        if (f.Group == group && TakesOperators(f, opening, shown, now, keepReceivers))
            f.Take(merged, shown);
    }
    return merged;
}

// Called after a send. For every SentByOk field, the dialog's values become the new "showed on
// opening" and the sent values become the receiver's baseline. A later OK then treats only new
// edits as changes. The listeners keep their first baseline.
void OptionsSent(TOptionsOpening& opening, const TOptionsValues& shown, const TOptionsValues& sent)
{
    for (const TOptionsField& f : OptionsFields()) {
        if (f.Group == TGroup::SentByOk) {
            f.Take(opening.Shown, shown);
            f.Take(opening.Receivers, sent);
        }
    }
}

TGuiSettings SettingsOfChangedOptions(const TOptionsOpening& opening, const TOptionsValues& shown, TGuiSettings copy,
                                      bool keepReceivers)
{
    // `now` is read from the copy as it is at this moment, which may differ from the copy when the
    // dialog opened.
    const TOptionsValues now = OptionsValuesOf(copy, shown.StartWithDesktop);
    for (const TOptionsField& f : OptionsFields()) {
        if (f.Group != TGroup::SentByOk)
            continue;
        if (TakesOperators(f, opening, shown, now, keepReceivers))
            f.Apply(shown, copy);
        else if (f.Unsendable && f.Unsendable(copy))
            f.Apply(now, copy);
    }
    RestartSoundState(copy);
    return copy;
}

std::optional<QString> RefusalOfChangedOptions(const TOptionsOpening& opening, const TOptionsValues& shown,
                                               const TGuiSettings& copy, bool keepReceivers)
{
    // The merged values are checked first, the event code format and the sound names. After that,
    // the settings OK would actually send are judged line by line.
    const TOptionsValues merged =
        MergeOptions(TGroup::SentByOk, opening, shown, OptionsValuesOf(copy, shown.StartWithDesktop), keepReceivers);
    if (const auto refusal = RefusalOfOptionValues(merged))
        return refusal;
    return RefusalOfSettings(SettingsOfChangedOptions(opening, shown, copy, keepReceivers));
}

std::optional<QString> RefusalOfOptions(const TOptionsValues& v, const TGuiSettings& copy)
{
    // The same two checks as above, applied to every value the dialog shows rather than only the
    // changed ones.
    if (const auto refusal = RefusalOfOptionValues(v))
        return refusal;
    return RefusalOfSettings(SettingsOfOptions(v, copy));
}

std::optional<QString> RefusalOfOptionValues(const TOptionsValues& v)
{
    // Upper-case hexadecimal only. "E 1A0 00 001" passes, while a lower-case letter or a missing
    // space is refused.
    static const QRegularExpression code(QStringLiteral("^[ER] [0-9A-F]{3} [0-9A-F]{2} [0-9A-F]{3}$"));
    for (std::size_t i = 0; i < kOptionsEventCount; ++i) {
        if (!code.match(v.EventCodes[i]).hasMatch())
            return QStringLiteral("the event code %1 \"%2\" must be E or R and 8 hexadecimal digits")
                .arg(QLatin1String(link::kInternalEvents[i].ValueName), v.EventCodes[i]);
    }
    const std::pair<const char*, const QString*> sounds[] = {{"COM sound file", &v.Sounds.COMSoundFileName},
                                                             {"TCP sound file", &v.Sounds.TCPSoundFileName}};
    for (const auto& [name, file] : sounds) {
        // A name is refused whenever SoundFileNameOf returns something other than that same name.
        if (link::SoundFileNameOf(*file) != *file)
            return QStringLiteral("the %1 \"%2\" must be the name of a file in the Sounds folder")
                .arg(QLatin1String(name), *file);
    }
    return std::nullopt;
}

std::optional<QString> RefusalOfSettingsAction(const TWindowLink& link)
{
    // Reachability is checked first, so an unreachable receiver gets that message even when no
    // settings have arrived.
    if (!link.ReachesEngine())
        return QStringLiteral("The receiver cannot be reached: its settings cannot be shown, changed or saved now, "
                              "and nothing was changed. Try again once the window is connected to it.");
    // A count of zero means no "AllSettings=" answer since the window connected, so the copy may
    // still be out of date.
    if (link.AllSettingsAnswers() == 0)
        return QStringLiteral("The receiver's settings have not arrived since the window connected to it: they "
                              "cannot be shown, changed or saved until they have, and nothing was changed. Try "
                              "again in a moment.");
    return std::nullopt;
}

TListenerChange ApplyListenerChoice(TTCPConnectionInfo& info, int port, bool started)
{
    TListenerChange change;
    // With the port 5000 started, choosing 5000 stopped changes only the started flag and keeps
    // PortChanged false. Choosing 5001 stopped sets both fields and marks the port as changed.
    if (port != info.Port) {
        info.Port = port;
        info.Started = started;
        change.Apply = true;
        change.PortChanged = true;
    } else if (started != info.Started) {
        info.Started = started;
        change.Apply = true;
    }
    return change;
}

TPasswordChangePlan PlanPasswordChange(const QString& stored, const QString& oldPassword, const QString& newPassword,
                                       const QString& repeatPassword)
{
    TPasswordChangePlan plan;
    // With a stored password, the old password is verified first. A wrong one is refused whatever
    // the new boxes hold. With the right old password, both new boxes empty means removing the
    // password, and NewPassword is left unset.
    if (!stored.isEmpty()) {
        const bool oldRight = link::VerifyOptionsPassword(oldPassword, stored);
        if (oldRight && (!newPassword.isEmpty() || !repeatPassword.isEmpty())) {
            if (newPassword != repeatPassword) {
                plan.Error = QStringLiteral("New password mismatch!");
            } else {
                plan.Question = QStringLiteral("Are you sure you want to change current password?");
                plan.QuestionCaption = QStringLiteral("Change password?");
                plan.NewPassword = newPassword;
                plan.Done = QStringLiteral("Password changed!");
            }
        } else if (!oldRight) {
            plan.Error = QStringLiteral("Wrong old password entered!");
        } else {
            plan.Question = QStringLiteral("New password is blank. Are you sure you want remove password?");
            plan.QuestionCaption = QStringLiteral("Remove password?");
            plan.Done = QStringLiteral("Password removed!");
        }
        return plan;
    }
    // With no stored password, a new one is required and must match its repeat. Empty boxes or two
    // different entries give the same error.
    if (newPassword != repeatPassword || newPassword.isEmpty()) {
        plan.Error = QStringLiteral("Please fill up required fields!");
        return plan;
    }
    plan.Question = QStringLiteral("Are you sure you want to set new password?");
    plan.QuestionCaption = QStringLiteral("Password set up");
    plan.NewPassword = newPassword;
    plan.Done = QStringLiteral("New password set!");
    return plan;
}

} // namespace tarvo::receiver
