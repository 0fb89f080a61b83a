#include "engine/Flusher.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tarvo::engine {

TFlusher::TFlusher() : m_thread([this] { Run(); }) {}

TFlusher::~TFlusher()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TFlusher::Submit(std::vector<TFile> files, std::function<void(const TResult&)> done)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back({std::move(files), std::move(done)});
        wake = m_waiting; // a busy flusher takes the job next without being woken
    }
    if (wake)
        m_wake.notify_one();
}

void TFlusher::Run()
{
    while (true) {
        TJob job;
        {
            std::unique_lock lock(m_mutex);
            while (!m_stop && m_jobs.empty()) {
                m_waiting = true;
                m_wake.wait(lock);
                m_waiting = false;
            }
            if (m_jobs.empty())
                return; // stopping, and every job is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        TResult result;
        for (TFile& file : job.Files) {
            if (::fdatasync(file.Fd) != 0 && result.Ok) {
                result.Ok = false;
                result.Error = QStringLiteral("cannot flush %1: %2").arg(file.Path, QString::fromLocal8Bit(std::strerror(errno)));
            }
            ::close(file.Fd);
            QString error;
            if (file.Folder && !platform::SyncFolderOf(file.Path, &error) && result.Ok) {
                result.Ok = false;
                result.Error = error;
            }
        }
        if (job.Done)
            job.Done(result);
    }
}

} // namespace tarvo::engine
