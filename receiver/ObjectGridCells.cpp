/*
 * Turns an object record into the text of each grid cell and chooses the state cell's colour.
 * ObjectCellText handles one column and ObjectRowTexts builds a whole row from it. The date and
 * device-name conversions come from the context, which DefaultCellContext fills with the local
 * date format and a device name of "Unknown" for every type. StateCellColour compares a cell's
 * text with the same TStatusTexts that produced it.
 */
#include "receiver/ObjectGridCells.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <charconv>
#include <cmath>

namespace tarvo::receiver {

// Each entry is an object name, a caption and a width in pixels, indexed by the kCol column
// constants.
const std::array<TObjectColumnInfo, kObjectColumnCount> kObjectColumns = {{
    {"ObjectIDClm", "Object ID", 60},
    {"IPClm", "IP", 91},
    {"PhoneNumberClm", "Phone number", 119},
    {"ObjectStateClm", "Communication state", 152},
    {"LevelClm", "Level", 60},
    {"GPRSLastPingClm", "GPRS last ping", 110},
    {"GPRSPingIntervalClm", "GPRS ping interval", 100},
    {"GSMLastPingClm", "GSM last ping", 110},
    {"GSMPingIntervalClm", "GSM ping interval", 100},
    {"DeviceClm", "Device", 70},
    {"DeviceVerCol", "Device version", 100},
    {"DeviceIMEICol", "IMEI", 130},
}};

namespace {

const QString kNotAvailable = QStringLiteral("N/A");

QString OrNotAvailable(const std::string& text)
{
    return text.empty() ? kNotAvailable : QString::fromStdString(text);
}

} // namespace

TObjectCellContext DefaultCellContext(TStatusTexts texts)
{
    TObjectCellContext context;
    context.Texts = std::move(texts);
    context.DateTime = [](double dateTime) { return DateTimeDisplay(dateTime); };
    context.DeviceName = [](std::uint8_t) { return QStringLiteral("Unknown"); };
    return context;
}

QString ObjectIDText(const std::string& objectId)
{
    // An empty identifier is shown as "0000".
    if (objectId.empty())
        return QStringLiteral("0000");
    // Object numbers are 32-bit signed on the link; anything else is shown as it came.
    std::int32_t value = 0;
    const char* end = objectId.data() + objectId.size();
    const auto [ptr, error] = std::from_chars(objectId.data(), end, value);
    // Text that is not wholly a 32-bit decimal number, such as "12x", "+5" or anything beyond the
    // int32 range, is shown unchanged.
    if (error != std::errc() || ptr != end)
        return QString::fromStdString(objectId);
    // "255" gives "00FF". Negative numbers are shown as their unsigned bit pattern, so "-1" gives
    // "FFFFFFFF".
    const QString hex = QString::number(static_cast<std::uint32_t>(value), 16).toUpper();
    return hex.rightJustified(4, QLatin1Char('0'));
}

QString PingIntervalText(std::int32_t seconds)
{
    if (seconds == -1)
        return QStringLiteral("No pings");
    if (seconds == 0)
        return kNotAvailable;
    return QString::number(seconds);
}

QString LastPingText(double dateTime, const std::function<QString(double)>& display)
{
    // A time of 0 means no ping was received, so "N/A" is shown.
    return dateTime == 0 ? kNotAvailable : display(dateTime);
}

QString DateTimeDisplay(double dateTime, const QLocale& locale)
{
    // The value counts days from 1899-12-30, with the fraction as the time of day: 2.5 gives
    // 1900-01-01 12:00:00. The floor keeps the fraction non-negative, so -0.25 gives 1899-12-29
    // 18:00:00.
    const double days = std::floor(dateTime);
    const auto msecs = std::llround((dateTime - days) * 86400000.0);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    // A fraction that rounds up to a whole day is the last millisecond of that day.
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::min<long long>(msecs, 86399999)));
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
}

QString ObjectCellText(const TMyObject& o, int column, const TObjectCellContext& context)
{
    switch (column) {
    case kColObjectID: return ObjectIDText(o.ObjectID);
    case kColIP: return QString::fromStdString(o.IP);
    case kColPhoneNumber: return QString::fromStdString(o.PhoneNumber);
    case kColObjectState: return context.Texts.StateText(o.State);
    case kColLevel: return QString::fromStdString(o.Path);
    case kColGPRSLastPing: return LastPingText(o.LastGPRSTime, context.DateTime);
    case kColGPRSPingInterval: return PingIntervalText(o.GPRSPingInterval);
    case kColGSMLastPing: return LastPingText(o.LastGSMTime, context.DateTime);
    case kColGSMPingInterval: return PingIntervalText(o.GSMPingInterval);
    // Device type 0 is "N/A" without asking the context.
    case kColDevice: return o.DeviceType == 0 ? kNotAvailable : context.DeviceName(o.DeviceType);
    case kColDeviceVer: return OrNotAvailable(o.DeviceVer);
    case kColDeviceIMEI: return OrNotAvailable(o.DeviceIMEI);
    }
    return {};
}

TObjectRowTexts ObjectRowTexts(const TMyObject& object, const TObjectCellContext& context,
                               const TObjectRowTexts* previous)
{
    TObjectRowTexts texts;
    // previous is the row's texts from the last update. It is read only in configuration mode,
    // where it keeps both ping-interval cells as they were.
    for (int column = 0; column < kObjectColumnCount; ++column)
        texts[column] = ObjectCellText(object, column, context);
    // The intervals are not rewritten while the operator configures the device.
    if (object.State == codec::kStateConfigMode && previous) {
        texts[kColGPRSPingInterval] = (*previous)[kColGPRSPingInterval];
        texts[kColGSMPingInterval] = (*previous)[kColGSMPingInterval];
    }
    return texts;
}

std::optional<QColor> StateCellColour(const QString& stateText, const TStatusTexts& texts)
{
    // An empty text (an undefined state) is never coloured, even when a status text read as empty.
    if (stateText.isEmpty())
        return std::nullopt;
    if (stateText == texts.WaitingForSMSmessage)
        return QColor(255, 255, 0);
    if (stateText == texts.ConnectionLost)
        return QColor(255, 0, 0);
    return std::nullopt;
}

} // namespace tarvo::receiver
