/*
 * Carries every call on the engine to its thread. OnEngineThread posts a lambda to m_context,
 * which lives on that thread, and blocks the caller until it has run; results come back through
 * captured locals. The constructor starts the thread, then builds the engine, its link end and the
 * dispatcher there and joins the two ends in process. The destructor stops and frees them there
 * before ending the thread.
 */
#include "apps/tarvo/EngineThread.h"

#include "engine/EngineLink.h"
#include "engine/EngineLog.h"

#include <QMetaObject>

namespace tarvo::standalone {

template <class F>
void TEngineThread::OnEngineThread(F&& work)
{
    // The call blocks until the work is done. Calling it from the engine thread itself would wait
    // on its own queue.
    QMetaObject::invokeMethod(m_context.get(), std::forward<F>(work), Qt::BlockingQueuedConnection);
}

TEngineThread::TEngineThread(engine::TEngineOptions options)
    : m_context(std::make_unique<QObject>()), m_windowEnd(std::make_unique<link::TDataExchange>(link::TLinkMode::Window))
{
    m_thread.setObjectName(QStringLiteral("engine"));
    // The context moves before the thread starts, so the first blocking call already runs on the
    // engine thread.
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // The options are moved into the lambda. The engine gets nullptr as its second argument.
    OnEngineThread([this, options = std::move(options)]() mutable {
        m_engine = std::make_unique<engine::TMainDataModule>(std::move(options), nullptr);
        m_engineEnd = std::make_unique<link::TDataExchange>(link::TLinkMode::Engine);
        m_engineLink = std::make_unique<engine::TEngineLink>(*m_engineEnd, *m_engine);
        // The log holds what the engine receives, as the service's does.
        m_engineLink->SetLineObserver(engine::LogEngineLine);
        link::TDataExchange::ConnectInProcess(*m_engineEnd, *m_windowEnd);
    });
}

TEngineThread::~TEngineThread()
{
    OnEngineThread([this] {
        // The dispatcher is freed first, then the engine end, then the engine, because the
        // dispatcher was built on both.
        if (m_engine)
            StopAndLog();
        m_engineLink.reset();
        m_engineEnd.reset();
        m_engine.reset();
    });
    // Objects the engine left for deletion by the thread's loop go when the thread ends.
    m_thread.quit();
    // The thread is quit and waited for before the context is freed on this thread.
    m_thread.wait();
    m_context.reset();
}

bool TEngineThread::StartEngine(QString* error)
{
    bool started = false;
    // Capturing locals by reference is possible because the call waits for the lambda.
    OnEngineThread([&] {
        started = m_engine->StartEngine(error);
        if (started)
            engine::LogEngineStart(*m_engine);
    });
    return started;
}

void TEngineThread::StopEngine()
{
    OnEngineThread([this] { StopAndLog(); });
}

void TEngineThread::StopAndLog()
{
    // An engine that is not running is left alone. So Stop followed by the destructor stops and
    // logs only once.
    if (!m_engine->Running())
        return;
    m_engine->StopEngine();
    engine::LogEngineStop(*m_engine);
}

bool TEngineThread::HoldsDeviceConnection(const QString& objectId)
{
    bool holds = false;
    OnEngineThread([&] { holds = m_engine->HoldsDeviceConnection(objectId.toStdString()); });
    return holds;
}

bool TEngineThread::BindProgrammingConnection(const QString& objectId, receiver::TProgrammingFrames frames,
                                              receiver::TProgrammingDone done)
{
    bool bound = false;
    OnEngineThread([&] {
        bound = m_engine->BindProgrammingConnection(objectId.toStdString(), std::move(frames), std::move(done));
    });
    return bound;
}

void TEngineThread::EndProgramming()
{
    OnEngineThread([this] { m_engine->EndProgramming(); });
}

} // namespace tarvo::standalone
