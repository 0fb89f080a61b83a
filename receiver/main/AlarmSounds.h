// The main window's alarm sounds: two timers, one tick a second each, that warn the
// operator while lines wait for the monitoring software. They ring by the engine's rule
// (link/AlarmMachines.h) on the settings copy's sound settings and sound state, which every
// "Sounds=" line sets to the engine's, with what the window knows of the engine:
//
// COM: the COM output is open and its sound armed; lines wait while the engine's COM
//   buffer holds any ("Summary="), and an empty buffer is what the window sees of an
//   acknowledgement.
// TCP: forwarding over TCP is wanted and status panel 3 says the station is not connected
//   (away or off); lines wait while the engine's TCP buffer holds any.
//
// Window thread only.
#pragma once

#include "link/StationState.h"
#include "receiver/LinkTypes.h"

namespace tarvo::receiver {

// One tick of the COM timer on the copy's sound state.
void ComAlarmTick(TGuiSettings& copy, IAlarmPlayer& player);
// One tick of the TCP timer, with the station's state as status panel 3 says it. Before the
// engine has said anything the state is not known, and the station does not count as away.
void TcpAlarmTick(TGuiSettings& copy, link::TStationState station, IAlarmPlayer& player);

} // namespace tarvo::receiver
