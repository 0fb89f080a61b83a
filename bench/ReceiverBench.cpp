// The whole receiver as its users judge it: tarvo-service as a process of its own, run as
// it ships (its default logging on, its standard error read and thrown away as a journal
// would), fed enciphered type-3 frames over UDP on 127.0.0.1 by simulated devices,
// forwarding each event as a line to a loopback station that acknowledges at once, with
// its forwarding buffer on disk. Each figure stands beside its baseline from the same run:
// the bare UDP echo server for the acknowledgements, a raw TCP ping-pong with the same
// kind of station for the forwarding path, and beside its goal.
//
// The forwarding path: lines already waiting in TCP.buf drained right after the start and
// once the start's work is done; events offered at a fixed rate (0.8 and 0.2 of the
// ping-pong), each device sending a report again after 200 ms without its acknowledgement,
// with the time from a datagram's send to its line; and the flood, where the devices'
// resend pause against the 1 000-line buffer sets the pace. Then the pings and the flood
// while the service holds many device TCP connections, the supervision of 100 000
// objects inside the running service, and a start with a settings file holding a 64 MiB
// line.
//
//   tarvo_receiver_bench [--smoke]     (--smoke: a short run that only checks it works)
//   tarvo_receiver_bench --hold PORT COUNT PERIOD_S   (the connections' process)
// For checking the figures with other tools (bench/udp_load.py):
//   tarvo_receiver_bench --serve STATION_PORT   the service as here, forwarding to a station
//                                                on that port, until standard input closes
//   tarvo_receiver_bench --frames CODE COUNT    COUNT frames of devices 1000 on, in hexadecimal
// For a profiler (perf record follows the services it starts; TARVO_BENCH_LOG=FILE keeps
// their logs):
//   tarvo_receiver_bench --drain LINES RUNS [after]   the drain alone, each run's lines per second
//   tarvo_receiver_bench --offered RATE SECONDS       events offered at RATE per second to one service
//   tarvo_receiver_bench --pings SECONDS              UDP pings acknowledged per second by one service
//   tarvo_receiver_bench --settings-line MIB          the start with a settings line of MIB MiB, beside one without
#include "bench/Baselines.h"
#include "engine/ObjectTable.h"
#include "link/Settings.h"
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
#include <deque>
#include <functional>
#include <mutex>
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
        // TARVO_BENCH_LOG=FILE keeps the log, for looking at it; it is read just the same.
        const char* keep = std::getenv("TARVO_BENCH_LOG");
        m_drain = std::thread([fd = errors[0], log = keep ? std::fopen(keep, "a") : nullptr] {
            char chunk[65536];
            ssize_t n = 0;
            while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
                if (log)
                    std::fwrite(chunk, 1, static_cast<std::size_t>(n), log);
            }
            if (log)
                std::fclose(log);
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
    // `prepare` fills the data folder before the service starts.
    TService(std::uint16_t devicePort, std::uint16_t stationPort,
             const std::function<void(const QString& dataDir)>& prepare = {})
        : m_devicePort(devicePort), m_process(Arguments(m_dir, devicePort, stationPort, prepare))
    {
    }
    // Waits until a report is acknowledged: an event (its line goes to the station), or a
    // ping, which makes no line and is taken also while the forwarding buffer is full.
    bool Ready(std::uint16_t eventCode = 0x130)
    {
        const int fd = bench::DeviceSockets(m_devicePort, 1).front();
        const std::string frame = Frame(999, 1, eventCode);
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
    long PeakResidentKiB() const { return testsupport::PeakResidentKiB(m_process.Pid()); }
    // CPU time of the service's main thread, the engine thread, so far.
    std::chrono::nanoseconds EngineThreadTime() const
    {
        const std::string path =
            "/proc/" + std::to_string(m_process.Pid()) + "/task/" + std::to_string(m_process.Pid()) + "/schedstat";
        FILE* file = std::fopen(path.c_str(), "r");
        unsigned long long ns = 0;
        if (file) {
            if (std::fscanf(file, "%llu", &ns) != 1)
                ns = 0;
            std::fclose(file);
        }
        return std::chrono::nanoseconds(ns);
    }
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
                                              std::uint16_t stationPort,
                                              const std::function<void(const QString&)>& prepare)
    {
        testsupport::WriteServiceSettings(dir.filePath("config"), devicePort, stationPort);
        if (prepare) {
            QDir().mkpath(dir.filePath("data"));
            prepare(dir.filePath("data"));
        }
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
void WaitForLines(testsupport::TStation& station, std::size_t count, std::chrono::milliseconds quiet = std::chrono::seconds(2))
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

struct TRange {
    double Median = 0;
    double Low = 0;
    double High = 0;
};

TRange RangeOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The forwarding line of event 130 of `account` in `zone`, as the receiver writes it.
std::string EventLine(unsigned account, unsigned zone)
{
    char line[32];
    std::snprintf(line, sizeof line, "5011 18%04XE13001%03X\x14", account, zone);
    return line;
}

// Lines per second at which tarvo-service sends the `count` lines it finds in TCP.buf to a
// station that acknowledges each: from the first line's arrival to the last one's. Right
// after the start the station is there from the first moment, so the drain runs while the
// service still starts; otherwise the station takes the connection only once the service
// acknowledges reports, its start done.
double DrainPerSecond(std::size_t count, bool rightAfterStart)
{
    testsupport::TTcpStation station(0, rightAfterStart);
    const std::uint16_t port = testsupport::FreePort();
    TService service(port, station.Port(), [count](const QString& dataDir) {
        QFile file(dataDir + "/TCP.buf");
        if (!file.open(QIODevice::WriteOnly))
            return;
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += EventLine(static_cast<unsigned>(4000 + i % 1000), static_cast<unsigned>(1 + i / 1000)) + "\r\n";
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    });
    if (!rightAfterStart) {
        if (!service.Ready(0x760))
            return 0;
        station.Accept();
    }
    WaitForLines(station, count, std::chrono::seconds(5));
    const std::vector<Clock::time_point> times = station.Times();
    if (times.size() < count || count < 2)
        return 0;
    return static_cast<double>(count - 1) / std::chrono::duration<double>(times[count - 1] - times[0]).count();
}

struct TSustained {
    double LinesPerSecond = 0;
    long Acked = 0;      // events acknowledged over the whole load
    std::size_t Lines = 0; // lines that reached the station for them, once drained
};

// The flood: the UDP load sending events, each device as fast as it is acknowledged and
// again after 200 ms when refused; lines per second at the station over the load's window.
TSustained SustainedLines(std::uint16_t port, testsupport::TStation& station, double seconds)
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

struct TOffered {
    double Rate = 0;
    double Median = 0;
    double P99 = 0;        // infinity: more than one in a hundred lines never came
    double ArrivedP99 = 0; // of the lines that came
    std::size_t Arrived = 0;
    std::size_t Sent = 0;
    std::size_t Resent = 0;         // reports sent again after 200 ms without their acknowledgement
    std::size_t Unacknowledged = 0; // reports never acknowledged
    bool Met() const { return P99 <= 10 && Resent == 0 && Arrived == Sent; }
};

constexpr std::uint16_t kOfferedFirstAccount = 3000;
constexpr int kOfferedDevices = 256;

// Event reports offered at `perSecond`, in turn from kOfferedDevices device sockets, each
// report its own (device, zone), so each line names the report it came from. A device sends
// a report again when its acknowledgement has not come 200 ms after the last send, as
// devices do; each such send counts as a resend (the receiver refused the report, or took
// longer than a device waits). The time of a line is from the report's first send; a report
// whose line never comes counts as later than any that did.
TOffered Offered(std::uint16_t port, testsupport::TStation& station, double perSecond, double seconds)
{
    Settle(station);
    const std::vector<int> sockets = bench::DeviceSockets(port, kOfferedDevices);
    const auto total = static_cast<std::size_t>(std::max(1.0, perSecond * seconds));
    std::vector<std::string> frames(total);
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t d = i % sockets.size();
        frames[i] = Frame(static_cast<std::uint16_t>(kOfferedFirstAccount + d), 0x200 + d, 0x130,
                          static_cast<std::uint16_t>(1 + i / sockets.size()));
    }
    const auto crcOf = [&](std::size_t i) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frames[i][6]) |
                                          static_cast<std::uint8_t>(frames[i][7]) << 8);
    };
    std::mutex mutex; // guards the three below
    std::vector<std::deque<std::size_t>> waiting(sockets.size()); // per device, unacknowledged reports
    std::vector<char> acked(total, 0);
    std::size_t ackedCount = 0;

    std::atomic<bool> stop{false};
    std::thread acks([&] {
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t d = 0; d < sockets.size(); ++d) {
            epoll_event readable{EPOLLIN, {.u64 = d}};
            ::epoll_ctl(poller, EPOLL_CTL_ADD, sockets[d], &readable);
        }
        epoll_event events[64];
        while (!stop) {
            const int n = ::epoll_wait(poller, events, 64, 10);
            for (int e = 0; e < n; ++e) {
                const std::size_t d = events[e].data.u64;
                unsigned char ack[16];
                while (::recv(sockets[d], ack, sizeof ack, MSG_DONTWAIT) == 6) {
                    const auto crc = static_cast<std::uint16_t>(ack[4] | ack[5] << 8);
                    const std::lock_guard lock(mutex);
                    std::deque<std::size_t>& list = waiting[d];
                    const auto it = std::find_if(list.begin(), list.end(), [&](std::size_t i) { return crcOf(i) == crc; });
                    if (it != list.end()) {
                        acked[*it] = 1;
                        ++ackedCount;
                        list.erase(it);
                    }
                }
            }
        }
        ::close(poller);
    });

    const std::size_t before = station.LineCount();
    std::vector<Clock::time_point> sentAt(total);
    std::deque<std::pair<std::size_t, Clock::time_point>> resends; // in the order they come due
    constexpr auto kResend = std::chrono::milliseconds(200);
    TOffered o;
    o.Rate = perSecond;
    o.Sent = total;
    const auto interval = std::chrono::duration<double>(1.0 / perSecond);
    const auto start = Clock::now();
    std::size_t next = 0;
    auto lastSend = start;
    while (true) {
        const auto now = Clock::now();
        for (; next < total && start + std::chrono::duration_cast<Clock::duration>(interval * next) <= now; ++next) {
            const std::size_t d = next % sockets.size();
            {
                const std::lock_guard lock(mutex);
                waiting[d].push_back(next);
            }
            sentAt[next] = Clock::now();
            ::send(sockets[d], frames[next].data(), frames[next].size(), 0);
            resends.emplace_back(next, sentAt[next]);
            lastSend = sentAt[next];
        }
        {
            const std::lock_guard lock(mutex);
            while (!resends.empty() && (acked[resends.front().first] || resends.front().second + kResend <= now)) {
                const std::size_t i = resends.front().first;
                resends.pop_front();
                if (acked[i])
                    continue;
                ::send(sockets[i % sockets.size()], frames[i].data(), frames[i].size(), 0);
                ++o.Resent;
                resends.emplace_back(i, Clock::now());
            }
            if (next == total && (ackedCount == total || now - lastSend > std::chrono::seconds(2)))
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    acks.join();
    WaitForLines(station, before + total);
    bench::CloseAll(sockets);
    o.Unacknowledged = total - ackedCount;

    // "<receiver> 18AAAAQCCCGGZZZ<DC4>": the account and the zone, in hexadecimal, name the report.
    const std::vector<std::string> lines = station.Lines();
    const std::vector<Clock::time_point> times = station.Times();
    std::vector<double> ms(total, std::numeric_limits<double>::infinity());
    for (std::size_t j = before; j < lines.size() && j < times.size(); ++j) {
        const std::string& line = lines[j];
        if (line.size() < 20)
            continue;
        const unsigned long account = std::strtoul(line.substr(line.size() - 14, 4).c_str(), nullptr, 16);
        const unsigned long zone = std::strtoul(line.substr(line.size() - 4, 3).c_str(), nullptr, 16);
        const std::size_t i = (zone - 1) * sockets.size() + (account - kOfferedFirstAccount);
        if (account < kOfferedFirstAccount || zone < 1 || i >= total || ms[i] != std::numeric_limits<double>::infinity())
            continue;
        ms[i] = std::chrono::duration<double, std::milli>(times[j] - sentAt[i]).count();
        ++o.Arrived;
    }
    std::sort(ms.begin(), ms.end());
    o.Median = ms[ms.size() / 2];
    o.P99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    if (o.Arrived > 0)
        o.ArrivedP99 = ms[std::min(o.Arrived - 1, o.Arrived * 99 / 100)];
    return o;
}

struct TFigures {
    double Pings = 0;
    TSustained Lines;
    TOffered Delay;
};

// The receiver's figures under the load as it is now: pings, the flood, and the delay at
// `delayRate`.
TFigures Measure(std::uint16_t port, testsupport::TStation& station, double seconds, double delayRate)
{
    TFigures f;
    bench::TUdpLoad pings;
    pings.EventCode = 0x760;
    f.Pings = bench::AcksPerSecond(port, seconds, pings);
    f.Lines = SustainedLines(port, station, seconds);
    f.Delay = Offered(port, station, delayRate, seconds);
    return f;
}

struct TSupervision {
    double StartMs = 0;   // from the service's launch to its first acknowledgement
    double PassMs = 0;    // engine thread time per second beyond that of a service without the objects
    bool Started = false;
};

// tarvo-service with `objects` objects in its table, idle: its start, then what the
// per-second supervision costs its engine thread, beside a service started alike without
// them, measured over the same seconds.
TSupervision SupervisionInService(int objects, double seconds)
{
    TSupervision s;
    testsupport::TTcpStation station;
    const std::uint16_t withoutPort = testsupport::FreePort();
    TService without(withoutPort, station.Port());
    const std::uint16_t port = testsupport::FreePort();
    TService service(port, station.Port(), [objects](const QString& dataDir) {
        testsupport::FillObjectTable(dataDir + "/" + engine::TObjectTable::kFileName, objects);
    });
    // From the launch: the table was written before it.
    const auto start = Clock::now();
    s.Started = service.Ready();
    s.StartMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!s.Started || !without.Ready())
        return s;
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the start's own work ends
    const auto withBefore = service.EngineThreadTime();
    const auto withoutBefore = without.EngineThreadTime();
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    const auto with = service.EngineThreadTime() - withBefore;
    const auto alone = without.EngineThreadTime() - withoutBefore;
    s.PassMs = std::chrono::duration<double, std::milli>(with - alone).count() / elapsed;
    return s;
}

