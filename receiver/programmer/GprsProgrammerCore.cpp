/*
 * Turns a TGprsParameters record into the STX-led text a module takes and reads such text back
 * field by field, wraps a record in the ".gps" file layout and unwraps it, checks a form against
 * the gprs_rules before a write, and builds the three frames a write sends. BuildParameterRecord
 * and RefusalOfParameters both start from GprsEnables, so a field the record leaves empty because
 * its control is disabled also goes unchecked. LoadParameterRecord reverses BuildParameterRecord
 * by passing each two-digit id to ApplyField. The time-zone list is built once, on the first call,
 * with each offset taken from its description's prefix.
 */
#include "receiver/programmer/GprsProgrammerCore.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <utility>

namespace tarvo::receiver {

namespace {

constexpr QChar kSTX = QChar(0x02);
constexpr QChar kLF = QLatin1Char('\n');
const QString kCRLF = QStringLiteral("\r\n");

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Lines ended by CR LF, CR or LF; nothing after a last line break.
QStringList SplitLines(const QString& text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == kLF) {
            lines << line;
            line.clear();
            // CR followed by LF counts as one break, so "a\r\nb" gives two lines and no empty one
            // between them.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == kLF)
                ++i;
        } else {
            line += c;
        }
    }
    // A last line without a break is kept, but nothing is added after a final break, so "a\n"
    // gives the single line "a".
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// Applies one field; false when its value cannot be read.
bool ApplyField(int id, const QString& value, TGprsParameters& p)
{
    bool ok = true;
    switch (id) {
    case 0: p.Version = value; break;
    case 1: p.Account = value; break;
    case 2: p.Password = value; break;
    case 3: p.SMSNumber = value; break;
    case 4: p.APN = value; break;
    case 5: p.User = value; break;
    case 6: p.APNPassword = value; break;
    // An empty "07" means no server address; storing kNoAddress round-trips with
    // BuildParameterRecord, which writes kNoAddress as an empty value.
    case 7: p.ServerIP = value.isEmpty() ? kNoAddress : value; break;
    case 8:
        // A port that is no number leaves the previous Port in place; "08" followed by "abc"
        // changes nothing and still counts as read.
        if (const int port = value.toInt(&ok); ok)
            p.Port = port;
        ok = true; // the spin edit takes any text; only its number is written back
        break;
    case 9: p.DomainName = value; break;
    case 10: p.DNS1 = value; break;
    case 11: p.DNS2 = value; break;
    case 12: {
        // A position outside the list would leave the mode unset: refused like a letter.
        const int mode = value.toInt(&ok);
        ok = ok && mode >= 1 && mode <= static_cast<int>(kDeviceModes.size());
        if (ok)
            p.DeviceMode = mode - 1;
        break;
    }
    case 13: {
        const int encrypted = value.toInt(&ok);
        // Only 2 means encrypted; any other number, including the 1 that BuildParameterRecord
        // writes for off, clears it.
        if (ok)
            p.Encrypted = encrypted == 2;
        break;
    }
    // Test times are written padded to three digits; stripping turns "010" back into "10", while
    // "000" becomes "0" because one character always remains.
    case 14: p.GprsTestTime = StripLeadingZeros(value); break;
    case 15: p.SMSTestTime = StripLeadingZeros(value); break;
    case 16: p.TimeZone = value; break;
    case 17: p.SerialNr = value; break;
    default: break; // ids outside 0 to 17 are skipped
    }
    return ok;
}

} // namespace

TGprsEnables GprsEnables(const TGprsParameters& p)
{
    TGprsEnables e;
    e.DomainName = p.ServerIP == kNoAddress;
    e.ServerIP = p.DomainName.isEmpty();
    e.GprsTestTime = p.DeviceMode != 1;
    e.SMSTestTime = p.DeviceMode != 0;
    return e;
}

QString PadWithZeros(const QString& text, int width)
{
    QString padded = text;
    // Text already at or beyond the width comes back unchanged: ("5", 3) gives "005", ("1234", 3)
    // stays "1234".
    while (padded.size() < width)
        padded.prepend(QLatin1Char('0'));
    return padded;
}

QString StripLeadingZeros(const QString& text)
{
    QString stripped = text;
    // Stops at two characters, so "007" gives "7", "00" gives "0", and "0" or an empty text is
    // left as it is.
    while (stripped.size() >= 2 && stripped.startsWith(QLatin1Char('0')))
        stripped.remove(0, 1);
    return stripped;
}

