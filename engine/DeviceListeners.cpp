#include "engine/DeviceListeners.h"

#include "codec/FrameHeader.h"
#include "codec/HexText.h"

#include "platform/BoundSocket.h"
#include "platform/Limits.h"
#include "platform/WorkerThread.h"

#include "engine/ProgrammingSession.h"

#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

Q_LOGGING_CATEGORY(lcListeners, "tarvo.listeners")

namespace tarvo::engine {

using platform::ErrnoText;
using platform::OpenBoundSocket;

namespace {

bool IsTcpFrameType(std::uint8_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 5 || type == 7;
}

bool IsRelayedType(std::uint8_t type)
{
    return type == codec::kFrameTypeConfiguration || type == codec::kFrameTypeRemoteControl;
}

QList<QHostAddress> AllIPv4Addresses()
{
    QList<QHostAddress> addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses << address;
    }
    return addresses;
}

std::span<const std::uint8_t> Bytes(const QByteArray& data, qsizetype offset = 0, qsizetype length = -1)
{
    if (length < 0)
        length = data.size() - offset;
    return {reinterpret_cast<const std::uint8_t*>(data.constData()) + offset, static_cast<std::size_t>(length)};
}

// The CRC field of a hexadecimal text message (characters 13-16, low byte first), which
// its acknowledgement repeats as a binary frame's acknowledgement repeats header bytes 6
// and 7; 0 0 for a text without one. A pair that is not two hexadecimal digits gives 0.
std::pair<std::uint8_t, std::uint8_t> TextCrcField(std::string_view text)
{
    if (text.size() < 16)
        return {0, 0};
    return {codec::HexPairAt(text, 12).value_or(0), codec::HexPairAt(text, 14).value_or(0)};
}

// The dotted address of one end of a connected socket (getpeername or getsockname).
template <class GetName>
std::string EndAddress(int fd, GetName getName)
{
    sockaddr_in end{};
    socklen_t size = sizeof end;
    char text[INET_ADDRSTRLEN] = {};
    if (getName(fd, reinterpret_cast<sockaddr*>(&end), &size) != 0 || end.sin_family != AF_INET ||
        !::inet_ntop(AF_INET, &end.sin_addr, text, sizeof text))
        return {};
    return text;
}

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
    void Close()
    {
        m_closed.store(true);
        for (int users = m_users.load(); users != 0; users = m_users.load())
            m_users.wait(users);
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    // Sends acknowledgements in one go. One the socket cannot take now is lost like any
    // datagram: the device sends its report again.
    void Send(const TPendingAcks& pending) const
    {
        m_users.fetch_add(1);
        if (!m_closed.load())
            SendOpen(pending);
        if (m_users.fetch_sub(1) == 1)
            m_users.notify_all();
    }

private:
    void SendOpen(const TPendingAcks& pending) const
    {
        const std::size_t count = pending.Acks.size();
        std::vector<iovec> pieces(count);
        std::vector<mmsghdr> writes(count);
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {const_cast<char*>(pending.Acks[i].data()), pending.Acks[i].size()};
            writes[i] = {};
            writes[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&pending.Peers[i]);
            writes[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            writes[i].msg_hdr.msg_iov = &pieces[i];
            writes[i].msg_hdr.msg_iovlen = 1;
        }
        std::size_t sent = 0;
        while (sent < count) {
            const int n = ::sendmmsg(m_fd, writes.data() + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                ++sent; // this peer cannot be reached (its address, say); the others still can
            else
                break;
        }
    }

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

} // namespace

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
    std::function<QList<QHostAddress>()> LocalAddresses = AllIPv4Addresses;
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

    TImpl(TDeviceListeners* self, IListenerHost& host)
        : Self(self), Host(host), FirstFrameTimer(new QTimer(self)), AddressTimer(new QTimer(self))
    {
        QObject::connect(AddressTimer, &QTimer::timeout, Self, [this] { CheckAddresses(); });
        FirstFrameTimer->setSingleShot(true);
        QObject::connect(FirstFrameTimer, &QTimer::timeout, Self, [this] { CloseSilentNewcomers(); });
    }

    ~TImpl()
    {
        for (auto& [id, connection] : Connections)
            ::close(connection.Fd);
        Connections.clear();
        delete EpollNotifier;
        if (Epoll >= 0)
            ::close(Epoll);
    }

    // The addresses to bind: every local one, then 127.0.0.1 when none of them is it.
    struct TBinding {
        QHostAddress Address;
        bool Reported;
    };
    std::vector<TBinding> Bindings() const
    {
        std::vector<TBinding> bindings;
        bool loopback = false;
        for (const QHostAddress& address : LocalAddresses()) {
            bindings.push_back({address, true});
            loopback = loopback || address == QHostAddress(QHostAddress::LocalHost);
        }
        if (!loopback)
            bindings.push_back({QHostAddress(QHostAddress::LocalHost), false});
        return bindings;
    }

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
    // How often the machine's addresses are looked at while a kind is wanted.
    static constexpr int kAddressCheckMs = 2000;
    QTimer* AddressTimer = nullptr;

    void CheckAddresses()
    {
        if (Tcp.Port)
            Follow(Tcp, TcpServers, false);
        if (Udp.Port)
            Follow(Udp, UdpServers, false);
        if (!Tcp.Port && !Udp.Port)
            AddressTimer->stop();
    }

    bool Bind(TTcpListener*, const QHostAddress& address, quint16 port, QString* reason)
    {
        return BindTcp(address, port, reason);
    }
    bool Bind(TUdpListener*, const QHostAddress& address, quint16 port, QString* reason)
    {
        return BindUdp(address, port, reason);
    }

    // Brings the kind's listeners in line with the machine's addresses: one per address
    // (with the loopback one when no address is it), in the order they came. At the start
    // (`starting`) every address that cannot be bound is logged and, unless it is the extra
    // loopback one, reported to the windows; later only what changes is logged, and a
    // failure only the first time.
    template <class Listener>
    void Follow(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners, bool starting)
    {
        const quint16 port = *kind.Port;
        const std::vector<TBinding> bindings = Bindings();
        const auto wanted = [&](const QHostAddress& address) {
            return std::any_of(bindings.begin(), bindings.end(), [&](const TBinding& b) { return b.Address == address; });
        };
        const bool failedBefore = kind.BindFailed;
        bool changed = false;
        for (auto it = listeners.begin(); it != listeners.end();) {
            if (wanted((*it)->Address)) {
                ++it;
                continue;
            }
            qCInfo(lcListeners).noquote() << "no longer listening for devices on" << kind.Name
                                          << (*it)->Address.toString() << port << "- the address is gone";
            CloseListener(**it);
            it = listeners.erase(it);
            changed = true;
        }
        std::erase_if(kind.Failed, [&](const auto& f) { return !wanted(f.first); });

        QStringList newlyFailed;
        for (const TBinding& binding : bindings) {
            const QHostAddress& address = binding.Address;
            if (std::any_of(listeners.begin(), listeners.end(), [&](const auto& l) { return l->Address == address; }))
                continue;
            const bool triedBefore = kind.HasFailed(address);
            QString reason;
            if (Bind(static_cast<Listener*>(nullptr), address, port, &reason)) {
                kind.Forget(address);
                if (!starting)
                    qCInfo(lcListeners).noquote() << "listening for devices on" << kind.Name << address.toString() << port
                                                  << (triedBefore ? "- it could not be bound before" : "- a new address");
                changed = true;
                continue;
            }
            if (triedBefore)
                continue; // said already; tried again at the next look
            qCWarning(lcListeners).noquote() << "cannot listen for devices on" << kind.Name << address.toString() << port
                                             << reason << "- trying again every" << kAddressCheckMs / 1000 << "s";
            kind.Failed.emplace_back(address, binding.Reported);
            if (binding.Reported)
                newlyFailed << address.toString();
        }
        kind.BindFailed = std::any_of(kind.Failed.begin(), kind.Failed.end(), [](const auto& f) { return f.second; });
        for (const QString& address : newlyFailed)
            Host.BroadcastLine(
                QStringLiteral("Msg=Could not bind %1 socket on IP %2").arg(QLatin1String(kind.Name), address));
        if (starting || changed || kind.BindFailed != failedBefore)
            Host.SendStatusBar(0);
        if (!AddressTimer->isActive())
            AddressTimer->start(kAddressCheckMs);
    }

    template <class Listener>
    void Start(TKind& kind, std::vector<std::unique_ptr<Listener>>& listeners, quint16 port)
    {
        kind.Port = port;
        kind.Failed.clear();
        Follow(kind, listeners, true);
    }

    // ---- TCP ----

    // Connections accepted in one turn of the event loop before the other work gets its turn.
    static constexpr int kAcceptsPerTurn = 256;
    // How long a listener rests when the process is out of descriptors or memory.
    static constexpr int kStarvedPauseMs = 200;

    void Accept(TTcpListener& listener)
    {
        // Linux hands out the lowest free descriptor, so one at or above this number means
        // only the reserve is left.
        const std::uint64_t limit = platform::OpenFileLimit();
        const std::uint64_t reserve = platform::DescriptorReserve(limit);
        const std::uint64_t ceiling = limit > reserve ? limit - reserve : 0;
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            const int fd = ::accept4(listener.Fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    Starve(listener, ErrnoText(errno));
                return;
            }
            if (static_cast<std::uint64_t>(fd) >= ceiling) {
                ::close(fd);
                Starve(listener, QStringLiteral("only the %1 descriptors kept for the receiver's own files and panel "
                                                "links are left (open-file limit %2)")
                                     .arg(reserve)
                                     .arg(limit));
                return;
            }
            if (listener.Starved) {
                listener.Starved = false;
                qCInfo(lcListeners).noquote() << "accepting device connections on" << listener.Address.toString()
                                              << "again";
            }
            const codec::TConnectionId id = LastConnection + 1;
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.u64 = id;
            if (::epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &watch) != 0) {
                qCWarning(lcListeners).noquote() << "cannot take a device connection:" << ErrnoText(errno);
                ::close(fd);
                continue;
            }
            LastConnection = id;
            TConnection& connection = Connections[id];
            connection.Fd = fd;
            connection.PeerIP = EndAddress(fd, ::getpeername);
            connection.LocalIP = EndAddress(fd, ::getsockname);
            FirstFrameDue.push_back({std::chrono::steady_clock::now() + FirstFrameTimeout, id});
            if (!FirstFrameTimer->isActive())
                ArmFirstFrameTimer();
        }
    }

    // A failed accept (out of descriptors, say) leaves the device in the listen queue, and
    // so does a listener that keeps the last descriptors back (it closes the one connection
    // that showed it). The listener rests a moment instead of trying again at once in a
    // busy loop, and takes the waiting devices when it can.
    void Starve(TTcpListener& listener, const QString& reason)
    {
        if (!listener.Starved)
            qCWarning(lcListeners).noquote() << "cannot accept device connections on" << listener.Address.toString()
                                             << ":" << reason << "- trying again while devices wait";
        listener.Starved = true;
        QSocketNotifier* notifier = listener.Notifier;
        notifier->setEnabled(false);
        QTimer::singleShot(kStarvedPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
    }

    bool OpenEpoll(QString* reason)
    {
        if (Epoll >= 0)
            return true;
        Epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (Epoll < 0) {
            *reason = QStringLiteral("cannot watch device connections: ") + ErrnoText(errno);
            return false;
        }
        EpollNotifier = new QSocketNotifier(Epoll, QSocketNotifier::Read, Self);
        QObject::connect(EpollNotifier, &QSocketNotifier::activated, Self, [this] { ServeReady(); });
        return true;
    }

    bool BindTcp(const QHostAddress& address, quint16 port, QString* reason)
    {
        if (!OpenEpoll(reason))
            return false;
        const int fd = OpenBoundSocket(SOCK_STREAM, address, port, reason);
        if (fd < 0)
            return false;
        if (::listen(fd, 1024) != 0) {
            *reason = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        auto listener = std::make_unique<TTcpListener>();
        listener->Fd = fd;
        listener->Address = address;
        listener->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, Self);
        TTcpListener* raw = listener.get();
        QObject::connect(listener->Notifier, &QSocketNotifier::activated, Self, [this, raw] { Accept(*raw); });
        TcpServers.push_back(std::move(listener));
        return true;
    }

    // Closes a listener's socket; false with the reason when the system reports a failure.
    template <class Listener>
    static bool CloseListener(Listener& listener, QString* reason = nullptr)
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
                *reason = ErrnoText(errno);
            return false;
        }
        return true;
    }

    // Connections that fall due within this time of the first are checked together, so a
    // flood of silent connections costs a log line a second, not one per connection.
    static constexpr std::chrono::milliseconds kFirstFrameGrouping{1000};

    void ArmFirstFrameTimer()
    {
        if (FirstFrameDue.empty())
            return;
        const auto wait = FirstFrameDue.front().Deadline + kFirstFrameGrouping - std::chrono::steady_clock::now();
        FirstFrameTimer->start(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                                        std::chrono::milliseconds(0)));
    }

    // Closes the connections that were due to have sent a valid frame by now and have not,
    // and counts them in one log line.
    void CloseSilentNewcomers()
    {
        const auto now = std::chrono::steady_clock::now();
        int closed = 0;
        while (!FirstFrameDue.empty() && FirstFrameDue.front().Deadline <= now) {
            const codec::TConnectionId id = FirstFrameDue.front().Connection;
            FirstFrameDue.pop_front();
            const auto it = Connections.find(id);
            if (it == Connections.end() || it->second.Proven)
                continue;
            Closed(id, false);
            ++closed;
        }
        if (closed > 0) {
            qCWarning(lcListeners).noquote() << "closed" << closed << "device connections that sent no valid frame within"
                                             << FirstFrameTimeout.count() / 1000.0 << "s of their acceptance";
            Host.SendStatusBar(0);
        }
        ArmFirstFrameTimer();
    }

    // A connection has closed or is closed; the status bar is told unless the caller
    // tells it once for many.
    void Closed(codec::TConnectionId id, bool report = true)
    {
        const auto it = Connections.find(id);
        if (it == Connections.end())
            return;
        const int fd = it->second.Fd;
        Connections.erase(it);
        ::epoll_ctl(Epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        Host.ConnectionClosed(id);
        if (report)
            Host.SendStatusBar(0);
        Programming.Closed(id);
    }

    // Ready connections served in one turn of the event loop, and what one of them may
    // send in that turn: the others get their turn first. The set is level-triggered, so
    // whatever waits still calls the notifier on the next turn.
    static constexpr int kReadyPerTurn = 64;
    static constexpr std::size_t kReadBytesPerTurn = 64 * 1024;
    // Bytes for a device that its connection may hold back; a device that takes none of
    // them is closed rather than kept with an ever growing buffer.
    static constexpr qsizetype kMaxPendingOutput = 1024 * 1024;

    std::array<char, 16 * 1024> ReadChunk;

    void ServeReady()
    {
        std::array<epoll_event, kReadyPerTurn> ready;
        const int count = ::epoll_wait(Epoll, ready.data(), kReadyPerTurn, 0);
        if (count < 0 && errno != EINTR)
            qCWarning(lcListeners).noquote() << "watching device connections failed:" << ErrnoText(errno);
        for (int i = 0; i < count; ++i) {
            const codec::TConnectionId id = ready[i].data.u64;
            const std::uint32_t events = ready[i].events;
            const auto it = Connections.find(id);
            if (it == Connections.end())
                continue; // closed while an earlier one was served
            if (it->second.Closing) {
                Closed(id);
                continue;
            }
            if ((events & EPOLLOUT) && !Flush(id))
                continue;
            if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                Receive(id, events);
        }
    }

    // Reads what the connection has (up to its share of the turn) and handles the frames
    // that are complete; a connection that has ended is closed after the frames it sent.
    void Receive(codec::TConnectionId id, std::uint32_t events)
    {
        TConnection& connection = Connections.at(id);
        bool ended = false;
        bool more = false;
        for (std::size_t budget = kReadBytesPerTurn;;) {
            if (budget == 0) {
                more = true;
                break;
            }
            const ssize_t n = ::recv(connection.Fd, ReadChunk.data(), std::min(ReadChunk.size(), budget), MSG_DONTWAIT);
            if (n > 0) {
                connection.Buffer.append(ReadChunk.data(), n);
                budget -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (!more && (events & (EPOLLHUP | EPOLLERR)))
            ended = true;
        ReadFrames(id);
        if (ended)
            Closed(id);
    }

    // Writes what waits for the connection; false when that closed it.
    bool Flush(codec::TConnectionId id)
    {
        TConnection& connection = Connections.at(id);
        if (!SendPending(connection)) {
            Closed(id);
            return false;
        }
        WatchOutput(id, connection);
        return true;
    }

    // Writes what waits for the connection as far as its socket takes it; false when the
    // write fails.
    static bool SendPending(TConnection& connection)
    {
        qsizetype written = 0;
        bool ok = true;
        while (written < connection.Output.size()) {
            const ssize_t n = ::send(connection.Fd, connection.Output.constData() + written,
                                     static_cast<std::size_t>(connection.Output.size() - written),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0)
                written += n;
            else if (errno != EINTR) {
                ok = errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
        }
        connection.Output.remove(0, written);
        return ok;
    }

    // Asks for EPOLLOUT while bytes wait for the connection, and no longer once they left.
    void WatchOutput(codec::TConnectionId id, TConnection& connection)
    {
        epoll_event watch{};
        watch.events = connection.Output.isEmpty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
        watch.data.u64 = id;
        ::epoll_ctl(Epoll, EPOLL_CTL_MOD, connection.Fd, &watch);
        if (connection.Output.isEmpty())
            connection.Output = QByteArray(); // gives the memory back
    }

    // Bytes for the device: written at once as far as its socket takes them, the rest when
    // it has room. A write that fails, or a device that leaves more than kMaxPendingOutput
    // bytes untaken, closes the connection on the next turn of the event loop, since the
    // caller may still be working with the objects the closure unbinds.
    bool Write(codec::TConnectionId id, const codec::TByteArray& bytes) override
    {
        const auto it = Connections.find(id);
        if (it == Connections.end() || it->second.Closing)
            return false;
        TConnection& connection = it->second;
        const bool waiting = !connection.Output.isEmpty(); // EPOLLOUT is watched and keeps the order
        connection.Output.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        if (!waiting && !SendPending(connection)) {
            CloseLater(id, connection);
            return false;
        }
        if (connection.Output.size() > kMaxPendingOutput) {
            qCWarning(lcListeners).noquote() << "closing the device connection from" << connection.PeerIP.c_str()
                                             << "- it does not take the" << connection.Output.size()
                                             << "bytes waiting for it";
            CloseLater(id, connection);
            return false;
        }
        if (!waiting && !connection.Output.isEmpty())
            WatchOutput(id, connection);
        return true;
    }

    void CloseLater(codec::TConnectionId id, TConnection& connection)
    {
        connection.Closing = true;
        QMetaObject::invokeMethod(Self, [this, id] { Closed(id); }, Qt::QueuedConnection);
    }

    // Handles every complete frame of the connection's stream. A frame that has not fully
    // arrived (header or payload) waits for the rest of its bytes.
    void ReadFrames(codec::TConnectionId id)
    {
        Programming.Read(id);
        auto it = Connections.find(id);
        if (it == Connections.end() || Programming.IsBound(id))
            return;
        TConnection& connection = it->second;
        const QByteArray data = std::move(connection.Buffer);
        const std::string peer = connection.PeerIP;
        const std::string local = connection.LocalIP;
        qsizetype at = 0;
        while (at < data.size()) {
            const auto type = static_cast<std::uint8_t>(data[at]);
            if (!IsTcpFrameType(type)) {
                ++at; // types 0, 4 and any other byte are dropped one by one
                continue;
            }
            if (data.size() - at < static_cast<qsizetype>(codec::kFrameHeaderSize))
                break;
            const codec::TFrameHeader header = *codec::ReadFrameHeader(Bytes(data, at, codec::kFrameHeaderSize));
            if (header.RawLength == 0 || header.RawLength > kMaxFrameLength) {
                at += codec::kFrameHeaderSize; // the header is dropped; its payload is read as frame starts
                continue;
            }
            const qsizetype length = header.PayloadLength;
            if (data.size() - at - static_cast<qsizetype>(codec::kFrameHeaderSize) < length)
                break;
            const auto frame = Bytes(data, at, codec::kFrameHeaderSize + length);
            at += codec::kFrameHeaderSize + length;
            if (!HandleTcpFrame(id, header, frame, peer, local))
                return; // the connection went away while the frame was handled
        }
        it = Connections.find(id);
        if (it != Connections.end())
            it->second.Buffer = data.mid(at);
    }

    // ---- GPRS programming: the session's view of a connection ----

    QByteArray* Unread(codec::TConnectionId id) override
    {
        const auto it = Connections.find(id);
        return it == Connections.end() ? nullptr : &it->second.Buffer;
    }

    std::string PeerIP(codec::TConnectionId id) const override
    {
        const auto it = Connections.find(id);
        return it == Connections.end() ? std::string() : it->second.PeerIP;
    }

    // Marks a connection as one that has sent a valid frame: from now on the supervision
    // of its objects decides how long it stays.
    void Proven(codec::TConnectionId id)
    {
        const auto it = Connections.find(id);
        if (it != Connections.end())
            it->second.Proven = true;
    }

    bool HandleTcpFrame(codec::TConnectionId id, const codec::TFrameHeader& header, std::span<const std::uint8_t> frame,
                        const std::string& peer, const std::string& local)
    {
        if (IsRelayedType(header.FrameType)) {
            const std::vector<std::string> objects = Host.ObjectsOnConnection(id);
            if (!objects.empty())
                Proven(id);
            Host.RelayFrame(objects, codec::TByteArray(frame.begin(), frame.end()), peer);
        }
        if (header.PayloadLength == 0 || IsRelayedType(header.FrameType))
            return Connections.count(id) != 0;
        codec::TMyMessageArray messages;
        if (!codec::DecodeFrame(header, frame.subspan(codec::kFrameHeaderSize), Host.DecodeContext(), messages))
            return Connections.count(id) != 0;
        Proven(id);
        if (Host.CanTakeReports(messages)) {
            for (codec::TMyMessage& message : messages) {
                message.IP = peer;
                message.LocalIP = local;
                message.Connection = id;
                message.UDPPort = 0;
                Host.QueueMessage(std::move(message));
            }
        }
        return Connections.count(id) != 0;
    }

    // ---- UDP ----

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

    void ReadDatagrams(TUdpListener& listener)
    {
        if (!Batch)
            Batch = std::make_unique<TUdpBatch>();
        TUdpBatch& b = *Batch;
        const std::uint64_t generation = UdpGeneration;
        // Devices send again and again from the same few addresses: the text of the last
        // one is kept rather than written out for every datagram.
        in_addr_t lastAddress = INADDR_ANY;
        std::string senderIP;
        for (int turn = 0; turn < kUdpBatchesPerTurn; ++turn) {
            for (int i = 0; i < kUdpBatch; ++i) {
                b.Slots[i] = {b.Buffers.get() + static_cast<std::size_t>(i) * kUdpSlot, kUdpSlot};
                b.Reads[i] = {};
                b.Reads[i].msg_hdr.msg_name = &b.Senders[i];
                b.Reads[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                b.Reads[i].msg_hdr.msg_iov = &b.Slots[i];
                b.Reads[i].msg_hdr.msg_iovlen = 1;
            }
            const int count = ::recvmmsg(listener.Fd, b.Reads.data(), kUdpBatch, MSG_DONTWAIT, nullptr);
            if (count <= 0) {
                if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    qCWarning(lcListeners).noquote() << "reading device datagrams on" << listener.LocalIP.c_str()
                                                     << "failed:" << ErrnoText(errno);
                return;
            }
            const codec::TDecodeContext& context = Host.DecodeContext();
            for (int i = 0; i < count; ++i) {
                const sockaddr_in& sender = b.Senders[i];
                if (b.Reads[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || sender.sin_family != AF_INET)
                    continue;
                if (senderIP.empty() || sender.sin_addr.s_addr != lastAddress) {
                    char ip[INET_ADDRSTRLEN] = {};
                    ::inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
                    senderIP = ip;
                    lastAddress = sender.sin_addr.s_addr;
                }
                const std::string_view data(static_cast<const char*>(b.Slots[i].iov_base), b.Reads[i].msg_len);
                // A datagram longer than a frame is taken as consecutive pieces of 2048 bytes,
                // each a datagram of its own, so an oversized frame is never accepted whole.
                for (std::size_t at = 0; at < data.size(); at += kMaxFrameLength) {
                    HandleDatagram(listener, data.substr(at, kMaxFrameLength), sender, senderIP, context);
                    if (generation != UdpGeneration)
                        return; // the listeners stopped while the datagram was handled
                }
            }
            FlushAcks(listener);
            if (count < kUdpBatch)
                return;
        }
    }

    void HandleDatagram(TUdpListener& listener, std::string_view data, const sockaddr_in& sender,
                        const std::string& senderIP, const codec::TDecodeContext& context)
    {
        if (data.size() < codec::kFrameHeaderSize)
            return;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        codec::TMyMessageArray& messages = Decoded; // the decoders empty it first
        bool decoded = false;
        std::pair<std::uint8_t, std::uint8_t> crc;
        if (data[0] == '0') {
            decoded = codec::DecodeTextMessage(codec::kChannelGPRS, data, context, messages);
            crc = TextCrcField(data);
        } else {
            const codec::TFrameHeader header = *codec::ReadFrameHeader(bytes.first(codec::kFrameHeaderSize));
            if (header.RawLength == 0 || (header.FrameType == 1 && header.RawLength <= 8))
                return;
            const std::size_t length = header.PayloadLength;
            if (data.size() < codec::kFrameHeaderSize + length)
                return;
            if (IsRelayedType(header.FrameType)) {
                Host.RelayFrame(Host.ObjectsAtAddress(senderIP), codec::TByteArray(bytes.begin(), bytes.end()),
                                senderIP);
                return;
            }
            decoded = codec::DecodeFrame(header, bytes.subspan(codec::kFrameHeaderSize, length), context, messages);
            crc = {bytes[6], bytes[7]};
        }
        if (!decoded || !Host.CanTakeReports(messages))
            return;
        QueueAck(listener, sender, crc);
        const int senderPort = ntohs(sender.sin_port);
        for (codec::TMyMessage& message : messages) {
            message.IP = senderIP;
            message.LocalIP = listener.LocalIP;
            message.UDPPort = senderPort;
            message.Connection = codec::kNoConnection;
            Host.QueueReportMessage(std::move(message));
        }
    }

    void QueueAck(TUdpListener& listener, const sockaddr_in& peer, std::pair<std::uint8_t, std::uint8_t> crc)
    {
        TUdpBatch& b = *Batch;
        if (b.AckCount == kUdpBatch)
            FlushAcks(listener);
        const int i = b.AckCount++;
        b.Acks[i] = {0, 0, 0, '\xFF', static_cast<char>(crc.first), static_cast<char>(crc.second)};
        b.AckPeers[i] = peer;
    }

    // Acknowledges the reports of the batch once what they carry is on disk: the events
    // are processed and their lines written to the buffer files first, and the files are
    // flushed once for every report that came meanwhile. When that fails nothing is
    // acknowledged, and the devices send their reports again.
    void FlushAcks(TUdpListener& listener)
    {
        TUdpBatch& b = *Batch;
        if (b.AckCount == 0)
            return;
        const int count = std::exchange(b.AckCount, 0);
        TPendingAcks acks;
        acks.Peers.assign(b.AckPeers.begin(), b.AckPeers.begin() + count);
        acks.Acks.assign(b.Acks.begin(), b.Acks.begin() + count);
        const std::uint64_t generation = UdpGeneration;
        Host.CommitReports(static_cast<std::size_t>(count),
                           [this, generation, socket = listener.AckSocket, acks = std::move(acks)](bool durable) mutable {
                               // Listeners stopped meanwhile take their acknowledgements with them.
                               if (durable && generation == UdpGeneration)
                                   AckSenders[NextAckSender++ % AckSenders.size()]->Post(
                                       {std::move(socket), std::move(acks)});
                           });
    }

    bool BindUdp(const QHostAddress& address, quint16 port, QString* reason)
    {
        const int fd = OpenBoundSocket(SOCK_DGRAM, address, port, reason);
        if (fd < 0)
            return false;
        // Room for a burst of reports while the engine thread is busy.
        const int room = 4 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        const int ackFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (ackFd < 0) {
            *reason = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        while (AckSenders.size() < kAckSenders)
            AckSenders.push_back(std::make_unique<platform::TWorkerThread<TAckJob>>(
                [](TAckJob& job) { job.Socket->Send(job.Acks); }));
        auto listener = std::make_unique<TUdpListener>();
        listener->Fd = fd;
        listener->AckSocket = std::make_shared<TAckSocket>(ackFd);
        listener->Address = address;
        listener->LocalIP = address.toString().toStdString();
        listener->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, Self);
        TUdpListener* raw = listener.get();
        QObject::connect(listener->Notifier, &QSocketNotifier::activated, Self, [this, raw] { ReadDatagrams(*raw); });
        UdpServers.push_back(std::move(listener));
        return true;
    }

    void CloseAllConnections()
    {
        std::vector<codec::TConnectionId> ids;
        for (const auto& [id, connection] : Connections)
            ids.push_back(id);
        for (const codec::TConnectionId id : ids)
            Closed(id, false); // the caller sends the status bar once
    }
};

TDeviceListeners::TDeviceListeners(IListenerHost& host, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, host))
{
}

TDeviceListeners::~TDeviceListeners()
{
    for (auto& listener : m_impl->TcpServers)
        TImpl::CloseListener(*listener);
    for (auto& listener : m_impl->UdpServers)
        TImpl::CloseListener(*listener);
}

void TDeviceListeners::SetLocalAddresses(std::function<QList<QHostAddress>()> addresses)
{
    m_impl->LocalAddresses = std::move(addresses);
}

void TDeviceListeners::SetFirstFrameTimeout(std::chrono::milliseconds timeout)
{
    m_impl->FirstFrameTimeout = timeout;
}

void TDeviceListeners::StartTCPServers(quint16 port)
{
    TImpl& d = *m_impl;
    StopTCPServers(false);
    d.TcpPort = port;
    d.Start(d.Tcp, d.TcpServers, port);
}

void TDeviceListeners::StartUDPServers(quint16 port)
{
    TImpl& d = *m_impl;
    if (!StopUDPServers())
        return;
    d.Start(d.Udp, d.UdpServers, port);
}

void TDeviceListeners::StopTCPServers(bool report)
{
    TImpl& d = *m_impl;
    d.Tcp.Port.reset();
    d.Tcp.Failed.clear();
    d.Tcp.BindFailed = false;
    for (auto& listener : d.TcpServers) {
        QString reason;
        if (!TImpl::CloseListener(*listener, &reason) && report)
            d.Host.BroadcastLine(QStringLiteral("Msg=") + reason);
    }
    d.TcpServers.clear();
    d.CloseAllConnections();
    d.FirstFrameDue.clear();
    d.FirstFrameTimer->stop();
    d.Host.SendStatusBar(0);
}

bool TDeviceListeners::StopUDPServers()
{
    TImpl& d = *m_impl;
    d.Udp.Port.reset();
    d.Udp.Failed.clear();
    d.Udp.BindFailed = false;
    for (auto& listener : d.UdpServers)
        TImpl::CloseListener(*listener);
    d.UdpServers.clear();
    ++d.UdpGeneration;
    d.Host.SendStatusBar(0);
    return true;
}

bool TDeviceListeners::TCPServersActive() const
{
    return !m_impl->TcpServers.empty();
}

bool TDeviceListeners::UDPServersActive() const
{
    return !m_impl->UdpServers.empty();
}

bool TDeviceListeners::TCPBindFailed() const
{
    return m_impl->Tcp.BindFailed;
}

bool TDeviceListeners::UDPBindFailed() const
{
    return m_impl->Udp.BindFailed;
}

std::vector<QHostAddress> TDeviceListeners::TCPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_impl->TcpServers)
        addresses.push_back(listener->Address);
    return addresses;
}

std::vector<QHostAddress> TDeviceListeners::UDPAddresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_impl->UdpServers)
        addresses.push_back(listener->Address);
    return addresses;
}

