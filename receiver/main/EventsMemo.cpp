/*
 * Filters incoming event lines and merges them into the events memo, which holds at most 2000
 * lines. Lines queue in TPendingEvents until the memo timer takes them all at once.
 */
#include "receiver/main/EventsMemo.h"

#include <algorithm>

namespace tarvo::receiver {

bool IsEventLineShown(const QString& line, bool showEvents, bool showPings)
{
    return line.contains(QLatin1String("PING"), Qt::CaseSensitive) ? showPings : showEvents;
}

bool MemoDropsFirstLine(qsizetype memoLines)
{
    return memoLines >= kMemoMaxLines;
}

std::optional<QStringList> MemoTimerContent(const QStringList& memo, const QStringList& pending)
{
    if (pending.isEmpty())
        return std::nullopt;
    // Example: a memo of 1990 lines and 30 waiting lines gives room 1970, so the memo's last 1970
    // lines plus the 30. With 2500 waiting lines, room is -500 and only the last 2000 waiting
    // lines remain.
    const qsizetype room = kMemoMaxLines - pending.size();
    if (room <= 0)
        return pending.mid(pending.size() - kMemoMaxLines);
    QStringList content = memo.mid(std::max<qsizetype>(0, memo.size() - room));
    content += pending;
    return content;
}

std::optional<QStringList> TPendingEvents::MemoTimerTimer(const QStringList& memo)
{
    std::optional<QStringList> content = MemoTimerContent(memo, m_lines);
    m_lines.clear();
    return content;
}

} // namespace tarvo::receiver
