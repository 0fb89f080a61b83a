// Whole-file writes that never leave a half-written file behind: the bytes go to a
// temporary file beside the target, which is flushed to disk and renamed over it; or they
// make a new file that replaces nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <utility>

#include <sys/types.h>

namespace tarvo::platform {

// Writes `bytes` to `path` atomically; the file gets exactly `mode` (whatever the umask).
// False, with `error` set, when any step fails; the old file is then unchanged.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode, QString* error = nullptr);

// The same in steps, for a caller that must act at the moment the new file takes the old
// one's place: Write() fills the temporary file beside the target and flushes it to disk,
// Commit() renames it over the target. The file stays open for appending throughout, also
// after the commit; a replacement dropped before its commit removes its temporary file.
class TReplacement {
public:
    explicit TReplacement(QString path) : m_path(std::move(path)) {}
    ~TReplacement();
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;

    // Creates the temporary file with exactly `mode` and writes `bytes` to it, flushed. Once.
    bool Write(const QByteArray& bytes, mode_t mode, QString* error = nullptr);
    // The file (temporary until the commit) once Write() created it; -1 before or once taken.
    int Fd() const { return m_fd; }
    // Renames the temporary file over the target. The rename reaches the disk with the
    // folder (SyncFolderOf).
    bool Commit(QString* error = nullptr);
    // The descriptor becomes the caller's to close.
    int TakeFd() { return std::exchange(m_fd, -1); }

private:
    QString m_path;
    QByteArray m_tempName; // until the commit
    int m_fd = -1;
};

// Removes the temporary files that a process ended in the middle of replacing `path` left
// beside it, and returns their names; `failures` gets the reason for each one that stays.
// Only for a file that no other process replaces while this runs.
QStringList RemoveTemporaries(const QString& path, QStringList* failures = nullptr);

// Writes all `size` bytes to `fd`, going on after short writes and interruptions; false
// with the errno in `osError` when a write fails.
bool WriteAll(int fd, const char* data, std::size_t size, int* osError);

// Flushes the folder that holds `path` to disk, so that a file created or renamed there
// is found after a crash. False with the reason when that fails.
bool SyncFolderOf(const QString& path, QString* error = nullptr);

// Creates `path`, which must not exist yet, holding `bytes` with exactly `mode`, flushed to
// disk. False, with `error` set, when any step fails, and `*exists` true when that was
// because something is there already; nothing is left behind then.
bool WriteNewFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* exists, QString* error = nullptr);

// As WriteNewFile, with what the open file `from` holds from its start, read and written
// in pieces.
bool CopyToNewFile(int from, const QString& path, mode_t mode, bool* exists, QString* error = nullptr);

// Keeps what a damaged file `path` holds beside it in a new file named
// "<name>.damaged-<yyyyMMdd-hhmmss>" (then "-2", "-3" ... when that name is taken, so an
// earlier copy is never replaced) with exactly `mode`, flushed to disk, read and written in
// pieces: a damaged file may be too large to be held in memory whole. The copy's path, or
// empty with `error` set.
QString CopyDamagedFile(const QString& path, mode_t mode, QString* error = nullptr);

} // namespace tarvo::platform
