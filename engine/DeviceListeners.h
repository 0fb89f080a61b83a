// The device listeners: TCP listeners, where a device keeps a connection open and sends
// binary frames on it, and UDP listeners, where each datagram carries one frame or one
// text message. One of each kind is bound to every local IPv4 address, plus one on
// 127.0.0.1 when no local address is the loopback one, so the acknowledgement of a report
// leaves from the address it came to. The machine's addresses are followed while the
// listeners run: an address that comes is listened on within a few seconds, one that goes
// is let go, and one that cannot be bound is tried again. Event-driven on the engine
// thread: no thread per connection, and one epoll set watches every device connection, so
// thousands of devices can stay connected without slowing a turn of the event loop.
//
// A device connection is known by an id that is never reused; whatever outlives the
// connection finds the id unknown. A connection that has sent no valid frame within
// kFirstFrameTimeout of its acceptance is closed; one that has is left to the supervision
// of its objects. Device connections never take the last descriptors of the process:
// those are kept for the receiver's own files and the panel links (platform/Limits.h).
#pragma once

#include "codec/DataTypes.h"
#include "codec/ProgrammingExchange.h"
#include "codec/ReportDecoder.h"
#include "engine/ObjectList.h"
#include "link/DeviceListenersLine.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::engine {

constexpr std::size_t kMaxFrameLength = 2048;
// How long a new device connection has to send its first valid frame (a report that
// decodes, or a configuration or remote-control frame for an object bound to it). Devices
// send at once when they connect; a connection that does not only holds a descriptor.
constexpr std::chrono::milliseconds kFirstFrameTimeout{60000};

// One look at the machine's IPv4 addresses: the addresses, or why they could not be read.
// A look that fails (out of descriptors, say) tells nothing of the addresses, unlike one
// that finds none.
struct TAddressLook {
    TAddressLook(QList<QHostAddress> addresses) : Addresses(std::move(addresses)) {}
    static TAddressLook Failed(QString reason)
    {
        TAddressLook look({});
        look.Failure = std::move(reason);
        return look;
    }

    bool Succeeded() const { return Failure.isEmpty(); }

    QList<QHostAddress> Addresses;
    QString Failure;
};

// What the listeners need of the rest of the engine.
class IListenerHost {
public:
    virtual ~IListenerHost() = default;
    // A message of a report that nothing acknowledges (a TCP device's).
    virtual void QueueMessage(codec::TMyMessage message) = 0;
    // A message of a report that is acknowledged once committed (a UDP device's): it waits
    // for CommitReports().
    virtual void QueueReportMessage(codec::TMyMessage message) { QueueMessage(std::move(message)); }
    // Whether the reports of one frame can be taken now: the events among them must find
    // room on the forwarding paths. A frame that cannot is neither queued nor acknowledged,
    // so the device sends it again, rather than being acknowledged and then lost.
    virtual bool CanTakeReports(const codec::TMyMessageArray& messages) { (void)messages; return true; }
    // Processes the messages of the last `reports` reports (QueueReportMessage) and makes
    // the lines they gave durable, then calls `done` (at once, or later on this thread once
    // the disk has them): the reports are acknowledged only when it says true, otherwise
    // their devices send them again, and their lines are taken back.
    virtual void CommitReports(std::size_t reports, std::function<void(bool durable)> done)
    {
        (void)reports;
        done(true);
    }
    // A device connection has closed: queued messages and objects forget it.
    virtual void ConnectionClosed(codec::TConnectionId connection) = 0;
    // Object numbers, in list order, that a frame on this transport belongs to: those bound
    // to a connection / those whose latest report came over UDP from `ip`:`port`.
    virtual std::vector<std::string> ObjectsOnConnection(codec::TConnectionId connection) = 0;
    virtual std::vector<std::string> ObjectsAtAddress(const std::string& ip, int port) = 0;
    // A configuration or remote-control frame of the device at `from` (an IP address) for
    // its objects, none or many (ObjectsOnConnection, ObjectsAtAddress): see
    // IEngineLines::RelayFrame.
    virtual void RelayFrame(const std::vector<std::string>& objects, const codec::TByteArray& frame,
                            const std::string& from) = 0;
    virtual void BroadcastLine(const QString& text) = 0;
    virtual void SendStatusBar(int which) = 0;
    // Password, IMEI hook and bad-message log of the decoders.
    virtual const codec::TDecodeContext& DecodeContext() = 0;
};

class TDeviceListeners : public QObject, public IDeviceConnections {
    Q_OBJECT

public:
    explicit TDeviceListeners(IListenerHost& host, QObject* parent = nullptr);
    ~TDeviceListeners() override;

    // The computer's local addresses (every IPv4 address by default), looked at again every
    // few seconds while listeners are wanted; tests pass their own. A look that fails lets
    // no listener go: the addresses of the last look that succeeded stay wanted.
    void SetLocalAddresses(std::function<TAddressLook()> addresses);
    // kFirstFrameTimeout for connections accepted from now on; tests shorten it.
    void SetFirstFrameTimeout(std::chrono::milliseconds timeout);

    // Stops the listeners of the kind, then binds one to every local address on `port`.
    // Each address that cannot be bound is reported with "Msg=Could not bind TCP socket
    // on IP " (or UDP) and the address, once; the extra loopback listener fails silently.
    // Until the kind is stopped, such addresses are tried again, and the listeners follow
    // the addresses the machine gains and loses. A stopped UDP listener frees its port at
    // once, also while acknowledgements of its reports are on their way.
    void StartTCPServers(quint16 port);
    void StartUDPServers(quint16 port);
    // Stops the listeners of the kind; TCP connections are closed and reported.
    void StopTCPServers(bool report);
    bool StopUDPServers();
    bool UDPServersActive() const;
    // How each kind runs, and the words for it all (ports, the addresses listened on, those
    // that could not be bound yet and why), for the windows' "DeviceListeners=" line.
    link::TListenersRunning TCPRunning() const;
    link::TListenersRunning UDPRunning() const;
    QString StateText() const;
    bool TCPBindFailed() const;
    bool UDPBindFailed() const;
    std::vector<QHostAddress> TCPAddresses() const;
    std::vector<QHostAddress> UDPAddresses() const;
    std::size_t ConnectionCount() const;
    std::vector<codec::TConnectionId> ConnectionIds() const;

    // IDeviceConnections
    bool IsConnected(codec::TConnectionId connection) const override;
    void CloseConnection(codec::TConnectionId connection) override;
    bool TCPServersActive() const override;
    void StopTCPServers() override;  // without a report
    void StartTCPServers() override; // again on the last port

    // Device traffic of SendToObject; false when the connection or listener is gone. Bytes
    // a device connection cannot take at once wait for it, up to a bound past which the
    // connection is closed.
    bool WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes);
    bool SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                      const codec::TByteArray& bytes);

    // GPRS programming of a module over its device connection, one connection at a time;
    // the exchange itself is TProgrammingSession's (engine/ProgrammingSession.h). While
    // bound, what arrives on the connection is read as the module's answers, not as frames.
    // The binding ends before `done` runs (on this thread, once), and what the module sent
    // after its last answer is read as frames again. False, with nothing bound, when the
    // connection is not open. Binding anew ends an earlier binding without telling it.
    bool BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                         codec::TProgrammingDone done);
    // Writes on the bound connection, unchanged; false when none is bound or it is closing.
    bool WriteProgrammingLine(std::string_view text);
    // Ends a binding without calling its `done`; the connection is read as frames again.
    void EndProgramming();
    bool IsProgrammingConnected() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::engine
