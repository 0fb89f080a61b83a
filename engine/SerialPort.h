// The engine's serial ports (the forwarding port and the modems), opened with the stored
// serial settings (link/SerialSettings.h). Engine thread only.
#pragma once

#include "link/SerialSettings.h"

#include <QString>

class QObject;
class QSerialPort;

namespace tarvo::engine {

// Opens `port` with the stored serial settings. Values Linux cannot do (1.5 stop bits,
// "custom" flow or baud rate) and names that are no serial device fail with a message.
bool OpenSerialPort(QSerialPort& port, const link::TSerialSettings& settings, QString* error);
// Closes an owner's port: the owner hears nothing more of it, and it is deleted once
// its pending signals are through; `port` becomes null.
void ReleaseSerialPort(QSerialPort*& port, QObject* owner);

} // namespace tarvo::engine
