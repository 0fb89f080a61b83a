// The log of device text messages that could not be decoded ("BadMessages.txt" in the
// data folder). Each line: the date in the system's short format, a blank, the time in
// its long format, a blank, the text. Appends from any thread are serialised, so lines
// never interleave. A failure to write is not reported and changes nothing else.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tarvo::engine {

class TBadMessageLog {
public:
    static constexpr const char* kFileName = "BadMessages.txt";

    explicit TBadMessageLog(QString filePath);

    const QString& FilePath() const { return m_filePath; }

    void Append(std::string_view text) const;

    // The text as it is written: bytes outside printable ASCII and the backslash become
    // escapes (\xNN, \\), so a hostile message cannot forge or break log lines.
    static std::string EscapeText(std::string_view text);

private:
    QString m_filePath;
};

// Appends one line to the log file at `filePath` (see TBadMessageLog).
void LogBadMessage(std::string_view text, const QString& filePath);

} // namespace tarvo::engine
