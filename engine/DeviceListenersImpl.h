// The inside of TDeviceListeners (engine/DeviceListeners.h): one state for every listener
// and device connection, declared here and worked on by a file per duty:
//   DeviceListeners.cpp            construction, the start and stop of each kind of listener
//   DeviceListenersAddresses.cpp   the machine's addresses followed, one listener per address
//   DeviceListenersTcp.cpp         the TCP listeners: accepting, first-frame deadlines, the
//                                  connections, their frames and the bytes written to them
//   DeviceListenersUdp.cpp         the UDP listeners: datagrams and their acknowledgements
//   DeviceListenersProgramming.cpp GPRS programming: a connection bound to the session
// Engine thread only; the acknowledgement senders' threads see only their TAckSocket.
#pragma once

#include "engine/DeviceListeners.h"
#include "engine/ProgrammingSession.h"

#include "codec/FrameHeader.h"

#include "platform/BoundSocket.h"
#include "platform/ErrnoText.h"
#include "platform/WorkerThread.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcListeners)

namespace tarvo::engine {

// The frames that go to the windows (or to the engine's remote control) rather than to the
// decoder, on TCP and on UDP alike.
inline bool IsRelayedType(std::uint8_t type)
{
    return type == codec::kFrameTypeConfiguration || type == codec::kFrameTypeRemoteControl;
}

// Every IPv4 address of the machine's interfaces that are up, or why they could not be read.
TAddressLook AllIPv4Addresses();

struct TPendingAcks {
    std::vector<sockaddr_in> Peers;
    std::vector<std::array<char, 6>> Acks;
};

// The acknowledgement senders' copy of a UDP listener's socket. The listener's stop closes
// it at once (after the sends in progress, which never block), so the port is free again
// for a listener started right after, whatever batches still wait for a sender: those are
// dropped, as the listener's own reads are, and their devices send again. The senders
// never hold up the close: a lock that readers may keep taking could leave the engine
// thread waiting behind a flood of acknowledgements.
class TAckSocket {
public:
    explicit TAckSocket(int fd) : m_fd(fd) {}
    ~TAckSocket() { Close(); }
    TAckSocket(const TAckSocket&) = delete;
    TAckSocket& operator=(const TAckSocket&) = delete;

    // On the listener's thread only.
    void Close();

    // Sends acknowledgements in one go. One the socket cannot take now is lost like any
    // datagram: the device sends its report again.
    void Send(const TPendingAcks& pending) const;

private:
    void SendOpen(const TPendingAcks& pending) const;

    // Senders in Send(); the close waits for them, and new ones see m_closed and leave.
    mutable std::atomic<int> m_users{0};
    std::atomic<bool> m_closed{false};
    int m_fd;
};

// A batch of acknowledgements for the sender's thread.
struct TAckJob {
    std::shared_ptr<TAckSocket> Socket;
    TPendingAcks Acks;
};

// Device connections are plain non-blocking descriptors in one epoll set, and the engine
// thread watches only the set: however many devices stay connected, a turn of the event
// loop costs what the ready ones cost. Each epoll entry carries its connection's id, so
// an event of a connection closed meanwhile finds the id unknown.
struct TDeviceListeners::TImpl : IProgrammingHost {
    struct TConnection {
        int Fd = -1;
        QByteArray Buffer; // received bytes of a frame that has not fully arrived
        QByteArray Output; // bytes for the device that its socket has not taken yet
        std::string PeerIP;
        std::string LocalIP;
        bool Proven = false;  // has sent a valid frame
        bool Closing = false; // a write failed or too much waits; closed on the next turn of the event loop
    };
    struct TUdpListener {
        int Fd = -1;
        std::shared_ptr<TAckSocket> AckSocket; // the acknowledgement senders' copy of Fd
        QSocketNotifier* Notifier = nullptr;
        QHostAddress Address;
        std::string LocalIP;
    };

    TDeviceListeners* Self;
    IListenerHost& Host;
    std::function<TAddressLook()> LocalAddresses = AllIPv4Addresses;
    struct TTcpListener {
        int Fd = -1;
        QSocketNotifier* Notifier = nullptr;
        QHostAddress Address;
        bool Starved = false; // out of descriptors: devices wait in the listen queue
    };
    std::vector<std::unique_ptr<TTcpListener>> TcpServers;
    std::vector<std::unique_ptr<TUdpListener>> UdpServers;
    std::map<codec::TConnectionId, TConnection> Connections;
    codec::TConnectionId LastConnection = codec::kNoConnection;

