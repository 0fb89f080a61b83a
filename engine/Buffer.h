// A forwarding buffer: the lines waiting for the monitoring software on one path (serial
// or TCP), first in first out, at most 1000. A line leaves only at the head, when the
// peer acknowledges it or the operator clears the buffers.
//
// The buffer is durable: its file ("Comport.buf", "TCP.buf": one line per text line)
// mirrors the lines it holds. Changes are written by Persist(), which the owner runs once
// per pass of the event loop, so a burst of events costs one write; the file is replaced
// atomically and flushed to disk, and deleted when the buffer empties.
#pragma once

#include <QString>

#include <deque>
#include <string>
#include <vector>

namespace tarvo::engine {

class TBuffer {
public:
    static constexpr std::size_t kCapacity = 1000;

    // The file that mirrors the buffer; empty for a buffer that is not durable.
    void SetFile(QString path) { m_file = std::move(path); }
    const QString& File() const { return m_file; }

    std::size_t Count() const { return m_lines.size(); }
    bool IsEmpty() const { return m_lines.empty(); }
    // False (and the line is not queued) when the buffer is full.
    bool Add(std::string line);
    // The head, or null when the buffer is empty; it stays in the buffer.
    const std::string* GetFirst() const { return m_lines.empty() ? nullptr : &m_lines.front(); }
    void DeleteFirst();
    void Clear();

    // Appends the lines of a file (CR LF or LF ends a line) in order; returns the lines
    // that did not fit.
    std::vector<std::string> LoadFromFile(const QString& path, QString* error = nullptr);

    // The file already holds exactly these lines.
    void MarkPersisted() { m_dirty = false; }
    // Brings the file up to date; false with the reason when it cannot be written (the
    // buffer stays dirty and the next call tries again).
    bool Persist(QString* error = nullptr);

private:
    std::deque<std::string> m_lines;
    QString m_file;
    bool m_dirty = false;
};

} // namespace tarvo::engine
