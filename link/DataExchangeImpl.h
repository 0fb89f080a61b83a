// The inside of TDataExchange (link/DataExchange.h): one state for the three transports,
// declared here and worked on by a file per side:
//   DataExchange.cpp        the line grammar, the in-process channel, the line dispatch and
//                           the public face that sends each line the way its end goes
//   DataExchangeServer.cpp  the service's link server: listening, the handshake of new
//                           connections in one epoll set, the panels' turns, their writes
//   DataExchangeClient.cpp  the panel's client: connecting, the handshake, reconnecting
// Each end lives on its own thread; other threads reach it by queued calls.
#pragma once

#include "link/DataExchange.h"

#include "codec/HexText.h"

#include "platform/CountedLog.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

namespace tarvo::link {

using codec::HexDigitValue;

inline const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// The two ends of the in-process link find each other through this; an end that goes
// away clears its slot under the mutex, so nothing is ever posted to a destroyed end.
struct TInProcessChannel {
    std::mutex Mutex;
    TDataExchange* EngineEnd = nullptr;
    TDataExchange* WindowEnd = nullptr;
};

inline QByteArray Hex(const QByteArray& bytes)
{
    return bytes.toHex().toUpper();
}

// Exactly 2 * size hexadecimal digits, or no value.
inline std::optional<QByteArray> FromHex(QByteArrayView digits, int size)
{
    if (digits.size() != 2 * size)
        return std::nullopt;
    for (const char c : digits) {
        if (HexDigitValue(c) < 0)
            return std::nullopt;
    }
    return QByteArray::fromHex(digits.toByteArray());
}

// A long burst (an object list) is handed to the kernel as it grows rather than only
// when control returns to the event loop.
inline constexpr qint64 kFlushAbove = 256 * 1024;

// Hands `bytes` to `socket`; a flush may find the connection broken and end it, so the
// caller looks again before it goes on.
inline void HandOver(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    if (socket.bytesToWrite() > kFlushAbove)
        socket.flush();
}

// Why a panel connection ended before it proved the link cookie. A local process can open
// such connections as fast as it likes, so each reason is said as a count per interval.
enum TRefusal : std::size_t { kTimedOut, kNotHandshake, kWrongProof, kEndedEarly, kCrowdedOut, kRefusalKinds };
inline constexpr const char* kRefusalTexts[kRefusalKinds] = {
    "did not complete the link handshake in time",
    "sent a line before the link handshake",
    "failed to prove the link cookie",
    "ended before the link handshake",
    "made room for a newer connection while too many awaited the link handshake",
};
inline constexpr std::chrono::minutes kRefusalLogInterval{1};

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
    // prove the cookie, however many come, cost a little each and hold no more than
    // kMaxPendingHandshakes descriptors (fewer beyond the panel link's share), and a panel's
    // handshake is answered at once. Only a connection that proves it becomes a QTcpSocket.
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

    // ---- in process (DataExchange.cpp) ----

    void DeliverToPeer(const QString& body);
    void DeliverBlockToPeer(const QByteArray& lines);
    void DispatchLocal(const QString& body);

    // ---- service (DataExchangeServer.cpp) ----

    bool Listening() const { return ListenFd >= 0; }
    bool Listen(quint16 port, QString* reason);
    void StopServer();
    void AcceptPanels();
    void AcceptFailed(int error);
    bool MakeRoom();
    void Welcome(int fd);
    void ArmHandshakeTimer();
    void CloseLatecomers();
    void ServePending();
    void ReadHandshake(TLinkConnection id);
    void TakeHandshake(TLinkConnection id, qsizetype end);
    void Refuse(TLinkConnection id, TRefusal why);
    void Drop(TLinkConnection id, const char* reason);
    static qint64 Backlog(const TServerConnection& connection);
    bool WriteRaw(TLinkConnection id, const QByteArray& bytes, bool block = false);
    void Enqueue(TLinkConnection id);
    void QueuePanelTurn();
    void OnServerWritten(TLinkConnection id);
    void ServePanels();
    bool HasLine(const TServerConnection& connection) const;
    bool ServeLine(TLinkConnection id);
    bool HandleServerLine(TLinkConnection id, const QByteArray& line);
    void WriteToAll(const QByteArray& bytes, bool block = false);
    void WriteToConnection(TLinkConnection id, const QByteArray& bytes, bool block = false);

    // ---- panel (DataExchangeClient.cpp) ----

    void CreateClient();
    QString ClosedReason() const;
    void Attempt();
    void Lose(const QString& reason = {});
    void OnClientRead();
    bool HandleClientLine(const QByteArray& line);
    void WriteToEngine(const QString& body);
    void StopClientHere();
};

} // namespace tarvo::link
