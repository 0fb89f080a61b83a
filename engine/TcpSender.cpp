#include "engine/TcpSender.h"

#include "engine/ForwardingLines.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::engine {

namespace {

// The socket address of `address`:`port`; false for an address that is neither IPv4 nor IPv6.
bool SocketAddress(const QHostAddress& address, quint16 port, sockaddr_storage* out, socklen_t* length)
{
    *out = {};
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(in6->sin6_addr.s6_addr, bytes.c, sizeof bytes.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

TTcpSender::TTcpSender(std::function<void()> reportReady, std::shared_ptr<TAckJournal> journal)
    : m_reportReady(std::move(reportReady)), m_journal(std::move(journal)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_thread([this] { Run(); })
{
}

TTcpSender::~TTcpSender()
{
    {
        const std::lock_guard lock(m_mutex);
        PostLocked({});
    }
    m_thread.join();
    CloseSocket();
    if (m_wake >= 0)
        ::close(m_wake);
}

void TTcpSender::Connect(std::uint64_t attempt, std::vector<QHostAddress> addresses, quint16 port)
{
    TCommand command;
    command.Kind = TCommandKind::Connect;
    command.Attempt = attempt;
    command.Addresses = std::move(addresses);
    command.Port = port;
    const std::lock_guard lock(m_mutex);
    PostLocked(std::move(command));
}

void TTcpSender::Abort()
{
    const std::lock_guard lock(m_mutex);
    Detach();
    TCommand command;
    command.Kind = TCommandKind::Close;
    PostLocked(std::move(command));
}

std::uint64_t TTcpSender::Reset(std::uint64_t generation, std::vector<TLine> lines)
{
    const std::lock_guard lock(m_mutex);
    if (m_journal)
        m_journal->Forget(); // of the old generation, like the acknowledgements below
    {
        const std::lock_guard incoming(m_incomingMutex);
        m_incoming.clear(); // of the old generation
    }
    m_lines.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    SetOutstanding(false);
    SetWrite(0);
    m_report.Generation = generation;
    m_report.Acknowledged = 0; // of the old generation: they change nothing now
    return WriteHead();
}

std::uint64_t TTcpSender::Add(std::vector<TLine> lines)
{
    {
        const std::lock_guard incoming(m_incomingMutex);
        for (TLine& line : lines)
            m_incoming.push_back(std::move(line));
    }
    // While the sender's thread works on the socket it takes the lines itself before it
    // waits again; with a line outstanding, the 0x06 wakes it anyway.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (!m_outstandingSeen.load(std::memory_order_acquire) && !m_incomingWake.exchange(true))
            Wake();
        return 0;
    }
    TakeIncoming();
    return WriteHead();
}

void TTcpSender::TakeIncoming()
{
    const std::lock_guard incoming(m_incomingMutex);
    for (TLine& line : m_incoming)
        m_lines.push_back(std::move(line));
    m_incoming.clear();
}

void TTcpSender::SetOutstanding(bool outstanding)
{
    m_outstanding = outstanding;
    m_outstandingSeen.store(outstanding, std::memory_order_release);
}

std::uint64_t TTcpSender::Resend(std::uint64_t writeId)
{
    const std::lock_guard reading(m_readMutex); // an answer the sender's thread is reading counts first
    const std::lock_guard lock(m_mutex);
    // An acknowledgement that came but that the sender's thread has not yet read counts
    // first: a thread kept from running must not make the station see a line twice. What
    // else the socket says (its end) is left to that thread.
    const std::uint64_t before = m_lastWriteId;
    if (m_connected) {
        char bytes[4096];
        const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0)
            TakeAcknowledgements(bytes, static_cast<std::size_t>(n));
    }
    if (m_outstanding && m_report.WriteId == writeId) {
        SetOutstanding(false);
        return WriteHead();
    }
    return m_lastWriteId != before ? m_lastWriteId : 0; // answered meanwhile, the next line written
}

TTcpSender::TReport TTcpSender::TakeReport()
{
    const std::lock_guard lock(m_mutex);
    TReport report = m_report;
    m_report.Acknowledged = 0;
    m_report.Events.clear();
    m_reportChanged = false;
    m_reportAnnounced = false;
    return report;
}

void TTcpSender::PostLocked(TCommand command)
{
    m_commands.push_back(std::move(command));
    m_commandPosted.store(true, std::memory_order_release);
    // Commands posted while the thread has not yet taken the last ones cost no wake.
    if (!std::exchange(m_wakePending, true))
        Wake();
}

void TTcpSender::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

std::uint64_t TTcpSender::WriteHead()
{
    if (!m_connected || m_outstanding || m_lines.empty())
        return 0;
    m_out += m_lines.front().Text;
    SetOutstanding(true);
    SetWrite(++m_lastWriteId);
    WritePending();
    if (!m_out.empty() && !std::exchange(m_wakePending, true))
        Wake(); // the socket is full: the sender's thread waits until it takes the rest
    return m_lastWriteId;
}

void TTcpSender::WritePending()
{
    while (!m_out.empty()) {
        const ssize_t n = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // full: the rest goes when the socket takes it; a broken one reads as closed
        }
        m_out.erase(0, static_cast<std::size_t>(n));
    }
}

void TTcpSender::SetWrite(std::uint64_t id)
{
    if (m_report.WriteId == id)
        return;
    m_report.WriteId = id;
    m_report.WrittenAt = std::chrono::steady_clock::now();
    m_reportChanged = true;
}

void TTcpSender::Detach()
{
    m_connecting = false;
    m_connected = false;
    m_out.clear();
    SetOutstanding(false);
    SetWrite(0);
}

void TTcpSender::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_incomingWake = false;
        TakeIncoming();
        WriteHead();
        int waitMs = -1;
        const bool announce = AnnounceDue(&waitMs);
        const int fd = m_connecting || m_connected ? m_fd : -1;
        pollfd polls[2] = {{m_wake, POLLIN, 0}, {fd, 0, 0}};
        if (fd >= 0)
            polls[1].events = m_connecting ? POLLOUT : static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT));
        // The socket is read without m_mutex only while m_readMutex is held; Resend() waits
        // for it, so an acknowledgement read here counts before the head is written again.
        // (Not waited for here: Resend() takes it before m_mutex.)
        std::unique_lock reading(m_readMutex, std::defer_lock);
        const bool spin = m_connected && m_outstanding && m_out.empty() && m_slowAnswers < kSlowAnswersToSleep &&
                          reading.try_lock();
        lock.unlock();
        if (announce && m_reportReady)
            m_reportReady();
        if (spin) {
            // A station that answers within kSpinLimit is looked at without sleeping for
            // that long: waking from poll costs as much as its answer takes. Each look is
            // the read itself, which takes the answer as it finds it.
            char bytes[4096];
            ssize_t n = -1;
            int error = EAGAIN;
            const auto until = std::chrono::steady_clock::now() + kSpinLimit;
            do {
                n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
                error = n < 0 ? errno : 0;
            } while (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) &&
                     !m_commandPosted.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until);
            if (n >= 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
                lock.lock();
                reading.unlock();
                // It counts only if the socket is still the one read and still in use.
                if (fd == m_fd && m_connected)
                    Received(bytes, n, error);
                continue;
            }
            reading.unlock();
        }
        // Without its eventfd (no descriptor was left) the thread looks for commands every
        // 10 ms instead of being woken for them.
        const int ready = ::poll(polls, 2, m_wake < 0 && (waitMs < 0 || waitMs > 10) ? 10 : waitMs);
        lock.lock();
        if (ready < 0)
            continue; // EINTR; nothing else can fail with these arguments
        // The socket first: an acknowledgement makes the next line go out before anything
        // else. It counts only if the socket is still the one polled and still in use.
        if (fd >= 0 && polls[1].revents != 0 && fd == m_fd) {
            if (m_connecting) {
                ConnectEnded();
            } else if (m_connected) {
                if (polls[1].revents & POLLOUT)
                    WritePending();
                if (polls[1].revents & (POLLIN | POLLHUP | POLLERR))
                    Readable();
            }
        }
        if ((m_wake < 0 || (polls[0].revents & POLLIN)) && !TakeCommands())
            return;
    }
}

