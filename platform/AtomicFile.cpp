#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <functional>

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

// The names of the temporary files beside `target` start with this (then the process id,
// "-" and a random part), so that a later start can find those a crash left.
QString TemporaryPrefix(const QFileInfo& target)
{
    return QStringLiteral(".") + target.fileName() + QStringLiteral(".tmp-");
}

// Creates a new, empty file beside `target` that no one else has opened, for appending;
// 0600 until the caller sets the final mode, so no other user can read it in between.
int CreateTemporary(const QString& target, QByteArray* tempName, int* osError)
{
    const QFileInfo info(target);
    // With the process id, forked processes (which share the generator's state) pick distinct names.
    const QString prefix =
        info.path() + QLatin1Char('/') + TemporaryPrefix(info) + QString::number(::getpid()) + QLatin1Char('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate64(), 36);
        *tempName = QFile::encodeName(prefix + suffix);
        const int fd = ::open(tempName->constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

} // namespace

TReplacement::~TReplacement()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempName.isEmpty())
        ::unlink(m_tempName.constData());
}

bool TReplacement::Write(const QByteArray& bytes, mode_t mode, QString* error)
{
    if (m_path.isEmpty())
        return Fail(error, QStringLiteral("cannot write"), m_path, ENOENT);

    int osError = 0;
    const int fd = CreateTemporary(m_path, &m_tempName, &osError);
    if (fd < 0) {
        m_tempName.clear();
        return Fail(error, QStringLiteral("cannot create a temporary file for"), m_path, osError);
    }
    m_fd = fd;
    // fchmod, not the open mode: the umask must not change what the caller asked for.
    if (::fchmod(fd, mode & 07777) != 0)
        return Fail(error, QStringLiteral("cannot set the mode of"), m_path, errno);
    if (!WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), &osError))
        return Fail(error, QStringLiteral("cannot write"), m_path, osError);
    // The data must be on disk before the rename makes it the file, or a crash could
    // leave an empty file in place of the old one.
    if (::fsync(fd) != 0)
        return Fail(error, QStringLiteral("cannot flush"), m_path, errno);
    return true;
}

bool TReplacement::Commit(QString* error)
{
    if (m_tempName.isEmpty())
        return Fail(error, QStringLiteral("cannot replace"), m_path, ENOENT);
    if (::rename(m_tempName.constData(), QFile::encodeName(m_path).constData()) != 0)
        return Fail(error, QStringLiteral("cannot replace"), m_path, errno);
    m_tempName.clear();
    return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode, QString* error)
{
    TReplacement replacement(path);
    if (!replacement.Write(bytes, mode, error))
        return false;
    if (::close(replacement.TakeFd()) != 0 && errno != EINTR)
        return Fail(error, QStringLiteral("cannot write"), path, errno);
    if (!replacement.Commit(error))
        return false;
    // Makes the rename itself durable; the new file is in place either way.
    SyncFolderOf(path);
    return true;
}

QStringList RemoveTemporaries(const QString& path, QStringList* failures)
{
    const QFileInfo info(path);
    const QString prefix = TemporaryPrefix(info);
    QStringList removed;
    const QDir folder = info.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix))
            continue;
        if (::unlink(QFile::encodeName(folder.filePath(name)).constData()) == 0)
            removed << name;
        else if (failures)
            *failures << QStringLiteral("cannot remove %1: %2").arg(folder.filePath(name), OsError(errno));
    }
    return removed;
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

namespace {

// Fills a new file's descriptor; false with the errno in `osError` when that fails.
using TFill = std::function<bool(int fd, int* osError)>;

bool CreateNewFile(const QString& path, const TFill& fill, mode_t mode, bool* exists, QString* error)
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
    } else if (!fill(fd, &osError)) {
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

QString KeepDamagedCopy(const QString& path, const TFill& fill, mode_t mode, QString* error)
{
    const QString stem =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString copy = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        bool exists = false;
        QString reason;
        if (CreateNewFile(copy, fill, mode, &exists, &reason))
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

TFill BytesFill(const QByteArray& bytes)
{
    return [&bytes](int fd, int* osError) {
        return WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), osError);
    };
}

// Writes what the open file `from` holds, from its start, in pieces.
TFill StreamFill(int from)
{
    return [from](int fd, int* osError) {
        if (::lseek(from, 0, SEEK_SET) != 0) { // a copy that failed may have read some
            *osError = errno;
            return false;
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got == 0)
                return true;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *osError = errno;
                return false;
            }
            if (!WriteAll(fd, buffer, static_cast<std::size_t>(got), osError))
                return false;
        }
    };
}

} // namespace

bool WriteNewFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* exists, QString* error)
{
    return CreateNewFile(path, BytesFill(bytes), mode, exists, error);
}

bool CopyToNewFile(int from, const QString& path, mode_t mode, bool* exists, QString* error)
{
    return CreateNewFile(path, StreamFill(from), mode, exists, error);
}

QString CopyDamagedFile(const QString& path, mode_t mode, QString* error)
{
    const int from = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        Fail(error, QStringLiteral("cannot keep a copy of the damaged file: cannot read"), path, errno);
        return {};
    }
    const QString copy = KeepDamagedCopy(path, StreamFill(from), mode, error);
    ::close(from);
    return copy;
}

} // namespace tarvo::platform
