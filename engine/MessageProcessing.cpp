/*
 * Drains queued decoded reports through ProcessMessage, which finds or creates the report's
 * object, stamps its channel times and countdown, and binds it to its connection. It then either
 * counts a ping or shows and forwards the report. HandleObjectTimeout, CountRecoveryPing and
 * SetChannel move an object between the GPRS, GSM and lost states and raise internal events
 * through RaiseObjectEvent. RaiseObjectEvent builds a message from the settings and feeds it
 * straight back into ProcessMessage, so processing recurses, and m_depth counts the nesting. Both
 * clocks are replaceable functions, and the free helpers format memo text and convert date-times
 * to day counts since 30 December 1899.
 */
#include "engine/MessageProcessing.h"

#include "codec/Saturating.h"
#include "engine/Forwarding.h"
#include "engine/ObjectList.h"
#include "link/Settings.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>

Q_LOGGING_CATEGORY(lcProcessing, "tarvo.processing")

namespace tarvo::engine {

using link::TInternalEvent;
using link::TMessageReceivingSettings;
using link::TSettings;

namespace {

// Each byte becomes one code point, so bytes above 0x7F turn into U+0080..U+00FF instead of being
// decoded as UTF-8.
QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "1" shows E and "3" shows R; any other qualifier, the empty one included, shows P.
// ParseEventCode only ever writes "1" or "3", so internal events show E or R.
QString QualifierLetter(const std::string& qualifier)
{
    if (qualifier == "1")
        return QStringLiteral("E");
    if (qualifier == "3")
        return QStringLiteral("R");
    return QStringLiteral("P");
}

// With this epoch, ToDateTime gives 0.0 for 30 December 1899 at midnight and 1.5 for 31 December
// 1899 at noon.
const QDate kDateTimeEpoch(1899, 12, 30);

} // namespace

// The setting index is the TInternalEvent value, which need not equal the event index. An index
// outside the listed cases falls to the default, ConnectionRestore on GPRS.
TInternalEventRoute RouteOfEvent(int index)
{
    using E = TInternalEvent;
    const auto route = [](E setting, std::int32_t channel) {
        return TInternalEventRoute{static_cast<int>(setting), channel};
    };
    switch (index) {
    case kEventConfigMode:
        return route(E::ConfigMode, codec::kChannelConfig);
    case kEventGPRSdeviceLost:
        return route(E::GPRSdeviceLost, codec::kChannelGPRS);
    case kEventGPRSdeviceRestored:
        return route(E::GPRSdeviceRestored, codec::kChannelGPRS);
    case kEventGSMdeviceLost:
        return route(E::GSMdeviceLost, codec::kChannelGSM);
    case kEventGSMdeviceRestored:
        return route(E::GSMdeviceRestored, codec::kChannelGSM);
    case kEventGSMmodemDisconnected:
        return route(E::GSMmodemDisconnected, codec::kChannelGSM);
    case kEventGSMmodemConnected:
        return route(E::GSMmodemConnected, codec::kChannelGSM);
    case kEventGSMmodemOffline:
        return route(E::GSMmodemOffline, codec::kChannelGSM);
    case kEventGSMmodemOnline:
        return route(E::GSMmodemOnline, codec::kChannelGSM);
    case kEventGSMdeviceMode:
        return route(E::GSMdeviceMode, codec::kChannelGSM);
    case kEventConnectionTrouble:
        return route(E::ConnectionTrouble, codec::kChannelGPRS);
    default:
        return route(E::ConnectionRestore, codec::kChannelGPRS);
    }
}

// Example: "E13001003" gives qualifier "1", event code "130", group "01" and zone "003". A short
// code such as "R40" gives event code "40" with an empty group and zone, because substr clamps the
// count and part() returns empty past the end. An empty code gives qualifier "3".
void ParseEventCode(codec::TMyMessage& message, const std::string& code)
{
    const auto part = [&](std::size_t first, std::size_t count) {
        return first < code.size() ? code.substr(first, count) : std::string();
    };
    message.Qualifier.assign(1, !code.empty() && code[0] == 'E' ? '1' : '3');
    message.EventCode = part(1, 3);
    message.Group = part(4, 2);
    message.Zone = part(6, 3);
}

QString MemoDateTime(const QDateTime& now)
{
    // The system's long time format may name the zone, which costs two conversions of the
    // clock to local time; every report gets a memo line, so the text of the last second is
    // kept (per thread) and used again while the second lasts.
    struct TLastText {
        QDate Date;
        int Second = -1;
        QString Text;
    };
    thread_local TLastText last;
    const QDate date = now.date();
    const QTime time = now.time();
    // The cache key is the second of the day (0..86399) together with the date, so the same second
    // on another day is not reused.
    const int second = time.msecsSinceStartOfDay() / 1000;
    if (second == last.Second && date == last.Date)
        return last.Text;
    const QLocale locale = QLocale::system();
    QString text = locale.toString(date, QLocale::ShortFormat);
    // At exactly 00:00:00.000 only the date is shown.
    if (time != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(time, QLocale::LongFormat);
    // Not kept: the first second of a day (midnight itself shows no time) and a format
    // that shows milliseconds.
    if (second > 0 && !locale.timeFormat(QLocale::LongFormat).contains(QLatin1Char('z')))
        last = {date, second, text};
    return text;
}

// Example: "4660" is 0x1234 and gives "1234"; "10" gives "A", padded to "000A". An empty string, a
// sign, trailing text such as "12x", or a value above the uint32 range fails the parse or the end
// check, and gives "0000".
QString ObjectNumberHex(const std::string& objectId)
{
    std::uint32_t value = 0;
    const auto [ptr, error] = std::from_chars(objectId.data(), objectId.data() + objectId.size(), value);
    if (error != std::errc() || ptr != objectId.data() + objectId.size())
        value = 0;
    QString hex = QString::number(value, 16).toUpper();
    return hex.size() < 4 ? QString(4 - hex.size(), QLatin1Char('0')) + hex : hex;
}

// Whole days since the epoch plus the fraction of the day. For example, 2 January 1900 at 06:00
// gives 3 + 0.25 = 3.25, and 29 December 1899 at 18:00 gives -1 + 0.75 = -0.25.
double ToDateTime(const QDateTime& time)
{
    return static_cast<double>(kDateTimeEpoch.daysTo(time.date())) + time.time().msecsSinceStartOfDay() / 86400000.0;
}

// floor rather than truncation inverts ToDateTime for negative values: -0.25 gives day -1 and a
// fraction of 0.75, which is 18:00 on 29 December. A fraction that rounds to a whole 86400000 ms
// rolls over to the next day through addMSecs.
QDateTime FromDateTime(double value)
{
    const auto days = static_cast<qint64>(std::floor(value));
    const auto msecs = static_cast<int>(std::lround((value - static_cast<double>(days)) * 86400000.0));
    return QDateTime(kDateTimeEpoch.addDays(days), QTime(0, 0)).addMSecs(msecs);
}

namespace {

// The engine's local clock. Each conversion of the system clock to local time makes the C
// library look at the zone file again (a file-system look-up per call), a noticeable share
// of the engine's time under a flood of reports. The offset from UTC is taken afresh
// whenever the minute changes, as zone offsets only change on a whole minute, so the clock
// follows daylight-saving changes and a change of the system's zone within a minute.
class TLocalClock {
public:
    QDateTime Now()
    {
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        // Whole minutes since the Unix epoch in UTC; a change of this value triggers the single
        // local-time conversion.
        const qint64 minute = utc.toMSecsSinceEpoch() / 60000;
        if (minute != m_minute) {
            m_minute = minute;
            m_offset = utc.toLocalTime().offsetFromUtc();
        }
        // The result carries a fixed offset from UTC rather than a local-time specification.
        return utc.toOffsetFromUtc(m_offset);
    }

private:
    // Starts at -1 so that the first call always takes the offset.
    qint64 m_minute = -1;
    int m_offset = 0;
};

} // namespace

// The TLocalClock is captured by value in a mutable lambda, so its cached minute and offset live
// inside m_now. The monotonic clock adds 1 to the steady clock's milliseconds, which keeps every
// tick above zero whenever that count is not negative.
TMessageProcessor::TMessageProcessor(TSettings& settings, TObjectList& objects, TForwarder& forwarder,
                                     IProcessingHost& host)
    : m_settings(settings), m_objects(objects), m_forwarder(forwarder), m_host(host),
      m_now([clock = TLocalClock()]() mutable { return clock.Now(); }), m_mono([] {
          return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count()) +
                 1;
      })
{
}

// Both functions must be non-empty; calling an empty std::function throws std::bad_function_call.
void TMessageProcessor::SetClock(std::function<QDateTime()> now, std::function<std::int64_t()> monotonicMs)
{
    m_now = std::move(now);
    m_mono = std::move(monotonicMs);
}

std::int64_t TMessageProcessor::MonotonicMs() const
{
    return m_mono();
}

// The wall time goes into the object's record, while the tick is what durations are measured
// against.
void TMessageProcessor::TouchGPRS(codec::TMyObject& object)
{
    object.LastGPRSTime = LocalNow();
    object.LastGPRSTick = m_mono();
}

QDateTime TMessageProcessor::Now() const
{
    return m_now();
}

double TMessageProcessor::LocalNow() const
{
    return ToDateTime(m_now());
}

// The braced list fills TPingTiming in its member declaration order, so the order here must follow
// that struct.
codec::TPingTiming TMessageProcessor::Timing() const
{
    const TMessageReceivingSettings& mr = m_settings.MessageReceiving;
    return {mr.GPRSLastSignal,        mr.GSMLastSignal,        mr.PingTimeMultiplier, mr.PingTimeError,
            mr.GSMPingTimeMultiplier, mr.GSMPingTimeError};
}

void TMessageProcessor::QueueMessage(codec::TMyMessage message)
{
    m_queue.push_back(std::move(message));
}

// Nulling the id means that a later ProcessMessage attaches kNoConnection rather than the closed
// connection's id.
void TMessageProcessor::ForgetQueuedConnection(codec::TConnectionId connection)
{
    for (codec::TMyMessage& message : m_queue) {
        if (message.Connection == connection)
            message.Connection = codec::kNoConnection;
    }
}

// While the list is busy the queue stays untouched and the next call retries. Each message is
// popped before it is processed, so one that throws is dropped rather than retried, and messages
// queued during processing are drained in the same loop.
void TMessageProcessor::ProcessQueue()
{
    if (m_objects.ListBusy())
        return;
    while (!m_queue.empty()) {
        codec::TMyMessage message = std::move(m_queue.front());
        m_queue.pop_front();
        try {
            ProcessMessage(std::move(message));
        } catch (const std::exception& error) {
            // One message that cannot be processed must not hold up the others.
            qCWarning(lcProcessing, "a message could not be processed: %s", error.what());
        }
    }
}

void TMessageProcessor::ProcessMessage(codec::TMyMessage m)
{
    ++m_depth;
    // The guard restores m_depth on every exit: the early return for pings, an exception, or the
    // normal end.
    const auto done = qScopeGuard([this] { --m_depth; });
    const bool hasIP = !m.IP.empty();
    const bool hasPhone = !m.PhoneNumber.empty();
    const codec::TPingTiming timing = Timing();
    bool forcedTimeout = false;

    // A new object gets its channel time stamped before insertion. The GSMdeviceMode event is
    // raised only after InsertObjectRecord, because the nested ProcessMessage looks the object up
    // by ObjectID and would otherwise create it a second time.
    codec::TMyObject* object = m_objects.Find(m.ObjectID);
    if (!object) {
        auto created = m_objects.FillObject(nullptr, m);
        if (m.Channel == codec::kChannelGPRS)
            TouchGPRS(*created);
        else if (m.Channel == codec::kChannelGSM)
            created->LastGSMTime = LocalNow();
        object = &m_objects.InsertObjectRecord(std::move(created));
        if (m.Channel == codec::kChannelGSM)
            RaiseObjectEvent(*object, kEventGSMdeviceMode);
    } else {
        // A GPRS-state object heard on GSM with a phone number raises the mode event now and is
        // forced through a timeout further down.
        if (object->State == codec::kStateGPRS && m.Channel == codec::kChannelGSM && hasPhone) {
            RaiseObjectEvent(*object, kEventGSMdeviceMode);
            forcedTimeout = true;
        }
        if (m.Channel == codec::kChannelGPRS)
            TouchGPRS(*object);
        else if (m.Channel == codec::kChannelGSM)
            object->LastGSMTime = LocalNow();
        m_objects.UpdateObject(*object, m);
    }

    // HasGSM latches true on any GSM message; HandleObjectTimeout needs it before it will fall
    // back to GSM.
    if (m.Channel == codec::kChannelGPRS) {
        object->RestartCountdown(codec::kChannelGPRS, timing);
    } else if (m.Channel == codec::kChannelGSM) {
        object->HasGSM = true;
        object->RestartCountdown(codec::kChannelGSM, timing);
    }
    // These fields are overwritten on every message. Internal events copy them from the object, so
    // a raised event leaves them unchanged.
    object->UDPPort = m.UDPPort;
    object->LocalIP = m.LocalIP;
    object->DeviceType = m.DeviceType;
    m_objects.AttachConnection(*object, m.Connection);

    // In GSM state, a report with an IP counts toward GPRS recovery. A report with a phone number,
    // while GSMModeEventDue is set, restarts the GSM recovery count at 1 and raises the mode event
    // once.
    if (object->State == codec::kStateGSM) {
        if (hasIP) {
            CountRecoveryPing(*object, codec::kChannelGPRS);
        } else if (hasPhone && object->GSMModeEventDue) {
            object->GSMModeEventDue = false;
            object->GSMRecoveryPings = 1;
            object->LastGSMRecoveryTime = LocalNow();
            object->LastGSMRecoveryTick = m_mono();
            object->RestartCountdown(codec::kChannelGSM, timing);
            RaiseObjectEvent(*object, kEventGSMdeviceMode);
        }
    } else if (object->State == codec::kStateLost) {
        if (hasIP)
            CountRecoveryPing(*object, codec::kChannelGPRS);
        else if (hasPhone)
            CountRecoveryPing(*object, codec::kChannelGSM);
    }

    // Countdown -1 gets past HandleObjectTimeout's positive-countdown check, and forced=true
    // selects the full GSM period. GSMModeEventDue is cleared afterwards, which overrides the true
    // that the fallback sets.
    if (forcedTimeout) {
        object->Countdown = -1;
        HandleObjectTimeout(*object, true);
        object->GSMModeEventDue = false;
    }

    // A ping is counted and optionally shown, may request device info, and then returns without
    // being forwarded.
    if (m.IsPing) {
        ++m_pings;
        if (m_host.PingLinesListen())
            m_host.BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=%1 - PING ! Object: %2 Event code: %3")
                                     .arg(MemoDateTime(Now()), ObjectNumberHex(m.ObjectID), Latin1(m.EventCode)));
        if (m.Connection != codec::kNoConnection || m_host.UDPListenersStarted())
            m_host.RequestDeviceInfo(m.ObjectID, m.DeviceID);
        return;
    }
    ShowAndForward(m);
}

