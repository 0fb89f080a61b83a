#include "receiver/main/AlarmSounds.h"

namespace tarvo::receiver {

void ComAlarmTick(TGuiSettings& copy, IAlarmPlayer& player)
{
    // The COM output is open and its alarm armed.
    const bool outputOn = copy.Settings.ExternalCOM.Started && copy.ComSoundArmed;
    link::ComAlarmTick(copy.SoundState, copy.Settings.Sounds, outputOn, copy.ComLineCount > 0, player);
}

void TcpAlarmTick(TGuiSettings& copy, link::TStationState station, IAlarmPlayer& player)
{
    // The operator wants forwarding over TCP, and the station does not answer.
    const bool peerAway = copy.Settings.ExternalTCP.Reconnect &&
                          (station == link::TStationState::Away || station == link::TStationState::Off);
    link::TcpAlarmTick(copy.SoundState, copy.Settings.Sounds, peerAway, copy.TcpLineCount > 0, player);
}

} // namespace tarvo::receiver
