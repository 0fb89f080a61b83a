#include "link/DataExchange.h"

#include "link/LinkAuth.h"

#include "codec/HexText.h"

#include "platform/BoundSocket.h"
#include "platform/CountedLog.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

Q_LOGGING_CATEGORY(lcLink, "tarvo.link")

namespace tarvo::link {

using codec::AppendHexBytes;
using codec::HexDigitValue;
using codec::HexPairAt;
using codec::ToHex;

// ---- Line grammar -------------------------------------------------------------------

bool StartsWith(QStringView command, QStringView line)
{
    return line.startsWith(command, Qt::CaseSensitive);
}

QString StripPrefix(const QString& line, QStringView command)
{
    return line.mid(command.size());
}

TParamArray SplitParams(const QString& text)
{
    return text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

int ParamInt(const TParamArray& params, qsizetype index, int defaultValue)
{
    if (index < 0 || index >= params.size())
        return defaultValue;
    const QString& field = params[index];
    const qsizetype first = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (field.size() == first)
        return defaultValue;
    for (qsizetype i = first; i < field.size(); ++i) {
        if (field[i] < QLatin1Char('0') || field[i] > QLatin1Char('9'))
            return defaultValue;
    }
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

QString FormatZFields(quint16 objectNumber, std::span<const std::uint8_t> bytes)
{
    std::string text = ToHex(objectNumber, 4);
    AppendHexBytes(text, bytes.data(), bytes.size());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<TZFields> ParseZFields(QStringView fieldText)
{
    if (fieldText.size() < 4 || (fieldText.size() - 4) % 2 != 0)
        return std::nullopt;
    const QByteArray latin = fieldText.toLatin1();
    const std::string_view text(latin.constData(), static_cast<std::size_t>(latin.size()));
    for (std::size_t i = 0; i < 4; ++i) {
        if (HexDigitValue(text[i]) < 0)
            return std::nullopt;
    }
    TZFields fields;
    fields.ObjectNumber = fieldText.left(4).toString();
    fields.Bytes.reserve((text.size() - 4) / 2);
    for (std::size_t pos = 4; pos < text.size(); pos += 2) {
        const auto byte = HexPairAt(text, pos);
        if (!byte)
            return std::nullopt;
        fields.Bytes.push_back(*byte);
    }
    return fields;
}

QString SanitizeLine(QString line)
{
    if (line.endsWith(QLatin1String("\r\n")))
        line.chop(2);
    for (QChar& c : line) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            c = QLatin1Char(' ');
    }
    return line;
}

// ---- Link ends ---------------------------------------------------------------------

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// The two ends of the in-process link find each other through this; an end that goes
// away clears its slot under the mutex, so nothing is ever posted to a destroyed end.
struct TInProcessChannel {
    std::mutex Mutex;
    TDataExchange* EngineEnd = nullptr;
    TDataExchange* WindowEnd = nullptr;
};

QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}

// Exactly 2 * size hexadecimal digits, or no value.
std::optional<QByteArray> FromHex(QByteArrayView digits, int size)
{
    if (digits.size() != 2 * size)
        return std::nullopt;
    for (const char c : digits) {
        if (HexDigitValue(c) < 0)
            return std::nullopt;
    }
    return QByteArray::fromHex(digits.toByteArray());
}

// Splits complete lines (LF-terminated, a CR before the LF removed) off a read buffer and
// hands each to `handle`, which returns false when reading must stop (the connection went
// away). Returns false when a line exceeds `maxLine`; the remainder stays in `buffer`.
template <class Handle>
bool ReadLines(QByteArray& buffer, QByteArray incoming, qsizetype maxLine, const Handle& handle, bool& stopped)
{
    QByteArray data = buffer.isEmpty() ? std::move(incoming) : buffer + incoming;
    buffer.clear();
    qsizetype start = 0;
    stopped = false;
    for (qsizetype end = data.indexOf('\n', start); end >= 0; end = data.indexOf('\n', start)) {
        qsizetype length = end - start;
        if (length > 0 && data[end - 1] == '\r')
            --length;
        if (length > maxLine)
            return false;
        const QByteArray line = data.mid(start, length);
        start = end + 1;
        if (!handle(line)) {
            stopped = true;
            return true;
        }
    }
    if (data.size() - start > maxLine)
        return false;
    buffer = data.mid(start);
    return true;
}

// A long burst (an object list) is handed to the kernel as it grows rather than only
// when control returns to the event loop.
constexpr qint64 kFlushAbove = 256 * 1024;

// Hands `bytes` to `socket`; a flush may find the connection broken and end it, so the
// caller looks again before it goes on.
void HandOver(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    if (socket.bytesToWrite() > kFlushAbove)
        socket.flush();
}

// Splits a block of CR LF-ended lines into its lines, without their CR LF.
QList<QByteArray> BlockLines(const QByteArray& lines)
{
    QList<QByteArray> split = lines.split('\n');
    split.removeLast(); // what follows the last LF: nothing
    for (QByteArray& line : split)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return split;
}

// Why a panel connection ended before it proved the link cookie. A local process can open
// such connections as fast as it likes, so each reason is said as a count per interval.
enum TRefusal : std::size_t { kTimedOut, kNotHandshake, kWrongProof, kEndedEarly, kRefusalKinds };
constexpr const char* kRefusalTexts[kRefusalKinds] = {
    "did not complete the link handshake in time",
    "sent a line before the link handshake",
    "failed to prove the link cookie",
    "ended before the link handshake",
};
constexpr std::chrono::minutes kRefusalLogInterval{1};

} // namespace

struct TDataExchange::TImpl {
    // A panel connection that has proved the link cookie.
    struct TServerConnection {
        QTcpSocket* Socket = nullptr;
        QByteArray Buffer;   // bytes taken from the socket; those before Start are handled
        qsizetype Start = 0;
        bool Waiting = false; // in Turns
        bool Held = false;    // holds ServeBelowBytes unread: its lines wait until it has read
        qint64 Written = 0;   // bytes handed to the socket so far
        qint64 BlockStart = 0, BlockEnd = 0; // the last block, as offsets of Written
    };

