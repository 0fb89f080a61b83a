/*
 * Maps stored serial settings between ordinals and display names, and turns a port name into a
 * Linux device path before a port is opened with them. The name tables are built once and shared;
 * an ordinal is a position in them, in the same order as the QSerialPort tables in OpenSerialPort,
 * where baud-rate ordinal 0 and flow-control ordinal 3 ("Custom") are refused. A port name is
 * either COMn, mapped to /dev/ttyS(n-1), or a device path of an accepted form; any other name
 * gives an empty path, and the open fails.
 */
#include "engine/SerialSettings.h"

#include <QRegularExpression>
#include <QSerialPort>

namespace tarvo::engine {

const QStringList& BaudRateNames()
{
    static const QStringList names = {"Custom", "110",   "300",   "600",   "1200",   "2400",   "4800",   "9600",
                                      "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
    return names;
}

const QStringList& ParityNames()
{
    static const QStringList names = {"None", "Odd", "Even", "Mark", "Space"};
    return names;
}

const QStringList& StopBitsNames()
{
    static const QStringList names = {"1", "1.5", "2"};
    return names;
}

const QStringList& DataBitsNames()
{
    static const QStringList names = {"5", "6", "7", "8"};
    return names;
}

const QStringList& FlowControlNames()
{
    static const QStringList names = {"Hardware", "Software", "None", "Custom"};
    return names;
}

// Compares the trimmed name without regard to letter case and returns the first matching position,
// so " even " looked up in ParityNames gives 2; no match gives nullopt.
std::optional<int> OrdinalOfName(const QStringList& names, const QString& name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

QString NameOfOrdinal(const QStringList& names, int ordinal)
{
    // An ordinal outside the table, such as -1 or 5 for ParityNames, gives an empty string instead
    // of an error.
    return ordinal >= 0 && ordinal < names.size() ? names[ordinal] : QString();
}

namespace {

std::optional<int> ComNumber(const QString& name)
{
    // Accepts COM1 to COM999 in any letter case; a leading zero, as in COM0 or COM01, does not
    // match.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = com.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

bool IsAcceptablePortName(const QString& name)
{
    if (ComNumber(name))
        return true;
    // Serial devices, their stable names under /dev/serial, and pseudo-terminals (virtual
    // serial ports).
    static const QRegularExpression device(
        QStringLiteral("^/dev/(tty[A-Za-z0-9_.-]+|serial/[A-Za-z0-9_./:+-]+|pts/[0-9]+)$"));
    if (!device.match(name).hasMatch())
        return false;
    // The pattern lets dots and slashes into serial/ names, so /dev/serial/../x would pass it;
    // refusing "." and ".." components keeps the path inside the named directory.
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
}

QString SerialDevicePath(const QString& name)
{
    // COM numbers count from 1 and ttyS devices from 0, so COM3 becomes /dev/ttyS2.
    if (const auto number = ComNumber(name))
        return QStringLiteral("/dev/ttyS%1").arg(*number - 1);
    return IsAcceptablePortName(name) ? name : QString();
}

bool OpenSerialPort(QSerialPort& port, const TSerialSettings& s, QString* error)
{
    const auto fail = [&](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Entry 0 stands for the custom rate, which the check below refuses.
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
    // Stop-bit ordinal 0 maps to one stop bit and 2 to two; 1 was refused above.
    const bool ok = port.setBaudRate(kBaudRates[s.BaudRate]) && port.setDataBits(kDataBits[s.DataBits]) &&
                    port.setParity(kParity[s.Parity]) &&
                    port.setStopBits(s.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
                    port.setFlowControl(kFlow[s.FlowControl]);
    if (!ok) {
        // Taken before close, so the message reports the failed setting.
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
    // Disconnects every signal of the port from the owner's slots before the close, so the owner
    // hears nothing more of it.
    port->disconnect(owner);
    port->close();
    port->deleteLater();
    port = nullptr;
}

} // namespace tarvo::engine
