// What a damaged root file brings about: its read, which notes and logs the lines it skips;
// the copy set aside before it is written again; and what this process learnt of it.
//
// Damage is never silent and never made permanent by a write: each skipped line is logged
// with its line number and why (never its text, which may hold a password), once per
// content of the file; a file that cannot be read at all, or in which no section was found
// (random bytes, a file that is not ours), is never written over; and the first commit that
// would replace a file with skipped lines first copies it, byte for byte, to
// "<name>.damaged-<yyyyMMdd-hhmmss>" beside it (a file with no section is copied there too,
// once). What this process learnt of a file's damage is kept for its life
// (KeyMayBeDamaged), as the file written again no longer shows it.

#include "platform/RegistryDamage.h"

#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRegistry, "tarvo.registry")

namespace tarvo::platform::registry {

TMemory& Memory()
{
    static TMemory memory;
    return memory;
}

namespace {

constexpr std::size_t kMaxLoggedLines = 10;

void LogDamage(const QString& path, const TDamage& damage)
{
    if (!damage.Unreadable.isEmpty()) {
        qCWarning(lcRegistry).noquote() << damage.Unreadable + QStringLiteral("; its values are not used and "
                                                                              "nothing is written over it");
        return;
    }
    for (std::size_t i = 0; i < damage.Skipped.size() && i < kMaxLoggedLines; ++i) {
        const TSkippedLine& skipped = damage.Skipped[i];
        QString text = QStringLiteral("%1 line %2").arg(path).arg(skipped.Line);
        if (!skipped.Section.isEmpty())
            text += QStringLiteral(" in ") + skipped.Section;
        QString reason = QLatin1String(skipped.Reason);
        if (skipped.Bytes > 0)
            reason = reason.arg(skipped.Bytes);
        text += QStringLiteral(": %1, skipped").arg(reason);
        if (skipped.LinesUnder == 1)
            text += QStringLiteral(" with the line under it");
        else if (skipped.LinesUnder > 1)
            text += QStringLiteral(" with the %1 lines under it").arg(skipped.LinesUnder);
        qCWarning(lcRegistry).noquote() << text;
    }
    if (damage.Skipped.size() > kMaxLoggedLines)
        qCWarning(lcRegistry).noquote() << QStringLiteral("%1: %2 more damaged lines skipped")
                                               .arg(path)
                                               .arg(damage.Skipped.size() - kMaxLoggedLines);
}

// Remembers what a read of `path` found and logs its damage, unless the same content was
// the last one logged: the settings are read a dozen times at every start.
void NoteRead(const QString& path, const TDamage& damage, const QByteArray& content)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    {
        TMemory& memory = Memory();
        const std::lock_guard lock(memory.Mutex);
        if (!damage.Any()) {
            if (const auto it = memory.Files.find(key); it != memory.Files.end())
                it->second.Reported.clear();
            return;
        }
        TFileMemory& file = memory.Files[key];
        if (!file.Damaged) {
            file.OwnSections = damage.OwnSections;
        } else {
            std::erase_if(file.OwnSections, [&](const QString& section) { return !damage.OwnSections.count(section); });
        }
        file.DamagedSections.insert(damage.DamagedSections.begin(), damage.DamagedSections.end());
        file.Unreadable = file.Unreadable || !damage.Unreadable.isEmpty();
        file.Damaged = true;
        if (file.Reported == content)
            return;
        file.Reported = content;
    }
    LogDamage(path, damage);
}

// Stands for a file that cannot be read: the reason, and what stat says of it.
QByteArray UnreadableContent(const QString& path, const QString& reason)
{
    QByteArray content = reason.toUtf8();
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        content += QByteArray::number(static_cast<qulonglong>(info.st_ino)) + ' ' +
                   QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_sec)) + '.' +
                   QByteArray::number(static_cast<qlonglong>(info.st_mtim.tv_nsec));
    return content;
}

