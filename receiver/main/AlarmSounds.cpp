#include "receiver/main/AlarmSounds.h"

#include "codec/Saturating.h"

namespace tarvo::receiver {

using codec::SaturateCast;
using codec::SaturatingIncrement;

namespace {

void PlayUnlessPlaying(IAlarmPlayer& player, const QString& fileName)
{
    if (!player.IsPlaying())
        player.PlaySound(fileName);
}

} // namespace

void ComAlarmTick(TGuiSettings& copy, IAlarmPlayer& player)
{
    const TSoundSettings& s = copy.Settings.Sounds;
    TSoundState& state = copy.SoundState;
    // The engine starts counting again once a line is acknowledged; an empty buffer is
    // what the window sees of that.
    if (copy.ComLineCount <= 0) {
        state.ComUnackCount = 0;
        return;
    }
    if (!copy.Settings.ExternalCOM.Started || !s.COMSoundEnabled || !copy.FComSoundArmed)
        return;
    if (state.ComUnackCount < 4) {
        ++state.ComUnackCount;
        state.ComRepeatCounter = 0;
        if (!s.COMRepeatSound)
            state.ComSoundPending = true;
    } else if (state.ComUnackCount == 4 && state.ComSoundPending) {
        PlayUnlessPlaying(player, s.COMSoundFileName);
        state.ComSoundPending = false;
        state.ComUnackCount = 5;
    } else {
        state.ComSoundPending = false;
        if (state.ComRepeatCounter == s.COMRepeatSoundInterval && s.COMRepeatSound) {
            PlayUnlessPlaying(player, s.COMSoundFileName);
            state.ComRepeatCounter = 0;
        } else if (state.ComRepeatCounter > std::int64_t{s.COMRepeatSoundInterval} + 1) {
            state.ComRepeatCounter = SaturateCast<std::uint8_t>(std::int64_t{s.COMRepeatSoundInterval} + 1);
        } else {
            ++state.ComRepeatCounter;
        }
    }
}

void TcpAlarmTick(TGuiSettings& copy, bool peerDown, IAlarmPlayer& player)
{
    const TSoundSettings& s = copy.Settings.Sounds;
    TSoundState& state = copy.SoundState;
    // FTcpReconnect: forwarding over TCP is wanted.
    if (!copy.Settings.ExternalTCP.Reconnect || !peerDown || !s.TCPSoundEnabled || copy.TcpLineCount <= 0)
        return;
    if (state.TcpSoundPending) {
        PlayUnlessPlaying(player, s.TCPSoundFileName);
        state.TcpSoundPending = false;
        state.TcpRepeatCounter = s.TCPRepeatSoundInterval;
    } else if (s.TCPRepeatSound) {
        if (state.TcpRepeatCounter == s.TCPRepeatSoundInterval) {
            PlayUnlessPlaying(player, s.TCPSoundFileName);
            state.TcpRepeatCounter = 0;
        } else {
            // The counter comes over the link too and may start anywhere.
            state.TcpRepeatCounter = SaturatingIncrement(state.TcpRepeatCounter);
        }
    }
}

bool TcpPeerDown(const QString& panel3Text, const TStatusTexts& texts)
{
    return panel3Text == texts.ExternalTCPactive + QLatin1Char(' ') || panel3Text == texts.ExternalTCPinactive;
}

} // namespace tarvo::receiver
