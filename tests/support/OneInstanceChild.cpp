// A program guarded like the receiver, for the single-instance tests: prints "first" when
// it holds the lock (then "show" for every request of a later start) and "another" when it
// handed over; a guard that cannot work ends it with the reason and status 1.
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    using tarvo::platform::TmxOneInstance;
    QCoreApplication app(argc, argv);
    TmxOneInstance guard(TmxOneInstance::TitleOf(QCoreApplication::applicationFilePath()));
    QString error;
    switch (guard.Loaded(&error)) {
    case TmxOneInstance::TOutcome::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    case TmxOneInstance::TOutcome::Another:
        std::printf("another\n");
        return 0;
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
