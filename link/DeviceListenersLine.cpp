/*
 * Builds and reads the "DeviceListeners=" line: three fields for each kind (switch as 0 or 1,
 * port, how it runs as 0 to 2), TCP first, then UDP, then the text, joined by ";". For TCP
 * switched on at port 5000 and running fully, and UDP off at 5001, it gives
 * "DeviceListeners=1;5000;2;0;5001;0;" and the text.
 */
#include "link/DeviceListenersLine.h"

#include "link/DataExchange.h"

namespace tarvo::link {

namespace {

QStringList KindFields(const TListenerKindState& kind)
{
    return {kind.Started ? QStringLiteral("1") : QStringLiteral("0"), QString::number(kind.Port),
            QString::number(static_cast<int>(kind.Running))};
}

std::optional<TListenerKindState> KindOf(const TParamArray& f, qsizetype first)
{
    bool portOk = false;
    bool runningOk = false;
    const int port = f[first + 1].toInt(&portOk);
    const int running = f[first + 2].toInt(&runningOk);
    // Rejects a switch other than "0" or "1", a port outside 1 to 65535 and a running value
    // outside 0 to 2, so the cast below only ever yields Off, Partly or Fully.
    if ((f[first] != QLatin1String("0") && f[first] != QLatin1String("1")) || !portOk || port < 1 || port > 65535 ||
        !runningOk || running < 0 || running > 2)
        return std::nullopt;
    return TListenerKindState{f[first] == QLatin1String("1"), port, static_cast<TListenersRunning>(running)};
}

} // namespace

QString FormatDeviceListeners(const TDeviceListenersState& state)
{
    QString text = state.Text;
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    return QStringLiteral("DeviceListeners=") + (KindFields(state.TCP) + KindFields(state.UDP)).join(QLatin1Char(';')) +
           QLatin1Char(';') + text;
}

std::optional<TDeviceListenersState> ParseDeviceListeners(const QString& fields)
{
    const TParamArray f = SplitParams(fields);
    // The text is the seventh field; any fields after it are ignored.
    if (f.size() < 7)
        return std::nullopt;
    const auto tcp = KindOf(f, 0);
    const auto udp = KindOf(f, 3);
    if (!tcp || !udp)
        return std::nullopt;
    return TDeviceListenersState{*tcp, *udp, f[6]};
}

} // namespace tarvo::link
