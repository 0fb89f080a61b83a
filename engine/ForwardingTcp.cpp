// The TCP path's control on the engine thread. The socket is TTcpSender's, on a thread of
// its own; here are the decisions: connecting to the settings' peer (names looked up on this
// thread) and again after a failure or a closed connection, the copies of the buffer's
// lines the sender gets, the acknowledgement wait of the write in flight, and what the
// sender's reports change (acknowledged lines leave the buffer, connection events).
#include "engine/ForwarderImpl.h"

#include "link/LinkFields.h"

#include <chrono>

#include <QHostInfo>

namespace tarvo::engine {

using link::TExternalTCPSettings;

void TForwarder::TImpl::EnsureTcpConnection()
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
bool TForwarder::TImpl::LeaveOtherPeer()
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
void TForwarder::TImpl::AbortTcp()
{
    ++TcpAttempt;
    Sender.Abort();
    TcpState = TTcpState::Unconnected;
    TcpAckWait.stop();
    TcpWriteId = 0;
}

void TForwarder::TImpl::TcpAttemptFailed()
{
    if (TcpConnectTimeout.isActive())
        TcpConnectFailed("refused, or the address cannot be reached");
    else
        TcpState = TTcpState::Unconnected;
}

void TForwarder::TImpl::TcpConnectFailed(const char* why)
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
        Host.BroadcastLine(QStringLiteral("Msg=") + link::linkfields::kCannotStartExternalTCP.toString());
    }
    if (Settings.ExternalTCP.Reconnect && Running)
        TcpReconnect.start(Timings.TcpReconnectDelayMs);
}

QString TForwarder::TImpl::StationAddress() const
{
    return QStringLiteral("%1:%2").arg(Settings.ExternalTCP.Host).arg(Settings.ExternalTCP.Port);
}

void TForwarder::TImpl::OnTcpConnected()
{
    TcpConnectTimeout.stop();
    ReportConnectFailure = false;
    TcpUnreachableLogged = false;
    TcpState = TTcpState::Connected;
    qCInfo(lcForwarding, "connected to the monitoring software at %s; lines waiting: %zu",
           qPrintable(StationAddress()), Tcp.Count());
    Host.SendStatusBar(4);
}

void TForwarder::TImpl::TcpDisconnected()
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
void TForwarder::TImpl::KickTcp()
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
std::size_t TForwarder::TImpl::TcpSendable(std::size_t from) const
{
    const std::size_t sendable = Tcp.FirstHeld(from);
    if (Tcp.File().isEmpty() || StorageFailing)
        return sendable;
    return std::min(sendable, std::max(from, Tcp.Synced()));
}

std::vector<TTcpSender::TLine> TForwarder::TImpl::TcpCopies(std::size_t from, std::size_t to) const
{
    std::vector<TTcpSender::TLine> lines;
    lines.reserve(to - from);
    for (std::size_t i = from; i < to; ++i)
        lines.push_back({Tcp.Line(i), i < Tcp.Synced()});
    return lines;
}

// A write of the head made now waits TcpAckWaitMs for its 0x06.
void TForwarder::TImpl::AckWaitFor(std::uint64_t writeId)
{
    if (writeId == 0)
        return;
    TcpWriteId = writeId;
    TcpAckWait.start(Timings.TcpAckWaitMs);
}

// The sender gets the whole buffer anew (at the start, after the buffer was emptied):
// its acknowledgements from before count no more.
void TForwarder::TImpl::ResetTcpSender()
{
    const std::size_t sendable = TcpSendable(0);
    TcpGiven = sendable;
    TcpAckWait.stop();
    TcpWriteId = 0;
    AckWaitFor(Sender.Reset(++TcpGeneration, TcpCopies(0, sendable)));
}

void TForwarder::TImpl::TcpReported()
{
    TTcpSender::TReport report = Sender.TakeReport();
    if (report.Generation == TcpGeneration && report.Acknowledged > 0) {
        const std::size_t acknowledged = std::min(report.Acknowledged, TcpGiven);
        Tcp.DeleteFirst(acknowledged);
        TcpGiven -= acknowledged;
        CompactLater();
        FlushMarksLater();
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
void TForwarder::TImpl::TcpAckWaitEnded()
{
    if (TcpConnected() && TcpWriteId != 0)
        AckWaitFor(Sender.Resend(TcpWriteId));
    else
        EnsureTcpConnection();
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

link::TStationState TForwarder::StationState() const
{
    if (!m_impl->Settings.ExternalTCP.Reconnect)
        return link::TStationState::Off;
    return ExternalTCPIsConnected() ? link::TStationState::Connected : link::TStationState::Away;
}

} // namespace tarvo::engine
