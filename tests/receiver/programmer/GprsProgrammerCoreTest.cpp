/*
 * Covers the GPRS module's parameter record. BuildParameterRecord turns TGprsParameters into an
 * STX-led text of two-digit field ids, each followed by its value and an LF, ending in CR LF.
 * LoadParameterRecord reads such a text back into the defaults. ParameterFileBytes and
 * ParameterFileRecord wrap a record in a file whose first line is "1", encoded in an 8-bit code
 * page. GprsEnables decides which controls are enabled; disabled ones write only their id.
 * RefusalOfParameters names the first field that blocks a write. Padding, programming frames and
 * the time-zone list are checked as well.
 */
#include "receiver/programmer/GprsProgrammerCore.h"

#include "tests/support/FileTestUtil.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvo::receiver {

// gtest finds PrintTo by argument-dependent lookup in the parameter type's namespace. For that
// reason it sits outside the anonymous namespace, and failures show every field joined by "|".
void PrintTo(const TGprsParameters& p, std::ostream* out)
{
    *out << QStringList{p.Version, p.Account, p.Password, p.SMSNumber, p.APN, p.User, p.APNPassword, p.ServerIP,
                        QString::number(p.Port), p.DomainName, p.DNS1, p.DNS2, QString::number(p.DeviceMode),
                        p.Encrypted ? "encrypted" : "plain", p.GprsTestTime, p.SMSTestTime, p.TimeZone, p.SerialNr}
                .join('|')
                .toStdString();
}

