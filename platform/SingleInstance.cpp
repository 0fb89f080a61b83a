// Files in the runtime folder, named after a hash of the title (a title may be longer
// than a file name may be): "tarvo-instance-<hash>.lock", the lock (QLockFile: the
// holder's pid, host and program name, so a holder that died leaves a lock that the next
// start recognises as stale), and "tarvo-instance-<hash>.socket", the local socket of the
// holder, accessible to its user only.
//
// The hand-over over the socket: the later start sends "show\n"; the holder signals
// ShowRequested and answers "ok\n". Every wait of the later start is bounded: a holder
// that is still starting or hangs costs it at most a few seconds, and it ends anyway.
#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcInstance, "tarvo.instance")

namespace tarvo::platform {

namespace {

constexpr int kMaxTitle = 256;
constexpr int kHandOverMs = 3000;
constexpr qint64 kMaxRequest = 64; // longer than any request we understand
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("ok\n");

} // namespace

struct TmxOneInstance::TImpl {
    std::unique_ptr<QLockFile> Lock;
    QLocalServer Server;
};

QString TmxOneInstance::TitleOf(const QString& programPath)
{
    const QString fileName = QFileInfo(programPath).fileName();
    QString title = fileName.left(fileName.indexOf(QLatin1Char('.'))).left(kMaxTitle);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString TmxOneInstance::RuntimeFolder(QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QString();
    };
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return fail(QStringLiteral("XDG_RUNTIME_DIR is not set: there is no private runtime folder "
                                   "for the single-instance lock"));
    if (QDir::isRelativePath(folder))
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) is not an absolute path").arg(folder));
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return fail(QStringLiteral("cannot use the runtime folder %1 (XDG_RUNTIME_DIR): %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) is not a folder").arg(folder));
    // Another user could take or fake the lock in a folder that is not ours alone.
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) belongs to user id %2, not to this user")
                        .arg(folder)
                        .arg(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) is writable by other users (mode %2)")
                        .arg(folder)
                        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return fail(QStringLiteral("cannot write in the runtime folder %1 (XDG_RUNTIME_DIR): %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    return folder;
}

TmxOneInstance::TmxOneInstance(QString title, QObject* parent)
    : QObject(parent)
    , m_impl(std::make_unique<TImpl>())
    , m_title(std::move(title))
{
}

TmxOneInstance::~TmxOneInstance() = default;

QString TmxOneInstance::Version() const
{
    constexpr int kVersion = 0x0102;
    return QStringLiteral("%1.%2").arg(kVersion >> 8).arg(kVersion & 0xFF);
}

TmxOneInstance::TOutcome TmxOneInstance::Loaded(QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        m_impl->Lock.reset();
        return TOutcome::Failed;
    };
    if (m_title.isEmpty())
        return fail(QStringLiteral("the program has no title to guard its single instance by"));
    QString reason;
    const QString folder = RuntimeFolder(&reason);
    if (folder.isEmpty())
        return fail(reason);
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(m_title.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString base = folder + QStringLiteral("/tarvo-instance-") + hash;
    const QString lockPath = base + QStringLiteral(".lock");
    const QString socketPath = base + QStringLiteral(".socket");
    if (QFile::encodeName(socketPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) is too long a path for a local socket")
                        .arg(folder));

    m_impl->Lock = std::make_unique<QLockFile>(lockPath);
    m_impl->Lock->setStaleLockTime(0); // held for the whole run; only a dead holder frees it
    if (m_impl->Lock->tryLock(0)) {
        // Ours now: a socket file left beside it belongs to a holder that died.
        QLocalServer::removeServer(socketPath);
        m_impl->Server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_impl->Server.listen(socketPath))
            return fail(QStringLiteral("cannot listen on %1: %2").arg(socketPath, m_impl->Server.errorString()));
        connect(&m_impl->Server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_impl->Server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->bytesAvailable() > kMaxRequest) {
                        qCWarning(lcInstance) << "dropped an overlong request on the instance socket";
                        socket->abort();
                        return;
                    }
                    if (!socket->canReadLine())
                        return;
                    if (socket->readLine(kMaxRequest) == kShowRequest) {
                        emit ShowRequested();
                        socket->write(kShowAnswer);
                    }
                    socket->disconnectFromServer();
                });
            }
        });
        return TOutcome::First;
    }
    switch (m_impl->Lock->error()) {
    case QLockFile::LockFailedError:
        break;
    case QLockFile::PermissionError:
        return fail(QStringLiteral("cannot create the lock file %1: permission denied").arg(lockPath));
    default:
        return fail(QStringLiteral("cannot create the lock file %1").arg(lockPath));
    }
    m_impl->Lock.reset();

    m_instanceExists = true;
    emit OtherInstanceFound();
    if (!m_switchToPrevious)
        return TOutcome::Another;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    bool answered = false;
    if (socket.waitForConnected(kHandOverMs)) {
        socket.write(kShowRequest);
        socket.waitForBytesWritten(kHandOverMs);
        while (!socket.canReadLine() && socket.waitForReadyRead(kHandOverMs)) {
        }
        answered = socket.readLine(kMaxRequest) == kShowAnswer;
    }
    if (!answered) // still starting, or hanging: this start ends all the same
        qCWarning(lcInstance).noquote() << "another" << m_title << "runs but did not answer at" << socketPath
                                        << "-" << socket.errorString();
    return TOutcome::Another;
}

} // namespace tarvo::platform