bool TTcpSender::TakeCommands()
{
    std::uint64_t counter = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &counter, sizeof counter);
    m_wakePending = false;
    m_commandPosted.store(false, std::memory_order_release);
    std::vector<TCommand> commands;
    commands.swap(m_commands);
    for (TCommand& command : commands) {
        switch (command.Kind) {
        case TCommandKind::Stop:
            return false;
        case TCommandKind::Connect:
            CloseSocket();
            m_attempt = command.Attempt;
            m_addresses = std::move(command.Addresses);
            m_port = command.Port;
            TryNextAddress();
            break;
        case TCommandKind::Close:
            CloseSocket();
            break;
        }
    }
    return true;
}

void TTcpSender::TryNextAddress()
{
    while (!m_addresses.empty()) {
        const QHostAddress address = m_addresses.front();
        m_addresses.erase(m_addresses.begin());
        sockaddr_storage target{};
        socklen_t length = 0;
        if (!SocketAddress(address, m_port, &target, &length))
            continue;
        const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        m_fd = fd;
        m_connecting = true;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) {
            ConnectEnded();
            return;
        }
        if (errno == EINPROGRESS)
            return;
        CloseSocket();
    }
    Ended(TEventKind::Failed); // no address left to try
}

void TTcpSender::ConnectEnded()
{
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
        CloseSocket();
        TryNextAddress();
        return;
    }
    m_connecting = false;
    m_connected = true;
    const int one = 1; // each line out at once: the station answers it before the next
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_report.Events.push_back({TEventKind::Connected, m_attempt});
    m_reportChanged = true;
    WriteHead();
}

