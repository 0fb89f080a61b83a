// The service's link server: listening on 127.0.0.1, the handshake of new connections as
// plain descriptors in one epoll set under one deadline timer, the panels that proved the
// cookie and their lines served in turns of the event loop, and what is written to them
// (link/DataExchangeServer.h).
#include "link/DataExchangeServer.h"

#include "link/LinkAuth.h"

#include "platform/BoundSocket.h"
#include "platform/ErrnoText.h"
#include "platform/Limits.h"

#include <QHostAddress>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tarvo::link {

TLinkServer::TLinkServer(const TLinkEnd& end) : End(end), Self(end.Self), Limits(end.Limits) {}

TLinkServer::~TLinkServer()
{
    // Sockets and timers go before the state their handlers use.
    StopServer();
    delete RestTimer;
}

// Binds the link port on the loopback address and starts taking connections; false
// with the reason when the port cannot be had.
bool TLinkServer::Listen(quint16 port, QString* reason)
{
    if (!PendingEpoll)
        PendingEpoll = platform::TUniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    if (!PendingEpoll) {
        *reason = platform::ErrnoText(errno);
        return false;
    }
    platform::TUniqueFd fd(
        platform::OpenBoundSocket(SOCK_STREAM, QHostAddress(QHostAddress::LocalHost), port, reason));
    if (!fd)
        return false;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::listen(fd.Get(), kListenBacklog) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        *reason = platform::ErrnoText(errno);
        return false;
    }
    ListenFd = std::move(fd);
    ListenPort = ntohs(local.sin_port);
    ListenNotifier = new QSocketNotifier(ListenFd.Get(), QSocketNotifier::Read, Self);
    QObject::connect(ListenNotifier, &QSocketNotifier::activated, Self, [this] { AcceptPanels(); });
    PendingNotifier = new QSocketNotifier(PendingEpoll.Get(), QSocketNotifier::Read, Self);
    QObject::connect(PendingNotifier, &QSocketNotifier::activated, Self, [this] { ServePending(); });
    HandshakeDueTimer = new QTimer(Self);
    HandshakeDueTimer->setSingleShot(true);
    QObject::connect(HandshakeDueTimer, &QTimer::timeout, Self, [this] { CloseLatecomers(); });
    for (std::size_t kind = 0; kind < kRefusalKinds; ++kind) {
        Refusals[kind] = std::make_unique<platform::TCountedLog>(
            kRefusalLogInterval, [kind](std::uint64_t count, std::chrono::milliseconds elapsed) {
                qCWarning(lcLink, "%llu more panel connections in the last %lld s: %s",
                          static_cast<unsigned long long>(count), platform::TCountedLog::Seconds(elapsed),
                          kRefusalTexts[kind]);
            });
    }
    return true;
}

// Ends every panel connection and stops listening; the counts not said yet are said.
void TLinkServer::StopServer()
{
    for (auto& [id, connection] : Connections) {
        connection.Socket->disconnect();
        delete connection.Socket;
    }
    Connections.clear();
    Pending.clear();
    HandshakeDue.clear();
    delete ListenNotifier;
    delete PendingNotifier;
    delete HandshakeDueTimer;
    ListenNotifier = PendingNotifier = nullptr;
    HandshakeDueTimer = nullptr;
    // The notifiers are gone before what they watched is closed.
    ListenFd.Close();
    PendingEpoll.Close();
    for (auto& refusals : Refusals)
        refusals.reset();
}

