// A thread of its own that does posted jobs one after the other, in the order they were
// posted, so that slow system calls (flushing a file, handing datagrams to the kernel)
// never hold up the thread that posts them. A job posted while the worker is busy is taken
// with its next ones without waking it. The destructor does the jobs already posted, then
// ends the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvo::platform {

template <class TJob>
class TWorkerThread {
public:
    // `work` runs on the worker's thread, once for each job.
    explicit TWorkerThread(std::function<void(TJob&)> work) : m_work(std::move(work)), m_thread([this] { Run(); }) {}

    ~TWorkerThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    void Post(TJob job)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            wake = m_waiting;
        }
        if (wake)
            m_wake.notify_one();
    }

private:
    void Run()
    {
        for (;;) {
            std::deque<TJob> jobs;
            {
                std::unique_lock lock(m_mutex);
                while (!m_stop && m_jobs.empty()) {
                    m_waiting = true;
                    m_wake.wait(lock);
                    m_waiting = false;
                }
                if (m_jobs.empty())
                    return; // stopping, and every job is done
                jobs.swap(m_jobs);
            }
            for (TJob& job : jobs)
                m_work(job);
        }
    }

    std::function<void(TJob&)> m_work;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TJob> m_jobs;
    bool m_waiting = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once everything else is there
};

} // namespace tarvo::platform
