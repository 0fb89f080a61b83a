// The count per interval of the log: the first of a quiet spell is the caller's to say,
// the rest are said as their number when the interval ends, and an interval with nothing
// counted ends the spell.
#include "platform/CountedLog.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::platform {
namespace {

constexpr std::chrono::milliseconds kInterval{100};

struct TSaid {
    std::vector<std::uint64_t> Counts;
    TCountedLog::TSay Say()
    {
        return [this](std::uint64_t count, std::chrono::milliseconds) { Counts.push_back(count); };
    }
};

TEST(CountedLog, TheFirstIsSaidInFullAndTheRestAsOneCountAnInterval)
{
    TSaid said;
    TCountedLog log(kInterval, said.Say());
    EXPECT_TRUE(log.Note());
    for (int i = 0; i < 500; ++i)
        EXPECT_FALSE(log.Note());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.Counts.empty(); }));
    EXPECT_EQ(said.Counts, std::vector<std::uint64_t>{500});

    // An interval without any ends the spell; the next is said in full again.
    QTest::qWait(3 * kInterval.count());
    EXPECT_EQ(said.Counts.size(), 1u) << "nothing more to say";
    EXPECT_TRUE(log.Note());
}

TEST(CountedLog, WhatIsCountedWhenItGoesIsSaid)
{
    TSaid said;
    {
        TCountedLog log(std::chrono::minutes(1), said.Say());
        EXPECT_TRUE(log.Note());
        EXPECT_FALSE(log.Note());
        EXPECT_FALSE(log.Note());
    }
    EXPECT_EQ(said.Counts, std::vector<std::uint64_t>{2});

    TCountedLog quiet(std::chrono::minutes(1), said.Say());
    EXPECT_TRUE(quiet.Note());
    quiet.Flush();
    EXPECT_EQ(said.Counts.size(), 1u) << "the first alone leaves nothing to count";
}

TEST(CountedLog, ATallyKeptElsewhereIsSaidByWhatItGrew)
{
    TSaid said;
    std::uint64_t total = 7; // before the log follows it
    TCountedLog log(kInterval, said.Say());
    log.Follow([&] { return total; });
    total += 3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.Counts.empty(); }));
    QTest::qWait(3 * kInterval.count());
    EXPECT_EQ(said.Counts, std::vector<std::uint64_t>{3}) << "intervals that add nothing say nothing";
    total += 4;
    log.Flush();
    EXPECT_EQ(said.Counts, (std::vector<std::uint64_t>{3, 4}));
}

} // namespace
} // namespace tarvo::platform