    // The engine's own work (the devices) comes first. The lines of all panels together are
    // handled in turns of the event loop, one line of each waiting panel after the other,
    // at most kLinesPerTurn lines or for kTurnTime (one line may take longer: an object
    // list is built whole). The device sockets and the timers have their turn in between,
    // and when lines are still waiting after a turn the panels rest for kRestTime: however
    // many panels keep asking, they get about a third of the engine thread at most. What a
    // connection's socket holds is bounded by kReadBufferBytes, so a panel that sends
    // faster than it is served is read more slowly, by the kernel's flow control.
    static constexpr int kLinesPerTurn = 256;
    static constexpr std::chrono::microseconds kTurnTime{500};
    static constexpr std::chrono::milliseconds kRestTime{1};
    static constexpr qint64 kReadBufferBytes = 64 * 1024;
    static constexpr int kListenBacklog = 1024;
    static constexpr int kAcceptsPerTurn = 256;
    // How long the link server rests when it cannot accept (out of descriptors, say).
    static constexpr int kAcceptPauseMs = 200;

    // A connection before its handshake is a plain descriptor in one epoll set, and all of
    // them share one deadline timer: nothing of its own is registered with the event loop,
    // whose cost for each registration grows with their number. So connections that never
    // prove the cookie, however many come, cost a little each, and a panel's handshake is
    // answered at once. Only a connection that proves it becomes a QTcpSocket.
    struct TPendingConnection {
        int Fd = -1;
        QByteArray ServerNonce;
        QByteArray Buffer; // the handshake line so far
    };
    // Longer than any handshake line ("LinkAuth=", two nonces in hexadecimal, ";", CR LF).
    static constexpr qsizetype kMaxHandshakeLine = 256;
    static constexpr int kPendingReadyPerTurn = 64;

    enum class TClientState { Idle, Connecting, AwaitHello, AwaitProof, Ready };

    TDataExchange* Self;
    TLinkMode Mode;
    TLinkLimits Limits;
    TGuiCommandHandler GuiHandler;
    TEngineMessageHandler EngineHandler;
    std::shared_ptr<TInProcessChannel> Channel;

