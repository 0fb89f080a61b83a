/*
 * Checks the rules that feed the events memo: which lines pass the events and pings boxes, and how
 * waiting lines join the memo on a tick without it passing 2000 lines. It also checks when a line
 * taken at the bound drops the first, and that TPendingEvents hands over its queue once.
 */
#include "receiver/main/EventsMemo.h"

#include <gtest/gtest.h>

namespace tarvo::receiver {
namespace {

// Builds prefix0 through prefix(count-1), so lists made with the same arguments compare equal and
// mid() picks an exact tail.
QStringList Lines(const QString& prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(prefix + QString::number(i));
    return lines;
}

// A line counts as a ping when it holds "PING" in capitals anywhere; "ping" and "Ping" follow the
// events box.
TEST(EventsMemoTest, PingLinesFollowTheirOwnBox)
{
    const struct {
        const char* what;
        QString line;
        bool showEvents;
        bool showPings;
        bool shown;
    } cases[] = {
        {"event, events shown", "E 130 01 003", true, false, true},
        {"event, events hidden", "E 130 01 003", false, true, false},
        {"ping, pings shown", "0001 PING 760", false, true, true},
        {"ping, pings hidden", "0001 PING 760", true, false, false},
        {"PING anywhere in the line", "xPINGx", false, true, true},
        {"lower-case ping is an event", "0001 ping 760", true, false, true},
        {"mixed-case Ping is an event", "Ping", false, true, false},
        {"both hidden", "E 130", false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsEventLineShown(c.line, c.showEvents, c.showPings), c.shown) << c.what;
}

// Worked bound: 1990 old lines plus 20 new make 2010, so the first 10 old lines go and 1980 stay.
// 2500 new lines alone keep only their last 2000, from "new 500" on.
TEST(EventsMemoTest, TheMemoNeverHoldsMoreThan2000Lines)
{
    const QStringList memo = Lines("old ", 1990);
    const struct {
        const char* what;
        QStringList memo;
        QStringList pending;
        QStringList content;
    } cases[] = {
        {"2500 new lines: the last 2000 of them", memo, Lines("new ", 2500), Lines("new ", 2500).mid(500)},
        {"exactly 2000 new lines replace the memo", memo, Lines("new ", 2000), Lines("new ", 2000)},
        {"1990 + 20: the last 1980 kept, then the 20", memo, Lines("new ", 20), memo.mid(10) + Lines("new ", 20)},
        {"small memo kept whole", Lines("old ", 5), Lines("new ", 3), Lines("old ", 5) + Lines("new ", 3)},
        {"empty memo", {}, Lines("new ", 2), Lines("new ", 2)},
    };
    for (const auto& c : cases) {
        const auto content = MemoTimerContent(c.memo, c.pending);
        ASSERT_TRUE(content) << c.what;
        EXPECT_EQ(*content, c.content) << c.what;
        EXPECT_LE(content->size(), kMemoMaxLines) << c.what;
    }
    // An empty queue gives no content at all, not the unchanged memo.
    EXPECT_FALSE(MemoTimerContent(memo, {})) << "no waiting line leaves the memo as it is";
}

// A memo already holding 2000 or more lines drops its first for the next line.
TEST(EventsMemoTest, ALineTakenAtTheBoundDropsTheFirst)
{
    EXPECT_FALSE(MemoDropsFirstLine(1999));
    EXPECT_TRUE(MemoDropsFirstLine(2000));
    EXPECT_TRUE(MemoDropsFirstLine(2001));
}

// The tick returns the memo passed in with the queued lines after it and empties the queue, so the
// next tick has nothing to give.
TEST(EventsMemoTest, WaitingLinesGoToTheMemoOnce)
{
    TPendingEvents pending;
    EXPECT_FALSE(pending.MemoTimerTimer({"a"})) << "nothing waits";
    pending.QueueEventLine("b");
    pending.QueueEventLine("c");
    EXPECT_EQ(pending.MemoTimerTimer({"a"}), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(pending.IsEmpty());
    EXPECT_FALSE(pending.MemoTimerTimer({"a", "b", "c"}));
}

} // namespace
} // namespace tarvo::receiver
