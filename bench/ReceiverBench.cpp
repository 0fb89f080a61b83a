// The whole receiver as its users judge it: tarvo-service as a process of its own, run as
// it ships (its default logging on, its standard error read and thrown away as a journal
// would), fed enciphered type-3 frames over UDP on 127.0.0.1 by simulated devices on
// several threads, forwarding each event as a line to a loopback station that acknowledges
// at once, with its forwarding buffer on disk. Each figure stands beside its baseline from
// the same run, under the same load: the bare UDP echo server for the acknowledgements, a
// raw TCP ping-pong with the same kind of station for the forwarded lines. Then both again
// while the service holds many device TCP connections, each sending a ping per period from
// a process of its own, and the time from a datagram's send to its line's arrival at a
// fifth of the sustained forwarding rate, without and with those connections.
//
//   tarvo_receiver_bench [--smoke]     (--smoke: a short run that only checks it works)
//   tarvo_receiver_bench --hold PORT COUNT PERIOD_S   (the connections' process)
// For checking the figures with other tools (bench/udp_load.py):
//   tarvo_receiver_bench --serve STATION_PORT   the service as here, forwarding to a station
//                                                on that port, until standard input closes
//   tarvo_receiver_bench --frames CODE COUNT    COUNT frames of devices 1000 on, in hexadecimal
#include "bench/Baselines.h"
#include "platform/Limits.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

using bench::Frame;

// Runs `argv` with its standard error on a pipe that a thread of ours reads and throws
// away, as the journal takes a service's log. The connections' process (`talks`) also has
// its standard input and output on pipes to us; the service's output goes nowhere.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& argv, bool talks = false)
    {
        int errors[2];
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(errors, O_CLOEXEC) != 0 || (talks && (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)))
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The service decides its own logging, whatever the caller's environment says.
            ::unsetenv("QT_LOGGING_RULES");
            ::dup2(errors[1], STDERR_FILENO);
            const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(talks ? input[0] : nowhere, STDIN_FILENO);
            ::dup2(talks ? output[1] : nowhere, STDOUT_FILENO);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(errors[1]);
        if (talks) {
            ::close(input[0]);
            ::close(output[1]);
            m_input = input[1];
            m_output = output[0];
        }
        m_drain = std::thread([fd = errors[0]] {
            char chunk[65536];
            while (::read(fd, chunk, sizeof chunk) > 0) {
            }
            ::close(fd);
        });
    }
    ~TChild()
    {
        if (m_input >= 0)
            ::close(m_input); // the connections' process ends when its input closes
        else if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        if (m_drain.joinable())
            m_drain.join();
        if (m_output >= 0)
            ::close(m_output);
    }
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // A line of the child's standard output, waited for at most `timeout`.
    std::string ReadLine(std::chrono::milliseconds timeout)
    {
        std::string line;
        const auto until = Clock::now() + timeout;
        char c = 0;
        while (c != '\n' && Clock::now() < until) {
            pollfd p{m_output, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                if (::read(m_output, &c, 1) != 1)
                    break;
                line.push_back(c);
            }
        }
        return line;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::thread m_drain;
};

