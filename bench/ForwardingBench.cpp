// Lines per second forwarded over TCP to a loopback station that acknowledges each line
// at once, with the durable buffer on and off, beside a raw TCP ping-pong of the same line
// size: the stop-and-wait limit of this machine. Like the ping-pong, whose best of four runs
// is the baseline, each forwarded figure is the best of four runs, the two kinds taken in
// turn so that a busy moment of the machine weighs on both alike. Then what acknowledging a report only
// once its line is on disk costs: UDP event reports acknowledged per second by the engine
// with its buffer files and with its buffers in memory only, beside appending a line and
// flushing it to disk, this disk's limit for one report at a time. And the drain of lines
// that waited in the buffer file at the start, each marked in the file once acknowledged.
#include "bench/Baselines.h"
#include "engine/Forwarding.h"
#include "engine/MainDM.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/Stations.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

// Forwarding over TCP to the station on 127.0.0.1:`port`, without heartbeats.
link::TSettings StationSettings(std::uint16_t port)
{
    link::TSettings settings;
    settings.ExternalTCP.Host = "127.0.0.1";
    settings.ExternalTCP.Port = port;
    settings.ExternalTCP.HeartbeatIntervalMs = 0;
    return settings;
}

double ForwardedPerSecond(bool durable)
{
    QTemporaryDir dir;
    testsupport::TTcpStation station;
    link::TSettings settings = StationSettings(station.Port());
    TQuietHost host;
    engine::TForwarder forwarder(settings, host, nullptr, durable ? dir.path() : QString());
    forwarder.Start();
    forwarder.ConnectExternalTCP();
    if (!QTest::qWaitFor([&] { return forwarder.ExternalTCPIsConnected(); }, 5000))
        return 0;
    codec::TMyMessage event;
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

// Lines per second drained from a buffer file of kLines lines loaded at the start: from the
// first line's arrival at the station to the last one's.
double DrainedPerSecond()
{
    QTemporaryDir dir;
    {
        QFile file(dir.filePath(QLatin1String(engine::TForwarder::kTcpBufferFile)));
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        const std::string line = "5011 1804D2E13001015\x14\r\n";
        for (int i = 0; i < kLines; ++i)
            file.write(line.data(), static_cast<qint64>(line.size()));
    }
    testsupport::TTcpStation station;
    link::TSettings settings = StationSettings(station.Port());
    TQuietHost host;
    engine::TForwarder forwarder(settings, host, nullptr, dir.path());
    // More lines than a buffer takes, which the load warns of.
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*.info=false\ntarvo.forwarding.warning=false"));
    forwarder.Start();
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*.info=false"));
    forwarder.ConnectExternalTCP();
    if (!QTest::qWaitFor([&] { return station.LineCount() >= static_cast<std::size_t>(kLines); }, 10000))
        return 0;
    const auto times = station.Times();
    return (kLines - 1) / std::chrono::duration<double>(times.back() - times.front()).count();
}

// Appends of one forwarding line, each flushed to disk, per second.
double FlushedAppendsPerSecond(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/append.buf"));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const char line[] = "5011 1804D2E13001015\x14\r\n";
    constexpr int kAppends = 2000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kAppends; ++i) {
        if (::write(fd, line, sizeof line - 1) < 0 || ::fdatasync(fd) != 0)
            break;
    }
    const double perSecond = kAppends / (clock.nsecsElapsed() / 1e9);
    ::close(fd);
    return perSecond;
}