namespace {

// The ASCII STX control character that starts every record and frame.
const QString kSTX = QString(QChar(0x02));

// Every text control empty, mode "GPRS & SMS", encryption off, test times 10 and 1, zone
// "+00:00", no server address: the defaults.
const QString kEmptyRecord = kSTX + "00\n01\n02\n03\n04\n05\n06\n07\n080\n09\n100.0.0.0\n110.0.0.0\n123\n131\n"
                                    "14010\n15001\n16+00:00\n17\n\r\n";

// Fills every field that RefusalOfParameters checks with an accepted value, leaving the DNS
// servers at their defaults.
TGprsParameters Full()
{
    TGprsParameters p;
    p.Version = "V1";
    p.Account = "1234";
    p.Password = "secret";
    p.SMSNumber = "+37060000000";
    p.APN = "internet";
    p.User = "user";
    p.APNPassword = "apnpass";
    p.ServerIP = "192.0.2.10";
    p.Port = 8759;
    // DeviceMode is written plus one: 0 becomes "121", the default gives "123", and the SMS case's
    // 1 gives "122".
    p.DeviceMode = 0;
    p.Encrypted = true;
    // Test times are padded to three digits in the record, so "60" is written as "14060".
    p.GprsTestTime = "60";
    p.TimeZone = "+02:00";
    p.SerialNr = "SN77";
    return p;
}

// Checks the exact record text BuildParameterRecord makes for each set of parameters, or its
// refusal when there is none.
TEST(GprsProgrammerCore, BuildingARecord)
{
    struct TCase {
        const char* what;
        TGprsParameters parameters;
        std::optional<QString> record;
    };
    // Both the address and the domain are set. Each disables the other's control, so the record
    // carries neither value.
    TGprsParameters domainOverAddress;
    domainOverAddress.ServerIP = "192.0.2.10";
    domainOverAddress.DomainName = "rx.example";
    TGprsParameters domain;
    domain.DomainName = "rx.example";
    domain.DNS2.clear();
    // With DNS1 cleared too, no record is built.
    TGprsParameters noDns = domain;
    noDns.DNS1.clear();
    TGprsParameters sms;
    sms.DeviceMode = 1;
    sms.SMSTestTime = "360";
    const TCase cases[] = {
        {"the empty record", TGprsParameters{}, kEmptyRecord},
        {"every field", Full(),
         kSTX + "00V1\n011234\n02secret\n03+37060000000\n04internet\n05user\n06apnpass\n07192.0.2.10\n088759\n09\n10\n11\n"
                "121\n132\n14060\n15\n16+02:00\n17SN77\n\r\n"},
        {"a domain name disables the address typed before", domainOverAddress,
         kSTX + "00\n01\n02\n03\n04\n05\n06\n07\n080\n09\n10\n11\n123\n131\n14010\n15001\n16+00:00\n17\n\r\n"},
        {"a domain name with one DNS server", domain,
         kSTX + "00\n01\n02\n03\n04\n05\n06\n07\n080\n09rx.example\n100.0.0.0\n11\n123\n131\n14010\n15001\n16+00:00\n17\n\r\n"},
        {"a domain name without a DNS server", noDns, std::nullopt},
        {"SMS mode: no GPRS test time", sms,
         kSTX + "00\n01\n02\n03\n04\n05\n06\n07\n080\n09\n100.0.0.0\n110.0.0.0\n122\n131\n14\n15360\n16+00:00\n17\n\r\n"},
    };
    for (const TCase& c : cases) {
        QString error;
        EXPECT_EQ(BuildParameterRecord(c.parameters, &error), c.record) << c.what;
        // An error is set only when no record comes back, and it is always kNoDnsServer.
        EXPECT_EQ(error, c.record ? QString() : kNoDnsServer) << c.what;
    }
}

// Checks what LoadParameterRecord reads into default parameters from each record, and whether it
// reports success.
TEST(GprsProgrammerCore, ReadingARecord)
{
    struct TCase {
        const char* what;
        QString record;
        bool ok;
        // Applied to a default TGprsParameters. The result must equal what was read, so any field
        // the lambda leaves alone must still hold its default.
        std::function<void(TGprsParameters&)> expect; // what the defaults become
    };
    // A failing case keeps the fields read before the bad one. In "00V1\n12a\n01acc\n", Version
    // stays "V1" while field 01, coming after the bad one, is never read.
    const TCase cases[] = {
        {"the empty record gives the defaults", kEmptyRecord, true, [](TGprsParameters&) {}},
        {"test times lose their leading zeros", kSTX + "14010\n15000\n", true,
         [](TGprsParameters& p) {
             p.GprsTestTime = "10";
             p.SMSTestTime = "0";
         }},
        {"an empty address is no address", kSTX + "07\n09rx.example\n", true,
         [](TGprsParameters& p) { p.DomainName = "rx.example"; }},
        {"mode, encryption and zone", kSTX + "121\n132\n16-03:30\n", true,
         [](TGprsParameters& p) {
             p.DeviceMode = 0;
             p.Encrypted = true;
             p.TimeZone = "-03:30";
         }},
        {"no LF after the last value: the rest is the value", kSTX + "00V1\n17SN 9", true,
         [](TGprsParameters& p) {
             p.Version = "V1";
             p.SerialNr = "SN 9";
         }},
        {"ids outside 0 to 17 are skipped", kSTX + "99x\n01acc\n", true, [](TGprsParameters& p) { p.Account = "acc"; }},
        {"a letter in field 12 after fields it keeps", kSTX + "00V1\n12a\n01acc\n", false,
         [](TGprsParameters& p) { p.Version = "V1"; }},
        {"a mode outside the list", kSTX + "00V1\n124\n", false, [](TGprsParameters& p) { p.Version = "V1"; }},
        {"a letter in field 13", kSTX + "13x\n", false, [](TGprsParameters&) {}},
        {"an id that is no number", kSTX + "0aV1\n", false, [](TGprsParameters&) {}},
        {"two characters are no field", kSTX + "00", true, [](TGprsParameters&) {}},
    };
    for (const TCase& c : cases) {
        TGprsParameters read;
        QString error;
        EXPECT_EQ(LoadParameterRecord(c.record, read, &error), c.ok) << c.what;
        // Every failure reports the same kErrorReceivingSettings text.
        EXPECT_EQ(error, c.ok ? QString() : kErrorReceivingSettings) << c.what;
        TGprsParameters expected;
        c.expect(expected);
        EXPECT_EQ(read, expected) << c.what;
    }
}

// Checks that a record and its file both give back their values, including 8-bit text.
TEST(GprsProgrammerCore, RecordsAndFilesGiveBackTheirValues)
{
    TGprsParameters full = Full();
    full.APN = QString::fromUtf8("intérnet");
    // Dereferences safely, because Full() names no domain and so always produces a record.
    const QString record = *BuildParameterRecord(full);
    const QByteArray bytes = ParameterFileBytes(record, "windows-1252");
    // The literal is split after "\x02" because a hex escape runs on through further hex digits:
    // "\x0200" would be a single character.
    EXPECT_TRUE(bytes.startsWith("1\r\n\x02" "00V1\n"));
    EXPECT_TRUE(bytes.endsWith("17SN77\n\r\n\r\n"));
    // In windows-1252, é is the single byte 0xE9, so the file holds 8-bit text rather than UTF-8.
    EXPECT_TRUE(bytes.contains("int\xE9rnet")) << "8-bit text";
    EXPECT_EQ(ParameterFileRecord(bytes, "windows-1252"), record);

    TGprsParameters read;
    ASSERT_TRUE(LoadParameterRecord(record, read));
    TGprsParameters expected = full;
    // Disabled controls write only their ids and read back empty: the SMS test time in
    // GPRS mode, the DNS servers beside a server address.
    expected.SMSTestTime.clear();
    expected.DNS1.clear();
    expected.DNS2.clear();
    EXPECT_EQ(read, expected);
}

// Checks that files with anything but exactly "1" on their first line, including empty ones, are
// refused with kIncorrectParameterFile.
TEST(GprsProgrammerCore, FilesThatAreNoParameterFiles)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("2\r\n\x02" "00\n\r\n\r\n"), QByteArray("11\r\n"),
                                    QByteArray(" 1\r\n")}) {
        QString error;
        EXPECT_FALSE(ParameterFileRecord(bytes, "windows-1252", &error)) << bytes.toStdString();
        EXPECT_EQ(error, kIncorrectParameterFile);
    }
    // CR, LF and CR LF all end a line. The trailing empty lines are dropped, and the record is
    // rebuilt ending in LF, CR, LF.
    EXPECT_EQ(ParameterFileRecord("1\n\x02" "00a\r01b\n\n\n", "windows-1252"), QString(kSTX + "00a\n01b\n\r\n"))
        << "lines end at CR LF, CR or LF";
}

