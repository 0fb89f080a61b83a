#include "engine/Forwarding.h"

#include "codec/Saturating.h"
#include "engine/SerialPort.h"
#include "engine/TcpSender.h"

#include <chrono>
#include <tuple>

#include <QFile>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

Q_LOGGING_CATEGORY(lcForwarding, "tarvo.forwarding")

namespace tarvo::engine {

using link::TExternalTCPSettings;
using link::TSettings;
using link::TSoundSettings;
using link::TSoundState;

namespace {

QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

} // namespace

struct TForwarder::TImpl {
    enum class TComState { Idle, Pausing, AwaitingAck };

    TForwarder* Self;
    TSettings& Settings;
    IForwardingHost& Host;
    ISoundPlayer* Player;
    QString DataDir;
    TForwardingTimings Timings;

    TBuffer Com;
    TBuffer Tcp;
    TSoundState Sound;
    bool ComFullReported = false;
    bool TcpFullReported = false;
    bool Running = false;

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

    QTimer ComHeartbeat;
    QTimer TcpHeartbeat;
    QTimer ComAlarm;
    QTimer TcpAlarm;
    QTimer SyncSoon;       // lines queued outside a report's commit reach the disk in this pass
    QTimer Compaction;     // acknowledged lines leave the files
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

    TImpl(TForwarder* self, TSettings& settings, IForwardingHost& host, ISoundPlayer* player, QString dataDir)
        : Self(self), Settings(settings), Host(host), Player(player), DataDir(std::move(dataDir)),
          Sender(
              [self] {
                  // Pending calls to a deleted forwarder are dropped by Qt; the sender's thread
                  // ends before the forwarder is deleted.
                  QMetaObject::invokeMethod(self, [self] { self->m_impl->TcpReported(); }, Qt::QueuedConnection);
              },
              Tcp.Journal())
    {
        for (QTimer* t : {&ComPause, &ComAckWindow, &ComReopen, &TcpAckWait, &TcpConnectTimeout, &TcpReconnect,
                          &SyncSoon, &Compaction, &StorageRetry, &StorageQuiet})
            t->setSingleShot(true);
        if (!DataDir.isEmpty()) {
            Com.SetFile(DataDir + QLatin1Char('/') + QLatin1String(kComBufferFile));
            Tcp.SetFile(DataDir + QLatin1Char('/') + QLatin1String(kTcpBufferFile));
        }
    }

    TLineIdentity Identity() const
    {
        return {Std(Settings.Identifiers.ReceiverNr), Std(Settings.Identifiers.LineNr),
                Std(Settings.Identifiers.Classificator)};
    }

    bool ComSwitchedOn() const { return Settings.ExternalCOM.Started; }
    bool TcpSwitchedOn() const { return Settings.ExternalTCP.Reconnect || Settings.ExternalTCP.Started; }
    bool ComOpen() const { return Port && Port->isOpen(); }
    bool TcpConnected() const { return TcpState == TTcpState::Connected; }
    TTcpPeer SettingsPeer() const { return {Settings.ExternalTCP.Host, Settings.ExternalTCP.Port}; }

    // The state of the buffer files. A failure refuses reports; only a write that went
    // through (`wrote`) takes them again, since a file with nothing to write says nothing
    // of the disk. The log tells of the first failure of an episode and of its end, once the
    // files have been written for StorageQuietMs without a failure; the host hears of each
    // change.
    void StorageResult(const QString& failure, bool wrote)
    {
        if (!failure.isEmpty()) {
            TrialOpen = false;
            StorageQuiet.stop();
            if (!StorageEpisode) {
                StorageEpisode = true;
                qCWarning(lcForwarding).noquote() << "forwarding lines cannot be kept on disk:" << failure;
            }
            if (!StorageFailing) {
                StorageFailing = true;
                StorageError = failure;
                Host.StorageChanged(true, failure);
            }
            if (Running && !StorageRetry.isActive())
                StorageRetry.start(Timings.StorageRetryMs);
            return;
        }
        if (!wrote)
            return;
        if (StorageFailing) {
            StorageFailing = false;
            TrialOpen = false;
            StorageError.clear();
            StorageRetry.stop();
            Host.StorageChanged(false, QString());
        }
        if (StorageEpisode && !StorageQuiet.isActive())
            StorageQuiet.start(Timings.StorageQuietMs);
    }

    void StorageEpisodeEnded()
    {
        if (StorageFailing || !StorageEpisode)
            return;
        StorageEpisode = false;
        qCInfo(lcForwarding) << "forwarding lines are kept on disk again";
    }

    bool WorkToWrite() const
    {
        return Com.HasUnsyncedLines() || Com.FlushDue() || Tcp.HasUnsyncedLines() || Tcp.FlushDue();
    }

    // While the files cannot be written: lines waiting to be written are tried again; with
    // none, the next report is let through to try.
    void RetryStorage()
    {
        if (WorkToWrite())
            SyncBuffers();
        else if (StorageFailing)
            TrialOpen = true;
    }

