#include "engine/Buffer.h"

#include "engine/ForwardingLines.h"
#include "platform/AtomicFile.h"
#include "platform/ErrnoText.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::engine {

namespace {

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool Fail(QString* error, const QString& what, const QString& path, int osError)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, path, platform::ErrnoText(osError));
    return false;
}

template <class Lines>
QByteArray Serialise(const Lines& lines, std::size_t first)
{
    QByteArray bytes;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string& text = lines[i].Text;
        bytes.append(text.data(), static_cast<qsizetype>(text.size()));
        bytes.append("\r\n", 2);
    }
    return bytes;
}

// Appends the rejected pieces of a buffer file to its side file, one per line, as they
// were, and flushes them: they are taken out of the buffer file only once they are kept.
bool KeepRejected(const QString& path, const std::vector<TRejectedPiece>& pieces, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(error, QStringLiteral("cannot open"), path, errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == 0)
        ::fchmod(fd, 0600);
    QByteArray bytes;
    for (const TRejectedPiece& piece : pieces) {
        bytes.append(piece.Bytes.data(), static_cast<qsizetype>(piece.Bytes.size()));
        bytes.append('\n');
    }
    int osError = 0;
    if (!platform::WriteAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), &osError) ||
        ::fsync(fd) != 0) {
        const int failure = osError != 0 ? osError : errno;
        ::close(fd);
        return Fail(error, QStringLiteral("cannot write"), path, failure);
    }
    ::close(fd);
    return true;
}

// `count` acknowledgement marks, each a text line of its own.
std::string Marks(std::size_t count)
{
    std::string marks;
    marks.reserve(count * (kAckMark.size() + 2));
    for (std::size_t i = 0; i < count; ++i) {
        marks += kAckMark;
        marks += "\r\n";
    }
    return marks;
}

enum class TRead { Missing, Read, Failed };

TRead ReadWhole(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!file.exists())
        return TRead::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return TRead::Failed;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return TRead::Failed;
    }
    return TRead::Read;
}

} // namespace

TBufferFileRead ReadBufferFile(std::string_view bytes)
{
    TBufferFileRead read;
    // Bytes are only ever appended in whole text lines: NUL bytes alone after the last line
    // end are a size that reached the disk before the bytes did (a power cut), not damage.
    const std::size_t written = bytes.find_last_not_of('\0');
    const std::size_t tail = written == std::string_view::npos ? 0 : written + 1;
    if (tail < bytes.size() && (tail == 0 || bytes[tail - 1] == '\n')) {
        read.Unwritten = bytes.size() - tail;
        read.Canonical = false;
        bytes = bytes.substr(0, tail);
    }
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
        ++lineNumber;
        std::size_t end = bytes.find('\n', start);
        const bool ended = end != std::string_view::npos;
        if (!ended)
            end = bytes.size();
        std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        const bool crlf = !text.empty() && text.back() == '\r';
        if (crlf)
            text.remove_suffix(1);
        if (text == kAckMark) {
            if (read.Acknowledged < read.Lines.size())
                ++read.Acknowledged;
            read.Canonical = false;
            continue;
        }
        std::size_t good = 0;
        const auto reject = [&](std::string_view piece, const char* reason) {
            read.Rejected.push_back({lineNumber, std::string(piece), reason});
        };
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t lineEnd = text.find(kLineEnd, at);
            if (lineEnd == std::string_view::npos) {
                reject(text.substr(at), "no end byte");
                break;
            }
            std::string_view run = text.substr(at, lineEnd - at);
            std::size_t lastControl = std::string_view::npos;
            for (std::size_t i = 0; i < run.size(); ++i) {
                if (IsControl(run[i]))
                    lastControl = i;
            }
            if (lastControl != std::string_view::npos && lastControl + 1 == run.size()) {
                reject(text.substr(at, lineEnd - at + 1), "bytes that cannot be part of a forwarding line");
            } else if (run.empty()) {
                reject(text.substr(at, 1), "an end byte without a line");
            } else {
                if (lastControl != std::string_view::npos) {
                    reject(run.substr(0, lastControl + 1), "bytes that cannot be part of a forwarding line");
                    run.remove_prefix(lastControl + 1);
                }
                if (IsForwardingLine(run)) {
                    read.Lines.emplace_back(run);
                    read.Lines.back() += kLineEnd;
                    ++good;
                } else {
                    reject(text.substr(lineEnd - run.size(), run.size() + 1), "not a whole forwarding line");
                }
            }
            at = lineEnd + 1;
        }
        if (!ended || !crlf || good != 1 || (!read.Rejected.empty() && read.Rejected.back().LineNumber == lineNumber))
            read.Canonical = false;
    }
    read.Lines.erase(read.Lines.begin(), read.Lines.begin() + static_cast<std::ptrdiff_t>(read.Acknowledged));
    return read;
}