// Memo text is formatted only when someone listens. The second argument of ForwardEvent is true
// for any call not at depth 1: raised events, and also a direct call made outside ProcessMessage
// at depth 0.
void TMessageProcessor::ShowAndForward(const codec::TMyMessage& m)
{
    if (m_host.WindowsListen())
        m_host.BroadcastLine(QStringLiteral("EventsMmo.Lines.Add=%1 - Object: %2 Clasificator: %3 Event code: %4 "
                                            "Group: %5 Zone: %6")
                                 .arg(MemoDateTime(Now()), ObjectNumberHex(m.ObjectID), QualifierLetter(m.Qualifier),
                                      Latin1(m.EventCode), Latin1(m.Group), Latin1(m.Zone)));
    m_forwarder.ForwardEvent(m, m_depth != 1);
    if (!ForwardingPathsOn(m_settings).Any())
        m_notKept.Note(MonotonicMs());
}

// Only the qualifier, code, group, zone and channel are set here; RaiseObjectEvent fills in the
// identity and link fields. The setting is converted with toStdString, which encodes as UTF-8.
std::optional<codec::TMyMessage> InternalEventMessage(const TMessageReceivingSettings& settings, int index)
{
    const TInternalEventRoute route = RouteOfEvent(index);
    const auto setting = static_cast<std::size_t>(route.SettingIndex);
    if (!settings.EventEnabled[setting])
        return std::nullopt;
    codec::TMyMessage message;
    ParseEventCode(message, settings.EventCodes[setting].toStdString());
    message.Channel = route.Channel;
    return message;
}