    // Makes every queued line durable in place; false while a buffer cannot be written.
    bool SyncBuffers()
    {
        SyncSoon.stop();
        QString reason;
        bool wrote = false;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            QString error;
            if (!buffer->HasUnsyncedLines() && !buffer->FlushDue())
                continue;
            if (buffer->Sync(&error))
                wrote = true;
            else if (reason.isEmpty())
                reason = error;
        }
        StorageResult(reason, wrote);
        KickTcp();
        return reason.isEmpty();
    }

    // Group commit: the queued lines are appended to their files at once, and `done` learns
    // whether they are on disk once the flusher's thread has flushed the files. While one
    // flush runs, the commits that come meanwhile wait together for the next.
    void CommitBuffers(std::function<void(bool)> done)
    {
        SyncSoon.stop();
        const std::uint64_t ticket = std::exchange(OpenTicket, 0);
        const bool held = std::exchange(OpenTicketLines, 0) > 0;
        if (!held && done) {
            done(true); // nothing of the reports to keep: pings, or no path switched on
            done = {};
        }
        QString reason;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            QString error;
            if (!buffer->HasUnsyncedLines())
                continue;
            if (buffer->Append(&error))
                Appended = true;
            else if (reason.isEmpty())
                reason = error;
        }
        if (!reason.isEmpty()) {
            StorageResult(reason, false);
            if (held)
                Finish({{ticket, std::move(done)}}, false);
            return;
        }
        KickTcp(); // lines not held go out once in the file
        if (held)
            Waiting.push_back({ticket, std::move(done)});
        StartFlush();
    }

    void StartFlush()
    {
        if (FlushRunning)
            return;
        std::vector<TFlusher::TFile> files;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            if (auto file = buffer->TakeFlush())
                files.push_back(*file);
        }
        // Whatever could not be handed over (no descriptor to spare) is flushed here.
        bool inPlace = true;
        QString reason;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            QString error;
            if (buffer->FlushDue() && !buffer->Sync(&error)) {
                inPlace = false;
                if (reason.isEmpty())
                    reason = error;
            }
        }
        if (files.empty()) {
            StorageResult(reason, std::exchange(Appended, false));
            Finish(std::exchange(Waiting, {}), inPlace);
            return;
        }
        Appended = false;
        FlushRunning = true;
        Flushing = std::exchange(Waiting, {});
        FlushingInPlaceOk = inPlace;
        if (!reason.isEmpty())
            StorageResult(reason, false);
        QPointer<TForwarder> self(Self);
        Flusher.Submit(std::move(files), [self](const TFlusher::TResult& result) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, result] {
                    if (self)
                        self->m_impl->FlushEnded(result);
                },
                Qt::QueuedConnection);
        });
    }

    void FlushEnded(const TFlusher::TResult& result)
    {
        FlushRunning = false;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            if (result.Ok)
                buffer->Flushed();
            else
                buffer->FlushFailed();
        }
        const bool ok = result.Ok && FlushingInPlaceOk;
        if (!result.Ok || ok)
            StorageResult(result.Error, ok);
        std::vector<TCommit> ended = std::exchange(Flushing, {});
        if (!result.Ok) {
            // The files are written anew: the lines of the commits waiting for the next
            // flush were appended to a file no flush can vouch for any more.
            for (TCommit& commit : std::exchange(Waiting, {}))
                ended.push_back(std::move(commit));
        }
        Finish(std::move(ended), ok);
        if (!Waiting.empty())
            StartFlush();
    }

    // The lines of ended commits go out (durable) or leave the buffers; then their
    // reports learn which.
    void Finish(std::vector<TCommit> commits, bool ok)
    {
        if (commits.empty())
            return;
        for (const TCommit& commit : commits) {
            for (TBuffer* buffer : {&Com, &Tcp}) {
                if (ok)
                    buffer->Release(commit.Ticket);
                else
                    buffer->TakeBack(commit.Ticket);
            }
        }
        KickCom();
        KickTcp();
        for (const TCommit& commit : commits) {
            if (commit.Done)
                commit.Done(ok);
        }
    }

    // Lines queued outside a report's commit (internal events, heartbeats) reach the disk
    // within this pass of the event loop.
    void SyncLater()
    {
        if (!SyncSoon.isActive())
            SyncSoon.start(0);
    }

    // Acknowledged lines leave the files within CompactionDelayMs of the moment their
    // buffer is empty (the file is then only emptied), or once the file holds
    // TBuffer::kRewriteStale of them (it is then rewritten, which waits for the disk, so
    // under a steady stream of events that happens seldom). Their marks keep them from
    // being sent again after a restart meanwhile; a crash can only make the station see
    // again the line in flight, never lose one.
    void CompactLater()
    {
        if (Running && !Compaction.isActive())
            Compaction.start(Timings.CompactionDelayMs);
    }

    void CompactBuffers()
    {
        QString reason;
        for (TBuffer* buffer : {&Com, &Tcp}) {
            QString error;
            if (buffer->CompactionDue() && !buffer->Compact(&error) && reason.isEmpty())
                reason = error;
        }
        if (!reason.isEmpty()) {
            // The files still hold every waiting line, and some acknowledged ones.
            if (!CompactionFailing)
                qCWarning(lcForwarding).noquote() << "acknowledged lines cannot be removed from the buffer files:"
                                                  << reason;
            CompactionFailing = true;
            if (Running)
                Compaction.start(Timings.StorageRetryMs);
        } else {
            CompactionFailing = false;
        }
    }

    // Queues a line (held with `ticket` when not 0); a full buffer drops it, and the
    // operator hears of it once per episode.
    void Queue(TBuffer& buffer, bool& fullReported, const char* path, std::string line, std::uint64_t ticket = 0)
    {
        if (buffer.Add(std::move(line), ticket)) {
            fullReported = false;
            if (ticket != 0)
                ++OpenTicketLines; // written by the reports' commit
            else
                SyncLater();
            return;
        }
        qCWarning(lcForwarding, "%s forwarding buffer full (%zu lines): a line was dropped", path, TBuffer::kCapacity);
        if (!fullReported) {
            fullReported = true;
            Host.BroadcastLine(QStringLiteral("Msg=The %1 forwarding buffer is full (%2 lines): events are being "
                                              "dropped until the monitoring software acknowledges")
                                   .arg(QLatin1String(path))
                                   .arg(TBuffer::kCapacity));
        }
    }

    // ---- serial path ----

    void KickCom()
    {
        if (ComState != TComState::Idle || !ComOpen() || Com.FirstHeld() == 0)
            return;
        ComState = TComState::Pausing;
        ComPause.start(Timings.ComPauseMs);
    }

    void WriteComHead()
    {
        const std::string* head = Com.GetFirst();
        if (!ComOpen() || !head || Com.FirstHeld() == 0) {
            ComState = TComState::Idle;
            return;
        }
        const QString text = Latin1(*head);
        Host.SendDebugMsg(QStringLiteral("COM write: ") + text);
        Port->write(head->data(), static_cast<qint64>(head->size()));
        Host.SendDebugMsg(QStringLiteral("COM wrote"));
        ComOutstanding = true;
        ComState = TComState::AwaitingAck;
        ComAckWindow.start(Timings.ComAckWindowMs);
    }

    void ComAckWindowEnded()
    {
        ComOutstanding = false;
        ComState = TComState::Idle;
        KickCom(); // the head is written again
    }

    void ComReceived()
    {
        const QByteArray chunk = Port->readAll();
        if (!chunk.isEmpty() && chunk[0] == kAcknowledge && ComOutstanding) {
            ComOutstanding = false;
            ComAckWindow.stop();
            Com.AcknowledgeFirst();
            Sound.ComUnackCount = 0;
            ComState = TComState::Idle;
            CompactLater();
        }
        Port->clear(QSerialPort::AllDirections);
        KickCom();
    }

    void ComFailed(QSerialPort::SerialPortError error)
    {
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
            return;
        qCWarning(lcForwarding).noquote() << "forwarding serial port:" << Port->errorString();
        if (error == QSerialPort::ResourceError) {
            // The device went away: lines keep queueing while the path is switched on,
            // and the port is tried again.
            CloseComPort();
            Host.SendStatusBar(3);
            if (ComSwitchedOn() && Running)
                ComReopen.start(Timings.ComReopenDelayMs);
        }
    }

    void CloseComPort()
    {
        ComPause.stop();
        ComAckWindow.stop();
        ComOutstanding = false;
        ComState = TComState::Idle;
        ReleaseSerialPort(Port, Self);
    }

    bool OpenCom(QString* error)
    {
        CloseComPort();
        auto* port = new QSerialPort(Self);
        if (!OpenSerialPort(*port, Settings.ExternalCOM.Port, error)) {
            delete port;
            return false;
        }
        Port = port;
        QObject::connect(Port, &QSerialPort::readyRead, Self, [this] { ComReceived(); });
        QObject::connect(Port, &QSerialPort::errorOccurred, Self,
                         [this](QSerialPort::SerialPortError e) { ComFailed(e); });
        KickCom();
        return true;
    }

    // ---- TCP path ----

    void EnsureTcpConnection()
    {
        if (!Settings.ExternalTCP.Reconnect || !Running || TcpState != TTcpState::Unconnected)
            return;
        const TExternalTCPSettings& tcp = Settings.ExternalTCP;
        TcpPeer = SettingsPeer();
        if (tcp.Host.isEmpty() || tcp.Port <= 0 || tcp.Port > 65535) {
            TcpReconnect.start(Timings.TcpReconnectDelayMs);
            return;
        }
        TcpConnectTimeout.start(Timings.TcpConnectTimeoutMs);
        TcpState = TTcpState::Connecting;
        const std::uint64_t attempt = ++TcpAttempt;
        const auto port = static_cast<quint16>(tcp.Port);
        QHostAddress address;
        if (address.setAddress(tcp.Host)) {
            Sender.Connect(attempt, {address}, port);
            return;
        }
        // A name is looked up here, so that the sender's thread never waits for it.
        QHostInfo::lookupHost(tcp.Host, Self, [this, attempt, port](const QHostInfo& info) {
            if (attempt != TcpAttempt || TcpState != TTcpState::Connecting)
                return;
            const QList<QHostAddress> addresses = info.addresses();
            if (info.error() == QHostInfo::NoError && !addresses.isEmpty()) {
                Sender.Connect(attempt, {addresses.begin(), addresses.end()}, port);
                return;
            }
            TcpAttemptFailed();
        });
    }

    // A connection to a peer other than the settings' one, or an attempt at it, ends, and
    // so does the wait to try it again: forwarding goes to the settings' peer from now on.
    // The sender keeps its copies, so the line awaiting its 0x06 goes to the new peer first.
    // False when forwarding already goes there.
    bool LeaveOtherPeer()
    {
        if (TcpPeer == SettingsPeer())
            return false;
        TcpConnectTimeout.stop();
        TcpReconnect.stop();
        if (TcpState != TTcpState::Unconnected)
            AbortTcp();
        TcpUnreachableLogged = false; // the new peer's failure is said in its turn
        return true;
    }

    // Whatever the sender reported for an earlier attempt changes nothing from now on.
    void AbortTcp()
    {
        ++TcpAttempt;
        Sender.Abort();
        TcpState = TTcpState::Unconnected;
        TcpAckWait.stop();
        TcpWriteId = 0;
    }

    void TcpAttemptFailed()
    {
        if (TcpConnectTimeout.isActive())
            TcpConnectFailed("refused, or the address cannot be reached");
        else
            TcpState = TTcpState::Unconnected;
    }

    void TcpConnectFailed(const char* why = "no answer")
    {
        TcpConnectTimeout.stop();
        // Said once until a connection succeeds: the sender keeps trying every few seconds.
        if (!TcpUnreachableLogged) {
            TcpUnreachableLogged = true;
            qCWarning(lcForwarding, "cannot connect to the monitoring software at %s: %s; trying again",
                      qPrintable(StationAddress()), why);
        }
        AbortTcp();
        Host.SendStatusBar(4);
        if (ReportConnectFailure) {
            ReportConnectFailure = false;
            Host.BroadcastLine(QStringLiteral("Msg=Cannot start external TCP !!!"));
        }
        if (Settings.ExternalTCP.Reconnect && Running)
            TcpReconnect.start(Timings.TcpReconnectDelayMs);
    }

    QString StationAddress() const
    {
        return QStringLiteral("%1:%2").arg(Settings.ExternalTCP.Host).arg(Settings.ExternalTCP.Port);
    }

    void OnTcpConnected()
    {
        TcpConnectTimeout.stop();
        ReportConnectFailure = false;
        TcpUnreachableLogged = false;
        TcpState = TTcpState::Connected;
        qCInfo(lcForwarding, "connected to the monitoring software at %s; lines waiting: %zu",
               qPrintable(StationAddress()), Tcp.Count());
        Host.SendStatusBar(4);
    }

    void TcpDisconnected()
    {
        TcpState = TTcpState::Unconnected;
        TcpAckWait.stop();
        TcpWriteId = 0;
        Host.SendStatusBar(0);
        qCWarning(lcForwarding, "the monitoring software at %s closed the connection; lines waiting: %zu; connecting again",
                  qPrintable(StationAddress()), Tcp.Count());
        // The peer went away: forwarding stays wanted, so the sender keeps reconnecting
        // and lines keep queueing.
        Settings.ExternalTCP.Started = false;
        Settings.ExternalTCP.Reconnect = true;
        Host.BroadcastAllSettings();
        if (Running)
            TcpReconnect.start(Timings.TcpReconnectDelayMs);
    }

    // Hands the sender copies of the lines queued since it last got some; the head goes out
    // now when the station is connected and nothing is outstanding.
    void KickTcp()
    {
        const std::size_t sendable = TcpSendable(TcpGiven);
        if (TcpGiven >= sendable)
            return;
        std::vector<TTcpSender::TLine> lines = TcpCopies(TcpGiven, sendable);
        TcpGiven = sendable;
        AckWaitFor(Sender.Add(std::move(lines)));
    }

    // Where the lines that may go out from `from` on end: before the first held line, and
    // before the first one not yet in the file (it is appended within this pass), so that
    // its acknowledgement can be marked there. While the file cannot be written, lines that
    // are not held go out all the same.
    std::size_t TcpSendable(std::size_t from) const
    {
        const std::size_t sendable = Tcp.FirstHeld(from);
        if (Tcp.File().isEmpty() || StorageFailing)
            return sendable;
        return std::min(sendable, std::max(from, Tcp.Synced()));
    }

    std::vector<TTcpSender::TLine> TcpCopies(std::size_t from, std::size_t to) const
    {
        std::vector<TTcpSender::TLine> lines;
        lines.reserve(to - from);
        for (std::size_t i = from; i < to; ++i)
            lines.push_back({Tcp.Line(i), i < Tcp.Synced()});
        return lines;
    }

    // A write of the head made now waits TcpAckWaitMs for its 0x06.
    void AckWaitFor(std::uint64_t writeId)
    {
        if (writeId == 0)
            return;
        TcpWriteId = writeId;
        TcpAckWait.start(Timings.TcpAckWaitMs);
    }

    // The sender gets the whole buffer anew (at the start, after the buffer was emptied):
    // its acknowledgements from before count no more.
    void ResetTcpSender()
    {
        const std::size_t sendable = TcpSendable(0);
        TcpGiven = sendable;
        TcpAckWait.stop();
        TcpWriteId = 0;
        AckWaitFor(Sender.Reset(++TcpGeneration, TcpCopies(0, sendable)));
    }

    void TcpReported()
    {
        TTcpSender::TReport report = Sender.TakeReport();
        if (report.Generation == TcpGeneration && report.Acknowledged > 0) {
            const std::size_t acknowledged = std::min(report.Acknowledged, TcpGiven);
            Tcp.DeleteFirst(acknowledged);
            TcpGiven -= acknowledged;
            CompactLater();
        }
        for (const TTcpSender::TEvent& event : report.Events) {
            if (event.Attempt != TcpAttempt)
                continue;
            switch (event.Kind) {
            case TTcpSender::TEventKind::Connected:
                OnTcpConnected();
                break;
            case TTcpSender::TEventKind::Failed:
                if (TcpState == TTcpState::Connecting)
                    TcpAttemptFailed();
                break;
            case TTcpSender::TEventKind::Disconnected:
                if (TcpState == TTcpState::Connected)
                    TcpDisconnected();
                break;
            }
        }
        if (report.Generation == TcpGeneration && TcpState == TTcpState::Connected && report.WriteId != TcpWriteId) {
            TcpWriteId = report.WriteId;
            if (TcpWriteId == 0) {
                TcpAckWait.stop();
            } else {
                // Counted from the write itself, not from when this thread heard of it.
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - report.WrittenAt);
                TcpAckWait.start(std::max<int>(0, Timings.TcpAckWaitMs - static_cast<int>(waited.count())));
            }
        }
    }

    // The head is written again when its acknowledgement time runs out.
    void TcpAckWaitEnded()
    {
        if (TcpConnected() && TcpWriteId != 0)
            AckWaitFor(Sender.Resend(TcpWriteId));
        else
            EnsureTcpConnection();
    }

    // ---- alarms ----

    void PlaySound(const QString& name)
    {
        if (!Player)
            return;
        const QString path = DataDir + QStringLiteral("/Sounds/") + name;
        if (!name.isEmpty() && QFile::exists(path))
            Player->Play(path);
        else
            Player->Beep();
    }

    void PlayUnlessPlaying(const QString& name)
    {
        if (!Player || !Player->IsPlaying())
            PlaySound(name);
    }

    void ComAlarmTick()
    {
        const TSoundSettings& s = Settings.Sounds;
        if (!ComOpen() || !s.COMSoundEnabled || Com.IsEmpty() || !Settings.ExternalCOM.Started)
            return;
        if (Sound.ComUnackCount < 4) {
            ++Sound.ComUnackCount;
            Sound.ComRepeatCounter = 0;
            if (!s.COMRepeatSound)
                Sound.ComSoundPending = true;
        } else if (Sound.ComUnackCount == 4 && Sound.ComSoundPending) {
            PlayUnlessPlaying(s.COMSoundFileName);
            Sound.ComSoundPending = false;
            Sound.ComUnackCount = 5;
        } else {
            Sound.ComSoundPending = false;
            if (Sound.ComRepeatCounter == s.COMRepeatSoundInterval && s.COMRepeatSound) {
                PlayUnlessPlaying(s.COMSoundFileName);
                Sound.ComRepeatCounter = 0;
            } else if (Sound.ComRepeatCounter > std::int64_t{s.COMRepeatSoundInterval} + 1) {
                Sound.ComRepeatCounter = codec::SaturateCast<std::uint8_t>(std::int64_t{s.COMRepeatSoundInterval} + 1);
            } else {
                ++Sound.ComRepeatCounter;
            }
        }
    }

    void TcpAlarmTick()
    {
        const TSoundSettings& s = Settings.Sounds;
        // Wanted but down while lines wait: a peer that dropped the connection counts too.
        if (TcpConnected() || !s.TCPSoundEnabled || Tcp.IsEmpty() || !TcpSwitchedOn())
            return;
        if (Sound.TcpSoundPending) {
            PlayUnlessPlaying(s.TCPSoundFileName);
            Sound.TcpSoundPending = false;
            Sound.TcpRepeatCounter = s.TCPRepeatSoundInterval;
        } else if (s.TCPRepeatSound) {
            if (Sound.TcpRepeatCounter == s.TCPRepeatSoundInterval) {
                PlayUnlessPlaying(s.TCPSoundFileName);
                Sound.TcpRepeatCounter = 0;
            } else {
                // The counter comes over the link too and may start anywhere.
                Sound.TcpRepeatCounter = codec::SaturatingIncrement(Sound.TcpRepeatCounter);
            }
        }
    }

    void Heartbeat(TBuffer& buffer, bool& fullReported, const char* path, bool open)
    {
        if (open && buffer.IsEmpty()) {
            Queue(buffer, fullReported, path, FormatHeartbeatLine(Identity()));
            KickCom();
            KickTcp();
        }
    }

    void LoadBufferFile(TBuffer& buffer, const char* name)
    {
        if (buffer.File().isEmpty())
            return;
        const TBuffer::TLoadResult loaded = buffer.Load();
        if (!loaded.Error.isEmpty()) {
            qCWarning(lcForwarding).noquote() << loaded.Error;
            Host.BroadcastLine(QStringLiteral("Msg=") + loaded.Error);
        }
        for (const QString& removed : loaded.RemovedTemporaries)
            qCInfo(lcForwarding).noquote() << QStringLiteral("%1: removed %2, left by a rewrite that a crash interrupted")
                                                  .arg(QLatin1String(name), removed);
        for (const QString& failure : loaded.TemporaryErrors)
            qCWarning(lcForwarding).noquote() << failure;
        for (const QString& merged : loaded.Merged)
            qCInfo(lcForwarding).noquote() << "the lines of" << merged << "are forwarded after those of" << name;
        if (loaded.Acknowledged > 0)
            qCInfo(lcForwarding, "%s: %zu lines the monitoring software had acknowledged stay out; %zu wait", name,
                   loaded.Acknowledged, loaded.Loaded);
        // Not damage: the file's size reached the disk before its last bytes did.
        if (loaded.Unwritten > 0)
            qCInfo(lcForwarding, "%s: %zu NUL bytes after the last whole line, left unwritten by a power cut, were dropped",
                   name, loaded.Unwritten);
        if (!loaded.Rejected.empty()) {
            const TRejectedPiece& first = loaded.Rejected.front();
            const QString text = QStringLiteral("%1: %2 pieces that cannot be forwarded were moved to %1%3 (the first "
                                                "on line %4: %5)")
                                     .arg(QLatin1String(name))
                                     .arg(loaded.Rejected.size())
                                     .arg(QLatin1String(TBuffer::kRejectedSuffix))
                                     .arg(first.LineNumber)
                                     .arg(QLatin1String(first.Reason));
            qCWarning(lcForwarding).noquote() << text;
            Host.BroadcastLine(QStringLiteral("Msg=") + text);
            if (!loaded.RejectedError.isEmpty())
                qCWarning(lcForwarding).noquote() << loaded.RejectedError;
        }
        if (buffer.Count() > TBuffer::kCapacity)
            qCWarning(lcForwarding, "%s holds %zu lines, more than the %zu a buffer takes: they all go out in order, "
                                    "and new events wait until fewer than %zu are left",
                      name, buffer.Count(), TBuffer::kCapacity, TBuffer::kCapacity);
    }
};

