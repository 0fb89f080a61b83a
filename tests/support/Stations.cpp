/*
 * Stations that capture forwarded lines on a thread of their own. TStation::Received, under
 * m_mutex, appends each byte to the pending line and closes a line at DC4. It stamps each line
 * with its chunk's arrival time and returns the acknowledgement bytes that the policy calls for.
 * TSerialStation and TTcpStation each run a poll loop with a 20 ms timeout, so that m_stop is seen
 * soon after a destructor sets it. Each loop writes Received's answer back to the sender.
 */
#include "tests/support/Stations.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tarvo::testsupport {

namespace {

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // On an error or a zero-byte write, the rest of the bytes is dropped without a retry.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::vector<std::string> TStation::Lines()
{
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

std::size_t TStation::LineCount()
{
    const std::lock_guard lock(m_mutex);
    return m_lines.size();
}

std::vector<std::chrono::steady_clock::time_point> TStation::Times()
{
    const std::lock_guard lock(m_mutex);
    return m_times;
}

void TStation::SetPolicy(TAckPolicy policy, int delayMs)
{
    // The delay is stored before the policy, so a reader that sees Delayed also sees its new
    // delay.
    m_delayMs = delayMs;
    m_policy = policy;
}

std::string TStation::Received(const char* bytes, std::size_t count)
{
    const auto at = std::chrono::steady_clock::now();
    std::size_t lines = 0;
    {
        const std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < count; ++i) {
            m_partial.push_back(bytes[i]);
            if (bytes[i] == '\x14') {
                // The DC4 stays in the line. For the chunk "A\x14B\x14C", the lines are "A\x14"
                // and "B\x14", "C" waits in m_partial, and Each answers two 0x06 bytes.
                m_lines.push_back(m_partial);
                m_times.push_back(at);
                m_partial.clear();
                ++lines;
            }
        }
    }
    if (lines == 0)
        return {};
    switch (m_policy.load()) {
    case TAckPolicy::None:
        return {};
    case TAckPolicy::Double:
        return std::string(2 * lines, '\x06');
    case TAckPolicy::Delayed:
        // This sleeps on the station's thread after the lock is released, so reads stall but
        // Lines() callers do not.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
        return std::string(lines, '\x06');
    case TAckPolicy::Each:
        break;
    }
    return std::string(lines, '\x06');
}

TSerialStation::TSerialStation()
{
    // O_NOCTTY keeps the master from becoming the process's controlling terminal. grantpt and
    // unlockpt must succeed before the slave can be opened.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    m_slaveName = ::ptsname(m_master);
    m_thread = std::thread([this] { Run(); });
}

TSerialStation::~TSerialStation()
{
    m_stop = true;
    m_thread.join();
    ::close(m_master);
}

void TSerialStation::Write(const std::string& bytes)
{
    WriteAll(m_master, bytes);
}

void TSerialStation::Run()
{
    char chunk[4096];
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
            // While no one holds the slave open, poll reports POLLHUP at once, and this pause
            // keeps the loop from spinning.
            if (p.revents & (POLLHUP | POLLERR)) // nobody holds the other side yet
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        WriteAll(m_master, Received(chunk, static_cast<std::size_t>(n)));
    }
}

TTcpStation::TTcpStation(std::uint16_t port, bool accepting) : m_accepting(accepting)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 4) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

TTcpStation::~TTcpStation()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void TTcpStation::Run()
{
    int connection = -1;
    char chunk[4096];
    while (!m_stop) {
        // poll ignores a negative descriptor, so while not accepting, connections wait in the
        // listen queue.
        pollfd p[2] = {{m_accepting ? m_listener : -1, POLLIN, 0}, {connection, POLLIN, 0}};
        if (::poll(p, connection >= 0 ? 2 : 1, 20) <= 0)
            continue;
        if (p[0].revents & POLLIN) {
            const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                // A newer connection replaces the old one. The old one is counted in m_connections
                // but not in m_closed, and m_partial carries over between them.
                if (connection >= 0)
                    ::close(connection);
                connection = accepted;
                ++m_connections;
            }
            continue;
        }
        // POLLHUP and POLLERR also lead to recv, whose zero or negative result marks the peer's
        // close.
        if (connection >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(connection);
                connection = -1;
                ++m_closed;
                continue;
            }
            WriteAll(connection, Received(chunk, static_cast<std::size_t>(n)));
        }
    }
    if (connection >= 0)
        ::close(connection);
}

} // namespace tarvo::testsupport
