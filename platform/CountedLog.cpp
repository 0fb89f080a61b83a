/*
 * Counts occurrences per interval and hands each nonzero count, with the time it covered, to the
 * say callback. Note or Follow starts the single-shot timer, and IntervalEnded flushes and rearms
 * it. If nothing was counted and no tally is followed, it invalidates m_since instead, which is
 * the Idle state.
 */
#include "platform/CountedLog.h"

#include <utility>

namespace tarvo::platform {

TCountedLog::TCountedLog(std::chrono::milliseconds interval, TSay say) : m_say(std::move(say))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { IntervalEnded(); });
}

TCountedLog::~TCountedLog()
{
    m_timer.stop();
    Flush();
}

void TCountedLog::Start()
{
    m_since.start();
    m_timer.start();
}

bool TCountedLog::Note()
{
    if (!m_since.isValid()) {
        Start();
        return true;
    }
    ++m_count;
    return false;
}

void TCountedLog::Follow(std::function<std::uint64_t()> total)
{
    m_total = std::move(total);
    m_totalSaid = m_total();
    Start();
}

void TCountedLog::Flush()
{
    if (m_total) {
        const std::uint64_t total = m_total();
        // Adds only the growth since the last look: a tally now at 40 that was said at 25 adds 15.
        m_count += total - m_totalSaid;
        m_totalSaid = total;
    }
    if (m_count == 0 || !m_since.isValid())
        return;
    const std::chrono::milliseconds elapsed(m_since.restart());
    m_say(std::exchange(m_count, 0), elapsed);
}

void TCountedLog::IntervalEnded()
{
    // Read before Flush zeroes it. A quiet interval with no tally returns to Idle, so the next
    // Note returns true and is said in full.
    const std::uint64_t said = m_count;
    Flush();
    if (m_total || said > 0) {
        m_since.restart();
        m_timer.start();
    } else {
        m_since.invalidate();
    }
}

long long TCountedLog::Seconds(std::chrono::milliseconds elapsed)
{
    // Rounds half up: 1499 ms gives 1, 1500 ms gives 2.
    return static_cast<long long>((elapsed.count() + 500) / 1000);
}

} // namespace tarvo::platform
