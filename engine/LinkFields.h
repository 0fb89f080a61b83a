// Field forms shared by both ends of the command-line link.
#pragma once

#include "engine/SerialSettings.h"
#include "engine/Settings.h"

#include <QString>
#include <QStringList>

namespace tarvo::engine::linkfields {

inline QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

inline bool HasControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

// Port name, then the ordinals of baud rate, parity, stop bits, data bits, flow control.
inline QStringList SerialFields(const TSerialSettings& s)
{
    return {s.Port,
            QString::number(s.BaudRate),
            QString::number(s.Parity),
            QString::number(s.StopBits),
            QString::number(s.DataBits),
            QString::number(s.FlowControl)};
}

// The twelve event switches; character k is bit k - 1 of EventGenerationSwitches.
inline QString Switches(const TMessageReceivingSettings& mr)
{
    QString text;
    for (const bool on : mr.EventEnabled)
        text += on ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

} // namespace tarvo::engine::linkfields
