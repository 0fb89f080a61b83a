// Whole-file writes that never leave a half-written file behind: the bytes go to a
// temporary file beside the target, which is flushed to disk and renamed over it; or they
// make a new file that replaces nothing and appears under its name only once whole. And
// the setting aside of damaged files, copied or moved, under names that replace nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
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
    // As Write, with what is read from the open file `from` until its end, in pieces (a
    // file may be too large to be held in memory whole).
    bool Copy(int from, mode_t mode, QString* error = nullptr);
    // The file (temporary until the commit) once Write() created it; -1 before or once taken.
    int Fd() const { return m_fd; }
    // Renames the temporary file over the target. The rename reaches the disk with the
    // folder (SyncFolderOf).
    bool Commit(QString* error = nullptr);
    // Renames the temporary file to `path` instead, unless something is there already
    // (`*exists` then true): a new file that appears whole or not at all.
    bool CommitNew(const QString& path, bool* exists, QString* error = nullptr);
    // The descriptor becomes the caller's to close.
    int TakeFd() { return std::exchange(m_fd, -1); }

private:
    // Fills a new file's descriptor; false with the errno in `osError` when that fails.
    using TFill = std::function<bool(int fd, int* osError)>;
    bool Fill(const TFill& fill, mode_t mode, QString* error);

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

// Renames `from` to `to` unless something is at `to` already (then false with `*exists`
// true): in one step, so whatever appears under `to` is whole, and nothing is replaced.
bool RenameNoReplace(const QString& from, const QString& to, bool* exists, QString* error = nullptr);

// Creates `path`, which must not exist yet, holding `bytes` with exactly `mode`, flushed to
// disk; it appears under its name only once whole. False, with `error` set, when any step
// fails, and `*exists` true when that was because something is there already; nothing is
// left behind then.
bool WriteNewFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* exists, QString* error = nullptr);

// Where a damaged file `path` is set aside: "<name>.damaged-<yyyyMMdd-hhmmss>" beside it,
// then "-2", "-3" ... while that name, or it followed by one of `sides`, is taken, so that
// nothing set aside before is ever replaced. Empty when a hundred names are taken.
QString FreeDamagedName(const QString& path, const QStringList& sides = {});

// Keeps what a damaged file `path` that stays in use holds beside it, under
// FreeDamagedName, with exactly `mode`, flushed to disk: copied in pieces to a temporary
// file that takes its name only once whole, so a copy that a crash interrupts never shows
// under it (the next copy removes what it left). The copy's path, or empty with `error` set.
QString CopyDamagedFile(const QString& path, mode_t mode, QString* error = nullptr);

// Sets a damaged file `path` that is given up aside as `target` (FreeDamagedName), with the
// files named `path` + side beside it as `target` + side, these first: each is renamed
// whole, needing no room on the disk, and `target` appears last, with its side files
// there. Files already moved, or missing, are passed over, so a move that a crash
// interrupted is finished by doing it again. False with the reason when a rename fails.
bool MoveDamagedFile(const QString& path, const QString& target, const QStringList& sides, QString* error = nullptr);

} // namespace tarvo::platform