void TAckJournal::Acknowledged(std::size_t lines, std::size_t marks)
{
    std::optional<TMarkFlush> flush;
    TFlushPoster poster;
    {
        std::unique_lock lock(m_mutex);
        m_unapplied += lines;
        WriteMarks(marks);
        // One handed-over flush at a time: the next follows as soon as it ended, and the
        // lines wait for it only once kMarksAtRisk marks are not on disk.
        if (m_unflushed < kMarksPerFlush || (m_posted && m_unflushed < kMarksAtRisk))
            return;
        m_postedEnded.wait(lock, [this] { return !m_posted; });
        flush = TakeMarkFlushLocked();
        poster = m_poster;
        m_posted = flush && poster;
    }
    if (!flush)
        return;
    if (!poster) {
        // Outside the lock, which the engine thread takes to append.
        if (::fdatasync(flush->Fd) == 0)
            MarksFlushed(*flush);
        ::close(flush->Fd);
        return;
    }
    poster(*flush, [this, handed = *flush](bool ok) {
        if (ok)
            MarksFlushed(handed);
        {
            const std::lock_guard lock(m_mutex);
            m_posted = false;
        }
        m_postedEnded.notify_all();
    });
}

void TAckJournal::SetFlushPoster(TFlushPoster poster)
{
    const std::lock_guard lock(m_mutex);
    m_poster = std::move(poster);
}

std::optional<TAckJournal::TMarkFlush> TAckJournal::TakeMarkFlush()
{
    const std::lock_guard lock(m_mutex);
    return TakeMarkFlushLocked();
}

std::optional<TAckJournal::TMarkFlush> TAckJournal::TakeMarkFlushLocked()
{
    if (m_unflushed == 0 || m_fd < 0)
        return std::nullopt;
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt; // no descriptor to spare: the next mark or tick tries again
    return TMarkFlush{fd, m_fileNumber, m_unflushed};
}

void TAckJournal::MarksFlushed(const TMarkFlush& flush)
{
    const std::lock_guard lock(m_mutex);
    if (flush.File == m_fileNumber)
        m_unflushed -= std::min(flush.Marks, m_unflushed);
}

bool TAckJournal::MarksDue()
{
    const std::lock_guard lock(m_mutex);
    return m_unflushed > 0 && m_fd >= 0;
}

void TAckJournal::NewFileLocked(std::size_t unflushed)
{
    ++m_fileNumber;
    m_unflushed = unflushed;
}

void TAckJournal::Forget()
{
    const std::lock_guard lock(m_mutex);
    m_unapplied = 0;
}

void TAckJournal::WriteMarks(std::size_t count)
{
    if (count == 0)
        return;
    if (m_fd < 0) {
        m_owed += count;
        return;
    }
    const std::string marks = Marks(count);
    int osError = 0;
    if (!platform::WriteAll(m_fd, marks.data(), marks.size(), &osError)) {
        // No torn mark stays where the next line would be glued to it; the marks wait.
        [[maybe_unused]] const int truncated = ::ftruncate(m_fd, m_size);
        m_owed += count;
        return;
    }
    m_size += static_cast<long long>(marks.size());
    m_unflushed += count;
}

TBuffer::~TBuffer()
{
    CloseFd();
}

void TBuffer::SetFile(QString path)
{
    CloseFd();
    m_file = std::move(path);
    m_fileExists = false;
    m_rewrite = false;
    m_synced = 0;
    m_stale = 0;
    const std::lock_guard lock(m_journal->m_mutex);
    m_journal->m_size = 0;
    m_journal->m_owed = 0;
    m_journal->m_unapplied = 0;
    m_journal->NewFileLocked(0);
}

void TBuffer::SetFileLocked(int fd, long long size)
{
    TAckJournal& journal = *m_journal;
    journal.m_fd = fd;
    journal.m_size = size;
    // The same file as before, or a new one: marks written before may still wait for the disk.
    journal.NewFileLocked(journal.m_unflushed);
    journal.WriteMarks(std::exchange(journal.m_owed, 0));
}

bool TBuffer::Add(std::string line, std::uint64_t ticket)
{
    if (m_lines.size() >= kCapacity)
        return false;
    m_lines.push_back({std::move(line), ticket});
    if (ticket != 0)
        ++m_held;
    return true;
}

