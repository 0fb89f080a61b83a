// Forwarding's commit and wiring: the buffers' files (loading them at the start, appending,
// the group flush on TFlusher's thread, compaction, the storage episodes), the tickets that
// hold a report's lines until they are durable, and the public face of TForwarder that
// starts, stops and feeds both paths. The paths themselves are in ForwardingSerial.cpp and
// ForwardingTcp.cpp (engine/ForwarderImpl.h lists the parts).
#include "engine/Forwarding.h"
#include "engine/ForwarderImpl.h"

#include "link/AlarmSoundFiles.h"

#include <tuple>

#include <QPointer>

Q_LOGGING_CATEGORY(lcForwarding, "tarvo.forwarding")

namespace tarvo::engine {

using link::TSettings;

namespace {

std::string Std(const QString& text)
{
    return text.toStdString();
}

} // namespace

TForwarder::TImpl::TImpl(TForwarder* self, TSettings& settings, IForwardingHost& host, ISoundPlayer* player,
                         const QString& dataDir)
    : Self(self), Settings(settings), Host(host), Player(player),
      Sender(
          [self] {
              // Pending calls to a deleted forwarder are dropped by Qt; the sender's thread
              // ends before the forwarder is deleted.
              QMetaObject::invokeMethod(self, [self] { self->m_impl->TcpReported(); }, Qt::QueuedConnection);
          },
          Tcp.Journal())
{
    for (QTimer* t : {&ComPause, &ComAckWindow, &ComReopen, &TcpAckWait, &TcpConnectTimeout, &TcpReconnect,
                      &SyncSoon, &Compaction, &MarkFlush, &StorageRetry, &StorageQuiet})
        t->setSingleShot(true);
    if (!dataDir.isEmpty()) {
        SoundFolders = link::SoundFolders(dataDir, {});
        Com.SetFile(dataDir + QLatin1Char('/') + QLatin1String(kComBufferFile));
        Tcp.SetFile(dataDir + QLatin1Char('/') + QLatin1String(kTcpBufferFile));
    }
    // The flushes of marks go to the flusher's thread, so the lines go on meanwhile. The
    // sender's thread, which hands them over, ends before the flusher does.
    for (TBuffer* buffer : {&Com, &Tcp}) {
        buffer->Journal()->SetFlushPoster(
            [this, buffer](const TAckJournal::TMarkFlush& flush, std::function<void(bool)> done) {
                SubmitMarkFlush(*buffer, flush, std::move(done));
            });
    }
}

TLineIdentity TForwarder::TImpl::Identity() const
{
    return {Std(Settings.Identifiers.ReceiverNr), Std(Settings.Identifiers.LineNr),
            Std(Settings.Identifiers.Classificator)};
}

// The state of the buffer files. A failure refuses reports; only a write that went
// through (`wrote`) takes them again, since a file with nothing to write says nothing
// of the disk. The log tells of the first failure of an episode and of its end, once the
// files have been written for StorageQuietMs without a failure; the host hears of each
// change.
void TForwarder::TImpl::StorageResult(const QString& failure, bool wrote)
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

void TForwarder::TImpl::StorageEpisodeEnded()
{
    if (StorageFailing || !StorageEpisode)
        return;
    StorageEpisode = false;
    qCInfo(lcForwarding) << "forwarding lines are kept on disk again";
}

bool TForwarder::TImpl::WorkToWrite() const
{
    return Com.HasUnsyncedLines() || Com.FlushDue() || Tcp.HasUnsyncedLines() || Tcp.FlushDue();
}

// While the files cannot be written: lines waiting to be written are tried again; with
// none, the next report is let through to try.
void TForwarder::TImpl::RetryStorage()
{
    if (WorkToWrite())
        SyncBuffers();
    else if (StorageFailing)
        TrialOpen = true;
}

// Makes every queued line durable in place; false while a buffer cannot be written.
bool TForwarder::TImpl::SyncBuffers()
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
void TForwarder::TImpl::CommitBuffers(std::function<void(bool)> done)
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

void TForwarder::TImpl::StartFlush()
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

void TForwarder::TImpl::FlushEnded(const TFlusher::TResult& result)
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
void TForwarder::TImpl::Finish(std::vector<TCommit> commits, bool ok)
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
void TForwarder::TImpl::SyncLater()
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
void TForwarder::TImpl::CompactLater()
{
    if (Running && !Compaction.isActive())
        Compaction.start(Timings.CompactionDelayMs);
}

// The marks of acknowledged lines reach the disk within MarkFlushMs of the first one not
// yet there, on the flusher's thread, while the lines go on (and every few marks, handed
// over by whoever writes them: TAckJournal): a power cut sends again only the lines of the
// marks it took, never every line since the last report.
void TForwarder::TImpl::FlushMarksLater()
{
    if (Running && !MarkFlush.isActive() && (Com.Journal()->MarksDue() || Tcp.Journal()->MarksDue()))
        MarkFlush.start(Timings.MarkFlushMs);
}

void TForwarder::TImpl::FlushMarks()
{
    for (TBuffer* buffer : {&Com, &Tcp}) {
        const std::shared_ptr<TAckJournal>& journal = buffer->Journal();
        if (const auto marks = journal->TakeMarkFlush()) {
            SubmitMarkFlush(*buffer, *marks, [journal, marks = *marks](bool ok) {
                if (ok)
                    journal->MarksFlushed(marks);
            });
        }
    }
}

void TForwarder::TImpl::SubmitMarkFlush(TBuffer& buffer, const TAckJournal::TMarkFlush& flush,
                                        std::function<void(bool ok)> journalDone)
{
    QPointer<TForwarder> self(Self);
    Flusher.Submit({{flush.Fd, buffer.File(), false}},
                   [self, &buffer, journalDone = std::move(journalDone)](const TFlusher::TResult& result) {
                       journalDone(result.Ok);
                       QMetaObject::invokeMethod(
                           self.data(),
                           [self, &buffer, result] {
                               if (self)
                                   self->m_impl->MarkFlushEnded(buffer, result);
                           },
                           Qt::QueuedConnection);
                   });
}

// A failed flush leaves its marks waiting for the disk: they are flushed again on the
// timer, not only at the next acknowledgement, which may never come. Said once per
// episode, and its end.
void TForwarder::TImpl::MarkFlushEnded(TBuffer& buffer, const TFlusher::TResult& result)
{
    bool& failing = &buffer == &Com ? ComMarksFailing : TcpMarksFailing;
    if (result.Ok) {
        if (std::exchange(failing, false))
            qCInfo(lcForwarding).noquote() << "the acknowledgement marks reach the disk again in" << buffer.File();
        return;
    }
    if (!std::exchange(failing, true))
        qCWarning(lcForwarding).noquote()
            << QStringLiteral("the acknowledgement marks cannot be flushed to disk: %1; a power cut now would send "
                              "their lines again, and the flush is tried again every %2 s")
                   .arg(result.Error)
                   .arg(Timings.MarkFlushMs / 1000.0);
    FlushMarksLater();
}

void TForwarder::TImpl::CompactBuffers()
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
void TForwarder::TImpl::Queue(TBuffer& buffer, bool& fullReported, const char* path, std::string line,
                              std::uint64_t ticket)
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

void TForwarder::TImpl::LoadBufferFile(TBuffer& buffer, const char* name)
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
            if (d.OpenCom(&error)) {
                qCInfo(lcForwarding).noquote() << "forwarding serial port" << d.Settings.ExternalCOM.Port.Port << "opened";
                d.Host.SendStatusBar(3);
            } else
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
    connect(&d.MarkFlush, &QTimer::timeout, this, [&d] { d.FlushMarks(); });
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
                      &d.TcpAckWait, &d.TcpConnectTimeout, &d.SyncSoon, &d.Compaction, &d.MarkFlush, &d.StorageRetry,
                      &d.StorageQuiet})
        t->stop();
    d.CloseComPort();
    d.AbortTcp();
    d.ComAlarmRings = 0;
    d.TcpAlarmRings = 0;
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

} // namespace tarvo::engine
