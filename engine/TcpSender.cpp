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

TTcpSender::TTcpSender(std::function<void()> reportReady)
    : m_reportReady(std::move(reportReady)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_thread([this] { Run(); })
{
}

TTcpSender::~TTcpSender()
{
    Post({});
    m_thread.join();
    CloseSocket();
    if (m_wake >= 0)
        ::close(m_wake);
}

void TTcpSender::Connect(std::uint64_t attempt, std::vector<QHostAddress> addresses, quint16 port)
{
    TCommand command;
    command.Kind = TCommandKind::Connect;
    command.Number = attempt;
    command.Addresses = std::move(addresses);
    command.Port = port;
    Post(std::move(command));
}

void TTcpSender::Abort()
{
    TCommand command;
    command.Kind = TCommandKind::Abort;
    Post(std::move(command));
}

void TTcpSender::Reset(std::uint64_t generation, std::vector<std::string> lines)
{
    TCommand command;
    command.Kind = TCommandKind::Reset;
    command.Number = generation;
    command.Lines = std::move(lines);
    Post(std::move(command));
}

void TTcpSender::Add(std::vector<std::string> lines)
{
    TCommand command;
    command.Kind = TCommandKind::Add;
    command.Lines = std::move(lines);
    Post(std::move(command));
}

void TTcpSender::Resend(std::uint64_t writeId)
{
    TCommand command;
    command.Kind = TCommandKind::Resend;
    command.Number = writeId;
    Post(std::move(command));
}

TTcpSender::TReport TTcpSender::TakeReport()
{
    const std::lock_guard lock(m_reportMutex);
    TReport report = m_report;
    m_report.Acknowledged = 0;
    m_report.Events.clear();
    m_reportChanged = false;
    m_reportAnnounced = false;
    return report;
}

void TTcpSender::Post(TCommand command)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_commandMutex);
        m_commands.push_back(std::move(command));
        wake = !std::exchange(m_wakePending, true);
    }
    // Commands posted while the thread has not yet taken the last ones cost no wake.
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

void TTcpSender::Run()
{
    for (;;) {
        pollfd polls[2] = {{m_wake, POLLIN, 0}, {m_fd, 0, 0}};
        nfds_t count = 1;
        if (m_fd >= 0) {
            polls[1].events = m_connecting ? POLLOUT : static_cast<short>(POLLIN | (m_out.empty() ? 0 : POLLOUT));
            count = 2;
        }
        if (::poll(polls, count, Announce()) < 0)
            continue; // EINTR; nothing else can fail with these arguments
        // The socket first: an acknowledgement makes the next line go out before anything else.
        if (count == 2 && polls[1].revents != 0) {
            if (m_connecting)
                ConnectEnded();
            else {
                if (polls[1].revents & POLLOUT)
                    WritePending();
                if (polls[1].revents & (POLLIN | POLLHUP | POLLERR))
                    Readable();
            }
        }
        if ((polls[0].revents & POLLIN) && !TakeCommands())
            return;
    }
}

bool TTcpSender::TakeCommands()
{
    std::uint64_t counter = 0;
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &counter, sizeof counter);
    std::vector<TCommand> commands;
    {
        const std::lock_guard lock(m_commandMutex);
        commands.swap(m_commands);
        m_wakePending = false;
    }
    for (TCommand& command : commands) {
        if (!Apply(command))
            return false;
    }
    return true;
}

bool TTcpSender::Apply(TCommand& command)
{
    switch (command.Kind) {
    case TCommandKind::Stop:
        return false;
    case TCommandKind::Connect:
        CloseSocket();
        m_attempt = command.Number;
        m_addresses = std::move(command.Addresses);
        m_port = command.Port;
        TryNextAddress();
        break;
    case TCommandKind::Abort:
        CloseSocket();
        break;
    case TCommandKind::Reset: {
        m_lines.assign(std::make_move_iterator(command.Lines.begin()), std::make_move_iterator(command.Lines.end()));
        m_generation = command.Number;
        m_outstanding = false;
        SetWrite(0);
        const std::lock_guard lock(m_reportMutex);
        m_report.Generation = m_generation;
        m_report.Acknowledged = 0; // of the old generation: they change nothing now
        break;
    }
    case TCommandKind::Add:
        for (std::string& line : command.Lines)
            m_lines.push_back(std::move(line));
        break;
    case TCommandKind::Resend: {
        const std::lock_guard lock(m_reportMutex);
        if (!m_outstanding || m_report.WriteId != command.Number)
            break; // answered meanwhile
        m_outstanding = false;
        break;
    }
    }
    WriteHead();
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
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) {
            m_connecting = true;
            ConnectEnded();
            return;
        }
        if (errno == EINPROGRESS) {
            m_connecting = true;
            return;
        }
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
    {
        const std::lock_guard lock(m_reportMutex);
        m_report.Events.push_back({TEventKind::Connected, m_attempt});
        m_reportChanged = true;
    }
    WriteHead();
}

void TTcpSender::Readable()
{
    char bytes[4096];
    const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        CloseSocket();
        Ended(TEventKind::Disconnected);
        return;
    }
    std::size_t acknowledged = 0;
    for (ssize_t i = 0; i < n; ++i) {
        // One acknowledgement per write: a second 0x06 for the same write, or one that comes
        // when nothing is outstanding, removes nothing.
        if (bytes[i] == kAcknowledge && m_outstanding && !m_lines.empty()) {
            m_outstanding = false;
            m_lines.pop_front();
            ++acknowledged;
        }
    }
    if (acknowledged == 0)
        return;
    {
        const std::lock_guard lock(m_reportMutex);
        m_report.Acknowledged += acknowledged;
        m_report.WriteId = 0;
        m_reportChanged = true;
    }
    WriteHead();
}

void TTcpSender::WriteHead()
{
    if (!m_connected || m_outstanding || m_lines.empty())
        return;
    m_out += m_lines.front();
    m_outstanding = true;
    SetWrite(++m_lastWriteId);
    WritePending();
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

void TTcpSender::CloseSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connecting = false;
    m_connected = false;
    m_out.clear();
    if (m_outstanding) {
        m_outstanding = false;
        SetWrite(0);
    }
}

void TTcpSender::Ended(TEventKind kind)
{
    m_addresses.clear();
    const std::lock_guard lock(m_reportMutex);
    m_report.Events.push_back({kind, m_attempt});
    m_reportChanged = true;
}

void TTcpSender::SetWrite(std::uint64_t id)
{
    const std::lock_guard lock(m_reportMutex);
    if (m_report.WriteId == id)
        return;
    m_report.WriteId = id;
    m_report.WrittenAt = std::chrono::steady_clock::now();
    m_reportChanged = true;
}

int TTcpSender::Announce()
{
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(m_reportMutex);
        if (!m_reportChanged || m_reportAnnounced)
            return -1;
        // Acknowledgements wait for the next announcement at most kReportPeriod, so a fast
        // station costs the engine thread one wake per period, not one per line; what the
        // connection did is announced at once.
        const auto due = m_lastAnnounced + kReportPeriod;
        if (m_report.Events.empty() && now < due)
            return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        m_reportAnnounced = true;
    }
    m_lastAnnounced = now;
    if (m_reportReady)
        m_reportReady();
    return -1;
}

} // namespace tarvo::engine
