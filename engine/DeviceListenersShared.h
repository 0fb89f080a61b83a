// What the TCP and the UDP listeners (engine/DeviceListenersTcp.h, DeviceListenersUdp.h)
// share: their log, the frames both relay rather than decode, and the owner of a
// descriptor the engine thread watches. Engine thread only.
#pragma once

#include "codec/FrameHeader.h"

#include "platform/ErrnoText.h"
#include "platform/UniqueFd.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcListeners)

namespace tarvo::engine {

// The frames that go to the windows (or to the engine's remote control) rather than to the
// decoder, on TCP and on UDP alike.
inline bool IsRelayedType(std::uint8_t type)
{
    return type == codec::kFrameTypeConfiguration || type == codec::kFrameTypeRemoteControl;
}

// A descriptor watched for reading on the owner's thread (a listener's socket, the epoll
// set of the device connections). The notifier goes before the descriptor closes, so it
// never watches a closed descriptor, nor one the system has handed out again meanwhile.
class TWatchedFd {
public:
    // The notifier is a child of `owner`, so it lives on the owner's thread, but it goes
    // with this object, which the owner outlives.
    TWatchedFd(platform::TUniqueFd fd, QObject& owner)
        : m_fd(std::move(fd)), m_notifier(std::make_unique<QSocketNotifier>(m_fd.Get(), QSocketNotifier::Read, &owner))
    {
    }
    TWatchedFd(const TWatchedFd&) = delete;
    TWatchedFd& operator=(const TWatchedFd&) = delete;

    int Fd() const { return m_fd.Get(); }
    // Until Close().
    QSocketNotifier& Notifier() const { return *m_notifier; }

    // Stops watching and closes the descriptor; false with the reason when the system
    // reports a failure of the close.
    bool Close(QString* reason = nullptr)
    {
        m_notifier.reset();
        int error = 0;
        if (m_fd.Close(&error))
            return true;
        if (reason)
            *reason = platform::ErrnoText(error);
        return false;
    }

private:
    platform::TUniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier; // after m_fd, so it goes first
};

} // namespace tarvo::engine
