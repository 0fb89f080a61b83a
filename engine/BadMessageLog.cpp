/*
 * Append is the only entry point. Under the mutex it applies a one-second rate window measured on
 * a replaceable monotonic clock, escapes the text and puts a count line in front when earlier
 * lines were left out. It then hands the bytes to Write, which opens the file for each call,
 * rotates it when the new text would pass the size limit, and writes everything in one call.
 * m_notLogged carries the number of left-out lines from one Append to the next, and on to the
 * destructor.
 */
#include "engine/BadMessageLog.h"

#include "platform/FileModes.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::engine {

namespace {

// The window length: at most kLinesPerSecond lines are written in each window.
constexpr std::int64_t kRateWindowMs = 1000;

std::int64_t SteadyMs()
{
    // A steady clock, so changes to the wall clock neither stretch nor restart the window.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One log line: date, blank, time, blank, the text as it is given, end of line.
QByteArray Line(std::string_view text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    QByteArray line = locale.toString(now.date(), QLocale::ShortFormat).toUtf8();
    line += ' ';
    line += locale.toString(now.time(), QLocale::LongFormat).toUtf8();
    line += ' ';
    line.append(text.data(), static_cast<qsizetype>(text.size()));
    line += '\n';
    return line;
}

QByteArray NotLoggedLine(std::int64_t count)
{
    // For example, a count of 3 gives "3 bad messages were not logged".
    return Line(count == 1 ? std::string("1 bad message was not logged")
                           : std::to_string(count) + " bad messages were not logged");
}

} // namespace

TBadMessageLog::TBadMessageLog(QString filePath, std::int64_t maxSize)
    : m_filePath(std::move(filePath)), m_maxSize(maxSize), m_monotonicMs(SteadyMs)
{
}

TBadMessageLog::~TBadMessageLog()
{
    const std::lock_guard lock(m_mutex);
    // The final count is written whatever the rate; an empty path disables the log, so nothing is
    // written.
    if (m_notLogged > 0 && !m_filePath.isEmpty())
        Write(NotLoggedLine(m_notLogged));
}

void TBadMessageLog::SetMaxSize(std::int64_t maxSize)
{
    const std::lock_guard lock(m_mutex);
    m_maxSize = maxSize;
}

std::int64_t TBadMessageLog::MaxSize() const
{
    const std::lock_guard lock(m_mutex);
    return m_maxSize;
}

void TBadMessageLog::SetClock(std::function<std::int64_t()> monotonicMs)
{
    const std::lock_guard lock(m_mutex);
    // A null function brings back the steady clock; the window restarts because readings from the
    // old clock cannot be compared with the new one.
    m_monotonicMs = monotonicMs ? std::move(monotonicMs) : SteadyMs;
    m_windowStarted = false;
}

std::string TBadMessageLog::EscapeText(std::string_view text)
{
    // For example, byte 0x0A becomes "\x0A", 0xE9 becomes "\xE9" and a backslash becomes "\\", so
    // an escape and a literal backslash followed by x cannot be confused.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void TBadMessageLog::Append(std::string_view text)
{
    // Checked before locking because the path is const and never changes.
    if (m_filePath.isEmpty())
        return;
    const std::lock_guard lock(m_mutex);
    const std::int64_t now = m_monotonicMs();
    // A new window opens when there is none, when 1000 ms have passed or when the clock went back;
    // with a window started at 5000, 5999 still counts in it and 6000 opens a new one.
    if (!m_windowStarted || now - m_windowStart >= kRateWindowMs || now < m_windowStart) {
        m_windowStarted = true;
        m_windowStart = now;
        m_linesInWindow = 0;
    }
    // The eleventh line in a window is only counted.
    if (m_linesInWindow >= kLinesPerSecond) {
        ++m_notLogged;
        return;
    }
    ++m_linesInWindow;
    QByteArray lines;
    // The pending count line goes into the same write as the new line, so the two reach the file
    // together or not at all.
    if (m_notLogged > 0)
        lines = NotLoggedLine(m_notLogged);
    lines += Line(EscapeText(text));
    if (Write(lines))
        m_notLogged = 0;
    else
        ++m_notLogged;
}

bool TBadMessageLog::Write(const QByteArray& text)
{
    const auto open = [this] {
        // Opened for each write with no descriptor kept, so a file that was rotated or removed in
        // the meantime is found again or created at the next write.
        return platform::OpenOrCreateFile(m_filePath, O_WRONLY | O_APPEND, platform::kPrivateFileMode);
    };
    int fd = open();
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    // An empty file is never rotated, so a line longer than the limit is still written; e.g. with
    // a limit of 1000, a 950-byte file and a 60-byte line rotate first.
    if (info.st_size > 0 && info.st_size + text.size() > m_maxSize) {
        ::close(fd);
        // Without the rotation nothing is written, so the file never passes its bound.
        if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(RotatedFilePath()).constData()) != 0)
            return false;
        // Reopening creates the fresh file under the original path.
        fd = open();
        if (fd < 0)
            return false;
    }
    // One write: with O_APPEND, writers in other processes do not split the line either.
    // No fsync: a line lost in a power cut costs nothing, waiting for the disk would.
    const ssize_t written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
    ::close(fd);
    // A short write counts as a failure.
    return written == text.size();
}

} // namespace tarvo::engine
