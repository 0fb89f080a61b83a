// Field forms shared by both ends of the command-line link.
#pragma once

#include "link/DataExchange.h"
#include "link/SerialSettings.h"
#include "link/Settings.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace tarvo::link::linkfields {

// Object times travel as whole seconds since 1970; this value stands for "never" (the
// local date-time 0, 30 December 1899).
constexpr qint64 kSecondsNever = -2209161600LL;
constexpr double kDaysTo1970 = 25569.0; // 1 January 1970 in days since 30 December 1899

// The local date-time (days since 30 December 1899; 0 never) of a link time.
inline double DateTimeOfLinkSeconds(qint64 seconds)
{
    return seconds == kSecondsNever ? 0.0 : static_cast<double>(seconds) / 86400.0 + kDaysTo1970;
}

// "MainStatusBar.Panels[n].Text=", the start of a status-bar panel's line.
inline QString StatusPanelPrefix(int panel)
{
    return QStringLiteral("MainStatusBar.Panels[%1].Text=").arg(panel);
}

// The panel (0 to 3) of a status-bar line and where its text begins; none for any other line.
inline std::optional<std::pair<int, qsizetype>> StatusPanelOf(QStringView line)
{
    constexpr QStringView head = u"MainStatusBar.Panels[";
    constexpr QStringView tail = u"].Text=";
    if (!line.startsWith(head) || line.size() < head.size() + 1 + tail.size())
        return std::nullopt;
    const int panel = line[head.size()].digitValue();
    if (panel < 0 || panel > 3 || line.mid(head.size() + 1, tail.size()) != tail)
        return std::nullopt;
    return std::pair<int, qsizetype>{panel, head.size() + 1 + tail.size()};
}

// A text of the log as a box shows it: a "Msg=" line holding a sentence.
inline QString MessageLine(const QString& text)
{
    return QStringLiteral("Msg=") + text.left(1).toUpper() + text.mid(1) + QLatin1Char('.');
}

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

// The most lines a forwarding buffer of the engine holds: the largest count the "Summary="
// line and the windows' status panels carry.
inline constexpr int kForwardingBufferLines = 1000;

// The "Msg=" text by which the engine says that the monitoring software's TCP station did not
// answer when forwarding over TCP started. The engine keeps connecting; once the station is
// connected the windows take the box down.
inline constexpr QStringView kCannotStartExternalTCP = u"Cannot start external TCP !!!";

// The "Msg=" text with which the engine refuses a window's "SetConf=" for an object that
// another window configures. The window that asked closes its configurator on it, and a
// window that does not know the text still shows it.
inline QString ConfiguredElsewhereText(const QString& objectNumber)
{
    return QStringLiteral("Object %1 is being configured from another window.").arg(objectNumber);
}

// The object number (as the engine wrote it, 4 hexadecimal digits) of such a text; none
// for any other text.
inline std::optional<QString> ConfiguredElsewhereObject(const QString& text)
{
    constexpr QStringView head = u"Object ";
    constexpr QStringView tail = u" is being configured from another window.";
    constexpr qsizetype digits = 4;
    if (text.size() != head.size() + digits + tail.size() || !text.startsWith(head) || !text.endsWith(tail))
        return std::nullopt;
    const QString number = text.mid(head.size(), digits);
    for (const QChar c : number) {
        if ((c < QLatin1Char('0') || c > QLatin1Char('9')) && (c < QLatin1Char('A') || c > QLatin1Char('F')))
            return std::nullopt;
    }
    return number;
}

// The "Msg=" text with which the engine refuses a window's removal of an object that
// another window configures.
inline QString RemovalRefusedText(const QString& objectNumber)
{
    return QStringLiteral("Object %1 cannot be removed: it is being configured from another window.")
        .arg(objectNumber);
}

// Applies the fields of a line that are present and valid, each on its own.
class TFieldReader {
public:
    explicit TFieldReader(TParamArray fields) : m_fields(std::move(fields)) {}

    bool Has(qsizetype index) const { return index < m_fields.size(); }
    void Number(qsizetype index, int& target, int minimum = 0) const
    {
        const int value = ParamInt(m_fields, index, minimum - 1);
        if (Has(index) && value >= minimum)
            target = value;
    }
    void Port(qsizetype index, int& target) const
    {
        const int value = ParamInt(m_fields, index, 0);
        if (value >= 1 && value <= 65535)
            target = value;
    }
    void Flag(qsizetype index, bool& target) const
    {
        if (Has(index))
            target = m_fields[index] == QLatin1String("1");
    }
    void Text(qsizetype index, QString& target) const
    {
        if (Has(index) && !HasControl(m_fields[index]))
            target = m_fields[index];
    }
    void Serial(qsizetype first, TSerialSettings& target) const
    {
        if (!Has(first + 5))
            return;
        Text(first, target.Port);
        Number(first + 1, target.BaudRate);
        Number(first + 2, target.Parity);
        Number(first + 3, target.StopBits);
        Number(first + 4, target.DataBits);
        Number(first + 5, target.FlowControl);
    }
    const QString& operator[](qsizetype index) const { return m_fields[index]; }

private:
    TParamArray m_fields;
};

} // namespace tarvo::link::linkfields