    // The GPRS programming session, on one of the connections at a time.
    TProgrammingSession Programming{*this};
    quint16 TcpPort = 8766; // the last port the TCP listeners were started on

    // Connections that have yet to send a valid frame, in accept order, each with the
    // moment by which it must have: one timer checks them all.
    struct TFirstFrameDue {
        std::chrono::steady_clock::time_point Deadline;
        codec::TConnectionId Connection;
    };
    std::deque<TFirstFrameDue> FirstFrameDue;
    std::chrono::milliseconds FirstFrameTimeout = kFirstFrameTimeout;
    QTimer* FirstFrameTimer;

    // The epoll set of every device connection and its one notifier; made with the first
    // TCP listener and kept until the end.
    int Epoll = -1;
    QSocketNotifier* EpollNotifier = nullptr;

    TImpl(TDeviceListeners* self, IListenerHost& host);
    ~TImpl();

    // ---- the machine's addresses (DeviceListenersAddresses.cpp) ----

    // The addresses to bind: every local one, then 127.0.0.1 when none of them is it.
    struct TBinding {
        QHostAddress Address;
        bool Reported;
    };
    static std::vector<TBinding> Bindings(const QList<QHostAddress>& addresses);
    // What the last look that succeeded found; a look that fails leaves it as it is, so
    // running short of descriptors for a moment never closes a listener.
    std::vector<TBinding> LastBindings = Bindings({});
    bool AddressLookFailed = false; // said once until a look succeeds again
    const std::vector<TBinding>& LookAtAddresses();

    // One kind of listener as the operator wants it: on `Port` at every local address from
    // Start() to Stop(). The machine's addresses are followed while it runs: a listener is
    // bound for an address that comes (DHCP, a VPN, a second card), let go when its address
    // goes, and an address that could not be bound is tried again, so a start before the
    // network is up, or a port another socket still held, leaves no address unheard.
    struct TKind {
        explicit TKind(const char* name) : Name(name) {}

        const char* Name; // "TCP" or "UDP"
        std::optional<quint16> Port; // set while the listeners are wanted
        // Addresses that could not be bound, and whether the windows were told of each.
        std::vector<std::pair<QHostAddress, bool>> Failed;
        bool BindFailed = false; // a reported address could not be bound
        QString Reason;          // the system's words for the last address that could not be bound

        bool HasFailed(const QHostAddress& address) const
        {
            return std::any_of(Failed.begin(), Failed.end(), [&](const auto& f) { return f.first == address; });
        }
        void Forget(const QHostAddress& address)
        {
            std::erase_if(Failed, [&](const auto& f) { return f.first == address; });
        }
    };
    TKind Tcp = TKind("TCP");
    TKind Udp = TKind("UDP");
    // How a kind runs, and the words for it (DeviceListeners.cpp).
    template <class Listener>
    static link::TListenersRunning Running(const TKind& kind, const std::vector<std::unique_ptr<Listener>>& listeners);
    template <class Listener>
    static QString Described(const TKind& kind, const std::vector<std::unique_ptr<Listener>>& listeners);
    // How often the machine's addresses are looked at while a kind is wanted.
    static constexpr int kAddressCheckMs = 2000;
    QTimer* AddressTimer = nullptr;

    void CheckAddresses();
    bool Bind(TTcpListener*, const QHostAddress& address, quint16 port, QString* reason);
    bool Bind(TUdpListener*, const QHostAddress& address, quint16 port, QString* reason);
    template <class Listener>
    void Follow(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners, const std::vector<TBinding>& bindings,
                bool starting);
    template <class Listener>
    void Start(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners, quint16 port);

    // Closes a listener's socket; false with the reason when the system reports a failure.
    template <class Listener>
    static bool CloseListener(Listener& listener, QString* reason = nullptr);

    // ---- TCP (DeviceListenersTcp.cpp) ----

    // Connections accepted in one turn of the event loop before the other work gets its turn.
    static constexpr int kAcceptsPerTurn = 256;
    // How long a listener rests when the process is out of descriptors or memory.
    static constexpr int kStarvedPauseMs = 200;

    void Accept(TTcpListener& listener);
    void Starve(TTcpListener& listener, const QString& reason);
    bool OpenEpoll(QString* reason);
    bool BindTcp(const QHostAddress& address, quint16 port, QString* reason);

    // Connections that fall due within this time of the first are checked together, so a
    // flood of silent connections costs a log line a second, not one per connection.
    static constexpr std::chrono::milliseconds kFirstFrameGrouping{1000};

    void ArmFirstFrameTimer();
    void CloseSilentNewcomers();
    void Closed(codec::TConnectionId id, bool report = true);
    void CloseAllConnections();