// At most kAcceptsPerTurn connections are taken in one turn of the event loop, as the
// device listeners take theirs; the kernel's queue holds the next ones, and the
// notifier calls again on the next turn while any wait. Connections that await their
// handshake are held to kMaxPendingHandshakes, and to kMaxPendingHandshakesAboveShare once
// the panel link's share of descriptors is taken, so the devices come first: a new one
// takes the place of those that have waited longest.
void TLinkServer::AcceptPanels()
{
    const std::uint64_t share = platform::PanelLinkDescriptorShare(platform::OpenFileLimit());
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        platform::TUniqueFd fd(::accept4(ListenFd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                AcceptFailed(errno);
            return;
        }
        // Linux hands out the lowest free descriptor, so one beyond the share means the
        // share is taken.
        const std::size_t most =
            static_cast<std::uint64_t>(fd.Get()) < share ? kMaxPendingHandshakes : kMaxPendingHandshakesAboveShare;
        while (Pending.size() >= most && MakeRoom()) {
        }
        if (AcceptStarved) {
            AcceptStarved = false;
            qCInfo(lcLink, "accepting panel connections again");
        }
        Welcome(std::move(fd));
    }
}

// The server stops accepting after a failure (out of descriptors, say), once said;
// the panels wait in the kernel's queue while it rests, and it tries again.
void TLinkServer::AcceptFailed(int error)
{
    if (!AcceptStarved)
        qCWarning(lcLink).noquote() << "cannot accept panel connections:" << platform::ErrnoText(error)
                                    << "- trying again while panels wait";
    AcceptStarved = true;
    QSocketNotifier* notifier = ListenNotifier;
    notifier->setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
}

// Closes the connection that has awaited its handshake longest; false when none awaits.
// Every such connection has its place in HandshakeDue, in the order they came.
bool TLinkServer::MakeRoom()
{
    while (!HandshakeDue.empty()) {
        const TLinkConnection id = HandshakeDue.front().second;
        HandshakeDue.pop_front();
        if (Pending.count(id) != 0) {
            Refuse(id, kCrowdedOut);
            return true;
        }
    }
    return false;
}

// Opens the handshake of a new connection: the service's hello, then the connection's
// proof is awaited until its deadline.
void TLinkServer::Welcome(platform::TUniqueFd fd)
{
    const TLinkConnection id = ++LastConnection;
    TPendingConnection pending;
    const int raw = fd.Get();
    pending.Fd = std::move(fd);
    pending.ServerNonce = linkauth::RandomBytes(linkauth::kNonceSize);
    const QByteArray hello = linkauth::kHelloCommand + QByteArray(linkauth::kProtocolVersion) + ';' +
                             Hex(pending.ServerNonce) + kCrLf;
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.u64 = id;
    // A new connection's socket takes a line this short whole.
    // Failing, the connection was closed by its peer already, or the system is out of
    // memory: it goes with `pending`, and there is nothing to say.
    if (::epoll_ctl(PendingEpoll.Get(), EPOLL_CTL_ADD, raw, &watch) != 0 ||
        ::send(raw, hello.constData(), static_cast<std::size_t>(hello.size()), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            hello.size())
        return;
    Pending.emplace(id, std::move(pending));
    HandshakeDue.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.HandshakeTimeoutMs),
                              id);
    if (!HandshakeDueTimer->isActive())
        ArmHandshakeTimer();
}

void TLinkServer::ArmHandshakeTimer()
{
    if (HandshakeDue.empty())
        return;
    const auto wait = HandshakeDue.front().first - std::chrono::steady_clock::now();
    HandshakeDueTimer->start(
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(wait), std::chrono::milliseconds(0)));
}

// Closes the connections whose handshake time is over.
void TLinkServer::CloseLatecomers()
{
    const auto now = std::chrono::steady_clock::now();
    while (!HandshakeDue.empty() && HandshakeDue.front().first <= now) {
        const TLinkConnection id = HandshakeDue.front().second;
        HandshakeDue.pop_front();
        Refuse(id, kTimedOut);
    }
    ArmHandshakeTimer();
}

void TLinkServer::ServePending()
{
    std::array<epoll_event, kPendingReadyPerTurn> ready;
    const int count = ::epoll_wait(PendingEpoll.Get(), ready.data(), kPendingReadyPerTurn, 0);
    for (int i = 0; i < count; ++i)
        ReadHandshake(ready[i].data.u64);
}