    // Service side.
    int ListenFd = -1;
    quint16 ListenPort = 0;
    QSocketNotifier* ListenNotifier = nullptr;
    bool AcceptStarved = false;
    QByteArray Cookie;
    int PendingEpoll = -1;
    QSocketNotifier* PendingNotifier = nullptr;
    std::unordered_map<TLinkConnection, TPendingConnection> Pending;
    // Handshake deadlines in the order the connections came, which is their order too.
    std::deque<std::pair<std::chrono::steady_clock::time_point, TLinkConnection>> HandshakeDue;
    QTimer* HandshakeDueTimer = nullptr;
    std::array<std::unique_ptr<platform::TCountedLog>, kRefusalKinds> Refusals;
    std::map<TLinkConnection, TServerConnection> Connections;
    TLinkConnection LastConnection = kNoLinkConnection;
    std::deque<TLinkConnection> Turns; // connections with lines to handle, in the order they are served
    QTimer* RestTimer = nullptr;
    bool PanelTurnQueued = false; // a turn is posted or running, or the panels rest
    quint64 TurnNumber = 0;
    bool InPanelTurn = false;

    // Panel side.
    QTcpSocket* ClientSocket = nullptr;
    QTimer* ConnectTimer = nullptr;
    QTimer* ReconnectTimer = nullptr;
    QTimer* HandshakeTimer = nullptr;
    TClientState ClientState = TClientState::Idle;
    std::atomic<bool> ClientReady{false};
    std::atomic<int> Attempts{0};
    bool ClientRunning = false;
    quint16 ClientPort = 0;
    TCookieReader ReadCookie;
    QString LastProblem; // the last reason reported since the link was last up
    QByteArray ClientCookie;
    QByteArray ServerNonce;
    QByteArray ClientNonce;
    QByteArray ClientBuffer;

    TImpl(TDataExchange* self, TLinkMode mode) : Self(self), Mode(mode) {}

    bool OnOwnThread() const { return QThread::currentThread() == Self->thread(); }

    template <class F>
    void Post(F&& f)
    {
        QMetaObject::invokeMethod(Self, std::forward<F>(f), Qt::QueuedConnection);
    }

    // ---- in process ----

    void DeliverToPeer(const QString& body)
    {
        const std::lock_guard lock(Channel->Mutex);
        TDataExchange* peer = Mode == TLinkMode::Engine ? Channel->WindowEnd : Channel->EngineEnd;
        if (!peer)
            return;
        QMetaObject::invokeMethod(peer, [peer, body] { peer->m_impl->DispatchLocal(body); }, Qt::QueuedConnection);
    }

    void DeliverBlockToPeer(const QByteArray& lines)
    {
        const std::lock_guard lock(Channel->Mutex);
        if (TDataExchange* peer = Channel->WindowEnd) {
            QMetaObject::invokeMethod(
                peer,
                [peer, lines] {
                    for (const QByteArray& line : BlockLines(lines))
                        peer->m_impl->DispatchLocal(QString::fromUtf8(line));
                },
                Qt::QueuedConnection);
        }
    }

    void DispatchLocal(const QString& body)
    {
        if (body.isEmpty())
            return;
        if (Mode == TLinkMode::Window) {
            if (EngineHandler)
                EngineHandler(body);
        } else if (GuiHandler) {
            GuiHandler(kNoLinkConnection, body);
        }
    }

    // ---- service ----

    bool Listening() const { return ListenFd >= 0; }

    // Binds the link port on the loopback address and starts taking connections; false
    // with the reason when the port cannot be had.
    bool Listen(quint16 port, QString* reason)
    {
        PendingEpoll = PendingEpoll >= 0 ? PendingEpoll : ::epoll_create1(EPOLL_CLOEXEC);
        if (PendingEpoll < 0) {
            *reason = platform::ErrnoText(errno);
            return false;
        }
        const int fd = platform::OpenBoundSocket(SOCK_STREAM, QHostAddress(QHostAddress::LocalHost), port, reason);
        if (fd < 0)
            return false;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::listen(fd, kListenBacklog) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            *reason = platform::ErrnoText(errno);
            ::close(fd);
            return false;
        }
        ListenFd = fd;
        ListenPort = ntohs(local.sin_port);
        ListenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, Self);
        QObject::connect(ListenNotifier, &QSocketNotifier::activated, Self, [this] { AcceptPanels(); });
        PendingNotifier = new QSocketNotifier(PendingEpoll, QSocketNotifier::Read, Self);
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
    void StopServer()
    {
        for (auto& [id, connection] : Connections) {
            connection.Socket->disconnect();
            delete connection.Socket;
        }
        Connections.clear();
        for (const auto& [id, pending] : Pending)
            ::close(pending.Fd);
        Pending.clear();
        HandshakeDue.clear();
        delete ListenNotifier;
        delete PendingNotifier;
        delete HandshakeDueTimer;
        ListenNotifier = PendingNotifier = nullptr;
        HandshakeDueTimer = nullptr;
        for (int* fd : {&ListenFd, &PendingEpoll}) {
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
        }
        for (auto& refusals : Refusals)
            refusals.reset();
    }

