// The engine's message queue and the processing of each decoded report: find or create
// its object, keep the object's link state and supervision, bind it to the connection it
// came on, show it in the windows' event memo and forward it (pings are shown, never
// forwarded). The internal events that processing raises are processed at once, nested,
// so their lines come before those of the message that caused them. Engine thread only.
#pragma once

#include "codec/Common.h"
#include "codec/DataTypes.h"
#include "engine/EngineLog.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace tarvo::link {
struct TMessageReceivingSettings;
struct TSettings;
} // namespace tarvo::link

namespace tarvo::engine {

class TForwarder;
class TObjectList;

// Indices of the internal events.
enum : int {
    kEventConfigMode = 0,
    kEventGPRSdeviceLost = 1,
    kEventGPRSdeviceRestored = 2,
    kEventGSMdeviceLost = 3,
    kEventGSMdeviceRestored = 4,
    kEventGSMmodemDisconnected = 5,
    kEventGSMmodemConnected = 6,
    kEventGSMmodemOffline = 7,
    kEventGSMmodemOnline = 8,
    kEventGSMdeviceMode = 9,
    kEventConnectionTrouble = 10,
    kEventConnectionRestore = 11,
};

// The code setting, enable bit and channel of an internal event index.
struct TInternalEventRoute {
    int SettingIndex; // index into TMessageReceivingSettings::EventCodes / EventEnabled
    std::int32_t Channel;
};
TInternalEventRoute RouteOfEvent(int index);

// The message of an internal event as its code setting gives it, on the event's channel;
// none when the event is switched off.
std::optional<codec::TMyMessage> InternalEventMessage(const link::TMessageReceivingSettings& settings, int index);

// Fills the qualifier, event code, group and zone of a message from a 9-character event
// code setting ("E" gives qualifier "1", any other letter "3").
void ParseEventCode(codec::TMyMessage& message, const std::string& code);

// The date and time of an event-memo line: the system's short date, a blank and its long
// time (the time is left out at exactly midnight).
QString MemoDateTime(const QDateTime& now);

// An object number as the windows show it: the decimal number in upper-case
// hexadecimal of at least 4 digits (0 when it is not a number).
QString ObjectNumberHex(const std::string& objectId);

// What processing needs of the rest of the engine.
class IProcessingHost {
public:
    virtual ~IProcessingHost() = default;
    // Whether event-memo lines reach anyone now (they are built only then).
    virtual bool WindowsListen() const { return true; }
    // Whether the memo lines of pings reach anyone now; a log that only counts pings
    // does not need them.
    virtual bool PingLinesListen() const { return WindowsListen(); }
    virtual void BroadcastLine(const QString& text) = 0;
    // The selected GSM modem's serial port is open (a GPRS timeout may fall back to GSM).
    virtual bool GSMFallbackOpen() const = 0;
    virtual void RequestDeviceInfo(const std::string& objectId, std::int64_t deviceId) = 0;
    // The device UDP listeners' settings say started.
    virtual bool UDPListenersStarted() const = 0;
    // Device traffic for SendToObject: a write on a device TCP connection, a datagram from
    // the UDP listener bound to `localIP`; false when there is no way.
    virtual bool WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes) = 0;
    virtual bool SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                              const codec::TByteArray& bytes) = 0;
    // "ZRcv=" for an object (decimal number) with the given bytes, for the window that
    // talks to it; no bytes: the object cannot be reached.
    virtual void SendZRcv(const std::string& objectId, const codec::TByteArray& bytes) = 0;
    // Closes a device TCP connection (its objects are unbound when that is reported).
    virtual void CloseConnection(codec::TConnectionId connection) = 0;
};

class TMessageProcessor {
public:
    TMessageProcessor(link::TSettings& settings, TObjectList& objects, TForwarder& forwarder, IProcessingHost& host);

    // The local date-time (memo lines, the objects' times) and the monotonic clock in
    // milliseconds (every duration); tests set their own.
    void SetClock(std::function<QDateTime()> now, std::function<std::int64_t()> monotonicMs);
    QDateTime Now() const;
    std::int64_t MonotonicMs() const;

    void QueueMessage(codec::TMyMessage message);
    std::size_t QueuedCount() const { return m_queue.size(); }
    // A connection closed: queued messages no longer refer to it.
    void ForgetQueuedConnection(codec::TConnectionId connection);
    // Processes every queued message, also those queued meanwhile. Skips its turn while
    // the object list is being changed by a removal.
    void ProcessQueue();
    void ProcessMessage(codec::TMyMessage message);
    // Pings processed since the start, shown or not.
    std::uint64_t PingsProcessed() const { return m_pings; }

    // Object supervision.
    codec::TPingTiming Timing() const;
    void RaiseObjectEvent(codec::TMyObject& object, int index);
    void HandleObjectTimeout(codec::TMyObject& object, bool forced);
    void CountRecoveryPing(codec::TMyObject& object, std::int32_t channel);
    void SetChannel(codec::TMyObject& object, std::int32_t channel);
    std::int32_t GPRSPingPeriod(const codec::TMyObject& object) const;
    std::int32_t GSMPingPeriod(const codec::TMyObject& object) const;

    // Sends bytes to the device of an object: on its TCP connection, else as a datagram
    // to its UDP address, else the empty "ZRcv=" that tells the windows it is unreachable.
    void SendToObject(const std::string& objectId, const codec::TByteArray& bytes);

    // The event-memo line of an event, then its forwarding; the log says when no
    // forwarding path takes it. An event processed inside the processing of another
    // (raised by it) is forwarded as the receiver's own.
    void ShowAndForward(const codec::TMyMessage& message);
    // Marks a GPRS message of the object now.
    void TouchGPRS(codec::TMyObject& object);

private:
    double LocalNow() const;

    link::TSettings& m_settings;
    TObjectList& m_objects;
    TForwarder& m_forwarder;
    IProcessingHost& m_host;
    std::function<QDateTime()> m_now;
    std::function<std::int64_t()> m_mono;
    std::deque<codec::TMyMessage> m_queue;
    TEventsNotKept m_notKept;
    std::uint64_t m_pings = 0;
    int m_depth = 0; // ProcessMessage calls in progress: the events they raise are nested
};

// Local date-times as days since 30 December 1899, and back.
double ToDateTime(const QDateTime& time);
QDateTime FromDateTime(double value);

} // namespace tarvo::engine