// Reads what a connection has sent towards its handshake line, and takes the line once
// it is whole. What follows the line stays for the panel's first lines.
void TLinkServer::ReadHandshake(TLinkConnection id)
{
    const auto it = Pending.find(id);
    if (it == Pending.end())
        return; // refused while an earlier one was served
    TPendingConnection& pending = it->second;
    std::array<char, 1024> chunk;
    for (;;) {
        const ssize_t n = ::recv(pending.Fd.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            Refuse(id, kEndedEarly);
            return;
        }
        if (n < 0)
            return; // the rest of the line is still on its way
        pending.Buffer.append(chunk.data(), n);
        const qsizetype end = pending.Buffer.indexOf('\n');
        if (end >= 0) {
            TakeHandshake(id, end);
            return;
        }
        if (pending.Buffer.size() > kMaxHandshakeLine) {
            Refuse(id, kNotHandshake);
            return;
        }
    }
}

// The connection's first line, which ends at `end` of its buffer: the proof of the
// cookie, or the end of the connection.
void TLinkServer::TakeHandshake(TLinkConnection id, qsizetype end)
{
    TPendingConnection& pending = Pending.at(id);
    QByteArray line = pending.Buffer.left(end);
    line.chop(line.endsWith('\r') ? 1 : 0);
    if (!line.startsWith(linkauth::kAuthCommand)) {
        Refuse(id, kNotHandshake);
        return;
    }
    const QList<QByteArray> fields = line.mid(qstrlen(linkauth::kAuthCommand)).split(';');
    const auto clientNonce = fields.size() == 2 ? FromHex(fields[0], linkauth::kNonceSize) : std::nullopt;
    const auto proof = fields.size() == 2 ? FromHex(fields[1], linkauth::kNonceSize) : std::nullopt;
    if (!clientNonce || !proof ||
        !linkauth::ProofMatches(linkauth::Proof(Cookie, linkauth::kPanelRole, pending.ServerNonce, *clientNonce),
                                *proof)) {
        Refuse(id, kWrongProof);
        return;
    }
    const QByteArray answer =
        linkauth::kProofCommand +
        Hex(linkauth::Proof(Cookie, linkauth::kEngineRole, pending.ServerNonce, *clientNonce)) + kCrLf;
    platform::TUniqueFd fd = std::move(pending.Fd);
    QByteArray rest = pending.Buffer.mid(end + 1);
    ::epoll_ctl(PendingEpoll.Get(), EPOLL_CTL_DEL, fd.Get(), nullptr);
    Pending.erase(id);
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(fd.Get())) {
        qCWarning(lcLink).noquote() << QStringLiteral("panel connection %1 closed: %2").arg(id).arg(socket->errorString());
        return;
    }
    static_cast<void>(fd.Release()); // the socket holds it from here
    TServerConnection& connection = Connections[id];
    connection.Socket = socket.release();
    connection.Buffer = std::move(rest);
    QTcpSocket* raw = connection.Socket;
    QObject::connect(raw, &QTcpSocket::readyRead, Self, [this, id] { Enqueue(id); });
    QObject::connect(raw, &QTcpSocket::bytesWritten, Self, [this, id] { OnServerWritten(id); });
    QObject::connect(raw, &QTcpSocket::disconnected, Self, [this, id] { Drop(id, nullptr); });
    raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    raw->setReadBufferSize(kReadBufferBytes);
    qCInfo(lcLink, "panel connection %llu authenticated", static_cast<unsigned long long>(id));
    if (WriteRaw(id, answer) && !Connections.at(id).Buffer.isEmpty())
        Enqueue(id); // its first lines came with its proof
}

// Closes a connection before its handshake is done: said in full the first time after a
// quiet interval, and counted after that.
void TLinkServer::Refuse(TLinkConnection id, TRefusal why)
{
    const auto it = Pending.find(id);
    if (it == Pending.end())
        return;
    Pending.erase(it); // its descriptor closes, and leaves the epoll set with it
    if (Refusals[why] && Refusals[why]->Note())
        qCWarning(lcLink, "panel connection %llu closed: %s",
                  static_cast<unsigned long long>(id), kRefusalTexts[why]);
}

