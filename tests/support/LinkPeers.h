// Peers of the command-line link for tests: an engine end running on a thread of its own
// (as the engine thread does), and a blocking raw client that speaks the link's bytes
// directly, for peers that misbehave.
#pragma once

#include "link/DataExchange.h"

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::testsupport {

// An engine end on its own thread. Its dispatcher records every line and answers a few
// requests the way the engine routes them: "GetObjectList" to the asker, "GetAllSettings"
// to every panel, "Echo=x" to the asker as "Echoed=x".
class TEngineThread {
public:
    struct TReceived {
        link::TLinkConnection Connection;
        QString Line;
        bool OnEngineThread;
    };

    explicit TEngineThread(const link::TLinkLimits& limits = {});
    ~TEngineThread();

    // Activates the link server with `cookie`; false when the port cannot be bound.
    bool Listen(quint16 port, const QByteArray& cookie);
    quint16 Port() const { return m_port; }
    int ConnectionCount();

    std::vector<TReceived> Received();

    // Runs `f` on the engine thread and waits for it.
    template <class F>
    void Run(F&& f)
    {
        QMetaObject::invokeMethod(m_end, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    link::TDataExchange& End() { return *m_end; }

private:
    QThread m_thread;
    link::TDataExchange* m_end = nullptr;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::vector<TReceived> m_received;
};

// A blocking client for the link port, for tests that need exact bytes or a peer that
// misbehaves. Runs on the test thread; the engine end must run on another.
class TRawLinkClient {
public:
    TRawLinkClient() = default;
    ~TRawLinkClient();
    TRawLinkClient(const TRawLinkClient&) = delete;
    TRawLinkClient& operator=(const TRawLinkClient&) = delete;

    bool Connect(quint16 port);
    bool Send(std::string_view bytes);
    // The next line without its CR LF; no value on time-out or when the peer closed.
    std::optional<std::string> ReadLine(int timeoutMs = 3000);
    // True when the peer closes the connection within the time (pending lines are skipped).
    bool WaitClosed(int timeoutMs = 3000);
    // Completes the link handshake as a panel; false when the service refuses or fails.
    bool Handshake(const QByteArray& cookie);
    void Close();
    // Ends the connection in both directions, from any thread: a Send() or ReadLine() in
    // progress on another thread returns.
    void Shutdown();

private:
    int m_fd = -1;
    std::string m_buffer;
};

// An authenticated panel that floods the link: a thread writes `lines` over and over as
// fast as the peer reads them, another reads what comes back and counts it, until Stop().
class TLinkFlood {
public:
    TLinkFlood(quint16 port, const QByteArray& cookie, std::string lines);
    ~TLinkFlood();
    TLinkFlood(const TLinkFlood&) = delete;
    TLinkFlood& operator=(const TLinkFlood&) = delete;

    bool Connected() const { return m_connected; }
    // Ends the flood; the lines written by then.
    long Stop();
    long Answers() const { return m_answers; }

private:
    TRawLinkClient m_client;
    bool m_connected;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_written{0};
    std::atomic<long> m_answers{0};
    std::thread m_writer;
    std::thread m_reader;
};

} // namespace tarvo::testsupport
