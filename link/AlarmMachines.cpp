/*
 * Each tick function takes the caller's TSoundState by reference, changes it in place and returns
 * what it found, so the caller keeps the state between ticks and sends it on. Sounds play only
 * through the local Ring helper. The three restart functions build on one another: RestartedAlarms
 * sets the pending flags, the window variant also sets the COM repeat counter, and the keeping
 * variant then puts back the caller's pending flags.
 */
#include "link/AlarmMachines.h"

#include "codec/Saturating.h"

#include <algorithm>
#include <cstdint>

namespace tarvo::link {

namespace {

// Returns Rings even when a sound is already playing and nothing new starts, so the machines move
// on the same way whether or not the sound was heard.
TAlarmTick Ring(IAlarmPlayer& player, const QString& fileName)
{
    if (!player.IsPlaying())
        player.PlaySound(fileName);
    return TAlarmTick::Rings;
}

} // namespace

TAlarmTick ComAlarmTick(TSoundState& state, const TSoundSettings& settings, bool outputOn, bool linesWaiting,
                        IAlarmPlayer& player)
{
    // This check comes before the output and sound checks, so an empty buffer resets the step even
    // while the output is off or muted.
    if (!linesWaiting) {
        ComAcknowledged(state);
        return TAlarmTick::Off;
    }
    if (!outputOn || !settings.COMSoundEnabled)
        return TAlarmTick::Off;
    // From step 0, four ticks raise the step to 4 and return Silent; on the fifth, a pending sound
    // rings and the step becomes 5, which is past both branches until the step is reset.
    if (state.ComUnackCount < 4) {
        ++state.ComUnackCount;
        state.ComRepeatCounter = 0;
        if (!settings.COMRepeatSound)
            state.ComSoundPending = true;
        return TAlarmTick::Silent;
    }
    if (state.ComUnackCount == 4 && state.ComSoundPending) {
        state.ComSoundPending = false;
        state.ComUnackCount = 5;
        return Ring(player, settings.COMSoundFileName);
    }
    state.ComSoundPending = false;
    const std::int64_t interval = settings.COMRepeatSoundInterval;
    // The counter is compared before it is increased, so with interval 3 it goes 0, 1, 2, 3 over
    // three silent ticks and rings on the fourth, then starts again at 0.
    if (state.ComRepeatCounter == interval && settings.COMRepeatSound) {
        state.ComRepeatCounter = 0;
        return Ring(player, settings.COMSoundFileName);
    }
    // The interval comes from the settings and the link and may lie outside the byte:
    // below it, the counter is held at the byte's smallest value.
    if (state.ComRepeatCounter > interval + 1)
        state.ComRepeatCounter = codec::SaturateCast<std::uint8_t>(interval + 1);
    else
        ++state.ComRepeatCounter;
    return TAlarmTick::Silent;
}

void ComAcknowledged(TSoundState& state)
{
    state.ComUnackCount = 0;
}

TAlarmTick TcpAlarmTick(TSoundState& state, const TSoundSettings& settings, bool peerAway, bool linesWaiting,
                        IAlarmPlayer& player)
{
    if (!peerAway || !linesWaiting || !settings.TCPSoundEnabled)
        return TAlarmTick::Off;
    if (state.TcpSoundPending) {
        state.TcpSoundPending = false;
        state.TcpRepeatCounter = settings.TCPRepeatSoundInterval;
        return Ring(player, settings.TCPSoundFileName);
    }
    if (!settings.TCPRepeatSound)
        return TAlarmTick::Silent;
    // A machine restarted with repetition starts this counter at 0, so with interval 2 it counts
    // through two silent ticks and rings on the third.
    if (state.TcpRepeatCounter == settings.TCPRepeatSoundInterval) {
        state.TcpRepeatCounter = 0;
        return Ring(player, settings.TCPSoundFileName);
    }
    // The counter comes over the link too and may start anywhere.
    state.TcpRepeatCounter = codec::SaturatingIncrement(state.TcpRepeatCounter);
    return TAlarmTick::Silent;
}

TSoundState RestartedAlarms(const TSoundSettings& settings)
{
    TSoundState state;
    state.ComSoundPending = !settings.COMRepeatSound || !settings.COMSoundEnabled;
    state.TcpSoundPending = !settings.TCPRepeatSound || !settings.TCPSoundEnabled;
    return state;
}

TSoundState RestartedAlarmsFromWindow(const TSoundSettings& settings)
{
    TSoundState state = RestartedAlarms(settings);
    // The clamp keeps the int interval within the byte before the cast: an interval of 300 starts
    // the counter at 255, and one of -5 starts it at 0.
    state.ComRepeatCounter = static_cast<std::uint8_t>(std::clamp(settings.COMRepeatSoundInterval, 0, 255));
    return state;
}

TSoundState RestartedAlarmsKeepingPending(const TSoundSettings& settings, const TSoundState& current)
{
    TSoundState state = RestartedAlarmsFromWindow(settings);
    // Only the two pending flags come from `current`; the step and both repeat counters start
    // afresh.
    state.ComSoundPending = current.ComSoundPending;
    state.TcpSoundPending = current.TcpSoundPending;
    return state;
}

} // namespace tarvo::link
