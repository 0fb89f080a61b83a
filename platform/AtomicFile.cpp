#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

QString OsError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool Fail(QString* error, const QString& what, const QString& path, int osError)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, path, OsError(osError));
    return false;
}

// Creates a new, empty file beside `target` that no one else has opened; 0600 until the
// caller sets the final mode, so no other user can read it in between.
int CreateTemporary(const QString& target, QByteArray* tempName, int* osError)
{
    const QFileInfo info(target);
    // With the process id, forked processes (which share the generator's state) pick distinct names.
    const QString prefix = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") +
                           QString::number(::getpid()) + QLatin1Char('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        *tempName = QFile::encodeName(prefix + suffix);
        const int fd = ::open(tempName->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR) {
            *osError = errno;
            return -1;
        }
    }
    *osError = EEXIST;
    return -1;
}

int CloseKeepingErrno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

} // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode, QString* error)
{
    if (path.isEmpty())
        return Fail(error, QStringLiteral("cannot write"), path, ENOENT);

    QByteArray tempName;
    int osError = 0;
    const int fd = CreateTemporary(path, &tempName, &osError);
    if (fd < 0)
        return Fail(error, QStringLiteral("cannot create a temporary file for"), path, osError);

    const auto discard = [&](const QString& what, int failure) {
        ::unlink(tempName.constData());
        return Fail(error, what, path, failure);
    };

    // fchmod, not the open mode: the umask must not change what the caller asked for.
    if (::fchmod(fd, mode & 07777) != 0) {
        osError = errno;
        CloseKeepingErrno(fd);
        return discard(QStringLiteral("cannot set the mode of"), osError);
    }
    if (!WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), &osError)) {
        CloseKeepingErrno(fd);
        return discard(QStringLiteral("cannot write"), osError);
    }
    // The data must be on disk before the rename makes it the file, or a crash could
    // leave an empty file in place of the old one.
    if (::fsync(fd) != 0) {
        osError = errno;
        CloseKeepingErrno(fd);
        return discard(QStringLiteral("cannot flush"), osError);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return discard(QStringLiteral("cannot write"), errno);

    const QByteArray target = QFile::encodeName(path);
    if (::rename(tempName.constData(), target.constData()) != 0)
        return discard(QStringLiteral("cannot replace"), errno);

    // Makes the rename itself durable; the new file is in place either way.
    SyncFolderOf(path);
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size, int* osError)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *osError = errno;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncFolderOf(const QString& path, QString* error)
{
    const QString folder = QFileInfo(path).path();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, QStringLiteral("cannot open the folder"), folder, errno);
    if (::fsync(fd) != 0) {
        const int failure = errno;
        ::close(fd);
        return Fail(error, QStringLiteral("cannot flush the folder"), folder, failure);
    }
    ::close(fd);
    return true;
}

bool WriteNewFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* exists, QString* error)
{
    *exists = false;
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return Fail(error, QStringLiteral("cannot create"), path, errno);
    }
    int osError = 0;
    QString what;
    if (::fchmod(fd, mode & 07777) != 0) {
        osError = errno;
        what = QStringLiteral("cannot set the mode of");
    } else if (!WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), &osError)) {
        what = QStringLiteral("cannot write");
    } else if (::fsync(fd) != 0) {
        osError = errno;
        what = QStringLiteral("cannot flush");
    }
    if (::close(fd) != 0 && errno != EINTR && what.isEmpty()) {
        osError = errno;
        what = QStringLiteral("cannot write");
    }
    if (what.isEmpty())
        return true;
    ::unlink(name.constData());
    return Fail(error, what, path, osError);
}

QString WriteDamagedCopy(const QString& path, const QByteArray& bytes, mode_t mode, QString* error)
{
    const QString stem =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString copy = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        bool exists = false;
        QString reason;
        if (WriteNewFile(copy, bytes, mode, &exists, &reason))
            return copy;
        if (!exists) {
            if (error)
                *error = QStringLiteral("cannot keep a copy of the damaged %1: %2").arg(path, reason);
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("cannot keep a copy of the damaged %1: too many copies named %2").arg(path, stem);
    return {};
}

} // namespace tarvo::platform
