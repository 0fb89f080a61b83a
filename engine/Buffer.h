// A forwarding buffer: the lines waiting for the monitoring software on one path (serial
// or TCP), first in first out. A line leaves only at the head, when the peer acknowledges
// it or the operator clears the buffers. New lines are taken while fewer than 1000 wait;
// lines loaded from the file are all kept, however many, and go out in file order.
//
// The buffer is durable: its file ("Comport.buf", "TCP.buf": one line per text line, CR
// LF) holds every line the buffer holds. The file stays open: Append() writes the lines
// added since the last append, and a flush to disk (Sync() in place, or TakeFlush() for
// the flusher's thread) makes them durable, so a burst costs one write and one flush.
// Whoever acknowledges a report to a device does so only once its lines are flushed.
//
// An acknowledged line stays in the file until Compact() rewrites it atomically (temporary
// file, flush, rename) or truncates it once the buffer is empty; meanwhile a mark says it
// was acknowledged: a text line holding the one byte 0x06, appended the moment the
// acknowledgement comes (TAckJournal), which stands for the oldest line before it that no
// mark stands for yet. This holds for the lines loaded at the start as for those appended
// since, and across a rewrite. A restart leaves the marked lines out, so the station sees
// again at most the line that was in flight. A mark is written only for a line the file
// holds, so it never stands for a younger line: a lost mark costs a line sent twice, never
// a line. Earlier versions read a mark as a damaged piece and send the marked line again.
// Marks reach the disk on the flusher's thread while lines go on: a flush is handed over
// every few marks (TAckJournal), and within a short time of the first one not yet there
// (the forwarder's timer, TakeMarkFlush), so that a power cut costs at most
// TAckJournal::kMarksAtRisk lines sent twice, not every line acknowledged since the last
// report.
//
// The lines of a report that its device still waits to see acknowledged are held: they
// carry the report's ticket, do not go out, and are either released once they are on disk
// or taken back when they cannot be kept, so that a refused report leaves no line.
//
// Engine thread only, but for TAckJournal::Acknowledged().
#pragma once

#include "engine/Flusher.h"
#include "link/LinkFields.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::engine {

// A piece of a buffer file that cannot be a forwarding line, with its line number (1-based)
// and why.
struct TRejectedPiece {
    std::size_t LineNumber = 0;
    std::string Bytes;
    const char* Reason = "";
};

struct TBufferFileRead {
    std::vector<std::string> Lines;
    std::vector<TRejectedPiece> Rejected;
    std::size_t Acknowledged = 0; // lines left out for their marks
    std::size_t Unwritten = 0;    // NUL bytes after the last whole line, left out
    // The bytes are exactly the lines, each followed by CR LF, as Sync() writes them.
    bool Canonical = true;
};

// The text line of an acknowledgement mark, without its CR LF.
constexpr std::string_view kAckMark = "\x06";

// Splits the bytes of a buffer file into forwarding lines. LF (or CR LF) ends a text line;
// within it each run of bytes up to a DC4 is one forwarding line when it holds no control
// character and is a whole event or heartbeat line (IsForwardingLine): the pieces of a
// line that a stray DC4 cut in two are rejected, not sent as two lines. What precedes the
// last control character of a run is garbage and is rejected, the rest of the run is
// kept, so garbage glued to a good line costs only the garbage; bytes after the last DC4
// of a text line lack their end byte and are rejected.
// A mark leaves out the oldest line before it that no mark left out yet (none: nothing).
// NUL bytes alone after the last line end are left out (Unwritten): what a power cut leaves
// when the file's new size reached the disk and its last bytes did not.
TBufferFileRead ReadBufferFile(std::string_view bytes);

// The marks of one buffer file, as the engine thread and the TCP sender's thread share
// them. The sender marks the lines the station acknowledged before it writes the next
// line; the engine thread appends lines, rewrites and truncates the file, all under one
// mutex, and applies the acknowledgements to the buffer later. A rewritten file holds the
// lines of the acknowledgements not yet applied again, so it gets their marks before it
// takes the old file's place: the old file has every mark until then, the new one after.
class TAckJournal {
public:
    // A flush of the file is handed over whenever this many marks wait for one and none
    // runs; once kMarksAtRisk marks are written and not yet on disk, the next line waits
    // for the flush that runs, so that never more are.
    static constexpr std::size_t kMarksPerFlush = 500;
    static constexpr std::size_t kMarksAtRisk = 1000;

