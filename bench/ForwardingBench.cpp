// Lines per second forwarded over TCP to a loopback station that acknowledges each line
// at once, with the durable buffer on and off, beside a raw TCP ping-pong of the same line
// size: the stop-and-wait limit of this machine.
#include "engine/Forwarding.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

using namespace tarvo;

constexpr int kLines = 5000;

struct TQuietHost : engine::IForwardingHost {
    void BroadcastLine(const QString&) override {}
    void SendDebugMsg(const QString&) override {}
    void SendStatusBar(int) override {}
    void BroadcastAllSettings() override {}
    void BroadcastSummary() override {}
};

double ForwardedPerSecond(bool durable)
{
    QTemporaryDir dir;
    testsupport::TTcpStation station;
    engine::TSettings settings;
    settings.ExternalTCP.Host = "127.0.0.1";
    settings.ExternalTCP.Port = station.Port();
    settings.ExternalTCP.HeartbeatIntervalMs = 0;
    TQuietHost host;
    engine::TForwarder forwarder(settings, host, nullptr, durable ? dir.path() : QString());
    forwarder.Start();
    forwarder.ConnectExternalTCP();
    if (!QTest::qWaitFor([&] { return forwarder.ExternalTCPIsConnected(); }, 5000))
        return 0;
    engine::TMyMessage event;
    event.ObjectID = "1234";
    event.Qualifier = "1";
    event.EventCode = "130";
    event.Group = "01";
    event.Zone = "015";
    QElapsedTimer clock;
    clock.start();
    int queued = 0;
    while (station.LineCount() < static_cast<std::size_t>(kLines)) {
        while (queued < kLines && forwarder.TcpBuffer().Count() < 500) {
            forwarder.ForwardEvent(event);
            ++queued;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return kLines / (clock.nsecsElapsed() / 1e9);
}

double PingPongPerSecond()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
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
    for (int i = 0; i < kLines; ++i) {
        ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char ack;
        if (::recv(fd, &ack, 1, 0) != 1)
            break;
    }
    const double perSecond = kLines / (clock.nsecsElapsed() / 1e9);
    ::close(fd);
    station.join();
    ::close(listener);
    return perSecond;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*.info=false"));
    const double raw = PingPongPerSecond();
    const double volatileBuffer = ForwardedPerSecond(false);
    const double durableBuffer = ForwardedPerSecond(true);
    std::printf("%-50s %10.0f\n", "raw TCP ping-pong, 21-byte lines (lines/s)", raw);
    std::printf("%-50s %10.0f   %5.2f of raw\n", "forwarded, buffer in memory only (lines/s)", volatileBuffer,
                volatileBuffer / raw);
    std::printf("%-50s %10.0f   %5.2f of raw\n", "forwarded, durable buffer (lines/s)", durableBuffer,
                durableBuffer / raw);
    return 0;
}
