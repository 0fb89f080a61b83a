// Forwarding's two alarm sounds, each ticking every AlarmTickMs (a second) by the rule the
// windows ring by (link/AlarmMachines.h), on the engine's own buffers and peers: the serial
// one sounds when lines on the open serial path stay unacknowledged for a few ticks, the
// TCP one while TCP forwarding is wanted, its peer is down and lines wait; either may repeat
// on its interval. A missing sound file beeps. The log tells of each episode of an alarm
// once, not at every ring.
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
    const link::TAlarmTick tick =
        link::ComAlarmTick(Sound, Settings.Sounds, ComOpen() && Settings.ExternalCOM.Started, !Com.IsEmpty(), *this);
    NoteAlarm(ComAlarmRings, tick, "COM", Settings.Sounds.COMSoundFileName,
              QStringLiteral("lines wait unacknowledged on the external serial port %1").arg(Settings.ExternalCOM.Port.Port));
}

void TForwarder::TImpl::TcpAlarmTick()
{
    // Wanted but down while lines wait: a peer that dropped the connection counts too.
    const link::TAlarmTick tick =
        link::TcpAlarmTick(Sound, Settings.Sounds, TcpSwitchedOn() && !TcpConnected(), !Tcp.IsEmpty(), *this);
    NoteAlarm(TcpAlarmRings, tick, "TCP", Settings.Sounds.TCPSoundFileName,
              QStringLiteral("lines wait while the monitoring software at %1 is not connected").arg(StationAddress()));
}

void TForwarder::TImpl::NoteAlarm(int& rings, link::TAlarmTick tick, const char* alarm, const QString& fileName,
                                  const QString& cause)
{
    if (tick == link::TAlarmTick::Rings) {
        if (rings++ == 0) {
            const QString path = link::FindSoundFile(SoundFolders, fileName);
            qCWarning(lcForwarding).noquote()
                << QStringLiteral("alarm sound: %1 (the %2 alarm: %3)")
                       .arg(path.isEmpty() ? QStringLiteral("the beep, for want of %1").arg(fileName) : path,
                            QLatin1String(alarm), cause);
        }
    } else if (tick == link::TAlarmTick::Off && rings > 0) {
        qCInfo(lcForwarding).noquote()
            << QStringLiteral("the %1 alarm is over after %2 rings").arg(QLatin1String(alarm)).arg(rings);
        rings = 0;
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
    m_impl->Sound = link::RestartedAlarms(m_impl->Settings.Sounds);
}

} // namespace tarvo::engine
