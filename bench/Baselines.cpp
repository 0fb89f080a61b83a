/*
 * Drives simulated UDP devices against a port and counts each 6-byte reply as an acknowledgement,
 * and also measures two baselines: a batching echo server and a TCP stop-and-wait ping-pong with a
 * loopback station. AcksPerSecond starts one RunDevices thread per load thread, and those threads
 * share only a stop flag and an ack counter that it reads around a timed sleep. EchoPerSecond
 * wraps AcksPerSecond around a TEchoServer that lives for that one run, and EchoLimit repeats it
 * for each thread count. ProbeAcks sends one report at a time and records each reply's delay,
 * sorted so TAckProbe::At can index it.
 */
#include "bench/Baselines.h"

#include "tests/support/DeviceEncoder.h"
#include "tests/support/Stations.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::bench {

namespace {

using Clock = std::chrono::steady_clock;

// What the load counts before it starts the clock: sockets, caches and the receiver's
// objects for the devices settle first.
constexpr auto kWarmUp = std::chrono::milliseconds(300);

// One thread of the load: its devices, stop-and-wait each, until `stop`.
void RunDevices(std::uint16_t port, const TUdpLoad& load, int thread, const std::atomic<bool>& stop,
                std::atomic<long>& acks, const std::function<void()>& onAck)
{
    const int count = load.DevicesPerThread;
    const std::vector<int> sockets = DeviceSockets(port, count);
    std::vector<std::string> frames;
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(count));
    std::vector<pollfd> polls;
    for (int i = 0; i < count; ++i) {
        // Numbers devices across all threads so accounts and device ids never collide, e.g. thread
        // 2, 16 per thread, i 3 gives device 35: account 1035 with the defaults and device id
        // 0x123.
        const int device = thread * count + i;
        frames.push_back(Frame(static_cast<std::uint16_t>(load.FirstAccount + device),
                               static_cast<std::uint64_t>(0x100 + device), load.EventCode));
        polls.push_back({sockets[static_cast<std::size_t>(i)], POLLIN, 0});
    }
    // Stamps every send, so both a reply and a resend restart that device's resend clock.
    const auto send = [&](std::size_t i) {
        ::send(sockets[i], frames[i].data(), frames[i].size(), 0);
        sentAt[i] = Clock::now();
    };
    // Each device has exactly one frame outstanding from the start.
    for (std::size_t i = 0; i < sockets.size(); ++i)
        send(i);
    const auto resend = std::chrono::milliseconds(load.ResendMs);
    long counted = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        // The 10 ms time-out bounds how late the stop flag and the resend check are looked at when
        // nothing arrives.
        const int ready = ::poll(polls.data(), polls.size(), 10);
        for (std::size_t i = 0; ready > 0 && i < polls.size(); ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            char ack[16];
            // Drains every queued reply and counts only 6-byte ones, so a resent frame answered
            // twice counts twice; the device then sends one new frame however many replies came.
            while (::recv(sockets[i], ack, sizeof ack, MSG_DONTWAIT) == 6) {
                ++counted;
                if (onAck)
                    onAck();
            }
            send(i);
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            // Only a device with no reply for ResendMs (200 ms by default) gets here, because
            // every reply already restarted its clock.
            if (now - sentAt[i] > resend) // lost: the device sends it again
                send(i);
        }
        // Acks are summed locally and published once per pass to keep the shared atomic
        // uncontended; relaxed order is enough because the reader wants only the total.
        if (counted > 0) {
            acks.fetch_add(counted, std::memory_order_relaxed);
            counted = 0;
        }
    }
    CloseAll(sockets);
}

// A server that answers every datagram with 6 bytes, in batches, on `threads` sockets that
// share one port; the kernel spreads the devices over them.
class TEchoServer {
public:
    // The first socket binds port 0 and getsockname writes the kernel's choice back into
    // `address`, so every later socket binds that same port, which SO_REUSEPORT allows. The
    // threads start only after all sockets are bound.
    explicit TEchoServer(int threads)
    {
        sockaddr_in address = Loopback(0);
        for (int i = 0; i < threads; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            // recvmmsg's own time-out is only looked at after a datagram; this one ends the wait.
            const timeval tick{0, 100'000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            m_sockets.push_back(fd);
        }
        m_port = ntohs(address.sin_port);
        for (const int fd : m_sockets)
            m_threads.emplace_back([this, fd] { Run(fd); });
    }
    // Run threads notice the flag within the 100 ms receive time-out, and they are joined before
    // the sockets close so no thread uses a closed descriptor.
    ~TEchoServer()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
        CloseAll(m_sockets);
    }
    std::uint16_t Port() const { return m_port; }

private:
    // Headers are rebuilt each pass because the reply step shrinks iov_len to 6 and recvmmsg
    // overwrites msg_namelen; without the reset the next receive would take only 6 bytes.
    void Run(int fd)
    {
        constexpr int kBatch = 64;
        std::vector<char> buffers(kBatch * 2048);
        iovec iov[kBatch];
        sockaddr_in peers[kBatch];
        mmsghdr messages[kBatch];
        while (!m_stop) {
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {&buffers[static_cast<std::size_t>(i) * 2048], 2048};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &iov[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &peers[i];
                messages[i].msg_hdr.msg_namelen = sizeof peers[i];
            }
            // MSG_WAITFORONE blocks only for the first datagram and then takes whatever else is
            // already queued, up to 64.
            const int n = ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
            // A time-out or error returns here to re-check m_stop.
            if (n <= 0)
                continue;
            // Each reply goes to the address recvmmsg stored in msg_name and carries the first 6
            // bytes of what was received, all in one sendmmsg call.
            for (int i = 0; i < n; ++i)
                iov[i].iov_len = 6;
            ::sendmmsg(fd, messages, static_cast<unsigned>(n), 0);
        }
    }

    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
};

} // namespace

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Connecting lets send and recv omit the address, and the kernel then delivers to each socket only
// datagrams from the target; SOCK_CLOEXEC keeps the sockets out of exec'd children.
std::vector<int> DeviceSockets(std::uint16_t port, int count)
{
    std::vector<int> sockets;
    const sockaddr_in target = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        sockets.push_back(fd);
    }
    return sockets;
}

