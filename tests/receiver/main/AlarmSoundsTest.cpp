// The main window's alarm sounds: the window's view of the engine's buffers and peers
// that its two timers ring by. The rule itself is tested in tests/link/AlarmMachinesTest.cpp.
#include "receiver/main/AlarmSounds.h"

#include "tests/receiver/ReceiverTestTexts.h"
#include "tests/support/FakeAlarmPlayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::receiver {
namespace {

// One tick: the lines waiting when it comes, and whether it plays.
struct TTick {
    // Set as the COM or TCP line count just before that tick runs.
    int waiting;
    // Checked only as whether the player's list grew during the tick, so two sounds in one tick
    // would still pass as one ring.
    bool plays;
};

// Each test starts with every ringing condition met: the COM output open with its sound armed, TCP
// forwarding wanted, and both sound files named. A case then switches off just what it tests.
class AlarmSoundsTest : public ::testing::Test {
protected:
    AlarmSoundsTest()
    {
        copy.Settings.ExternalCOM.Started = true; // the COM output is open
        copy.ComSoundArmed = true;
        copy.Settings.ExternalTCP.Reconnect = true; // forwarding over TCP wanted
        copy.Settings.Sounds.COMSoundFileName = "com.wav";
        copy.Settings.Sounds.TCPSoundFileName = "tcp.wav";
    }

    // The state a "Sounds=" line brings after the engine restarted its alarms.
    void ResetLikeTheEngine() { copy.SoundState = RestartedAlarms(copy.Settings.Sounds); }

    // A failure names the run by `what` and by the tick counted from 1. SoundState carries over
    // from tick to tick and from run to run, so consecutive runs in a test form one history.
    void RunCom(const std::vector<TTick>& ticks, const char* what)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            copy.ComLineCount = ticks[i].waiting;
            const auto before = player.Played.size();
            ComAlarmTick(copy, player);
            EXPECT_EQ(player.Played.size() > before, ticks[i].plays) << what << ", tick " << i + 1;
        }
    }

    // Works like RunCom, but the station's state stays fixed for the whole run.
    void RunTcp(const std::vector<TTick>& ticks, link::TStationState station, const char* what)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            copy.TcpLineCount = ticks[i].waiting;
            const auto before = player.Played.size();
            TcpAlarmTick(copy, station, player);
            EXPECT_EQ(player.Played.size() > before, ticks[i].plays) << what << ", tick " << i + 1;
        }
    }

    TGuiSettings copy;
    tarvo::testsupport::TFakeAlarmPlayer player;
};

// A waiting line with no sound expected. kRings is the same wait with a sound expected, and kEmpty
// is an empty buffer.
const TTick kSilent{1, false};
constexpr auto kAway = link::TStationState::Away;
constexpr auto kConnected = link::TStationState::Connected;
const TTick kRings{1, true};
const TTick kEmpty{0, false};

// With repeat off, only the fifth waiting tick rings. After eleven ticks the expected count is 5,
// not 11. One empty tick puts it back to 0, so the next stall again needs four silent ticks and
// then rings once more.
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
        copy.ComSoundArmed = c.armed;
        copy.Settings.Sounds.COMRepeatSound = false;
        // The state is cleared for each case so a count left by the previous case cannot hide a
        // tick. Pending is then set, so only the condition switched off can hold the sound back.
        copy.SoundState = {};
        copy.SoundState.ComSoundPending = true;
        RunCom(std::vector<TTick>(10, kSilent), c.what);
        EXPECT_EQ(copy.SoundState.ComUnackCount, 0) << c.what;
    }
    EXPECT_TRUE(player.Played.isEmpty());
}

// With an interval of 2 the pattern runs: two silent ticks, a ring, two silent ticks, a ring. The
// state is not reset between runs, so each later run checks that a connected peer, an empty buffer
// or one condition switched off silences a stall already counted.
TEST_F(AlarmSoundsTest, TcpRingsWhileWantedDownAndLinesWait)
{
    copy.Settings.Sounds.TCPRepeatSound = true;
    copy.Settings.Sounds.TCPRepeatSoundInterval = 2;
    ResetLikeTheEngine();
    RunTcp({kSilent, kSilent, kRings, kSilent, kSilent, kRings}, kAway, "peer down, repeating every 2");
    RunTcp(std::vector<TTick>(8, kSilent), kConnected, "peer connected with lines waiting");
    RunTcp({kEmpty, kEmpty}, kAway, "peer down, nothing waits");
    copy.Settings.ExternalTCP.Reconnect = false;
    RunTcp(std::vector<TTick>(8, kSilent), kAway, "forwarding over TCP not wanted");
    copy.Settings.ExternalTCP.Reconnect = true;
    copy.Settings.Sounds.TCPSoundEnabled = false;
    RunTcp(std::vector<TTick>(8, kSilent), kAway, "sound disabled");
    EXPECT_EQ(player.Played, QStringList({"tcp.wav", "tcp.wav"}));
}

// The station counts as away while panel 3 says it is away or off; before the engine has
// said anything it does not.
TEST_F(AlarmSoundsTest, TcpRingsByTheStationsState)
{
    const struct {
        link::TStationState station;
        bool rings;
    } cases[] = {
        {link::TStationState::Away, true},
        {link::TStationState::Off, true},
        {link::TStationState::Connected, false},
        {link::TStationState::Unknown, false},
    };
    // With an interval of 1, Away and Off must ring at least once within the four ticks of a case;
    // Connected and Unknown must not ring at all.
    copy.Settings.Sounds.TCPRepeatSound = true;
    copy.Settings.Sounds.TCPRepeatSoundInterval = 1;
    for (const auto& c : cases) {
        // The state and the player are reset for each case so a count or sound from the previous
        // station cannot decide this one.
        ResetLikeTheEngine();
        player.Played.clear();
        copy.TcpLineCount = 1;
        for (int tick = 0; tick < 4; ++tick)
            TcpAlarmTick(copy, c.station, player);
        // The enum class is cast to int only so that the failing case can be streamed.
        EXPECT_EQ(!player.Played.isEmpty(), c.rings) << static_cast<int>(c.station);
    }
}

} // namespace
} // namespace tarvo::receiver