struct TLongLineStart {
    double Ms = 0;        // from the service's launch to its first acknowledgement
    double CleanMs = 0;   // the same without the line
    long PeakKiB = 0;     // the service's peak memory by then
    long CleanPeakKiB = 0;
    bool Started = false;
};

// tarvo-service started with a settings file holding one line of `mebibytes` MiB (a sound
// file name, far longer than any setting), beside one started alike without it: the time
// to its first acknowledgement, and its peak memory by then.
TLongLineStart StartWithALongSettingsLine(int mebibytes)
{
    TLongLineStart s;
    for (const bool longLine : {false, true}) {
        testsupport::TTcpStation station;
        const std::uint16_t port = testsupport::FreePort();
        TService service(port, station.Port(), [&](const QString& dataDir) {
            // The settings beside the data folder; the data password stored, so that the
            // damaged file leaves it in use.
            QFile file(dataDir + "/../config/machine-registry.ini");
            if (!file.open(QIODevice::Append))
                return;
            file.write(QByteArray("[Software\\Ostrel\\MessageReceiving]\nPassword=sz:") +
                       link::kDefaultReceiverPassword + "\n[Software\\Ostrel\\Sounds]\n");
            if (longLine) {
                file.write("COMSoundFileName=sz:");
                const QByteArray mebibyte(1024 * 1024, 'x');
                for (int i = 0; i < mebibytes; ++i)
                    file.write(mebibyte);
                file.write("\n");
            }
            file.write("COMRepeatSoundInterval=dword:4\n");
        });
        // From the launch: the file was written before it.
        const auto start = Clock::now();
        const bool started = service.Ready();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (longLine ? s.Ms : s.CleanMs) = ms;
        (longLine ? s.PeakKiB : s.CleanPeakKiB) = service.PeakResidentKiB();
        s.Started = started && (s.Started || !longLine);
    }
    return s;
}