std::size_t TBuffer::EventCount() const
{
    // At most one heartbeat waits in a live buffer, but a loaded file may hold more.
    return static_cast<std::size_t>(
        std::ranges::count_if(m_lines, [](const auto& line) { return !IsHeartbeatLine(line.Text); }));
}

std::size_t TBuffer::FirstHeld(std::size_t from) const
{
    if (m_held == 0)
        return m_lines.size();
    for (std::size_t i = from; i < m_lines.size(); ++i) {
        if (m_lines[i].Ticket != 0)
            return i;
    }
    return m_lines.size();
}

void TBuffer::Release(std::uint64_t ticket)
{
    // Held lines are the youngest ones: the search starts from the tail.
    for (auto it = m_lines.rbegin(); it != m_lines.rend() && m_held > 0; ++it) {
        if (it->Ticket == ticket) {
            it->Ticket = 0;
            --m_held;
        }
    }
}

void TBuffer::TakeBack(std::uint64_t ticket)
{
    if (m_held == 0 || ticket == 0)
        return;
    std::size_t kept = 0;
    std::size_t removedFromFile = 0;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].Ticket == ticket) {
            --m_held;
            if (i < m_synced)
                ++removedFromFile;
            continue;
        }
        if (kept != i)
            m_lines[kept] = std::move(m_lines[i]);
        ++kept;
    }
    m_lines.resize(kept);
    if (removedFromFile > 0) {
        // The file holds lines that must not come back after a restart: it is written
        // anew from the buffer by the next append.
        m_synced -= removedFromFile;
        m_rewrite = true;
    }
}

void TBuffer::AcknowledgeFirst()
{
    if (m_lines.empty())
        return;
    m_journal->Acknowledged(1, Synced() > 0 ? 1 : 0);
    DeleteFirst();
}

void TBuffer::DeleteFirst(std::size_t count)
{
    count = std::min(count, m_lines.size());
    if (count == 0)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_lines.front().Ticket != 0)
            --m_held;
        m_lines.pop_front();
    }
    const std::size_t synced = std::min(count, m_synced);
    m_synced -= synced;
    m_stale += synced;
    // Once for all of them: the sender's thread takes this mutex before each line it writes.
    const std::lock_guard lock(m_journal->m_mutex);
    m_journal->m_unapplied -= std::min(count, m_journal->m_unapplied);
}

void TBuffer::Clear()
{
    {
        const std::lock_guard lock(m_journal->m_mutex);
        m_journal->m_unapplied = 0;
    }
    m_lines.clear();
    m_held = 0;
    m_synced = 0;
    m_stale = 0;
    m_rewrite = false;
    CloseFd();
    DeleteFile();
}

TBuffer::TLoadResult TBuffer::Load()
{
    TLoadResult result;
    if (m_file.isEmpty())
        return result;
    // What a rewrite that a crash interrupted left: the file itself is whole either way.
    result.RemovedTemporaries = platform::RemoveTemporaries(m_file, &result.TemporaryErrors);
    QByteArray bytes;
    const TRead state = ReadWhole(m_file, &bytes, &result.Error);
    if (state == TRead::Failed) {
        // What cannot be read is never written over: moved aside, it can still be looked at.
        const QString aside = m_file + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        if (QFile::rename(m_file, aside))
            result.Error += QStringLiteral("; moved to %1").arg(aside);
        else
            m_fileExists = true; // still there: it must not be written over, see OpenForAppend
        return result;
    }
    const bool wasEmpty = m_lines.empty();
    TBufferFileRead read = ReadBufferFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));

    const QString overflow = m_file + QLatin1String(kOverflowSuffix);
    QByteArray overflowBytes;
    QString overflowError;
    if (ReadWhole(overflow, &overflowBytes, &overflowError) == TRead::Read) {
        TBufferFileRead more =
            ReadBufferFile(std::string_view(overflowBytes.constData(), static_cast<std::size_t>(overflowBytes.size())));
        read.Lines.insert(read.Lines.end(), more.Lines.begin(), more.Lines.end());
        read.Rejected.insert(read.Rejected.end(), more.Rejected.begin(), more.Rejected.end());
        read.Unwritten += more.Unwritten;
        read.Canonical = false;
        m_merged << overflow;
        result.Merged << overflow;
    } else if (!overflowError.isEmpty()) {
        result.Error = overflowError;
    }

    // Pieces that cannot be forwarded would hold up every line behind them: they leave the
    // buffer file, kept beside it for whoever wants to look at them.
    if (!read.Rejected.empty())
        KeepRejected(m_file + QLatin1String(kRejectedSuffix), read.Rejected, &result.RejectedError);
    result.Loaded = read.Lines.size();
    result.Acknowledged = read.Acknowledged;
    result.Unwritten = read.Unwritten;
    result.Rejected = std::move(read.Rejected);
    for (std::string& line : read.Lines)
        m_lines.push_back({std::move(line), 0});
    if (state == TRead::Read)
        m_fileExists = true;
    if (state == TRead::Read && read.Canonical && wasEmpty) {
        m_synced = m_lines.size();
        {
            const std::lock_guard lock(m_journal->m_mutex);
            m_journal->m_size = bytes.size();
        }
        // Open now, not at the first append: its lines are marked as they are acknowledged.
        // Should that fail, their marks wait for the file like any others.
        OpenForAppend(nullptr);
    } else if (state == TRead::Read || !wasEmpty) {
        m_rewrite = true;
    }
    return result;
}

