#include "platform/AtomicFile.h"

#include "platform/ErrnoText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

bool Fail(QString* error, const QString& what, const QString& path, int osError)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, path, ErrnoText(osError));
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

bool TReplacement::Fill(const TFill& fill, mode_t mode, QString* error)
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
    if (!fill(fd, &osError))
        return Fail(error, QStringLiteral("cannot write"), m_path, osError);
    // The data must be on disk before the rename makes it the file, or a crash could
    // leave an empty file in place of the old one.
    if (::fsync(fd) != 0)
        return Fail(error, QStringLiteral("cannot flush"), m_path, errno);
    return true;
}

bool TReplacement::Write(const QByteArray& bytes, mode_t mode, QString* error)
{
    return Fill(
        [&bytes](int fd, int* osError) {
            return WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), osError);
        },
        mode, error);
}

bool TReplacement::Copy(int from, mode_t mode, QString* error)
{
    return Fill(
        [from](int fd, int* osError) {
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
        },
        mode, error);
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

bool TReplacement::CommitNew(const QString& path, bool* exists, QString* error)
{
    *exists = false;
    if (m_tempName.isEmpty())
        return Fail(error, QStringLiteral("cannot create"), path, ENOENT);
    if (!RenameNoReplace(QFile::decodeName(m_tempName), path, exists, error))
        return false;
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
            *failures << QStringLiteral("cannot remove %1: %2").arg(folder.filePath(name), ErrnoText(errno));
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

bool RenameNoReplace(const QString& from, const QString& to, bool* exists, QString* error)
{
    *exists = false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS || failure == EOPNOTSUPP) {
        // A file system that cannot rename so: a hard link takes the name in one step too.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return true;
        }
        failure = errno;
        struct stat info {};
        if (failure != EEXIST && ::lstat(target.constData(), &info) != 0) {
            // Nor hard links (FAT): nothing is there, as just seen.
            if (::rename(source.constData(), target.constData()) == 0)
                return true;
            failure = errno;
        }
    }
    *exists = failure == EEXIST;
    return Fail(error, QStringLiteral("cannot rename %1 to").arg(from), to, failure);
}

bool WriteNewFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* exists, QString* error)
{
    *exists = false;
    TReplacement replacement(path);
    if (!replacement.Write(bytes, mode, error) || !replacement.CommitNew(path, exists, error))
        return false;
    SyncFolderOf(path);
    return true;
}

namespace {

bool Taken(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 || errno != ENOENT;
}

// What the temporary files of the copies of `path` are named after.
QString CopyStem(const QString& path)
{
    return path + QStringLiteral(".damaged");
}

} // namespace

QString FreeDamagedName(const QString& path, const QStringList& sides)
{
    const QString stem =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    for (int n = 1; n <= 100; ++n) {
        const QString name = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        if (!Taken(name) && std::none_of(sides.begin(), sides.end(), [&](const QString& side) { return Taken(name + side); }))
            return name;
    }
    return {};
}

QString CopyDamagedFile(const QString& path, mode_t mode, QString* error)
{
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("cannot keep a copy of the damaged %1: %2").arg(path, reason);
        return QString();
    };
    // What a copy that a crash interrupted left; the caller keeps others from copying now.
    RemoveTemporaries(CopyStem(path));
    const int from = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return fail(QStringLiteral("cannot read it: %1").arg(ErrnoText(errno)));
    TReplacement copy(CopyStem(path));
    QString reason;
    const bool copied = copy.Copy(from, mode, &reason);
    ::close(from);
    if (!copied)
        return fail(reason);
    // Another name when one is taken between the look and the rename.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString name = FreeDamagedName(path);
        if (name.isEmpty())
            return fail(QStringLiteral("too many copies beside it"));
        bool exists = false;
        if (copy.CommitNew(name, &exists, &reason)) {
            SyncFolderOf(name);
            return name;
        }
        if (!exists)
            return fail(reason);
    }
    return fail(reason);
}

bool MoveDamagedFile(const QString& path, const QString& target, const QStringList& sides, QString* error)
{
    QStringList order = sides;
    order << QString();
    for (const QString& side : order) {
        if (!Taken(path + side))
            continue;
        bool exists = false;
        QString reason;
        if (!RenameNoReplace(path + side, target + side, &exists, &reason)) {
            if (error)
                *error = QStringLiteral("cannot set the damaged %1 aside: %2").arg(path, reason);
            return false;
        }
    }
    SyncFolderOf(target);
    return true;
}

} // namespace tarvo::platform
