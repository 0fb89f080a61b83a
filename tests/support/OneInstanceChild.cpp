// A program guarded like the receiver, for the single-instance tests: prints "first" when
// it holds the lock (then "show" for every request of a later start) and, when it handed
// over, "another" with what it learnt: "shown", "starting" or "unanswered", the running
// one's pid and data folder. A guard that cannot work ends it with the reason and status 1.
// Arguments: the data folder it tells later starts of, and "starting" to stay starting.
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    using tarvo::platform::TmxOneInstance;
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    TmxOneInstance guard(TmxOneInstance::TitleOf(QCoreApplication::applicationFilePath()));
    guard.SetDataFolder(arguments.value(1));
    guard.SetStarting(arguments.value(2) == QLatin1String("starting"));
    QString error;
    switch (guard.Loaded(&error)) {
    case TmxOneInstance::TOutcome::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    case TmxOneInstance::TOutcome::Another: {
        const TmxOneInstance::TRunningInstance& running = guard.Running();
        const char* how = !running.Answered ? "unanswered" : running.Shown ? "shown" : "starting";
        std::printf("another %s %lld %s\n", how, static_cast<long long>(running.Pid), qPrintable(running.DataFolder));
        return 0;
    }
    case TmxOneInstance::TOutcome::First:
        break;
    }
    QObject::connect(&guard, &TmxOneInstance::ShowRequested, [] {
        std::printf("show\n");
        std::fflush(stdout);
    });
    std::printf("first %s\n", qPrintable(guard.Title()));
    std::fflush(stdout);
    return app.exec();
}