// Checks the zero padding, the programming frames and the time-zone list.
TEST(GprsProgrammerCore, PaddingFramesAndTimeZones)
{
    // Padding only lengthens a value: "1234" stays four digits.
    EXPECT_EQ(PadWithZeros("10", 3), "010");
    EXPECT_EQ(PadWithZeros("", 3), "000");
    EXPECT_EQ(PadWithZeros("1234", 3), "1234");
    EXPECT_EQ(StripLeadingZeros("010"), "10");
    // Stripping an all-zero value keeps a single "0" instead of returning an empty text.
    EXPECT_EQ(StripLeadingZeros("000"), "0");
    EXPECT_EQ(StripLeadingZeros("0"), "0");
    EXPECT_EQ(StripLeadingZeros(""), "");

    // A frame is the serial number in field 17, the password in field 02 and a command in field
    // 98, framed like a record.
    EXPECT_EQ(ProgrammingFrame("SN77", "pw", "OK"), kSTX + "17SN77\n02pw\n98OK\n\r\n");
    // What a write sends is 8-bit text in the files' code page.
    const auto frames = ModuleProgrammingFrames(QStringLiteral("SN\u00e9"), "pw", kSTX + QStringLiteral("04caf\u00e9\n"),
                                                "windows-1252");
    EXPECT_EQ(frames.Start, "\x02" "17SN\xe9\n02pw\n98PROGRAM\n\r\n");
    EXPECT_EQ(frames.Record, "\x02" "04caf\xe9\n");
    EXPECT_EQ(frames.Acknowledgement, "\x02" "17SN\xe9\n02pw\n98OK\n\r\n");

    const auto& zones = TimeZones();
    // 63 zones, from "-12:00" at index 0 to "+13:00" last. Half- and quarter-hour zones such as
    // "-03:30" and "+05:45" have their own entries.
    ASSERT_EQ(zones.size(), 63u);
    EXPECT_EQ(zones.front().Value, "-12:00");
    EXPECT_EQ(zones[18].Value, "-03:30");
    EXPECT_EQ(zones[24].Value, "+00:00") << zones[24].Description.toStdString();
    EXPECT_EQ(zones[43].Value, "+05:45");
    EXPECT_EQ(zones.back().Description, "(GMT +13:00) Nuku'alofa");
    EXPECT_EQ(zones.back().Value, "+13:00");
}

