/*
 * Builds the window, switches it to hosted mode and attaches the host's send function, then hands
 * ownership to the caller.
 */
#include "configurator/HostedWindow.h"

namespace tarvo::configurator {

std::unique_ptr<TMainFormFrm> CreateHostedWindow(TMainFormSetup setup, QWidget* parent,
                                                 std::function<void(const QByteArray&)> send)
{
    auto window = std::make_unique<TMainFormFrm>(std::move(setup), parent);
    window->SetHostedMode(true);
    window->SetHostSend(std::move(send));
    return window;
}

} // namespace tarvo::configurator
