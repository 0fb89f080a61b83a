// Peers of the command-line link for tests: an engine end running on a thread of its own
// (as the engine thread does), and a blocking raw client that speaks the link's bytes
// directly, for peers that misbehave.
#pragma once

#include "link/DataExchange.h"

#include <QByteArray>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvo::testsupport {

// An engine end on its own thread. Its dispatcher records every line and answers a few
// requests the way the engine routes them: "GetObjectList" to the asker (ObjectList()),
// "GetAllSettings" to every panel, "Echo=x" to the asker as "Echoed=x".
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

    // The lines of an object list of objects 1 to `objects`, each row padded to about
    // `rowBytes`, as one block.
    static QByteArray ObjectList(int objects, int rowBytes = 0);
    // The objects of the list that answers "GetObjectList" (none unless set).
    void SetObjects(int objects, int rowBytes = 0);

private:
    QThread m_thread;
    link::TDataExchange* m_end = nullptr;
    quint16 m_port = 0;
    QByteArray m_objectList = ObjectList(0);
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

    // `receiveBuffer` (bytes, 0: the system's) bounds what the kernel takes in for a peer
    // that reads slowly or not at all.
    bool Connect(quint16 port, int receiveBuffer = 0);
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
    // The socket, for a reader of its own once the handshake is done.
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_buffer;
};

// The raw connection of a panel that threads of the test drive, with those threads:
// Stop() ends the connection and joins them, at the latest when it goes. Declared last in
// its owner, it goes before anything its threads use.
class TPanelThreads {
public:
    TPanelThreads() = default;
    ~TPanelThreads() { Stop(); }
    TPanelThreads(const TPanelThreads&) = delete;
    TPanelThreads& operator=(const TPanelThreads&) = delete;

    // Connects and completes the handshake; see TRawLinkClient::Connect for `receiveBuffer`.
    bool Connect(quint16 port, const QByteArray& cookie, int receiveBuffer = 0);
    void Stop();

    TRawLinkClient Client;
    std::atomic<bool> Stopping{false};
    std::thread Writer;
    std::thread Reader;
};

// An authenticated panel that floods the link: a thread writes `lines` over and over as
// fast as the peer reads them, another reads what comes back and counts it, until Stop().
class TLinkFlood {
public:
    TLinkFlood(quint16 port, const QByteArray& cookie, std::string lines);

    bool Connected() const { return m_connected; }
    // Ends the flood; the lines written by then.
    long Stop();
    long Answers() const { return m_answers; }
    // The bytes of the answers, CR LF included.
    long AnswerBytes() const { return m_answerBytes; }

private:
    bool m_connected = false;
    std::atomic<long> m_written{0};
    std::atomic<long> m_answers{0};
    std::atomic<long> m_answerBytes{0};
    TPanelThreads m_panel;
};

// Connections to the link port that never prove the cookie, `connections` of them opened
// one after the other on a thread of its own, as a local process without the cookie could
// open them. In turn each closes at once, sends a line that is no handshake, sends a proof
// made with another cookie, or says nothing: the silent ones are held open, `heldSilent` at
// most, the oldest closed as the next comes, and the last of them until Stop().
class THandshakeFlood {
public:
    THandshakeFlood(quint16 port, long connections, std::size_t heldSilent);
    ~THandshakeFlood() { Stop(); }
    THandshakeFlood(const THandshakeFlood&) = delete;
    THandshakeFlood& operator=(const THandshakeFlood&) = delete;

    // The connections opened so far.
    long Opened() const { return m_opened; }
    bool Done() const { return m_done; }
    // Ends the flood, closing the connections still held; the connections it opened.
    long Stop();

private:
    void Run(quint16 port, long connections, std::size_t heldSilent);

    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_done{false};
    std::atomic<long> m_opened{0};
    std::thread m_thread;
};

// An authenticated panel asking for the object list, on threads of its own. It writes
// "GetObjectList" `Requests` times at once, or the next each time a list has come; unless
// it reads nothing, it reads what comes (`ReadPause` between reads of at most `ReadChunk`
// bytes: a slow reader) and checks each list: "ObjectListBegin", one "AddObject=" line
// for each of objects 1 to `objects` in that order, "ObjectListEnd", nothing in between.
class TObjectListPanel {
public:
    struct TOptions {
        int Requests = 1;
        bool OneAtATime = false;
        bool Reads = true;
        std::size_t ReadChunk = 1 << 20;
        std::chrono::milliseconds ReadPause{0};
        int ReceiveBuffer = 0; // see TRawLinkClient::Connect
    };

    TObjectListPanel(quint16 port, const QByteArray& cookie, int objects, const TOptions& options);

    bool Connected() const { return m_connected; }
    long Whole() const { return m_whole; }
    long Broken() const { return m_broken; }
    // Whether every list asked for has come, whole or not.
    bool Done() const { return m_whole + m_broken >= m_options.Requests; }
    // The service closed the connection.
    bool Closed() const { return m_closed; }
    // The lines that came outside the lists, in order.
    std::vector<std::string> OtherLines();
    void Stop() { m_panel.Stop(); }

private:
    void Read();
    void Line(std::string_view line);

    const int m_objects;
    const TOptions m_options;
    bool m_connected = false;
    int m_rows = -1; // rows of the list being received; -1 outside a list
    int m_sent = 0;  // requests written, one at a time
    std::atomic<bool> m_closed{false};
    std::atomic<long> m_whole{0};
    std::atomic<long> m_broken{0};
    std::mutex m_mutex;
    std::vector<std::string> m_other;
    TPanelThreads m_panel;
};

} // namespace tarvo::testsupport
