// tarvo-panel: the receiver's windows for the engine that runs in tarvo-service on this
// computer, over the authenticated loopback link. Any number of panels may run at once.
// The windows and the link client run on the main thread. A stop request (SIGTERM,
// SIGINT, SIGHUP) ends it cleanly at any moment, also while a box holds up its start.
#include "apps/tarvo-panel/Panel.h"
#include "receiver/catalogue/PluginLibraries.h"
#include "receiver/main/ProgramSetup.h"

#include "link/Settings.h"
#include "platform/CommandLine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace tarvo;
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("tarvo-panel"));
    QApplication::setApplicationVersion(link::GetProgramVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A panel of the TARVO alarm receiver: its windows for tarvo-service on this computer.\n"
        "\n"
        "Defaults: settings $XDG_CONFIG_HOME/Ostrel/registry.ini, the service on 127.0.0.1:%1 with\n"
        "its cookie %2 (readable by the group tarvo).")
                                         .arg(link::kDefaultLinkPort)
                                         .arg(panel::DefaultCookieFile()));
    platform::AddCommonOptions(parser);
    parser.addOption({QStringLiteral("link-port"), QStringLiteral("The service's link port."), QStringLiteral("PORT")});
    parser.addOption({QStringLiteral("cookie-file"), QStringLiteral("The service's link cookie."), QStringLiteral("FILE")});
    // Before the application object, which needs a display.
    if (const auto status =
            receiver::ParseProgramCommandLine(parser, platform::WindowProgramArguments(argc, argv), "tarvo-panel"))
        return *status;
    panel::TPanelOptions options;
    if (QString portError; !platform::PortOption(parser, QStringLiteral("link-port"), &options.LinkPort, &portError))
        return platform::UsageError(parser, "tarvo-panel", portError);
    if (const auto status = receiver::CheckDisplay(argc, argv, "tarvo-panel"))
        return *status;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // only Exit ends the panel
    if (parser.isSet(QStringLiteral("cookie-file")))
        options.CookieFile = QFileInfo(parser.value(QStringLiteral("cookie-file"))).absoluteFilePath();
    options.PluginFolder = receiver::PluginFolder(app.arguments(), QApplication::applicationDirPath());
    // The desktop session starts this panel with what it was given.
    options.AutostartExecutable = QApplication::applicationFilePath();
    options.AutostartArguments = platform::GivenFolderArguments(
        parser, {QStringLiteral("data-dir"), QStringLiteral("config-dir"), QStringLiteral("plugin-dir"),
                 QStringLiteral("cookie-file")});
    if (parser.isSet(QStringLiteral("link-port")))
        options.AutostartArguments << QStringLiteral("--link-port") << QString::number(options.LinkPort);

    // A hang-up or stop request (the session ending, `kill`) ends the panel as Exit does;
    // one that comes while a box holds up the start closes it and ends the panel once the
    // start has returned.
    receiver::TProgramStop stop;

    const std::unique_ptr<receiver::IUiServices> ui = receiver::CreateQtUiServices();
    panel::TPanelReceiver receiver(
        platform::Paths::Resolve(app.arguments(), platform::TProgramKind::User, QApplication::applicationDirPath()),
        *ui, options);
    QString error;
    if (!receiver.Start(&error)) {
        receiver::ReportStartFailure("tarvo-panel", error, *ui);
        return 1;
    }
    if (stop.Requested()) {
        receiver.Stop();
        return 0;
    }
    receiver::TMainFrm& window = receiver.Window();
    stop.SetWindow(&window);
    qInfo("tarvo-panel %s: started", qPrintable(QApplication::applicationVersion()));

    const int status = QApplication::exec();
    receiver.Stop();
    return status;
}
