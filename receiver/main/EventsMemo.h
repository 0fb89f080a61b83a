// The main window's events memo: which event lines are taken, the bound of 2000 lines,
// and the memo timer's merge of the waiting lines into the memo. Lines arrive one by one
// (QueueEventLine) and reach the memo at most once a second in one update, so a flood of
// events costs one redraw per second. Window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::receiver {

constexpr qsizetype kMemoMaxLines = 2000;

// A line containing "PING" (exactly so) is a ping, shown while pings are; any other line
// is shown while events are.
bool IsEventLineShown(const QString& line, bool showEvents, bool showPings);

// A line taken while the memo already holds the most lines first removes the memo's
// first line.
bool MemoDropsFirstLine(qsizetype memoLines);

// The memo's new content: the last lines of the memo that leave room for all waiting
// lines, then the waiting lines, never more than kMemoMaxLines in all. None (the memo
// stays as it is) while no line waits.
std::optional<QStringList> MemoTimerContent(const QStringList& memo, const QStringList& pending);

// The event lines waiting for the memo timer.
class TPendingEvents {
public:
    void QueueEventLine(const QString& line) { m_lines.push_back(line); }
    bool IsEmpty() const { return m_lines.isEmpty(); }
    // MemoTimerContent of the waiting lines, which are then no longer waiting.
    std::optional<QStringList> MemoTimerTimer(const QStringList& memo);

private:
    QStringList m_lines;
};

} // namespace tarvo::receiver
