// Forwarding to the monitoring software: every event becomes one line, queued to the
// serial path and/or the TCP path while forwarding on that path is switched on. Each
// path writes its buffer's head and waits for the acknowledgement byte 0x06; an
// unanswered head is written again when its acknowledgement time runs out. Heartbeat
// lines go out while a buffer is empty and its peer is open, and two alarm sounds warn
// the operator when lines stay unacknowledged.
//
// Both senders are state machines on the engine thread, except for the TCP path's socket:
// it lives on a thread of its own (TTcpSender), which writes each next line the moment the
// last one's 0x06 comes, while the engine thread keeps the buffer, the connection's
// decisions and the timings. At most one write per path is outstanding; a 0x06 removes the
// head only while a write of it is outstanding, and only one 0x06 counts per write.
//
// Whoever acknowledges a report to a device does so once CommitBuffers() says its lines
// are durable; lines queued otherwise (internal events, heartbeats) are committed within
// the same pass of the event loop. The disk is flushed on a thread of its own (TFlusher),
// so reception and forwarding go on meanwhile. A report's lines are held until then: they
// go out only once durable, and a report that cannot be kept takes its lines back, so its
// device's next attempt is the only one the station sees.
//
// While the files cannot be written, reports are refused without being tried, except for
// one now and then: a report that can be kept again ends the episode. The log tells of an
// episode once at its start and once at its end, however often the disk fails within it.
#pragma once

#include "codec/Common.h"
#include "engine/Buffer.h"
#include "engine/ForwardingLines.h"
#include "link/Settings.h"
#include "link/StationState.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSerialPort;

namespace tarvo::engine {

// What forwarding needs of the rest of the engine.
class IForwardingHost {
public:
    virtual ~IForwardingHost() = default;
    // A line for every window ("Msg=..." and the like).
    virtual void BroadcastLine(const QString& text) = 0;
    // A "DebugMsg=" text for the windows.
    virtual void SendDebugMsg(const QString& text) = 0;
    // The status-bar lines: 0 all panels, 3 the serial path, 4 the TCP path.
    virtual void SendStatusBar(int which) = 0;
    virtual void BroadcastAllSettings() = 0;
    virtual void BroadcastSummary() = 0;
    // The buffer files could not be written (`failing`, with the reason) or can be again.
    virtual void StorageChanged(bool failing, const QString& reason)
    {
        (void)failing;
        (void)reason;
    }
};

// Plays the alarm sounds (Qt Multimedia in the windows; in the service, which has no
// speakers, a debug line per ring).
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual bool IsPlaying() const = 0;
    // Plays an existing file, stopping what plays now.
    virtual void Play(const QString& filePath) = 0;
    // The sound file is missing.
    virtual void Beep() = 0;
    // Whether the windows ring the same alarms from the same settings and say a missing sound
    // file themselves, in the log and on screen: the engine then leaves it to them, so that
    // the log says it once.
    virtual bool WindowsSayMissingFiles() const { return false; }
};

struct TForwardingTimings {
    int ComPauseMs = 100;         // pause before each serial write
    int ComAckWindowMs = 340;     // how long a serial write waits for its 0x06
    int TcpAckWaitMs = 5000;      // how long a TCP write waits for its 0x06
    int TcpConnectTimeoutMs = 2000;
    int TcpReconnectDelayMs = 5000;
    int ComReopenDelayMs = 5000;  // a serial port that failed while switched on is tried again
    int AlarmTickMs = 1000;
    int CompactionDelayMs = 200;  // acknowledged lines leave the buffer files within this
    int MarkFlushMs = 100;        // acknowledgement marks reach the disk within this (see TAckJournal)
    int StorageRetryMs = 500;     // a buffer file that cannot be written is tried again
    int StorageQuietMs = 3000;    // a storage episode ends once the files were written this long without a failure
};

