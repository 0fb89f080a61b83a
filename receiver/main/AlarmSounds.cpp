#include "receiver/main/AlarmSounds.h"

namespace tarvo::receiver {

void ComAlarmTick(TGuiSettings& copy, IAlarmPlayer& player)
{
    // ExternalCOMOpen and FComSoundArmed.
    const bool outputOn = copy.Settings.ExternalCOM.Started && copy.FComSoundArmed;
    link::ComAlarmTick(copy.SoundState, copy.Settings.Sounds, outputOn, copy.ComLineCount > 0, player);
}

void TcpAlarmTick(TGuiSettings& copy, bool peerDown, IAlarmPlayer& player)
{
    // FTcpReconnect: forwarding over TCP is wanted.
    const bool peerAway = copy.Settings.ExternalTCP.Reconnect && peerDown;
    link::TcpAlarmTick(copy.SoundState, copy.Settings.Sounds, peerAway, copy.TcpLineCount > 0, player);
}

bool TcpPeerDown(const QString& panel3Text, const TStatusTexts& texts)
{
    return panel3Text == texts.ExternalTCPactive + QLatin1Char(' ') || panel3Text == texts.ExternalTCPinactive;
}

} // namespace tarvo::receiver
