/*
 * Test peers for the command-line link. TEngineThread keeps a TDataExchange engine end on its own
 * QThread and makes every call on it through blocking queued invocations, while its command
 * handler records each line under a mutex and answers a few requests. TRawLinkClient is a blocking
 * loopback socket with a line buffer that ReadLine fills and drains, and Handshake uses it to
 * prove the cookie as a panel. TPanelThreads pairs one client with writer and reader threads,
 * which TLinkFlood, THandshakeFlood and TObjectListPanel drive; stopping shuts the socket down
 * before joining, so that blocked threads return.
 */
#include "tests/support/LinkPeers.h"

#include "link/LinkAuth.h"

#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>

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
    // The end is created here and then moved, so its handler and every later call run on m_thread;
    // later accesses go through Run.
    m_end = new TDataExchange(TLinkMode::Engine);
    m_end->SetLimits(limits);
    m_end->moveToThread(&m_thread);
    m_end->SetGuiCommandHandler([this](TLinkConnection connection, const QString& line) {
        {
            // Received() reads this vector from the test thread, hence the lock; OnEngineThread
            // lets tests check which thread dispatched the line.
            const std::lock_guard lock(m_mutex);
            m_received.push_back({connection, line, QThread::currentThread() == &m_thread});
        }
        if (line == QLatin1String("GetObjectList")) {
            // m_objectList is only touched on the engine thread (SetObjects writes it through
            // Run), so it needs no lock.
            m_end->SendBlockToGuiConnection(connection, m_objectList);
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
    // The end is deleted on its own thread while that thread's event loop still runs, which the
    // blocking call needs; only then is the loop ended and joined.
    Run([this] { delete m_end; });
    m_thread.quit();
    m_thread.wait();
}

QByteArray TEngineThread::ObjectList(int objects, int rowBytes)
{
    // Example: ObjectList(2, 16) gives a row "AddObject=1;" of 12 bytes padded with 4 'x' to 16,
    // then CR LF. A rowBytes below the row's length adds no padding.
    QByteArray lines = "ObjectListBegin\r\n";
    for (int i = 1; i <= objects; ++i) {
        const QByteArray row = "AddObject=" + QByteArray::number(i) + ";";
        lines += row + QByteArray(std::max<qsizetype>(0, rowBytes - row.size()), 'x') + "\r\n";
    }
    return lines + "ObjectListEnd\r\n";
}

void TEngineThread::SetObjects(int objects, int rowBytes)
{
    // Capturing by reference is fine because Run waits for the call to finish.
    Run([&] { m_objectList = ObjectList(objects, rowBytes); });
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
    // Shutdown keeps the descriptor open, so another thread blocked in send or recv on it wakes
    // with an error instead of using a closed descriptor.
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

bool TRawLinkClient::Connect(quint16 port, int receiveBuffer)
{
    // Any earlier socket is closed and its buffered bytes are dropped.
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This is set before connect, so it applies to the connection from its start.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool TRawLinkClient::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. The loop covers sends
        // that take only part of the bytes.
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
        // Lines already buffered from an earlier chunk come back without polling.
        if (const auto end = m_buffer.find("\r\n"); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 2);
            return line;
        }
        // The time-out covers the whole call, not each poll: with 3000 ms and 2800 elapsed, the
        // next poll waits at most 200.
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd p{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char chunk[65536];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Both an orderly close (0) and an error end with no value; a partial line stays in
        // m_buffer.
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
        // A poll time-out just loops, and the while condition ends the wait. Data that arrives is
        // read and discarded.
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
    // The hello must start with the hello command, the protocol version and ';', followed by the
    // server nonce in hex.
    const auto hello = ReadLine();
    const std::string prefix = std::string(la::kHelloCommand) + la::kProtocolVersion + ";";
    if (!hello || hello->rfind(prefix, 0) != 0)
        return false;
    const QByteArray serverNonce = QByteArray::fromHex(QByteArray::fromStdString(hello->substr(prefix.size())));
    const QByteArray clientNonce = la::RandomBytes(la::kNonceSize);
    // The auth line carries the client nonce and a panel-role proof, both as uppercase hex. The
    // service must answer with the engine-role proof over the same two nonces, which is compared
    // exactly.
    const QByteArray auth = la::kAuthCommand + clientNonce.toHex().toUpper() + ';' +
                            la::Proof(cookie, la::kPanelRole, serverNonce, clientNonce).toHex().toUpper() + "\r\n";
    if (!Send(auth.toStdString()))
        return false;
    const auto proof = ReadLine();
    const QByteArray expected =
        la::kProofCommand + la::Proof(cookie, la::kEngineRole, serverNonce, clientNonce).toHex().toUpper();
    return proof && QByteArray::fromStdString(*proof) == expected;
}

bool TPanelThreads::Connect(quint16 port, const QByteArray& cookie, int receiveBuffer)
{
    return Client.Connect(port, receiveBuffer) && Client.Handshake(cookie);
}

void TPanelThreads::Stop()
{
    // Stopping is set before the shutdown, so threads woken by a failed send or recv see it and
    // leave their loops.
    Stopping = true;
    Client.Shutdown();
    if (Writer.joinable())
        Writer.join();
    if (Reader.joinable())
        Reader.join();
}

TLinkFlood::TLinkFlood(quint16 port, const QByteArray& cookie, std::string lines)
{
    m_connected = m_panel.Connect(port, cookie);
    if (!m_connected)
        return;
    long perChunk = 0;
    // Each successful Send writes every line once, so m_written grows by the count of '\n':
    // "A\r\nB\r\n" adds 2.
    for (const char c : lines)
        perChunk += c == '\n' ? 1 : 0;
    m_panel.Writer = std::thread([this, lines = std::move(lines), perChunk] {
        // Send fails once Stop shuts the socket down, which ends this loop.
        while (!m_panel.Stopping && m_panel.Client.Send(lines))
            m_written += perChunk;
    });
    m_panel.Reader = std::thread([this] {
        while (!m_panel.Stopping) {
            // The 100 ms time-out lets the reader recheck Stopping. Two bytes are added for the CR
            // LF that ReadLine strips.
            if (const auto line = m_panel.Client.ReadLine(100)) {
                ++m_answers;
                m_answerBytes += static_cast<long>(line->size()) + 2;
            }
        }
    });
}

long TLinkFlood::Stop()
{
    m_panel.Stop();
    return m_written;
}

THandshakeFlood::THandshakeFlood(quint16 port, long connections, std::size_t heldSilent)
    : m_thread([this, port, connections, heldSilent] { Run(port, connections, heldSilent); })
{
}

long THandshakeFlood::Stop()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_opened;
}

void THandshakeFlood::Run(quint16 port, long connections, std::size_t heldSilent)
{
    namespace la = link::linkauth;
    std::deque<std::unique_ptr<TRawLinkClient>> silent;
    // turn counts attempts, failed connects included, so the four kinds rotate over attempts
    // rather than over opened connections.
    for (long turn = 0; !m_stopping && m_opened < connections; ++turn) {
        auto client = std::make_unique<TRawLinkClient>();
        if (!client->Connect(port))
            continue; // the queue was full: the service is behind, and the next try waits for it
        ++m_opened;
        switch (turn % 4) {
        case 0:
            break; // closed at once
        case 1:
            client->Send("GetObjectList\r\n");
            break;
        case 2:
            if (const auto hello = client->ReadLine(); hello && hello->size() > 12) {
                // The nonce is taken after the hello's first 12 characters. The proof below uses a
                // made-up cookie, so the service should close the connection, which WaitClosed
                // waits up to 1 s for.
                const QByteArray serverNonce = QByteArray::fromHex(QByteArray::fromStdString(hello->substr(12)));
                const QByteArray clientNonce = la::RandomBytes(la::kNonceSize);
                client->Send((la::kAuthCommand + clientNonce.toHex() + ';' +
                              la::Proof(QByteArray(la::kCookieSize, 'x'), la::kPanelRole, serverNonce, clientNonce)
                                  .toHex() +
                              "\r\n")
                                 .toStdString());
                client->WaitClosed(1000);
            }
            break;
        default:
            silent.push_back(std::move(client));
            // pop_front destroys the oldest held client, whose destructor closes its socket.
            if (silent.size() > heldSilent)
                silent.pop_front();
            break;
        }
    }
    // The thread lingers after this so the silent clients still held stay open until Stop; they
    // close when Run returns.
    m_done = true;
    while (!m_stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TObjectListPanel::TObjectListPanel(quint16 port, const QByteArray& cookie, int objects, const TOptions& options)
    : m_objects(objects), m_options(options)
{
    m_connected = m_panel.Connect(port, cookie, options.ReceiveBuffer);
    if (!m_connected)
        return;
    if (m_options.OneAtATime) {
        // Only the first request goes out now; Line sends each next one as a list ends.
        m_sent = 1;
        m_panel.Client.Send("GetObjectList\r\n");
    } else {
        std::string lines;
        for (int i = 0; i < m_options.Requests; ++i)
            lines += "GetObjectList\r\n";
        // All requests are written from a thread, so a service that stops reading cannot block the
        // constructor.
        m_panel.Writer = std::thread([this, lines = std::move(lines)] { m_panel.Client.Send(lines); });
    }
    // Without a reader, the service's answers pile up against the receive buffer.
    if (m_options.Reads)
        m_panel.Reader = std::thread([this] { Read(); });
}

std::vector<std::string> TObjectListPanel::OtherLines()
{
    const std::lock_guard lock(m_mutex);
    return m_other;
}

void TObjectListPanel::Read()
{
    const int fd = m_panel.Client.Descriptor();
    // The buffer holds at least 1 MiB plus one chunk: the default ReadChunk of 1 MiB gives 2 MiB.
    std::vector<char> buffer(std::max<std::size_t>(m_options.ReadChunk, 1 << 20) + m_options.ReadChunk);
    std::size_t held = 0;
    while (!m_panel.Stopping) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // Each read takes at most ReadChunk and never runs past the buffer.
        const ssize_t got = ::recv(fd, buffer.data() + held, std::min(m_options.ReadChunk, buffer.size() - held), 0);
        if (got <= 0) {
            m_closed = true;
            return;
        }
        held += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (const char* end; (end = static_cast<const char*>(std::memchr(buffer.data() + start, '\n', held - start)));) {
            const auto length = static_cast<std::size_t>(end - buffer.data()) - start;
            // length - 1 drops the CR before the '\n'.
            Line(std::string_view(buffer.data() + start, length > 0 ? length - 1 : 0)); // without CR LF
            start += length + 1;
        }
        // The unfinished tail moves to the front for the next read.
        std::memmove(buffer.data(), buffer.data() + start, held - start);
        held -= start;
        if (buffer.size() - held < m_options.ReadChunk) { // a line longer than any the link sends
            m_closed = true;
            return;
        }
        if (m_options.ReadPause.count() > 0)
            std::this_thread::sleep_for(m_options.ReadPause);
    }
}

void TObjectListPanel::Line(std::string_view line)
{
    if (line == "ObjectListBegin") {
        // A Begin inside an open list counts that earlier list as broken.
        m_broken += m_rows >= 0 ? 1 : 0; // the list before never ended
        m_rows = 0;
        return;
    }
    if (line == "ObjectListEnd") {
        (m_rows == m_objects ? m_whole : m_broken) += 1;
        m_rows = -1;
        // In one-at-a-time mode each finished list, whole or broken, triggers the next request
        // until Requests have gone.
        if (m_options.OneAtATime && m_sent < m_options.Requests && m_panel.Client.Send("GetObjectList\r\n"))
            ++m_sent;
        return;
    }
    if (m_rows < 0) {
        // OtherLines reads this from another thread, hence the lock.
        const std::lock_guard lock(m_mutex);
        m_other.emplace_back(line);
        return;
    }
    // The next row, or anything else, which breaks the list.
    constexpr std::string_view kRow = "AddObject=";
    int number = 0;
    const char* last = line.data() + line.size();
    // The parse starts after the prefix, clamped so a line shorter than the prefix gives an empty
    // range.
    const auto [end, error] = std::from_chars(line.data() + std::min(kRow.size(), line.size()), last, number);
    const bool next = line.starts_with(kRow) && error == std::errc() && end != last && *end == ';' && number == m_rows + 1;
    // A bad row sets m_rows past m_objects. It only grows from there, so the End counts the list
    // as broken.
    m_rows = next ? m_rows + 1 : m_objects + 1;
}

} // namespace tarvo::testsupport
