#include "platform/LogSink.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tarvo::platform {

struct TLogSink::TState {
    int Fd = -1;       // a copy of the caller's, closed by the writer as it ends
    bool OwnsFd = false;
    std::size_t Capacity = 0;
    std::mutex Mutex;
    std::condition_variable Wake;     // lines, drops or the end for the writer
    std::condition_variable Finished; // the writer has ended
    std::deque<QByteArray> Lines;     // each with its line end
    std::size_t Bytes = 0;
    std::uint64_t Dropped = 0; // lines that found the queue full
    bool Stop = false;
    bool Done = false;
    bool WriterWaiting = false; // only then does a new line need to wake it
};

namespace {

constexpr std::chrono::milliseconds kGatherTime{2};

std::atomic<TLogSink*> g_installed{nullptr};
QtMessageHandler g_previous = nullptr;

// Waits until `fd` takes bytes again, at most until `deadline`.
bool WaitForRoom(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (p.revents & POLLOUT);
    }
}

// Writes all of `data`; false when a write fails. Without a deadline it waits as long as
// the log makes it wait; with one it writes only once poll says there is room, and in
// pieces a pipe takes whole, so no write blocks past the deadline.
bool WriteAll(int fd, const QByteArray& data, std::optional<std::chrono::steady_clock::time_point> deadline = {})
{
    qsizetype at = 0;
    while (at < data.size()) {
        qsizetype piece = data.size() - at;
        if (deadline) {
            if (!WaitForRoom(fd, *deadline))
                return false;
            piece = std::min<qsizetype>(piece, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, data.constData() + at, static_cast<std::size_t>(piece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString text = qFormatLogMessage(type, context, message);
    TLogSink* sink = g_installed.load(std::memory_order_acquire);
    if (text.isNull() || !sink)
        return; // the pattern left nothing to print, as the default handler does
    if (type == QtFatalMsg)
        sink->WriteNow(text.toLocal8Bit());
    else
        sink->Write(text.toLocal8Bit());
}

} // namespace

// The writer: takes every waiting line at once, so a stuck write holds no lock. Lines
// dropped while a batch waited are reported after that batch; lines whose write failed
// count as dropped too, and the report waits for the next write that succeeds.
void TLogSink::Run(const std::shared_ptr<TState>& state)
{
    // A closed pipe makes the write fail rather than end the process, whatever the
    // process does with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::uint64_t lost = 0;
    for (;;) {
        std::deque<QByteArray> batch;
        {
            std::unique_lock lock(state->Mutex);
            while (!state->Stop && state->Lines.empty() && state->Dropped == 0) {
                state->WriterWaiting = true;
                state->Wake.wait(lock);
                state->WriterWaiting = false;
            }
            // The lines of the next moment join this batch: a flood of lines costs the
            // threads that log one wake-up of the writer, and the log one write, per
            // kGatherTime rather than per line. Only the end cuts the moment short.
            if (!state->Stop)
                state->Wake.wait_for(lock, kGatherTime, [&] { return state->Stop; });
            if (state->Lines.empty() && state->Dropped == 0)
                break; // stopped, and nothing waits
            batch.swap(state->Lines);
            state->Bytes = 0;
            lost += std::exchange(state->Dropped, 0);
        }
        // One write for everything that waited: under a flood of lines the log costs a
        // system call per batch, not per line.
        QByteArray chunk;
        qsizetype size = 0;
        for (const QByteArray& line : batch)
            size += line.size();
        chunk.reserve(size);
        for (const QByteArray& line : batch)
            chunk += line;
        if (!WriteAll(state->Fd, chunk))
            lost += batch.size();
        if (lost != 0 && WriteAll(state->Fd, TLogSink::DroppedLine(lost) + '\n'))
            lost = 0;
    }
    if (state->OwnsFd)
        ::close(state->Fd);
    std::lock_guard lock(state->Mutex);
    state->Done = true;
    state->Finished.notify_all();
}

TLogSink::TLogSink(int fd, std::size_t queueBytes) : m_state(std::make_shared<TState>())
{
    // A copy of the descriptor of its own, so that a writer left behind never writes to
    // whatever file later gets the caller's descriptor number.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_state->Fd = copy >= 0 ? copy : fd;
    m_state->OwnsFd = copy >= 0;
    m_state->Capacity = queueBytes;
    m_writer = std::thread([state = m_state] { Run(state); });
}

TLogSink::~TLogSink()
{
    if (m_installed) {
        qInstallMessageHandler(g_previous);
        g_installed.store(nullptr, std::memory_order_release);
    }
    std::unique_lock lock(m_state->Mutex);
    m_state->Stop = true;
    m_state->Wake.notify_all();
    const bool done = m_state->Finished.wait_for(lock, kCloseWait, [&] { return m_state->Done; });
    lock.unlock();
    // A writer stuck in a write the log never takes ends with the process; it keeps its
    // own share of the state.
    if (done)
        m_writer.join();
    else
        m_writer.detach();
}

void TLogSink::Write(const QByteArray& line)
{
    const std::size_t size = static_cast<std::size_t>(line.size()) + 1;
    bool wake = false;
    {
        std::lock_guard lock(m_state->Mutex);
        if (m_state->Bytes + size > m_state->Capacity) {
            ++m_state->Dropped;
        } else {
            m_state->Lines.push_back(line + '\n');
            m_state->Bytes += size;
        }
        // A writer that is busy takes this line with its next batch without being woken.
        wake = m_state->WriterWaiting;
    }
    if (wake)
        m_state->Wake.notify_one();
}

void TLogSink::WriteNow(const QByteArray& line)
{
    // The lines still waiting go first, so the log shows what led up to this one.
    QByteArray text;
    {
        std::lock_guard lock(m_state->Mutex);
        for (const QByteArray& waiting : m_state->Lines)
            text += waiting;
        m_state->Lines.clear();
        m_state->Bytes = 0;
    }
    WriteAll(m_state->Fd, text + line + '\n', std::chrono::steady_clock::now() + kCloseWait);
}

void TLogSink::Install()
{
    g_installed.store(this, std::memory_order_release);
    const QtMessageHandler previous = qInstallMessageHandler(HandleMessage);
    if (!m_installed)
        g_previous = previous;
    m_installed = true;
}

QByteArray TLogSink::DroppedLine(std::uint64_t count)
{
    return count == 1 ? QByteArrayLiteral("1 log line was dropped: the log was not taking lines")
                      : QByteArray::number(static_cast<qulonglong>(count)) +
                            " log lines were dropped: the log was not taking lines";
}

} // namespace tarvo::platform