    // At most kAcceptsPerTurn connections are taken in one turn of the event loop, as the
    // device listeners take theirs; the kernel's queue holds the next ones, and the
    // notifier calls again on the next turn while any wait.
    void AcceptPanels()
    {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    AcceptFailed(errno);
                return;
            }
            if (AcceptStarved) {
                AcceptStarved = false;
                qCInfo(lcLink, "accepting panel connections again");
            }
            Welcome(fd);
        }
    }

    // The server stops accepting after a failure (out of descriptors, say), once said;
    // the panels wait in the kernel's queue while it rests, and it tries again.
    void AcceptFailed(int error)
    {
        if (!AcceptStarved)
            qCWarning(lcLink).noquote() << "cannot accept panel connections:" << platform::ErrnoText(error)
                                        << "- trying again while panels wait";
        AcceptStarved = true;
        QSocketNotifier* notifier = ListenNotifier;
        notifier->setEnabled(false);
        QTimer::singleShot(kAcceptPauseMs, notifier, [notifier] { notifier->setEnabled(true); });
    }

    // Opens the handshake of a new connection: the service's hello, then the connection's
    // proof is awaited until its deadline.
    void Welcome(int fd)
    {
        const TLinkConnection id = ++LastConnection;
        TPendingConnection pending;
        pending.Fd = fd;
        pending.ServerNonce = linkauth::RandomBytes(linkauth::kNonceSize);
        const QByteArray hello = linkauth::kHelloCommand + QByteArray(linkauth::kProtocolVersion) + ';' +
                                 Hex(pending.ServerNonce) + kCrLf;
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLRDHUP;
        watch.data.u64 = id;
        // A new connection's socket takes a line this short whole.
        if (::epoll_ctl(PendingEpoll, EPOLL_CTL_ADD, fd, &watch) != 0 ||
            ::send(fd, hello.constData(), static_cast<std::size_t>(hello.size()), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                hello.size()) {
            ::close(fd); // closed by its peer already, or the system is out of memory: nothing to say
            return;
        }
        Pending.emplace(id, std::move(pending));
        HandshakeDue.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.HandshakeTimeoutMs),
                                  id);
        if (!HandshakeDueTimer->isActive())
            ArmHandshakeTimer();
    }

    void ArmHandshakeTimer()
    {
        if (HandshakeDue.empty())
            return;
        const auto wait = HandshakeDue.front().first - std::chrono::steady_clock::now();
        HandshakeDueTimer->start(
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(wait), std::chrono::milliseconds(0)));
    }

    // Closes the connections whose handshake time is over.
    void CloseLatecomers()
    {
        const auto now = std::chrono::steady_clock::now();
        while (!HandshakeDue.empty() && HandshakeDue.front().first <= now) {
            const TLinkConnection id = HandshakeDue.front().second;
            HandshakeDue.pop_front();
            Refuse(id, kTimedOut);
        }
        ArmHandshakeTimer();
    }

    void ServePending()
    {
        std::array<epoll_event, kPendingReadyPerTurn> ready;
        const int count = ::epoll_wait(PendingEpoll, ready.data(), kPendingReadyPerTurn, 0);
        for (int i = 0; i < count; ++i)
            ReadHandshake(ready[i].data.u64);
    }

    // Reads what a connection has sent towards its handshake line, and takes the line once
    // it is whole. What follows the line stays for the panel's first lines.
    void ReadHandshake(TLinkConnection id)
    {
        const auto it = Pending.find(id);
        if (it == Pending.end())
            return; // refused while an earlier one was served
        TPendingConnection& pending = it->second;
        std::array<char, 1024> chunk;
        for (;;) {
            const ssize_t n = ::recv(pending.Fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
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
    void TakeHandshake(TLinkConnection id, qsizetype end)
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
        const int fd = pending.Fd;
        QByteArray rest = pending.Buffer.mid(end + 1);
        ::epoll_ctl(PendingEpoll, EPOLL_CTL_DEL, fd, nullptr);
        Pending.erase(id);
        auto socket = std::make_unique<QTcpSocket>();
        if (!socket->setSocketDescriptor(fd)) {
            qCWarning(lcLink).noquote() << QStringLiteral("panel connection %1 closed: %2").arg(id).arg(socket->errorString());
            ::close(fd);
            return;
        }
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
    void Refuse(TLinkConnection id, TRefusal why)
    {
        const auto it = Pending.find(id);
        if (it == Pending.end())
            return;
        ::close(it->second.Fd); // leaves the epoll set with it
        Pending.erase(it);
        if (Refusals[why] && Refusals[why]->Note())
            qCWarning(lcLink, "panel connection %llu closed: %s",
                      static_cast<unsigned long long>(id), kRefusalTexts[why]);
    }

    // A panel connection that proved the cookie has ended, or is ended.
    void Drop(TLinkConnection id, const char* reason)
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
        Post([this, id] { emit Self->GuiConnectionClosed(id); });
    }

    // What the connection has not had taken by the kernel yet, beyond the rest of its last
    // block: a block goes to every panel that asks in one turn, so they share its bytes.
    static qint64 Backlog(const TServerConnection& connection)
    {
        const qint64 pending = connection.Socket->bytesToWrite();
        const qint64 sent = connection.Written - pending;
        return pending - std::max<qint64>(0, connection.BlockEnd - std::max(connection.BlockStart, sent));
    }

    // Hands bytes to the connection's socket. False when the connection is gone, or was
    // dropped for leaving more unread than it may.
    bool WriteRaw(TLinkConnection id, const QByteArray& bytes, bool block = false)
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
    void Enqueue(TLinkConnection id)
    {
        const auto it = Connections.find(id);
        if (it == Connections.end() || it->second.Waiting)
            return;
        it->second.Waiting = true;
        Turns.push_back(id);
        QueuePanelTurn();
    }

    void QueuePanelTurn()
    {
        if (PanelTurnQueued || Turns.empty())
            return;
        PanelTurnQueued = true;
        Post([this] { ServePanels(); });
    }

    // A connection held for its unread output takes its turns again once it has read.
    void OnServerWritten(TLinkConnection id)
    {
        const auto it = Connections.find(id);
        if (it == Connections.end() || !it->second.Held || it->second.Socket->bytesToWrite() >= Limits.ServeBelowBytes)
            return;
        it->second.Held = false;
        Enqueue(id);
    }

    // One turn of the panels' lines (see kLinesPerTurn).
    void ServePanels()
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
    bool HasLine(const TServerConnection& connection) const
    {
        return connection.Buffer.indexOf('\n', connection.Start) >= 0 || connection.Socket->bytesAvailable() > 0 ||
               connection.Buffer.size() - connection.Start > Limits.MaxLineLength;
    }

    // Handles the connection's next line; false when it has no whole line yet, or has gone.
    bool ServeLine(TLinkConnection id)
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

    bool HandleServerLine(TLinkConnection id, const QByteArray& line)
    {
        if (Connections.count(id) == 0)
            return false;
        if (!line.isEmpty() && GuiHandler)
            GuiHandler(id, QString::fromUtf8(line));
        return Connections.count(id) != 0;
    }

    void WriteToAll(const QByteArray& bytes, bool block = false)
    {
        std::vector<TLinkConnection> ids;
        for (const auto& [id, connection] : Connections)
            ids.push_back(id);
        for (const TLinkConnection id : ids)
            WriteRaw(id, bytes, block);
    }

    void WriteToConnection(TLinkConnection id, const QByteArray& bytes, bool block = false)
    {
        if (Connections.count(id) != 0)
            WriteRaw(id, bytes, block);
    }

    // ---- panel ----

    void CreateClient()
    {
        ClientSocket = new QTcpSocket(Self);
        ConnectTimer = new QTimer(Self);
        ReconnectTimer = new QTimer(Self);
        HandshakeTimer = new QTimer(Self);
        for (QTimer* timer : {ConnectTimer, ReconnectTimer, HandshakeTimer})
            timer->setSingleShot(true);
        QObject::connect(ConnectTimer, &QTimer::timeout, Self,
                         [this] { Lose(QStringLiteral("connecting to the service timed out")); });
        QObject::connect(HandshakeTimer, &QTimer::timeout, Self,
                         [this] { Lose(QStringLiteral("the service did not complete the link handshake in time")); });
        QObject::connect(ReconnectTimer, &QTimer::timeout, Self, [this] { Attempt(); });
        QObject::connect(ClientSocket, &QTcpSocket::connected, Self, [this] {
            ConnectTimer->stop();
            ClientState = TClientState::AwaitHello;
            ClientSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            HandshakeTimer->start(Limits.HandshakeTimeoutMs);
        });
        QObject::connect(ClientSocket, &QTcpSocket::readyRead, Self, [this] { OnClientRead(); });
        QObject::connect(ClientSocket, &QTcpSocket::disconnected, Self, [this] { Lose(ClosedReason()); });
        QObject::connect(ClientSocket, &QTcpSocket::errorOccurred, Self, [this] { Lose(ClosedReason()); });
    }

    // Why the connection ended, when the state says: the service closes on a cookie it
    // does not take; nothing listening refuses the connection.
    QString ClosedReason() const
    {
        switch (ClientState) {
        case TClientState::Connecting:
            return QStringLiteral("the service does not answer on 127.0.0.1:%1").arg(ClientPort);
        case TClientState::AwaitProof:
            return QStringLiteral("the service refused the link cookie");
        default:
            return {};
        }
    }

    void Attempt()
    {
        if (!ClientRunning || ClientState != TClientState::Idle)
            return;
        ++Attempts;
        ClientBuffer.clear();
        ClientState = TClientState::Connecting;
        ConnectTimer->start(Limits.ConnectTimeoutMs);
        ClientSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), ClientPort);
    }

    // Ends the current connection or attempt and, while the client runs, schedules the
    // next attempt: a refused loopback connect returns at once, so attempts are paced.
    // A reason is logged and reported once, until it changes or the link is up again:
    // a panel retries every second for as long as the service is away.
    void Lose(const QString& reason = {})
    {
        if (ClientState == TClientState::Idle)
            return;
        const bool wasReady = ClientState == TClientState::Ready;
        ClientState = TClientState::Idle;
        ClientReady = false;
        ConnectTimer->stop();
        HandshakeTimer->stop();
        if (!reason.isEmpty() && reason != LastProblem) {
            LastProblem = reason;
            qCWarning(lcLink).noquote() << "link to the service:" << reason;
            emit Self->ClientProblem(reason);
        } else if (reason.isEmpty() && wasReady) {
            qCInfo(lcLink, "link to the service lost");
        }
        ClientSocket->abort();
        ClientBuffer.clear();
        if (ClientRunning)
            ReconnectTimer->start(Limits.ReconnectDelayMs);
        if (wasReady)
            emit Self->ClientDisconnected();
    }

    void OnClientRead()
    {
        bool stopped = false;
        QByteArray buffer = std::move(ClientBuffer);
        const bool ok = ReadLines(buffer, ClientSocket->readAll(), Limits.MaxLineLength,
                                  [&](const QByteArray& line) { return HandleClientLine(line); }, stopped);
        if (stopped)
            return;
        if (!ok) {
            Lose(QStringLiteral("line longer than the link allows"));
            return;
        }
        ClientBuffer = std::move(buffer);
    }

    bool HandleClientLine(const QByteArray& line)
    {
        switch (ClientState) {
        case TClientState::AwaitHello: {
            const QByteArray prefix = linkauth::kHelloCommand + QByteArray(linkauth::kProtocolVersion) + ';';
            const auto nonce = line.startsWith(prefix) ? FromHex(line.mid(prefix.size()), linkauth::kNonceSize)
                                                       : std::nullopt;
            if (!nonce) {
                Lose(QStringLiteral("the peer on the link port did not open the link handshake"));
                return false;
            }
            const auto cookie = ReadCookie ? ReadCookie() : std::nullopt;
            if (!cookie) {
                Lose(QStringLiteral("no link cookie to prove to the service"));
                return false;
            }
            ClientCookie = *cookie;
            ServerNonce = *nonce;
            ClientNonce = linkauth::RandomBytes(linkauth::kNonceSize);
            ClientState = TClientState::AwaitProof;
            ClientSocket->write(linkauth::kAuthCommand + Hex(ClientNonce) + ';' +
                                Hex(linkauth::Proof(ClientCookie, linkauth::kPanelRole, ServerNonce, ClientNonce)) +
                                kCrLf);
            return true;
        }
        case TClientState::AwaitProof: {
            const auto proof = line.startsWith(linkauth::kProofCommand)
                                   ? FromHex(line.mid(qstrlen(linkauth::kProofCommand)), linkauth::kNonceSize)
                                   : std::nullopt;
            const QByteArray expected = linkauth::Proof(ClientCookie, linkauth::kEngineRole, ServerNonce, ClientNonce);
            ClientCookie.fill('\0');
            if (!proof || !linkauth::ProofMatches(expected, *proof)) {
                Lose(QStringLiteral("the peer on the link port failed to prove the link cookie: not the service"));
                return false;
            }
            HandshakeTimer->stop();
            ClientState = TClientState::Ready;
            ClientReady = true;
            LastProblem.clear();
            qCInfo(lcLink, "link to the service established");
            emit Self->ClientConnected();
            // Bring the window up to date on every connection.
            for (const char* request : {"RefreshAllSummarys", "GetObjectList", "GetAllSettings", "GetSounds"})
                WriteToEngine(QString::fromLatin1(request));
            return ClientState == TClientState::Ready;
        }
        case TClientState::Ready:
            if (!line.isEmpty() && EngineHandler)
                EngineHandler(QString::fromUtf8(line));
            return ClientState == TClientState::Ready;
        case TClientState::Idle:
        case TClientState::Connecting:
            break;
        }
        return false;
    }

    void WriteToEngine(const QString& body)
    {
        if (ClientState != TClientState::Ready)
            return;
        HandOver(*ClientSocket, body.toUtf8() + kCrLf);
        if (ClientSocket->bytesToWrite() > Limits.MaxPendingBytes)
            Lose(QStringLiteral("the service does not read its lines"));
    }

    void StopClientHere()
    {
        ClientRunning = false;
        if (ReconnectTimer)
            ReconnectTimer->stop();
        if (ClientSocket)
            Lose();
    }
};