// Reads the file into `read`, keeping only the first bytes of a line far longer than any
// setting. False with the errno when a read fails.
bool ReadLines(int fd, TFileRead* read, int* osError)
{
    QByteArray& kept = read->Bytes;
    qsizetype lineStart = 0; // in `kept`
    qint64 lineLength = 0;   // of the line read so far, in the file
    int line = 1;
    bool tooLong = false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *osError = errno;
            return false;
        }
        if (got == 0)
            break;
        const char* at = buffer;
        const char* const end = buffer + got;
        while (at < end) {
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* const stop = lf ? lf : end;
            const qsizetype piece = stop - at;
            if (!tooLong && lineLength + piece > kMaxLineBytes) {
                tooLong = true;
                kept.append(at, std::min<qsizetype>(piece, std::max<qsizetype>(0, kLongLineHead - (kept.size() - lineStart))));
                kept.truncate(lineStart + kLongLineHead);
            } else if (!tooLong) {
                kept.append(at, piece);
            }
            lineLength += piece;
            if (!lf)
                break;
            if (tooLong)
                read->LongLines[line] = lineLength;
            kept.append('\n');
            lineStart = kept.size();
            lineLength = 0;
            tooLong = false;
            ++line;
            at = lf + 1;
        }
    }
    if (tooLong)
        read->LongLines[line] = lineLength;
    return true;
}

// What identifies the content read, for logging its damage once: the kept bytes and the
// lengths of the lines left out.
QByteArray ContentOf(const TFileRead& read)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(read.Bytes);
    for (const auto& [line, length] : read.LongLines)
        hash.addData(QByteArray::number(line) + ':' + QByteArray::number(length) + '\n');
    return hash.result();
}

} // namespace

// The file's tree; a missing file is empty. False when it exists but cannot be read, as
// writing over it would then lose what it holds.
bool ReadTree(const QString& path, TFileRead* read, QString* error)
{
    *read = TFileRead{};
    const auto fail = [&](int osError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, ErrnoText(osError));
        read->Damage.Unreadable = *error;
        NoteRead(path, read->Damage, UnreadableContent(path, *error));
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            NoteRead(path, read->Damage, QByteArray());
            return true;
        }
        return fail(errno);
    }
    int osError = 0;
    const bool done = ReadLines(fd, read, &osError);
    ::close(fd);
    if (!done)
        return fail(osError);
    read->Tree = Parse(read->Bytes, read->LongLines, &read->Damage);
    NoteRead(path, read->Damage, read->Damage.Any() ? ContentOf(*read) : QByteArray());
    return true;
}

namespace {

// Whether the two files hold the same bytes, read in pieces: a damaged file may be large.
bool SameBytes(const QString& one, const QString& other)
{
    QFile a(one);
    QFile b(other);
    if (a.size() != b.size() || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    for (;;) {
        const QByteArray piece = a.read(65536);
        if (piece != b.read(65536))
            return false;
        if (piece.isEmpty())
            return a.error() == QFileDevice::NoError && b.error() == QFileDevice::NoError;
    }
}

// Whether a copy of the root file as it is now is already beside it.
bool CopiedBefore(const QString& path)
{
    const QFileInfo root(path);
    const QDir folder = root.absoluteDir();
    for (const QFileInfo& copy : folder.entryInfoList({root.fileName() + QStringLiteral(".damaged-*")}, QDir::Files)) {
        if (SameBytes(path, copy.absoluteFilePath()))
            return true;
    }
    return false;
}

} // namespace

// Keeps a damaged root file before it is written again, as what the reader skipped would
// be gone from the new file; and a file that is no settings file at all, which is never
// written again, once, so that it is found beside the others. An earlier copy is never
// replaced. The caller holds the root's lock, so the file is still the one it read.
bool CopyAside(const QString& path, bool junk, QString* error)
{
    if (CopiedBefore(path))
        return true;
    const QString copy = CopyDamagedFile(path, 0600, error);
    if (copy.isEmpty())
        return false;
    qCWarning(lcRegistry).noquote()
        << (junk ? QStringLiteral("%1 is not a settings file: copied to %2; nothing is written over it")
                 : QStringLiteral("%1 has damaged lines: copied to %2 before it is written again"))
               .arg(path, copy);
    return true;
}

} // namespace tarvo::platform::registry