void CloseAll(const std::vector<int>& sockets)
{
    for (const int fd : sockets)
        ::close(fd);
}

std::string Frame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode, std::uint16_t zone)
{
    const auto frame = testsupport::P3EventFrame(account, deviceId, eventCode, zone);
    return {frame.begin(), frame.end()};
}

// Threads capture stop and acks by reference, which is sound because all are joined before return.
// The rate divides by the measured time, not `seconds`, since sleep can overrun: 150000 acks over
// 2.01 s gives about 74627/s.
double AcksPerSecond(std::uint16_t port, double seconds, const TUdpLoad& load, const std::function<void()>& onAck)
{
    std::atomic<bool> stop{false};
    std::atomic<long> acks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < load.Threads; ++t)
        threads.emplace_back([&, t] { RunDevices(port, load, t, stop, acks, onAck); });
    std::this_thread::sleep_for(kWarmUp);
    // Subtracting this excludes acks from the warm-up.
    const long before = acks.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long counted = acks.load() - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Stop comes after the final read, so acks during shutdown are not counted.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    return counted / elapsed;
}

double EchoPerSecond(double seconds, int threads, const TUdpLoad& load)
{
    // The server outlives the measurement, and its destructor joins its threads before returning.
    TEchoServer server(threads);
    return AcksPerSecond(server.Port(), seconds, load);
}

// Each thread count gets a fresh server; with a strict > a tie keeps the fewer threads, and if
// every run gives 0, Threads stays 0.
TEchoLimit EchoLimit(double seconds, const TUdpLoad& load)
{
    TEchoLimit limit;
    for (std::size_t i = 0; i < std::size(kEchoThreads); ++i) {
        limit.ByThreads[i] = EchoPerSecond(seconds, kEchoThreads[i], load);
        if (limit.ByThreads[i] > limit.PerSecond) {
            limit.PerSecond = limit.ByThreads[i];
            limit.Threads = kEchoThreads[i];
        }
    }
    return limit;
}

// getsockname after bind fills in the free port the kernel chose for port 0.
int LoopbackListener(sockaddr_in& address)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    address = Loopback(0);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return listener;
}

double PingPongPerSecond(double seconds, bool spin)
{
    testsupport::TTcpStation station;
    const sockaddr_in address = Loopback(station.Port());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // TCP_NODELAY sends each short line at once instead of holding it behind the unacknowledged
    // one.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const char line[] = "5011 1804D2E13001015\x14";
    long lines = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char ack;
        ssize_t n = 0;
        // Spinning, recv returns EAGAIN and the loop retries; otherwise it blocks. A closed
        // connection (0) or other error ends the run.
        while ((n = ::recv(fd, &ack, 1, spin ? MSG_DONTWAIT : 0)) < 0 && errno == EAGAIN) {
        }
        if (n != 1)
            break;
        ++lines;
    }
    // Divides by the actual elapsed time, which can pass `until` by one round trip.
    const double perSecond = lines / std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return perSecond;
}

// Expects Ms sorted ascending, as ProbeAcks leaves it. The index is floor(share × size) clamped to
// the last: with 10 values, 0.5 gives index 5, and 1.0 gives 10, clamped to 9.
double TAckProbe::At(double share) const
{
    if (Ms.empty())
        return 0;
    return Ms[std::min(Ms.size() - 1, static_cast<std::size_t>(share * static_cast<double>(Ms.size())))];
}

TAckProbe ProbeAcks(std::uint16_t port, std::chrono::milliseconds duration, std::uint16_t firstAccount, int accounts,
                    const std::function<bool()>& done)
{
    TAckProbe probe;
    const int fd = DeviceSockets(port, 1).front();
    const auto until = Clock::now() + duration;
    for (int i = 0; Clock::now() < until && !(done && done()); ++i) {
        // Accounts cycle, e.g. firstAccount 2000 with 60000 accounts returns to 2000 at i = 60000;
        // the account doubles as device id.
        const auto account = static_cast<std::uint16_t>(firstAccount + i % accounts);
        const std::string frame = Frame(account, account);
        const auto sent = Clock::now();
        ::send(fd, frame.data(), frame.size(), 0);
        bool answered = false;
        // Waits up to 1 s in 10 ms polls, and only a 6-byte reply counts as the answer.
        while (!answered && Clock::now() - sent < std::chrono::seconds(1)) {
            pollfd p{fd, POLLIN, 0};
            char ack[16];
            answered = ::poll(&p, 1, 10) > 0 && ::recv(fd, ack, sizeof ack, 0) == 6;
        }
        if (answered)
            probe.Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        else
            ++probe.Unanswered;
        // The 20 ms pause follows unanswered reports too.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    std::sort(probe.Ms.begin(), probe.Ms.end());
    return probe;
}

double PingPongLimit(double seconds)
{
    double best = 0;
    // Four runs of seconds/4 each alternate sleeping (even i) and spinning (odd i), and the best
    // is kept.
    for (int i = 0; i < 4; ++i)
        best = std::max(best, PingPongPerSecond(seconds / 4, i % 2 == 1));
    return best;
}

} // namespace tarvo::bench
