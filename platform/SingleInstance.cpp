// Files in the runtime folder, named after a hash of the title (a title may be longer
// than a file name may be): "tarvo-instance-<hash>.lock", the lock (QLockFile: the
// holder's pid, host and program name, so a holder that died leaves a lock that the next
// start recognises as stale), and "tarvo-instance-<hash>.socket", the local socket of the
// holder, accessible to its user only.
//
// The hand-over over the socket: the later start sends "show\n"; the holder signals
// ShowRequested and answers "ok\n" ("starting\n", without the signal, while it is still
// starting), then "pid <n>\n" and "data <its data folder, UTF-8>\n", and closes. A later
// start of an earlier version reads only the first line; one that meets a line it does not
// know skips it. Every wait of the later start is bounded, and so is what it reads: a
// holder that is still starting or hangs costs it at most a few seconds, and it ends anyway.
#include "platform/SingleInstance.h"

#include "platform/ErrnoText.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

Q_LOGGING_CATEGORY(lcInstance, "tarvo.instance")

namespace tarvo::platform {

namespace {

constexpr int kMaxTitle = 256;
constexpr int kHandOverMs = 3000;
constexpr qint64 kMaxRequest = 64; // longer than any request we understand
constexpr qint64 kMaxAnswer = 8192; // room for a data folder's path, and no more is read
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("ok\n");
const QByteArray kStartingAnswer = QByteArrayLiteral("starting\n");

// A text that would break its line, or the line of whoever prints it.
bool HasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The name Qt gives the user's runtime folder where XDG_RUNTIME_DIR is not set.
QString UserName()
{
    const uid_t uid = ::geteuid();
    if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name && *entry->pw_name)
        return QFile::decodeName(entry->pw_name);
    return QString::number(uid);
}

// The stand-in for an unset XDG_RUNTIME_DIR: <temp>/runtime-<user>, made 0700 when
// missing. One that is there must be a folder (not a link to one) of this user's alone:
// in a shared temporary folder, anyone could have made it first.
QString StandInRuntimeFolder(QString* reason)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") + UserName();
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken bits of our own.
        if (::chmod(path.constData(), 0700) != 0) {
            *reason = QStringLiteral("cannot set the mode of %1: %2").arg(folder, ErrnoText(errno));
            return {};
        }
    } else if (errno != EEXIST) {
        *reason = QStringLiteral("cannot create %1: %2").arg(folder, ErrnoText(errno));
        return {};
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        *reason = QStringLiteral("cannot use %1: %2").arg(folder, ErrnoText(errno));
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("%1 is not a folder").arg(folder);
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        *reason = QStringLiteral("%1 belongs to user id %2, not to this user").arg(folder).arg(st.st_uid);
        return {};
    }
    if ((st.st_mode & 077) != 0) {
        *reason = QStringLiteral("%1 is open to other users (mode %2, not 0700)")
                      .arg(folder)
                      .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return {};
    }
    return folder;
}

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

QString TmxOneInstance::RuntimeFolder(QString* error, bool* standIn)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QString();
    };
    if (standIn)
        *standIn = false;
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        QString reason;
        const QString own = StandInRuntimeFolder(&reason);
        if (own.isEmpty())
            return fail(QStringLiteral("XDG_RUNTIME_DIR is not set, and its stand-in for the single-instance lock "
                                       "cannot be used: %1")
                            .arg(reason));
        if (standIn)
            *standIn = true;
        return own;
    }
    if (QDir::isRelativePath(folder))
        return fail(QStringLiteral("the runtime folder %1 (XDG_RUNTIME_DIR) is not an absolute path").arg(folder));
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return fail(QStringLiteral("cannot use the runtime folder %1 (XDG_RUNTIME_DIR): %2").arg(folder, ErrnoText(errno)));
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
        return fail(QStringLiteral("cannot write in the runtime folder %1 (XDG_RUNTIME_DIR): %2").arg(folder, ErrnoText(errno)));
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
    bool standIn = false;
    const QString folder = RuntimeFolder(&reason, &standIn);
    if (folder.isEmpty())
        return fail(reason);
    if (standIn)
        qCWarning(lcInstance).noquote() << QStringLiteral("XDG_RUNTIME_DIR is not set: the single-instance lock is kept "
                                                          "in %1, a folder of this user's own")
                                               .arg(folder);
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(m_title.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString base = folder + QStringLiteral("/tarvo-instance-") + hash;
    const QString lockPath = base + QStringLiteral(".lock");
    const QString socketPath = base + QStringLiteral(".socket");
    if (QFile::encodeName(socketPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return fail(QStringLiteral("the runtime folder %1 is too long a path for a local socket").arg(folder));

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
                        if (!m_starting)
                            emit ShowRequested();
                        socket->write(Answer());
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
    m_running = {};
    if (qint64 pid = 0; m_impl->Lock->getLockInfo(&pid, nullptr, nullptr))
        m_running.Pid = pid;
    m_impl->Lock.reset();

    m_instanceExists = true;
    emit OtherInstanceFound();
    if (!m_switchToPrevious)
        return TOutcome::Another;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    QByteArray answer;
    if (socket.waitForConnected(kHandOverMs)) {
        socket.write(kShowRequest);
        socket.waitForBytesWritten(kHandOverMs);
        // The holder closes the connection after its answer.
        const QDeadlineTimer deadline(kHandOverMs);
        while (answer.size() <= kMaxAnswer && socket.state() == QLocalSocket::ConnectedState &&
               (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(deadline.remainingTime()))))
            answer += socket.read(kMaxAnswer + 1 - answer.size());
        answer += socket.read(std::max<qint64>(0, kMaxAnswer + 1 - answer.size()));
    }
    ReadAnswer(answer);
    if (!m_running.Answered) // hanging: this start ends all the same
        qCWarning(lcInstance).noquote() << "another" << m_title << "runs but did not answer at" << socketPath
                                        << "-" << socket.errorString();
    return TOutcome::Another;
}

QByteArray TmxOneInstance::Answer() const
{
    QByteArray answer = m_starting ? kStartingAnswer : kShowAnswer;
    answer += "pid " + QByteArray::number(qint64(::getpid())) + '\n';
    // A folder whose name would break the line, or the reader's bound, is not told.
    const QByteArray folder = m_dataFolder.toUtf8();
    if (!folder.isEmpty() && !HasControl(m_dataFolder) && answer.size() + folder.size() + 6 <= kMaxAnswer)
        answer += "data " + folder + '\n';
    return answer;
}

void TmxOneInstance::ReadAnswer(const QByteArray& answer)
{
    QList<QByteArray> lines = answer.split('\n');
    lines.removeLast(); // not ended by a line break: cut short, or empty
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (i == 0) {
            const QByteArray head = line + '\n';
            m_running.Shown = head == kShowAnswer;
            m_running.Answered = m_running.Shown || head == kStartingAnswer;
            if (!m_running.Answered)
                return;
        } else if (line.startsWith("pid ")) {
            bool ok = false;
            const qint64 pid = line.mid(4).toLongLong(&ok);
            if (ok && pid > 0)
                m_running.Pid = pid;
        } else if (line.startsWith("data ")) {
            const QString folder = QString::fromUtf8(line.mid(5));
            if (!HasControl(folder))
                m_running.DataFolder = folder;
        }
    }
}

} // namespace tarvo::platform