class TService {
public:
    TService(std::uint16_t devicePort, std::uint16_t stationPort)
        : m_devicePort(devicePort), m_process(Arguments(m_dir, devicePort, stationPort))
    {
    }
    // Waits until a report is acknowledged.
    bool Ready()
    {
        const int fd = bench::DeviceSockets(m_devicePort, 1).front();
        const std::string frame = Frame(999, 1);
        bool ready = false;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!ready && Clock::now() < until && m_process.Running()) {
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
    long ResidentKiB() const { return testsupport::ResidentKiB(m_process.Pid()); }
    int Sockets() const { return testsupport::OpenSockets(m_process.Pid()); }
    // The service's open sockets once they reached `count` or stopped changing for 3 s.
    int SocketsOnceSettled(int count) const
    {
        int now = Sockets();
        auto changed = Clock::now();
        while (now != count && Clock::now() - changed < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int next = Sockets();
            if (next != now) {
                now = next;
                changed = Clock::now();
            }
        }
        return now;
    }

private:
    // The settings written into `dir`, and the command line that reads them.
    static std::vector<std::string> Arguments(const QTemporaryDir& dir, std::uint16_t devicePort,
                                              std::uint16_t stationPort)
    {
        testsupport::WriteServiceSettings(dir.filePath("config"), devicePort, stationPort);
        return {TARVO_SERVICE_BINARY,
                "--data-dir",
                dir.filePath("data").toStdString(),
                "--config-dir",
                dir.filePath("config").toStdString(),
                "--link-port",
                std::to_string(testsupport::FreePort())};
    }

    QTemporaryDir m_dir;
    std::uint16_t m_devicePort;
    TChild m_process;
};

// The connections' process: opens `count` device TCP connections to the port, each sending
// a ping at once and then one every `period`, spread evenly over it; reads and drops what
// the receiver answers. Says "connected N" once all are open and keeps them until its
// standard input closes.
int HoldConnections(std::uint16_t port, int count, std::chrono::seconds period)
{
    platform::RaiseOpenFileLimit();
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event input{EPOLLIN, {.fd = STDIN_FILENO}};
    ::epoll_ctl(poller, EPOLL_CTL_ADD, STDIN_FILENO, &input);
    struct TDevice {
        int Fd;
        std::string Ping;
        Clock::time_point Next;
    };
    std::vector<TDevice> devices;
    const sockaddr_in target = bench::Loopback(port);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            if (fd >= 0)
                ::close(fd);
            break;
        }
        const auto phase = std::chrono::duration_cast<Clock::duration>(period) * i / count;
        devices.push_back({fd, Frame(static_cast<std::uint16_t>(10000 + i), static_cast<std::uint64_t>(0x10000 + i), 0x760),
                           start + phase + period});
        ::send(fd, devices.back().Ping.data(), devices.back().Ping.size(), MSG_NOSIGNAL);
        epoll_event readable{EPOLLIN, {.fd = fd}};
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &readable);
    }
    std::printf("connected %zu\n", devices.size());
    std::fflush(stdout);
    std::size_t next = 0; // the devices' pings come due in turn
    epoll_event events[256];
    while (true) {
        const int n = ::epoll_wait(poller, events, 256, 5);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == STDIN_FILENO)
                return 0;
            char answer[4096];
            if (::recv(events[i].data.fd, answer, sizeof answer, MSG_DONTWAIT) == 0)
                ::epoll_ctl(poller, EPOLL_CTL_DEL, events[i].data.fd, nullptr); // closed by the receiver
        }
        const auto now = Clock::now();
        for (std::size_t checked = 0; checked < devices.size() && devices[next].Next <= now; ++checked) {
            TDevice& device = devices[next];
            ::send(device.Fd, device.Ping.data(), device.Ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            device.Next += period;
            next = (next + 1) % devices.size();
        }
    }
}

// Waits until the station holds `count` lines or no line came for `quiet`.
void WaitForLines(testsupport::TStation& station, std::size_t count,
                  std::chrono::milliseconds quiet = std::chrono::seconds(2))
{
    std::size_t seen = station.LineCount();
    auto last = Clock::now();
    while (seen < count && Clock::now() - last < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t now = station.LineCount();
        if (now != seen) {
            seen = now;
            last = Clock::now();
        }
    }
}

// Waits until the forwarding path is idle: no line for half a second.
void Settle(testsupport::TStation& station)
{
    WaitForLines(station, std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(500));
}

struct TSustained {
    double LinesPerSecond = 0;
    long Acked = 0;      // events acknowledged over the whole load
    std::size_t Lines = 0; // lines that reached the station for them, once drained
};

