// The in-process link between an engine end and a window end: each line is posted to the
// other end's thread under the channel's mutex, so it never reaches an end that has gone.
#include "link/DataExchangeInProcess.h"

#include <QList>

namespace tarvo::link {

namespace {

// Splits a block of CR LF-ended lines into its lines, without their CR LF.
QList<QByteArray> BlockLines(const QByteArray& lines)
{
    QList<QByteArray> split = lines.split('\n');
    split.removeLast(); // what follows the last LF: nothing
    for (QByteArray& line : split)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return split;
}

} // namespace

TInProcessEnd::TInProcessEnd(const TLinkEnd& end, std::shared_ptr<TInProcessChannel> channel)
    : End(end), Channel(std::move(channel))
{
}

TInProcessEnd::~TInProcessEnd()
{
    const std::lock_guard lock(Channel->Mutex);
    if (Channel->EngineEnd == this)
        Channel->EngineEnd = nullptr;
    if (Channel->WindowEnd == this)
        Channel->WindowEnd = nullptr;
}

bool TInProcessEnd::HasPeer() const
{
    const std::lock_guard lock(Channel->Mutex);
    return (End.Mode == TLinkMode::Engine ? Channel->WindowEnd : Channel->EngineEnd) != nullptr;
}

void TInProcessEnd::DeliverToPeer(const QString& body)
{
    const std::lock_guard lock(Channel->Mutex);
    TInProcessEnd* peer = End.Mode == TLinkMode::Engine ? Channel->WindowEnd : Channel->EngineEnd;
    if (!peer)
        return;
    QMetaObject::invokeMethod(peer->End.Self, [peer, body] { peer->DispatchLocal(body); }, Qt::QueuedConnection);
}

void TInProcessEnd::DeliverBlockToPeer(const QByteArray& lines)
{
    const std::lock_guard lock(Channel->Mutex);
    if (TInProcessEnd* peer = Channel->WindowEnd) {
        QMetaObject::invokeMethod(
            peer->End.Self,
            [peer, lines] {
                for (const QByteArray& line : BlockLines(lines))
                    peer->DispatchLocal(QString::fromUtf8(line));
            },
            Qt::QueuedConnection);
    }
}

void TInProcessEnd::DispatchLocal(const QString& body)
{
    if (End.Mode == TLinkMode::Window)
        End.DispatchEngineLine(body);
    else
        End.DispatchWindowLine(kNoLinkConnection, body);
}

} // namespace tarvo::link
