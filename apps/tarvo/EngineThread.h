// The standalone receiver's engine on a thread of its own. The engine module, its end of
// the command-line link and the link's engine dispatcher are created, run and destroyed on
// that thread; the window end lives on the thread that creates this object (the windows'
// thread). The two ends share no objects: every line is posted to the other end's thread,
// in order. Start, stop and the calls of the GPRS programmer are carried to the engine
// thread and waited for, so the windows see them done when the call returns. The engine
// says in the log what the service's does: where it receives and forwards, what it
// receives, what still waits when it stops.
#pragma once

#include "engine/MainDM.h"
#include "link/DataExchange.h"
#include "receiver/EngineControl.h"

#include <QThread>

#include <memory>

namespace tarvo::engine {
class TEngineLink;
}

namespace tarvo::standalone {

class TEngineThread final : public receiver::IEngineControl {
public:
    // `options.Player` is called on the engine thread.
    explicit TEngineThread(engine::TEngineOptions options);
    // Stops the engine when it runs, destroys it on its thread and ends the thread.
    ~TEngineThread() override;
    TEngineThread(const TEngineThread&) = delete;
    TEngineThread& operator=(const TEngineThread&) = delete;

    // The window end of the link, on the creating thread.
    link::TDataExchange& WindowEnd() { return *m_windowEnd; }
    QThread& Thread() { return m_thread; }

    bool StartEngine(QString* error) override;
    void StopEngine() override;
    bool HoldsDeviceConnection(const QString& objectId) override;
    bool BindProgrammingConnection(const QString& objectId, receiver::TProgrammingFrames frames,
                                   receiver::TProgrammingDone done) override;
    void EndProgramming() override;

private:
    // Runs `work` on the engine thread and waits for it.
    template <class F>
    void OnEngineThread(F&& work);
    // On the engine thread: stops a running engine and says what still waits.
    void StopAndLog();

    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives on the engine thread; calls are queued to it
    std::unique_ptr<link::TDataExchange> m_windowEnd;
    // Created and destroyed on the engine thread.
    std::unique_ptr<engine::TMainDataModule> m_engine;
    std::unique_ptr<link::TDataExchange> m_engineEnd;
    std::unique_ptr<engine::TEngineLink> m_engineLink;
};

} // namespace tarvo::standalone