// The event carries no IP and no phone number, so the nested ProcessMessage neither counts
// recovery pings nor forces a timeout. It still stamps the event's channel time and restarts that
// channel's countdown.
void TMessageProcessor::RaiseObjectEvent(codec::TMyObject& object, int index)
{
    std::optional<codec::TMyMessage> event = InternalEventMessage(m_settings.MessageReceiving, index);
    if (!event)
        return;
    codec::TMyMessage& message = *event;
    message.DeviceID = object.DeviceID;
    message.ObjectID = object.ObjectID;
    message.LocalIP = object.LocalIP;
    message.UDPPort = object.UDPPort;
    message.Connection = object.Connection;
    message.DeviceType = object.DeviceType;
    ProcessMessage(std::move(message));
}

// Only a countdown at or below zero times out. From GPRS, the object falls back to GSM only when
// the modem port is open and the object has been heard on GSM; otherwise it is lost. The countdown
// becomes 1 when the GSM interval is -1, the full GSM period when forced, and else
// GSMPingTimeError. From GSM the object becomes lost, and a lost object is left as it is.
void TMessageProcessor::HandleObjectTimeout(codec::TMyObject& object, bool forced)
{
    if (object.Countdown > 0)
        return;
    const codec::TPingTiming t = Timing();
    if (object.State == codec::kStateGPRS) {
        const bool fallback = m_host.GSMFallbackOpen() && object.HasGSM;
        object.GSMModeEventDue = fallback;
        object.State = fallback ? codec::kStateGSM : codec::kStateLost;
        if (object.Connection != codec::kNoConnection)
            m_host.CloseConnection(object.Connection);
        if (object.GSMPingInterval == -1) {
            object.Countdown = 1;
        } else if (forced) {
            object.Countdown =
                codec::PingPeriod(object.GSMPingInterval, t.GSMLastSignal, t.GSMPingTimeMultiplier, t.GSMPingTimeError);
        } else {
            object.Countdown = t.GSMPingTimeError;
        }
        RaiseObjectEvent(object, fallback ? kEventGPRSdeviceLost : kEventConnectionTrouble);
    } else if (object.State == codec::kStateGSM) {
        object.GSMModeEventDue = false;
        object.State = codec::kStateLost;
        RaiseObjectEvent(object, kEventConnectionTrouble);
    }
}

