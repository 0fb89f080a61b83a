/*
 * Creates folders and files with an exact mode. Each new item is made with the mode, then chmod'ed
 * or fchmod'ed to it, because the umask may have cleared bits. CreateFolders walks up to the first
 * existing ancestor, then makes the missing folders top down. OpenOrCreateFile opens the file, and
 * on ENOENT it falls back to CreateNewFile. Its O_EXCL keeps it from taking over a file that
 * another process created.
 */
#include "platform/FileModes.h"

#include "platform/ErrnoText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

bool Fail(QString* error, const QString& folder, int osError)
{
    if (error)
        *error = QStringLiteral("cannot create the folder %1: %2").arg(folder, ErrnoText(osError));
    return false;
}

bool IsFolder(const QByteArray& name)
{
    struct stat info {};
    return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool CreateFolders(const QString& path, mode_t mode, QString* error)
{
    // The missing folders, from the top down.
    QStringList missing;
    // Example: for /a/b/c with only /a existing, missing becomes [/a/b, /a/b/c]. The root's parent
    // is itself, which ends the walk.
    for (QString at = QDir::cleanPath(QDir(path).absolutePath());;) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return Fail(error, at, ENOTDIR);
            break;
        }
        // Any stat failure other than a missing entry, such as EACCES, stops the walk with that
        // folder named.
        if (errno != ENOENT)
            return Fail(error, at, errno);
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& folder : missing) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), mode) != 0) {
            const int failure = errno;
            // An EEXIST from a race is accepted only if what appeared is a folder; a file in its
            // place fails.
            if (failure == EEXIST && IsFolder(name))
                continue; // made by someone else meanwhile: theirs
            return Fail(error, folder, failure);
        }
        // The umask may have narrowed it.
        if (::chmod(name.constData(), mode & 07777) != 0)
            return Fail(error, folder, errno);
    }
    return true;
}

int CreateNewFile(const QString& path, int flags, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // fchmod, not the open mode: the umask must not change what the caller asked for.
    if (::fchmod(fd, mode & 07777) != 0) {
        // errno is saved before close and unlink can overwrite it, then restored so the caller
        // sees the fchmod failure. The unlink removes only the file this call just created.
        const int failure = errno;
        ::close(fd);
        ::unlink(name.constData());
        errno = failure;
        return -1;
    }
    return fd;
}

int OpenOrCreateFile(const QString& path, int flags, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // Bounded: a file that keeps appearing and vanishing in between is left alone.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(name.constData(), flags | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != ENOENT)
            return -1;
        const int created = CreateNewFile(path, flags, mode);
        // EEXIST means another process created the file between the open and the exclusive create,
        // so the plain open is tried again.
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    // After ten rounds errno is whatever the last round left, EINTR or EEXIST.
    return -1;
}

} // namespace tarvo::platform
