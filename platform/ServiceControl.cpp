/*
 * Restarts a systemd service by running systemctl as a child process and reacting to each answer.
 * Query runs `systemctl show` and passes the parsed ActiveState to OnState. OnState uses m_step to
 * choose between issuing stop or start with --no-block, or arming m_poll, whose timeout calls
 * Query again. At most one process is in flight, held in m_process. Three single-shot timers bound
 * the poll gap, each command and each step. Every error path goes through Fail, which tears down
 * the timers and process and emits Finished(false).
 */
#include "platform/ServiceControl.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace tarvo::platform {

TServiceState ServiceStateOf(const QString& activeState)
{
    // The printed value ends in a line break, so "active\n" trims to "active" and gives Running;
    // empty or unlisted text gives Unknown.
    const QString state = activeState.trimmed();
    if (state == QLatin1String("active") || state == QLatin1String("reloading"))
        return TServiceState::Running;
    if (state == QLatin1String("inactive") || state == QLatin1String("failed"))
        return TServiceState::Stopped;
    if (state == QLatin1String("activating"))
        return TServiceState::Starting;
    if (state == QLatin1String("deactivating"))
        return TServiceState::Stopping;
    return TServiceState::Unknown;
}

TServiceRestart::TServiceRestart(TOptions options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    // Single-shot, so the next query is armed only after an answer; a poll never overlaps a
    // command still running.
    m_poll.setSingleShot(true);
    m_poll.setInterval(m_options.PollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { Query(); });
    m_commandTimeout.setSingleShot(true);
    m_commandTimeout.setInterval(m_options.CommandTimeoutMs);
    // After a kill, finished reports a non-normal exit, which Run turns into the "did not finish
    // within" failure.
    connect(&m_commandTimeout, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill(); // its finished signal ends the step with a failure
    });
    m_stepTimeout.setSingleShot(true);
    m_stepTimeout.setInterval(m_options.StepTimeoutMs);
    connect(&m_stepTimeout, &QTimer::timeout, this, [this] {
        // Only command() starts this timer, so m_step is Stopping or Starting here; with 30000 ms
        // the message reads "30 s".
        Fail(QStringLiteral("the service %1 did not %2 within %3 s")
                 .arg(m_options.Service, m_step == TStep::Starting ? QStringLiteral("start") : QStringLiteral("stop"))
                 .arg(m_options.StepTimeoutMs / 1000));
    });
}

TServiceRestart::~TServiceRestart()
{
    if (m_process) {
        // Disconnecting first keeps the finished handler from calling Fail and emitting Finished
        // on an object being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void TServiceRestart::Start()
{
    // m_step leaves Idle at once, so Running() is true from this call until Finished.
    if (Running())
        return;
    m_step = TStep::Query;
    Query();
}

void TServiceRestart::Run(const QStringList& arguments, std::function<void(const QString& output)> done)
{
    // Named as the operator would type it, whichever copy of systemctl runs.
    const QString command = QFileInfo(m_options.Systemctl).fileName() + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    const QString program = QStandardPaths::findExecutable(m_options.Systemctl);
    // An empty result means no executable was found, so the restart fails before any process is
    // created.
    if (program.isEmpty()) {
        Fail(QStringLiteral("%1 could not be run: %2 was not found").arg(command, m_options.Systemctl));
        return;
    }
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::finished, this, [this, command, done](int code, QProcess::ExitStatus status) {
        m_commandTimeout.stop();
        // m_process is cleared before `done` runs, because `done` may call Run again and set a new
        // one.
        QProcess* process = std::exchange(m_process, nullptr);
        const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
        process->deleteLater();
        if (status != QProcess::NormalExit)
            Fail(QStringLiteral("%1 did not finish within %2 s").arg(command).arg(m_options.CommandTimeoutMs / 1000));
        else if (code != 0)
            Fail(QStringLiteral("%1 failed (exit status %2)%3")
                     .arg(command)
                     .arg(code)
                     .arg(output.isEmpty() ? QString() : QStringLiteral(": ") + output));
        else
            done(output);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this, command](QProcess::ProcessError error) {
        // Only a failure to start arrives without a later finished signal; the other errors are
        // left to that handler.
        if (error != QProcess::FailedToStart)
            return; // a crash or a kill ends in finished
        m_commandTimeout.stop();
        QProcess* process = std::exchange(m_process, nullptr);
        const QString reason = process->errorString();
        process->deleteLater();
        Fail(QStringLiteral("%1 could not be run: %2").arg(command, reason));
    });
    // The timer starts before the process, so a start that hangs is bounded too.
    m_commandTimeout.start();
    m_process->start(program, arguments); // an argument list, never a shell
}

void TServiceRestart::Query()
{
    const QString unit = m_options.Service + QStringLiteral(".service");
    Run({QStringLiteral("show"), QStringLiteral("--property=ActiveState"), QStringLiteral("--value"), unit},
        [this](const QString& output) { OnState(ServiceStateOf(output), output); });
}

void TServiceRestart::OnState(TServiceState state, const QString& activeState)
{
    const QString unit = m_options.Service + QStringLiteral(".service");
    // Each stop or start resets the step timer; --no-block returns once the job is queued, and
    // success only arms the poll.
    const auto command = [&](const char* verb, TStep next) {
        m_step = next;
        m_stepTimeout.start();
        Run({QLatin1String(verb), QStringLiteral("--no-block"), unit}, [this](const QString&) { m_poll.start(); });
    };
    switch (m_step) {
    case TStep::Query:
        // From the first query, "failed" counts as Stopped, so only start is issued.
        if (state == TServiceState::Running)
            command("stop", TStep::Stopping);
        else if (state == TServiceState::Stopped)
            command("start", TStep::Starting);
        else if (state == TServiceState::Starting || state == TServiceState::Stopping)
            m_poll.start(); // a change under way: ask again
        else
            Fail(QStringLiteral("systemctl reports the service %1 as \"%2\", which the restart does not handle; it "
                                "was neither stopped nor started")
                     .arg(unit, activeState));
        break;
    case TStep::Stopping:
        if (state == TServiceState::Stopped) {
            // The start that follows gets its own full StepTimeoutMs.
            m_stepTimeout.stop();
            command("start", TStep::Starting);
        } else {
            // Any other state, Unknown included, is polled again until the step timer ends it.
            m_poll.start();
        }
        break;
    case TStep::Starting:
        if (state == TServiceState::Running) {
            m_stepTimeout.stop();
            m_step = TStep::Idle;
            emit Finished(true, QString());
        } else {
            // A start without waiting may show the service stopped for a moment; one that
            // never comes up ends with the step's time-out.
            m_poll.start();
        }
        break;
    case TStep::Idle:
        break;
    }
}

void TServiceRestart::Fail(const QString& error)
{
    m_poll.stop();
    m_stepTimeout.stop();
    m_commandTimeout.stop();
    // Disconnecting first keeps the killed process's finished signal from running Fail a second
    // time.
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->deleteLater();
        m_process = nullptr;
    }
    // The step is Idle before the signal, so a slot connected to Finished may call Start again.
    m_step = TStep::Idle;
    emit Finished(false, error);
}

} // namespace tarvo::platform