// One figure beside its baseline and its goal for the ratio (0: no goal).
void Row(const char* what, double figure, double baseline, double goal, const std::string& note = {})
{
    const double ratio = baseline > 0 ? figure / baseline : 0.0;
    char goalText[48] = "";
    if (goal > 0)
        std::snprintf(goalText, sizeof goalText, ">= %.1f %s", goal, bench::Met(ratio >= goal));
    std::printf("%-70s %10.0f %10.0f %6.2f  %-16s %s\n", what, figure, baseline, ratio, goalText, note.c_str());
}

// A time that never came (its line was lost) shows as "lost".
std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return std::isinf(ms) ? "lost" : text;
}

void OfferedRow(const char* what, const TOffered& o)
{
    std::printf("%-70s %10s %10s         p99 <= 10 ms %-7s (%.0f/s; %zu of %zu lines came, %zu reports resent, %zu never "
                "acknowledged",
                what, Milliseconds(o.Median).c_str(), Milliseconds(o.P99).c_str(), bench::Met(o.Met()), o.Rate, o.Arrived,
                o.Sent, o.Resent, o.Unacknowledged);
    if (o.Arrived < o.Sent && o.Arrived > 0)
        std::printf(", p99 of those %.1f ms", o.ArrivedP99);
    std::printf(")\n");
}

