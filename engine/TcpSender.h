// The TCP forwarding path's socket, with a thread of its own that waits for the station's
// 0x06 and writes the next line the moment it comes. Forwarding is stop and wait, so its
// pace is one round trip per line; on the engine thread each of those round trips also
// waited for a turn of an event loop busy with the device flood. Here a round trip costs
// the write, the mark and the reads that look for the answer.
//
// The engine thread (TForwarder) keeps owning the buffer, its file and every decision about
// the path: it hands over copies of the lines, asks for connections and their end, and says
// when an unanswered line is written again. A line handed over while nothing is
// outstanding is written at once by the calling thread, so an alarm at a quiet moment waits
// for no other thread. The sender tells what happened (lines acknowledged, the write
// waiting for its 0x06, connected, failed, disconnected) in a report the engine thread
// takes; `reportReady` announces a new report once, on the sender's thread, until it is
// taken, and at most once a millisecond while more lines follow, unless the connection
// changed.
//
// One mutex guards the copies, the socket's state and the report; the sender's thread holds
// it except while it polls, and only it opens and closes the socket. Lines added while the
// thread holds it wait beside it, so the engine thread never waits for the socket. While
// the thread looks for a 0x06 without sleeping, it reads the socket without that mutex and
// holds a second one instead, which Resend() takes first: an answer being read counts
// before the head is written again.
//
// At most one write is outstanding; a 0x06 counts only while one is, once per write. A
// copy leaves only when its 0x06 comes, and the engine drops the line from its buffer only
// when the report says so: stopped with a line outstanding, the line stays in the buffer.
// The acknowledgement of a line that is in the buffer's file is marked there (TAckJournal)
// before the next line is written, so a restart after a crash sends again at most the line
// that was in flight.
// Reports carry the generation of the copies (Reset) and the attempt of the connection
// (Connect), so that what was reported before a reset or an abort changes nothing after it.
#pragma once

#include "engine/Buffer.h"

#include <QHostAddress>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::engine {

class TTcpSender {
public:
    enum class TEventKind { Connected, Failed, Disconnected };
    struct TEvent {
        TEventKind Kind = TEventKind::Failed;
        std::uint64_t Attempt = 0;
    };
    struct TReport {
        std::uint64_t Generation = 0;  // of the copies the acknowledgements below are for
        std::size_t Acknowledged = 0;  // lines acknowledged since the last report, in order
        std::uint64_t WriteId = 0;     // the write waiting for its 0x06; 0: none
        std::chrono::steady_clock::time_point WrittenAt;
        std::vector<TEvent> Events;    // in the order they happened
    };

    // A copy of a buffer line; `InFile`: the buffer's file holds the line, so its
    // acknowledgement is marked there.
    struct TLine {
        std::string Text;
        bool InFile = false;
    };

    // `journal`: where acknowledgements are marked (none: nowhere).
    TTcpSender(std::function<void()> reportReady, std::shared_ptr<TAckJournal> journal = {});
    // Ends the thread and closes the socket; lines not acknowledged are simply dropped here.
    ~TTcpSender();
    TTcpSender(const TTcpSender&) = delete;
    TTcpSender& operator=(const TTcpSender&) = delete;

    // Closes any connection, then connects to the addresses in turn.
    void Connect(std::uint64_t attempt, std::vector<QHostAddress> addresses, quint16 port);
    // Ends the connection (or the attempt) without a report: nothing more is written on it;
    // the outstanding write is forgotten, the copies stay.
    void Abort();
    // The calls below return the id of the write they made of the head, 0 when they made none.
    // Replaces the copies by `lines` of a new generation; the outstanding write is forgotten.
    std::uint64_t Reset(std::uint64_t generation, std::vector<TLine> lines);
    // Appends copies of lines added to the buffer.
    std::uint64_t Add(std::vector<TLine> lines);
    // Writes the head again if `writeId` still waits for its 0x06.
    std::uint64_t Resend(std::uint64_t writeId);

    // What happened since the last call (engine thread).
    TReport TakeReport();

private:
    enum class TCommandKind { Connect, Close, Stop };
    struct TCommand {
        TCommandKind Kind = TCommandKind::Stop;
        std::uint64_t Attempt = 0;
        std::vector<QHostAddress> Addresses;
        quint16 Port = 0;
    };

    // Under m_mutex.
    void PostLocked(TCommand command);
    void Wake();
    void TakeIncoming();
    void SetOutstanding(bool outstanding);
    std::uint64_t WriteHead();
    void TakeAcknowledgements(const char* bytes, std::size_t count);
    void WritePending();
    void SetWrite(std::uint64_t id);
    void Detach();
    // On the sender's thread, under m_mutex.
    void Run();
    bool TakeCommands();
    void TryNextAddress();
    void ConnectEnded();
    void Readable();
    // What a read of the socket gave: `count` bytes, 0 at its end, -1 with `error`.
    void Received(const char* bytes, ssize_t count, int error);
    void CloseSocket();
    void Ended(TEventKind kind);
    // A waiting report when it is due (true), else the ms until it is (-1: none waits).
    bool AnnounceDue(int* waitMs);

    std::function<void()> m_reportReady;
    std::shared_ptr<TAckJournal> m_journal;
    int m_wake = -1; // eventfd: commands wait, or the socket has bytes to take

    // Held by the sender's thread while it reads the socket without m_mutex; taken before
    // m_mutex by whoever takes both.
    std::mutex m_readMutex;
    std::mutex m_mutex;
    std::vector<TCommand> m_commands;
    std::atomic<bool> m_commandPosted{false}; // m_commands is not empty, for the reading thread
    bool m_wakePending = false;
    TReport m_report;
    bool m_reportChanged = false;
    bool m_reportAnnounced = false;
    std::deque<TLine> m_lines;
    std::string m_out;          // bytes of a write the socket has not yet taken
    int m_fd = -1;              // opened and closed by the sender's thread only
    bool m_connecting = false;
    bool m_connected = false;
    bool m_outstanding = false;
    std::uint64_t m_attempt = 0;
    std::uint64_t m_lastWriteId = 0;

    // Lines added while the sender's thread held m_mutex; it takes them before it waits.
    std::mutex m_incomingMutex;
    std::vector<TLine> m_incoming;
    std::atomic<bool> m_incomingWake{false};    // the thread was woken for them
    std::atomic<bool> m_outstandingSeen{false}; // m_outstanding, for Add without m_mutex

    // Sender's thread only.
    static constexpr std::chrono::milliseconds kReportPeriod{1};
    // How long the thread looks for the next 0x06 without sleeping: while the station
    // answers within that time (on this machine or the local network), unless its last
    // kSlowAnswersToSleep answers all came later (a distant station, which is waited for
    // asleep). A single late answer (the station busy a moment) does not stop it.
    static constexpr std::chrono::microseconds kSpinLimit{200};
    static constexpr int kSlowAnswersToSleep = 8;
    int m_slowAnswers = 0; // answers in a row that came after kSpinLimit
    std::chrono::steady_clock::time_point m_lastAnnounced;
    std::vector<QHostAddress> m_addresses; // still to try
    quint16 m_port = 0;

    std::thread m_thread; // last: it starts once everything else is there
};

} // namespace tarvo::engine
