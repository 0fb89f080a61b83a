#include "platform/ServiceControl.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace tarvo::platform {

int ServiceStateNumber(const QString& activeState)
{
    const QString state = activeState.trimmed();
    if (state == QLatin1String("active") || state == QLatin1String("reloading"))
        return 4;
    if (state == QLatin1String("inactive") || state == QLatin1String("failed"))
        return 1;
    if (state == QLatin1String("activating"))
        return 2;
    if (state == QLatin1String("deactivating"))
        return 3;
    return 0;
}

TServiceRestart::TServiceRestart(TOptions options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_poll.setSingleShot(true);
    m_poll.setInterval(m_options.PollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { Query(); });
    m_commandTimeout.setSingleShot(true);
    m_commandTimeout.setInterval(m_options.CommandTimeoutMs);
    connect(&m_commandTimeout, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill(); // its finished signal ends the step with a failure
    });
    m_stepTimeout.setSingleShot(true);
    m_stepTimeout.setInterval(m_options.StepTimeoutMs);
    connect(&m_stepTimeout, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("the service %1 did not %2 within %3 s")
                 .arg(m_options.Service, m_step == TStep::Starting ? QStringLiteral("start") : QStringLiteral("stop"))
                 .arg(m_options.StepTimeoutMs / 1000));
    });
}

TServiceRestart::~TServiceRestart()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

void TServiceRestart::Start()
{
    if (Running())
        return;
    m_step = TStep::Query;
    Query();
}

void TServiceRestart::Run(const QStringList& arguments, std::function<void(bool ok, const QString& output)> done)
{
    const QString program = QStandardPaths::findExecutable(m_options.Systemctl);
    if (program.isEmpty()) {
        done(false, QStringLiteral("%1 was not found").arg(m_options.Systemctl));
        return;
    }
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::finished, this, [this, done](int code, QProcess::ExitStatus status) {
        m_commandTimeout.stop();
        QProcess* process = std::exchange(m_process, nullptr);
        const QString output = QString::fromLocal8Bit(process->readAll()).trimmed();
        process->deleteLater();
        if (status != QProcess::NormalExit)
            done(false, QStringLiteral("%1 did not finish within %2 s").arg(m_options.Systemctl).arg(m_options.CommandTimeoutMs / 1000));
        else
            done(code == 0, output);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a kill ends in finished
        m_commandTimeout.stop();
        QProcess* process = std::exchange(m_process, nullptr);
        const QString reason = process->errorString();
        process->deleteLater();
        done(false, reason);
    });
    m_commandTimeout.start();
    m_process->start(program, arguments); // an argument list, never a shell
}

void TServiceRestart::Query()
{
    const QString unit = m_options.Service + QStringLiteral(".service");
    Run({QStringLiteral("show"), QStringLiteral("--property=ActiveState"), QStringLiteral("--value"), unit},
        [this](bool ok, const QString& output) {
            if (!ok) {
                Fail(QStringLiteral("QueryServiceStatus failed: ") + output);
                return;
            }
            OnState(ServiceStateNumber(output));
        });
}

void TServiceRestart::OnState(int state)
{
    const QString unit = m_options.Service + QStringLiteral(".service");
    const auto command = [&](const char* verb, const char* failure, TStep next) {
        m_step = next;
        m_stepTimeout.start();
        Run({QLatin1String(verb), QStringLiteral("--no-block"), unit}, [this, failure](bool ok, const QString& output) {
            if (!ok)
                Fail(QLatin1String(failure) + output);
            else
                m_poll.start();
        });
    };
    switch (m_step) {
    case TStep::Query:
        if (state == 4)
            command("stop", "StopService failed: ", TStep::Stopping);
        else if (state == 1)
            command("start", "StartService failed: ", TStep::Starting);
        else if (state == 2 || state == 3)
            m_poll.start(); // a change under way: ask again
        else
            Fail(QStringLiteral("QueryServiceStatus failed: the service %1 is in an unknown state").arg(m_options.Service));
        break;
    case TStep::Stopping:
        if (state == 1) {
            m_stepTimeout.stop();
            command("start", "StartService failed: ", TStep::Starting);
        } else {
            m_poll.start();
        }
        break;
    case TStep::Starting:
        if (state == 4) {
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
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_step = TStep::Idle;
    emit Finished(false, error);
}

} // namespace tarvo::platform