// A panel connection that proved the cookie has ended, or is ended.
void TLinkServer::Drop(TLinkConnection id, const char* reason)
{
    const auto it = Connections.find(id);
    if (it == Connections.end())
        return;
    QTcpSocket* socket = it->second.Socket;
    Connections.erase(it);
    if (reason)
        qCWarning(lcLink, "panel connection %llu closed: %s", static_cast<unsigned long long>(id), reason);
    else
        qCInfo(lcLink, "panel connection %llu ended", static_cast<unsigned long long>(id));
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
    // From the event loop: whoever listens may send lines, which must not reach the
    // connections while a caller of Drop is going through them.
    End.Post([this, id] { emit Self->GuiConnectionClosed(id); });
}

// What the connection has not had taken by the kernel yet, beyond the rest of its last
// block: a block goes to every panel that asks in one turn, so they share its bytes.
qint64 TLinkServer::Backlog(const TServerConnection& connection)
{
    const qint64 pending = connection.Socket->bytesToWrite();
    const qint64 sent = connection.Written - pending;
    return pending - std::max<qint64>(0, connection.BlockEnd - std::max(connection.BlockStart, sent));
}

// Hands bytes to the connection's socket. False when the connection is gone, or was
// dropped for leaving more unread than it may.
bool TLinkServer::WriteRaw(TLinkConnection id, const QByteArray& bytes, bool block)
{
    auto it = Connections.find(id);
    if (it == Connections.end())
        return false;
    TServerConnection& connection = it->second;
    if (block) {
        connection.BlockStart = connection.Written;
        connection.BlockEnd = connection.Written + bytes.size();
    }
    connection.Written += bytes.size();
    HandOver(*connection.Socket, bytes); // a block of 4 KiB or more is shared, not copied
    it = Connections.find(id);
    if (it == Connections.end())
        return false;
    if (Backlog(it->second) > Limits.MaxPendingBytes) {
        const QByteArray reason = "the panel does not read its lines (" +
                                  QByteArray::number(it->second.Socket->bytesToWrite()) + " bytes unread)";
        Drop(id, reason.constData());
        return false;
    }
    return true;
}

// The connection has lines to handle: it takes its place in the panels' turns.
void TLinkServer::Enqueue(TLinkConnection id)
{
    const auto it = Connections.find(id);
    if (it == Connections.end() || it->second.Waiting)
        return;
    it->second.Waiting = true;
    Turns.push_back(id);
    QueuePanelTurn();
}

void TLinkServer::QueuePanelTurn()
{
    if (PanelTurnQueued || Turns.empty())
        return;
    PanelTurnQueued = true;
    End.Post([this] { ServePanels(); });
}

// A connection held for its unread output takes its turns again once it has read.
void TLinkServer::OnServerWritten(TLinkConnection id)
{
    const auto it = Connections.find(id);
    if (it == Connections.end() || !it->second.Held || it->second.Socket->bytesToWrite() >= Limits.ServeBelowBytes)
        return;
    it->second.Held = false;
    Enqueue(id);
}

// One turn of the panels' lines (see kLinesPerTurn).
void TLinkServer::ServePanels()
{
    // PanelTurnQueued stays set while the turn runs: a connection that wants its turn
    // meanwhile waits for the next.
    ++TurnNumber;
    InPanelTurn = true;
    const auto until = std::chrono::steady_clock::now() + kTurnTime;
    bool spent = false;
    for (int handled = 0; handled < kLinesPerTurn && !Turns.empty() && !spent;) {
        const TLinkConnection id = Turns.front();
        Turns.pop_front();
        const auto it = Connections.find(id);
        if (it == Connections.end())
            continue;
        it->second.Waiting = false;
        if (it->second.Socket->bytesToWrite() >= Limits.ServeBelowBytes) {
            it->second.Held = true;
            continue;
        }
        if (!ServeLine(id))
            continue;
        ++handled;
        const auto again = Connections.find(id);
        if (again != Connections.end() && HasLine(again->second)) {
            again->second.Waiting = true;
            Turns.push_back(id);
        }
        spent = std::chrono::steady_clock::now() >= until;
    }
    InPanelTurn = false;
    PanelTurnQueued = !Turns.empty();
    if (PanelTurnQueued)
        RestTimer->start(kRestTime);
}

