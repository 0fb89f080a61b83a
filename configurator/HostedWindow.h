// The configurator window as a host program opens it for one device: hosted (remote mode
// only, the connection-mode choice locked), its frames leaving through the host's send
// function. The receiver's built-in configurator and the plug-in library's modal window
// are both made here; what differs between them is in the setup. Window thread only.
#pragma once

#include "configurator/Main.h"

#include <QByteArray>

#include <functional>
#include <memory>

class QWidget;

namespace tarvo::configurator {

// The window (which makes its link CurrentLink), ready to be shown modally; `send` gets
// every frame the link sends.
std::unique_ptr<TMainFormFrm> CreateHostedWindow(TMainFormSetup setup, QWidget* parent,
                                                 std::function<void(const QByteArray&)> send);

} // namespace tarvo::configurator
