// The panel's client of the link: connecting to the service, the handshake that proves the
// link cookie both ways, the engine's lines read, and the paced reconnection after a loss
// (link/DataExchangeClient.h).
#include "link/DataExchangeClient.h"

#include "link/LinkAuth.h"

#include <QHostAddress>

namespace tarvo::link {

namespace {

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

} // namespace

TLinkClient::TLinkClient(const TLinkEnd& end) : End(end), Self(end.Self), Limits(end.Limits)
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

TLinkClient::~TLinkClient()
{
    // The socket and the timers go before the state their handlers use.
    ClientSocket->disconnect();
    delete ClientSocket;
    delete ConnectTimer;
    delete ReconnectTimer;
    delete HandshakeTimer;
}

// Why the connection ended, when the state says: the service closes on a cookie it
// does not take, and on a connection that waits for its handshake while too many others
// do; nothing listening refuses the connection.
QString TLinkClient::ClosedReason() const
{
    switch (ClientState) {
    case TClientState::Connecting:
        return QStringLiteral("the service does not answer on 127.0.0.1:%1").arg(ClientPort);
    case TClientState::AwaitProof:
        return QStringLiteral("the service closed the link before it took the cookie: the cookie is not the "
                              "service's, or too many connections awaited their handshake");
    default:
        return {};
    }
}

void TLinkClient::Attempt()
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
void TLinkClient::Lose(const QString& reason)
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

void TLinkClient::OnClientRead()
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

bool TLinkClient::HandleClientLine(const QByteArray& line)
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
        End.DispatchEngineLine(QString::fromUtf8(line));
        return ClientState == TClientState::Ready;
    case TClientState::Idle:
    case TClientState::Connecting:
        break;
    }
    return false;
}

void TLinkClient::WriteToEngine(const QString& body)
{
    if (ClientState != TClientState::Ready)
        return;
    HandOver(*ClientSocket, body.toUtf8() + kCrLf);
    if (ClientSocket->bytesToWrite() > Limits.MaxPendingBytes)
        Lose(QStringLiteral("the service does not read its lines"));
}

void TLinkClient::Stop()
{
    ClientRunning = false;
    ReconnectTimer->stop();
    Lose();
}

void TLinkClient::Start(quint16 port, TDataExchange::TCookieReader readCookie)
{
    ClientPort = port;
    ReadCookie = std::move(readCookie);
    ClientRunning = true;
    Attempt();
}

} // namespace tarvo::link
