// Lines per second forwarded over TCP to a loopback station that acknowledges each line
// at once, with the durable buffer on and off, beside a raw TCP ping-pong of the same line
// size: the stop-and-wait limit of this machine.
#include "bench/Baselines.h"
#include "engine/Forwarding.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*.info=false"));
    const double raw = bench::PingPongPerSecond(kLines);
    const double volatileBuffer = ForwardedPerSecond(false);
    const double durableBuffer = ForwardedPerSecond(true);
    std::printf("%-50s %10.0f\n", "raw TCP ping-pong, 21-byte lines (lines/s)", raw);
    std::printf("%-50s %10.0f   %5.2f of raw\n", "forwarded, buffer in memory only (lines/s)", volatileBuffer,
                volatileBuffer / raw);
    std::printf("%-50s %10.0f   %5.2f of raw\n", "forwarded, durable buffer (lines/s)", durableBuffer,
                durableBuffer / raw);
    return 0;
}
