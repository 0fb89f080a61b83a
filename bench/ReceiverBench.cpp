// The whole receiver as its users judge it: tarvo-service as a process of its own, fed
// enciphered type-3 frames over UDP on 127.0.0.1 by simulated devices, forwarding each
// event as a line to a loopback station that acknowledges at once. Measured beside the
// machine's own limits at the same time: a bare UDP echo server for the acknowledgements
// and a raw TCP ping-pong for the forwarded lines. Then the time from a datagram's send
// to its line's arrival, at a light load and at half the measured maximum.
//
//   tarvo_receiver_bench [--smoke]     (--smoke: a short run that only checks it works)
#include "bench/Baselines.h"
#include "platform/Limits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

using bench::Frame;

class TService {
public:
    TService(std::uint16_t devicePort, std::uint16_t stationPort) : m_devicePort(devicePort)
    {
        const QString config = m_dir.filePath("config");
        testsupport::WriteServiceSettings(config, devicePort, stationPort);
        // The service logs every event it receives; the log goes to a file, as to the journal.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_dir.filePath("service.log"));
        m_process.start(QStringLiteral(TARVO_SERVICE_BINARY),
                        {"--data-dir", m_dir.filePath("data"), "--config-dir", config, "--link-port",
                         QString::number(testsupport::FreePort())});
        m_process.waitForStarted();
    }
    ~TService()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    // Waits until a report is acknowledged.
    bool Ready()
    {
        const int fd = bench::DeviceSockets(m_devicePort, 1).front();
        const std::string frame = Frame(999, 1);
        bool ready = false;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!ready && Clock::now() < until) {
            ::send(fd, frame.data(), frame.size(), 0);
            pollfd p{fd, POLLIN, 0};
            char ack[16];
            ready = ::poll(&p, 1, 100) > 0 && ::recv(fd, ack, sizeof ack, 0) == 6;
            if (!ready) // refused while the service starts
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::close(fd);
        return ready;
    }

    qint64 Pid() const { return m_process.processId(); }

    long ResidentKiB() const { return testsupport::ResidentKiB(Pid()); }
    int Sockets() const { return testsupport::OpenSockets(Pid()); }

    QString State() const
    {
        return m_process.state() == QProcess::Running ? QStringLiteral("running")
                                                      : QStringLiteral("exited: ") + m_process.errorString();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    std::uint16_t m_devicePort;
};

// Waits until the station holds `count` lines or no line came for `quiet`; gives the time
// of the last line seen.
Clock::time_point WaitForLines(testsupport::TStation& station, std::size_t count,
                               std::chrono::milliseconds quiet = std::chrono::seconds(2))
{
    std::size_t seen = station.LineCount();
    auto last = Clock::now();
    while (seen < count && Clock::now() - last < quiet) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::size_t now = station.LineCount();
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
    }
    return last;
}

struct TLatency {
    double Median = 0;
    double P99 = 0;
    std::size_t Samples = 0;
};

TLatency Summarise(std::vector<double> ms)
{
    TLatency l;
    l.Samples = ms.size();
    if (ms.empty())
        return l;
    std::sort(ms.begin(), ms.end());
    l.Median = ms[ms.size() / 2];
    l.P99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return l;
}

// Frames sent at `perSecond` from kDevices sockets, each line's arrival taken from the
// station's line count (the forwarding path keeps their order).
TLatency LatencyAt(std::uint16_t port, testsupport::TStation& station, double perSecond, double seconds)
{
    const std::vector<int> sockets = bench::DeviceSockets(port);
    std::vector<std::string> frames;
    for (int i = 0; i < bench::kDevices; ++i)
        frames.push_back(Frame(static_cast<std::uint16_t>(3000 + i), static_cast<std::uint64_t>(0x200 + i)));
    const std::size_t before = station.LineCount();
    const auto total = static_cast<std::size_t>(std::max(1.0, perSecond * seconds));
    std::vector<Clock::time_point> sent(total);
    std::vector<Clock::time_point> arrived(total);
    std::atomic<bool> sending{true};
    std::thread watcher([&] {
        std::size_t seen = 0;
        auto last = Clock::now();
        while (seen < total && (sending || Clock::now() - last < std::chrono::seconds(2))) {
            const std::size_t now = std::min(total, station.LineCount() - before);
            const auto at = Clock::now();
            for (; seen < now; ++seen)
                arrived[seen] = at;
            if (now != seen || seen == 0)
                last = at;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        arrived.resize(seen);
    });
    const auto interval = std::chrono::duration<double>(1.0 / perSecond);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(interval * i));
        const int d = static_cast<int>(i % sockets.size());
        sent[i] = Clock::now();
        ::send(sockets[d], frames[d].data(), frames[d].size(), 0);
        char ack[16];
        while (::recv(sockets[d], ack, sizeof ack, MSG_DONTWAIT) > 0) {
        }
    }
    sending = false;
    watcher.join();
    std::vector<double> ms;
    for (std::size_t i = 0; i < arrived.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(arrived[i] - sent[i]).count());
    bench::CloseAll(sockets);
    return Summarise(ms);
}

