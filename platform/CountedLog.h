// A count per interval for the log. What can come in a flood (pings, link connections that
// never prove the cookie, device frames that no window waits for) is said as its number
// when an interval ends, not with a line each: however big the flood, it costs the log a
// line an interval, and the thread that logs next to nothing. An interval begins with the
// first occurrence after a quiet one, so nothing is said more than an interval late; what
// is counted when the log is flushed or goes (a stop) is said then.
//
// Idle --Note--> Counting --interval ends, some counted--> Counting (said, counted anew)
// Counting --interval ends, none counted--> Idle
// Lives on the thread that creates it, which runs an event loop.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvo::platform {

class TCountedLog {
public:
    // Writes the line for `count` occurrences counted over `elapsed`.
    using TSay = std::function<void(std::uint64_t count, std::chrono::milliseconds elapsed)>;

    TCountedLog(std::chrono::milliseconds interval, TSay say);
    // Says what is counted and not said yet.
    ~TCountedLog();
    TCountedLog(const TCountedLog&) = delete;
    TCountedLog& operator=(const TCountedLog&) = delete;

    // One more, which its caller says in full (who, from where) when this returns true: the
    // first after a quiet interval. The ones after it are counted.
    bool Note();
    // Counts what `total`, a tally kept elsewhere, has grown by, looked at as each interval
    // ends; the intervals follow each other from now on, and there is no Idle.
    void Follow(std::function<std::uint64_t()> total);
    // Says what is counted and not said yet, and starts a new interval.
    void Flush();

    // Seconds for a line, to the nearest whole one.
    static long long Seconds(std::chrono::milliseconds elapsed);

private:
    void Start();
    void IntervalEnded();

    TSay m_say;
    QTimer m_timer;
    QElapsedTimer m_since; // valid while Counting
    std::uint64_t m_count = 0;
    std::function<std::uint64_t()> m_total;
    std::uint64_t m_totalSaid = 0;
};

} // namespace tarvo::platform
