// The alarm-sound rule the engine and the windows both ring by, tick by tick: when each
// alarm rings, when it stays silent, and what starts it again.
#include "link/AlarmMachines.h"

#include "tests/support/FakeAlarmPlayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace tarvo::link {
namespace {

// One tick: whether its conditions hold and lines wait, and what it comes to.
struct TTick {
    // on and waiting are passed to the machine as its two bool arguments, in that order; result is
    // what that tick must return.
    bool on;
    bool waiting;
    TAlarmTick result;
};

// kSilent and kRings differ only in the expected result. kEmpty keeps the conditions but has no
// line waiting. kOff has lines waiting but the conditions off.
const TTick kSilent{true, true, TAlarmTick::Silent};
const TTick kRings{true, true, TAlarmTick::Rings};
const TTick kEmpty{true, false, TAlarmTick::Off};
const TTick kOff{false, true, TAlarmTick::Off};

class AlarmMachinesTest : public ::testing::Test {
protected:
    // The two sounds get different file names, so Played shows which machine played each one.
    AlarmMachinesTest()
    {
        settings.COMSoundFileName = "com.wav";
        settings.TCPSoundFileName = "tcp.wav";
    }

    // Replaces the whole state with the one the current settings give, so the tests change the
    // settings first and then restart.
    void Restart() { state = RestartedAlarms(settings); }

    void RunCom(const std::vector<TTick>& ticks, const char* what) { Run(ComAlarmTick, ticks, what); }
    void RunTcp(const std::vector<TTick>& ticks, const char* what) { Run(TcpAlarmTick, ticks, what); }

    using TMachine = TAlarmTick (*)(TSoundState&, const TSoundSettings&, bool, bool, IAlarmPlayer&);
    // For each tick, checks the returned result. It also checks that the player gained a Played
    // entry exactly when the tick rings and the player was not already playing, so a Rings tick
    // during Playing must play nothing. Failures name the tick counting from 1.
    void Run(TMachine machine, const std::vector<TTick>& ticks, const char* what)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const auto before = player.Played.size();
            EXPECT_EQ(machine(state, settings, ticks[i].on, ticks[i].waiting, player), ticks[i].result)
                << what << ", tick " << i + 1;
            const bool mayPlay = ticks[i].result == TAlarmTick::Rings && !player.Playing;
            EXPECT_EQ(player.Played.size() > before, mayPlay) << what << ", tick " << i + 1;
        }
    }

    TSoundSettings settings;
    TSoundState state;
    testsupport::TFakeAlarmPlayer player;
};

TEST_F(AlarmMachinesTest, RestartingPendsASoundForEachAlarmThatDoesNotRepeat)
{
    const struct {
        const char* what;
        bool enabled;
        bool repeat;
        bool pending;
    } cases[] = {
        {"enabled and repeating", true, true, false},
        {"enabled, once", true, false, true},
        {"disabled", false, true, true},
        {"disabled, once", false, false, true},
    };
    // The pending flag is false only when the sound is both enabled and repeating; in every other
    // case a restart pends it.
    for (const auto& c : cases) {
        settings.COMSoundEnabled = settings.TCPSoundEnabled = c.enabled;
        settings.COMRepeatSound = settings.TCPRepeatSound = c.repeat;
        TSoundState dirty;
        dirty.ComRepeatCounter = 7;
        dirty.ComUnackCount = 5;
        dirty.TcpRepeatCounter = 9;
        // The state starts dirty, so the equality with a default TSoundState shows that the
        // restart clears every counter rather than keeping it.
        state = dirty;
        Restart();
        TSoundState expected;
        expected.ComSoundPending = expected.TcpSoundPending = c.pending;
        EXPECT_EQ(state, expected) << c.what;
    }
}

// Imported settings restart the counters as the options do, but whether a sound is still
// to ring once stays as the engine last said, whatever the new settings would pend.
TEST_F(AlarmMachinesTest, AnImportRestartsTheCountersAndKeepsThePendingSounds)
{
    settings.COMRepeatSound = settings.TCPRepeatSound = true;
    settings.COMRepeatSoundInterval = 6;
    for (const bool pending : {false, true}) {
        settings.COMSoundEnabled = settings.TCPSoundEnabled = pending; // a restart would pend the opposite
        TSoundState current;
        current.ComSoundPending = !pending;
        current.TcpSoundPending = pending;
        current.ComRepeatCounter = 2;
        current.ComUnackCount = 5;
        current.TcpRepeatCounter = 9;
        TSoundState expected;
        // ComRepeatCounter is expected to equal COMRepeatSoundInterval (6), while ComUnackCount
        // and TcpRepeatCounter are expected back at zero.
        expected.ComRepeatCounter = 6;
        expected.ComSoundPending = !pending;
        expected.TcpSoundPending = pending;
        EXPECT_EQ(RestartedAlarmsKeepingPending(settings, current), expected) << pending;
    }
}