bool TBuffer::OpenForAppend(QString* error)
{
    const QByteArray name = QFile::encodeName(m_file);
    if (!m_fileExists) {
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) { // not ours: replaced by one that holds the buffer's lines
                m_rewrite = true;
                return Rewrite(error);
            }
            return Fail(error, QStringLiteral("cannot create"), m_file, errno);
        }
        ::fchmod(fd, 0600); // whatever the umask
        {
            const std::lock_guard lock(m_journal->m_mutex);
            m_journal->m_owed = 0; // a new file holds no line to mark
            m_journal->NewFileLocked(0);
            SetFileLocked(fd, 0);
        }
        m_fileExists = true;
        m_folderSyncDue = true;
        return true;
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, QStringLiteral("cannot open"), m_file, errno);
    {
        const std::lock_guard lock(m_journal->m_mutex);
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == m_journal->m_size) {
            SetFileLocked(fd, info.st_size);
            return true;
        }
    }
    // Changed behind the buffer's back: written anew from what the buffer holds.
    ::close(fd);
    m_rewrite = true;
    return Rewrite(error);
}

bool TBuffer::Append(QString* error)
{
    if (m_file.isEmpty()) {
        m_synced = m_lines.size();
        return true;
    }
    if (m_rewrite)
        return Rewrite(error);
    if (m_synced == m_lines.size())
        return true;
    if (Fd() < 0) {
        if (!OpenForAppend(error))
            return false;
        if (m_synced == m_lines.size()) // opening rewrote the file with every line
            return true;
    }
    const QByteArray bytes = Serialise(m_lines, m_synced);
    TAckJournal& journal = *m_journal;
    const std::lock_guard lock(journal.m_mutex);
    journal.WriteMarks(std::exchange(journal.m_owed, 0)); // marks that could not be written before
    int osError = 0;
    if (!platform::WriteAll(journal.m_fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), &osError)) {
        // A torn line must never stay at the end of the file, where the next one would be
        // appended to it.
        if (::ftruncate(journal.m_fd, journal.m_size) != 0) {
            ::close(journal.m_fd);
            journal.m_fd = -1;
            m_flushDue = false;
            m_rewrite = true;
        }
        return Fail(error, QStringLiteral("cannot write"), m_file, osError);
    }
    journal.m_size += bytes.size();
    m_synced = m_lines.size();
    m_flushDue = true;
    return true;
}

std::optional<TFlusher::TFile> TBuffer::TakeFlush()
{
    if (!m_flushDue || Fd() < 0)
        return std::nullopt;
    TFlusher::TFile file{::fcntl(Fd(), F_DUPFD_CLOEXEC, 0), m_file, m_folderSyncDue};
    if (file.Fd < 0)
        return std::nullopt; // no descriptor to spare: Sync() flushes in place
    m_flushDue = false;
    m_folderSyncDue = false;
    return file;
}

void TBuffer::FlushFailed()
{
    // After a failed flush the system may already count the pages as written: only a new
    // file is known to hold the lines.
    CloseFd();
    m_rewrite = true;
}

void TBuffer::Flushed()
{
    for (const QString& merged : std::exchange(m_merged, {}))
        QFile::remove(merged);
}

bool TBuffer::Sync(QString* error)
{
    if (!Append(error))
        return false;
    const std::optional<TAckJournal::TMarkFlush> marks = m_journal->TakeMarkFlush();
    if ((m_flushDue || marks) && Fd() >= 0) {
        if (::fdatasync(Fd()) != 0) {
            const int failure = errno;
            if (marks)
                ::close(marks->Fd);
            FlushFailed();
            return Fail(error, QStringLiteral("cannot flush"), m_file, failure);
        }
        m_flushDue = false;
        if (marks)
            m_journal->MarksFlushed(*marks);
    }
    if (marks)
        ::close(marks->Fd);
    if (m_folderSyncDue) {
        if (!platform::SyncFolderOf(m_file, error))
            return false; // the lines are written; the folder is flushed on the next attempt
        m_folderSyncDue = false;
    }
    Flushed();
    return true;
}

