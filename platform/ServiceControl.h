// Control of the installed service from a panel: its state in the numbers the options
// dialog works with (1 stopped, 2 start pending, 3 stop pending, 4 running), and a restart
// (stop, wait until stopped, start, wait until running) as a state machine driven by a
// timer, so the window never freezes. systemctl is run with an argument list, never a
// shell; every command and every wait is bounded.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QProcess;

namespace tarvo::platform {

// The state number of systemd's ActiveState: "active" and "reloading" 4, "inactive" and
// "failed" 1, "activating" 2, "deactivating" 3; 0 for anything else.
int ServiceStateNumber(const QString& activeState);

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
    // `error` names the step that failed and what systemctl said; empty on success.
    void Finished(bool ok, const QString& error);

private:
    enum class TStep { Idle, Query, Stopping, Starting };

    void Run(const QStringList& arguments, std::function<void(bool ok, const QString& output)> done);
    void Query();
    void OnState(int state);
    void Fail(const QString& error);

    TOptions m_options;
    TStep m_step = TStep::Idle;
    QProcess* m_process = nullptr;
    QTimer m_poll;
    QTimer m_commandTimeout;
    QTimer m_stepTimeout;
};

} // namespace tarvo::platform