TDataExchange::TDataExchange(TLinkMode mode, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, mode))
{
}

TDataExchange::~TDataExchange()
{
    if (m_impl->Channel) {
        const std::lock_guard lock(m_impl->Channel->Mutex);
        if (m_impl->Channel->EngineEnd == this)
            m_impl->Channel->EngineEnd = nullptr;
        if (m_impl->Channel->WindowEnd == this)
            m_impl->Channel->WindowEnd = nullptr;
    }
    // Sockets and timers go before the state their handlers use.
    m_impl->StopServer();
    delete m_impl->RestTimer;
    if (m_impl->ClientSocket) {
        m_impl->ClientSocket->disconnect();
        delete m_impl->ClientSocket;
    }
    delete m_impl->ConnectTimer;
    delete m_impl->ReconnectTimer;
    delete m_impl->HandshakeTimer;
}

void TDataExchange::SetGuiCommandHandler(TGuiCommandHandler handler)
{
    m_impl->GuiHandler = std::move(handler);
}

void TDataExchange::SetEngineMessageHandler(TEngineMessageHandler handler)
{
    m_impl->EngineHandler = std::move(handler);
}

void TDataExchange::SetLimits(const TLinkLimits& limits)
{
    m_impl->Limits = limits;
}

void TDataExchange::ConnectInProcess(TDataExchange& engineEnd, TDataExchange& windowEnd)
{
    auto channel = std::make_shared<TInProcessChannel>();
    channel->EngineEnd = &engineEnd;
    channel->WindowEnd = &windowEnd;
    engineEnd.m_impl->Channel = channel;
    windowEnd.m_impl->Channel = channel;
}

