// Cost of one pass of the per-second supervision over 100 000 objects, and of an
// engine start that loads them.
#include "bench/Baselines.h"
#include "engine/MainDM.h"
#include "tests/support/EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

// Measures two costs with a manual clock and prints both in milliseconds: an engine start that
// loads a generated table of 100 000 objects, and the average of 50 supervision passes, each run
// after the clock is advanced by 1000.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Switches off the engine's log categories so that log output does not add to the measured
    // times.
    QLoggingCategory::setFilterRules(QStringLiteral("tarvo.*=false"));
    constexpr int kObjects = 100000;
    tarvo::testsupport::TEngineFixture fixture;
    fixture.ManualClock = true;
    // The table is written before Create so that the start has every row to load; a failed write
    // ends with exit code 1.
    if (!tarvo::testsupport::FillObjectTable(fixture.Dir.filePath(tarvo::engine::TObjectTable::kFileName), kObjects))
        return 1;

    QElapsedTimer clock;
    clock.start();
    // The start time covers Create as well as StartEngine.
    tarvo::engine::TMainDataModule& engine = fixture.Create();
    if (!engine.StartEngine())
        return 1;
    const double startMs = clock.nsecsElapsed() / 1e6;

    constexpr int kPasses = 50;
    clock.restart();
    for (int i = 0; i < kPasses; ++i) {
        fixture.Advance(1000);
        engine.CheckTimeoutTimerTimer();
    }
    // The total divided by the pass count; for example, 250 ms over 50 passes prints 5.00.
    const double passMs = clock.nsecsElapsed() / 1e6 / kPasses;
    std::printf("%-52s %10.1f\n", "engine start with 100 000 objects (ms)", startMs);
    std::printf("%-52s %10.2f\n", "one supervision pass over 100 000 objects (ms)", passMs);
    return 0;
}
