// tarvo-service: the receiver engine as a daemon.
#include "link/DataExchange.h"
#include "link/Settings.h"
#include "platform/CommandLine.h"
#include "platform/Limits.h"
#include "platform/LogSink.h"
#include "platform/StopSignals.h"
#include "service/TarvoSrv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace tarvo;
    // Whoever reads our output may go away (a closed pipe, a stopped journal): a write
    // to it then fails, and that must never end the reception of alarms.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit set on the service makes a write that passes it fail with EFBIG,
    // which the buffer files report and survive, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Logging never waits for the reader of the log, which may have stopped reading.
    platform::TLogSink log(STDERR_FILENO);
    log.Install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo-service"));
    QCoreApplication::setApplicationVersion(link::GetProgramVersion());
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The TARVO alarm receiver engine, run as a daemon.\n"
        "\n"
        "Without a command it runs in the foreground until SIGTERM, SIGINT or SIGHUP stops it.\n"
        "INSTALL writes and enables the systemd unit TarvoService (run as the user tarvo, data in\n"
        "/var/lib/tarvo), UNINSTALL removes it; SILENT leaves out their success texts.\n"
        "\n"
        "Defaults: data folder /var/lib/tarvo, settings folder /var/lib/tarvo/config (the machine's\n"
        "settings machine-registry.ini there, the modem's in $XDG_CONFIG_HOME/Ostrel/registry.ini),\n"
        "panel link on 127.0.0.1:8759.\n"
        "Environment: TARVO_DATA_DIR and TARVO_CONFIG_DIR stand for --data-dir and --config-dir\n"
        "(a settings folder given either way holds both registry.ini and machine-registry.ini);\n"
        "TARVO_UNIT_DIR is where INSTALL writes the unit (/etc/systemd/system)."));
    platform::AddCommonOptions(parser);
    parser.addOption({QStringLiteral("link-port"), QStringLiteral("The panel link port on 127.0.0.1 (8759)."),
                      QStringLiteral("PORT")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("INSTALL or UNINSTALL, and SILENT"),
                                 QStringLiteral("[INSTALL|UNINSTALL] [SILENT]"));
    if (const auto status = platform::ParseCommandLine(parser, app.arguments(), "tarvo-service"))
        return *status;
    const auto usageError = [&](const QString& message) {
        return platform::UsageError(parser, "tarvo-service", message);
    };
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    for (const QString& command : parser.positionalArguments()) {
        const QString word = command.toUpper();
        if (word == QLatin1String("INSTALL"))
            install = true;
        else if (word == QLatin1String("UNINSTALL"))
            uninstall = true;
        else if (word == QLatin1String("SILENT"))
            silent = true;
        else
            return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
    }
    if (install && uninstall)
        return usageError(QStringLiteral("INSTALL and UNINSTALL cannot be given together"));
    quint16 linkPort = link::kDefaultLinkPort;
    if (QString portError; !platform::PortOption(parser, QStringLiteral("link-port"), &linkPort, &portError))
        return usageError(portError);

    const QString unitDir = qEnvironmentVariableIsSet("TARVO_UNIT_DIR") ? qEnvironmentVariable("TARVO_UNIT_DIR")
                                                                        : QStringLiteral("/etc/systemd/system");
    if (install || uninstall) {
        QString message;
        const bool ok = install ? service::InstallService(QCoreApplication::applicationFilePath(), unitDir, &message)
                                : service::UninstallService(unitDir, &message);
        if (!ok || !silent)
            std::fprintf(ok ? stdout : stderr, "%s\n", qPrintable(message));
        return ok ? 0 : 1;
    }

    service::TServiceOptions options{
        platform::Paths::Resolve(app.arguments(), platform::TProgramKind::Service, QCoreApplication::applicationDirPath())};
    options.LinkPort = linkPort;

    service::TTarvoService service(options);
    // A hang-up (the controlling terminal gone, or a plain `kill -HUP`) stops the service as
    // cleanly as a stop request.
    const platform::TStopSignals stopSignals({SIGTERM, SIGINT, SIGHUP}, [&] {
        service::NotifySystemd("STOPPING=1");
        service.ServiceStop();
        QCoreApplication::quit();
    });
    if (!stopSignals.Installed())
        return 1;

    const std::uint64_t files = platform::RaiseOpenFileLimit();
    qInfo().noquote() << QStringLiteral("tarvo-service %1 starting, up to %2 open files")
                             .arg(QCoreApplication::applicationVersion())
                             .arg(files);
    QString error;
    if (!service.ServiceStart(&error)) {
        qCritical().noquote() << "tarvo-service: cannot start:" << error;
        return 1;
    }
    service::NotifySystemd("READY=1");
    return QCoreApplication::exec();
}
