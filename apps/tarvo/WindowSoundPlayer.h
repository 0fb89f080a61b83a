// The engine's alarm sounds in the standalone receiver: the engine asks on its own thread,
// the windows' sound services play on the windows' thread. Each request is posted there in
// order; whether a sound plays is kept in a flag the windows' thread updates.
#pragma once

#include "engine/Forwarding.h"
#include "receiver/UiServices.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace tarvo::standalone {

class TWindowSoundPlayer final : public QObject, public engine::ISoundPlayer {
public:
    // Created on the windows' thread; `ui` outlives it.
    explicit TWindowSoundPlayer(receiver::IUiServices& ui);

    bool IsPlaying() const override { return m_playing.load(); }
    void Play(const QString& filePath) override;
    void Beep() override;
    // The main window's own alarm machine rings the same alarms and says a missing file.
    bool WindowsSayMissingFiles() const override { return true; }

private:
    void Update();

    receiver::IUiServices& m_ui;
    std::atomic<bool> m_playing{false};
    QTimer m_poll; // while a sound plays, notices its end
};

} // namespace tarvo::standalone