// The event load, as long as the devices can make the receiver take it; lines per second
// at the station over the load's measured window.
TSustained SustainedLines(std::uint16_t port, testsupport::TTcpStation& station, double seconds)
{
    Settle(station);
    TSustained result;
    std::atomic<long> acked{0};
    const std::size_t before = station.LineCount();
    bench::TUdpLoad load;
    load.FirstAccount = 2000;
    auto running = std::async(std::launch::async, [&] {
        return bench::AcksPerSecond(port, seconds, load, [&] { acked.fetch_add(1, std::memory_order_relaxed); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the load's own warm-up
    const std::size_t first = station.LineCount();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::size_t last = station.LineCount();
    result.LinesPerSecond = static_cast<double>(last - first) / std::chrono::duration<double>(Clock::now() - start).count();
    running.get();
    Settle(station);
    result.Acked = acked.load();
    result.Lines = station.LineCount() - before;
    return result;
}

struct TLatency {
    double Rate = 0;
    double Median = 0;
    double P99 = 0; // infinity: more than one in a hundred lines never came
    double ArrivedP99 = 0; // of the lines that came
    std::size_t Arrived = 0;
    std::size_t Sent = 0;
};

// Event frames sent at `perSecond`, in turn from kDevices device sockets, each frame its
// own (device, zone), so each line names the frame it came from; a frame whose line never
// comes counts as later than any that did. Devices send each frame once: the time is the
// receiver's, not the devices' resending.
TLatency LatencyAt(std::uint16_t port, testsupport::TStation& station, double perSecond, double seconds)
{
    constexpr std::uint16_t kFirstAccount = 3000;
    Settle(station);
    const std::vector<int> sockets = bench::DeviceSockets(port);
    const auto total = static_cast<std::size_t>(std::max(1.0, perSecond * seconds));
    const std::size_t before = station.LineCount();
    std::vector<Clock::time_point> sent(total);
    std::vector<Clock::time_point> arrived; // of the station's lines from `before` on
    std::atomic<bool> sending{true};
    std::thread watcher([&] {
        auto last = Clock::now();
        while (arrived.size() < total && (sending || Clock::now() - last < std::chrono::seconds(2))) {
            const std::size_t now = station.LineCount() - before;
            const auto at = Clock::now();
            if (now != arrived.size())
                last = at;
            arrived.resize(std::max(now, arrived.size()), at);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    const auto interval = std::chrono::duration<double>(1.0 / perSecond);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t d = i % sockets.size();
        const std::string frame = Frame(static_cast<std::uint16_t>(kFirstAccount + d), 0x200 + d, 0x130,
                                        static_cast<std::uint16_t>(1 + i / sockets.size()));
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(interval * i));
        sent[i] = Clock::now();
        ::send(sockets[d], frame.data(), frame.size(), 0);
        char ack[16];
        while (::recv(sockets[d], ack, sizeof ack, MSG_DONTWAIT) > 0) {
        }
    }
    sending = false;
    watcher.join();
    bench::CloseAll(sockets);

    // "<receiver> 18AAAAQCCCGGZZZ<DC4>": the account and the zone, in hexadecimal, name the frame.
    const std::vector<std::string> lines = station.Lines();
    std::vector<double> ms(total, std::numeric_limits<double>::infinity());
    TLatency l;
    l.Rate = perSecond;
    l.Sent = total;
    for (std::size_t j = 0; j < arrived.size() && before + j < lines.size(); ++j) {
        const std::string& line = lines[before + j];
        if (line.size() < 20)
            continue;
        const unsigned long account = std::strtoul(line.substr(line.size() - 14, 4).c_str(), nullptr, 16);
        const unsigned long zone = std::strtoul(line.substr(line.size() - 4, 3).c_str(), nullptr, 16);
        const std::size_t i = (zone - 1) * sockets.size() + (account - kFirstAccount);
        if (account < kFirstAccount || zone < 1 || i >= total || ms[i] != std::numeric_limits<double>::infinity())
            continue;
        ms[i] = std::chrono::duration<double, std::milli>(arrived[j] - sent[i]).count();
        ++l.Arrived;
    }
    std::sort(ms.begin(), ms.end());
    l.Median = ms[ms.size() / 2];
    l.P99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    if (l.Arrived > 0)
        l.ArrivedP99 = ms[std::min(l.Arrived - 1, l.Arrived * 99 / 100)];
    return l;
}

struct TFigures {
    double Pings = 0;
    TSustained Lines;
    TLatency Delay;
};

// The receiver's figures under the load as it is now.
TFigures Measure(std::uint16_t port, testsupport::TTcpStation& station, double seconds, double delayRate)
{
    TFigures f;
    bench::TUdpLoad pings;
    pings.EventCode = 0x760;
    f.Pings = bench::AcksPerSecond(port, seconds, pings);
    f.Lines = SustainedLines(port, station, seconds);
    const double rate = delayRate > 0 ? delayRate : f.Lines.LinesPerSecond / 5;
    f.Delay = LatencyAt(port, station, std::max(10.0, rate), seconds);
    return f;
}

void Row(const char* what, double figure, double baseline, const char* goal)
{
    std::printf("%-62s %10.0f %10.0f %6.2f  %s\n", what, figure, baseline, baseline > 0 ? figure / baseline : 0.0, goal);
}

// A time that never came (its line was lost) shows as "lost".
std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return std::isinf(ms) ? "lost" : text;
}

void DelayRow(const char* what, const TLatency& l)
{
    std::printf("%-62s %10s %10s         p99 <= 10 ms  (%.0f/s; %zu of %zu lines came", what,
                Milliseconds(l.Median).c_str(), Milliseconds(l.P99).c_str(), l.Rate, l.Arrived, l.Sent);
    if (l.Arrived < l.Sent && l.Arrived > 0)
        std::printf(", p99 of those %.1f ms", l.ArrivedP99);
    std::printf(")\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--hold")
        return HoldConnections(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoi(argv[3]),
                               std::chrono::seconds(std::stoi(argv[4])));
    if (argc == 4 && std::string(argv[1]) == "--frames") {
        for (int i = 0; i < std::stoi(argv[3]); ++i) {
            for (const unsigned char byte : Frame(static_cast<std::uint16_t>(1000 + i), static_cast<std::uint64_t>(0x100 + i),
                                                  static_cast<std::uint16_t>(std::stoi(argv[2], nullptr, 16))))
                std::printf("%02x", byte);
            std::printf("\n");
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--serve") {
        platform::RaiseOpenFileLimit();
        const std::uint16_t port = testsupport::FreePort();
        TService service(port, static_cast<std::uint16_t>(std::stoi(argv[2])));
        if (!service.Ready()) {
            std::fprintf(stderr, "tarvo-service did not acknowledge a report\n");
            return 1;
        }
        std::printf("devices: 127.0.0.1 port %u, UDP and TCP; stop: end of input (Ctrl-D)\n", port);
        std::fflush(stdout);
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const std::uint64_t files = platform::RaiseOpenFileLimit(); // the service inherits it
    const double seconds = smoke ? 0.3 : 3;
    const int connectionsWanted = static_cast<int>(std::min<std::uint64_t>(smoke ? 200 : 10000, files - 400));
    constexpr int kPingPeriodSeconds = 30;

    testsupport::TTcpStation station;
    const std::uint16_t port = testsupport::FreePort();
    TService service(port, station.Port());
    if (!service.Ready()) {
        std::fprintf(stderr, "tarvo-service did not acknowledge a report\n");
        return 1;
    }
    WaitForLines(station, 1);

    const bench::TEchoLimit echo = bench::EchoLimit(seconds);
    const double pingPong = bench::PingPongLimit(seconds);

    // Without the connections before and after them: the better of the two is the figure,
    // so a moment of other load on the machine does not pass for the connections' cost.
    const TFigures before = Measure(port, station, seconds, 0);
    const double delayRate = before.Delay.Rate;
    const long residentBefore = service.ResidentKiB();
    const int socketsBefore = service.Sockets();
    int opened = 0;
    int held = 0;
    long residentHeld = 0;
    TFigures loaded;
    {
        TChild holder({"/proc/self/exe", "--hold", std::to_string(port), std::to_string(connectionsWanted),
                       std::to_string(kPingPeriodSeconds)},
                      true);
        const std::string report = holder.ReadLine(std::chrono::seconds(120));
        opened = report.starts_with("connected ") ? std::atoi(report.c_str() + 10) : 0;
        held = service.SocketsOnceSettled(socketsBefore + opened) - socketsBefore;
        residentHeld = service.ResidentKiB();
        loaded = Measure(port, station, seconds, delayRate);
    }
    service.SocketsOnceSettled(socketsBefore);
    const TFigures after = Measure(port, station, seconds, delayRate);
    TFigures alone = before;
    alone.Pings = std::max(before.Pings, after.Pings);
    alone.Lines.LinesPerSecond = std::max(before.Lines.LinesPerSecond, after.Lines.LinesPerSecond);

    std::printf("%-62s %10s %10s %6s  %s\n", "tarvo-service on 127.0.0.1, as shipped", "figure", "baseline", "ratio", "goal");
    Row("UDP pings acknowledged (/s) / bare echo server", alone.Pings, echo.PerSecond, ">= 0.5");
    Row("lines forwarded, sustained, buffer on disk (/s) / ping-pong", alone.Lines.LinesPerSecond, pingPong, ">= 0.8");
    char with[80];
    std::snprintf(with, sizeof with, "with %d connections held: UDP pings (/s) / without", held);
    Row(with, loaded.Pings, alone.Pings, ">= 0.8");
    std::snprintf(with, sizeof with, "with %d connections held: lines (/s) / without", held);
    Row(with, loaded.Lines.LinesPerSecond, alone.Lines.LinesPerSecond, ">= 0.8");
    DelayRow("send to line at 1/5 of the lines sustained: median, p99 (ms)", alone.Delay);
    DelayRow("the same with the connections held: median, p99 (ms)", loaded.Delay);
    std::printf("\n");
    for (std::size_t i = 0; i < std::size(bench::kEchoThreads); ++i) {
        char label[80];
        std::snprintf(label, sizeof label, "bare UDP echo server, %d thread(s) (answers/s)", bench::kEchoThreads[i]);
        std::printf("%-62s %10.0f%s\n", label, echo.ByThreads[i],
                    bench::kEchoThreads[i] == echo.Threads ? "   the baseline" : "");
    }
    std::printf("%-62s %10d of %d opened, %d wanted\n", "device TCP connections held, a ping every 30 s each", held,
                opened, connectionsWanted);
    if (held > 0)
        std::printf("%-62s %10.1f\n", "service memory per device connection (KiB)",
                    static_cast<double>(residentHeld - residentBefore) / held);
    const bool complete = std::ranges::all_of(std::array{before, loaded, after}, [](const TFigures& f) {
        return f.Lines.Lines >= static_cast<std::size_t>(f.Lines.Acked);
    });
    std::printf("%-62s %10s\n", "every acknowledged event reached the station", complete ? "yes" : "NO");
    return before.Lines.Lines > 0 && complete ? 0 : 1;
}
