// GPRS programming over a device connection: the programming session's view of the
// connection (engine/ProgrammingSession.h) and the binding of the session to it.
#include "engine/DeviceListenersImpl.h"

namespace tarvo::engine {

QByteArray* TDeviceListeners::TImpl::Unread(codec::TConnectionId id)
{
    const auto it = Connections.find(id);
    return it == Connections.end() ? nullptr : &it->second.Buffer;
}

std::string TDeviceListeners::TImpl::PeerIP(codec::TConnectionId id) const
{
    const auto it = Connections.find(id);
    return it == Connections.end() ? std::string() : it->second.PeerIP;
}

bool TDeviceListeners::BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                                       codec::TProgrammingDone done)
{
    TImpl& d = *m_impl;
    EndProgramming();
    if (!IsConnected(connection))
        return false;
    // A frame begun before the binding could only end in the module's text.
    d.Connections.at(connection).Buffer.clear();
    return d.Programming.Bind(connection, std::move(frames), std::move(done));
}

bool TDeviceListeners::WriteProgrammingLine(std::string_view text)
{
    return m_impl->Programming.Write(text);
}

void TDeviceListeners::EndProgramming()
{
    // While bound, every byte that came went to the answers; the next bytes are frames.
    m_impl->Programming.End();
}

bool TDeviceListeners::IsProgrammingConnected() const
{
    const codec::TConnectionId bound = m_impl->Programming.Connection();
    return bound != codec::kNoConnection && IsConnected(bound);
}

} // namespace tarvo::engine
