// The log, written by a thread of its own, so that a log that cannot be written never
// stops the thread that logs: a pipe whose reader has stopped reading blocks only the
// writer, and a closed one only makes its writes fail. Lines wait in a queue of bounded
// size; a line that finds it full is dropped and counted, and once a write succeeds again
// one line says how many were lost. Any thread may log; the sink outlives them all.
#pragma once

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace tarvo::platform {

class TLogSink {
public:
    static constexpr std::size_t kDefaultQueueBytes = 1 << 20;
    // How long the end of the sink, or a fatal line, waits for a log that takes nothing.
    static constexpr std::chrono::milliseconds kCloseWait{2000};

    // Writes to `fd` (through a copy; the caller keeps its own); at most `queueBytes` bytes
    // of lines wait.
    explicit TLogSink(int fd, std::size_t queueBytes = kDefaultQueueBytes);
    // Writes what waits, for at most kCloseWait; a writer still stuck then is left behind.
    ~TLogSink();
    TLogSink(const TLogSink&) = delete;
    TLogSink& operator=(const TLogSink&) = delete;

    // Queues one line (without its line end); never waits for the log.
    void Write(const QByteArray& line);
    // Writes the waiting lines and then this one on the calling thread before returning,
    // waiting at most kCloseWait: for a line that must be out before the process ends.
    void WriteNow(const QByteArray& line);

    // Makes this sink the Qt message handler until it ends: each message is formatted as
    // the default handler would (qSetMessagePattern) and queued; a fatal one is written at
    // once, since Qt ends the process when the handler returns.
    void Install();

    // The text that stands for `count` lost lines.
    static QByteArray DroppedLine(std::uint64_t count);

private:
    struct TState;
    static void Run(const std::shared_ptr<TState>& state);
    std::shared_ptr<TState> m_state; // shared with the writer, which may outlive the sink
    std::thread m_writer;
    bool m_installed = false;
};

} // namespace tarvo::platform