    // Ready connections served in one turn of the event loop, and what one of them may
    // send in that turn: the others get their turn first. The set is level-triggered, so
    // whatever waits still calls the notifier on the next turn.
    static constexpr int kReadyPerTurn = 64;
    static constexpr std::size_t kReadBytesPerTurn = 64 * 1024;
    // Bytes for a device that its connection may hold back; a device that takes none of
    // them is closed rather than kept with an ever growing buffer.
    static constexpr qsizetype kMaxPendingOutput = 1024 * 1024;

    std::array<char, 16 * 1024> ReadChunk;

    void ServeReady();
    void Receive(codec::TConnectionId id, std::uint32_t events);
    bool Flush(codec::TConnectionId id);
    static bool SendPending(TConnection& connection);
    void WatchOutput(codec::TConnectionId id, TConnection& connection);
    bool Write(codec::TConnectionId id, const codec::TByteArray& bytes) override;
    void CloseLater(codec::TConnectionId id, TConnection& connection);
    void ReadFrames(codec::TConnectionId id);
    void Proven(codec::TConnectionId id);
    bool HandleTcpFrame(codec::TConnectionId id, const codec::TFrameHeader& header, std::span<const std::uint8_t> frame,
                        const std::string& peer, const std::string& local);

    // ---- GPRS programming: the session's view of a connection (DeviceListenersProgramming.cpp) ----

    QByteArray* Unread(codec::TConnectionId id) override;
    std::string PeerIP(codec::TConnectionId id) const override;

    // ---- UDP (DeviceListenersUdp.cpp) ----

    // Datagrams are read and answered in batches: one recvmmsg takes up to kUdpBatch of
    // them, and the acknowledgements of a batch leave in one sendmmsg. Each slot holds the
    // largest datagram UDP can carry, so none is ever cut short by the read.
    static constexpr int kUdpBatch = 64;
    static constexpr std::size_t kUdpSlot = 65536;
    // Batches read in one turn of the event loop before the other work gets its turn; the
    // notifier calls again at once while datagrams wait.
    static constexpr int kUdpBatchesPerTurn = 16;

    struct TUdpBatch {
        std::unique_ptr<char[]> Buffers{new char[kUdpBatch * kUdpSlot]}; // touched only as far as written
        std::array<iovec, kUdpBatch> Slots{};
        std::array<sockaddr_in, kUdpBatch> Senders{};
        std::array<mmsghdr, kUdpBatch> Reads{};

        std::array<std::array<char, 6>, kUdpBatch> Acks{};
        std::array<sockaddr_in, kUdpBatch> AckPeers{};
        int AckCount = 0;
    };
    std::unique_ptr<TUdpBatch> Batch;
    // The messages of the datagram being handled; kept, so a report costs no allocation of it.
    codec::TMyMessageArray Decoded;
    // Send the acknowledgements on threads of their own. Sending a datagram is most of
    // what a report costs (on loopback the kernel delivers it to the device's socket in the
    // sender's time), and it need not hold up the engine thread, which goes on reading and
    // processing. Two threads take the batches in turn, as one alone could not keep up with
    // what the engine thread takes in; a device waits for the acknowledgement of one report
    // at a time, so batches that overtake each other change nothing for it.
    static constexpr std::size_t kAckSenders = 2;
    std::vector<std::unique_ptr<platform::TWorkerThread<TAckJob>>> AckSenders;
    std::size_t NextAckSender = 0;
    // Changes whenever the UDP listeners stop, so a read in progress knows its listener is gone.
    std::uint64_t UdpGeneration = 0;

    void ReadDatagrams(TUdpListener& listener);
    void HandleDatagram(TUdpListener& listener, std::string_view data, const sockaddr_in& sender,
                        const std::string& senderIP, const codec::TDecodeContext& context);
    void QueueAck(TUdpListener& listener, const sockaddr_in& peer, std::pair<std::uint8_t, std::uint8_t> crc);
    void FlushAcks(TUdpListener& listener);
    bool BindUdp(const QHostAddress& address, quint16 port, QString* reason);
};

template <class Listener>
bool TDeviceListeners::TImpl::CloseListener(Listener& listener, QString* reason)
{
    delete listener.Notifier;
    listener.Notifier = nullptr;
    if constexpr (requires { listener.AckSocket; }) {
        if (listener.AckSocket)
            listener.AckSocket->Close(); // the port is free once this returns
    }
    const int fd = std::exchange(listener.Fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        if (reason)
            *reason = platform::ErrnoText(errno);
        return false;
    }
    return true;
}

} // namespace tarvo::engine
