// tarvo-service: the receiver engine as a daemon.
#include "link/Settings.h"
#include "platform/Limits.h"
#include "platform/LogSink.h"
#include "service/TarvoSrv.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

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
    parser.setApplicationDescription(QStringLiteral("The TARVO alarm receiver engine, run as a daemon.\n"
                                                    "INSTALL installs it as a systemd service, UNINSTALL removes it;\n"
                                                    "SILENT leaves out the success texts."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("The data folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("config-dir"), QStringLiteral("The settings folder."), QStringLiteral("DIR")});
    parser.addOption({QStringLiteral("link-port"), QStringLiteral("The panel link port on 127.0.0.1 (8759)."),
                      QStringLiteral("PORT")});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("INSTALL, UNINSTALL, SILENT"));
    parser.process(app);

    const QStringList commands = parser.positionalArguments();
    const bool silent = commands.contains(QStringLiteral("SILENT"));
    const QString unitDir = qEnvironmentVariableIsSet("TARVO_UNIT_DIR") ? qEnvironmentVariable("TARVO_UNIT_DIR")
                                                                        : QStringLiteral("/etc/systemd/system");
    if (commands.contains(QStringLiteral("INSTALL")) || commands.contains(QStringLiteral("UNINSTALL"))) {
        QString message;
        const bool ok = commands.contains(QStringLiteral("INSTALL"))
                            ? service::InstallService(QCoreApplication::applicationFilePath(), unitDir, &message)
                            : service::UninstallService(unitDir, &message);
        if (!ok || !silent)
            std::fprintf(ok ? stdout : stderr, "%s\n", qPrintable(message));
        return ok ? 0 : 1;
    }

    service::TServiceOptions options{
        platform::Paths::Resolve(app.arguments(), platform::TProgramKind::Service, QCoreApplication::applicationDirPath())};
    if (parser.isSet(QStringLiteral("link-port")))
        options.LinkPort = static_cast<quint16>(parser.value(QStringLiteral("link-port")).toUInt());

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier stopRequest(g_signalPipe[0], QSocketNotifier::Read);
    service::TTarvoService service(options);
    QObject::connect(&stopRequest, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        service::NotifySystemd("STOPPING=1");
        service.ServiceStop();
        QCoreApplication::quit();
    });
    // A hang-up (the controlling terminal gone, or a plain `kill -HUP`) stops the service as
    // cleanly as a stop request.
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        std::signal(stop, OnSignal);

    const std::uint64_t files = platform::RaiseOpenFileLimit();
    qInfo().noquote() << QStringLiteral("tarvo-service: data folder %1, settings folder %2, up to %3 open files")
                             .arg(options.Paths.DataDir(), options.Paths.ConfigDir())
                             .arg(files);
    QString error;
    if (!service.ServiceStart(&error)) {
        qCritical().noquote() << "tarvo-service: cannot start:" << error;
        return 1;
    }
    service::NotifySystemd("READY=1");
    return QCoreApplication::exec();
}
