/*
 * Routes each listed signal to the stop function on an event loop: OnSignal writes one byte into
 * the socket pair, and the notifier wakes on its read end, takes the byte and calls stop.
 */
#include "platform/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::platform {

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

TStopSignals::TStopSignals(std::initializer_list<int> stopSignals, std::function<void()> stop) : m_stop(std::move(stop))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
        char byte;
        // Reading the byte empties the socket, so the notifier does not fire again for the same
        // signal.
        [[maybe_unused]] const auto read = ::read(g_pipe[0], &byte, 1);
        m_stop();
    });
    for (const int signal : stopSignals)
        std::signal(signal, OnSignal);
}

TStopSignals::~TStopSignals()
{
    delete m_notifier;
}

} // namespace tarvo::platform
