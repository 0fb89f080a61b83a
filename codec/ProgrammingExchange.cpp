/*
 * Splits a module's byte stream into answers and classifies them. TModuleAnswers keeps the
 * unfinished line and answer across calls to Take. AnswerWord, IsParameterRecord and
 * SerialNumberOf then inspect a finished answer, and the last two walk its lines with EachLine.
 */
#include "codec/ProgrammingExchange.h"

namespace tarvo::codec {

namespace {

// Calls `take` with each line of `lines` (the last one also when no LF ends it) while it
// returns true; whether every line was taken.
template <typename TTake>
bool EachLine(std::string_view lines, TTake take)
{
    while (!lines.empty()) {
        const std::size_t lf = lines.find('\n');
        if (!take(lines.substr(0, lf)))
            return false;
        // Without an LF the whole rest was the last line, so the loop ends.
        lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
    }
    return true;
}

} // namespace

TModuleAnswers::TTaken TModuleAnswers::Take(std::string_view bytes)
{
    TTaken taken;
    if (m_overlong)
        return taken;
    while (taken.Bytes < bytes.size()) {
        const char c = bytes[taken.Bytes++];
        if (c != '\n') {
            m_line += c;
            // The limit counts the unfinished line too, so a single endless line without LF is
            // also stopped.
            if (m_answer.size() + m_line.size() > kMaxModuleAnswer) {
                m_overlong = true;
                taken.Overlong = true;
                return taken;
            }
            continue;
        }
        // A CR-LF ending thus yields the same line as a bare LF.
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        if (!m_line.empty()) {
            m_answer += m_line;
            m_answer += '\n';
            m_line.clear();
            continue;
        }
        if (m_answer.empty())
            continue; // a stray empty line before any answer
        // Take returns as soon as an answer ends, so bytes after it stay unread. taken.Bytes tells
        // the caller where to resume with the next Take.
        taken.Answer = std::move(m_answer);
        m_answer.clear();
        return taken;
    }
    return taken;
}

TModuleWord AnswerWord(std::string_view answer)
{
    const std::size_t lf = answer.find('\n');
    if (lf == std::string_view::npos)
        return TModuleWord::Other;
    const std::string_view rest = answer.substr(lf + 1);
    // The word is looked for on the second line, right after the two characters "98".
    if (!rest.starts_with("98"))
        return TModuleWord::Other;
    const std::string_view word = rest.substr(2);
    if (word.starts_with("READY"))
        return TModuleWord::Ready;
    if (word.starts_with("OK"))
        return TModuleWord::Ok;
    return TModuleWord::Other;
}

bool IsParameterRecord(std::string_view answer)
{
    constexpr int kLastFieldId = 17;
    if (!answer.starts_with('\x02') || answer.size() < 2)
        return false;
    return EachLine(answer.substr(1), [](std::string_view line) {
        const bool digits = line.size() >= 2 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9';
        // A line "05…" passes as id 5. A line "18…", or one shorter than two characters, makes the
        // whole answer no record.
        return digits && (line[0] - '0') * 10 + (line[1] - '0') <= kLastFieldId;
    });
}

std::optional<std::string> SerialNumberOf(std::string_view message)
{
    if (message.starts_with('\x02'))
        message.remove_prefix(1);
    std::optional<std::string> serial;
    EachLine(message, [&serial](std::string_view line) {
        // Each later "17" line overwrites the earlier value, so the last one is returned.
        if (line.starts_with("17"))
            serial = std::string(line.substr(2));
        return true;
    });
    return serial;
}

} // namespace tarvo::codec
