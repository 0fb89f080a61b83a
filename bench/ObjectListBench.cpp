// Panels asking for the object list beside the devices, tarvo-service as a process of its
// own with 1 000 objects in its table: 20 authenticated panels each write "GetObjectList"
// 2 000 times, once reading everything that comes back and checking that each list
// arrives whole, and once reading nothing at all. Meanwhile one device sends event reports
// of the objects in the table, each after the acknowledgement of the one before (see
// bench::ProbeAcks), and a station acknowledges every line the service forwards.
//
// Figures: the device's acknowledgement time beside the same probe with no panel
// connected (goal: a median of at most 5 ms), the service's peak memory (goal: under
// 300 MB), the lists the reading panels received whole and how fast, and the panels the
// service dropped (its log says so).
//
//   tarvo_object_list_bench [--smoke]   (--smoke: a short run that only checks it works)
#include "bench/Baselines.h"
#include "engine/ObjectTable.h"
#include "link/LinkAuth.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/LinkPeers.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/Stations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

struct TRun {
    int Objects = 1000;
    int Panels = 20;
    int Requests = 2000;
    std::chrono::seconds ReadingLimit{60};  // the reading panels: until every list came, or this long
    std::chrono::seconds NotReading{20};    // the panels that read nothing: this long
    std::chrono::seconds Quiet{4};          // the probe with no panel connected
};

constexpr double kAckGoalMs = 5;
constexpr long kMemoryGoalMiB = 300;

struct TResult {
    bench::TAckProbe Probe;
    long PeakKiB = 0;
    long Whole = 0;
    long Broken = 0;
    double Seconds = 0;
    int Dropped = 0;
    bool Ok = false;
};

// A service of its own with `run.Objects` objects; `panels` (0: none) panels that read or
// not, for as long as the run says.
TResult Measure(const TRun& run, int panels, bool reading)
{
    TResult result;
    QTemporaryDir dir;
    const std::uint16_t devicePort = testsupport::FreePort();
    const std::uint16_t linkPort = testsupport::FreePort();
    testsupport::TTcpStation station;
    const QString data = dir.filePath("data");
    const QString config = dir.filePath("config");
    QDir().mkpath(data);
    if (!testsupport::WriteServiceSettings(config, devicePort, station.Port()) ||
        !testsupport::FillObjectTable(data + "/" + engine::TObjectTable::kFileName, run.Objects)) {
        std::fprintf(stderr, "cannot prepare the service's folders\n");
        return result;
    }
    testsupport::TServiceProcess service(QStringLiteral(TARVO_SERVICE_BINARY), dir.path(), data, config, linkPort);
    const auto cookie = service.Start()
                            ? link::linkauth::ReadLinkCookie(config + "/" + link::linkauth::kCookieFileName)
                            : std::nullopt;
    if (!cookie) {
        std::fprintf(stderr, "the service did not start\n");
        return result;
    }
    testsupport::TObjectListPanel::TOptions options;
    options.Requests = run.Requests;
    options.Reads = reading;
    std::vector<std::unique_ptr<testsupport::TObjectListPanel>> list;
    for (int i = 0; i < panels; ++i) {
        list.push_back(std::make_unique<testsupport::TObjectListPanel>(linkPort, *cookie, run.Objects, options));
        if (!list.back()->Connected()) {
            std::fprintf(stderr, "panel %d could not connect\n", i + 1);
            return result;
        }
    }
    const auto count = [&](long (testsupport::TObjectListPanel::*figure)() const) {
        long sum = 0;
        for (const auto& panel : list)
            sum += (panel.get()->*figure)();
        return sum;
    };
    const auto start = Clock::now();
    const auto duration = panels == 0 ? run.Quiet : reading ? run.ReadingLimit : run.NotReading;
    // The reports are of the objects in the table, so every list holds the same objects.
    result.Probe = bench::ProbeAcks(devicePort, duration, 1, run.Objects, [&] {
        return reading && std::all_of(list.begin(), list.end(), [](const auto& panel) { return panel->Done(); });
    });
    result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.PeakKiB = testsupport::PeakResidentKiB(service.Pid());
    result.Whole = count(&testsupport::TObjectListPanel::Whole);
    result.Broken = count(&testsupport::TObjectListPanel::Broken);
    for (auto& panel : list)
        panel->Stop();
    result.Ok = service.Stop() == 0;
    result.Dropped = static_cast<int>(service.Stderr().count("the panel does not read its lines"));
    return result;
}

void Print(const char* what, const TResult& r)
{
    const double median = r.Probe.At(0.5);
    std::printf("%-34s %8.1f %8.1f %8.1f %10d %9.0f %-8s\n", what, median, r.Probe.At(0.99),
                r.Probe.Ms.empty() ? 0.0 : r.Probe.Ms.back(), r.Probe.Unanswered, r.PeakKiB / 1024.0,
                bench::Met(median <= kAckGoalMs && r.Probe.Unanswered == 0 && r.PeakKiB / 1024 < kMemoryGoalMiB));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TRun run;
    if (argc > 1 && std::string(argv[1]) == "--smoke") {
        run.Panels = 4;
        run.Requests = 50;
        run.ReadingLimit = run.NotReading = run.Quiet = std::chrono::seconds(2);
    }
    std::printf("%d objects; %d panels, each \"GetObjectList\" %d times; one device reporting meanwhile\n", run.Objects,
                run.Panels, run.Requests);
    std::printf("goal: acknowledgement median <= %.0f ms, none unanswered, peak memory < %ld MB\n\n", kAckGoalMs,
                kMemoryGoalMiB);
    std::printf("%-34s %8s %8s %8s %10s %9s %-8s\n", "device acknowledgement time (ms)", "median", "p99", "max",
                "unanswered", "peak MiB", "goal");
    const TResult quiet = Measure(run, 0, false);
    Print("no panel connected", quiet);
    const TResult reading = Measure(run, run.Panels, true);
    Print("panels reading", reading);
    const TResult deaf = Measure(run, run.Panels, false);
    Print("panels not reading", deaf);

    const long wanted = static_cast<long>(run.Panels) * run.Requests;
    std::printf("\nreading panels: %ld of %ld lists whole, %ld broken, in %.1f s (%.0f lists/s); %d dropped\n",
                reading.Whole, wanted, reading.Broken, reading.Seconds, reading.Whole / reading.Seconds, reading.Dropped);
    std::printf("panels not reading: %d of %d dropped for not reading, over %.0f s\n", deaf.Dropped, run.Panels,
                deaf.Seconds);
    return quiet.Ok && reading.Ok && deaf.Ok ? 0 : 1;
}