std::optional<QString> BuildParameterRecord(const TGprsParameters& p, QString* error)
{
    const TGprsEnables e = GprsEnables(p);
    if (e.DomainName && !e.ServerIP && p.DNS1.isEmpty() && p.DNS2.isEmpty()) {
        SetError(error, kNoDnsServer);
        return std::nullopt;
    }
    // Each field below adds its two-digit id, then its value, then LF.
    QString record(kSTX);
    const auto add = [&record](const QString& value, const char* id, bool enabled) {
        record += QLatin1String(id);
        // A disabled field still writes its id with an empty value, so all 18 ids always appear in
        // order; in mode 0, for example, "15" is followed directly by LF.
        if (!value.isEmpty() && enabled)
            record += value;
        record += kLF;
    };
    add(p.Version, "00", true);
    add(p.Account, "01", true);
    add(p.Password, "02", true);
    add(p.SMSNumber, "03", true);
    add(p.APN, "04", true);
    add(p.User, "05", true);
    add(p.APNPassword, "06", true);
    add(p.ServerIP == kNoAddress ? QString() : p.ServerIP, "07", e.ServerIP);
    add(QString::number(p.Port), "08", true);
    add(p.DomainName, "09", e.DomainName);
    add(p.DNS1, "10", e.DomainName);
    add(p.DNS2, "11", e.DomainName);
    // DeviceMode is held from 0 but written from 1, so position 2 writes "3".
    add(QString::number(p.DeviceMode + 1), "12", true);
    add(p.Encrypted ? QStringLiteral("2") : QStringLiteral("1"), "13", true);
    // Test times go out as three digits: "10" becomes "010".
    add(PadWithZeros(p.GprsTestTime, 3), "14", e.GprsTestTime);
    add(PadWithZeros(p.SMSTestTime, 3), "15", e.SMSTestTime);
    add(p.TimeZone, "16", true);
    add(p.SerialNr, "17", true);
    // This CR LF after the last field's LF closes the record.
    record += kCRLF;
    return record;
}

std::optional<QString> RefusalOfParameters(const TGprsParameters& p)
{
    using namespace gprs_rules;
    const TGprsEnables e = GprsEnables(p);
    // Values the record would not carry are blanked first, so a disabled server address or domain
    // name is neither checked nor counted as given.
    const QString server = e.ServerIP && p.ServerIP != kNoAddress ? p.ServerIP : QString();
    const QString domain = e.DomainName ? p.DomainName : QString();
    const auto noServer = [](const QString& dns) { return dns.isEmpty() || dns == kNoAddress; };
    const auto named = [](const link::TSettingRule& rule) { return QString::fromLatin1(rule.Name); };
    const auto& zones = TimeZones();
    // The zone must equal one of the list's offsets exactly: "+05:30" passes, "+5:30" is refused.
    const bool listedZone = std::ranges::any_of(zones, [&p](const TTimeZone& zone) { return zone.Value == p.TimeZone; });

    // In record order. A value is checked only when the record carries it; a refusal of
    // the form as a whole stands where its fields are.
    struct TCheck {
        bool Carried;
        const link::TSettingRule* Rule; // null: `Value` is the form's refusal
        QString Value;
    };
    const TCheck checks[] = {
        {true, &kVersion, p.Version},
        {true, &kAccount, p.Account},
        {true, &kPassword, p.Password},
        {true, &kSMSNumber, p.SMSNumber},
        {true, &kAPN, p.APN},
        {true, &kUser, p.User},
        {true, &kAPNPassword, p.APNPassword},
        {server.isEmpty() && domain.isEmpty(), nullptr,
         QStringLiteral("\"%1\" or \"%2\" must be given").arg(named(kServerIP), named(kDomainName))},
        {!server.isEmpty(), &kServerIP, server},
        {true, &kPort, QString::number(p.Port)},
        {!domain.isEmpty(), &kDomainName, domain},
        {!domain.isEmpty() && noServer(p.DNS1) && noServer(p.DNS2), nullptr, kNoDnsServer},
        {!domain.isEmpty() && !p.DNS1.isEmpty(), &kDNS1, p.DNS1},
        {!domain.isEmpty() && !p.DNS2.isEmpty(), &kDNS2, p.DNS2},
        {true, &kDeviceMode, QString::number(p.DeviceMode + 1)},
        {e.GprsTestTime, &kGprsTestTime, p.GprsTestTime},
        {e.SMSTestTime, &kSMSTestTime, p.SMSTestTime},
        {!listedZone, nullptr, QStringLiteral("\"Time zone\" must be one of the list's zones")},
        {true, &kSerialNr, p.SerialNr},
    };
    // The first carried entry that fails decides the result: a rule-less entry refuses with its
    // own text, a ruled one with the rule's name in quotes followed by ReasonOfRefusal's reason.
    for (const TCheck& check : checks) {
        if (!check.Carried)
            continue;
        if (!check.Rule)
            return check.Value;
        if (const auto reason = link::ReasonOfRefusal(*check.Rule, check.Value))
            return QStringLiteral("\"%1\" %2").arg(named(*check.Rule), *reason);
    }
    return std::nullopt;
}