bool TBuffer::Rewrite(QString* error)
{
    if (m_lines.empty()) {
        CloseFd();
        DeleteFile();
        m_rewrite = false;
        m_synced = 0;
        m_stale = 0;
        Flushed();
        return true;
    }
    // The new file holds every line again, those acknowledged but not yet applied among
    // them: it carries their marks. Lines acknowledged while it is written are marked in the
    // old file meanwhile, and in the new one before it takes the old one's place, so a crash
    // at any moment sends again at most the line in flight.
    TAckJournal& journal = *m_journal;
    std::size_t marked = 0;
    {
        const std::lock_guard lock(journal.m_mutex);
        marked = std::min(journal.m_unapplied, m_lines.size());
    }
    QByteArray bytes = Serialise(m_lines, 0);
    const std::string marks = Marks(marked);
    bytes.append(marks.data(), static_cast<qsizetype>(marks.size()));
    platform::TReplacement replacement(m_file);
    if (!replacement.Write(bytes, 0600, error))
        return false;
    {
        const std::lock_guard lock(journal.m_mutex);
        const int oldFd = std::exchange(journal.m_fd, replacement.Fd());
        const long long oldSize = std::exchange(journal.m_size, bytes.size());
        const std::size_t oldOwed = std::exchange(journal.m_owed, 0);
        const std::size_t oldUnflushed = journal.m_unflushed;
        journal.NewFileLocked(0); // flushed with the marks it was written with
        const std::size_t acknowledged = std::min(journal.m_unapplied, m_lines.size());
        journal.WriteMarks(acknowledged > marked ? acknowledged - marked : 0);
        if (!replacement.Commit(error)) {
            journal.m_fd = oldFd; // still the file, with every mark written to it meanwhile
            journal.m_size = oldSize;
            journal.m_owed = oldOwed;
            journal.NewFileLocked(oldUnflushed);
            return false;
        }
        if (oldFd >= 0)
            ::close(oldFd);
        journal.m_fd = replacement.TakeFd();
    }
    m_fileExists = true;
    // Until the folder is on disk, a power cut could bring the old file back: lines appended
    // to the new one are durable only with it.
    m_folderSyncDue = !platform::SyncFolderOf(m_file);
    m_flushDue = false; // marks written after its flush go to disk as all marks do (TakeMarkFlush)
    m_synced = m_lines.size();
    m_stale = 0;
    m_rewrite = false;
    Flushed();
    return true;
}

bool TBuffer::Compact(QString* error)
{
    if (m_file.isEmpty() || m_stale == 0)
        return true;
    if (!m_lines.empty())
        return Rewrite(error);
    if (Fd() >= 0) {
        // The file stays, empty and open, for the next line.
        const std::lock_guard lock(m_journal->m_mutex);
        if (::ftruncate(m_journal->m_fd, 0) != 0) {
            const int failure = errno;
            ::close(m_journal->m_fd);
            m_journal->m_fd = -1;
            m_flushDue = false;
            m_rewrite = true;
            return Fail(error, QStringLiteral("cannot empty"), m_file, failure);
        }
        m_journal->m_size = 0;
        m_journal->m_owed = 0;
        m_journal->NewFileLocked(0);
    } else {
        DeleteFile();
    }
    m_synced = 0;
    m_stale = 0;
    return true;
}

bool TBuffer::Close(QString* error)
{
    if (m_file.isEmpty())
        return true;
    bool ok = true;
    if (m_lines.empty()) {
        CloseFd();
        if (m_fileExists || m_rewrite)
            DeleteFile();
        m_rewrite = false;
        m_stale = 0;
        m_synced = 0;
    } else {
        ok = Sync(error) && Compact(error);
        CloseFd();
    }
    return ok;
}

void TBuffer::CloseFd()
{
    const std::lock_guard lock(m_journal->m_mutex);
    if (m_journal->m_fd >= 0)
        ::close(m_journal->m_fd);
    m_journal->m_fd = -1;
    m_flushDue = false;
}

void TBuffer::DeleteFile()
{
    if (m_file.isEmpty())
        return;
    ::unlink(QFile::encodeName(m_file).constData());
    m_fileExists = false;
    const std::lock_guard lock(m_journal->m_mutex);
    m_journal->m_size = 0;
    m_journal->m_owed = 0;
    m_journal->NewFileLocked(0);
}

} // namespace tarvo::engine
