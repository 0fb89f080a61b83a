// Control of the installed service from a panel, through systemctl: the service's state as
// systemd reports it (its ActiveState), and a restart (stop, wait until stopped, start,
// wait until running) as a state machine driven by a timer, so the window never freezes.
// systemctl is run with an argument list, never a shell; every command and every wait is
// bounded. A failure names the systemctl command and what it printed, or how it ended.
//   Query --running--> Stopping --stopped--> Starting --running--> done
//   Query --stopped--> Starting;  Query --starting or stopping--> Query (asked again)
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QProcess;

namespace tarvo::platform {

enum class TServiceState {
    Unknown,  // an ActiveState the restart does not handle, or none
    Stopped,  // "inactive", "failed"
    Starting, // "activating"
    Stopping, // "deactivating"
    Running,  // "active", "reloading"
};

// The state of systemd's ActiveState text (as `systemctl show --property=ActiveState
// --value` prints it).
TServiceState ServiceStateOf(const QString& activeState);

class TServiceRestart : public QObject {
    Q_OBJECT

public:
    struct TOptions {
        QString Systemctl = QStringLiteral("systemctl");
        QString Service = QStringLiteral("TarvoService");
        int PollMs = 100;             // between two state queries
        int StepTimeoutMs = 30000;    // the longest wait for the service to stop, or to run
        int CommandTimeoutMs = 10000; // the longest one systemctl call may take
    };

    explicit TServiceRestart(TOptions options, QObject* parent = nullptr);
    ~TServiceRestart() override;

    // Stops the service when it runs, then starts it; Finished tells how it ended. A
    // second call while one runs does nothing.
    void Start();
    bool Running() const { return m_step != TStep::Idle; }

signals:
    // `error` names what failed and what systemctl said; empty on success.
    void Finished(bool ok, const QString& error);

private:
    enum class TStep { Idle, Query, Stopping, Starting };

    // Runs systemctl with `arguments`; `done` gets what it printed when it succeeded, and
    // the restart fails, naming the command, when it did not.
    void Run(const QStringList& arguments, std::function<void(const QString& output)> done);
    void Query();
    void OnState(TServiceState state, const QString& activeState);
    void Fail(const QString& error);

    TOptions m_options;
    TStep m_step = TStep::Idle;
    QProcess* m_process = nullptr;
    QTimer m_poll;
    QTimer m_commandTimeout;
    QTimer m_stepTimeout;
};

} // namespace tarvo::platform