bool TDataExchange::ActivateLinkServer(quint16 port, const QByteArray& cookie, QString* error)
{
    TImpl& d = *m_impl;
    if (d.Listening())
        return true;
    QString message;
    QString reason;
    if (cookie.size() != linkauth::kCookieSize) {
        message = QStringLiteral("the link server needs a cookie of %1 bytes").arg(linkauth::kCookieSize);
    } else if (d.Listen(port, &reason)) {
        // Panels that connect at once wait in the kernel's queue, as devices do at theirs,
        // instead of having their connection attempts dropped and repeated seconds later.
        d.Cookie = cookie;
        d.RestTimer = new QTimer(this);
        d.RestTimer->setSingleShot(true);
        d.RestTimer->setTimerType(Qt::PreciseTimer);
        connect(d.RestTimer, &QTimer::timeout, this, [&d] { d.ServePanels(); });
        qCInfo(lcLink, "link server listening on 127.0.0.1:%u", d.ListenPort);
        return true;
    } else {
        message = QStringLiteral("cannot listen for panels on 127.0.0.1:%1: %2").arg(port).arg(reason);
    }
    qCWarning(lcLink).noquote() << message;
    if (error)
        *error = message;
    return false;
}

quint16 TDataExchange::ServerPort() const
{
    return m_impl->Listening() ? m_impl->ListenPort : 0;
}