TEST_F(AlarmMachinesTest, ComRingsOnceAfterFourTicksOfEveryStall)
{
    settings.COMRepeatSound = false;
    settings.COMRepeatSoundInterval = 3;
    Restart();
    // With COMRepeatSound off, ticks 1 to 4 are silent steps and tick 5 rings. ComUnackCount then
    // stays at 5 through the five silent ticks after it.
    RunCom({kSilent, kSilent, kSilent, kSilent, kRings, kSilent, kSilent, kSilent, kSilent, kSilent}, "first stall");
    EXPECT_EQ(state.ComUnackCount, 5);
    ComAcknowledged(state);
    EXPECT_EQ(state.ComUnackCount, 0);
    RunCom({kSilent, kSilent, kSilent, kSilent, kRings, kSilent}, "an acknowledgement: the next stall rings again");
    // The kEmpty tick returns Off and ends the stall, so four silent steps follow and the ring
    // comes at the sixth tick of this run. That makes three plays in all.
    RunCom({kEmpty, kSilent, kSilent, kSilent, kSilent, kRings}, "no line waiting: so does the next");
    EXPECT_EQ(player.Played, QStringList({"com.wav", "com.wav", "com.wav"}));
}

TEST_F(AlarmMachinesTest, ComRepeatsEveryIntervalAfterTheSteps)
{
    settings.COMRepeatSound = true;
    settings.COMRepeatSoundInterval = 3;
    Restart();
    // Repeating with interval 3: four silent steps, then three ticks of counting, then a ring on
    // tick 8 and again on tick 12. Tick 5 does not ring here, because a repeating restart pends no
    // sound.
    RunCom({kSilent, kSilent, kSilent, kSilent, // steps 1 to 4
            kSilent, kSilent, kSilent, kRings,  // repeat counter 1, 2, 3, then the interval
            kSilent, kSilent, kSilent, kRings},
           "repeating");
    // After the kEmpty tick come four steps and three counts, and the ring falls on tick 9 of this
    // run.
    RunCom({kEmpty, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kRings},
           "an empty buffer starts the steps again");
}

TEST_F(AlarmMachinesTest, ComWaitsWhileASoundPlaysAndMovesOn)
{
    settings.COMRepeatSound = false;
    Restart();
    // Because Playing is set, Run expects no Played entry even on the kRings tick, yet the step
    // count reaches 5 and the pending flag clears.
    player.Playing = true;
    RunCom({kSilent, kSilent, kSilent, kSilent, kRings}, "a sound is playing");
    EXPECT_EQ(state.ComUnackCount, 5) << "the step is taken all the same";
    EXPECT_FALSE(state.ComSoundPending);
    EXPECT_TRUE(player.Played.isEmpty());
}

// The output off or the sound disabled stops the steps where they are; no line waiting
// ends the stall whatever else holds, as an acknowledgement does.
TEST_F(AlarmMachinesTest, ComStaysSilentOutsideItsConditions)
{
    settings.COMRepeatSound = false;
    Restart();
    // Two steps and then the output off: the count is held at 2 however many kOff ticks follow.
    RunCom({kSilent, kSilent, kOff, kOff, kOff, kOff, kOff, kOff}, "output off");
    EXPECT_EQ(state.ComUnackCount, 2);
    settings.COMSoundEnabled = false;
    RunCom({{true, true, TAlarmTick::Off}, {true, true, TAlarmTick::Off}}, "sound disabled");
    EXPECT_EQ(state.ComUnackCount, 2);
    // No line waiting zeroes the count even with the output off, just as ComAcknowledged does.
    RunCom({{false, false, TAlarmTick::Off}}, "output off, and nothing waits");
    EXPECT_EQ(state.ComUnackCount, 0);
    EXPECT_TRUE(player.Played.isEmpty());
}

