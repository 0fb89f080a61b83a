// Forwarding's heartbeats: one timer a path, on the path's own interval while forwarding
// runs; at each tick a heartbeat line is queued when the path's buffer is empty and its
// peer is open. An interval of 0 switches a path's heartbeat off.
#include "engine/ForwarderImpl.h"

namespace tarvo::engine {

void TForwarder::TImpl::Heartbeat(TBuffer& buffer, bool& fullReported, const char* path, bool open)
{
    if (open && buffer.IsEmpty()) {
        Queue(buffer, fullReported, path, FormatHeartbeatLine(Identity()));
        KickCom();
        KickTcp();
    }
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

} // namespace tarvo::engine
