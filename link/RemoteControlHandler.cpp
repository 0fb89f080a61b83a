/*
 * Turns a window's remote-control command line into an enciphered device frame, and turns device
 * reply frames back into window lines or device information. SendRemoteCommand splits the line
 * with FieldSplit and matches its third field against the command table. It then builds the frame
 * with BuildRemoteFrame under a key that RemoteKey picks; GET_TARVO_TIME is answered locally
 * instead. ParseRemoteReply and ParseDeviceInfoReply both open a frame through OpenFrame and read
 * its text with FieldSplit: one rebuilds an "RCTRL;" line, the other collects the version and an
 * identifier.
 */
#include "link/RemoteControlHandler.h"

#include "codec/HexText.h"
#include "codec/RemoteControlFrame.h"

#include <array>

namespace tarvo::link {

using namespace codec;

namespace {

// A command word of the window's line, the code its frame carries, and whether the line must give
// a fourth field as its parameter.
struct TCommand {
    const char* Word;
    std::uint16_t Code;
    bool Parameter;
};
constexpr std::array<TCommand, 7> kCommands = {{
    {"GET_DEVICE_INFO", 1, false},
    {"GET_DEVICE_STATUS", 2, false},
    {"SET_OUTPUT_STATUS", 3, true},
    {"SET_TIME", 4, true},
    {"RESET_MODULE", 5, false},
    {"SET_BYPASS_ZONES", 6, true},
    {"GET_SERIAL_NUMBER", 7, false},
}};

// Keys of a device-information reply and their names in the window's line.
const std::array<std::pair<const char*, const char*>, 7> kDeviceInfoKeys = {{
    {"Z", "ZONE_COUNT"},
    {"O", "OUTPUT_COUNT"},
    {"IMEI", "IMEI"},
    {"HW", "HARDWARE_ID"},
    {"V", "FIRMWARE_VERSION"},
    {"MAC", "MAC"},
    {"BT", "BOOT_VERSION"},
}};

// Every control character and the space count as blank, but NUL does not; FieldSplit has already
// cut the text off at the first NUL.
bool IsBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// A device's frame, checked and deciphered, its text one character per byte.
struct TReply {
    std::uint16_t Code = 0;
    QString Text;
};

// Gives no value when OpenRemoteFrame rejects the frame. The Latin-1 conversion keeps each byte as
// one character, so byte values above 127 survive.
std::optional<TReply> OpenFrame(const TByteArray& frame, std::string_view key)
{
    const auto reply = OpenRemoteFrame(frame, key);
    if (!reply)
        return std::nullopt;
    return TReply{reply->Code, QString::fromLatin1(reply->Text.data(), static_cast<qsizetype>(reply->Text.size()))};
}

QString Hex(const TByteArray& bytes)
{
    std::string hex;
    AppendHexBytes(hex, bytes.data(), bytes.size());
    return QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

} // namespace

// Splits at `delimiter` and trims blanks around fields. A field that opens with a double quote
// runs to its closing quote and keeps blanks and delimiters inside it; a doubled quote stands for
// one quote. Text from the first NUL on is ignored.
QStringList FieldSplit(const QString& text, QChar delimiter)
{
    QString source = text;
    if (const qsizetype zero = source.indexOf(QChar(0)); zero >= 0)
        source.truncate(zero);
    QStringList fields;
    const qsizetype n = source.size();
    qsizetype i = 0;
    while (i < n && IsBlank(source[i]))
        ++i;
    while (i < n) {
        QString field;
        if (source[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (source[i] == QLatin1Char('"')) {
                    if (i + 1 < n && source[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += source[i++];
            }
        } else {
            // An unquoted field also ends at a blank, so "a b;c" gives "a", "b" and "c", and ";;"
            // between fields gives an empty field.
            while (i < n && source[i] != delimiter && !IsBlank(source[i]))
                field += source[i++];
        }
        fields << field;
        while (i < n && IsBlank(source[i]))
            ++i;
        if (i < n && source[i] == delimiter) {
            // A delimiter that is the text's last character adds one more empty field, so "a;"
            // gives "a" and "". A delimiter followed only by blanks adds none, so "a; " gives just
            // "a".
            const bool last = i == n - 1;
            ++i;
            while (i < n && IsBlank(source[i]))
                ++i;
            if (last)
                fields << QString();
        }
    }
    return fields;
}

// The window's password wins, and the engine's is used only when the window gives none. toLatin1
// turns characters beyond Latin-1 into "?".
std::string RemoteKey(const QString& windowPassword, const QString& enginePassword)
{
    return (windowPassword.isEmpty() ? enginePassword : windowPassword).toLatin1().toStdString();
}

TRemoteCommand SendRemoteCommand(const QString& line, std::string_view key, const QDateTime& now)
{
    const QStringList fields = FieldSplit(line, QLatin1Char(';'));
    if (fields.size() < 3)
        return {};
    // The object number is taken by position, as the four characters after the line's first six,
    // not from a split field.
    const QString object = line.mid(6, 4);
    if (fields[2] == QLatin1String("GET_TARVO_TIME"))
        return {{}, {}, {}, fields.mid(0, 3).join(QLatin1Char(';')) + QLatin1Char(';') + now.toString("yyyy/MM/dd HH:mm:ss")};
    for (const TCommand& command : kCommands) {
        if (fields[2] != QLatin1String(command.Word))
            continue;
        QByteArray parameter;
        if (command.Parameter) {
            if (fields.size() < 4)
                return {};
            parameter = fields[3].toLatin1();
            // For SET_TIME, fields four and five may be "DATE:" or "TIME:" fields, which replace
            // the current date or time, and dots in the date become slashes. A lone
            // "TIME:12:00:00" gives today's date, a space and 12:00:00.
            if (command.Code == 4) {
                QString date = now.toString("yyyy/MM/dd");
                QString time = now.toString("HH:mm:ss");
                for (qsizetype i = 3; i < std::min<qsizetype>(fields.size(), 5); ++i) {
                    if (fields[i].startsWith(QLatin1String("DATE:")))
                        date = fields[i].mid(5);
                    else if (fields[i].startsWith(QLatin1String("TIME:")))
                        time = fields[i].mid(5);
                }
                parameter = (date.replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char(' ') + time).toLatin1();
            }
        }
        const TByteArray frame = BuildRemoteFrame(kRemoteKindCommand, command.Code,
                                                  std::string_view(parameter.constData(), static_cast<std::size_t>(parameter.size())), key);
        // An empty frame from BuildRemoteFrame counts as failure and gives the empty result.
        if (frame.empty())
            return {};
        return {QStringLiteral("ZSnd=") + object + Hex(frame), object, frame, {}};
    }
    return {};
}

std::optional<QString> ParseRemoteReply(const QString& objectNumber, const TByteArray& frame, std::string_view key)
{
    // The object number is copied into the line as it stands, so it must be exactly four
    // characters.
    if (objectNumber.size() != 4)
        return std::nullopt;
    const auto reply = OpenFrame(frame, key);
    if (!reply)
        return std::nullopt;
    QString line = QStringLiteral("RCTRL;") + objectNumber + QLatin1Char(';');
    switch (reply->Code) {
    // Each "key:value" item is renamed through kDeviceInfoKeys, with keys compared regardless of
    // case, and each ends with a comma. Unknown keys, empty items and items without a value are
    // dropped, and only the part before any second colon is kept. "Z:8,V:2" gives
    // "ZONE_COUNT:8,FIRMWARE_VERSION:2,".
    case 1: {
        const QStringList items = FieldSplit(reply->Text, QLatin1Char(','));
        if (items.isEmpty())
            return std::nullopt;
        line += QStringLiteral("GET_DEVICE_INFO;");
        for (const QString& item : items) {
            if (item.isEmpty())
                continue;
            const QStringList parts = FieldSplit(item, QLatin1Char(':'));
            if (parts.size() < 2)
                continue;
            for (const auto& [deviceKey, longName] : kDeviceInfoKeys) {
                if (parts[0].compare(QLatin1String(deviceKey), Qt::CaseInsensitive) == 0) {
                    line += QLatin1String(longName) + QLatin1Char(':') + parts[1] + QLatin1Char(',');
                    break;
                }
            }
        }
        break;
    }
    case 2:
        line += QStringLiteral("GET_DEVICE_STATUS;") + reply->Text;
        break;
    case 4:
        line += QStringLiteral("SET_TIME;") + reply->Text;
        break;
    case 7:
        line += QStringLiteral("GET_SERIAL_NUMBER;") + reply->Text;
        break;
    // Any other code, such as 3, 5 or 6, still gives a line of just "RCTRL;", the object number
    // and ";". Only a frame that fails to open gives no value.
    default:
        break;
    }
    return line;
}

std::optional<TDeviceInfo> ParseDeviceInfoReply(const TByteArray& frame, std::string_view key)
{
    const auto reply = OpenFrame(frame, key);
    if (!reply || reply->Code != kRemoteCodeDeviceInfo)
        return std::nullopt;
    // Each item is a name and a value around its first ":"; the value keeps any further
    // colons, so a MAC address is stored as the device sent it.
    TDeviceInfo info;
    bool versionFound = false;
    QString imei;
    std::optional<QString> mac;
    // The first V item gives the version, the first IMEI item with a non-empty value is kept, and
    // so is the first MAC item even if its value is empty.
    for (const QString& item : FieldSplit(reply->Text, QLatin1Char(','))) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? item : item.left(colon);
        const QString value = colon < 0 ? QString() : item.mid(colon + 1);
        if (!versionFound && name.compare(QLatin1String("V"), Qt::CaseInsensitive) == 0) {
            info.Version = value.toStdString();
            versionFound = true;
        } else if (name.compare(QLatin1String("IMEI"), Qt::CaseInsensitive) == 0 && imei.isEmpty()) {
            imei = value;
        } else if (name.compare(QLatin1String("MAC"), Qt::CaseInsensitive) == 0 && !mac) {
            mac = value;
        }
    }
    // A MAC item, even an empty one, wins over the IMEI as identifier; with neither, the
    // identifier is empty.
    info.Identifier = (mac ? *mac : imei).toStdString();
    return info;
}

} // namespace tarvo::link