// A burst of `count` reports (distinct objects, below the forwarding buffer's capacity)
// sent as fast as the devices can, timed until the last line reached the station.
double BurstLinesPerSecond(std::uint16_t port, testsupport::TStation& station, int count)
{
    const std::vector<int> sockets = bench::DeviceSockets(port);
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(Frame(static_cast<std::uint16_t>(5000 + i), static_cast<std::uint64_t>(0x300 + i)));
    const std::size_t before = station.LineCount();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        ::send(sockets[static_cast<std::size_t>(i) % sockets.size()], frames[static_cast<std::size_t>(i)].data(),
               frames[static_cast<std::size_t>(i)].size(), 0);
    const auto last = WaitForLines(station, before + static_cast<std::size_t>(count));
    const std::size_t arrived = station.LineCount() - before;
    bench::CloseAll(sockets);
    return arrived / std::chrono::duration<double>(last - start).count();
}

struct THeld {
    int Wanted = 0;
    int Held = 0;
    double KiBEach = 0;
};

// Devices that keep a TCP connection open, each sending one ping on it: how many the
// service holds (its sockets, from /proc) and its resident memory per connection.
THeld ConnectionsHeld(const TService& service, std::uint16_t port, int wanted)
{
    THeld result;
    result.Wanted = wanted;
    const long residentBefore = service.ResidentKiB();
    const int socketsBefore = service.Sockets();
    std::vector<int> devices;
    const sockaddr_in target = bench::Loopback(port);
    for (int i = 0; i < wanted; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            break;
        }
        devices.push_back(fd);
        const std::string ping = Frame(static_cast<std::uint16_t>(10000 + i), static_cast<std::uint64_t>(0x10000 + i), 0x760);
        ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
    }
    int held = 0;
    auto changed = Clock::now();
    while (held < static_cast<int>(devices.size()) && Clock::now() - changed < std::chrono::seconds(3)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = service.Sockets() - socketsBefore;
        if (now != held) {
            held = now;
            changed = Clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pings are processed
    result.Held = held;
    if (held > 0)
        result.KiBEach = static_cast<double>(service.ResidentKiB() - residentBefore) / held;
    bench::CloseAll(devices);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const std::uint64_t files = platform::RaiseOpenFileLimit(); // the devices' side of the connections
    const double seconds = smoke ? 0.3 : 3;

    testsupport::TTcpStation station;
    const std::uint16_t port = testsupport::FreePort();
    TService service(port, station.Port());
    if (!service.Ready()) {
        std::fprintf(stderr, "tarvo-service did not acknowledge a report (%s)\n", qPrintable(service.State()));
        return 1;
    }
    WaitForLines(station, 1);

    const double echo = bench::EchoPerSecond(seconds);
    const double pingPong = bench::PingPongPerSecond(smoke ? 200 : 5000);

    const double pings = bench::AcksPerSecond(port, seconds, {}, 0x760);
    std::atomic<long> acked{0};
    const std::size_t before = station.LineCount();
    const double acks = bench::AcksPerSecond(port, seconds, [&] { ++acked; });
    // The receiver works off what it acknowledged before the next figure is taken.
    WaitForLines(station, before + static_cast<std::size_t>(acked), std::chrono::seconds(smoke ? 3 : 10));
    const std::size_t forwarded = station.LineCount() - before;
    // Frames still in flight when the load stopped come out now, before the next figures.
    WaitForLines(station, std::numeric_limits<std::size_t>::max(), std::chrono::seconds(1));
    const double linesPerSecond = BurstLinesPerSecond(port, station, smoke ? 100 : 900);

    const TLatency light = LatencyAt(port, station, smoke ? 50 : 200, seconds);
    const TLatency half = LatencyAt(port, station, std::max(1.0, linesPerSecond / 2), seconds);
    const int wanted = static_cast<int>(std::min<std::uint64_t>(smoke ? 200 : 10000, files - 200));
    const THeld connections = ConnectionsHeld(service, port, wanted);

    std::printf("%-58s %12s %12s %7s\n", "tarvo-service on 127.0.0.1", "figure", "baseline", "ratio");
    std::printf("%-58s %12.0f %12.0f %7.2f\n", "UDP pings acknowledged (per s) / bare echo server", pings, echo,
                pings / echo);
    std::printf("%-58s %12.0f %12.0f %7.2f\n", "UDP events acknowledged (per s) / bare echo server", acks, echo,
                acks / echo);
    std::printf("%-58s %12.0f %12.0f %7.2f\n", "lines forwarded in a burst (per s) / raw TCP ping-pong",
                linesPerSecond, pingPong, linesPerSecond / pingPong);
    std::printf("%-58s %12zu %12ld %7.2f\n", "at full load: lines forwarded / reports acknowledged", forwarded,
                static_cast<long>(acked), static_cast<double>(forwarded) / static_cast<double>(acked));
    std::printf("%-58s %12.1f %12.1f\n", "send to line, light load: median, 99th percentile (ms)", light.Median,
                light.P99);
    std::printf("%-58s %12.1f %12.1f\n", "send to line, half the maximum: median, 99th percentile (ms)", half.Median,
                half.P99);
    std::printf("%-58s %12d %12d\n", "device TCP connections held, one ping each / opened", connections.Held,
                connections.Wanted);
    std::printf("%-58s %12.1f\n", "service memory per device connection (KiB)", connections.KiBEach);
    return forwarded > 0 ? 0 : 1;
}
