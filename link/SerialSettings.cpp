/*
 * Holds the stored names of the serial settings, each list indexed by the ordinal the link
 * carries, and converts between a name and its ordinal. It also checks port names and turns them
 * into device paths: "COMn" maps to /dev/ttyS(n-1), and any other name must be a serial device
 * path. Each list is a function-local static, built on first use and shared by every caller.
 */
#include "link/SerialSettings.h"

#include <QRegularExpression>

namespace tarvo::link {

const QStringList& BaudRateNames()
{
    // Ordinal 0 is "Custom", so "9600" sits at ordinal 7 and "256000" at 15.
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
    // "None" sits at ordinal 2, which is TSerialSettings' default FlowControl.
    static const QStringList names = {"Hardware", "Software", "None", "Custom"};
    return names;
}

std::optional<int> OrdinalOfName(const QStringList& names, const QString& name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Only the looked-up name is trimmed, not the list entries, and the first match wins: "
        // even " gives 2.
        if (names[i].compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

QString NameOfOrdinal(const QStringList& names, int ordinal)
{
    // A negative ordinal or one at or past the list's size gives an empty string.
    return ordinal >= 0 && ordinal < names.size() ? names[ordinal] : QString();
}

namespace {

// Accepts numbers 1 to 999 without a leading zero, so "COM0" and "COM01" give no value, while
// "com12" gives 12.
std::optional<int> ComNumber(const QString& name)
{
    // Anchored to the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression com(QRegularExpression::anchoredPattern(QStringLiteral("COM([1-9][0-9]{0,2})")),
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
    static const QRegularExpression device(QRegularExpression::anchoredPattern(
        QStringLiteral("/dev/(tty[A-Za-z0-9_.-]+|serial/[A-Za-z0-9_./:+-]+|pts/[0-9]+)")));
    if (!device.match(name).hasMatch())
        return false;
    // The serial/ pattern allows dots and slashes, so "/dev/serial/../x" passes the pattern;
    // splitting on '/' refuses any "." or ".." segment.
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
}

QString SerialDevicePath(const QString& name)
{
    // "COM1" gives /dev/ttyS0 and "COM12" gives /dev/ttyS11; other acceptable names come back
    // unchanged.
    if (const auto number = ComNumber(name))
        return QStringLiteral("/dev/ttyS%1").arg(*number - 1);
    return IsAcceptablePortName(name) ? name : QString();
}

} // namespace tarvo::link
