// An exclusive lock on a file beside what it guards, held through flock(). The system lets
// go of it however the process ends, so no lock outlives its owner and none has to be
// found stale; and the file needs no room on the disk, so a full disk takes no lock away.
// The file stays when the lock is released: removed, a waiting owner would hold a lock on
// a file that a third one no longer finds. flock() locks belong to the open file, so two
// locks in one process exclude each other just as two processes do.
#pragma once

#include <QString>

#include <chrono>

namespace tarvo::platform {

class TFileLock {
public:
    enum class TResult {
        Locked, // this object holds the lock
        Held,   // another open file holds it (only when not waiting)
        Failed, // the file cannot be opened or locked; the reason names the file
    };

    TFileLock() = default;
    ~TFileLock() { Unlock(); }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Opens `path` (created 0600 when missing) and locks it; with `wait`, until whoever
    // holds it lets go. The reason when that fails, with its error text.
    TResult Lock(const QString& path, bool wait, QString* error = nullptr);
    // The same, waiting at most `patience` for a holder to let go (Held after that): a
    // process that was just killed may hold it for a moment while the system ends it.
    TResult LockWithin(const QString& path, std::chrono::milliseconds patience, QString* error = nullptr);
    void Unlock();
    bool Locked() const { return m_fd >= 0; }
    // The locked file, open for reading and (where this user may) writing.
    int Fd() const { return m_fd; }
    // The errno of the last Failed.
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace tarvo::platform
