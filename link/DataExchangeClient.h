// The panel's client of the link (tarvo-panel): the window end connects to the service on
// 127.0.0.1, proves the link cookie both ways, reconnects by itself and asks for the
// summaries, object list, settings and sounds on every connection. It lives on the end's
// thread, the window thread; whoever sends from another thread posts there.
//
// Idle --Attempt--> Connecting --connected--> AwaitHello --hello, own proof sent--> AwaitProof
// AwaitProof --the service's proof--> Ready
// any --Lose (closed, refused, timed out, stopped)--> Idle, the next attempt after
// ReconnectDelayMs while the client runs
#pragma once

#include "link/DataExchangeEnd.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

namespace tarvo::link {

class TLinkClient {
public:
    // Makes the socket and the timers, on the end's own thread; nothing is tried before
    // Start.
    explicit TLinkClient(const TLinkEnd& end);
    ~TLinkClient();
    TLinkClient(const TLinkClient&) = delete;
    TLinkClient& operator=(const TLinkClient&) = delete;

    // Connects to 127.0.0.1:`port`, and again after every loss until Stop. On the end's
    // own thread, as everything below but the two queries.
    void Start(quint16 port, TDataExchange::TCookieReader readCookie);
    void Stop();
    // From any thread: the handshake is done; the connection attempts so far.
    bool IsReady() const { return ClientReady; }
    int AttemptCount() const { return Attempts; }
    // Sends a line (without CR LF) to the service once the handshake is done; drops the link
    // when the service leaves more than MaxPendingBytes unread.
    void WriteToEngine(const QString& body);

private:
    enum class TClientState { Idle, Connecting, AwaitHello, AwaitProof, Ready };

    QString ClosedReason() const;
    void Attempt();
    void Lose(const QString& reason = {});
    void OnClientRead();
    bool HandleClientLine(const QByteArray& line);

    const TLinkEnd& End;
    TDataExchange* const Self; // the end's
    const TLinkLimits& Limits; // the end's

    QTcpSocket* ClientSocket = nullptr;
    QTimer* ConnectTimer = nullptr;
    QTimer* ReconnectTimer = nullptr;
    QTimer* HandshakeTimer = nullptr;
    TClientState ClientState = TClientState::Idle;
    std::atomic<bool> ClientReady{false};
    std::atomic<int> Attempts{0};
    bool ClientRunning = false;
    quint16 ClientPort = 0;
    TDataExchange::TCookieReader ReadCookie;
    QString LastProblem; // the last reason reported since the link was last up
    QByteArray ClientCookie;
    QByteArray ServerNonce;
    QByteArray ClientNonce;
    QByteArray ClientBuffer;
};

} // namespace tarvo::link
