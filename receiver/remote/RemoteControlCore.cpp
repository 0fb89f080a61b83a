/*
 * Turns the remote-control answers into values the window shows, and builds the lines it sends,
 * with no widgets involved. RemoteReplyCommand picks out the lines for one object and reshapes
 * each into the dispatcher's "NAME|parameters" text. ReadDeviceInfoAnswer and
 * ReadDeviceStatusAnswer read their answers step by step and stop at the first bad number, keeping
 * what came before. The command builders turn the window's zone and output tables back into lines.
 * RemoteEnables derives each control's state from presence, the marks and the page button that is
 * down.
 */
#include "receiver/remote/RemoteControlCore.h"

#include "receiver/LinkTypes.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarvo::receiver {

namespace {

// The conversion error of a number field, naming the answer's text.
QString NotANumber(const QString& what, const QString& value)
{
    return QStringLiteral("%1: '%2' is not a valid integer value").arg(what, value);
}

// Decimal conversion; any text QString::toInt rejects, the empty text included, gives none rather
// than 0.
std::optional<int> ReadInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString DeviceDateWithBlank(QString text)
{
    return text.replace(QLatin1Char('_'), QLatin1Char(' '));
}

} // namespace

std::optional<QString> RemoteReplyCommand(const QString& line, int objectNumber)
{
    // Blanks become "_" before the split, so the text handed to the dispatcher never holds a
    // blank.
    QString blanks = line;
    blanks.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QStringList fields = FieldSplit(blanks, QLatin1Char(';'));
    if (fields.size() < 3)
        return std::nullopt;
    bool ok = false;
    // The object number field is hexadecimal; a field that does not read as hex counts as 0 and so
    // matches only object 0. The first field is not checked.
    int number = fields[1].toInt(&ok, 16);
    if (!ok)
        number = 0;
    if (number != objectNumber)
        return std::nullopt;
    // A fourth field is joined after "|", the name separator of the window's dispatcher, and
    // fields after the fourth are dropped; e.g. "RCTRL;00A1;IS_CONNECTED;YES" for object 161 gives
    // "IS_CONNECTED|YES".
    if (fields.size() > 3)
        return fields[2] + QLatin1Char('|') + fields[3];
    return fields[2];
}

QString RemoteControlLine(int objectNumber, const QString& command)
{
    // The width of 4 is only a minimum: object 161 gives "RCTRL;00A1;", while a number above
    // 0xFFFF gets more digits.
    return QStringLiteral("RCTRL;") + QStringLiteral("%1").arg(objectNumber, 4, 16, QLatin1Char('0')).toUpper() +
           QLatin1Char(';') + command;
}

const std::vector<TSystemState>& SystemStates()
{
    static const std::vector<TSystemState> states = {
        {0, "ARM"},
        {1, "STAY"},
        {2, "STAY_DELAY"},
        {3, "DisARM"},
        {4, "ARM_waiting"},
        {5, "DisARM_waiting"},
        {6, "PrepDisARM"},
        {7, "PrepARM"},
        {8, "WaitSirenARM"},
        {9, "SirenARM"},
        {10, "PrepDisARM_phone"},
        {11, "DisARM_waiting_phone"},
        {12, "ARM_starting"},
        {13, "REM_ARM_starting"},
        {14, "STAY_starting"},
        {15, "STAY_DELAY_starting"},
        {16, "DisARM_SMS"},
        {17, "ARM_SMS"},
        {18, "STAY_waiting"},
        {19, "STAY_waiting_prepare"},
    };
    return states;
}

const std::vector<TPgmType>& PgmTypes()
{
    static const std::vector<TPgmType> types = {
        {"00", "Bell"},   {"01", "Buzer"},  {"02", "Flash"},       {"03", "State"},      {"04", "Ready"},
        {"05", "SMS"},    {"06", "AC"},     {"07", "Battery"},     {"08", "DIAL"},       {"09", "DISARM"},
        {"10", "ALARM"},  {"11", "PRIMARY_ERR"}, {"12", "BACKUP_ERR"}, {"13", "FIRE_PGM"}, {"FF", "Disabled"},
    };
    return types;
}

std::optional<QString> SystemStateName(int value)
{
    for (const TSystemState& state : SystemStates()) {
        if (state.Value == value)
            return QString::fromLatin1(state.Name);
    }
    return std::nullopt;
}

std::optional<QString> PgmTypeName(const QString& code)
{
    for (const TPgmType& type : PgmTypes()) {
        if (code == QLatin1String(type.Value))
            return QString::fromLatin1(type.Name);
    }
    return std::nullopt;
}