// Whether the connection has a line to handle, or too long a line to drop it for.
bool TLinkServer::HasLine(const TServerConnection& connection) const
{
    return connection.Buffer.indexOf('\n', connection.Start) >= 0 || connection.Socket->bytesAvailable() > 0 ||
           connection.Buffer.size() - connection.Start > Limits.MaxLineLength;
}

// Handles the connection's next line; false when it has no whole line yet, or has gone.
bool TLinkServer::ServeLine(TLinkConnection id)
{
    const auto it = Connections.find(id);
    if (it == Connections.end())
        return false;
    TServerConnection& connection = it->second;
    qsizetype end = connection.Buffer.indexOf('\n', connection.Start);
    while (end < 0) {
        connection.Buffer.remove(0, connection.Start);
        connection.Start = 0;
        if (connection.Buffer.size() > Limits.MaxLineLength) {
            Drop(id, "line longer than the link allows");
            return false;
        }
        // readAll() takes what the socket holds and lets it read from the kernel again.
        const QByteArray more = connection.Socket->readAll();
        if (more.isEmpty())
            return false;
        connection.Buffer += more;
        end = connection.Buffer.indexOf('\n');
    }
    qsizetype length = end - connection.Start;
    if (length > 0 && connection.Buffer[end - 1] == '\r')
        --length;
    if (length > Limits.MaxLineLength) {
        Drop(id, "line longer than the link allows");
        return false;
    }
    const QByteArray line = connection.Buffer.mid(connection.Start, length);
    connection.Start = end + 1;
    HandleServerLine(id, line);
    return true;
}

bool TLinkServer::HandleServerLine(TLinkConnection id, const QByteArray& line)
{
    if (Connections.count(id) == 0)
        return false;
    End.DispatchWindowLine(id, QString::fromUtf8(line));
    return Connections.count(id) != 0;
}

void TLinkServer::WriteToAll(const QByteArray& bytes, bool block)
{
    std::vector<TLinkConnection> ids;
    for (const auto& [id, connection] : Connections)
        ids.push_back(id);
    for (const TLinkConnection id : ids)
        WriteRaw(id, bytes, block);
}

void TLinkServer::WriteToConnection(TLinkConnection id, const QByteArray& bytes, bool block)
{
    if (Connections.count(id) != 0)
        WriteRaw(id, bytes, block);
}

bool TLinkServer::Activate(quint16 port, const QByteArray& cookie, QString* error)
{
    if (Listening())
        return true;
    QString message;
    QString reason;
    if (cookie.size() != linkauth::kCookieSize) {
        message = QStringLiteral("the link server needs a cookie of %1 bytes").arg(linkauth::kCookieSize);
    } else if (Listen(port, &reason)) {
        // Panels that connect at once wait in the kernel's queue, as devices do at theirs,
        // instead of having their connection attempts dropped and repeated seconds later.
        Cookie = cookie;
        RestTimer = new QTimer(Self);
        RestTimer->setSingleShot(true);
        RestTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(RestTimer, &QTimer::timeout, Self, [this] { ServePanels(); });
        qCInfo(lcLink, "link server listening on 127.0.0.1:%u", ListenPort);
        return true;
    } else {
        message = QStringLiteral("cannot listen for panels on 127.0.0.1:%1: %2").arg(port).arg(reason);
    }
    qCWarning(lcLink).noquote() << message;
    if (error)
        *error = message;
    return false;
}

} // namespace tarvo::link