int TDataExchange::ConnectionCount() const
{
    return static_cast<int>(m_impl->Connections.size());
}

bool TDataExchange::HasReceivers() const
{
    const TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine || !d.OnOwnThread())
        return true;
    if (d.Channel) {
        const std::lock_guard lock(d.Channel->Mutex);
        if (d.Channel->WindowEnd)
            return true;
    }
    return !d.Connections.empty();
}

void TDataExchange::StartClient(quint16 port, TCookieReader readCookie)
{
    TImpl& d = *m_impl;
    if (!d.OnOwnThread()) {
        d.Post([this, port, readCookie = std::move(readCookie)]() mutable { StartClient(port, std::move(readCookie)); });
        return;
    }
    if (!d.ClientSocket)
        d.CreateClient();
    d.ClientPort = port;
    d.ReadCookie = std::move(readCookie);
    d.ClientRunning = true;
    d.Attempt();
}

void TDataExchange::StopClient()
{
    TImpl& d = *m_impl;
    if (!d.OnOwnThread()) {
        d.Post([this] { m_impl->StopClientHere(); });
        return;
    }
    d.StopClientHere();
}

bool TDataExchange::IsClientConnected() const
{
    return m_impl->ClientReady;
}

bool TDataExchange::ReachesEngine() const
{
    const TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Window)
        return false;
    if (d.Channel) {
        const std::lock_guard lock(d.Channel->Mutex);
        return d.Channel->EngineEnd != nullptr;
    }
    return d.ClientReady;
}

