// tarvo-service as a real process for the end-to-end tests: started with its own data and
// settings folders, a link port and systemd's notification socket, waited for until it
// says READY, and stopped with a signal or killed outright.
#pragma once

#include <QProcess>
#include <QString>

#include <functional>
#include <string>

namespace tarvo::testsupport {

// A datagram socket standing in for systemd's notification socket.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& path);
    ~TNotifySocket();
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    const QString& Path() const { return m_path; }
    // The next state written to the socket within the time, or empty.
    std::string Next(int timeoutMs);

private:
    QString m_path;
    int m_fd = -1;
};

class TServiceProcess {
public:
    // `folder` holds the notification socket and the service's standard error ("stderr").
    TServiceProcess(QString executable, QString folder, QString dataDir, QString configDir, quint16 linkPort);
    ~TServiceProcess();

    // Runs in the child between fork and exec: process limits, signal dispositions.
    void SetChildSetup(std::function<void()> setup) { m_setup = std::move(setup); }

    // Starts the process and waits for READY=1; false when it did not come, at once when
    // the process ended.
    bool Start();
    // The same in two steps, for a test that acts while the service starts.
    bool Launch();
    bool WaitReady();
    // The exit code of a process that ended normally; -1 otherwise.
    int ExitCode() const;
    // SIGKILL, and waits for the end.
    void Kill();
    // A signal (SIGTERM by default) and the wait for STOPPING=1 and the end; the exit code,
    // or -1 when the process did not end normally.
    int Stop(int signal = 15);
    bool Running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 Pid() const { return m_process.processId(); }
    // What the process has written to its standard error so far.
    QByteArray Stderr() const;

private:
    QString m_executable;
    QString m_folder;
    QString m_dataDir;
    QString m_configDir;
    quint16 m_linkPort;
    TNotifySocket m_notify;
    std::function<void()> m_setup;
    QProcess m_process;
};

} // namespace tarvo::testsupport