// A negative interval gives 1 second, so GPRS recovery pings must then come within 1000 ms of each
// other to add up.
std::int32_t TMessageProcessor::GPRSPingPeriod(const codec::TMyObject& object) const
{
    const codec::TPingTiming t = Timing();
    if (object.GPRSPingInterval < 0)
        return 1;
    return codec::PingPeriod(object.GPRSPingInterval, t.GPRSLastSignal, t.PingTimeMultiplier, t.PingTimeError);
}

// A negative interval gives -1. In CountRecoveryPing that makes periodMs -1000, so any later tick
// exceeds lastTick - 1000 and the count always restarts at 1; recovery then happens only when
// GSMRecoveryCount is 1 or less.
std::int32_t TMessageProcessor::GSMPingPeriod(const codec::TMyObject& object) const
{
    const codec::TPingTiming t = Timing();
    if (object.GSMPingInterval < 0)
        return -1;
    return codec::PingPeriod(object.GSMPingInterval, t.GSMLastSignal, t.GSMPingTimeMultiplier, t.GSMPingTimeError);
}

// Example with GPRSRecoveryCount 3 and a 60 s period: pings at 0, 30 s and 70 s count 1, 2 and 3,
// and the object switches to GPRS. A second ping at 61 s would exceed 0 + 60000 and restart the
// count at 1.
void TMessageProcessor::CountRecoveryPing(codec::TMyObject& object, std::int32_t channel)
{
    const std::int64_t tick = m_mono();
    const TMessageReceivingSettings& mr = m_settings.MessageReceiving;
    const bool gprs = channel == codec::kChannelGPRS;
    std::int32_t& pings = gprs ? object.GPRSRecoveryPings : object.GSMRecoveryPings;
    std::int64_t& lastTick = gprs ? object.LastGPRSRecoveryTick : object.LastGSMRecoveryTick;
    const std::int64_t periodMs = std::int64_t{gprs ? GPRSPingPeriod(object) : GSMPingPeriod(object)} * 1000;
    // A gap longer than the expected period starts the count again.
    if (pings <= 0 || tick > lastTick + periodMs)
        pings = 1;
    else
        pings = codec::SaturatingIncrement(pings); // stops at its largest value, never wraps
    lastTick = tick;
    (gprs ? object.LastGPRSRecoveryTime : object.LastGSMRecoveryTime) = LocalNow();
    if (pings < (gprs ? mr.GPRSRecoveryCount : mr.GSMRecoveryCount))
        return;
    // SetChannel raises the restore event (processed nested) before the countdown restarts; GSM
    // recovery then also raises the mode event.
    SetChannel(object, channel);
    object.RestartCountdown(channel, Timing());
    if (!gprs)
        RaiseObjectEvent(object, kEventGSMdeviceMode);
}

