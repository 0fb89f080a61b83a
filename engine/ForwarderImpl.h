// The inside of TForwarder (engine/Forwarding.h): one state for both paths, declared
// here and worked on by a file per duty:
//   Forwarding.cpp           the commit (buffers, their files, the flush to disk) and the wiring
//   ForwardingSerial.cpp     the serial path
//   ForwardingTcp.cpp        the TCP path's control (its socket is TTcpSender's)
//   ForwardingHeartbeats.cpp the heartbeat lines
//   ForwardingAlarms.cpp     the two alarm-sound machines
// Engine thread only: the sender's and the flusher's threads reach it by queued calls.
#pragma once

#include "engine/Flusher.h"
#include "engine/Forwarding.h"
#include "engine/TcpSender.h"
#include "link/AlarmMachines.h"

#include <QLoggingCategory>
#include <QSerialPort>
#include <QSet>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcForwarding)

namespace tarvo::engine {

struct TForwarder::TImpl final : link::IAlarmPlayer {
    enum class TComState { Idle, Pausing, AwaitingAck };

    TForwarder* Self;
    link::TSettings& Settings;
    IForwardingHost& Host;
    ISoundPlayer* Player;
    QStringList SoundFolders;
    QSet<QString> SoundsSaidMissing; // an alarm rings every second: said once per name
    TForwardingTimings Timings;

    TBuffer Com;
    TBuffer Tcp;
    link::TSoundState Sound;
    bool ComFullReported = false;
    bool TcpFullReported = false;
    bool Running = false;

    // The serial path.
    QSerialPort* Port = nullptr;
    TComState ComState = TComState::Idle;
    bool ComOutstanding = false;
    QTimer ComPause;
    QTimer ComAckWindow;
    QTimer ComReopen;

    // The TCP path's socket lives on the sender's thread; these mirror what it reported.
    enum class TTcpState { Unconnected, Connecting, Connected };
    TTcpState TcpState = TTcpState::Unconnected;
    std::uint64_t TcpAttempt = 0;     // the connection attempt whose reports count
    std::uint64_t TcpGeneration = 0;  // the sender's copies whose acknowledgements count
    std::size_t TcpGiven = 0;         // lines at the head of the TCP buffer the sender has copies of
    std::uint64_t TcpWriteId = 0;     // the sender's write waiting for its 0x06; 0: none
    struct TTcpPeer {
        QString Host;
        int Port = 0;
        bool operator==(const TTcpPeer&) const = default;
    };
    TTcpPeer TcpPeer;                 // of the connection, or of the last attempt at one
    bool ReportConnectFailure = false;
    bool TcpUnreachableLogged = false;
    QTimer TcpAckWait;
    QTimer TcpConnectTimeout;
    QTimer TcpReconnect;

    // The heartbeats, the alarm clocks, and the commit of the lines to the buffer files.
    QTimer ComHeartbeat;
    QTimer TcpHeartbeat;
    QTimer ComAlarm;
    QTimer TcpAlarm;
    QTimer SyncSoon;       // lines queued outside a report's commit reach the disk in this pass
    QTimer Compaction;     // acknowledged lines leave the files
    QTimer MarkFlush;      // their marks reach the disk
    bool ComMarksFailing = false; // the log has told of a failed flush of the marks, and
    bool TcpMarksFailing = false; // not yet that they reach the disk again
    QTimer StorageRetry;   // a buffer that could not be written is tried again
    QTimer StorageQuiet;   // ends the storage episode once the files stayed writable
    bool StorageFailing = false;  // the last write failed: reports are refused
    bool StorageEpisode = false;  // the log has told of the failure and not yet of the end
    bool TrialOpen = false;       // while failing, the next report is tried all the same
    QString StorageError;
    bool CompactionFailing = false;
    TFlusher Flusher;
    bool FlushRunning = false;
    bool FlushingInPlaceOk = true;
    bool Appended = false; // lines were appended since storage was last judged

