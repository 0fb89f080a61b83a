// tarvo: the standalone receiver, the engine and the operator's windows in one process.
// One instance per user: a second start asks the first to show its window, says which
// receiver runs and ends. The engine runs on a thread of its own; the windows on the main
// thread. A stop request (SIGTERM, SIGINT, SIGHUP) ends it cleanly at any moment, also
// while a box holds up its start.
#include "apps/tarvo/Receiver.h"
#include "receiver/catalogue/PluginLibraries.h"
#include "receiver/main/ProgramSetup.h"

#include "link/Settings.h"
#include "platform/CommandLine.h"
#include "platform/LogSink.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

bool SameFolder(const QString& a, const QString& b)
{
    const QFileInfo x(a);
    const QFileInfo y(b);
    if (x.exists() && y.exists())
        return x.canonicalFilePath() == y.canonicalFilePath();
    return QDir::cleanPath(x.absoluteFilePath()) == QDir::cleanPath(y.absoluteFilePath());
}

// A later start says which receiver runs and what became of its window.
void SayWhoRuns(const tarvo::platform::TmxOneInstance::TRunningInstance& running, const QString& dataDir)
{
    QStringList about;
    if (running.Pid > 0)
        about << QStringLiteral("pid %1").arg(running.Pid);
    if (!running.DataFolder.isEmpty())
        about << QStringLiteral("data folder %1").arg(running.DataFolder);
    const QString who = about.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(about.join(QStringLiteral(", ")));
    const char* window = !running.Answered ? "it did not answer, so its window may not have been shown"
                         : running.Shown   ? "its window was shown"
                                           : "it is still starting, and shows its window when it has started";
    qWarning("tarvo: a receiver already runs for this user%s; %s", qPrintable(who), window);
    if (!running.DataFolder.isEmpty() && !SameFolder(running.DataFolder, dataDir))
        qWarning("tarvo: the data folder %s of this start is not used: one receiver runs per user", qPrintable(dataDir));
}

} // namespace

int main(int argc, char** argv)
{
    using namespace tarvo;
    // A closed reader of our output must never end the reception of alarms.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Logging never waits for the reader of the log, which may have stopped reading: the
    // engine's thread logs every event.
    platform::TLogSink log(STDERR_FILENO);
    log.Install();
    QApplication::setApplicationName(QStringLiteral("tarvo"));
    QApplication::setApplicationVersion(link::GetProgramVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The TARVO alarm receiver with its windows.\n"
        "\n"
        "Defaults: data folder $XDG_DATA_HOME/tarvo, settings $XDG_CONFIG_HOME/Ostrel/registry.ini.\n"
        "Environment: TARVO_DATA_DIR and TARVO_CONFIG_DIR stand for --data-dir and --config-dir.\n"
        "A second start for the same user shows the running receiver's window, says which runs, and ends."));
    platform::AddCommonOptions(parser);
    // Before the application object, which needs a display.
    if (const auto status =
            receiver::ParseProgramCommandLine(parser, platform::WindowProgramArguments(argc, argv), "tarvo"))
        return *status;
    if (const auto status = receiver::CheckDisplay(argc, argv, "tarvo"))
        return *status;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // only Exit ends the receiver

    const platform::Paths paths =
        platform::Paths::Resolve(app.arguments(), platform::TProgramKind::User, QApplication::applicationDirPath());

    // One receiver per user and program name; a second start hands over to the first.
    platform::TmxOneInstance guard(platform::TmxOneInstance::TitleOf(QString::fromLocal8Bit(argv[0])));
    guard.SetDataFolder(paths.DataDir());
    guard.SetStarting(true);
    QString error;
    switch (guard.Loaded(&error)) {
    case platform::TmxOneInstance::TOutcome::Failed:
        std::fprintf(stderr, "tarvo: %s\n", qPrintable(error));
        return 1;
    case platform::TmxOneInstance::TOutcome::Another:
        SayWhoRuns(guard.Running(), paths.DataDir());
        return 0;
    case platform::TmxOneInstance::TOutcome::First:
        break;
    }
    // A hang-up or stop request (the session ending, `kill`) ends the receiver as Exit does;
    // one that comes while a box holds up the start closes it and ends the receiver once
    // the start has returned.
    receiver::TProgramStop stop;

    const std::unique_ptr<receiver::IUiServices> ui = receiver::CreateQtUiServices();
    standalone::TStandaloneReceiver standalone(paths, *ui,
                                               receiver::PluginFolder(app.arguments(), QApplication::applicationDirPath()));
    // The desktop session starts this receiver with the folders it was given.
    standalone.SetAutostart(QApplication::applicationFilePath(),
                            platform::GivenFolderArguments(parser, {QStringLiteral("data-dir"), QStringLiteral("config-dir"),
                                                                    QStringLiteral("plugin-dir")}));
    if (!standalone.Start(&error)) {
        receiver::ReportStartFailure("tarvo", error, *ui);
        return 1;
    }
    if (stop.Requested()) {
        standalone.Stop();
        return 0;
    }
    receiver::TMainFrm& window = standalone.Window();
    stop.SetWindow(&window);
    qInfo("tarvo %s: receiving", qPrintable(QApplication::applicationVersion()));
    QObject::connect(&guard, &platform::TmxOneInstance::ShowRequested, &window, [&window] {
        qInfo("tarvo: a later start asked for the window");
        window.ShowTarvoMnuClick();
    });
    guard.SetStarting(false);

    const int status = QApplication::exec();
    standalone.Stop();
    return status;
}
