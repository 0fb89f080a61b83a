// SMS reception through a generic GSM modem driven with AT commands on a serial port: the
// modem is identified, set up for text-mode SMS, its store is listed, each SMS is handed to
// the engine with the sender's number and what was read is deleted. A periodic "AT" and a
// status query tell whether the modem answers.
//
// Everything runs on the engine thread and nothing blocks it: the exchanges with the modem
// are steps in a queue, one on the line at a time, each ended by the modem's answer or by
// its time limit.
#pragma once

#include "link/SerialSettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QSerialPort;

namespace tarvo::engine {

// One SMS of a list: its position in the list (not the modem's storage index), the sender's
// address, the 20 characters of the time stamp and the body.
struct TSMS {
    int Index = 0;
    std::string Phone;
    std::string Time;
    std::string Text;
    bool operator==(const TSMS&) const = default;
};
using TMessages = std::vector<TSMS>;

// The kind of modem found by "AT+CGMI".
enum : int { kModemUnknown = 0, kModemWavecom = 1, kModemOther = 2 };

// The serial side: the port, the line splitter (lines end in CR LF) and the state machine
// that reads the modem's answer lines.
class TComPortHandler : public QObject {
    Q_OBJECT

public:
    // The exchange in progress.
    enum : int { kIdle = 0, kCollecting = 1, kDeleting = 2, kPinging = 3 };
    // Progress of a list.
    enum : int { kListDone = 0, kListCollecting = 1, kListParsing = 2, kListError = 3 };
    static constexpr qsizetype kMaxLine = 4096; // a longer run without CR LF is dropped

    explicit TComPortHandler(QObject* parent = nullptr);
    ~TComPortHandler() override;

    // Without `error`, a port that cannot be opened is logged here.
    bool OpenPort(const link::TSerialSettings& settings, QString* error = nullptr);
    void ClosePort();
    bool IsOpen() const;
    // Writes the command followed by CR LF; false when the port is closed or the write fails.
    bool WriteCommand(const QByteArray& command);

    // One answer line, without its CR LF.
    void HandleModemLine(const QByteArray& line);
    // Bytes as the port delivers them.
    void Received(const QByteArray& bytes);

    void DetectModemType();
    void ParseMessageList();

    int State = kIdle;
    int ListState = kListDone;
    QList<QByteArray> Lines;
    TMessages Messages;
    std::vector<int> Indices; // the modem's storage index of each listed SMS (other modems)
    bool WaitingOK = false;
    // A "+CMTI" notice that came during another exchange, served when it ends.
    bool PendingNotice = false;
    int DetectedModemType = kModemUnknown;
    bool ModemInitialised = false;

    std::function<void()> OnNewSMS;
    std::function<void()> OnPingAnswered;
    // Run after every line, so the exchange waiting on the line can see whether it ended.
    std::function<void()> OnLineHandled;

private:
    void HandleListLine(const QByteArray& line);

    QSerialPort* m_port = nullptr;
    QByteArray m_pending;
    bool m_expectBody = false; // the line before was a "+CMGL:" header
    bool m_headerSeen = false;
};

// Parses a list answer (the command echo, each "+CMGL:" header followed by its body lines,
// an empty line and "OK") of a modem of the given kind. The fields of a header are read as
// the quoted, comma-separated fields they are, so a sender's name costs nothing.
void ParseSMSList(QList<QByteArray> lines, int modemType, TMessages& messages, std::vector<int>& indices);

class TSMSReceiving : public QObject {
    Q_OBJECT

public:
    static constexpr int kCgmiWaitMs = 5000;
    static constexpr int kCommandWaitMs = 500;
    static constexpr int kListWaitMs = 10000;
    static constexpr int kDeleteWaitMs = 10000;
    static constexpr int kStatusPingMs = 100;
    static constexpr int kPingTries = 3;
    static constexpr int kDefaultPingIntervalMs = 10000;

    explicit TSMSReceiving(QObject* parent = nullptr);
    ~TSMSReceiving() override;

    link::TSerialSettings Port;
    TComPortHandler& Handler() { return m_handler; }

    // Applies the stored modem values: the ping timer, and when this modem is the started one
    // the port is opened and the modem set up.
    void LoadSettings(const link::TSerialSettings& port, bool started, bool ping, int pingIntervalMs);
    bool OpenPort(QString* error = nullptr);
    void ClosePort();
    bool IsOpen() const { return m_handler.IsOpen(); }

    // Identification and set-up; at the end of a set-up OnPingAnswered runs (the engine then
    // reads the store). Nothing when the port is closed.
    void InitModem();
    // Lists every stored SMS; `done` gets them and whether the list ended with "OK".
    void ReadAllMessages(std::function<void(const TMessages&, bool listed)> done);
    // Deletes what the last list read.
    void DeleteReadMessages(std::function<void()> done);
    // Up to three "AT", each waiting `timeoutMs`; `done` gets whether one was answered.
    void PingModem(int timeoutMs, std::function<void(bool answered)> done);
    // 0 port closed, 1 open but silent, 2 answering; `done` gets it, also kept as LastStatus.
    // While another exchange is on the line the last status is given without a ping.
    void QueryStatus(std::function<void(int)> done);
    int LastStatus() const { return m_lastStatus; }
    bool Busy() const { return m_current.has_value() || !m_steps.empty(); }

    void SetPingTimer(bool enabled, int intervalMs);
    bool PingTimerActive() const { return m_pingTimer.isActive(); }

    std::function<void()> OnPingFailed;

private:
    enum class TWait { OK, Collect, Delete, Ping };
    struct TStep {
        std::function<void()> Before = {};
        std::function<QByteArray()> Command = {}; // decided when the step begins; empty sends nothing
        TWait Wait = TWait::OK;
        int TimeoutMs = 0;
        std::function<void(bool ended)> After = {}; // ended: answered within the time
        QByteArray Sent = {};
    };

    void Enqueue(TStep step);
    void StartNext();
    void Begin();
    void CheckStep();
    void Finish(bool ended);
    void StepTimedOut();
    void PingTimerTimer();

    TComPortHandler m_handler;
    QTimer m_pingTimer;
    QTimer m_stepTimer;
    std::deque<TStep> m_steps;
    std::optional<TStep> m_current;
    int m_triesLeft = 0;
    bool m_pinging = false;
    int m_lastStatus = 0;
};

} // namespace tarvo::engine
