// What the standalone receiver's windows do to their engine directly, beside the
// command-line link: start it when the main window is created, stop it after the window
// loop, and write a line to the programming port. The panel has no engine and passes no
// such object; every other request goes over the link.
#pragma once

#include <QString>

namespace tarvo::receiver {

class IEngineControl {
public:
    virtual ~IEngineControl() = default;
    // Starts the engine from its settings and returns once it runs; false with the reason
    // when it cannot start.
    virtual bool StartEngine(QString* error) = 0;
    // Stops the engine, writing its buffers and settings; returns once it has stopped.
    virtual void StopEngine() = 0;
    // One line to the GPRS programming port; false when it could not be written.
    virtual bool WriteProgrammingLine(const QString& text) = 0;
};

} // namespace tarvo::receiver
