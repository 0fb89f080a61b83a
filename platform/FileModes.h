// Files and folders the receiver creates get exact modes, whatever the umask; a file or
// folder that already exists keeps the mode its owner chose, so nothing here changes the
// mode of anything it did not create. The umask can only take bits away, so a new file or
// folder is never wider than asked for, not even before its mode is made exact.
#pragma once

#include <QString>

#include <sys/types.h>

namespace tarvo::platform {

// The receiver's own data (object table, logs) and folders: the owner only.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Creates the folder `path` and every missing folder above it, each new one with exactly
// `mode`. True when the folder exists afterwards; false, with the folder that could not be
// made and why in `error`, otherwise.
bool CreateFolders(const QString& path, mode_t mode, QString* error = nullptr);

// Creates the file `path`, empty, with exactly `mode` and opens it with `flags` (O_WRONLY
// or O_RDWR, O_APPEND ...). The descriptor, or -1 with errno set (EEXIST when the file
// exists: it is then left as it is).
int CreateNewFile(const QString& path, int flags, mode_t mode);

// Opens the file `path` with `flags`; when it does not exist, creates it as CreateNewFile
// does. The descriptor, or -1 with errno set.
int OpenOrCreateFile(const QString& path, int flags, mode_t mode);

} // namespace tarvo::platform
