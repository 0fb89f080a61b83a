// Serial port settings as they travel on the link (ordinals of the serial component's
// enumerations) and as the settings store holds them (the component's names for them).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::link {

struct TSerialSettings {
    QString Port = QStringLiteral("COM1");
    int BaudRate = 7;    // 0 custom, 1 110 ... 7 9600 ... 15 256000
    int Parity = 0;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int StopBits = 0;    // 0 one, 1 one and a half, 2 two
    int DataBits = 3;    // 0 five, 1 six, 2 seven, 3 eight
    int FlowControl = 2; // 0 hardware, 1 software, 2 none, 3 custom

    bool operator==(const TSerialSettings&) const = default;
};

// The stored names, indexed by ordinal.
const QStringList& BaudRateNames();
const QStringList& ParityNames();
const QStringList& StopBitsNames();
const QStringList& DataBitsNames();
const QStringList& FlowControlNames();

// The ordinal of a stored name, matched without regard to case; no value when unknown.
std::optional<int> OrdinalOfName(const QStringList& names, const QString& name);
// The stored name of an ordinal; empty when out of range.
QString NameOfOrdinal(const QStringList& names, int ordinal);

// Port names become device paths the engine opens, so only serial devices are accepted:
// "/dev/tty...", "/dev/serial/..." (without "..") and "/dev/pts/n" paths, or "COMn"
// (n from 1), which stands for /dev/ttyS(n-1).
bool IsAcceptablePortName(const QString& name);
// The device path of an acceptable name; empty for any other name.
QString SerialDevicePath(const QString& name);

} // namespace tarvo::link