    // `lines` lines at the buffer's head were acknowledged, and the first `marks` of them
    // are in the file: their marks go to it now, or, while it is closed or cannot take
    // them, as soon as it is open again.
    void Acknowledged(std::size_t lines, std::size_t marks);
    // The acknowledgements not yet applied to the buffer count no more: the buffer keeps
    // those lines (it was emptied, or its copies were handed over anew).
    void Forget();

    // A flush of the marks written so far: a descriptor of the file's own (the flush's to
    // close) and what it makes durable.
    struct TMarkFlush {
        int Fd = -1;
        std::uint64_t File = 0; // which file the descriptor is (a rewrite makes another)
        std::size_t Marks = 0;
    };
    // None when no mark waits for the disk (or no descriptor is left).
    std::optional<TMarkFlush> TakeMarkFlush();
    // The flush succeeded: its marks are on disk.
    void MarksFlushed(const TMarkFlush& flush);
    bool MarksDue();
    // Hands a flush to a thread that flushes files, and calls `done` there once it ended,
    // with whether it succeeded. Without one, the thread that writes the marks flushes.
    using TFlushPoster = std::function<void(const TMarkFlush& flush, std::function<void(bool ok)> done)>;
    void SetFlushPoster(TFlushPoster poster);

private:
    friend class TBuffer;
    // Under m_mutex.
    void WriteMarks(std::size_t count);
    std::optional<TMarkFlush> TakeMarkFlushLocked();
    // The file open for appending is another one (or none, or emptied); `unflushed` of its
    // marks may not be on disk.
    void NewFileLocked(std::size_t unflushed);

    std::mutex m_mutex;
    int m_fd = -1;             // the file, open for appending; -1 while closed
    long long m_size = 0;      // bytes the open file holds, all of them whole text lines
    std::size_t m_unapplied = 0; // acknowledged lines the buffer still holds
    std::size_t m_owed = 0;      // marks the file should hold and does not yet
    std::size_t m_unflushed = 0; // marks in the file that may not be on disk yet
    std::uint64_t m_fileNumber = 0;
    TFlushPoster m_poster;
    bool m_posted = false; // a handed-over flush runs
    std::condition_variable m_postedEnded;
};

class TBuffer {
public:
    static constexpr std::size_t kCapacity = link::linkfields::kForwardingBufferLines;
    // Where the pieces of the file that cannot be forwarded are kept: "<file>.bad".
    static constexpr const char* kRejectedSuffix = ".bad";
    // Earlier versions kept lines beyond the capacity here; they are taken back at load.
    static constexpr const char* kOverflowSuffix = ".overflow";

    TBuffer() = default;
    ~TBuffer();
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // The file that holds the buffer; empty for a buffer kept in memory only.
    void SetFile(QString path);
    const QString& File() const { return m_file; }

    std::size_t Count() const { return m_lines.size(); }
    // The lines waiting that are events, not heartbeats.
    std::size_t EventCount() const;
    bool IsEmpty() const { return m_lines.empty(); }
    // False (and the line is not queued) when kCapacity lines wait. A line with a ticket
    // is held until Release() or TakeBack() with that ticket.
    bool Add(std::string line, std::uint64_t ticket = 0);
    // The head, or null when the buffer is empty; it stays in the buffer.
    const std::string* GetFirst() const { return m_lines.empty() ? nullptr : &m_lines.front().Text; }
    // The line `index` places behind the head (index < Count()).
    const std::string& Line(std::size_t index) const { return m_lines[index].Text; }
    // The index of the first held line at or after `from` (Count() when there is none):
    // the lines before it may go out.
    std::size_t FirstHeld(std::size_t from = 0) const;
    // The lines of the ticket may go out.
    void Release(std::uint64_t ticket);
    // The lines of the ticket leave the buffer (and, by the next append, its file).
    void TakeBack(std::uint64_t ticket);
    // Lines at the head that the file holds (those appended, or loaded from it).
    std::size_t Synced() const { return m_file.isEmpty() ? 0 : m_synced; }
    // The head was acknowledged: it is marked in the file (when the file holds it) and
    // leaves the buffer.
    void AcknowledgeFirst();
    // The head (`count` lines at the head) leaves the buffer; its mark, if it has one, was
    // written when it was acknowledged (by the TCP sender).
    void DeleteFirst(std::size_t count = 1);
    // The marks of the file, for the thread that acknowledges lines.
    const std::shared_ptr<TAckJournal>& Journal() const { return m_journal; }
    // Empties the buffer and deletes its file.
    void Clear();
    // Lines added since they were last appended to the file.
    bool HasUnsyncedLines() const { return m_synced < m_lines.size() || m_rewrite; }
    // Lines appended to the file that are not yet known to be on disk.
    bool FlushDue() const { return m_flushDue || m_folderSyncDue; }
    // The file still holds lines that have left the buffer.
    bool HasStaleLines() const { return m_stale > 0; }
    // Stale lines past which the file is rewritten while the buffer holds lines.
    static constexpr std::size_t kRewriteStale = 50 * kCapacity;
    // Compact() is worth its cost: the buffer is empty (the file is only emptied), or the
    // file holds kRewriteStale lines that have left it.
    bool CompactionDue() const { return m_stale > 0 && (m_lines.empty() || m_stale >= kRewriteStale); }