TDeviceInfoAnswer ReadDeviceInfoAnswer(const QString& text, const QString& unknownText)
{
    TDeviceInfoAnswer answer;
    // Set before reading, so an answer without BOOT_VERSION, or one cut short by a bad count,
    // shows the unknown text.
    answer.BootVersion = unknownText;
    for (const QString& field : FieldSplit(text, QLatin1Char(','))) {
        if (field.isEmpty())
            continue;
        const QStringList parts = FieldSplit(field, QLatin1Char(':'));
        // Only fields with exactly one colon are used; a value holding a colon, a field without
        // one and an unknown name are all skipped. A name given twice keeps its last value.
        if (parts.size() != 2)
            continue;
        const QString& name = parts[0];
        const QString& value = parts[1];
        // A count: its text is shown before it is read as a number.
        const auto count = [&](std::optional<QString>& text, std::optional<int>& number) {
            text = value;
            number = ReadInt(value);
            if (!number)
                answer.Error = NotANumber(name, value);
            return number.has_value();
        };
        if (name == QLatin1String("ZONE_COUNT")) {
            // On a bad count Error names the field and the reading returns at once, so the fields
            // after it are not read.
            if (!count(answer.ZoneCountText, answer.ZoneCount))
                return answer;
        } else if (name == QLatin1String("OUTPUT_COUNT")) {
            if (!count(answer.OutputCountText, answer.OutputCount))
                return answer;
        } else if (name == QLatin1String("IMEI")) {
            answer.Imei = value;
        } else if (name == QLatin1String("FIRMWARE_VERSION")) {
            answer.FirmwareVersion = value;
        } else if (name == QLatin1String("BOOT_VERSION")) {
            answer.BootVersion = value;
        }
    }
    return answer;
}

QString SignalLevelText(int q, const TLanguageLookup& text)
{
    // Maps q to dBm: 2 to 30 give 2q − 114 (q = 10 gives "-94 " plus the dbm text), 0, 1 and 31
    // are the ends of the range, 99 is unknown, and any other number gives an untranslated "N/A".
    if (q == 0)
        return QStringLiteral("-115 ") + text(QStringLiteral("dbmOrLess"));
    if (q == 1)
        return QStringLiteral("-111 ") + text(QStringLiteral("dbm"));
    if (q >= 2 && q <= 30)
        return QString::number(2 * q - 114) + QLatin1Char(' ') + text(QStringLiteral("dbm"));
    if (q == 31)
        return QStringLiteral("-52 ") + text(QStringLiteral("dbmOrGreater"));
    if (q == 99)
        return text(QStringLiteral("unkOrUndetect"));
    return QStringLiteral("N/A");
}

bool SignalGaugeShown(int q)
{
    // Negative values and 32 to 98 also keep the gauge, with the text "N/A"; only 99 and above
    // hide it. The window clamps the gauge value to 0–31.
    return q <= 98;
}

std::optional<QDateTime> ReadRemoteDateTime(QString text)
{
    // Both "_" and "/" are normalised, so the device's form and the clock page's "yyyy.MM.dd
    // HH:mm:ss" form match the same pattern.
    text = DeviceDateWithBlank(text).replace(QLatin1Char('/'), QLatin1Char('.'));
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d{1,4})\.(\d{1,2})\.(\d{1,2})\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern checks only digit counts; QDate and QTime reject values such as month 13 or hour
    // 25. Missing seconds capture as empty text and read as 0.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

QString ClockText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
}

std::optional<TDeviceStatusAnswer> ReadDeviceStatusAnswer(const QString& text, int outputCount,
                                                          const TLanguageLookup& language)
{
    if (text.isEmpty())
        return std::nullopt;
    const QStringList fields = FieldSplit(text, QLatin1Char(','));
    // Fields 0 and 1 are not read: 2 holds the zones, 3 the battery, 4 the power, 5 the outputs, 6
    // the system state, 7 the signal, 8 the flags, 9 to 12 the PGM codes and 13 the device clock.
    if (fields.size() < 14)
        return std::nullopt;
    TDeviceStatusAnswer answer;

    // Emplaced before the loop, so the rows read before a bad zone character stay in the answer.
    std::vector<TZoneRow>& zones = answer.Zones.emplace();
    const QString& zoneStates = fields[2];
    // One character per zone. "2" marks a bypassed zone, and the description key is
    // "zoneStatusDesc" plus the character. Index is 0-based, while the shown name counts from 1.
    for (qsizetype i = 0; i < zoneStates.size(); ++i) {
        const QString state(zoneStates[i]);
        const auto status = ReadInt(state);
        if (!status) {
            answer.Error = NotANumber(QStringLiteral("zone %1").arg(i + 1), state);
            return answer;
        }
        zones.push_back({language(QStringLiteral("zone")) + QLatin1Char(' ') + QString::number(i + 1), *status,
                         language(QStringLiteral("zoneStatusDesc") + state), static_cast<int>(i),
                         state == QLatin1String("2")});
    }

    const auto alarmText = [&](const QString& value) {
        // Only "0" means restore; any other text, the empty one included, reads as alarm.
        return language(value == QLatin1String("0") ? QStringLiteral("restore") : QStringLiteral("alarm"));
    };
    answer.Battery = alarmText(fields[3]);
    answer.Power = alarmText(fields[4]);

    std::vector<TOutputRow>& outputs = answer.Outputs.emplace();
    const QString& outputStates = fields[5];
    // Rows stop at the shorter of the text and the output count, and a negative count gives no
    // rows; e.g. "10110" with a count of 3 gives outputs 1 to 3.
    const qsizetype outputRows = std::min<qsizetype>(outputStates.size(), std::max(outputCount, 0));
    for (qsizetype i = 0; i < outputRows; ++i) {
        const QString state(outputStates[i]);
        outputs.push_back({language(QStringLiteral("output")) + QLatin1Char(' ') + QString::number(i + 1),
                           state == QLatin1String("1"), language(QStringLiteral("outputStatusDesc") + state),
                           static_cast<int>(i), false, state});
    }

    const auto systemState = ReadInt(fields[6]);
    if (!systemState) {
        answer.Error = NotANumber(QStringLiteral("system state"), fields[6]);
        return answer;
    }
    answer.SystemState = SystemStateName(*systemState).value_or(language(QStringLiteral("unknownSystemStatus")));

    answer.Signal = ReadInt(fields[7]);
    if (!answer.Signal) {
        answer.Error = NotANumber(QStringLiteral("signal level"), fields[7]);
        return answer;
    }
    answer.Flags = ReadInt(fields[8]);
    if (!answer.Flags) {
        answer.Error = NotANumber(QStringLiteral("flags"), fields[8]);
        return answer;
    }
    // An unknown code gives none but still takes its place, so once this step is reached Pgm holds
    // four entries.
    for (int i = 9; i <= 12; ++i)
        answer.Pgm.push_back(PgmTypeName(fields[i]));

    // The text is kept even when it cannot be read as a date-time, so the window can still show
    // it. This is the last step, so an empty Error means DeviceTime was set.
    answer.DeviceDateText = DeviceDateWithBlank(fields[13]);
    answer.DeviceTime = ReadRemoteDateTime(fields[13]);
    if (!answer.DeviceTime)
        answer.Error = QStringLiteral("device clock: '%1' is not a valid date and time").arg(*answer.DeviceDateText);
    return answer;
}

