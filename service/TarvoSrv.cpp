/*
 * Runs the receiver engine as a daemon and manages its systemd unit. ServiceStart prepares the
 * folders, moves older machine settings, loads the language table, and builds the engine, the link
 * and the engine-side link wrapper in that order. It then starts the engine, opens the loopback
 * link server with a fresh cookie, and starts counting pings. ServiceStop stops the engine and
 * frees the same objects in reverse. The free functions send state datagrams to systemd and write,
 * enable or remove the unit, calling useradd and systemctl through Run, which starts programs
 * without a shell and collects their merged output.
 */
#include "service/TarvoSrv.h"

#include "engine/EngineLog.h"
#include "link/AlarmSoundFiles.h"
#include "link/LinkAuth.h"
#include "platform/ErrnoText.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcService, "tarvo.service")
// Each ring of an alarm; off unless asked for (QT_LOGGING_RULES="tarvo.service.alarm.debug=true").
Q_LOGGING_CATEGORY(lcAlarmRings, "tarvo.service.alarm", QtInfoMsg)

namespace tarvo::service {

namespace {

// The account the unit runs as: InstallService creates it with useradd when getpwnam finds no such
// user, and UnitFileText puts it in both User= and Group=.
constexpr const char* kServiceUser = "tarvo";

// The service has no speakers: the engine's log tells of each alarm once, at its first ring
// and when it is over, and the panels sound it.
class TLoggingPlayer : public engine::ISoundPlayer {
public:
    // Reports no sound in progress, since Play and Beep only write a debug line and return at
    // once.
    bool IsPlaying() const override { return false; }
    void Play(const QString& filePath) override { qCDebug(lcAlarmRings).noquote() << "alarm rings:" << filePath; }
    void Beep() override { qCDebug(lcAlarmRings) << "alarm rings: the beep (no sound file)"; }
};

// One player for the whole process; each engine that ServiceStart builds receives only its address
// through TEngineOptions::Player.
TLoggingPlayer g_player;

// The engine end of the link as the service has it: the log counts pings instead of
// taking a line for each (a flood of them would fill it and keep the engine busy
// writing), so their lines are built only while a panel is connected.
class TServiceLines final : public engine::TEngineLink {
public:
    // m_panels keeps a reference to the link, so the link must outlive this object; ServiceStart
    // and ServiceStop reset m_engineLink before m_link for that reason.
    TServiceLines(link::TDataExchange& link, engine::TMainDataModule& engine) : TEngineLink(link, engine), m_panels(link)
    {
    }
    // The answer follows the link's state at the moment of the call and is not stored, so a panel
    // that connects later is seen by the next call.
    bool PingLinesListening() const override { return m_panels.HasReceivers(); }

private:
    const link::TDataExchange& m_panels;
};

// Finds the program on PATH, runs it with the arguments and waits up to 60 s; `output` is always
// set, to an error text or to the program's trimmed, merged output, so callers can quote it in
// their messages. True only for a normal exit with code 0.
bool Run(const QString& program, const QStringList& arguments, QString* output)
{
    // An empty path means the program is not on PATH; nothing is started then.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        *output = QStringLiteral("%1 was not found").arg(program);
        return false;
    }
    QProcess process;
    // Merged channels put the program's error text, for example from useradd, in the same output
    // the caller quotes.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments); // an argument list, never a shell
    // On a timeout the function returns, and the QProcess destructor kills a process that is still
    // running.
    if (!process.waitForFinished(60000)) {
        *output = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // A crash or a non-zero exit code gives false, while the output is still handed back.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SystemdRunning()
{
    // Systemd counts as running when its runtime folder exists; setting TARVO_UNIT_DIR also
    // counts, so systemctl is then called without that folder.
    return QFileInfo::exists(QStringLiteral("/run/systemd/system")) || qEnvironmentVariableIsSet("TARVO_UNIT_DIR");
}

} // namespace

// Only stores the options; nothing is created or started before ServiceStart.
TTarvoService::TTarvoService(TServiceOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
}

TTarvoService::~TTarvoService()
{
    // ServiceStop returns at once when no engine exists, so a service that was already stopped,
    // for example by the stop signals, does nothing here a second time.
    ServiceStop();
}

bool TTarvoService::ServiceStart(QString* error)
{
    const platform::Paths& paths = m_options.Paths;
    QString reason;
    // The folders come first, since the settings, the language choice and the engine's data are
    // written into them. On failure `error` is already set and nothing has been created.
    if (!EnsureServiceFolders(paths, error))
        return false;
    // Runs before any settings are read, so the language table and the engine already find the
    // moved file under the machine's name.
    MoveEarlierMachineSettings(paths.EarlierMachineRegistry(), paths.RegistryFile(platform::TRegistryRoot::LocalMachine),
                               paths.RegistryFile(platform::TRegistryRoot::CurrentUser));
    const QString machineRoot = paths.RegistryFile(platform::TRegistryRoot::LocalMachine);

    // No chooser in the service: without a stored choice it takes the first language. A
    // language file that cannot be read is logged, and the engine runs on the built-in texts.
    const auto firstLanguage = [&](const QStringList& names) {
        // An empty list of languages stores no choice.
        if (!names.isEmpty())
            link::WriteLanguageChoice(machineRoot, names.first());
    };
    link::CreateLanguageTable(m_language, link::LanguageFilePath(paths, QString::fromLatin1(link::TLanguage::kFileName)),
                              machineRoot, firstLanguage, m_options.CodePage);

    engine::TEngineOptions options;
    options.DataDir = paths.DataDir();
    options.SoundFolders = link::SoundFolders(paths.DataDir(), paths.ResourceDir());
    // The groups live in the machine's settings, the modem settings in the account's own.
    options.Roots = {machineRoot, paths.RegistryFile(platform::TRegistryRoot::CurrentUser)};
    options.Player = &g_player;
    // The engine looks up its texts in m_language. That member is declared before m_engine, so it
    // is destroyed after the engine.
    options.Text = [this](const QString& key) { return m_language.GetText(key); };
    // Creation order matters: TServiceLines takes references to both the engine and the link, so
    // both must exist before it.
    m_engine = std::make_unique<engine::TMainDataModule>(options, nullptr);
    m_link = std::make_unique<link::TDataExchange>(link::TLinkMode::Engine);
    m_engineLink = std::make_unique<TServiceLines>(*m_link, *m_engine);
    // What the engine receives is written to the log as well: each event as its line,
    // pings as a count per interval (m_pingLog).
    m_engineLink->SetLineObserver(engine::LogEngineLine);

    // On failure the objects are freed in reverse order, the wrapper first since it refers to the
    // other two. m_engine is left null, so ServiceStop and the destructor then do nothing.
    if (!m_engine->StartEngine(&reason)) {
        *error = reason;
        m_engineLink.reset();
        m_link.reset();
        m_engine.reset();
        return false;
    }

    // A new cookie at every start; panels read it afresh for every connection.
    const QString cookiePath = paths.ConfigDir() + QLatin1Char('/') + QLatin1String(link::linkauth::kCookieFileName);
    const auto cookie = link::linkauth::CreateLinkCookie(cookiePath, &reason);
    // When no cookie could be made, ActivateLinkServer is not called and `reason` holds the
    // cookie's error. Either way the start goes on: the engine runs, and only the panels cannot
    // connect.
    const bool linked = cookie && m_link->ActivateLinkServer(m_options.LinkPort, *cookie, &reason);
    if (!linked)
        qCWarning(lcService).noquote() << "the engine runs without the panel link:" << reason;
    // An empty path tells LogStart to leave out the line on how panels connect.
    LogStart(linked ? cookiePath : QString());
    // The callback gets the count and the elapsed time of each interval and logs the time in whole
    // seconds.
    m_pingLog = std::make_unique<platform::TCountedLog>(
        m_options.PingLogInterval, [](std::uint64_t count, std::chrono::milliseconds elapsed) {
            qCInfo(lcService, "pings received in the last %lld s: %llu", platform::TCountedLog::Seconds(elapsed),
                   static_cast<unsigned long long>(count));
        });
    // The reader captures `this` and goes through m_engine, so m_pingLog must be freed before the
    // engine. ServiceStop does this, and the member order does the same on destruction.
    m_pingLog->Follow([this] { return m_engine->Processor().PingsProcessed(); });
    return true;
}

void TTarvoService::LogStart(const QString& cookiePath)
{
    engine::LogEngineStart(*m_engine);
    if (!cookiePath.isEmpty())
        qCInfo(lcService).noquote() << QStringLiteral("panels connect on 127.0.0.1:%1 with the cookie %2")
                                           .arg(m_options.LinkPort)
                                           .arg(cookiePath);
}

void TTarvoService::ServiceStop()
{
    // A null engine means the service never started, its start failed, or it has already stopped.
    if (!m_engine)
        return;
    m_engine->StopEngine();
    // The ping log reads m_engine through its callback, so it is freed while the engine still
    // exists.
    m_pingLog.reset(); // the pings of the last interval, processed by the stop
    engine::LogEngineStop(*m_engine);
    // The wrapper goes before the link and the engine it refers to.
    m_engineLink.reset();
    m_link.reset();
    m_engine.reset();
}

void MoveEarlierMachineSettings(const QString& earlier, const QString& machine, const QString& user)
{
    // Nothing happens without an earlier file or when the machine's file already exists; after one
    // successful rename the second test holds, so the move happens at most once.
    if (earlier.isEmpty() || !QFileInfo::exists(earlier) || QFileInfo::exists(machine))
        return;
    // The same folder: a rename, whole or not at all.
    if (::rename(QFile::encodeName(earlier).constData(), QFile::encodeName(machine).constData()) != 0) {
        // The earlier file stays where it was, so the move is tried again at the next start.
        qCWarning(lcService).noquote() << QStringLiteral("cannot move the settings %1 to %2: %3")
                                              .arg(earlier, machine, platform::ErrnoText(errno));
        return;
    }
    qCInfo(lcService).noquote() << QStringLiteral("the machine's settings %1 were moved to %2, the name that always "
                                                  "holds them")
                                       .arg(earlier, machine);
    // The modem's values were read from that file too; they belong to the account's own root.
    platform::TRegistry from(machine);
    platform::TRegistry to(user);
    const QString modem = QStringLiteral("\\Software\\Ostrel\\Modem");
    // The copy happens only when the moved file has the modem key and the user's root has none
    // yet, so values already in the user's root are never overwritten.
    if (!from.OpenKey(modem, false) || to.KeyExists(modem) || !to.OpenKey(modem, true))
        return;
    // A value is copied as an integer when it reads as one and as text otherwise; a value that is
    // neither is skipped.
    for (const QString& name : from.ValueNames()) {
        if (const auto number = from.ReadInteger(name))
            to.WriteInteger(name, *number);
        else if (const auto text = from.ReadString(name))
            to.WriteString(name, *text);
    }
    // CloseKey's result decides which line is logged; on failure, LastError gives the reason.
    if (to.CloseKey())
        qCInfo(lcService).noquote() << "the modem's settings were copied to" << user;
    else
        qCWarning(lcService).noquote() << "cannot copy the modem's settings to" << user << ":" << to.LastError();
}

bool EnsureServiceFolders(const platform::Paths& paths, QString* error)
{
    // Short-circuit: the data folder is not made when the settings folder fails, keeping the order
    // that the header explains.
    return paths.EnsureConfigDir(kServiceConfigDirMode, error) && paths.EnsureDataDir(error);
}

void NotifySystemd(const char* state)
{
    const QByteArray socketPath = qgetenv("NOTIFY_SOCKET");
    // An empty or unset NOTIFY_SOCKET means systemd did not start the process, and the call is a
    // no-op.
    if (socketPath.isEmpty())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The test is strict, so at least one zeroed byte of `address` follows a filesystem path; a
    // path too long for sun_path is dropped without a message.
    if (static_cast<std::size_t>(socketPath.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    // A leading '@' in the variable stands for the abstract namespace, whose names begin with a
    // NUL byte.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The length covers only the path's bytes, with no terminator, because in an abstract name
    // every byte, NUL included, is part of the name: "@x" gives offsetof(sun_path) + 2.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
    ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
}

QString UnitFileText(const QString& executable)
{
    // %1 is the display name, %2 the executable as given, and %3 the service account for both
    // User= and Group=. Type=notify means systemd waits for the READY=1 that main sends through
    // NotifySystemd.
    return QStringLiteral("[Unit]\n"
                          "Description=%1 alarm receiver\n"
                          "After=network-online.target\n"
                          "Wants=network-online.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=notify\n"
                          "NotifyAccess=main\n"
                          "ExecStart=%2 --data-dir /var/lib/tarvo --config-dir /var/lib/tarvo/config\n"
                          "User=%3\n"
                          "Group=%3\n"
                          "SupplementaryGroups=dialout\n"
                          "StateDirectory=tarvo\n"
                          "StateDirectoryMode=0750\n"
                          "UMask=0027\n"
                          "LimitNOFILE=65536\n"
                          "Restart=on-failure\n"
                          "TimeoutStopSec=30\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=multi-user.target\n")
        .arg(QLatin1String(kDisplayName), executable, QLatin1String(kServiceUser));
}

bool InstallService(const QString& executable, const QString& unitDir, QString* message)
{
    // With kServiceName this gives unitDir + "/TarvoService.service".
    const QString unit = unitDir + QStringLiteral("/%1.service").arg(QLatin1String(kServiceName));
    QString output;
    // An unprivileged account with access to serial ports runs the daemon.
    if (!::getpwnam(kServiceUser) &&
        !Run(QStringLiteral("useradd"),
             {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--groups"),
              QStringLiteral("dialout"), QStringLiteral("--home-dir"), QStringLiteral("/var/lib/tarvo"),
              QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), QLatin1String(kServiceUser)},
             &output)) {
        *message = QStringLiteral("%1: cannot create the user %2: %3")
                       .arg(QLatin1String(kDisplayName), QLatin1String(kServiceUser), output);
        return false;
    }
    QFile file(unit);
    // Truncate makes a second INSTALL replace the unit text instead of appending to it.
    if (!QDir().mkpath(unitDir) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(UnitFileText(executable).toUtf8()) < 0) {
        *message = QStringLiteral("%1: cannot write %2: %3").arg(QLatin1String(kDisplayName), unit, file.errorString());
        return false;
    }
    file.close();
    // Without systemd the written unit stays, and this counts as success, with a message asking to
    // start the service by hand.
    if (!SystemdRunning()) {
        *message = QStringLiteral("%1: the unit %2 was written, but systemd is not running here; start "
                                  "tarvo-service yourself")
                       .arg(QLatin1String(kDisplayName), unit);
        return true;
    }
    // daemon-reload must come first, so that systemd knows the new file before enable. enable runs
    // only when the reload succeeded, so `output` holds the text of the call that failed.
    if (!Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")}, &output) ||
        !Run(QStringLiteral("systemctl"), {QStringLiteral("enable"), QStringLiteral("%1.service").arg(QLatin1String(kServiceName))},
             &output)) {
        *message = QStringLiteral("%1: systemctl failed: %2").arg(QLatin1String(kDisplayName), output);
        return false;
    }
    *message = QStringLiteral("Service installed successfully");
    return true;
}

bool UninstallService(const QString& unitDir, QString* message)
{
    const QString name = QStringLiteral("%1.service").arg(QLatin1String(kServiceName));
    const QString unit = unitDir + QLatin1Char('/') + name;
    QString output;
    // "disable --now" also stops a running service. It is called only when systemd runs and the
    // unit file exists; a missing unit counts as already uninstalled.
    if (SystemdRunning() && QFile::exists(unit) &&
        !Run(QStringLiteral("systemctl"), {QStringLiteral("disable"), QStringLiteral("--now"), name}, &output)) {
        *message = QStringLiteral("%1: systemctl failed: %2").arg(QLatin1String(kDisplayName), output);
        return false;
    }
    // A missing file is no error; only a file that exists but cannot be removed fails the
    // uninstall.
    if (QFile::exists(unit) && !QFile::remove(unit)) {
        *message = QStringLiteral("%1: cannot remove %2").arg(QLatin1String(kDisplayName), unit);
        return false;
    }
    // The reload's result is ignored: the unit is already gone, and the message reports success
    // either way.
    if (SystemdRunning())
        Run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")}, &output);
    *message = QStringLiteral("Service uninstalled successfully");
    return true;
}

} // namespace tarvo::service
