#include "receiver/main/AlarmSounds.h"

#include "tests/receiver/ReceiverTestTexts.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tarvo::receiver {
namespace {

class TFakePlayer : public IAlarmPlayer {
public:
    bool IsPlaying() const override { return Playing; }
    void PlaySound(const QString& fileName) override { Played.push_back(fileName); }

    bool Playing = false;
    QStringList Played;
};

// One tick: the lines waiting when it comes, and whether it plays.
struct TTick {
    int waiting;
    bool plays;
};

class AlarmSoundsTest : public ::testing::Test {
protected:
    AlarmSoundsTest()
    {
        copy.Settings.ExternalCOM.Started = true; // ExternalCOMOpen
        copy.FComSoundArmed = true;
        copy.Settings.ExternalTCP.Reconnect = true; // FTcpReconnect
        copy.Settings.Sounds.COMSoundFileName = "com.wav";
        copy.Settings.Sounds.TCPSoundFileName = "tcp.wav";
    }

    // The state a "Sounds=" line brings after the engine reset its alarms.
    void ResetLikeTheEngine()
    {
        const TSoundSettings& s = copy.Settings.Sounds;
        copy.SoundState = {};
        copy.SoundState.ComSoundPending = !s.COMRepeatSound || !s.COMSoundEnabled;
        copy.SoundState.TcpSoundPending = !s.TCPRepeatSound || !s.TCPSoundEnabled;
    }

    void RunCom(const std::vector<TTick>& ticks, const char* what)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            copy.ComLineCount = ticks[i].waiting;
            const auto before = player.Played.size();
            ComAlarmTick(copy, player);
            EXPECT_EQ(player.Played.size() > before, ticks[i].plays) << what << ", tick " << i + 1;
        }
    }

    void RunTcp(const std::vector<TTick>& ticks, bool peerDown, const char* what)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            copy.TcpLineCount = ticks[i].waiting;
            const auto before = player.Played.size();
            TcpAlarmTick(copy, peerDown, player);
            EXPECT_EQ(player.Played.size() > before, ticks[i].plays) << what << ", tick " << i + 1;
        }
    }

    TGuiSettings copy;
    TFakePlayer player;
};

const TTick kSilent{1, false};
const TTick kRings{1, true};
const TTick kEmpty{0, false};

TEST_F(AlarmSoundsTest, ComRingsOnceAfterFourTicksOfEveryStall)
{
    copy.Settings.Sounds.COMRepeatSound = false;
    copy.Settings.Sounds.COMRepeatSoundInterval = 3;
    ResetLikeTheEngine();
    RunCom({kSilent, kSilent, kSilent, kSilent, kRings, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent},
           "first stall");
    EXPECT_EQ(copy.SoundState.ComUnackCount, 5);
    RunCom({kEmpty}, "buffer empties");
    EXPECT_EQ(copy.SoundState.ComUnackCount, 0);
    RunCom({kSilent, kSilent, kSilent, kSilent, kRings, kSilent, kSilent}, "next stall rings again");
    EXPECT_EQ(player.Played, QStringList({"com.wav", "com.wav"}));
}

TEST_F(AlarmSoundsTest, ComRepeatsEveryIntervalAfterTheSteps)
{
    copy.Settings.Sounds.COMRepeatSound = true;
    copy.Settings.Sounds.COMRepeatSoundInterval = 3;
    ResetLikeTheEngine();
    RunCom({kSilent, kSilent, kSilent, kSilent, // steps 1 to 4
            kSilent, kSilent, kSilent, kRings,  // repeat counter 1, 2, 3, then the interval
            kSilent, kSilent, kSilent, kRings},
           "repeating");
    RunCom({kEmpty, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kRings},
           "an empty buffer starts the steps again");
}

TEST_F(AlarmSoundsTest, ComWaitsWhileASoundPlays)
{
    copy.Settings.Sounds.COMRepeatSound = false;
    ResetLikeTheEngine();
    player.Playing = true;
    RunCom({kSilent, kSilent, kSilent, kSilent, kSilent}, "a sound is playing");
    EXPECT_EQ(copy.SoundState.ComUnackCount, 5) << "the step is taken all the same";
    EXPECT_FALSE(copy.SoundState.ComSoundPending);
}