TForwarder::TForwarder(TSettings& settings, IForwardingHost& host, ISoundPlayer* player, QString dataDir,
                       QObject* parent)
    : QObject(parent), m_impl(std::make_unique<TImpl>(this, settings, host, player, std::move(dataDir)))
{
    TImpl& d = *m_impl;
    connect(&d.ComPause, &QTimer::timeout, this, [&d] { d.WriteComHead(); });
    connect(&d.ComAckWindow, &QTimer::timeout, this, [&d] { d.ComAckWindowEnded(); });
    connect(&d.ComReopen, &QTimer::timeout, this, [&d] {
        if (d.ComSwitchedOn() && !d.ComOpen()) {
            QString error;
            if (d.OpenCom(&error))
                d.Host.SendStatusBar(3);
            else
                d.ComReopen.start(d.Timings.ComReopenDelayMs);
        }
    });
    connect(&d.TcpAckWait, &QTimer::timeout, this, [&d] { d.TcpAckWaitEnded(); });
    connect(&d.TcpConnectTimeout, &QTimer::timeout, this, [&d] { d.TcpConnectFailed(); });
    connect(&d.TcpReconnect, &QTimer::timeout, this, [&d] { d.EnsureTcpConnection(); });
    connect(&d.ComHeartbeat, &QTimer::timeout, this, [&d] { d.Heartbeat(d.Com, d.ComFullReported, "COM", d.ComOpen()); });
    connect(&d.TcpHeartbeat, &QTimer::timeout, this,
            [&d] { d.Heartbeat(d.Tcp, d.TcpFullReported, "TCP", d.TcpConnected()); });
    connect(&d.ComAlarm, &QTimer::timeout, this, [&d] { d.ComAlarmTick(); });
    connect(&d.TcpAlarm, &QTimer::timeout, this, [&d] { d.TcpAlarmTick(); });
    connect(&d.SyncSoon, &QTimer::timeout, this, [&d] { d.CommitBuffers({}); });
    connect(&d.StorageRetry, &QTimer::timeout, this, [&d] { d.RetryStorage(); });
    connect(&d.StorageQuiet, &QTimer::timeout, this, [&d] { d.StorageEpisodeEnded(); });
    connect(&d.Compaction, &QTimer::timeout, this, [&d] { d.CompactBuffers(); });
}

