#include "bench/Baselines.h"

#include "tests/support/DeviceEncoder.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::bench {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::vector<int> DeviceSockets(std::uint16_t port, int count)
{
    std::vector<int> sockets;
    const sockaddr_in target = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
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

std::string Frame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode)
{
    const auto frame = testsupport::P3EventFrame(account, deviceId, eventCode, 1);
    return {frame.begin(), frame.end()};
}

// Each device sends a frame and waits for its acknowledgement (or 200 ms), over and over.
double AcksPerSecond(std::uint16_t port, double seconds, const std::function<void()>& onAck, std::uint16_t eventCode)
{
    const std::vector<int> sockets = DeviceSockets(port);
    std::vector<std::string> frames;
    for (int i = 0; i < kDevices; ++i)
        frames.push_back(Frame(static_cast<std::uint16_t>(1000 + i), 0x100 + i, eventCode));
    for (int i = 0; i < kDevices; ++i)
        ::send(sockets[i], frames[i].data(), frames[i].size(), 0);
    std::vector<pollfd> polls;
    for (const int fd : sockets)
        polls.push_back({fd, POLLIN, 0});
    long acks = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (::poll(polls.data(), polls.size(), 200) == 0) {
            for (int i = 0; i < kDevices; ++i) // lost datagrams: send again
                ::send(sockets[i], frames[i].data(), frames[i].size(), 0);
            continue;
        }
        for (int i = 0; i < kDevices; ++i) {
            if (!(polls[i].revents & POLLIN))
                continue;
            char ack[16];
            if (::recv(sockets[i], ack, sizeof ack, MSG_DONTWAIT) == 6) {
                ++acks;
                if (onAck)
                    onAck();
                ::send(sockets[i], frames[i].data(), frames[i].size(), 0);
            }
        }
    }
    const double perSecond = acks / (clock.nsecsElapsed() / 1e9);
    CloseAll(sockets);
    return perSecond;
}

// The limit: a server that answers every datagram with 6 bytes, in batches.
double EchoPerSecond(double seconds)
{
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    // recvmmsg's own time-out is only looked at after a datagram; this one ends the wait.
    const timeval tick{0, 100'000};
    ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        constexpr int kBatch = 64;
        char buffers[kBatch][2048];
        iovec iov[kBatch];
        sockaddr_in peers[kBatch];
        mmsghdr messages[kBatch];
        while (!stop) {
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {buffers[i], sizeof buffers[i]};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &iov[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &peers[i];
                messages[i].msg_hdr.msg_namelen = sizeof peers[i];
            }
            const int n = ::recvmmsg(server, messages, kBatch, MSG_WAITFORONE, nullptr);
            if (n <= 0)
                continue;
            for (int i = 0; i < n; ++i)
                iov[i].iov_len = 6;
            ::sendmmsg(server, messages, static_cast<unsigned>(n), 0);
        }
    });
    const double perSecond = AcksPerSecond(ntohs(address.sin_port), seconds);
    stop = true;
    echo.join();
    ::close(server);
    return perSecond;
}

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

double PingPongPerSecond(int lines)
{
    sockaddr_in address{};
    const int listener = LoopbackListener(address);
    std::thread station([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char line[64];
        std::size_t have = 0;
        while (true) {
            const ssize_t n = ::recv(fd, line + have, sizeof line - have, 0);
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
            if (line[have - 1] == '\x14') {
                have = 0;
                ::send(fd, "\x06", 1, MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const char line[] = "5011 1804D2E13001015\x14";
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lines; ++i) {
        ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char ack;
        if (::recv(fd, &ack, 1, 0) != 1)
            break;
    }
    const double perSecond = lines / (clock.nsecsElapsed() / 1e9);
    ::close(fd);
    station.join();
    ::close(listener);
    return perSecond;
}

} // namespace tarvo::bench