std::size_t TDeviceListeners::ConnectionCount() const
{
    return m_impl->Connections.size();
}

std::vector<codec::TConnectionId> TDeviceListeners::ConnectionIds() const
{
    std::vector<codec::TConnectionId> ids;
    for (const auto& [id, connection] : m_impl->Connections)
        ids.push_back(id);
    return ids;
}

bool TDeviceListeners::IsConnected(codec::TConnectionId connection) const
{
    const auto it = m_impl->Connections.find(connection);
    return it != m_impl->Connections.end() && !it->second.Closing;
}

void TDeviceListeners::CloseConnection(codec::TConnectionId connection)
{
    m_impl->Closed(connection);
}

void TDeviceListeners::StopTCPServers()
{
    StopTCPServers(false);
}

void TDeviceListeners::StartTCPServers()
{
    StartTCPServers(m_impl->TcpPort);
}

bool TDeviceListeners::WriteToConnection(codec::TConnectionId connection, const codec::TByteArray& bytes)
{
    return m_impl->Write(connection, bytes);
}

bool TDeviceListeners::SendDatagram(const std::string& localIP, const std::string& ip, std::int32_t port,
                                    const codec::TByteArray& bytes)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 1 || port > 65535 || ::inet_pton(AF_INET, ip.c_str(), &peer.sin_addr) != 1)
        return false;
    for (const auto& listener : m_impl->UdpServers) {
        if (listener->LocalIP == localIP) {
            if (::sendto(listener->Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                         sizeof peer) < 0)
                qCWarning(lcListeners).noquote() << "cannot send to the device at" << ip.c_str() << port << ":"
                                                 << ErrnoText(errno);
            return true;
        }
    }
    return false;
}

bool TDeviceListeners::BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                                       codec::TProgrammingDone done)
{
    TImpl& d = *m_impl;
    EndProgramming();
    if (!IsConnected(connection))
        return false;
    // A frame begun before the binding could only end in the module's text.
    d.Connections.at(connection).Buffer.clear();
    return d.Programming.Bind(connection, std::move(frames), std::move(done));
}

bool TDeviceListeners::WriteProgrammingLine(std::string_view text)
{
    return m_impl->Programming.Write(text);
}

void TDeviceListeners::EndProgramming()
{
    // While bound, every byte that came went to the answers; the next bytes are frames.
    m_impl->Programming.End();
}

bool TDeviceListeners::IsProgrammingConnected() const
{
    const codec::TConnectionId bound = m_impl->Programming.Connection();
    return bound != codec::kNoConnection && IsConnected(bound);
}

} // namespace tarvo::engine