QString BypassZonesCommand(const std::vector<TZoneRow>& zones)
{
    // One bit per zone in Index order, whatever the table's order, with hidden zones included;
    // indices 0, 1 and 2 with only 1 bypassed give "SET_BYPASS_ZONES;010".
    std::vector<TZoneRow> ordered = zones;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    QString bits;
    for (const TZoneRow& zone : ordered)
        bits += zone.Bypassed ? QLatin1Char('1') : QLatin1Char('0');
    return QStringLiteral("SET_BYPASS_ZONES;") + bits;
}

QString OutputStatusCommand(const std::vector<TOutputRow>& outputs)
{
    std::vector<TOutputRow> ordered = outputs;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.Index < b.Index; });
    QString list;
    for (const TOutputRow& output : ordered) {
        // Numbered from 1, each item followed by a comma: output 2 on and output 4 off give
        // "SET_OUTPUT_STATUS;2:1,4:0,", and no modified outputs give "SET_OUTPUT_STATUS;".
        if (output.Shown() && output.Modified)
            list += QString::number(output.Index + 1) + QLatin1Char(':') +
                    (output.Value ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(',');
    }
    return QStringLiteral("SET_OUTPUT_STATUS;") + list;
}

QString SetTimeToPcCommand(const QDateTime& now)
{
    return QStringLiteral("SET_TIME;DATE:") + now.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral(";TIME:") +
           now.toString(QStringLiteral("HH:mm:ss"));
}

QString SetTimeChosenCommand(const std::optional<QDate>& date, const std::optional<QTime>& time)
{
    QString text;
    if (date)
        text = QStringLiteral("DATE:") + date->toString(QStringLiteral("yyyy/MM/dd"));
    // The ";" follows whenever a date was written, so a date alone ends in ";", a time alone gives
    // "SET_TIME;TIME:…" and neither gives "SET_TIME;".
    if (!text.isEmpty())
        text += QLatin1Char(';');
    if (time)
        text += QStringLiteral("TIME:") + time->toString(QStringLiteral("HH:mm:ss"));
    return QStringLiteral("SET_TIME;") + text;
}

TRemoteEnables RemoteEnables(bool online, const TRemoteMarks& marks, TRemotePage down)
{
    TRemoteEnables e;
    // The information button needs only presence. The other page buttons also need their mark.
    // Reset, the zone grid and the save buttons need their page down, and the save buttons also
    // need pending changes.
    e.DeviceInfo = online;
    e.DeviceStatus = online && marks.DeviceStatus;
    e.ZoneBypass = online && marks.ZoneBypass;
    e.SetTime = online && marks.SetTime;
    e.OutputStatus = online && marks.OutputStatus;
    e.ResetModule = online && down == TRemotePage::DeviceInfo;
    e.SaveZones = online && down == TRemotePage::ZoneBypass && marks.SaveZones;
    e.ZoneBypassGrid = online && down == TRemotePage::ZoneBypass;
    e.SaveOutputs = online && down == TRemotePage::OutputStatus && marks.SaveOutputs;
    e.SerialNumberShown = online && marks.SerialNumber;
    return e;
}

} // namespace tarvo::receiver
