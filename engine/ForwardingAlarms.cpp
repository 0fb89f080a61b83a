// Forwarding's two alarm-sound machines, each ticking every AlarmTickMs (a second), with
// their counters in TSoundState: the serial one sounds when lines on the open serial path
// stay unacknowledged for a few ticks, the TCP one while TCP forwarding is wanted, its peer
// is down and lines wait; either may repeat on its interval. A missing sound file beeps.
#include "engine/ForwarderImpl.h"

#include "codec/Saturating.h"
#include "link/AlarmSoundFiles.h"

namespace tarvo::engine {

using link::TSoundSettings;
using link::TSoundState;

void TForwarder::TImpl::PlaySound(const QString& name)
{
    if (!Player)
        return;
    const QString path = link::FindSoundFile(SoundFolders, name);
    if (!path.isEmpty()) {
        Player->Play(path);
        return;
    }
    if (!Player->WindowsSayMissingFiles() && !SoundsSaidMissing.contains(name)) {
        SoundsSaidMissing.insert(name);
        qCWarning(lcForwarding).noquote() << link::SoundMissingText(name, SoundFolders);
    }
    Player->Beep();
}

void TForwarder::TImpl::PlayUnlessPlaying(const QString& name)
{
    if (!Player || !Player->IsPlaying())
        PlaySound(name);
}

void TForwarder::TImpl::ComAlarmTick()
{
    const TSoundSettings& s = Settings.Sounds;
    if (!ComOpen() || !s.COMSoundEnabled || Com.IsEmpty() || !Settings.ExternalCOM.Started)
        return;
    if (Sound.ComUnackCount < 4) {
        ++Sound.ComUnackCount;
        Sound.ComRepeatCounter = 0;
        if (!s.COMRepeatSound)
            Sound.ComSoundPending = true;
    } else if (Sound.ComUnackCount == 4 && Sound.ComSoundPending) {
        PlayUnlessPlaying(s.COMSoundFileName);
        Sound.ComSoundPending = false;
        Sound.ComUnackCount = 5;
    } else {
        Sound.ComSoundPending = false;
        if (Sound.ComRepeatCounter == s.COMRepeatSoundInterval && s.COMRepeatSound) {
            PlayUnlessPlaying(s.COMSoundFileName);
            Sound.ComRepeatCounter = 0;
        } else if (Sound.ComRepeatCounter > std::int64_t{s.COMRepeatSoundInterval} + 1) {
            Sound.ComRepeatCounter = codec::SaturateCast<std::uint8_t>(std::int64_t{s.COMRepeatSoundInterval} + 1);
        } else {
            ++Sound.ComRepeatCounter;
        }
    }
}

void TForwarder::TImpl::TcpAlarmTick()
{
    const TSoundSettings& s = Settings.Sounds;
    // Wanted but down while lines wait: a peer that dropped the connection counts too.
    if (TcpConnected() || !s.TCPSoundEnabled || Tcp.IsEmpty() || !TcpSwitchedOn())
        return;
    if (Sound.TcpSoundPending) {
        PlayUnlessPlaying(s.TCPSoundFileName);
        Sound.TcpSoundPending = false;
        Sound.TcpRepeatCounter = s.TCPRepeatSoundInterval;
    } else if (s.TCPRepeatSound) {
        if (Sound.TcpRepeatCounter == s.TCPRepeatSoundInterval) {
            PlayUnlessPlaying(s.TCPSoundFileName);
            Sound.TcpRepeatCounter = 0;
        } else {
            // The counter comes over the link too and may start anywhere.
            Sound.TcpRepeatCounter = codec::SaturatingIncrement(Sound.TcpRepeatCounter);
        }
    }
}

void TForwarder::SetSoundFolders(QStringList folders)
{
    m_impl->SoundFolders = std::move(folders);
    m_impl->SoundsSaidMissing.clear();
}

TSoundState& TForwarder::SoundState()
{
    return m_impl->Sound;
}

void TForwarder::ResetSoundState()
{
    TImpl& d = *m_impl;
    const TSoundSettings& s = d.Settings.Sounds;
    d.Sound.ComSoundPending = !s.COMRepeatSound || !s.COMSoundEnabled;
    d.Sound.ComUnackCount = 0;
    d.Sound.ComRepeatCounter = 0;
    d.Sound.TcpSoundPending = !s.TCPRepeatSound || !s.TCPSoundEnabled;
    d.Sound.TcpRepeatCounter = 0;
}

} // namespace tarvo::engine
