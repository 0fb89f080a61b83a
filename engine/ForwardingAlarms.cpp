// Forwarding's two alarm sounds, each ticking every AlarmTickMs (a second) by the rule the
// windows ring by (link/AlarmMachines.h), on the engine's own buffers and peers: the serial
// one sounds when lines on the open serial path stay unacknowledged for a few ticks, the
// TCP one while TCP forwarding is wanted, its peer is down and lines wait; either may repeat
// on its interval. A missing sound file beeps.
#include "engine/ForwarderImpl.h"

#include "link/AlarmMachines.h"
#include "link/AlarmSoundFiles.h"

namespace tarvo::engine {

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

bool TForwarder::TImpl::IsPlaying() const
{
    return Player && Player->IsPlaying();
}

void TForwarder::TImpl::ComAlarmTick()
{
    link::ComAlarmTick(Sound, Settings.Sounds, ComOpen() && Settings.ExternalCOM.Started, !Com.IsEmpty(), *this);
}

void TForwarder::TImpl::TcpAlarmTick()
{
    // Wanted but down while lines wait: a peer that dropped the connection counts too.
    link::TcpAlarmTick(Sound, Settings.Sounds, TcpSwitchedOn() && !TcpConnected(), !Tcp.IsEmpty(), *this);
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
    m_impl->Sound = link::RestartedAlarms(m_impl->Settings.Sounds);
}

} // namespace tarvo::engine
