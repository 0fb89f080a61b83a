// The TCP listeners: devices accepted into one epoll set (never into the descriptors kept
// for the receiver's own files), the first-frame deadline of each new connection, the
// frames read from a connection's stream, the bytes written to it, and its closure.
#include "engine/DeviceListenersTcp.h"

#include "platform/BoundSocket.h"
#include "platform/Limits.h"

#include <arpa/inet.h>
#include <sys/epoll.h>

namespace tarvo::engine {

using platform::ErrnoText;
using platform::OpenBoundSocket;

namespace {

bool IsTcpFrameType(std::uint8_t type)
{
    return type == 1 || type == 2 || type == 3 || type == 5 || type == 7;
}

std::span<const std::uint8_t> Bytes(const QByteArray& data, qsizetype offset = 0, qsizetype length = -1)
{
    if (length < 0)
        length = data.size() - offset;
    return {reinterpret_cast<const std::uint8_t*>(data.constData()) + offset, static_cast<std::size_t>(length)};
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

} // namespace

TTcpListeners::TTcpListeners(IListenerHost& host, QObject& owner)
    : m_host(host), m_owner(&owner), m_firstFrameTimer(&owner)
{
    m_firstFrameTimer.setSingleShot(true);
    QObject::connect(&m_firstFrameTimer, &QTimer::timeout, m_owner, [this] { CloseSilentNewcomers(); });
}

std::vector<QHostAddress> TTcpListeners::Addresses() const
{
    std::vector<QHostAddress> addresses;
    for (const auto& listener : m_listeners)
        addresses.push_back(listener->Address);
    return addresses;
}

bool TTcpListeners::Active() const
{
    return !m_listeners.empty();
}

void TTcpListeners::Stop(bool report)
{
    for (auto& listener : m_listeners) {
        QString reason;
        if (listener->Socket.Close(&reason))
            continue;
        qCWarning(lcListeners).noquote() << "closing the TCP listener on" << listener->Address.toString()
                                         << "failed:" << reason;
        if (report)
            m_host.BroadcastLine(QStringLiteral("Msg=") + reason);
    }
    m_listeners.clear();
    CloseAllConnections();
    m_firstFrameDue.clear();
    m_firstFrameTimer.stop();
    m_host.SendStatusBar(0);
}

void TTcpListeners::LetGo(const QHostAddress& address)
{
    std::erase_if(m_listeners, [&](const auto& listener) { return listener->Address == address; });
}

void TTcpListeners::Accept(TTcpListener& listener)
{
    const std::uint64_t limit = platform::OpenFileLimit();
    const std::uint64_t reserve = platform::DescriptorReserve(limit);
    const std::uint64_t ceiling = platform::DeviceDescriptorCeiling(limit);
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        platform::TUniqueFd fd(::accept4(listener.Socket.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Starve(listener, ErrnoText(errno));
            return;
        }
        if (static_cast<std::uint64_t>(fd.Get()) >= ceiling) {
            // The connection that showed it closes with `fd`; the devices behind it wait.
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
        const codec::TConnectionId id = m_lastConnection + 1;
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u64 = id;
        if (::epoll_ctl(m_epoll->Fd(), EPOLL_CTL_ADD, fd.Get(), &watch) != 0) {
            qCWarning(lcListeners).noquote() << "cannot take a device connection:" << ErrnoText(errno);
            continue;
        }
        m_lastConnection = id;
        TConnection& connection = m_connections[id];
        connection.PeerIP = EndAddress(fd.Get(), ::getpeername);
        connection.LocalIP = EndAddress(fd.Get(), ::getsockname);
        connection.Fd = std::move(fd);
        m_firstFrameDue.push_back({std::chrono::steady_clock::now() + m_firstFrameTimeout, id});
        if (!m_firstFrameTimer.isActive())
            ArmFirstFrameTimer();
    }
}

// A failed accept (out of descriptors, say) leaves the device in the listen queue, and
// so does a listener that keeps the last descriptors back (it closes the one connection
// that showed it). The listener rests a moment instead of trying again at once in a
// busy loop, and takes the waiting devices when it can.
void TTcpListeners::Starve(TTcpListener& listener, const QString& reason)
{
    if (!listener.Starved)
        qCWarning(lcListeners).noquote() << "cannot accept device connections on" << listener.Address.toString()
                                         << ":" << reason << "- trying again while devices wait";
    listener.Starved = true;
    QSocketNotifier* notifier = &listener.Socket.Notifier();
    notifier->setEnabled(false);
    QTimer::singleShot(kStarvedPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
}

bool TTcpListeners::OpenEpoll(QString* reason)
{
    if (m_epoll)
        return true;
    platform::TUniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) {
        *reason = QStringLiteral("cannot watch device connections: ") + ErrnoText(errno);
        return false;
    }
    m_epoll.emplace(std::move(epoll), *m_owner);
    QObject::connect(&m_epoll->Notifier(), &QSocketNotifier::activated, m_owner, [this] { ServeReady(); });
    return true;
}

bool TTcpListeners::Listen(const QHostAddress& address, quint16 port, QString* reason)
{
    if (!OpenEpoll(reason))
        return false;
    platform::TUniqueFd fd(OpenBoundSocket(SOCK_STREAM, address, port, reason));
    if (!fd)
        return false;
    if (::listen(fd.Get(), 1024) != 0) {
        *reason = ErrnoText(errno);
        return false;
    }
    auto listener = std::make_unique<TTcpListener>(std::move(fd), address, *m_owner);
    TTcpListener* raw = listener.get();
    QObject::connect(&listener->Socket.Notifier(), &QSocketNotifier::activated, m_owner,
                     [this, raw] { Accept(*raw); });
    m_listeners.push_back(std::move(listener));
    return true;
}

void TTcpListeners::ArmFirstFrameTimer()
{
    if (m_firstFrameDue.empty())
        return;
    const auto wait = m_firstFrameDue.front().Deadline + kFirstFrameGrouping - std::chrono::steady_clock::now();
    m_firstFrameTimer.start(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(wait),
                                    std::chrono::milliseconds(0)));
}

// Closes the connections that were due to have sent a valid frame by now and have not,
// and counts them in one log line.
void TTcpListeners::CloseSilentNewcomers()
{
    const auto now = std::chrono::steady_clock::now();
    int closed = 0;
    while (!m_firstFrameDue.empty() && m_firstFrameDue.front().Deadline <= now) {
        const codec::TConnectionId id = m_firstFrameDue.front().Connection;
        m_firstFrameDue.pop_front();
        const auto it = m_connections.find(id);
        if (it == m_connections.end() || it->second.Proven)
            continue;
        Closed(id, false);
        ++closed;
    }
    if (closed > 0) {
        qCWarning(lcListeners).noquote() << "closed" << closed << "device connections that sent no valid frame within"
                                         << m_firstFrameTimeout.count() / 1000.0 << "s of their acceptance";
        m_host.SendStatusBar(0);
    }
    ArmFirstFrameTimer();
}

// A connection has closed or is closed; the status bar is told unless the caller
// tells it once for many.
void TTcpListeners::Closed(codec::TConnectionId id, bool report)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    ::epoll_ctl(m_epoll->Fd(), EPOLL_CTL_DEL, it->second.Fd.Get(), nullptr);
    m_connections.erase(it); // its descriptor with it
    m_host.ConnectionClosed(id);
    if (report)
        m_host.SendStatusBar(0);
    m_programming.Closed(id);
}

void TTcpListeners::CloseAllConnections()
{
    std::vector<codec::TConnectionId> ids;
    for (const auto& [id, connection] : m_connections)
        ids.push_back(id);
    for (const codec::TConnectionId id : ids)
        Closed(id, false); // the caller sends the status bar once
}

void TTcpListeners::ServeReady()
{
    std::array<epoll_event, kReadyPerTurn> ready;
    const int count = ::epoll_wait(m_epoll->Fd(), ready.data(), kReadyPerTurn, 0);
    if (count < 0 && errno != EINTR)
        qCWarning(lcListeners).noquote() << "watching device connections failed:" << ErrnoText(errno);
    for (int i = 0; i < count; ++i) {
        const codec::TConnectionId id = ready[i].data.u64;
        const std::uint32_t events = ready[i].events;
        const auto it = m_connections.find(id);
        if (it == m_connections.end())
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
void TTcpListeners::Receive(codec::TConnectionId id, std::uint32_t events)
{
    TConnection& connection = m_connections.at(id);
    bool ended = false;
    bool more = false;
    for (std::size_t budget = kReadBytesPerTurn;;) {
        if (budget == 0) {
            more = true;
            break;
        }
        const ssize_t n =
            ::recv(connection.Fd.Get(), m_readChunk.data(), std::min(m_readChunk.size(), budget), MSG_DONTWAIT);
        if (n > 0) {
            connection.Buffer.append(m_readChunk.data(), n);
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
bool TTcpListeners::Flush(codec::TConnectionId id)
{
    TConnection& connection = m_connections.at(id);
    if (!SendPending(connection)) {
        Closed(id);
        return false;
    }
    WatchOutput(id, connection);
    return true;
}

// Writes what waits for the connection as far as its socket takes it; false when the
// write fails.
bool TTcpListeners::SendPending(TConnection& connection)
{
    qsizetype written = 0;
    bool ok = true;
    while (written < connection.Output.size()) {
        const ssize_t n = ::send(connection.Fd.Get(), connection.Output.constData() + written,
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
void TTcpListeners::WatchOutput(codec::TConnectionId id, TConnection& connection)
{
    epoll_event watch{};
    watch.events = connection.Output.isEmpty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    watch.data.u64 = id;
    ::epoll_ctl(m_epoll->Fd(), EPOLL_CTL_MOD, connection.Fd.Get(), &watch);
    if (connection.Output.isEmpty())
        connection.Output = QByteArray(); // gives the memory back
}

// Bytes for the device: written at once as far as its socket takes them, the rest when
// it has room. A write that fails, or a device that leaves more than kMaxPendingOutput
// bytes untaken, closes the connection on the next turn of the event loop, since the
// caller may still be working with the objects the closure unbinds.
bool TTcpListeners::Write(codec::TConnectionId id, const codec::TByteArray& bytes)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end() || it->second.Closing)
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

void TTcpListeners::CloseLater(codec::TConnectionId id, TConnection& connection)
{
    connection.Closing = true;
    QMetaObject::invokeMethod(m_owner, [this, id] { Closed(id); }, Qt::QueuedConnection);
}

// Handles every complete frame of the connection's stream. A frame that has not fully
// arrived (header or payload) waits for the rest of its bytes.
void TTcpListeners::ReadFrames(codec::TConnectionId id)
{
    m_programming.Read(id);
    auto it = m_connections.find(id);
    if (it == m_connections.end() || m_programming.IsBound(id))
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
    it = m_connections.find(id);
    if (it != m_connections.end())
        it->second.Buffer = data.mid(at);
}

// Marks a connection as one that has sent a valid frame: from now on the supervision
// of its objects decides how long it stays.
void TTcpListeners::Proven(codec::TConnectionId id)
{
    const auto it = m_connections.find(id);
    if (it != m_connections.end())
        it->second.Proven = true;
}

bool TTcpListeners::HandleTcpFrame(codec::TConnectionId id, const codec::TFrameHeader& header,
                                             std::span<const std::uint8_t> frame, const std::string& peer,
                                             const std::string& local)
{
    if (IsRelayedType(header.FrameType)) {
        const std::vector<std::string> objects = m_host.ObjectsOnConnection(id);
        if (!objects.empty())
            Proven(id);
        m_host.RelayFrame(objects, codec::TByteArray(frame.begin(), frame.end()), peer);
    }
    if (header.PayloadLength == 0 || IsRelayedType(header.FrameType))
        return m_connections.count(id) != 0;
    codec::TMyMessageArray messages;
    if (!codec::DecodeFrame(header, frame.subspan(codec::kFrameHeaderSize), m_host.DecodeContext(), messages))
        return m_connections.count(id) != 0;
    Proven(id);
    if (m_host.CanTakeReports(messages)) {
        for (codec::TMyMessage& message : messages) {
            message.IP = peer;
            message.LocalIP = local;
            message.Connection = id;
            message.UDPPort = 0;
            m_host.QueueMessage(std::move(message));
        }
    }
    return m_connections.count(id) != 0;
}

void TTcpListeners::SetFirstFrameTimeout(std::chrono::milliseconds timeout)
{
    m_firstFrameTimeout = timeout;
}

std::size_t TTcpListeners::ConnectionCount() const
{
    return m_connections.size();
}

std::vector<codec::TConnectionId> TTcpListeners::ConnectionIds() const
{
    std::vector<codec::TConnectionId> ids;
    for (const auto& [id, connection] : m_connections)
        ids.push_back(id);
    return ids;
}

bool TTcpListeners::IsConnected(codec::TConnectionId connection) const
{
    const auto it = m_connections.find(connection);
    return it != m_connections.end() && !it->second.Closing;
}

void TTcpListeners::CloseConnection(codec::TConnectionId connection)
{
    Closed(connection);
}

} // namespace tarvo::engine
