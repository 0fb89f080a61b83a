// The service's link server (tarvo-service): the engine end listens on 127.0.0.1 for any
// number of panels, each proving the link cookie (LinkAuth.h) before it becomes a
// connection, and serves their lines in turns of the event loop. It lives on the end's
// thread, the engine thread; whoever sends from another thread posts there.
#pragma once

#include "link/DataExchangeEnd.h"

#include "platform/CountedLog.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace tarvo::link {

class TLinkServer {
public:
    explicit TLinkServer(const TLinkEnd& end);
    // Ends every panel connection and stops listening.
    ~TLinkServer();
    TLinkServer(const TLinkServer&) = delete;
    TLinkServer& operator=(const TLinkServer&) = delete;

    // Listens on 127.0.0.1:`port` for panels that prove `cookie` (see
    // TDataExchange::ActivateLinkServer); true at once while it listens.
    bool Activate(quint16 port, const QByteArray& cookie, QString* error);
    bool Listening() const { return static_cast<bool>(ListenFd); }
    quint16 Port() const { return Listening() ? ListenPort : 0; }
    int ConnectionCount() const { return static_cast<int>(Connections.size()); }
    // See TDataExchange::PanelTurn.
    quint64 PanelTurn() const { return InPanelTurn ? TurnNumber : 0; }

    // Hands bytes to every panel connection, or to one; a block (see
    // TDataExchange::SendBlockToAllGuis) is shared by all. On the end's own thread.
    void WriteToAll(const QByteArray& bytes, bool block = false);
    void WriteToConnection(TLinkConnection id, const QByteArray& bytes, bool block = false);

private:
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
        platform::TUniqueFd Fd;
        QByteArray ServerNonce;
        QByteArray Buffer; // the handshake line so far
    };
    // Longer than any handshake line ("LinkAuth=", two nonces in hexadecimal, ";", CR LF).
    static constexpr qsizetype kMaxHandshakeLine = 256;
    static constexpr int kPendingReadyPerTurn = 64;

    // Why a panel connection ended before it proved the link cookie. A local process can
    // open such connections as fast as it likes, so each reason is said as a count per
    // interval.
    enum TRefusal : std::size_t { kTimedOut, kNotHandshake, kWrongProof, kEndedEarly, kCrowdedOut, kRefusalKinds };
    static constexpr const char* kRefusalTexts[kRefusalKinds] = {
        "did not complete the link handshake in time",
        "sent a line before the link handshake",
        "failed to prove the link cookie",
        "ended before the link handshake",
        "made room for a newer connection while too many awaited the link handshake",
    };
    static constexpr std::chrono::minutes kRefusalLogInterval{1};

    bool Listen(quint16 port, QString* reason);
    void StopServer();
    void AcceptPanels();
    void AcceptFailed(int error);
    bool MakeRoom();
    void Welcome(platform::TUniqueFd fd);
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

    const TLinkEnd& End;
    TDataExchange* const Self; // the end's
    const TLinkLimits& Limits; // the end's

    platform::TUniqueFd ListenFd;
    quint16 ListenPort = 0;
    QSocketNotifier* ListenNotifier = nullptr;
    bool AcceptStarved = false;
    QByteArray Cookie;
    platform::TUniqueFd PendingEpoll;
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
};

} // namespace tarvo::link
