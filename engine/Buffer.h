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
// Acknowledged lines stay in the file until Compact() rewrites it atomically (temporary
// file, flush, rename) or truncates it once the buffer is empty: a crash in between makes
// the station see a few acknowledged lines again, never loses one.
//
// The lines of a report that its device still waits to see acknowledged are held: they
// carry the report's ticket, do not go out, and are either released once they are on disk
// or taken back when they cannot be kept, so that a refused report leaves no line.
//
// Engine thread only.
#pragma once

#include "engine/Flusher.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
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
    // The bytes are exactly the lines, each followed by CR LF, as Sync() writes them.
    bool Canonical = true;
};

// Splits the bytes of a buffer file into forwarding lines. LF (or CR LF) ends a text line;
// within it each run of bytes up to a DC4 is one forwarding line when it holds no control
// character. What precedes the last control character of a run is garbage and is
// rejected, the rest of the run is kept, so garbage glued to a good line costs only the
// garbage; bytes after the last DC4 of a text line lack their end byte and are rejected.
TBufferFileRead ReadBufferFile(std::string_view bytes);

class TBuffer {
public:
    static constexpr std::size_t kCapacity = 1000;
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
    void DeleteFirst();
    // Empties the buffer and deletes its file.
    void Clear();
    // Lines added since they were last appended to the file.
    bool HasUnsyncedLines() const { return m_synced < m_lines.size() || m_rewrite; }
    // Lines appended to the file that are not yet known to be on disk.
    bool FlushDue() const { return m_flushDue || m_folderSyncDue; }
    // The file still holds lines that have left the buffer.
    bool HasStaleLines() const { return m_stale > 0; }

    struct TLoadResult {
        std::size_t Loaded = 0;
        std::vector<TRejectedPiece> Rejected;
        QStringList Merged; // older overflow files whose lines were taken
        QString Error;      // the file could not be read (nothing was loaded)
        QString RejectedError; // the rejected pieces could not be kept aside
    };
    // Appends the lines of the file (and of an older overflow file beside it) in order,
    // whatever their number. Rejected pieces are appended to "<file>.bad". When the file
    // did not hold exactly the loaded lines, the next Sync() rewrites it.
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
    bool Rewrite(QString* error);
    bool OpenForAppend(QString* error);
    void CloseFd();
    void DeleteFile();

    struct TLine {
        std::string Text;
        std::uint64_t Ticket = 0; // held while not 0
    };

    std::deque<TLine> m_lines;
    std::size_t m_held = 0;     // lines with a ticket
    QString m_file;
    int m_fd = -1;
    long long m_fileSize = 0;   // bytes the open file holds, all of them whole lines
    std::size_t m_synced = 0;   // lines at the head of m_lines that the file holds
    std::size_t m_stale = 0;    // lines before them that the file still holds
    bool m_rewrite = false;     // the file's contents are not known: write it anew
    bool m_fileExists = false;  // the file is there with the contents above
    bool m_folderSyncDue = false; // the file was created: its folder entry is not yet on disk
    bool m_flushDue = false;      // lines were appended since the last flush
    QStringList m_merged;       // overflow files to delete once their lines are on disk
};

} // namespace tarvo::engine