TForwarder::~TForwarder()
{
    Stop();
}

void TForwarder::SetTimings(const TForwardingTimings& timings)
{
    m_impl->Timings = timings;
}

void TForwarder::KeepBuffersInMemoryOnly()
{
    m_impl->Com.SetFile(QString());
    m_impl->Tcp.SetFile(QString());
}

void TForwarder::Start()
{
    TImpl& d = *m_impl;
    d.Running = true;
    SetComHeartbeat(d.Settings.ExternalCOM.HeartbeatIntervalMs, d.Settings.ExternalCOM.HeartbeatIntervalMs != 0);
    d.LoadBufferFile(d.Com, kComBufferFile);
    d.LoadBufferFile(d.Tcp, kTcpBufferFile);
    d.SyncBuffers(); // files that did not hold exactly their lines are written anew
    d.ComAlarm.start(d.Timings.AlarmTickMs);
    d.TcpAlarm.start(d.Timings.AlarmTickMs);
    SetTcpHeartbeat(d.Settings.ExternalTCP.HeartbeatIntervalMs, d.Settings.ExternalTCP.HeartbeatIntervalMs != 0);
    d.KickCom();
    d.ResetTcpSender();
    d.EnsureTcpConnection();
}

void TForwarder::Stop()
{
    TImpl& d = *m_impl;
    d.Running = false;
    for (QTimer* t : {&d.ComHeartbeat, &d.TcpHeartbeat, &d.ComAlarm, &d.TcpAlarm, &d.ComReopen, &d.TcpReconnect,
                      &d.TcpAckWait, &d.TcpConnectTimeout, &d.SyncSoon, &d.Compaction, &d.StorageRetry, &d.StorageQuiet})
        t->stop();
    d.CloseComPort();
    d.AbortTcp();
    // Reports not yet acknowledged stay unacknowledged: their devices send them again, and
    // their lines do not outlive the stop.
    std::vector<TImpl::TCommit> pending = std::exchange(d.Flushing, {});
    for (TImpl::TCommit& commit : std::exchange(d.Waiting, {}))
        pending.push_back(std::move(commit));
    d.Finish(std::move(pending), false);
    // Acknowledgements the sender took before the abort leave the buffer (their marks are in
    // the file); lines whose acknowledgement is not yet counted stay.
    d.TcpReported();
    d.TcpGiven = 0;
    d.Sender.Reset(++d.TcpGeneration, {});
    for (TBuffer* buffer : {&d.Com, &d.Tcp}) {
        QString error;
        if (!buffer->Close(&error))
            qCCritical(lcForwarding).noquote() << "forwarding lines not kept on disk at the stop:" << error;
    }
}