class TForwarder : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kComBufferFile = "Comport.buf";
    static constexpr const char* kTcpBufferFile = "TCP.buf";

    // `settings` are the engine's: ports, identifiers, sounds and the switches
    // ExternalCOM.Started, ExternalTCP.Started and ExternalTCP.Reconnect. Buffer files and
    // Sounds/ lie in `dataDir`; without one the buffers are not kept on disk.
    TForwarder(link::TSettings& settings, IForwardingHost& host, ISoundPlayer* player, QString dataDir,
               QObject* parent = nullptr);
    ~TForwarder() override;

    void SetTimings(const TForwardingTimings& timings);
    // Where the alarm sounds are looked up, in order (by default the data folder's Sounds/).
    // A sound in none of them beeps instead, and the log says so once per name.
    void SetSoundFolders(QStringList folders);
    // Keeps the buffers in memory only, without their files (before Start): what the
    // files cost is measured against this.
    void KeepBuffersInMemoryOnly();

    // Loads the buffer files, starts the heartbeats (those with an interval) and the
    // alarm clocks. Stop writes the buffers' files and closes both paths.
    void Start();
    void Stop();

    // The serial path. Opening sets ExternalCOM.Started on success and clears it on
    // failure; closing clears it.
    bool OpenExternalCOM(QString* error = nullptr);
    // The start's open of a port the stored settings switch on: ExternalCOM.Started stays
    // set whatever happens, and a port that cannot be opened now (not plugged in yet,
    // held by another program) is tried again every ComReopenDelayMs while lines wait.
    bool StartExternalCOM();
    void CloseExternalCOM();
    bool ExternalCOMIsOpen() const;

    // The TCP path. Connect switches TCP forwarding on (Started and Reconnect) and
    // starts connecting; `reportFailure` sends "Msg=Cannot start external TCP !!!" when
    // that first attempt fails. Disconnect is the operator's: it switches forwarding off.
    void ConnectExternalTCP(bool reportFailure = false);
    void DisconnectExternalTCP();
    // The peer in ExternalTCP (host, port) may have changed. While forwarding over TCP is
    // on, a connection to another peer is closed and the settings' peer connected at once;
    // the line awaiting its acknowledgement stays first and goes to the new peer first.
    // Connect does the same. With forwarding off, or the peer unchanged, nothing happens.
    void FollowExternalTCPPeer();
    bool ExternalTCPIsConnected() const;

    // The events forwarded from now until the next CommitBuffers() are those of reports
    // whose devices wait for their acknowledgement: their lines are held until committed.
    void BeginReports();
    // Queues the event's line to each path that is switched on. `raised`: an event the
    // receiver raised itself while processing a report; its line is never held back with
    // the report's, since no device would send it again.
    void ForwardEvent(const codec::TMyMessage& message, bool raised = false);
    // Empties both buffers (and deletes the files of those that held lines), then
    // announces the new counts.
    void DeleteComAndTCPList();

    TBuffer& ComBuffer();
    TBuffer& TcpBuffer();
    // Why `lines` more lines cannot be queued now (a switched-on path's buffer is full, or
    // the buffer files cannot be written); empty when they can, and with no path on.
    QString WhyNot(std::size_t lines) const;
    link::TSoundState& SoundState();
    // Restarts the alarm state from the sound settings.
    void ResetSoundState();
    void SetComHeartbeat(int intervalMs, bool enabled);
    void SetTcpHeartbeat(int intervalMs, bool enabled);
    bool ComHeartbeatActive() const;
    bool TcpHeartbeatActive() const;

    // Makes every queued line durable now (otherwise within this pass of the event loop):
    // appended to its buffer's file and flushed to disk. False while that fails; the lines
    // stay queued and the files are tried again.
    bool SyncBuffers();
    // Appends every queued line to its file now and flushes the files on the flusher's
    // thread; `done` runs on this thread once they are on disk (true) or could not be
    // written (false). Commits that come while a flush runs share the next one. The lines
    // of the reports begun by BeginReports() are then released, or taken back on failure;
    // without any such line `done` learns true at once.
    void CommitBuffers(std::function<void(bool durable)> done);
    bool StorageFailing() const;

    // Status-bar key of the serial path (panel 2).
    QString ComStatusKey() const;
    // How forwarding over TCP stands (panel 3): off unless the operator wants it, then
    // connected or away.
    link::TStationState StationState() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

} // namespace tarvo::engine