int TDataExchange::ConnectAttempts() const
{
    return m_impl->Attempts;
}

void TDataExchange::SendToAllGuis(const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.Channel && d.Mode == TLinkMode::Engine)
        d.DeliverToPeer(body);
    if (d.Mode != TLinkMode::Engine)
        return;
    if (!d.OnOwnThread())
        d.Post([&d, body] { d.WriteToAll(body.toUtf8() + kCrLf); });
    else if (d.Listening())
        d.WriteToAll(body.toUtf8() + kCrLf);
}

void TDataExchange::SendToGuiConnection(TLinkConnection connection, const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    // In process there is one window end, which receives everything.
    if (d.Channel && d.Mode == TLinkMode::Engine && connection == kNoLinkConnection)
        d.DeliverToPeer(body);
    if (d.Mode != TLinkMode::Engine || connection == kNoLinkConnection)
        return;
    if (!d.OnOwnThread())
        d.Post([&d, connection, body] { d.WriteToConnection(connection, body.toUtf8() + kCrLf); });
    else
        d.WriteToConnection(connection, body.toUtf8() + kCrLf);
}

void TDataExchange::SendBlockToAllGuis(const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine)
        return;
    if (d.Channel)
        d.DeliverBlockToPeer(lines);
    d.WriteToAll(lines, true);
}

void TDataExchange::SendBlockToGuiConnection(TLinkConnection connection, const QByteArray& lines)
{
    TImpl& d = *m_impl;
    if (d.Mode != TLinkMode::Engine)
        return;
    // In process there is one window end, which receives everything.
    if (connection == kNoLinkConnection) {
        if (d.Channel)
            d.DeliverBlockToPeer(lines);
        return;
    }
    d.WriteToConnection(connection, lines, true);
}

quint64 TDataExchange::PanelTurn() const
{
    return m_impl->InPanelTurn ? m_impl->TurnNumber : 0;
}

void TDataExchange::SendToEngine(const QString& line)
{
    TImpl& d = *m_impl;
    const QString body = SanitizeLine(line);
    if (d.Mode != TLinkMode::Window)
        return;
    if (d.Channel)
        d.DeliverToPeer(body);
    if (!d.OnOwnThread())
        d.Post([&d, body] { d.WriteToEngine(body); });
    else if (d.ClientSocket)
        d.WriteToEngine(body);
}

void TDataExchange::BroadcastLine(const QString& text)
{
    SendToAllGuis(text + QLatin1String("\r\n"));
}

} // namespace tarvo::link
