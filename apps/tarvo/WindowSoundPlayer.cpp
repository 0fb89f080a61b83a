/*
 * Lets the engine's thread ask for sounds that the windows' services play on this object's thread.
 * Play and Beep only queue their work there. Update reads whether a sound plays and runs a 250 ms
 * timer while it does, so m_playing turns false within about 250 ms of the sound's end.
 */
#include "apps/tarvo/WindowSoundPlayer.h"

#include <QMetaObject>

namespace tarvo::standalone {

TWindowSoundPlayer::TWindowSoundPlayer(receiver::IUiServices& ui) : m_ui(ui)
{
    m_poll.setInterval(250);
    connect(&m_poll, &QTimer::timeout, this, [this] { Update(); });
}

void TWindowSoundPlayer::Play(const QString& filePath)
{
    // The flag is set at once on the caller's thread, before the queued play has run.
    m_playing = true; // asked again before the windows' thread has run it: still one sound
    QMetaObject::invokeMethod(
        this,
        [this, filePath] {
            m_ui.PlaySound(filePath);
            Update();
        },
        Qt::QueuedConnection);
}

void TWindowSoundPlayer::Beep()
{
    QMetaObject::invokeMethod(this, [this] { m_ui.Beep(); }, Qt::QueuedConnection);
}

void TWindowSoundPlayer::Update()
{
    // Keeps the timer running only while a sound plays; once none plays, the timer stops.
    m_playing = m_ui.IsSoundPlaying();
    if (m_playing)
        m_poll.start();
    else
        m_poll.stop();
}

} // namespace tarvo::standalone
