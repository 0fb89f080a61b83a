// A disk that fails to flush one file, for a child process (the service): the child puts
// its flushes (fsync, fdatasync) under the kernel's seccomp user notification between fork
// and exec (ChildSetup()), and this process answers each, failing those of the chosen file
// with EIO while asked to and letting every other go through. Needs seccomp's user
// notification (Linux 5.5); Attach() says why not where it cannot be had.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo::testsupport {

class TFlushFaults {
public:
    TFlushFaults();
    // The child's flushes go through once this ends; it must outlive the child's last one
    // that should fail.
    ~TFlushFaults();
    TFlushFaults(const TFlushFaults&) = delete;
    TFlushFaults& operator=(const TFlushFaults&) = delete;

    // For TServiceProcess::SetChildSetup: runs in the child between fork and exec.
    std::function<void()> ChildSetup();
    // After the child was started, before it flushes anything that matters: takes over
    // the answering of its flushes. False, with the reason in WhyNot(), when the child could
    // not put them under notification.
    bool Attach(int timeoutMs);
    const QString& WhyNot() const { return m_whyNot; }

    // From now on the flushes of `path` (an existing file) fail with EIO; empty: none fails.
    void FailFlushesOf(const QString& path);
    // The flushes failed so far.
    int Failed() const { return m_failed; }

private:
    void Answer();

    int m_parentEnd = -1; // receives the child's notification descriptor
    int m_childEnd = -1;
    int m_listener = -1;
    QString m_whyNot;
    std::mutex m_mutex;
    std::string m_failing; // the canonical path whose flushes fail; empty: none
    std::atomic<int> m_failed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tarvo::testsupport