// `events` distinct event reports from the simulated devices, each device sending its next
// once the last is acknowledged; acknowledgements per second.
double BurstAcksPerSecond(std::uint16_t port, int events)
{
    const std::vector<int> sockets = bench::DeviceSockets(port);
    int sent = 0;
    int acked = 0;
    const auto sendNext = [&](int fd) {
        const std::string frame = bench::Frame(static_cast<std::uint16_t>(1 + sent), 0x100 + sent);
        ++sent;
        ::send(fd, frame.data(), frame.size(), 0);
    };
    std::vector<pollfd> polls;
    for (const int fd : sockets) {
        polls.push_back({fd, POLLIN, 0});
        sendNext(fd);
    }
    QElapsedTimer clock;
    clock.start();
    while (acked < events && clock.elapsed() < 10000) {
        if (::poll(polls.data(), polls.size(), 200) <= 0)
            continue;
        for (const pollfd& p : polls) {
            char ack[16];
            if ((p.revents & POLLIN) && ::recv(p.fd, ack, sizeof ack, MSG_DONTWAIT) == 6 && ++acked + bench::kDevices <= events)
                sendNext(p.fd);
        }
    }
    const double perSecond = acked / (clock.nsecsElapsed() / 1e9);
    bench::CloseAll(sockets);
    return perSecond;
}

// The engine with UDP listeners and forwarding to a silent loopback station, fed by the
// simulated devices from another thread: bursts that fill the empty buffer, cleared
// between bursts, so the figure is the engine's intake, not the station's pace.
double EventAcksPerSecond(bool inMemoryOnly)
{
    testsupport::TTcpStation station;
    station.SetPolicy(testsupport::TAckPolicy::None);
    testsupport::TEngineFixture fixture;
    fixture.Options.BuffersInMemoryOnly = inMemoryOnly;
    const quint16 port = testsupport::FreePort();
    fixture.PresetListeners(port);
    fixture.PresetForwardingTcp(station.Port());
    if (!fixture.Create().StartEngine() ||
        !QTest::qWaitFor([&] { return fixture.Engine().Forwarder().ExternalTCPIsConnected(); }, 5000))
        return 0;
    constexpr int kBursts = 10;
    double sum = 0;
    std::thread driver([&] {
        for (int i = 0; i < kBursts; ++i) {
            sum += BurstAcksPerSecond(port, static_cast<int>(engine::TBuffer::kCapacity) - bench::kDevices);
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      [&] { fixture.Engine().Forwarder().DeleteComAndTCPList(); },
                                      Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    driver.join();
    return sum / kBursts;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*.info=false"));
    const double raw = bench::PingPongLimit(3);
    double volatileBuffer = 0;
    double durableBuffer = 0;
    double drained = 0;
    for (int i = 0; i < 4; ++i) {
        volatileBuffer = std::max(volatileBuffer, ForwardedPerSecond(false));
        durableBuffer = std::max(durableBuffer, ForwardedPerSecond(true));
        drained = std::max(drained, DrainedPerSecond());
    }
    std::printf("%-50s %10.0f\n", "raw TCP ping-pong, 21-byte lines, best (lines/s)", raw);
    std::printf("%-50s %10.0f   %5.2f of raw\n", "forwarded, buffer in memory only (lines/s)", volatileBuffer,
                volatileBuffer / raw);
    std::printf("%-50s %10.0f   %5.2f of raw   goal >= 0.8 %s   %5.2f of memory only\n",
                "forwarded, durable buffer (lines/s)", durableBuffer, durableBuffer / raw,
                bench::Met(durableBuffer / raw >= 0.8), durableBuffer / volatileBuffer);
    std::printf("%-50s %10.0f   %5.2f of raw   %5.2f of memory only\n", "drained from the file loaded at start (lines/s)",
                drained, drained / raw, drained / volatileBuffer);

    QTemporaryDir folder;
    const double flushed = FlushedAppendsPerSecond(folder.path());
    const double memory = EventAcksPerSecond(true);
    const double disk = EventAcksPerSecond(false);
    std::printf("%-56s %10.0f\n", "one line appended and flushed to disk (per second)", flushed);
    std::printf("%-56s %10.0f\n", "UDP events acknowledged, buffer in memory only (/s)", memory);
    std::printf("%-56s %10.0f   %5.2f of memory only, %.1f x one flushed append at a time\n",
                "UDP events acknowledged, buffer on disk (/s)", disk, disk / memory, disk / flushed);
    return 0;
}
