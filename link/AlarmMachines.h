// The two alarm-sound machines of forwarding, one rule for the engine, which rings by its
// own buffers and peers, and for the windows, which ring by their copy of the engine's
// state. Each ticks once a second on a TSoundState (carried on the link with the sound
// settings):
//
// COM: while lines wait and the serial output is on with its sound enabled, the step
//   counter goes 0 -> 4, one step a tick, clearing the repeat counter (and, without
//   repetition, setting the pending flag); at step 4 a pending sound rings (step 5); after
//   that, with repetition, the repeat counter rings every interval + 1 ticks. An
//   acknowledgement from the serial peer, or no line waiting, puts the step back to 0, so
//   the next stall rings again.
// TCP: while lines wait, forwarding over TCP is wanted, its peer is away and its sound is
//   enabled, a pending sound rings at once and leaves the repeat counter at the interval;
//   after that, with repetition, the counter rings every interval + 1 ticks.
// A sound rings unless one is playing; the machine moves on all the same. A change of the
// sound settings restarts both machines (RestartedAlarms).
#pragma once

#include "link/Settings.h"

#include <QString>

namespace tarvo::link {

// Plays an alarm sound, named as the Sounds settings name it.
class IAlarmPlayer {
public:
    virtual ~IAlarmPlayer() = default;
    virtual bool IsPlaying() const = 0;
    virtual void PlaySound(const QString& fileName) = 0;
};

// What one tick found.
enum class TAlarmTick {
    Off,    // the alarm's conditions do not hold
    Silent, // they hold, and no sound was due
    Rings,  // they hold, and the sound was due (played unless one was playing)
};

// One tick of the COM alarm. `outputOn`: the serial output is open and switched on (and,
// in the windows, armed); `linesWaiting`: its buffer holds lines.
TAlarmTick ComAlarmTick(TSoundState& state, const TSoundSettings& settings, bool outputOn, bool linesWaiting,
                        IAlarmPlayer& player);
// The serial peer acknowledged a line: the stall is over.
void ComAcknowledged(TSoundState& state);

// One tick of the TCP alarm. `peerAway`: forwarding over TCP is wanted and its peer is not
// connected; `linesWaiting`: its buffer holds lines.
TAlarmTick TcpAlarmTick(TSoundState& state, const TSoundSettings& settings, bool peerAway, bool linesWaiting,
                        IAlarmPlayer& player);

// The state both machines start from under `settings`: counters at 0, and a sound pending
// for each alarm that does not repeat (or is disabled).
TSoundState RestartedAlarms(const TSoundSettings& settings);
// The restart a window sends with changed sound settings: the same, but for the COM repeat
// counter, which starts at the repeat interval (the first ticks of a stall clear it, so
// no sound changes by it).
TSoundState RestartedAlarmsFromWindow(const TSoundSettings& settings);
// The restart a window sends with imported settings: the counters as RestartedAlarmsFromWindow
// starts them, the pending sounds as `current` holds them (the engine's, as it last sent them).
TSoundState RestartedAlarmsKeepingPending(const TSoundSettings& settings, const TSoundState& current);

} // namespace tarvo::link