bool TForwarder::OpenExternalCOM(QString* error)
{
    TImpl& d = *m_impl;
    QString reason;
    const bool ok = d.OpenCom(&reason);
    d.Settings.ExternalCOM.Started = ok;
    if (!ok) {
        qCWarning(lcForwarding).noquote() << "forwarding serial port:" << reason;
        if (error)
            *error = reason;
    }
    d.Host.SendStatusBar(3);
    return ok;
}

void TForwarder::CloseExternalCOM()
{
    TImpl& d = *m_impl;
    d.ComReopen.stop();
    d.CloseComPort();
    d.Settings.ExternalCOM.Started = false;
    d.Host.SendStatusBar(3);
}

bool TForwarder::ExternalCOMIsOpen() const
{
    return m_impl->ComOpen();
}

void TForwarder::ConnectExternalTCP(bool reportFailure)
{
    TImpl& d = *m_impl;
    d.Settings.ExternalTCP.Started = true;
    d.Settings.ExternalTCP.Reconnect = true;
    d.ReportConnectFailure = reportFailure;
    d.TcpUnreachableLogged = false;
    if (!d.LeaveOtherPeer() && d.TcpState == TImpl::TTcpState::Connecting)
        d.AbortTcp();
    d.TcpReconnect.stop();
    d.EnsureTcpConnection();
}