    // The lines of the reports being taken carry OpenTicket until their commit.
    std::uint64_t LastTicket = 0;
    std::uint64_t OpenTicket = 0;
    std::size_t OpenTicketLines = 0;
    struct TCommit {
        std::uint64_t Ticket = 0; // 0: no held lines
        std::function<void(bool)> Done;
    };
    std::vector<TCommit> Waiting;  // commits whose lines the next flush covers
    std::vector<TCommit> Flushing; // commits whose lines the running flush covers

    // Last: destroyed first, so its thread has ended before anything it reports to goes.
    TTcpSender Sender;

    TImpl(TForwarder* self, link::TSettings& settings, IForwardingHost& host, ISoundPlayer* player, const QString& dataDir);

    bool ComSwitchedOn() const { return Settings.ExternalCOM.Started; }
    bool TcpSwitchedOn() const { return Settings.ExternalTCP.Reconnect || Settings.ExternalTCP.Started; }
    bool ComOpen() const { return Port && Port->isOpen(); }
    bool TcpConnected() const { return TcpState == TTcpState::Connected; }
    TTcpPeer SettingsPeer() const { return {Settings.ExternalTCP.Host, Settings.ExternalTCP.Port}; }

    // ---- the commit and the buffer files (Forwarding.cpp) ----
    TLineIdentity Identity() const;
    void StorageResult(const QString& failure, bool wrote);
    void StorageEpisodeEnded();
    bool WorkToWrite() const;
    void RetryStorage();
    bool SyncBuffers();
    void CommitBuffers(std::function<void(bool)> done);
    void StartFlush();
    void FlushEnded(const TFlusher::TResult& result);
    void Finish(std::vector<TCommit> commits, bool ok);
    void SyncLater();
    void CompactLater();
    void CompactBuffers();
    void FlushMarksLater();
    void FlushMarks();
    // A flush of `buffer`'s marks handed to the flusher's thread; `journalDone` runs there.
    void SubmitMarkFlush(TBuffer& buffer, const TAckJournal::TMarkFlush& flush, std::function<void(bool ok)> journalDone);
    void MarkFlushEnded(TBuffer& buffer, const TFlusher::TResult& result);
    void Queue(TBuffer& buffer, bool& fullReported, const char* path, std::string line, std::uint64_t ticket = 0);
    void LoadBufferFile(TBuffer& buffer, const char* name);

    // ---- serial path (ForwardingSerial.cpp) ----
    void KickCom();
    void WriteComHead();
    void ComAckWindowEnded();
    void ComReceived();
    void ComFailed(QSerialPort::SerialPortError error);
    void CloseComPort();
    bool OpenCom(QString* error);

    // ---- TCP path (ForwardingTcp.cpp) ----
    void EnsureTcpConnection();
    bool LeaveOtherPeer();
    void AbortTcp();
    void TcpAttemptFailed();
    void TcpConnectFailed(const char* why = "no answer");
    QString StationAddress() const;
    void OnTcpConnected();
    void TcpDisconnected();
    void KickTcp();
    std::size_t TcpSendable(std::size_t from) const;
    std::vector<TTcpSender::TLine> TcpCopies(std::size_t from, std::size_t to) const;
    void AckWaitFor(std::uint64_t writeId);
    void ResetTcpSender();
    void TcpReported();
    void TcpAckWaitEnded();

    // ---- heartbeats (ForwardingHeartbeats.cpp) ----
    void Heartbeat(TBuffer& buffer, bool& fullReported, const char* path, bool open);

    // ---- alarms (ForwardingAlarms.cpp) ----
    // An alarm rings every few seconds for as long as its cause lasts: the log tells of an
    // episode once, at its first ring, and once when its cause has gone. The rings of the
    // episode so far; 0: none.
    int ComAlarmRings = 0;
    int TcpAlarmRings = 0;
    bool IsPlaying() const override;
    void PlaySound(const QString& name) override; // a name from the Sounds settings
    void ComAlarmTick();
    void TcpAlarmTick();
    void NoteAlarm(int& rings, link::TAlarmTick tick, const char* alarm, const QString& fileName, const QString& cause);
};

} // namespace tarvo::engine
