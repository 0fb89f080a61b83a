// tarvo: the standalone receiver, the engine and the operator's windows in one process.
// One instance per user: a second start asks the first to show its window and ends.
// The engine runs on a thread of its own; the windows on the main thread.
#include "apps/tarvo/Receiver.h"
#include "receiver/PluginLibraries.h"
#include "receiver/ProgramSetup.h"

#include "link/Settings.h"
#include "platform/CommandLine.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignals.h"

#include <QApplication>
#include <QCommandLineParser>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace tarvo;
    // A closed reader of our output must never end the reception of alarms.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarvo"));
    QApplication::setApplicationVersion(link::GetProgramVersion());
    QApplication::setQuitOnLastWindowClosed(false); // only Exit ends the receiver

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The TARVO alarm receiver with its windows.\n"
        "\n"
        "Defaults: data folder $XDG_DATA_HOME/tarvo, settings $XDG_CONFIG_HOME/Ostrel/registry.ini.\n"
        "Environment: TARVO_DATA_DIR and TARVO_CONFIG_DIR stand for --data-dir and --config-dir.\n"
        "A second start for the same user shows the running receiver's window and ends."));
    platform::AddCommonOptions(parser);
    if (const auto status = receiver::ParseProgramCommandLine(parser, app.arguments(), "tarvo"))
        return *status;

    // One receiver per user and program name; a second start hands over to the first.
    platform::TmxOneInstance guard(platform::TmxOneInstance::TitleOf(QString::fromLocal8Bit(argv[0])));
    QString error;
    switch (guard.Loaded(&error)) {
    case platform::TmxOneInstance::TOutcome::Failed:
        std::fprintf(stderr, "tarvo: %s\n", qPrintable(error));
        return 1;
    case platform::TmxOneInstance::TOutcome::Another:
        return 0;
    case platform::TmxOneInstance::TOutcome::First:
        break;
    }

    const std::unique_ptr<receiver::IUiServices> ui = receiver::CreateQtUiServices();
    standalone::TStandaloneReceiver standalone(
        platform::Paths::Resolve(app.arguments(), platform::TProgramKind::User, QApplication::applicationDirPath()),
        *ui, receiver::PluginFolder(app.arguments(), QApplication::applicationDirPath()));
    // The desktop session starts this receiver with the folders it was given.
    standalone.SetAutostart(QApplication::applicationFilePath(),
                            platform::GivenFolderArguments(parser, {QStringLiteral("data-dir"), QStringLiteral("config-dir"),
                                                                    QStringLiteral("plugin-dir")}));
    if (!standalone.Start(&error)) {
        receiver::ReportStartFailure("tarvo", error, *ui);
        return 1;
    }
    receiver::TMainFrm& window = standalone.Window();
    qInfo("tarvo %s: receiving", qPrintable(QApplication::applicationVersion()));
    QObject::connect(&guard, &platform::TmxOneInstance::ShowRequested, &window, [&window] {
        qInfo("tarvo: a later start asked for the window");
        window.ShowTarvoMnuClick();
    });
    // A hang-up or stop request (the session ending, `kill`) ends the receiver as Exit does;
    // before the window is ready, when Exit does nothing yet, it ends it all the same.
    const platform::TStopSignals stopSignals({SIGTERM, SIGINT, SIGHUP}, [&window] { window.StopRequested(); });

    const int status = QApplication::exec();
    standalone.Stop();
    return status;
}