void TForwarder::FollowExternalTCPPeer()
{
    TImpl& d = *m_impl;
    if (!d.Settings.ExternalTCP.Reconnect || !d.LeaveOtherPeer())
        return;
    d.Host.SendStatusBar(4);
    d.EnsureTcpConnection();
}

void TForwarder::DisconnectExternalTCP()
{
    TImpl& d = *m_impl;
    d.Settings.ExternalTCP.Started = false;
    d.Settings.ExternalTCP.Reconnect = false;
    d.TcpReconnect.stop();
    d.TcpConnectTimeout.stop();
    d.AbortTcp();
    d.Host.SendStatusBar(4);
}

bool TForwarder::ExternalTCPIsConnected() const
{
    return m_impl->TcpConnected();
}

void TForwarder::BeginReports()
{
    TImpl& d = *m_impl;
    d.OpenTicket = ++d.LastTicket;
    d.OpenTicketLines = 0;
}

void TForwarder::ForwardEvent(const codec::TMyMessage& message, bool raised)
{
    TImpl& d = *m_impl;
    const std::string line = FormatEventLine(message, d.Identity());
    const std::uint64_t ticket = raised ? 0 : d.OpenTicket;
    if (d.ComSwitchedOn()) {
        d.Queue(d.Com, d.ComFullReported, "COM", line, ticket);
        d.KickCom();
    }
    if (d.TcpSwitchedOn()) {
        d.Queue(d.Tcp, d.TcpFullReported, "TCP", line, ticket);
        d.KickTcp();
    }
}