void TTcpSender::Readable()
{
    char bytes[4096];
    const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
    Received(bytes, n, n < 0 ? errno : 0);
}

void TTcpSender::Received(const char* bytes, ssize_t n, int error)
{
    if (n == 0 || (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
        CloseSocket();
        Ended(TEventKind::Disconnected);
        return;
    }
    if (n > 0)
        TakeAcknowledgements(bytes, static_cast<std::size_t>(n));
}

void TTcpSender::TakeAcknowledgements(const char* bytes, std::size_t n)
{
    std::size_t acknowledged = 0;
    std::size_t marks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // One acknowledgement per write: a second 0x06 for the same write, or one that comes
        // when nothing is outstanding, removes nothing.
        if (bytes[i] == kAcknowledge && m_outstanding && !m_lines.empty()) {
            SetOutstanding(false);
            marks += m_lines.front().InFile ? 1 : 0;
            m_lines.pop_front();
            ++acknowledged;
        }
    }
    if (acknowledged == 0)
        return;
    if (m_journal)
        m_journal->Acknowledged(acknowledged, marks); // before the next line goes out
    if (std::chrono::steady_clock::now() - m_report.WrittenAt <= kSpinLimit)
        m_slowAnswers = 0;
    else if (m_slowAnswers < kSlowAnswersToSleep)
        ++m_slowAnswers;
    m_report.Acknowledged += acknowledged;
    SetWrite(0);
    WriteHead();
}

void TTcpSender::CloseSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    Detach();
}

void TTcpSender::Ended(TEventKind kind)
{
    m_addresses.clear();
    m_report.Events.push_back({kind, m_attempt});
    m_reportChanged = true;
}

bool TTcpSender::AnnounceDue(int* waitMs)
{
    *waitMs = -1;
    if (!m_reportChanged || m_reportAnnounced)
        return false;
    // Acknowledgements wait for the next announcement at most kReportPeriod while more
    // lines follow, so a fast station costs the engine thread one wake per period, not one
    // per line. What the connection did, and the acknowledgement of the last line, are
    // announced at once: the buffer is then empty, and its file is emptied, not rewritten.
    const auto now = std::chrono::steady_clock::now();
    const auto due = m_lastAnnounced + kReportPeriod;
    if (m_report.Events.empty() && !m_lines.empty() && now < due) {
        *waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        return false;
    }
    m_reportAnnounced = true;
    m_lastAnnounced = now;
    return true;
}

} // namespace tarvo::engine