// The state is set before the event is raised, so the nested processing sees the new state. On
// GPRS restore both counts are cleared and GSMModeEventDue is set, and the next GPRS timeout
// overwrites that flag. On GSM restore only the GSM count is cleared; a previous lost state gives
// ConnectionRestore, and any other state gives GSMdeviceRestored.
void TMessageProcessor::SetChannel(codec::TMyObject& object, std::int32_t channel)
{
    const std::int32_t previous = object.State;
    if (channel == codec::kChannelGPRS) {
        object.GPRSRecoveryPings = 0;
        object.GSMRecoveryPings = 0;
        object.GSMModeEventDue = true;
        object.State = codec::kStateGPRS;
        RaiseObjectEvent(object, previous == codec::kStateGSM ? kEventGPRSdeviceRestored : kEventConnectionRestore);
    } else {
        object.GSMRecoveryPings = 0;
        object.State = codec::kStateGSM;
        RaiseObjectEvent(object, previous == codec::kStateLost ? kEventConnectionRestore : kEventGSMdeviceRestored);
    }
}

// An unknown object is ignored. A bound connection takes priority over UDP, and UDP needs a port
// of at least 1. When neither path applies, or the chosen path reports failure, an empty ZRcv is
// sent.
void TMessageProcessor::SendToObject(const std::string& objectId, const codec::TByteArray& bytes)
{
    codec::TMyObject* object = m_objects.Find(objectId);
    if (!object)
        return;
    bool sent = false;
    if (object->Connection != codec::kNoConnection)
        sent = m_host.WriteToConnection(object->Connection, bytes);
    else if (object->UDPPort >= 1)
        sent = m_host.SendDatagram(object->LocalIP, object->IP, object->UDPPort, bytes);
    if (!sent)
        m_host.SendZRcv(object->ObjectID, {});
}

} // namespace tarvo::engine
