/*
 * Takes an exclusive flock() on a file and keeps the open descriptor as the lock itself. The file
 * is opened read-write, or read-only when write access is refused. Lock drops any lock this object
 * holds before trying. LockWithin repeats a non-blocking Lock until a deadline, and Unlock closes
 * the descriptor.
 */
#include "platform/FileLock.h"

#include "platform/ErrnoText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

TFileLock::TResult TFileLock::Lock(const QString& path, bool wait, QString* error)
{
    // Relocking the same object first drops its old lock, so m_fd holds one descriptor at a time.
    Unlock();
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) // flock() needs no write access
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = errno;
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, ErrnoText(m_error));
        return TResult::Failed;
    }
    // The umask may have narrowed it; failing that is harmless for a lock.
    ::fchmod(fd, 0600);
    int result;
    do
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int failure = errno;
        ::close(fd);
        // Only EWOULDBLOCK, which a non-blocking request gets, counts as Held; m_error is left as
        // it was for it.
        if (failure == EWOULDBLOCK)
            return TResult::Held;
        m_error = failure;
        if (error)
            *error = QStringLiteral("cannot lock %1: %2").arg(path, ErrnoText(failure));
        return TResult::Failed;
    }
    m_fd = fd;
    return TResult::Locked;
}

TFileLock::TResult TFileLock::LockWithin(const QString& path, std::chrono::milliseconds patience, QString* error)
{
    // flock() has no time-out: the lock is asked for again every little while.
    constexpr std::chrono::milliseconds kStep{50};
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const TResult result = Lock(path, false, error);
        // Locked or Failed ends the loop at once; Held is returned only once the deadline has
        // passed. With a patience of 120 ms the tries fall at about 0, 50, 100 and 120 ms.
        if (result != TResult::Held || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kStep, deadline - std::chrono::steady_clock::now()));
    }
}

void TFileLock::Unlock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
    m_fd = -1;
}

} // namespace tarvo::platform