    struct TLoadResult {
        std::size_t Loaded = 0;
        std::vector<TRejectedPiece> Rejected;
        QStringList Merged; // older overflow files whose lines were taken
        QString Error;      // the file could not be read (nothing was loaded)
        QString RejectedError; // the rejected pieces could not be kept aside
        std::size_t Acknowledged = 0; // lines left out for their marks
        std::size_t Unwritten = 0;    // NUL bytes after the last whole line, dropped
        QStringList RemovedTemporaries; // files of a rewrite that a crash interrupted
        QStringList TemporaryErrors;    // why some of them could not be removed
    };
    // Appends the lines of the file (and of an older overflow file beside it) in order,
    // whatever their number, and keeps the file open for their marks. Rejected pieces are
    // appended to "<file>.bad"; the temporary files of an interrupted rewrite are removed.
    // When the file did not hold exactly the loaded lines, the next Sync() rewrites it.
    TLoadResult Load();

    // Writes the lines added since the last append to the file, not yet flushed. False
    // with the reason when that fails; the lines stay in the buffer and the next call tries
    // again (rewriting the file when the last attempt may have left it torn).
    bool Append(QString* error = nullptr);
    // What the flusher's thread must flush to make the appended lines durable: a
    // descriptor of the file's own; none when nothing is due (or no descriptor is left,
    // and Sync() must do it in place).
    std::optional<TFlusher::TFile> TakeFlush();
    // The flush of TakeFlush() failed: the file is written anew by the next append.
    void FlushFailed();
    // The buffer's lines are on disk (the flush of TakeFlush() succeeded): files whose lines
    // were merged into it at load are deleted now.
    void Flushed();
    // Makes every line of the buffer durable in place: appends the new ones and flushes
    // the file. False with the reason when that fails.
    bool Sync(QString* error = nullptr);
    // Drops acknowledged lines from the file: truncates it when the buffer is empty,
    // otherwise replaces it atomically with the buffer's lines. On failure the file is
    // left as it was, still holding every line of the buffer.
    bool Compact(QString* error = nullptr);
    // Syncs, compacts and closes the file; an empty buffer's file is deleted.
    bool Close(QString* error = nullptr);

private:
    int Fd() const { return m_journal->m_fd; }
    bool Rewrite(QString* error);
    bool OpenForAppend(QString* error);
    // Under the journal's mutex: the file open for appending is `fd`, holding `size` bytes.
    void SetFileLocked(int fd, long long size);
    void CloseFd();
    void DeleteFile();

    struct TLine {
        std::string Text;
        std::uint64_t Ticket = 0; // held while not 0
    };

    std::deque<TLine> m_lines;
    std::size_t m_held = 0;     // lines with a ticket
    QString m_file;
    // The file's descriptor and size live in the journal, which the engine thread alone
    // changes (under its mutex) and may read without it.
    std::shared_ptr<TAckJournal> m_journal = std::make_shared<TAckJournal>();
    std::size_t m_synced = 0;   // lines at the head of m_lines that the file holds
    std::size_t m_stale = 0;    // lines before them that the file still holds
    bool m_rewrite = false;     // the file's contents are not known: write it anew
    bool m_fileExists = false;  // the file is there with the contents above
    bool m_folderSyncDue = false; // the file was created: its folder entry is not yet on disk
    bool m_flushDue = false;      // lines were appended since the last flush
    QStringList m_merged;       // overflow files to delete once their lines are on disk
};

} // namespace tarvo::engine
