// The remote-control window's rules without widgets: which answers are for the window,
// what the information and status answers hold, the texts of the signal level, the zone
// and output tables, the lines the window sends, which controls are usable, and the
// operation time-out's count. Pure functions; the window (remoteControlForm) binds them.
#pragma once

#include "receiver/LanguageTexts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::receiver {

// The text for the window's command dispatcher from one "RCTRL;" line: the third field
// and, when there is one, "|" and the fourth, with every blank turned into "_". None when
// the line has fewer than 3 fields or is for another object number.
std::optional<QString> RemoteReplyCommand(const QString& line, int objectNumber);

// "RCTRL;" + the object number as 4 upper-case hexadecimal digits + ";" + the command.
QString RemoteControlLine(int objectNumber, const QString& command);

// zoneTable and outputTable rows.
struct TZoneRow {
    QString Name;          // nameFld
    int Status = 0;        // statusFld
    QString StatusVerbose; // statusVerboseFld
    int Index = 0;         // indexFld
    bool Bypassed = false; // bypassedFld
    bool Shown() const { return Status != 9; }
};
struct TOutputRow {
    QString Name;         // nameFld
    bool Value = false;   // valueFld
    QString ValueVerbose; // valueVerboseFld
    int Index = 0;        // indexFld
    bool Modified = false; // modifiedFld
    QString Status;       // statusFld
    bool Shown() const { return Status != QLatin1String("9"); }
};

// systemStatusTable and pgmTypesTable.
struct TSystemState {
    int Value;
    const char* Name;
};
struct TPgmType {
    const char* Value;
    const char* Name;
};
const std::vector<TSystemState>& SystemStates();
const std::vector<TPgmType>& PgmTypes();
// The name of a system state; none for a number not in the table.
std::optional<QString> SystemStateName(int value);
// The name of a PGM type code (exact match); none for an unknown code.
std::optional<QString> PgmTypeName(const QString& code);

// An information answer, applied field by field. A count that is no number ends the
// reading there: what was read before stays and Error says what failed.
struct TDeviceInfoAnswer {
    std::optional<QString> ZoneCountText;
    std::optional<int> ZoneCount;
    std::optional<QString> OutputCountText;
    std::optional<int> OutputCount;
    std::optional<QString> Imei;
    std::optional<QString> FirmwareVersion;
    QString BootVersion; // "unknown" (the language text) unless the answer has one
    QString Error;
};
TDeviceInfoAnswer ReadDeviceInfoAnswer(const QString& text, const QString& unknownText);

// The signal level's text for the quality number q, and whether its gauge is shown.
QString SignalLevelText(int q, const TLanguageLookup& text);
bool SignalGaugeShown(int q);

// A date-time as the device and the receiver send it ("yyyy/MM/dd HH:nn:ss", with "_" for
// the blank); none when it cannot be read.
std::optional<QDateTime> ReadRemoteDateTime(QString text);
// "yyyy.MM.dd HH:nn:ss", as the clock page shows the clocks.
QString ClockText(const QDateTime& time);

// A status answer, applied in the order of its fields; each step is filled only when it
// was reached. A text that is no number where one is needed, or a device clock that
// cannot be read, ends the reading at that step with Error set. None (the answer is
// ignored) when the text is empty or has fewer than 14 fields.
struct TDeviceStatusAnswer {
    std::optional<std::vector<TZoneRow>> Zones; // the rows read; with Error, up to the bad one
    std::optional<QString> Battery;
    std::optional<QString> Power;
    std::optional<std::vector<TOutputRow>> Outputs;
    std::optional<QString> SystemState;
    std::optional<int> Signal;
    std::optional<int> Flags;            // bit 0 stay zone, 1 delay zone, 2 remote arming
    std::vector<std::optional<QString>> Pgm; // PGM 1 to 4: the type's name, none when unknown
    std::optional<QString> DeviceDateText;
    std::optional<QDateTime> DeviceTime;
    QString Error;
};
std::optional<TDeviceStatusAnswer> ReadDeviceStatusAnswer(const QString& text, int outputCount,
                                                          const TLanguageLookup& language);

// The lines the window sends.
QString BypassZonesCommand(const std::vector<TZoneRow>& zones);   // every zone, hidden ones too
QString OutputStatusCommand(const std::vector<TOutputRow>& outputs); // the shown, modified ones
QString SetTimeToPcCommand(const QDateTime& now);
// The chosen date and time, each when its box is ticked.
QString SetTimeChosenCommand(const std::optional<QDate>& date, const std::optional<QTime>& time);
inline const QString kSetTimeToReceiver = QStringLiteral("SET_TIME;TARVO_DATE_TIME");

// Which page button is down.
enum class TRemotePage { None, DeviceInfo, DeviceStatus, ZoneBypass, OutputStatus, SetTime };

// The marks (tags): 1 available, for the save buttons 1 changes waiting.
struct TRemoteMarks {
    bool DeviceStatus = false;
    bool ZoneBypass = false;
    bool OutputStatus = false;
    bool SetTime = false;
    bool SaveZones = false;
    bool SaveOutputs = false;
    bool SerialNumber = false;
};

// What the presence answer enables (the serial label: visible).
struct TRemoteEnables {
    bool DeviceInfo = false;
    bool DeviceStatus = false;
    bool ZoneBypass = false;
    bool SetTime = false;
    bool OutputStatus = false;
    bool ResetModule = false;
    bool SaveZones = false;
    bool ZoneBypassGrid = false;
    bool SaveOutputs = false;
    bool SerialNumberShown = false;
    bool operator==(const TRemoteEnables&) const = default;
};
TRemoteEnables RemoteEnables(bool online, const TRemoteMarks& marks, TRemotePage down);

// The operation time-out: Start sets 10; each tick counts down and, at 0, expires once.
// So an unanswered request is reported on the eleventh tick.
class TOperationTimeout {
public:
    static constexpr int kSeconds = 10;
    void Start() { m_counter = kSeconds; }
    void Stop() { m_counter = 0; }
    bool Pending() const { return m_counter != 0; }
    // True when this tick expires the operation.
    bool Tick()
    {
        if (m_counter > 0) {
            --m_counter;
            return false;
        }
        return true;
    }

private:
    int m_counter = 0;
};

} // namespace tarvo::receiver