// Without the line as the baseline; goals: no more than twice the time, at most 16 MiB
// more memory, as the line is never held.
void LongLineRows(const TLongLineStart& s, int mebibytes)
{
    char what[100];
    std::snprintf(what, sizeof what, "start with a %d MiB line in the settings file (ms) / without", mebibytes);
    const double ratio = s.CleanMs > 0 ? s.Ms / s.CleanMs : 0.0;
    std::printf("%-70s %10.0f %10.0f %6.2f  <= 2.0 %-9s start to first acknowledgement\n", what, s.Ms, s.CleanMs,
                ratio, bench::Met(s.Started && ratio <= 2.0));
    const long more = s.PeakKiB - s.CleanPeakKiB;
    std::printf("%-70s %10ld %10ld %6.2f  +16 MiB %-7s %ld KiB more\n", "the same: peak memory by then (KiB) / without",
                s.PeakKiB, s.CleanPeakKiB, s.CleanPeakKiB > 0 ? static_cast<double>(s.PeakKiB) / s.CleanPeakKiB : 0.0,
                bench::Met(s.Started && more <= 16 * 1024), more);
}

std::string RangeNote(const TRange& r, std::size_t runs)
{
    char text[64];
    std::snprintf(text, sizeof text, "median of %zu: %.2f to %.2f", runs, r.Low, r.High);
    return text;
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
    if (argc >= 4 && std::string(argv[1]) == "--drain") {
        for (int run = 0; run < std::stoi(argv[3]); ++run)
            std::printf("%.0f\n", DrainPerSecond(std::stoul(argv[2]), argc < 5 || std::string(argv[4]) != "after"));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--settings-line") {
        const int mebibytes = std::stoi(argv[2]);
        const TLongLineStart s = StartWithALongSettingsLine(mebibytes);
        LongLineRows(s, mebibytes);
        return s.Started ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--pings") {
        testsupport::TTcpStation station;
        const std::uint16_t port = testsupport::FreePort();
        TService service(port, station.Port());
        if (!service.Ready())
            return 1;
        bench::TUdpLoad pings;
        pings.EventCode = 0x760;
        std::printf("%.0f\n", bench::AcksPerSecond(port, std::stod(argv[2]), pings));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--offered") {
        platform::RaiseOpenFileLimit();
        testsupport::TTcpStation station;
        const std::uint16_t port = testsupport::FreePort();
        TService service(port, station.Port());
        if (!service.Ready())
            return 1;
        Offered(port, station, 2000, static_cast<double>(kOfferedDevices) / 2000);
        OfferedRow("events offered: median, p99 send to line (ms)", Offered(port, station, std::stod(argv[2]), std::stod(argv[3])));
        return 0;
    }
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    const std::uint64_t files = platform::RaiseOpenFileLimit(); // the service inherits it
    const double seconds = smoke ? 0.3 : 3;
    const int connectionsWanted = static_cast<int>(std::min<std::uint64_t>(smoke ? 200 : 10000, files - 400));
    constexpr int kPingPeriodSeconds = 30;
    const int supervised = smoke ? 1000 : 100000;
    const std::size_t drainRuns = smoke ? 1 : 5;
    const std::vector<std::size_t> drainSizes = smoke ? std::vector<std::size_t>{100} : std::vector<std::size_t>{1000, 10000};

    const bench::TEchoLimit echo = bench::EchoLimit(seconds);
    const double pingPong = bench::PingPongLimit(seconds);

    // Lines already waiting: each run a service of its own, started with the file.
    struct TDrainFigure {
        std::size_t Lines;
        bool RightAfterStart;
        TRange Ratio;
        double PerSecond;
    };
    std::vector<TDrainFigure> drains;
    for (const bool rightAfterStart : {true, false}) {
        for (const std::size_t lines : drainSizes) {
            std::vector<double> ratios;
            std::vector<double> rates;
            for (std::size_t run = 0; run < drainRuns; ++run) {
                rates.push_back(DrainPerSecond(lines, rightAfterStart));
                ratios.push_back(rates.back() / pingPong);
            }
            drains.push_back({lines, rightAfterStart, RangeOf(ratios), RangeOf(rates).Median});
        }
    }

    testsupport::TTcpStation station;
    const std::uint16_t port = testsupport::FreePort();
    TService service(port, station.Port());
    if (!service.Ready()) {
        std::fprintf(stderr, "tarvo-service did not acknowledge a report\n");
        return 1;
    }
    WaitForLines(station, 1);
    {
        // Every offered device known to the receiver before the clock runs.
        const TOffered warmUp = Offered(port, station, 2000, static_cast<double>(kOfferedDevices) / 2000);
        (void)warmUp;
    }
    // The smoke run only checks that this works, without a storm of resent reports.
    const double offeredShare = smoke ? 0.1 : 0.8;
    const TOffered offered = Offered(port, station, offeredShare * pingPong, seconds);
    const double delayRate = pingPong / 5;

    // Without the connections before and after them: the better of the two is the figure,
    // so a moment of other load on the machine does not pass for the connections' cost.
    const TFigures before = Measure(port, station, seconds, delayRate);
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

    const TSupervision supervision = SupervisionInService(supervised, smoke ? 0.5 : 5);
    const int longLineMiB = smoke ? 4 : 64;
    const TLongLineStart longLine = StartWithALongSettingsLine(longLineMiB);

    std::printf("%-70s %10s %10s %6s  %s\n", "tarvo-service on 127.0.0.1, as shipped", "figure", "baseline", "ratio",
                "goal");
    for (const TDrainFigure& d : drains) {
        char what[100];
        std::snprintf(what, sizeof what, "%zu lines waiting in TCP.buf drained (/s) %s / ping-pong", d.Lines,
                      d.RightAfterStart ? "right after the start" : "after the start's work");
        Row(what, d.PerSecond, pingPong, 0.8, RangeNote(d.Ratio, drainRuns));
    }
    {
        char what[100];
        std::snprintf(what, sizeof what, "events offered at %.1f x ping-pong: median, p99 send to line (ms)", offeredShare);
        OfferedRow(what, offered);
    }
    Row("UDP pings acknowledged (/s) / best bare echo server of 1-8 threads", alone.Pings, echo.PerSecond, 0.5);
    Row("flood, devices resending after 200 ms: lines (/s) / ping-pong", alone.Lines.LinesPerSecond, pingPong, 0,
        "no goal: the resend pause against the 1 000-line buffer sets it");
    char with[100];
    std::snprintf(with, sizeof with, "with %d connections held: UDP pings (/s) / without", held);
    Row(with, loaded.Pings, alone.Pings, 0.8);
    std::snprintf(with, sizeof with, "with %d connections held: flood lines (/s) / without", held);
    Row(with, loaded.Lines.LinesPerSecond, alone.Lines.LinesPerSecond, 0.8);
    OfferedRow("events offered at 1/5 of the ping-pong: median, p99 send to line (ms)", alone.Delay);
    OfferedRow("the same with the connections held", loaded.Delay);
    std::printf("%-70s %10.0f %10s         start to first acknowledgement\n",
                supervised == 100000 ? "start with 100 000 objects (ms)" : "start with the objects (ms)",
                supervision.StartMs, "");
    std::printf("%-70s %10.2f %10s         engine thread time per second beyond the service without them\n",
                "supervision pass over them inside the running service (ms)", supervision.PassMs, "");
    LongLineRows(longLine, longLineMiB);
    std::printf("\n");
    std::printf("%-70s %10.0f\n", "raw TCP ping-pong, best of four (lines/s): the forwarding baseline", pingPong);
    for (std::size_t i = 0; i < std::size(bench::kEchoThreads); ++i) {
        char label[80];
        std::snprintf(label, sizeof label, "bare UDP echo server, %d thread(s) (answers/s)", bench::kEchoThreads[i]);
        std::printf("%-70s %10.0f%s\n", label, echo.ByThreads[i],
                    bench::kEchoThreads[i] == echo.Threads ? "   the baseline" : "");
    }
    std::printf("%-70s %10d of %d opened, %d wanted\n", "device TCP connections held, a ping every 30 s each", held,
                opened, connectionsWanted);
    if (held > 0)
        std::printf("%-70s %10.1f\n", "service memory per device connection (KiB)",
                    static_cast<double>(residentHeld - residentBefore) / held);
    const bool complete = std::ranges::all_of(std::array{before, loaded, after}, [](const TFigures& f) {
        return f.Lines.Lines >= static_cast<std::size_t>(f.Lines.Acked);
    });
    std::printf("%-70s %10s\n", "every acknowledged event reached the station", complete ? "yes" : "NO");
    const bool drained = std::ranges::all_of(drains, [](const TDrainFigure& d) { return d.PerSecond > 0; });
    return before.Lines.Lines > 0 && complete && drained && supervision.Started && longLine.Started ? 0 : 1;
}