bool LoadParameterRecord(const QString& record, TGprsParameters& parameters, QString* error)
{
    // The first character is dropped without checking that it is STX.
    QString rest = record.mid(1); // the STX
    // A rest of two characters or fewer ends the loop; this is how the closing CR LF left after
    // the last LF is skipped.
    while (rest.size() > 2) {
        bool ok = false;
        const int id = rest.left(2).toInt(&ok);
        QString value;
        // The search starts past the id, so a value runs to the next LF or, if there is none, to
        // the end of the text.
        const qsizetype lf = rest.indexOf(kLF, 2);
        if (lf < 0) {
            value = rest.mid(2);
            rest.clear();
        } else {
            value = rest.mid(2, lf - 2);
            rest = rest.mid(lf + 1);
        }
        // A non-numeric id stops the load, but a numeric id outside 0 to 17 passes because
        // ApplyField skips it.
        if (!ok || !ApplyField(id, value, parameters)) {
            SetError(error, kErrorReceivingSettings);
            return false;
        }
    }
    return true;
}

QByteArray ParameterFileBytes(const QString& record, const QByteArray& codePage)
{
    QStringEncoder encoder(codePage.constData());
    // The record already ends in CR LF, so a saved file ends with two: "1", CR LF, STX and the
    // fields, CR LF, CR LF.
    return encoder(QStringLiteral("1") + kCRLF + record + kCRLF);
}

std::optional<QString> ParameterFileRecord(const QByteArray& bytes, const QByteArray& codePage, QString* error)
{
    QStringDecoder decoder(codePage.constData());
    const QStringList lines = SplitLines(decoder(bytes));
    if (lines.isEmpty() || lines[0] != QLatin1String("1")) {
        SetError(error, kIncorrectParameterFile);
        return std::nullopt;
    }
    QString record;
    // For a saved file the lines are "1", the 18 field lines (the first led by STX) and two empty
    // lines left by the two CR LFs; indices 1 to size-3 take exactly the fields and rejoin each
    // with LF.
    for (qsizetype i = 1; i <= lines.size() - 3; ++i)
        record += lines[i] + kLF;
    // Adding CR LF rebuilds the record as BuildParameterRecord made it, so LoadParameterRecord can
    // read it; a file holding only "1" gives just CR LF.
    return record + kCRLF;
}

QString ProgrammingFrame(const QString& serialNumber, const QString& password, const QString& command)
{
    return QString(kSTX) + QStringLiteral("17") + serialNumber + kLF + QStringLiteral("02") + password + kLF +
           QStringLiteral("98") + command + kLF + kCRLF;
}

codec::TProgrammingFrames ModuleProgrammingFrames(const QString& serialNumber, const QString& password,
                                                  const QString& record, const QByteArray& codePage)
{
    // Each frame is encoded into the code page on its own and copied into a std::string, the form
    // codec::TProgrammingFrames holds.
    const auto bytes = [&codePage](const QString& text) {
        QStringEncoder encoder(codePage.constData());
        return QByteArray(encoder(text)).toStdString();
    };
    return {bytes(ProgrammingFrame(serialNumber, password, kProgrammingStartCommand)), bytes(record),
            bytes(ProgrammingFrame(serialNumber, password, kProgrammingAcknowledgement))};
}

QString TimeZoneValue(const QString& description)
{
    // The prefix must open the description and the offset group is optional, so "(GMT)" matches
    // with nothing captured and gives "+00:00", as does a description without the prefix.
    static const QRegularExpression prefix(QStringLiteral(R"(^\(GMT\s*([+-]\d\d:\d\d)?\))"));
    const QRegularExpressionMatch match = prefix.match(description);
    return match.hasMatch() && match.hasCaptured(1) ? match.captured(1) : QStringLiteral("+00:00");
}

