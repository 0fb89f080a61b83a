// The panel link against the device side, with tarvo-service as a process of its own:
// how long a device waits for the acknowledgement of its event report while an
// authenticated panel floods the link with commands the engine refuses, beside the same
// probe while the link is quiet; how long 1 000 connections opened at once take to be
// accepted on the link port, beside the device TCP port; and how long a panel's handshake
// takes while a process opens connections without the cookie as fast as it can, beside a
// quiet link.
//
// The probe is one device sending an event report, waiting for its acknowledgement (at
// most 1 s) and sending the next 20 ms after it; the station acknowledges every line.
#include "bench/Baselines.h"
#include "link/LinkAuth.h"
#include "platform/Limits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeTime = std::chrono::seconds(4);
constexpr int kAcceptConnections = 1000;
constexpr int kHandshakes = 50;

void PrintProbe(const char* what, const bench::TAckProbe& probe)
{
    const std::size_t total = probe.Ms.size() + static_cast<std::size_t>(probe.Unanswered);
    const auto within = std::count_if(probe.Ms.begin(), probe.Ms.end(), [](double ms) { return ms <= 300; });
    std::printf("%-40s %9.1f %9.1f %9.1f %8zd of %zu\n", what, probe.At(0.5), probe.At(0.99), probe.Ms.empty() ? 0.0 : probe.Ms.back(),
                static_cast<std::ptrdiff_t>(within), total);
}

// Commands the engine refuses, each with a log line and an answer: a panel's mistakes.
std::string RefusedCommands()
{
    std::string lines;
    for (int i = 0; i < 32; ++i)
        lines += "SetSettings1;2;3\r\nStartModemServer=70000\r\n";
    return lines;
}

// Opens `count` connections to the port at once and times, in ms, until every one is
// established and, with `greeted`, has received its first line (the link's greeting);
// -1 for what does not happen within 30 s.
struct TAccept {
    double EstablishedMs = -1;
    double GreetedMs = -1;
};

TAccept AcceptMs(std::uint16_t port, int count, bool greeted)
{
    const sockaddr_in target = bench::Loopback(port);
    std::vector<pollfd> polls;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        polls.push_back({fd, POLLOUT, 0});
    }
    TAccept result;
    int left = count;
    const auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    for (const short wanted : {POLLOUT, POLLIN}) {
        if (wanted == POLLIN && !greeted)
            break;
        for (pollfd& p : polls)
            p = {p.fd < 0 ? -p.fd - 1 : p.fd, wanted, 0};
        left = count;
        while (left > 0 && Clock::now() - start < std::chrono::seconds(30)) {
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            for (pollfd& p : polls) {
                if (p.fd < 0 || p.revents == 0)
                    continue;
                --left;
                p.fd = -p.fd - 1; // done: no longer polled
            }
        }
        (wanted == POLLOUT ? result.EstablishedMs : result.GreetedMs) = left == 0 ? elapsed() : -1;
    }
    for (const pollfd& p : polls)
        ::close(p.fd < 0 ? -p.fd - 1 : p.fd);
    return result;
}

// Connections to the link port that say nothing, as a process without the cookie could
// open them: kSilentPerSecond a second on a thread of its own, `held` at most (the oldest
// closed as the next comes), until `stop`; the number opened. Each waits for the service's
// handshake time to run out, which is what such connections cost most.
constexpr int kSilentPerSecond = 5000;

long HoldSilentConnections(std::uint16_t port, std::size_t held, const std::atomic<bool>& stop)
{
    const sockaddr_in target = bench::Loopback(port);
    std::deque<int> open;
    long opened = 0;
    const auto start = Clock::now();
    while (!stop) {
        const auto due = start + std::chrono::microseconds(1000000L * opened / kSilentPerSecond);
        std::this_thread::sleep_until(due);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) { // out of descriptors: the held ones make room as they go
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        open.push_back(fd);
        ++opened;
        if (open.size() > held) {
            ::close(open.front());
            open.pop_front();
        }
    }
    for (const int fd : open)
        ::close(fd);
    return opened;
}

// A panel's handshake (connect, the service's hello, the proof, the service's proof),
// timed kHandshakes times, 20 ms apart; one that fails counts as unanswered.
bench::TAckProbe HandshakeMs(std::uint16_t port, const QByteArray& cookie)
{
    bench::TAckProbe probe;
    for (int i = 0; i < kHandshakes; ++i) {
        const auto start = Clock::now();
        testsupport::TRawLinkClient panel;
        if (panel.Connect(port) && panel.Handshake(cookie))
            probe.Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        else
            ++probe.Unanswered;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(probe.Ms.begin(), probe.Ms.end());
    return probe;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::RaiseOpenFileLimit();
    QTemporaryDir dir;
    const std::uint16_t devicePort = testsupport::FreePort();
    const std::uint16_t linkPort = testsupport::FreePort();
    testsupport::TTcpStation station;
    testsupport::WriteServiceSettings(dir.filePath("config"), devicePort, station.Port());
    QDir().mkpath(dir.filePath("data"));
    testsupport::TServiceProcess service(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), dir.filePath("data"),
                                         dir.filePath("config"), linkPort);
    if (!service.Start()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const auto cookie = link::linkauth::ReadLinkCookie(dir.filePath("config/") + link::linkauth::kCookieFileName);
    if (!cookie) {
        std::fprintf(stderr, "no link cookie\n");
        return 1;
    }

    std::printf("%-40s %9s %9s\n", "1 000 connections opened at once (ms)", "connected", "greeted");
    const TAccept devices = AcceptMs(devicePort, kAcceptConnections, false);
    std::printf("%-40s %9.0f\n", "device TCP port", devices.EstablishedMs);
    const TAccept link = AcceptMs(linkPort, kAcceptConnections, true);
    std::printf("%-40s %9.0f %9.0f\n", "link port", link.EstablishedMs, link.GreetedMs);
    std::printf("\n%-40s %9s %9s %9s %17s\n", "device acknowledgement time (ms)", "median", "p99", "max", "within 300 ms");
    PrintProbe("quiet link", bench::ProbeAcks(devicePort, kProbeTime));
    testsupport::TLinkFlood flood(linkPort, *cookie, RefusedCommands());
    if (!flood.Connected()) {
        std::fprintf(stderr, "the flooding panel could not connect\n");
        return 1;
    }
    const auto floodStart = Clock::now();
    const bench::TAckProbe flooded = bench::ProbeAcks(devicePort, kProbeTime);
    const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const long answers = flood.Answers();
    const long lines = flood.Stop();
    PrintProbe("a panel floods refused commands", flooded);
    std::printf("%-40s %9.0f\n", "refused commands written per second", lines / seconds);
    std::printf("%-40s %9.0f\n", "refused commands answered per second", answers / seconds);

    std::printf("\n%-40s %9s %9s %9s %17s\n", "panel handshake time (ms)", "median", "p99", "max", "within 300 ms");
    PrintProbe("quiet link", HandshakeMs(linkPort, *cookie));
    const auto strangersStart = Clock::now();
    std::atomic<bool> stop{false};
    long opened = 0;
    std::thread strangers([&] { opened = HoldSilentConnections(linkPort, 10000, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the silent ones pile up
    const bench::TAckProbe handshakes = HandshakeMs(linkPort, *cookie);
    stop = true;
    strangers.join();
    const double strangersSeconds = std::chrono::duration<double>(Clock::now() - strangersStart).count();
    PrintProbe("silent connections flood the link", handshakes);
    std::printf("%-40s %9.0f\n", "silent connections opened per second", opened / strangersSeconds);

    return service.Stop() == 0 ? 0 : 1;
}
