/*
 * Opens a QSerialPort from stored serial settings, and releases one its owner is done with. Each
 * setting is an ordinal into a fixed table and is checked before anything is opened, so a refused
 * value leaves the port closed and yields a message through the optional `error`. Only after a
 * successful open are baud rate, data bits, parity, stop bits and flow control applied, in that
 * order.
 */
#include "engine/SerialPort.h"

#include <QSerialPort>

#include <iterator>

namespace tarvo::engine {

using link::SerialDevicePath;
using link::TSerialSettings;

bool OpenSerialPort(QSerialPort& port, const TSerialSettings& s, QString* error)
{
    // Stores the message only when the caller asked for one and yields false, so each check can
    // end with `return fail(...)`.
    const auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Indexed by the baud-rate ordinal; entry 0 is the custom rate, which the next check refuses,
    // so ordinal 7 gives 9600.
    static constexpr int kBaudRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                         14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    const QString device = SerialDevicePath(s.Port);
    if (device.isEmpty())
        return fail(QStringLiteral("\"%1\" is not a serial port").arg(s.Port));
    if (s.BaudRate <= 0 || s.BaudRate >= static_cast<int>(std::size(kBaudRates)))
        return fail(QStringLiteral("%1: a custom baud rate is not available").arg(s.Port));
    if (s.StopBits == 1)
        return fail(QStringLiteral("%1: 1.5 stop bits are not available on Linux").arg(s.Port));
    if (s.FlowControl == 3)
        return fail(QStringLiteral("%1: custom flow control is not available").arg(s.Port));
    static constexpr QSerialPort::DataBits kDataBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                          QSerialPort::Data7, QSerialPort::Data8};
    static constexpr QSerialPort::Parity kParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                      QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                      QSerialPort::SpaceParity};
    static constexpr QSerialPort::FlowControl kFlow[] = {QSerialPort::HardwareControl, QSerialPort::SoftwareControl,
                                                         QSerialPort::NoFlowControl};
    if (s.DataBits < 0 || s.DataBits > 3 || s.Parity < 0 || s.Parity > 4 || s.StopBits < 0 || s.StopBits > 2 ||
        s.FlowControl < 0)
        return fail(QStringLiteral("%1: invalid port settings").arg(s.Port));
    port.setPortName(device);
    if (!port.open(QIODevice::ReadWrite))
        return fail(QStringLiteral("cannot open %1 (%2): %3").arg(s.Port, device, port.errorString()));
    // The setters short-circuit, so the first one that fails stops the rest. Stop-bit ordinal 0
    // gives one stop bit and 2 gives two; 1 was refused above.
    const bool ok = port.setBaudRate(kBaudRates[s.BaudRate]) && port.setDataBits(kDataBits[s.DataBits]) &&
                    port.setParity(kParity[s.Parity]) &&
                    port.setStopBits(s.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
                    port.setFlowControl(kFlow[s.FlowControl]);
    if (!ok) {
        // Read before closing, so the message reports the failed setting.
        const QString reason = port.errorString();
        port.close();
        return fail(QStringLiteral("cannot set up %1 (%2): %3").arg(s.Port, device, reason));
    }
    return true;
}

void ReleaseSerialPort(QSerialPort*& port, QObject* owner)
{
    if (!port)
        return;
    // Cuts every connection from the port to the owner's slots before closing; deleteLater frees
    // the port once control is back in the event loop.
    port->disconnect(owner);
    port->close();
    port->deleteLater();
    port = nullptr;
}

} // namespace tarvo::engine
