// GPRS programming over a device connection: the programming session's view of the
// connection (engine/ProgrammingSession.h) and the binding of the session to it.
#include "engine/DeviceListenersTcp.h"

namespace tarvo::engine {

QByteArray* TTcpListeners::Unread(codec::TConnectionId id)
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : &it->second.Buffer;
}

std::string TTcpListeners::PeerIP(codec::TConnectionId id) const
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? std::string() : it->second.PeerIP;
}

bool TTcpListeners::BindProgramming(codec::TConnectionId connection, codec::TProgrammingFrames frames,
                                    codec::TProgrammingDone done)
{
    EndProgramming();
    if (!IsConnected(connection))
        return false;
    // A frame begun before the binding could only end in the module's text.
    m_connections.at(connection).Buffer.clear();
    return m_programming.Bind(connection, std::move(frames), std::move(done));
}

bool TTcpListeners::WriteProgrammingLine(std::string_view text)
{
    return m_programming.Write(text);
}

void TTcpListeners::EndProgramming()
{
    // While bound, every byte that came went to the answers; the next bytes are frames.
    m_programming.End();
}

bool TTcpListeners::IsProgrammingConnected() const
{
    const codec::TConnectionId bound = m_programming.Connection();
    return bound != codec::kNoConnection && IsConnected(bound);
}

} // namespace tarvo::engine
