#include "tests/support/LinkPeers.h"

#include "link/LinkAuth.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::testsupport {

using link::TDataExchange;
using link::TLinkConnection;
using link::TLinkMode;

TEngineThread::TEngineThread(const link::TLinkLimits& limits)
{
    m_thread.setObjectName(QStringLiteral("engine"));
    m_thread.start();
    m_end = new TDataExchange(TLinkMode::Engine);
    m_end->SetLimits(limits);
    m_end->moveToThread(&m_thread);
    m_end->SetGuiCommandHandler([this](TLinkConnection connection, const QString& line) {
        {
            const std::lock_guard lock(m_mutex);
            m_received.push_back({connection, line, QThread::currentThread() == &m_thread});
        }
        if (line == QLatin1String("GetObjectList")) {
            m_end->SendToGuiConnection(connection, QStringLiteral("ObjectListBegin\r\n"));
            m_end->SendToGuiConnection(connection, QStringLiteral("ObjectListEnd\r\n"));
        } else if (line == QLatin1String("GetAllSettings")) {
            m_end->SendToAllGuis(QStringLiteral("AllSettings=1;2;3\r\n"));
        } else if (link::StartsWith(u"Echo=", line)) {
            m_end->SendToGuiConnection(connection,
                                       QStringLiteral("Echoed=") + link::StripPrefix(line, u"Echo=") + "\r\n");
        }
    });
}

TEngineThread::~TEngineThread()
{
    Run([this] { delete m_end; });
    m_thread.quit();
    m_thread.wait();
}

bool TEngineThread::Listen(quint16 port, const QByteArray& cookie)
{
    bool ok = false;
    Run([&] {
        ok = m_end->ActivateLinkServer(port, cookie);
        m_port = m_end->ServerPort();
    });
    return ok;
}

int TEngineThread::ConnectionCount()
{
    int count = 0;
    Run([&] { count = m_end->ConnectionCount(); });
    return count;
}

std::vector<TEngineThread::TReceived> TEngineThread::Received()
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

TRawLinkClient::~TRawLinkClient()
{
    Close();
}

void TRawLinkClient::Shutdown()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void TRawLinkClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

bool TRawLinkClient::Connect(quint16 port)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool TRawLinkClient::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> TRawLinkClient::ReadLine(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd p{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

bool TRawLinkClient::WaitClosed(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeoutMs - clock.elapsed())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return true;
    }
    return false;
}

bool TRawLinkClient::Handshake(const QByteArray& cookie)
{
    namespace la = link::linkauth;
    const auto hello = ReadLine();
    const std::string prefix = std::string(la::kHelloCommand) + la::kProtocolVersion + ";";
    if (!hello || hello->rfind(prefix, 0) != 0)
        return false;
    const QByteArray serverNonce = QByteArray::fromHex(QByteArray::fromStdString(hello->substr(prefix.size())));
    const QByteArray clientNonce = la::RandomBytes(la::kNonceSize);
    const QByteArray auth = la::kAuthCommand + clientNonce.toHex().toUpper() + ';' +
                            la::Proof(cookie, la::kPanelRole, serverNonce, clientNonce).toHex().toUpper() + "\r\n";
    if (!Send(auth.toStdString()))
        return false;
    const auto proof = ReadLine();
    const QByteArray expected =
        la::kProofCommand + la::Proof(cookie, la::kEngineRole, serverNonce, clientNonce).toHex().toUpper();
    return proof && QByteArray::fromStdString(*proof) == expected;
}

TLinkFlood::TLinkFlood(quint16 port, const QByteArray& cookie, std::string lines)
    : m_connected(m_client.Connect(port) && m_client.Handshake(cookie))
{
    if (!m_connected)
        return;
    long perChunk = 0;
    for (const char c : lines)
        perChunk += c == '\n' ? 1 : 0;
    m_writer = std::thread([this, lines = std::move(lines), perChunk] {
        while (!m_stop && m_client.Send(lines))
            m_written += perChunk;
    });
    m_reader = std::thread([this] {
        while (!m_stop) {
            if (m_client.ReadLine(100))
                ++m_answers;
        }
    });
}

TLinkFlood::~TLinkFlood()
{
    Stop();
}

long TLinkFlood::Stop()
{
    m_stop = true;
    m_client.Shutdown();
    if (m_writer.joinable())
        m_writer.join();
    if (m_reader.joinable())
        m_reader.join();
    return m_written;
}

} // namespace tarvo::testsupport
