// The object grid's cells: the text of each of the twelve columns of one object and the
// colour of its state cell. Pure functions of the object, the state texts, the local
// date-time display and the device catalogue's name look-up; the grid's model
// (ObjectGridModel.h) and any other view of an object take their texts from here.
#pragma once

#include "receiver/LanguageTexts.h"

#include "codec/Common.h"

#include <QColor>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::receiver {

using codec::TMyObject;

enum TObjectColumn : int {
    kColObjectID = 0,
    kColIP,
    kColPhoneNumber,
    kColObjectState,
    kColLevel,
    kColGPRSLastPing,
    kColGPRSPingInterval,
    kColGSMLastPing,
    kColGSMPingInterval,
    kColDevice,
    kColDeviceVer,
    kColDeviceIMEI,
    kObjectColumnCount
};

// The grid's columns as designed: component name, header caption (translated by the
// language table through the name) and width in pixels.
struct TObjectColumnInfo {
    const char* Name;
    const char* Header;
    int Width;
};
extern const std::array<TObjectColumnInfo, kObjectColumnCount> kObjectColumns;

using TObjectRowTexts = std::array<QString, kObjectColumnCount>;

// What the cells need beyond the object.
struct TObjectCellContext {
    TStatusTexts Texts;
    // A local date-time (days since 30 December 1899) as the system shows date and time.
    std::function<QString(double)> DateTime;
    // The catalogue name of a device type (TMainFrm.GetDeviceName: "Unknown" when no
    // entry matches).
    std::function<QString(std::uint8_t)> DeviceName;
};

// A context with the system's date-time display and a catalogue that knows no device.
TObjectCellContext DefaultCellContext(TStatusTexts texts);

// Column 0: the object number as at least 4 upper-case hexadecimal digits; "0000" for an
// empty number; a number that is not a decimal integer as it is.
QString ObjectIDText(const std::string& objectId);
// Columns 6 and 8: seconds, "No pings" for -1, "N/A" for 0.
QString PingIntervalText(std::int32_t seconds);
// Columns 5 and 7: "N/A" for never (0).
QString LastPingText(double dateTime, const std::function<QString(double)>& display);
// The system's display of a local date-time: the locale's short date, then the time with
// seconds.
QString DateTimeDisplay(double dateTime, const QLocale& locale = QLocale::system());

QString ObjectCellText(const TMyObject& object, int column, const TObjectCellContext& context);

// The twelve texts of a row. An object in configuration mode keeps the interval texts
// its own row showed before (columns 6 and 8), given in `previous`; a row shown for the
// first time shows them.
TObjectRowTexts ObjectRowTexts(const TMyObject& object, const TObjectCellContext& context,
                               const TObjectRowTexts* previous = nullptr);

// The background of a state cell (column 3) by its text: yellow for waiting for SMS, red
// for connection lost; none (the grid's own colours) for any other text.
std::optional<QColor> StateCellColour(const QString& stateText, const TStatusTexts& texts);

} // namespace tarvo::receiver