const std::vector<TTimeZone>& TimeZones()
{
    // A static local set by a lambda builds the list once, on the first call; C++ makes that first
    // initialisation thread-safe.
    static const std::vector<TTimeZone> zones = [] {
        static const char* const kDescriptions[] = {
        "(GMT -12:00) International Date Line West",
        "(GMT -11:00) Midway Island, Samoa",
        "(GMT -10:00) Hawaii",
        "(GMT -09:00) Alaska",
        "(GMT -08:00) Pacific Time (US & Canada); Tijuana",
        "(GMT -07:00) Arizona",
        "(GMT -07:00) Chihuahua, La Pazz, Mazatlan",
        "(GMT -07:00) Mountain Time (US & Canada)",
        "(GMT -06:00) Central America",
        "(GMT -06:00) Central Time (US & Canada)",
        "(GMT -06:00) Guadalajara, Mexico City, Monterrey",
        "(GMT -06:00) Saskatchewan",
        "(GMT -05:00) Bogota, Lima, Quito",
        "(GMT -05:00) Eastern Time (US & Canada)",
        "(GMT -05:00) Indiana (East)",
        "(GMT -04:00) Atlantic Time (Canada)",
        "(GMT -04:00) Caracas, La Paz",
        "(GMT -04:00) Santiago",
        "(GMT -03:30) Newfoundland",
        "(GMT -03:00) Brasilia",
        "(GMT -03:00) Buenos Aires, Georgetown",
        "(GMT -03:00) Greenland",
        "(GMT -02:00) Mid-Atlantic",
        "(GMT -01:00) Azores, Cape Verde Is.",
        "(GMT) Greenwich Mean Time : Dublin, Edinburgh, Lisbon, London",
        "(GMT +01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
        "(GMT +01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague",
        "(GMT +01:00) Brussels, Copenhagen, Madrid, Paris",
        "(GMT +01:00) Sarajevo, Skopje, Warsaw, Zagreb",
        "(GMT +01:00) West Central Africa",
        "(GMT +02:00) Athens, Beirut, Istanbul, Minsk",
        "(GMT +02:00) Bucharest, Cairo, Harare, Pretoria",
        "(GMT +02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius",
        "(GMT +02:00) Jerusalem",
        "(GMT +03:00) Baghdad, Kuwait, Riyadh",
        "(GMT +03:00) Moscow, St.Petersburg, Volgograd",
        "(GMT +03:00) Nairobi",
        "(GMT +03:30) Tehran",
        "(GMT +04:00) Abu Dhabi, Muscat, Baku, Tbilisi, Yerevan",
        "(GMT +04:30) Kabul",
        "(GMT +05:00) Ekaterinburg",
        "(GMT +05:00) Islamabad, Karachi, Tashkent",
        "(GMT +05:30) Chennai, Kolkata, Mumbai, New Delhi",
        "(GMT +05:45) Kathmandu",
        "(GMT +06:00) Almaty, Novosibirsk",
        "(GMT +06:00) Astana, Dhaka",
        "(GMT +06:00) Sri Jayawardenepura",
        "(GMT +06:30) Rangoon",
        "(GMT +07:00) Bangkok, Hanoi, Jakarta",
        "(GMT +07:00) Krasnoyarsk",
        "(GMT +08:00) Beijing, Chongqing, Hong Kong, Urumqi",
        "(GMT +08:00) Irkutsk, Ulaan Bataar",
        "(GMT +08:00) Kuala Lumpur, Singapore, Perth, Taipei",
        "(GMT +09:00) Yakutsk, Osaka, Sapporo, Tokyo",
        "(GMT +09:00) Seoul",
        "(GMT +09:30) Adelaide, Darwin",
        "(GMT +10:00) Brisbane, Canberra, Melbourne, Sydney",
        "(GMT +10:00) Guam, Port Moresby, Hobart",
        "(GMT +10:00) Vladivostok",
        "(GMT +11:00) Magadan, Solomon Is., New Caledonia",
        "(GMT +12:00) Auckland, Wellington",
        "(GMT +12:00) Fiji, Kamchatka, Marshall Is.",
        "(GMT +13:00) Nuku'alofa",
        };
        std::vector<TTimeZone> list;
        // Each value comes from its own description, so "(GMT +05:45) Kathmandu" gives "+05:45".
        for (const char* description : kDescriptions)
            list.push_back({QString::fromUtf8(description), TimeZoneValue(QString::fromUtf8(description))});
        return list;
    }();
    return zones;
}

} // namespace tarvo::receiver
