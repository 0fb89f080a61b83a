#include "engine/BadMessageLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <mutex>

namespace tarvo::engine {

namespace {

std::mutex& LogMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

TBadMessageLog::TBadMessageLog(QString filePath) : m_filePath(std::move(filePath)) {}

std::string TBadMessageLog::EscapeText(std::string_view text)
{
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

void TBadMessageLog::Append(std::string_view text) const
{
    LogBadMessage(text, m_filePath);
}

void LogBadMessage(std::string_view text, const QString& filePath)
{
    if (filePath.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    QByteArray line = locale.toString(now.date(), QLocale::ShortFormat).toUtf8();
    line += ' ';
    line += locale.toString(now.time(), QLocale::LongFormat).toUtf8();
    line += ' ';
    const std::string escaped = TBadMessageLog::EscapeText(text);
    line.append(escaped.data(), static_cast<qsizetype>(escaped.size()));
    line += '\n';

    const std::lock_guard lock(LogMutex());
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // One write per line: with O_APPEND, writers in other processes do not split it either.
    file.write(line);
}

} // namespace tarvo::engine
