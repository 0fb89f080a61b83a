// One end of the in-process link (standalone receiver): the engine end and the window end
// each post their lines to the other's thread, in order, and share nothing but the channel
// through which they find each other.
#pragma once

#include "link/DataExchangeEnd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

namespace tarvo::link {

class TInProcessEnd;

// The two ends of the in-process link find each other through this; an end that goes
// away clears its slot under the mutex, so nothing is ever posted to a destroyed end.
struct TInProcessChannel {
    std::mutex Mutex;
    TInProcessEnd* EngineEnd = nullptr;
    TInProcessEnd* WindowEnd = nullptr;
};

class TInProcessEnd {
public:
    // TDataExchange::ConnectInProcess puts the end into its slot of `channel`.
    TInProcessEnd(const TLinkEnd& end, std::shared_ptr<TInProcessChannel> channel);
    // Clears the end's slot, before the object it is posted to goes.
    ~TInProcessEnd();
    TInProcessEnd(const TInProcessEnd&) = delete;
    TInProcessEnd& operator=(const TInProcessEnd&) = delete;

    // Whether the other end is still there.
    bool HasPeer() const;
    // From any thread: the line goes to the other end's thread, after those sent before
    // it; nowhere once the other end has gone.
    void DeliverToPeer(const QString& body);
    // The engine end's block of CR LF-ended lines, to the window end as one.
    void DeliverBlockToPeer(const QByteArray& lines);

private:
    // On the end's own thread: a line that the other end sent.
    void DispatchLocal(const QString& body);

    const TLinkEnd& End;
    std::shared_ptr<TInProcessChannel> Channel;
};

} // namespace tarvo::link
