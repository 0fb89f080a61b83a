// Whole-file writes that never leave a half-written file behind: the bytes go to a
// temporary file beside the target, which is flushed to disk and renamed over it.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tarvo::platform {

// Writes `bytes` to `path` atomically; the file gets exactly `mode` (whatever the umask).
// False, with `error` set, when any step fails; the old file is then unchanged.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode, QString* error = nullptr);

} // namespace tarvo::platform