// Checks that RefusalOfParameters names the first field the module could not use, or gives nullopt
// when every field is usable.
TEST(GprsProgrammerCore, AWriteIsRefusedNamingTheFirstFieldTheModuleCouldNotUse)
{
    using TChange = std::function<void(TGprsParameters&)>;
    // Sets the address to kNoAddress so that the domain name and its DNS servers are the ones
    // checked.
    const auto domain = [](const QString& name, const QString& dns1, const QString& dns2) {
        return [=](TGprsParameters& p) {
            p.ServerIP = kNoAddress;
            p.DomainName = name;
            p.DNS1 = dns1;
            p.DNS2 = dns2;
        };
    };
    const QString noAddress = "must be an IP address of four numbers 0 to 255 with dots between them";
    const struct {
        const char* what;
        TChange change;
        std::optional<QString> refusal;
    } cases[] = {
        {"every field the module uses", [](TGprsParameters&) {}, std::nullopt},
        {"the form left empty", [](TGprsParameters& p) { p = {}; }, "\"Account\" must not be empty"},
        {"an empty account", [](TGprsParameters& p) { p.Account.clear(); }, "\"Account\" must not be empty"},
        {"an account too long", [](TGprsParameters& p) { p.Account = "123456789"; },
         "\"Account\" must be at most 8 characters, not 9"},
        {"a password too long, its length untold", [](TGprsParameters& p) { p.Password = "123456789"; },
         "\"Password\" must be at most 8 characters"},
        {"an APN with a line break", [](TGprsParameters& p) { p.APN = "inter\rnet"; },
         "\"APN\" must not hold control characters"},
        {"a version too long", [](TGprsParameters& p) { p.Version = QString(33, 'v'); },
         "\"Version\" must be at most 32 characters, not 33"},
        {"neither server nor domain", [](TGprsParameters& p) { p.ServerIP = kNoAddress; },
         "\"Server IP\" or \"Domain Name\" must be given"},
        {"a server address cleared", [](TGprsParameters& p) { p.ServerIP.clear(); },
         "\"Server IP\" or \"Domain Name\" must be given"},
        {"a server address past 255", [](TGprsParameters& p) { p.ServerIP = "300.1.2.3"; },
         "\"Server IP\" " + noAddress + ", not \"300.1.2.3\""},
        {"a server address of three numbers", [](TGprsParameters& p) { p.ServerIP = "192.0.2"; },
         "\"Server IP\" " + noAddress + ", not \"192.0.2\""},
        {"a server address with leading zeros", [](TGprsParameters& p) { p.ServerIP = "192.0.2.010"; },
         "\"Server IP\" " + noAddress + ", not \"192.0.2.010\""},
        {"port 0", [](TGprsParameters& p) { p.Port = 0; }, "\"Port\" must be 1 to 65535, not 0"},
        {"port 70000", [](TGprsParameters& p) { p.Port = 70000; }, "\"Port\" must be 1 to 65535, not 70000"},
        {"port 65535", [](TGprsParameters& p) { p.Port = 65535; }, std::nullopt},
        {"a domain and a DNS server", domain("rx.example", "192.0.2.53", ""), std::nullopt},
        {"a domain without DNS servers", domain("rx.example", "", ""), kNoDnsServer},
        {"a domain whose DNS servers are 0.0.0.0", domain("rx.example", kNoAddress, kNoAddress), kNoDnsServer},
        {"a DNS server that is no address", domain("rx.example", "192.0.2.53", "192.0.2"),
         "\"DNS2\" " + noAddress + ", not \"192.0.2\""},
        {"a domain name too long", domain(QString(30, 'a') + ".net", "192.0.2.53", ""),
         "\"Domain Name\" must be at most 32 characters, not 34"},
        {"a domain name that is none", domain("rx example", "192.0.2.53", ""),
         "\"Domain Name\" must be an IP address or a host name, not \"rx example\""},
        {"a device mode past the list", [](TGprsParameters& p) { p.DeviceMode = 3; },
         "\"Device Mode\" must be 1 to 3, not 4"},
        {"a GPRS test time below 10", [](TGprsParameters& p) { p.GprsTestTime = "0"; },
         "\"GPRS Test time\" must be 10 to 360, not 0"},
        {"an SMS test time the record leaves out (mode GPRS)", [](TGprsParameters& p) { p.SMSTestTime = "0"; },
         std::nullopt},
        {"an SMS test time past 360 (mode SMS)",
         [](TGprsParameters& p) {
             p.DeviceMode = 1;
             p.SMSTestTime = "361";
         },
         "\"SMS Test time\" must be 1 to 360, not 361"},
        {"a time zone outside the list", [](TGprsParameters& p) { p.TimeZone = "+01:30"; },
         "\"Time zone\" must be one of the list's zones"},
        {"a serial number with a line feed", [](TGprsParameters& p) { p.SerialNr = "SN\n77"; },
         "\"Serial nr.\" must not hold control characters"},
    };
    // Every case starts from Full(), so only the single change made is what may be refused.
    for (const auto& c : cases) {
        TGprsParameters p = Full();
        c.change(p);
        EXPECT_EQ(RefusalOfParameters(p), c.refusal) << c.what;
    }
}

// Checks which controls GprsEnables reports as enabled as the server address, domain name and
// device mode change.
TEST(GprsProgrammerCore, EnabledControls)
{
    TGprsParameters p;
    // With the default parameters, both the address and the domain controls are enabled.
    EXPECT_TRUE(GprsEnables(p).ServerIP);
    EXPECT_TRUE(GprsEnables(p).DomainName);
    p.ServerIP = "192.0.2.1";
    EXPECT_FALSE(GprsEnables(p).DomainName);
    p.ServerIP = kNoAddress;
    p.DomainName = "x";
    EXPECT_FALSE(GprsEnables(p).ServerIP);
    // Mode 0 enables only the GPRS test time, and mode 1 only the SMS test time.
    p.DeviceMode = 0;
    EXPECT_TRUE(GprsEnables(p).GprsTestTime);
    EXPECT_FALSE(GprsEnables(p).SMSTestTime);
    p.DeviceMode = 1;
    EXPECT_FALSE(GprsEnables(p).GprsTestTime);
    EXPECT_TRUE(GprsEnables(p).SMSTestTime);
}

} // namespace
} // namespace tarvo::receiver
