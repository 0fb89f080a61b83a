// The main window's alarm sounds: two machines, one tick a second each, that warn the
// operator while lines wait for the monitoring software. They run on the settings copy's
// sound settings and sound state, which every "Sounds=" line sets to the engine's, and ring
// under the engine's own conditions:
//
// COM: while the COM output is open, its sound enabled and armed and lines wait. The step
//   counter goes 0 -> 4, one step a tick; at 4 a pending sound plays (step 5); after that
//   the repeat counter plays every interval while repeating is on. An empty COM buffer
//   puts the step counter back to 0, so the next stall rings again.
// TCP: while TCP forwarding is wanted, its sound is enabled, the peer is down and lines
//   wait; never while the peer is connected. A pending sound plays at once; after that
//   the repeat counter plays every interval while repeating is on.
//
// Window thread only.
#pragma once

#include "receiver/LanguageTexts.h"
#include "receiver/LinkTypes.h"

#include <QString>

namespace tarvo::receiver {

// Plays the alarm sound files (TMainFrm.PlaySound: a missing file beeps instead).
class IAlarmPlayer {
public:
    virtual ~IAlarmPlayer() = default;
    virtual bool IsPlaying() const = 0;
    virtual void PlaySound(const QString& fileName) = 0;
};

// One tick of the COM timer on the copy's sound state.
void ComAlarmTick(TGuiSettings& copy, IAlarmPlayer& player);
// One tick of the TCP timer; `peerDown` from TcpPeerDown.
void TcpAlarmTick(TGuiSettings& copy, bool peerDown, IAlarmPlayer& player);

// Whether status panel 3 says the TCP peer is not connected: the active text followed by
// one blank (wanted but down) or the inactive text. Before the engine has said anything
// the state is not known, and the peer does not count as down.
bool TcpPeerDown(const QString& panel3Text, const TStatusTexts& texts);

} // namespace tarvo::receiver
