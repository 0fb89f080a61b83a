// Whole-file writes that never leave a half-written file behind: the bytes go to a
// temporary file beside the target, which is flushed to disk and renamed over it; or they
// make a new file that replaces nothing.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

#include <sys/types.h>

namespace tarvo::platform {

// Writes `bytes` to `path` atomically; the file gets exactly `mode` (whatever the umask).
// False, with `error` set, when any step fails; the old file is then unchanged.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode, QString* error = nullptr);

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

// Keeps `bytes`, what a damaged file `path` held, beside it in a new file named
// "<name>.damaged-<yyyyMMdd-hhmmss>" (then "-2", "-3" ... when that name is taken, so an
// earlier copy is never replaced) with exactly `mode`, flushed to disk. The copy's path, or
// empty with `error` set.
QString WriteDamagedCopy(const QString& path, const QByteArray& bytes, mode_t mode, QString* error = nullptr);

} // namespace tarvo::platform