void TForwarder::DeleteComAndTCPList()
{
    TImpl& d = *m_impl;
    for (TBuffer* buffer : {&d.Com, &d.Tcp}) {
        if (!buffer->IsEmpty())
            buffer->Clear();
    }
    // An outstanding write is forgotten: its acknowledgement must not remove a later line.
    d.ComAckWindow.stop();
    d.ComOutstanding = false;
    d.ComState = TImpl::TComState::Idle;
    d.ResetTcpSender();
    d.Host.BroadcastSummary();
}

TBuffer& TForwarder::ComBuffer()
{
    return m_impl->Com;
}

TBuffer& TForwarder::TcpBuffer()
{
    return m_impl->Tcp;
}

TSoundState& TForwarder::SoundState()
{
    return m_impl->Sound;
}

void TForwarder::ResetSoundState()
{
    TImpl& d = *m_impl;
    const TSoundSettings& s = d.Settings.Sounds;
    d.Sound.ComSoundPending = !s.COMRepeatSound || !s.COMSoundEnabled;
    d.Sound.ComUnackCount = 0;
    d.Sound.ComRepeatCounter = 0;
    d.Sound.TcpSoundPending = !s.TCPRepeatSound || !s.TCPSoundEnabled;
    d.Sound.TcpRepeatCounter = 0;
}