TEST_F(AlarmMachinesTest, TcpPendingSoundRingsAtOnceThenRepeats)
{
    settings.TCPRepeatSound = false;
    settings.TCPRepeatSoundInterval = 5;
    Restart();
    // A restart without repetition pends the TCP sound, and neither a kOff nor a kEmpty tick uses
    // it up.
    RunTcp({kOff, kEmpty}, "connected, or nothing waits: the pending sound waits");
    EXPECT_TRUE(state.TcpSoundPending);
    // The pending sound rings on the first tick where both hold. After that the counter stops at
    // the interval, 5, across seven silent ticks.
    RunTcp({kRings, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent}, "away, no repeating");
    EXPECT_EQ(state.TcpRepeatCounter, 5);

    settings.TCPRepeatSound = true;
    settings.TCPRepeatSoundInterval = 2;
    Restart();
    // A repeating restart pends nothing, so counts 1 and 2 are silent and the ring comes on tick 3
    // and again on tick 6.
    RunTcp({kSilent, kSilent, kRings, kSilent, kSilent, kRings}, "away, repeating every 2");
    settings.TCPSoundEnabled = false;
    RunTcp({{true, true, TAlarmTick::Off}, {true, true, TAlarmTick::Off}, {true, true, TAlarmTick::Off}},
           "sound disabled");
    // One play from the first run and two from the repeating one; the disabled ticks add none.
    EXPECT_EQ(player.Played, QStringList({"tcp.wav", "tcp.wav", "tcp.wav"}));
}

TEST_F(AlarmMachinesTest, TcpWithRepetitionRingsAgainAfterAPendingSoundUnlessItStillPlays)
{
    settings.TCPRepeatSound = true;
    settings.TCPRepeatSoundInterval = 4;
    state = RestartedAlarms(settings);
    state.TcpSoundPending = true; // as a "SetSounds=" may bring it
    // Both the pending sound and the repetition ring, on ticks 1 and 2, and tick 3 is silent.
    RunTcp({kRings, kRings, kSilent}, "the counter is left at the interval");
    player.Playing = true;
    state.TcpSoundPending = true;
    // With the player busy, both Rings ticks still return Rings but play nothing, so Played keeps
    // only the two earlier entries.
    RunTcp({kRings, kRings}, "while a sound plays, the machine moves on silently");
    EXPECT_EQ(player.Played, QStringList({"tcp.wav", "tcp.wav"}));
}

// Intervals and counters of any size (the settings and the link set both) stay within
// their types: a counter that can never meet its interval is silent, counting on or held
// at a bound, and never wraps round to it.
TEST_F(AlarmMachinesTest, ExtremeIntervalsAndCountersStayWithinTheirTypes)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const struct {
        const char* what;
        int interval;
        std::uint8_t counter; // after four steps and six ticks
    } com[] = {
        {"the largest interval: counting towards it", kMax, 6},
        {"the smallest interval: held at the byte's smallest value", kMin, 0},
        {"a negative interval", -300, 0},
    };
    // ComRepeatCounter is a byte. With kMax it counts 1 to 6 over the six ticks after the steps;
    // with kMin or -300 it stays at 0, and every tick is silent.
    for (const auto& c : com) {
        settings.COMRepeatSound = true;
        settings.COMRepeatSoundInterval = c.interval;
        Restart();
        RunCom(std::vector<TTick>(10, kSilent), c.what);
        EXPECT_EQ(state.ComRepeatCounter, c.counter) << c.what;
    }

    const struct {
        const char* what;
        int interval;
        std::int32_t counter;
        std::vector<TTick> ticks;
        std::int32_t counterAfter;
    } tcp[] = {
        {"a counter at its bound stays there", 5, kMax, {kSilent, kSilent, kSilent}, kMax},
        {"and with a negative interval", -1, kMax, {kSilent, kSilent}, kMax},
        {"the largest interval is reached", kMax, kMax - 1, {kSilent, kRings, kSilent}, 1},
        {"the smallest interval too", kMin, kMin, {kRings, kSilent}, 1},
    };
    // TcpRepeatCounter is set after the restart, so each case starts from its own counter. At kMax
    // it stays there without wrapping. From kMax - 1 it reaches kMax on the first tick and rings
    // on the second; from kMin it rings at once. After a ring the counter is 1 one tick later.
    for (const auto& c : tcp) {
        settings.TCPRepeatSound = true;
        settings.TCPRepeatSoundInterval = c.interval;
        Restart();
        state.TcpRepeatCounter = c.counter;
        RunTcp(c.ticks, c.what);
        EXPECT_EQ(state.TcpRepeatCounter, c.counterAfter) << c.what;
    }
}

} // namespace
} // namespace tarvo::link
