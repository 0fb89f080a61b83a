// The log of device text messages that could not be decoded ("BadMessages.txt" in the
// data folder). Each line: the date in the system's short format, a blank, the time in
// its long format, a blank, the text. Appends from any thread are serialised, so lines
// never interleave. A failure to write is not reported and changes nothing else.
// A device that keeps sending bad texts can neither fill the disk nor keep the decoders
// busy writing: when a line would take the file past its size limit, the file becomes
// "BadMessages.txt.1" (replacing the older one) and a new one starts; and at most
// kLinesPerSecond lines are written in a second. Lines over that rate, or that could not
// be written, are counted, and the next line written is preceded by one that says how
// many were left out. A new file is 0600.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvo::engine {

class TBadMessageLog {
public:
    static constexpr const char* kFileName = "BadMessages.txt";
    static constexpr int kLinesPerSecond = 10;

    // `maxSize`: the size limit in bytes (the MessageReceiving value "BadMessagesMaxSize"
    // keeps it sane). A single line longer than the limit is still written whole, alone
    // in its file.
    TBadMessageLog(QString filePath, std::int64_t maxSize);
    // Writes the count of lines left out, when there are any.
    ~TBadMessageLog();
    TBadMessageLog(const TBadMessageLog&) = delete;
    TBadMessageLog& operator=(const TBadMessageLog&) = delete;

    const QString& FilePath() const { return m_filePath; }
    // The older file that a rotation leaves: the file name followed by ".1".
    QString RotatedFilePath() const { return m_filePath + QStringLiteral(".1"); }

    void SetMaxSize(std::int64_t maxSize);
    std::int64_t MaxSize() const;
    // The monotonic clock, in milliseconds, that the rate is measured with.
    void SetClock(std::function<std::int64_t()> monotonicMs);

    void Append(std::string_view text);

    // The text as it is written: bytes outside printable ASCII and the backslash become
    // escapes (\xNN, \\), so a hostile message cannot forge or break log lines.
    static std::string EscapeText(std::string_view text);

private:
    // Writes `text` (one or more whole lines) at the end of the file, rotating first when
    // it would pass the size limit. Called with m_mutex held.
    bool Write(const QByteArray& text);

    const QString m_filePath;
    mutable std::mutex m_mutex;
    std::int64_t m_maxSize;
    std::function<std::int64_t()> m_monotonicMs;
    std::int64_t m_windowStart = 0;
    int m_linesInWindow = 0;
    bool m_windowStarted = false;
    std::int64_t m_notLogged = 0;
};

} // namespace tarvo::engine
