/*
 * Turns the engine's settings and state into log lines. At the start it reports the data and
 * settings files, the device listeners, and each forwarding path with the lines waiting in its
 * buffer, and warns when a path is off perhaps only because its settings were damaged. At the stop
 * it reports what still waits in each buffer file. While the engine runs, LogEngineLine passes
 * only non-ping events from the lines sent to the windows, TEventsNotKept throttles the warning
 * about events no path keeps, and LogForwardingSwitched compares a TForwardingPaths snapshot taken
 * before an operator's command with the current settings.
 */
#include "engine/EngineLog.h"

#include "engine/MainDM.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEngineLog, "tarvo.engine")

namespace tarvo::engine {

using link::TSettings;

namespace {

bool Addressed(const QString& host, int port)
{
    // A peer counts as addressed only with a non-empty host and a port from 1 to 65535, so port 0
    // or 70000 gives "no valid address" in TcpPeer and a bare "over TCP" in TcpPath.
    return !host.isEmpty() && port > 0 && port <= 65535;
}

bool Addressed(const link::TExternalTCPSettings& tcp)
{
    return Addressed(tcp.Host, tcp.Port);
}

QString TcpPeer(const QString& host, int port)
{
    return Addressed(host, port) ? QStringLiteral("%1:%2").arg(host).arg(port) : QStringLiteral("no valid address");
}

QString TcpPath(const TSettings& s)
{
    if (!Addressed(s.ExternalTCP))
        return QStringLiteral("over TCP");
    return QStringLiteral("over TCP to ") + TcpPeer(s.ExternalTCP.Host, s.ExternalTCP.Port);
}

QString ComPath(const TSettings& s)
{
    const QString& port = s.ExternalCOM.Port.Port;
    return port.isEmpty() ? QStringLiteral("over a serial port") : QStringLiteral("over the serial port %1").arg(port);
}

QString Listener(const char* kind, const link::TTCPConnectionInfo& info, bool active)
{
    if (!info.Started)
        return QStringLiteral("%1 off").arg(QLatin1String(kind));
    // A listener that is switched on but whose servers are not active gets the longer wording,
    // e.g. TCP on port 5000 reads "TCP port 5000 NOT listening yet ...".
    return active ? QStringLiteral("%1 port %2").arg(QLatin1String(kind)).arg(info.Port)
                  : QStringLiteral("%1 port %2 NOT listening yet (see above; tried again every few seconds)").arg(QLatin1String(kind)).arg(info.Port);
}

} // namespace

TForwardingPaths ForwardingPathsOn(const TSettings& settings)
{
    // TCP counts as on when either Reconnect or Started is set, the same test TImpl::TcpSwitchedOn
    // uses, so the log agrees with where ForwardEvent queues lines.
    return {settings.ExternalCOM.Started, settings.ExternalTCP.Reconnect || settings.ExternalTCP.Started,
            settings.ExternalTCP.Host, settings.ExternalTCP.Port};
}

QString NoForwardingPathText()
{
    return QStringLiteral("no forwarding path is on: events are acknowledged to their devices and shown, but neither "
                          "kept nor forwarded to the monitoring software; switch forwarding over TCP or a serial port "
                          "on in the options (Started under External TCP or External COM port)");
}

void TEventsNotKept::Note(std::int64_t monotonicMs)
{
    ++m_count;
    // Within kIntervalMs of the last warning only the count grows. For example, a first warning at
    // 0 ms, then events at 10000 and 20000 ms, raise m_count to 2 without logging. An event at
    // 3600000 ms then logs "3 more events were" and resets the count.
    if (m_saidAtMs && monotonicMs - *m_saidAtMs < kIntervalMs)
        return;
    if (!m_saidAtMs)
        qCWarning(lcEngineLog).noquote() << "no forwarding path is on: an event was acknowledged and shown, but not kept "
                                            "for the monitoring software; said again at most once an hour while events "
                                            "come";
    else
        qCWarning(lcEngineLog).noquote() << QStringLiteral("no forwarding path is on: %1 more %2 acknowledged and shown, "
                                                           "but not kept for the monitoring software")
                                                .arg(m_count)
                                                .arg(m_count == 1 ? QStringLiteral("event was")
                                                                  : QStringLiteral("events were"));
    // The count restarts after each warning, so the next one covers only events since this one;
    // the first warning carries no number.
    m_count = 0;
    m_saidAtMs = monotonicMs;
}

void LogEngineStart(TMainDataModule& engine)
{
    const TEngineOptions& options = engine.Options();
    const TSettings& s = engine.Settings();
    QString where = QStringLiteral("data in %1; settings in %2").arg(options.DataDir, options.Roots.GroupsFile);
    // The modem's file is named only when it differs from the groups file, so a shared file is not
    // reported twice.
    if (options.Roots.ModemFile != options.Roots.GroupsFile)
        where += QStringLiteral(" (the modem's in %1)").arg(options.Roots.ModemFile);
    qCInfo(lcEngineLog).noquote() << where;

    const TDeviceListeners& listeners = engine.Listeners();
    qCInfo(lcEngineLog).noquote() << "devices report on:"
                                  << Listener("TCP", s.TCPInfo, listeners.TCPServersActive()) + QStringLiteral(",")
                                  << Listener("UDP", s.UDPInfo, listeners.UDPServersActive());
    // Judged by the Started flags alone, whether or not the servers are active.
    if (!s.TCPInfo.Started && !s.UDPInfo.Started)
        qCWarning(lcEngineLog).noquote() << "no device listener is on: no device can report (Started and StartedUDP "
                                            "under TCPConnection)";

    TForwarder& forwarder = engine.Forwarder();
    const TForwardingPaths on = ForwardingPathsOn(s);
    // Three cases for TCP: not switched on, on with a valid peer (shown as host:port), or on with
    // no valid address.
    const QString tcp = !on.Tcp                      ? QStringLiteral("over TCP off")
                        : Addressed(s.ExternalTCP) ? TcpPath(s)
                                    : QStringLiteral("over TCP on, but to no valid address (IP and Port under "
                                                     "External TCP)");
    const QString com = on.Com ? ComPath(s) : QStringLiteral("over a serial port off");
    qCInfo(lcEngineLog).noquote() << QStringLiteral("forwarding to the monitoring software: %1 (lines waiting: %2), %3 "
                                                    "(lines waiting: %4)")
                                         .arg(tcp)
                                         .arg(forwarder.TcpBuffer().Count())
                                         .arg(com)
                                         .arg(forwarder.ComBuffer().Count());
    // Damage may have taken the switch that had a path on.
    const link::TSettingsStore& store = engine.Store();
    // Called only for a path that is off and whose section the store reports as possibly damaged;
    // the warning names that section and the groups file.
    const auto damaged = [&](const char* path, const char* section) {
        qCWarning(lcEngineLog).noquote() << QStringLiteral("forwarding %1 is off, perhaps only because its settings "
                                                           "section %2 in %3 was damaged; switch it on again if it "
                                                           "should be on")
                                                .arg(QLatin1String(path), QLatin1String(section),
                                                     options.Roots.GroupsFile);
    };
    if (!on.Tcp && store.ExternalTCPMayBeDamaged())
        damaged("over TCP", "External TCP");
    if (!on.Com && store.ExternalCOMMayBeDamaged())
        damaged("over a serial port", "External COM port");
    if (!on.Any())
        qCWarning(lcEngineLog).noquote() << NoForwardingPathText();
}

void LogEngineStop(TMainDataModule& engine)
{
    TForwarder& forwarder = engine.Forwarder();
    // Count() yields std::size_t for %zu, and the buffer file names are C strings for %s.
    qCInfo(lcEngineLog, "stopped; lines waiting for the monitoring software: %zu in %s, %zu in %s",
           forwarder.TcpBuffer().Count(), TForwarder::kTcpBufferFile, forwarder.ComBuffer().Count(),
           TForwarder::kComBufferFile);
}

void LogEngineLine(const QString& line)
{
    // A message for the windows ("Msg=") is not logged again: what it tells was logged
    // where it happened, in the log's own words.
    if (!line.startsWith(QLatin1String("EventsMmo.Lines.Add=")))
        return;
    // A ping is no event: the service counts pings per interval instead, so a flood of
    // pings costs no log line each.
    const QStringView text = QStringView(line).mid(20);
    // mid(20) drops exactly the 20 characters of "EventsMmo.Lines.Add="; lines holding the ping
    // marker are skipped.
    if (!text.contains(QLatin1String(" - PING ! Object: ")))
        qCInfo(lcEngineLog).noquote() << text;
}

void LogForwardingSwitched(TMainDataModule& engine, TForwardingPaths before)
{
    const TSettings& s = engine.Settings();
    const TForwardingPaths now = ForwardingPathsOn(s);
    const auto say = [](const QString& change, std::size_t waiting) {
        qCInfo(lcEngineLog).noquote()
            << QStringLiteral("forwarding %1, after the operator's change; lines waiting: %2").arg(change).arg(waiting);
    };
    const auto onOff = [](bool on) { return on ? QStringLiteral(" is on now") : QStringLiteral(" is off now"); };
    const std::size_t tcpWaiting = engine.Forwarder().TcpBuffer().Count();
    // A TCP switch takes precedence over a peer change. A new host or port is reported only while
    // TCP stays on, so switching on with a new peer gives one line, not two.
    if (now.Tcp != before.Tcp)
        say(TcpPath(s) + onOff(now.Tcp), tcpWaiting);
    else if (now.Tcp && (now.TcpHost != before.TcpHost || now.TcpPort != before.TcpPort))
        say(QStringLiteral("over TCP now goes to %1 (was %2)")
                .arg(TcpPeer(now.TcpHost, now.TcpPort), TcpPeer(before.TcpHost, before.TcpPort)),
            tcpWaiting);
    if (now.Com != before.Com)
        say(ComPath(s) + onOff(now.Com), engine.Forwarder().ComBuffer().Count());
    // Fires only on the step from some path on to none, not on every later command while none is
    // on.
    if (before.Any() && !now.Any())
        qCWarning(lcEngineLog).noquote() << NoForwardingPathText();
}

} // namespace tarvo::engine
