// What the standalone receiver's windows do to their engine directly, beside the
// command-line link: start it when the main window is created, stop it after the window
// loop, and program a GPRS module over the device connection of an object. The panel has
// no engine and passes no such object; every other request goes over the link.
#pragma once

#include "codec/ProgrammingExchange.h"

#include <QString>

namespace tarvo::receiver {

using codec::TProgrammingDone;
using codec::TProgrammingFrames;
using codec::TProgrammingResult;

class IEngineControl {
public:
    virtual ~IEngineControl() = default;
    // Starts the engine from its settings and returns once it runs; false with the reason
    // when it cannot start.
    virtual bool StartEngine(QString* error) = 0;
    // Stops the engine, writing its buffers and settings; returns once it has stopped.
    virtual void StopEngine() = 0;
    // Whether the object (decimal number) holds an open device TCP connection.
    virtual bool HoldsDeviceConnection(const QString& objectId) = 0;
    // Binds the object's device connection for programming and sends the first frame; the
    // exchange then runs in the engine until `done` is called, on the engine's thread. False,
    // with nothing sent and `done` never called, when the object holds no open connection.
    virtual bool BindProgrammingConnection(const QString& objectId, TProgrammingFrames frames,
                                           TProgrammingDone done) = 0;
    // Ends the exchange, if one runs, without calling its `done`; the connection goes back
    // to reading frames. Returns once it has ended.
    virtual void EndProgramming() = 0;
};

} // namespace tarvo::receiver
