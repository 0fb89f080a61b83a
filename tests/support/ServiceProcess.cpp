/*
 * Runs the service as a child process and follows its state through datagrams on a Unix socket
 * that stands in for systemd's notification socket. The socket's path goes to the child in
 * NOTIFY_SOCKET, and its standard error is appended to a file in the test folder. Start is Launch
 * followed by WaitReady, which waits for "READY=1". Stop sends a signal and needs both
 * "STOPPING=1" and the process's end. Next pumps Qt events while it polls, so QProcess keeps
 * seeing the child's state changes.
 */
#include "tests/support/ServiceProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo::testsupport {

TNotifySocket::TNotifySocket(const QString& path) : m_path(path)
{
    // A datagram socket: each recv returns one whole message the service sent.
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData()); // left by an earlier process of the same test
    // A path longer than sun_path allows is cut short, and the terminating zero is kept.
    std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

TNotifySocket::~TNotifySocket()
{
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
}

std::string TNotifySocket::Next(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    const int step = 50;
    // Each step first pumps events, then polls for up to 50 ms. A 100 ms timeout gives two steps,
    // and a timeout of 0 or less returns empty at once.
    for (int waited = 0; waited < timeoutMs; waited += step) {
        QCoreApplication::processEvents();
        if (::poll(&p, 1, step) > 0) {
            char buffer[256] = {};
            // One message per call, cut at 255 bytes. A later message stays queued for the next
            // call.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer - 1, 0);
            return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
        }
    }
    return {};
}

// m_folder is declared before m_notify, so it is already set when the socket path is built from
// it.
TServiceProcess::TServiceProcess(QString executable, QString folder, QString dataDir, QString configDir,
                                 quint16 linkPort)
    : m_executable(std::move(executable)), m_folder(std::move(folder)), m_dataDir(std::move(dataDir)),
      m_configDir(std::move(configDir)), m_linkPort(linkPort), m_notify(m_folder + QStringLiteral("/notify"))
{
}

TServiceProcess::~TServiceProcess()
{
    if (Running())
        Kill();
}

bool TServiceProcess::Start()
{
    return Launch() && WaitReady();
}

bool TServiceProcess::Launch()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), m_notify.Path());
    m_process.setProcessEnvironment(env);
    // Append mode keeps the output of earlier runs that used the same folder, so Stderr() returns
    // all of it.
    m_process.setStandardErrorFile(m_folder + QStringLiteral("/stderr"), QIODevice::Append);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The modifier runs in the child between fork and exec and reads m_setup at that point, so
    // SetChildSetup must come before Launch.
    m_process.setChildProcessModifier([this] {
        if (m_setup)
            m_setup();
    });
    m_process.start(m_executable, {QStringLiteral("--data-dir"), m_dataDir, QStringLiteral("--config-dir"), m_configDir,
                                   QStringLiteral("--link-port"), QString::number(m_linkPort)});
    return m_process.waitForStarted();
}

bool TServiceProcess::WaitReady()
{
    // A start that fails ends the process: no need to wait for READY any longer.
    QElapsedTimer clock;
    clock.start();
    // A 15 s bound in all, made of 100 ms waits for a message. Messages other than READY=1 are
    // read and dropped.
    while (clock.elapsed() < 15000) {
        if (m_notify.Next(100) == "READY=1")
            return true;
        // waitForFinished(0) lets QProcess notice an exit that has already happened, so a failed
        // start returns false early.
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0))
            return false;
    }
    return false;
}

int TServiceProcess::ExitCode() const
{
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
               ? m_process.exitCode()
               : -1;
}

void TServiceProcess::Kill()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
}

int TServiceProcess::Stop(int signal)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signal);
    // STOPPING=1 is awaited for up to 10 s before the 15 s wait for the end. Missing either one
    // gives -1.
    const bool stopping = m_notify.Next(10000) == "STOPPING=1";
    if (!m_process.waitForFinished(15000) || !stopping)
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray TServiceProcess::Stderr() const
{
    // The file is read from the start, so it includes any earlier runs that were appended.
    QFile file(m_folder + QStringLiteral("/stderr"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tarvo::testsupport