namespace {

void RestartHeartbeat(QTimer& timer, int intervalMs, bool enabled, bool running)
{
    timer.stop();
    // A Qt timer of 0 ms would fire without pause: 0 means off.
    if (enabled && intervalMs > 0 && running)
        timer.start(intervalMs);
}

} // namespace

void TForwarder::SetComHeartbeat(int intervalMs, bool enabled)
{
    RestartHeartbeat(m_impl->ComHeartbeat, intervalMs, enabled, m_impl->Running);
}

void TForwarder::SetTcpHeartbeat(int intervalMs, bool enabled)
{
    RestartHeartbeat(m_impl->TcpHeartbeat, intervalMs, enabled, m_impl->Running);
}

bool TForwarder::ComHeartbeatActive() const
{
    return m_impl->ComHeartbeat.isActive();
}

bool TForwarder::TcpHeartbeatActive() const
{
    return m_impl->TcpHeartbeat.isActive();
}

bool TForwarder::SyncBuffers()
{
    return m_impl->SyncBuffers();
}

void TForwarder::CommitBuffers(std::function<void(bool durable)> done)
{
    m_impl->CommitBuffers(std::move(done));
}

bool TForwarder::StorageFailing() const
{
    return m_impl->StorageFailing;
}

QString TForwarder::WhyNot(std::size_t lines) const
{
    const TImpl& d = *m_impl;
    if (!d.ComSwitchedOn() && !d.TcpSwitchedOn())
        return {};
    if (d.StorageFailing && !d.TrialOpen)
        return d.StorageError;
    for (const auto& [on, buffer, path] : {std::tuple(d.ComSwitchedOn(), &d.Com, "serial"),
                                           std::tuple(d.TcpSwitchedOn(), &d.Tcp, "TCP")}) {
        if (on && buffer->Count() + lines > TBuffer::kCapacity)
            return QStringLiteral("the %1 forwarding buffer is full (%2 lines wait for the monitoring software)")
                .arg(QLatin1String(path))
                .arg(buffer->Count());
    }
    return {};
}

QString TForwarder::ComStatusKey() const
{
    return ExternalCOMIsOpen() ? QStringLiteral("ExternalCOMactive") : QStringLiteral("ExternalCOMinactive");
}

QString TForwarder::TcpStatusKey() const
{
    if (!m_impl->Settings.ExternalTCP.Reconnect)
        return QStringLiteral("ExternalTCPinactive");
    return ExternalTCPIsConnected() ? QStringLiteral("ExternalTCPactive") : QStringLiteral("ExternalTCPactive ");
}

} // namespace tarvo::engine