TEST_F(AlarmSoundsTest, ComStaysSilentOutsideItsConditions)
{
    const struct {
        const char* what;
        bool open;
        bool enabled;
        bool armed;
    } cases[] = {
        {"COM output not open", false, true, true},
        {"sound disabled", true, false, true},
        {"not armed", true, true, false},
    };
    for (const auto& c : cases) {
        copy.Settings.ExternalCOM.Started = c.open;
        copy.Settings.Sounds.COMSoundEnabled = c.enabled;
        copy.FComSoundArmed = c.armed;
        copy.Settings.Sounds.COMRepeatSound = false;
        copy.SoundState = {};
        copy.SoundState.ComSoundPending = true;
        RunCom(std::vector<TTick>(10, kSilent), c.what);
        EXPECT_EQ(copy.SoundState.ComUnackCount, 0) << c.what;
    }
    EXPECT_TRUE(player.Played.isEmpty());
}

TEST_F(AlarmSoundsTest, TcpRingsWhileWantedDownAndLinesWait)
{
    copy.Settings.Sounds.TCPRepeatSound = true;
    copy.Settings.Sounds.TCPRepeatSoundInterval = 2;
    ResetLikeTheEngine();
    RunTcp({kSilent, kSilent, kRings, kSilent, kSilent, kRings}, true, "peer down, repeating every 2");
    RunTcp(std::vector<TTick>(8, kSilent), false, "peer connected with lines waiting");
    RunTcp({kEmpty, kEmpty}, true, "peer down, nothing waits");
    copy.Settings.ExternalTCP.Reconnect = false;
    RunTcp(std::vector<TTick>(8, kSilent), true, "forwarding over TCP not wanted");
    copy.Settings.ExternalTCP.Reconnect = true;
    copy.Settings.Sounds.TCPSoundEnabled = false;
    RunTcp(std::vector<TTick>(8, kSilent), true, "sound disabled");
    EXPECT_EQ(player.Played, QStringList({"tcp.wav", "tcp.wav"}));
}

TEST_F(AlarmSoundsTest, TcpPendingSoundPlaysAtOnce)
{
    copy.Settings.Sounds.TCPRepeatSound = false;
    copy.Settings.Sounds.TCPRepeatSoundInterval = 5;
    ResetLikeTheEngine();
    RunTcp({kSilent}, false, "connected: the pending sound waits");
    EXPECT_TRUE(copy.SoundState.TcpSoundPending);
    RunTcp({kRings, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent, kSilent}, true, "down, no repeating");
    EXPECT_EQ(copy.SoundState.TcpRepeatCounter, 5);
}

// Intervals and counters of any size (the settings and the link set both) stay within
// their types: a counter that can never meet its interval is silent, counting on or held
// at a bound, and never wraps round to it.
TEST_F(AlarmSoundsTest, ExtremeIntervalsAndCountersStayWithinTheirTypes)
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
    for (const auto& c : com) {
        copy.Settings.Sounds.COMRepeatSound = true;
        copy.Settings.Sounds.COMRepeatSoundInterval = c.interval;
        ResetLikeTheEngine();
        RunCom(std::vector<TTick>(10, kSilent), c.what);
        EXPECT_EQ(copy.SoundState.ComRepeatCounter, c.counter) << c.what;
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
    for (const auto& c : tcp) {
        copy.Settings.Sounds.TCPRepeatSound = true;
        copy.Settings.Sounds.TCPRepeatSoundInterval = c.interval;
        ResetLikeTheEngine();
        copy.SoundState.TcpRepeatCounter = c.counter;
        RunTcp(c.ticks, true, c.what);
        EXPECT_EQ(copy.SoundState.TcpRepeatCounter, c.counterAfter) << c.what;
    }
}

TEST_F(AlarmSoundsTest, TcpPeerDownFromStatusPanel3)
{
    const TStatusTexts t = testsupport::Texts();
    const struct {
        const char* what;
        QString text;
        bool down;
    } cases[] = {
        {"wanted but not connected", t.ExternalTCPactive + " ", true},
        {"not wanted", t.ExternalTCPinactive, true},
        {"connected", t.ExternalTCPactive, false},
        {"nothing said yet", "External TCP status:", false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TcpPeerDown(c.text, t), c.down) << c.what;
}

} // namespace
} // namespace tarvo::receiver
