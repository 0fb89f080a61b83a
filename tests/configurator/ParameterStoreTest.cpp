// The configurator's parameter store without windows: each received parameter shown and
// collected back under the model and version rules of both configurator builds, the page
// tree and access rules, the entry checks and the text helpers of the pages.
#include "configurator/ParameterStore.h"

#include "configurator/PacketParser.h"
#include "configurator/SettingsFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::configurator {
namespace {

// The two configurator builds; their profiles differ in which models they know, as the BuiltIn
// cases for QX58, ZR71 and Z71P show.
enum class TBuild { Plugin, BuiltIn };

TConfiguratorProfile ProfileOf(TBuild build)
{
    return build == TBuild::Plugin ? TConfiguratorProfile::Plugin() : TConfiguratorProfile::BuiltIn();
}

// A store that has shown a device's status, as after the connection.
TParameterStore StoreFor(const std::string& device, const std::string& version, TBuild build = TBuild::Plugin)
{
    // The F1 packet's ids 000, 001 and 002 give the store the device model, serial and version
    // that later rules depend on. The four leading numeric fields are left at zero.
    TParameterStore store(ProfileOf(build));
    store.ShowPacket({0, 0, 0, 0, "F1", {{"000", device}, {"001", "SN: 1"}, {"002", version}}});
    return store;
}

std::vector<std::string> Ids(const TPacketDataArray& parameters)
{
    std::vector<std::string> ids;
    for (const TPacketData& p : parameters)
        ids.push_back(p.Id);
    return ids;
}

// Each case starts from a fresh store, shows one received value and reads back what would be sent.
// Examples: "018" for 014 comes back as "018", while "2b" for 010 becomes "002B", padded and
// upper-case. For 020, "00000010" comes back as "00000001". For 405, "  6 Hall  " is trimmed to "6
// Hall".
TEST(ParameterStore, ShowsEachParameterAndCollectsItBackByTheDevicesRules)
{
    // An empty optional marks an id the model or version never sends.
    const std::optional<std::string> notSent;
    const struct {
        const char* what;
        TBuild build;
        const char* device;
        const char* version;
        const char* id;
        std::string received;
        std::optional<std::string> sent;
    } cases[] = {
        {"GPRS ping in tens of seconds", TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", "014", "018", "018"},
        {"GPRS ping off", TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", "014", "000", "000"},
        {"GPRS ping that is no number shows 0, off", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "014", "x1", "000"},
        {"account number in hex", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "010", "1A2B", "1A2B"},
        {"account number padded", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "010", "2b", "002B"},
        {"account number that is no hex shows 0", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "010", "XYZ", "0000"},
        {"SIM PIN of one digit padded", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "011", "7", "0007"},
        {"access code with full access: its first 4", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "012", "123456", "1234"},
        {"SMS ping", TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", "015", "005", "005"},
        {"no SMS ping for QX58", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "015", "005", notSent},
        {"no SMS ping for ZR71", TBuild::Plugin, "Dev: ZR71", "Ver: 1.27", "015", "005", notSent},
        {"the built-in copy knows no QX58: SMS ping", TBuild::BuiltIn, "Dev: QX58", "Ver: 1.27", "015", "7", "007"},
        {"test period", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "016", "12", "12"},
        {"SMS mode after", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "017", "3", "03"},
        {"encryption key", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "019", "A1B2C3", "A1B2C3"},
        {"QX58's long encryption key", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "019", "0123456789ABCDEF",
         "0123456789ABCDEF"},
        {"primary channel GPRS", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "020", "00000001", "00000001"},
        {"a backup position in 020 selects primary item 1", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "020",
         "00000010", "00000001"},
        {"primary SMS", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "020", "00010000", "00010000"},
        {"no channel", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "020", "00000000", "00000000"},
        {"Z71M's GPRS of SIM 2", TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", "020", "0000000001000000",
         "0000000001000000"},
        {"backup channel DATA", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "021", "00001000", "00001000"},
        {"return to primary", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "022", "018", "018"},
        {"DATA ping", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "023", "045", "045"},
        {"In1 mode on 1.22", TBuild::Plugin, "Dev: Z71", "Ver: 1.22", "024", "02", "02"},
        {"In1 mode not sent on 1.21", TBuild::Plugin, "Dev: Z71", "Ver: 1.21", "024", "02", notSent},
        {"Z71K has no In1 backup mode", TBuild::Plugin, "Dev: Z71K", "Ver: 1.27", "024", "02", "00"},
        {"PGM bell on Z71K", TBuild::Plugin, "Dev: Z71K", "Ver: 1.27", "025", "05", "05"},
        {"no PGM bell elsewhere", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "025", "05", "00"},
        {"send-SMS type all", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "027", "02", "02"},
        {"send-SMS type that is no hex", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "027", "0Z", "00"},
        {"second access code for list C", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "028", "4321", "4321"},
        {"second access code for QX58", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "028", "4321", "4321"},
        {"no second access code for list A", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "028", "4321", notSent},
        {"user rights", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "029", "0101", "0101"},
        {"APN", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "030", "internet", "internet"},
        {"SIM 2 APN on Z71M", TBuild::Plugin, "Dev: Z71M", "Ver: 1.27", "035", "apn2", "apn2"},
        {"no SIM 2 on Z71", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "035", "apn2", notSent},
        {"port", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "041", "8080", "8080"},
        {"port that is no number", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "051", "80x", "0"},
        {"primary phone keeps its plus", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "042", "+3706", "+3706"},
        {"second backup phone, list A from 1.27", TBuild::Plugin, "Dev: WX4", "Ver: 1.27", "060", "555", "555"},
        {"no second backup phone, list A on 1.26", TBuild::Plugin, "Dev: WX4", "Ver: 1.26", "060", "555", notSent},
        {"no second backup phone for QX58", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "060", "555", notSent},
        {"second backup phone, list C", TBuild::Plugin, "Dev: Z71", "Ver: 1.10", "060", "555", "555"},
        {"ZR71's panel number", TBuild::Plugin, "Dev: ZR71", "Ver: 1.27", "070", "12", "12"},
        {"QX58's receiver number", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "070", "A1", "A1"},
        {"no 070 in the built-in copy", TBuild::BuiltIn, "Dev: ZR71", "Ver: 1.27", "070", "12", notSent},
        {"CID ping event", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "073", "113001001", "113001001"},
        {"CID ping event of 8 characters changes nothing", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "073",
         "13001001", "100000000"},
        {"QX58 flags", TBuild::Plugin, "Dev: QX58", "Ver: 1.27", "074", "00000010", "00000010"},
        {"programming phone without its plus", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "081", "+3706", "3706"},
        {"text-SMS phone without its plus", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "093", "+3706", "3706"},
        {"events of phone T1", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "094", "1011", "1011"},
        {"a short event selection keeps the other rows", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "097", "1",
         "1000"},
        {"account name keeps its bytes", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "100", "Caf\xE9 \x81", "Caf\xE9 \x81"},
        {"partition", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "203", "003 Office", "003 Office"},
        {"an empty partition row", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "215", "", "0 "},
        {"user 31 on 1.22", TBuild::Plugin, "Dev: Z71", "Ver: 1.22", "331", "031 Back door", "031 Back door"},
        {"no user 31 on 1.21", TBuild::Plugin, "Dev: Z71", "Ver: 1.21", "331", "031 Back door", notSent},
        {"zone", TBuild::Plugin, "Dev: Z71", "Ver: 1.21", "405", "  6 Hall  ", "6 Hall"},
        {"active special event code", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "5A1", "01113001001", "01113001001"},
        {"inactive restore code", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "5A2", "00313001001", "00313001001"},
        {"a short special event code", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "5A2", "0", "00"},
        {"special event name", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "530", "Fire", "Fire"},
        {"panel type", TBuild::Plugin, "Dev: Z71", "Ver: 1.27", "600", "01 Panel X", "01 Panel X"},
    };
    for (const auto& c : cases) {
        TParameterStore store = StoreFor(c.device, c.version, c.build);
        // SetParameter must succeed whenever a value is expected back; for an id that is not sent,
        // either result is accepted.
        EXPECT_TRUE(store.SetParameter(c.id, c.received) || !c.sent) << c.what;
        EXPECT_EQ(store.GetParameter(c.id), c.sent) << c.what;
    }
}

TEST(ParameterStore, ShowsWhatThePagesDisplay)
{
    // QX58 is used because it shows the CID ping fields 073 and 074.
    TParameterStore store = StoreFor("Dev: QX58", "Ver: 1.27");
    store.ShowPacket({0, 0, 0, 0, "F1", {{"014", "018"}, {"073", "113001001"}, {"074", "00000010"}}});
    const TParameterValues& v = store.Values();
    // 014 is held in tens of seconds, so "018" shows as 180 with its check box set.
    EXPECT_EQ(v.GPRSPingTime, 180);
    EXPECT_TRUE(v.GPRSPingTimeChk);
    // The last eight characters of "113001001" split into code "130", group "01" and zone "001".
    EXPECT_EQ(v.CidCode, "130");
    EXPECT_EQ(v.CidGroup, "01");
    EXPECT_EQ(v.CidZone, "001");
    EXPECT_TRUE(v.CidPing);
    EXPECT_FALSE(v.EncryptionEnabled);

    // Id 5A1 names row A (index 10), so rows 0 to A exist afterwards. Row 3 was only added to fill
    // the gap and keeps Unset flags; "501" fills row 0 with an inactive code.
    store.ShowPacket({0, 0, 0, 0, "F3", {{"5A1", "01113001001"}, {"5A2", "0"}, {"501", "00113001001"}}});
    ASSERT_EQ(v.SpecialEventCodes.size(), 11u) << "rows up to A";
    EXPECT_EQ(v.SpecialEventCodes[10].Codes[0], "E 130 01 001");
    EXPECT_EQ(v.SpecialEventCodes[10].Flags[1], TCodeFlag::Active);
    EXPECT_EQ(v.SpecialEventCodes[10].Codes[1], "");
    EXPECT_EQ(v.SpecialEventCodes[10].Flags[2], TCodeFlag::None);
    EXPECT_EQ(v.SpecialEventCodes[0].Flags[1], TCodeFlag::Inactive);
    EXPECT_EQ(v.SpecialEventCodes[3].Flags[1], TCodeFlag::Unset) << "a row only added";

    // Id 203 fills row 3; the number "003" is shown with two digits and the name without it.
    store.ShowPacket({0, 0, 0, 0, "F3", {{"203", "003 Office"}}});
    EXPECT_EQ(v.Partitions[3].Number, "03");
    EXPECT_EQ(v.Partitions[3].Name, "Office");
}

// Numbers of any width from a device's packet or a settings file: each shows as what the
// window's number controls hold, a wider one as the nearest bound (never wrapped round),
// and is sent back as the nearest value its field holds (never cut to its first digits).
TEST(ParameterStore, NumbersOfAnyWidthSaturateFromAPacketAndAFile)
{
    // Each value goes through the packet encoder and decoder and through a settings file. The
    // decoded packet and the loaded packet must then show and send the same. "214748364" times ten
    // fits in 32 bits and shows as 2147483640, while "214748365" would overflow and shows as kMax.
    // A sent value is clamped to its field's digits: "999" for 014, "99" for 016.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* id;
        const char* received;
        std::int64_t TParameterValues::*field;
        std::int64_t shown;
        const char* sent;
    } cases[] = {
        {"014", "018", &TParameterValues::GPRSPingTime, 180, "018"},
        {"014", "9223372036854775807", &TParameterValues::GPRSPingTime, kMax, "999"},
        {"014", "9999999999999999999", &TParameterValues::GPRSPingTime, kMax, "999"},
        {"014", "123456789012345678901234567890", &TParameterValues::GPRSPingTime, kMax, "999"},
        {"014", "214748364", &TParameterValues::GPRSPingTime, 2147483640, "999"},
        {"014", "214748365", &TParameterValues::GPRSPingTime, kMax, "999"},
        {"014", "-9223372036854775808", &TParameterValues::GPRSPingTime, kMin, "000"},
        {"022", "9223372036854775807", &TParameterValues::ReturnToPrimaryAfter, kMax, "999"},
        {"022", "-99999999999999999999", &TParameterValues::ReturnToPrimaryAfter, kMin, "000"},
        {"022", "-5", &TParameterValues::ReturnToPrimaryAfter, -50, "000"},
        {"015", "9223372036854775807", &TParameterValues::SMSPingTime, kMax, "999"},
        {"016", "2147483648", &TParameterValues::TestTime, kMax, "99"},
        {"017", "-2147483649", &TParameterValues::SMSmodeAfter, kMin, "00"},
        {"023", "99999999999999999999", &TParameterValues::DataPingTime, kMax, "999"},
        {"041", "9223372036854775807", &TParameterValues::Port1, kMax, "2147483647"},
        {"051", "0", &TParameterValues::Port2, 0, "0"},
    };
    // QTemporaryDir deletes its directory when the test ends; one file name is reused for each
    // case.
    QTemporaryDir dir;
    const std::string file = dir.filePath("Extremes.zst").toStdString();
    for (const auto& c : cases) {
        const std::string what = std::string(c.id) + " received as " + c.received;
        const TPacket received{0, 0, 0, 0, "F3", {{c.id, c.received}}};
        const TFrameWrite frame = TPacketParser::EncodePacket(received, "1234");
        ASSERT_TRUE(frame.Frame) << frame.Error;
        const TPacketRead fromDevice = TPacketParser::DecodePacket(*frame.Frame);
        ASSERT_TRUE(fromDevice.Packet) << fromDevice.Error;
        ASSERT_TRUE(TSettingsFile::SaveToFile(file, {received}));
        const TPacketArray fromFile = TSettingsFile::LoadFromFile(file);
        ASSERT_FALSE(fromFile.empty());

        // Both sources go through ShowPacket in a fresh store, so a difference shows up as a
        // mismatch for one of them.
        for (const TPacket& packet : {*fromDevice.Packet, fromFile.front()}) {
            TParameterStore store = StoreFor("Dev: Z71M", "Ver: 1.27");
            store.ShowPacket(packet);
            EXPECT_EQ(store.Values().*c.field, c.shown) << what;
            EXPECT_EQ(store.GetParameter(c.id), c.sent) << what;
        }
    }
}

TEST(ParameterStore, APacketGoesWholeToTheGroupOfItsFirstId)
{
    TParameterStore store = StoreFor("Dev: Z71", "Ver: 1.27");
    // The first id, 300, selects the user group, so the zone-like id 401 is read as user row 1 and
    // the zone rows stay empty.
    store.ShowPacket({0, 0, 0, 0, "F3", {{"300", "001 Anna"}, {"401", "002 Hall"}}});
    EXPECT_EQ(store.Values().Users[0].Name, "Anna");
    EXPECT_EQ(store.Values().Users[1].Name, "Hall") << "a zone id in a user packet fills a user row";
    EXPECT_EQ(store.Values().Zones[1].Name, "");

    // HexMode is cleared first so the next check can see it set again by a packet whose command is
    // ignored.
    store.Values().HexMode = false;
    store.ShowPacket({0, 0, 0, 0, "F9", {{"100", "Shop"}}});
    EXPECT_EQ(store.Values().AccountName, "") << "another command shows nothing";
    EXPECT_TRUE(store.Values().HexMode) << "every packet brings the account number back to hex";
}

TEST(ParameterStore, DeviceListsSelectTheRememberedCodeWhenTheyArrive)
{
    TParameterStore store = StoreFor("Dev: Z71", "Ver: 1.27");
    // 013, 018 and 026 arrive before their lists; the store keeps the codes and selects the
    // matching item once each list arrives.
    store.ShowPacket({0, 0, 0, 0, "F1", {{"013", "02"}, {"018", "83"}, {"026", "LT"}}});
    store.ShowPacket({0, 0, 0, 0, "F3", {{"600", "01 Panel A"}, {"601", "02 Panel B"}}});
    store.ShowPacket({0, 0, 0, 0, "F3", {{"700", "10 CID"}, {"701", "83 GPRS only"}}});
    store.ShowPacket({0, 0, 0, 0, "F3", {{"800", "EN English"}}});
    // Code "02" is the second panel item, so index 1 is selected.
    EXPECT_EQ(store.Values().PanelTypes.Selected, 1);
    EXPECT_EQ(store.Values().Protocols.Items[1].Text, "GPRS only");
    EXPECT_EQ(store.GetParameter("018"), "83");
    // No language item has "LT", so nothing is selected and 026 is sent as "00".
    EXPECT_EQ(store.Values().SMSLanguages.Selected, -1) << "no item carries the remembered code";
    EXPECT_EQ(store.GetParameter("026"), "00");

    store.Values().SecondBackupTel = "555";
    // The selected protocol "83 GPRS only" drops the second backup phone from what is sent, even
    // though one is set.
    EXPECT_EQ(store.GetParameter("060"), "") << "GPRS-only protocol: no second backup phone";
    EXPECT_EQ(store.CollectProtocols().size(), 2u);
}

TEST(ParameterStore, Z71MChannelStringsHaveSixteenCharacters)
{
    TParameterStore store = StoreFor("Dev: Z71M", "Ver: 1.27");
    store.SetParameter("020", "0000000000000000"); // builds the reporting lists for the device
    // Z71M lists seven reporting items, including GPRS for the second SIM at index 4, and its
    // channel strings are 16 characters instead of 8.
    ASSERT_EQ(store.Values().ReportingItems.size(), 7u);
    EXPECT_EQ(store.Values().ReportingItems[4].Key, "GPRS");
    EXPECT_EQ(store.Values().ReportingItems[4].Suffix, "_SIM2");
    // The indices are set directly, as a page would, to check how they map onto the 16-character
    // strings.
    store.Values().ReportingPrimary = 4;
    store.Values().ReportingBackup = 1;
    EXPECT_EQ(store.GetPrimaryChannels(), "0000000001000000");
    EXPECT_EQ(store.GetBackupChannels(), "0000000000000010");

    const auto itemsFor = [](const char* device) {
        TParameterStore other = StoreFor(device, "Ver: 1.27");
        other.SetParameter("020", "00000000");
        return other.Values().ReportingItems.size();
    };
    // The item count depends on the model's list: three for QX58 and ZR71, four for Z71.
    EXPECT_EQ(itemsFor("Dev: QX58"), 3u) << "no SMS for list B";
    EXPECT_EQ(itemsFor("Dev: ZR71"), 3u) << "no SMS for list D";
    EXPECT_EQ(itemsFor("Dev: Z71"), 4u);
}

TEST(ParameterStore, PacketOneHoldsItsIdsInOrderByModel)
{
    // The phone and event ids come last for every model.
    const std::vector<std::string> tail = {"080", "081", "082", "083", "090", "091", "092",
                                           "093", "094", "095", "096", "097"};
    const auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const struct {
        const char* what;
        const char* device;
        const char* version;
        std::vector<std::string> ids;
    } cases[] = {
        {"Z71M, new version", "Dev: Z71M", "Ver: 1.27",
         with({"010", "011", "012", "013", "014", "015", "016", "017", "018", "019", "020", "021", "022", "023",
               "024", "025", "026", "027", "028", "029", "030", "031", "032", "033", "034", "035", "036", "037",
               "040", "041", "042", "050", "051", "052", "060"})},
        {"WX4, old version", "Dev: WX4", "Ver: 1.21",
         with({"010", "011", "012", "013", "014", "015", "016", "017", "018", "019", "020", "021", "022", "023",
               "030", "031", "032", "033", "034", "040", "041", "042", "050", "051", "052"})},
        {"QX58", "Dev: QX58", "Ver: 1.21",
         with({"010", "011", "012", "013", "014", "016", "017", "018", "019", "020", "021", "022", "023", "028",
               "029", "030", "031", "032", "033", "034", "040", "041", "042", "050", "051", "052", "070", "071",
               "072", "073", "074"})},
        {"ZR71", "Dev: ZR71", "Ver: 1.21",
         with({"010", "011", "012", "013", "014", "016", "017", "018", "019", "020", "021", "022", "023", "028",
               "029", "030", "031", "032", "033", "034", "040", "041", "042", "050", "051", "052", "060", "070"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(StoreFor(c.device, c.version).CollectMainParameters()), c.ids) << c.what;

    // A Z71 on 1.22 writes six packets; the partition packet holds all 16 rows and the user packet
    // 32 rows, up to id 331.
    const auto packets = StoreFor("Dev: Z71", "Ver: 1.22").CollectWritePackets();
    ASSERT_EQ(packets.size(), 6u);
    EXPECT_EQ(packets[2].size(), 16u) << "every partition row";
    EXPECT_EQ(packets[3].size(), 32u) << "every user row of a new version";
    EXPECT_EQ(packets[3][31].Id, "331");
}

// The settings file never holds 012 here, and holds 028 only while the user has full access. The
// device collection keeps 028 either way.
TEST(ParameterStore, ASettingsFileKeepsNoAccessCodesItsUserMayNotSee)
{
    TParameterStore store = StoreFor("Dev: Z71", "Ver: 1.27");
    store.SetParameter("028", "4321");
    const auto file = Ids(store.CollectMainParameters(TCollectFor::SettingsFile));
    EXPECT_EQ(std::count(file.begin(), file.end(), "012"), 0);
    EXPECT_EQ(std::count(file.begin(), file.end(), "028"), 1) << "full access";
    store.SetFullAccess(false);
    const auto limited = Ids(store.CollectMainParameters(TCollectFor::SettingsFile));
    EXPECT_EQ(std::count(limited.begin(), limited.end(), "028"), 0);
    const auto device = Ids(store.CollectMainParameters());
    EXPECT_EQ(std::count(device.begin(), device.end(), "028"), 1) << "the device gets it back unchanged";
}

TEST(ParameterStore, WithoutFullAccessTheAccessCodeShowsItsFirstFourCharacters)
{
    TParameterStore store = StoreFor("Dev: Z71", "Ver: 1.27");
    store.SetFullAccess(false);
    // The access code is cut to its first four characters when full access is off.
    store.SetParameter("012", "123456");
    EXPECT_EQ(store.Values().AccessCode, "1234");
}

TEST(ParameterStore, ASecondVersionEmptiesTheGrids)
{
    TParameterStore store = StoreFor("Dev: Z71", "Ver: 1.27");
    store.ShowPacket({0, 0, 0, 0, "F1", {{"090", "111"}, {"094", "1111"}, {"080", "222"}}});
    store.ShowPacket({0, 0, 0, 0, "F3", {{"203", "003 Office"}}});
    store.ShowPacket({0, 0, 0, 0, "F3", {{"501", "01113001001"}}});
    store.ShowPacket({0, 0, 0, 0, "F1", {{"002", "Ver: 1.21"}}});
    const TParameterValues& v = store.Values();
    EXPECT_EQ(v.PhoneNames[0], "");
    EXPECT_EQ(v.CMSPhones[0], "");
    EXPECT_FALSE(v.EventsSelection[0][0]);
    EXPECT_EQ(v.Partitions[3].Name, "");
    EXPECT_EQ(v.Users.size(), 16u);
    EXPECT_EQ(v.SpecialEventCodes.size(), 1u) << "the special event codes stay";
}

TEST(ParameterStore, HiddenEventRowsAreStillSent)
{
    // Z71P hides event row 1 in the plugin build, but the row's value is still collected and sent.
    TParameterStore store = StoreFor("Dev: Z71P", "Ver: 1.27");
    EXPECT_FALSE(store.Model().EventRowShown(1));
    store.SetParameter("094", "0100");
    EXPECT_EQ(store.GetParameter("094"), "0100");
    EXPECT_TRUE(StoreFor("Dev: Z71P", "Ver: 1.27", TBuild::BuiltIn).Model().EventRowShown(1))
        << "the built-in copy knows no Z71P";
    EXPECT_FALSE(StoreFor("Dev: ZR71", "Ver: 1.27").Model().EventRowShown(1));
}

// Versions are compared as text: "1.3" is at least "1.22" because '3' follows '2', while "1.100"
// is less because '1' comes before '2' at that position. An empty version is never at least any
// version.
TEST(DeviceModel, TestsModelsAndVersionsAsTexts)
{
    const struct {
        const char* what;
        const char* version;
        const char* atLeast;
        bool result;
    } versions[] = {
        {"equal", "Ver: 1.22", "Ver: 1.22", true},
        {"a single 3 follows 2", "Ver: 1.3", "Ver: 1.22", true},
        {"100 is less than 22 as text", "Ver: 1.100", "Ver: 1.22", false},
        {"older", "Ver: 1.21", "Ver: 1.22", false},
        {"empty", "", "Ver: 1.22", false},
    };
    for (const auto& c : versions) {
        TDeviceModel model{TConfiguratorProfile::Plugin(), "Dev: Z71", c.version};
        EXPECT_EQ(model.VersionAtLeast(c.atLeast), c.result) << c.what;
    }
    // Model tests go by prefix: Z71M is in list C through "Dev: Z71", and Z71K2 counts as Z71K.
    // IsExactlyZ71M needs the whole text, so Z71MX gets the 8-character channel width.
    TDeviceModel model{TConfiguratorProfile::Plugin(), "Dev: Z71M", "Ver: 1.27"};
    EXPECT_TRUE(model.InListC()) << "through Dev: Z71";
    EXPECT_TRUE(model.IsExactlyZ71M());
    model.Device = "Dev: Z71MX";
    EXPECT_FALSE(model.IsExactlyZ71M());
    EXPECT_EQ(model.ChannelWidth(), 8u);
    model.Device = "Dev: Z71K2";
    EXPECT_TRUE(model.IsZ71K());
}

// In list C, full access needs the first code to be the second code followed by "00", as "123400"
// with "1234". List A and a store with no device yet always get it.
TEST(FullAccess, NeedsTheSecondCodeOnlyInListC)
{
    const struct {
        const char* what;
        const char* device;
        const char* code;
        const char* code2;
        bool full;
    } cases[] = {
        {"list A whatever the code", "Dev: WX4", "999999", "1234", true},
        {"list C with the second code and 00", "Dev: Z71M", "123400", "1234", true},
        {"list C with one digit off", "Dev: Z71M", "123500", "1234", false},
        {"list C with the first code", "Dev: Z71M", "418257", "1234", false},
        {"list C without the 00", "Dev: Z71", "1234", "1234", false},
        {"no device yet", "", "418257", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasFullAccess({TConfiguratorProfile::Plugin(), c.device, "Ver: 1.27"}, c.code, c.code2), c.full)
            << c.what;
}

// The GPRS&GSM reporting page needs full access. The text-SMS page shows with full access, or in
// list C when its check box is set, and in list A even with limited access and the box clear.
TEST(PageTree, HoldsThePagesTheUserMaySee)
{
    const std::vector<std::string> all = {"MainTvi", "GPRS&GSMreportingTvi", "TextSMSreportingTvi", "SettingsTvi",
                                          "FirmwareTvi"};
    const std::vector<std::string> withSms = {"MainTvi", "TextSMSreportingTvi", "SettingsTvi", "FirmwareTvi"};
    const std::vector<std::string> least = {"MainTvi", "SettingsTvi", "FirmwareTvi"};
    const struct {
        const char* what;
        const char* device;
        bool full;
        bool textSms;
        std::vector<std::string> keys;
    } cases[] = {
        {"list C, full access", "Dev: Z71M", true, false, all},
        {"list C, full access, check box set", "Dev: Z71M", true, true, all},
        {"list C, limited, check box clear", "Dev: Z71M", false, false, least},
        {"list C, limited, check box set", "Dev: Z71", false, true, withSms},
        {"list A, limited", "Dev: WX4", false, false, withSms},
        {"list B, full access", "Dev: QX58", true, false, all},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageTreeKeys({TConfiguratorProfile::Plugin(), c.device, "Ver: 1.27"}, c.full, c.textSms), c.keys)
            << c.what;
}

TEST(ParameterStore, RefusesInputsTheDeviceCannotTake)
{
    const struct {
        const char* what;
        const char* device;
        std::function<void(TParameterValues&)> edit;
        std::optional<std::string> key;
        // Defaults to full access, so only cases that turn it off test the unchecked access code.
        bool fullAccess = true;
    } cases[] = {
        {"all fine", "Dev: Z71", [](TParameterValues&) {}, std::nullopt},
        {"access code of 3 digits", "Dev: Z71", [](TParameterValues& v) { v.AccessCode = "123"; },
         "WrongAccessCodeLength"},
        {"SIM PIN of 5 digits", "Dev: Z71", [](TParameterValues& v) { v.SimCardPin = "12345"; }, "SimCardPinTooLong"},
        {"SIM PIN of 4 digits", "Dev: Z71", [](TParameterValues& v) { v.SimCardPin = "1234"; }, std::nullopt},
        {"a line break in a name", "Dev: Z71", [](TParameterValues& v) { v.Users[2].Name = "A\r\n0991"; },
         "TextHoldsLineBreak"},
        {"a NUL in the APN", "Dev: Z71", [](TParameterValues& v) { v.APN = std::string("a\0b", 3); },
         "TextHoldsLineBreak"},
        {"QX58 module id too short", "Dev: QX58", [](TParameterValues& v) { v.ModuleId = "12"; },
         "wrongModuleIdLength"},
        {"access code of 3 digits without full access: not checked", "Dev: Z71",
         [](TParameterValues& v) { v.AccessCode = "123"; }, std::nullopt, false},
        {"QX58 CID ping without an event code", "Dev: QX58",
         [](TParameterValues& v) {
             v.CidPing = true;
             v.CidGroup = "01";
             v.CidZone = "001";
         },
         "wrongCidCodeLength"},
        {"QX58 CID ping without a group", "Dev: QX58",
         [](TParameterValues& v) {
             v.CidPing = true;
             v.CidCode = "130";
             v.CidZone = "001";
         },
         "wrongCidGroupLength"},
        {"the module id of a device outside list B: not checked", "Dev: Z71", [](TParameterValues& v) { v.ModuleId = "1"; },
         std::nullopt},
        {"QX58 CID ping without a zone", "Dev: QX58",
         [](TParameterValues& v) {
             v.ModuleId = "123";
             v.CidPing = true;
             v.CidCode = "130";
             v.CidGroup = "01";
         },
         "wrongCidZoneLength"},
    };
    // Every case starts with a valid four-digit access code and three-character module id, so only
    // the case's own edit can cause a refusal. CheckInputs returns one refusal key, or none when
    // all inputs pass.
    for (const auto& c : cases) {
        TParameterStore store = StoreFor(c.device, "Ver: 1.27");
        store.SetFullAccess(c.fullAccess);
        store.Values().AccessCode = "1234";
        store.Values().ModuleId = "123";
        c.edit(store.Values());
        const auto refusal = store.CheckInputs();
        EXPECT_EQ(refusal ? std::optional<std::string>(refusal->Key) : std::nullopt, c.key) << c.what;
    }
}

// PadLeft pads to the width or cuts to the first characters. FormatEventCode needs at least three
// characters, and ParseEventCode undoes it: "E 130 01 001" gives "113001001" and "R 1" gives "31".
// StripPlusSign removes only a leading plus.
TEST(PageText, HelpersOfThePages)
{
    EXPECT_EQ(PadLeft('0', "7", 4), "0007");
    EXPECT_EQ(PadLeft('0', "12345678", 4), "1234");
    EXPECT_EQ(PadLeft('0', "", 2), "00");
    EXPECT_EQ(FormatEventCode("01113001001"), "E 130 01 001");
    EXPECT_EQ(FormatEventCode("0131"), "R 1  ") << "missing characters give shorter pieces";
    EXPECT_EQ(FormatEventCode("01"), "");
    EXPECT_EQ(ParseEventCode("E 130 01 001"), "113001001");
    EXPECT_EQ(ParseEventCode("R 1"), "31");
    EXPECT_EQ(ParseEventCode(""), "");
    EXPECT_EQ(StripPlusSign("+370"), "370");
    EXPECT_EQ(StripPlusSign("370+"), "370+");

    const struct {
        const char* what;
        const char* number;
        const char* name;
        std::size_t width;
        const char* result;
    } rows[] = {
        {"a user number padded", "5", "", 3, "005"},
        {"a partition number padded", "5", "", 2, "05"},
        {"a long number keeps its last digits", "12345", "", 3, "345"},
        {"a named row without a number", "", "Hall", 3, "000"},
        {"an empty row stays empty", "", "", 3, ""},
    };
    // A number is padded to the row's width, and a longer one keeps its last digits. A named row
    // without a number gets zeros; a row with neither stays empty.
    for (const auto& r : rows)
        EXPECT_EQ(PaddedRowNumber(r.number, r.name, r.width), r.result) << r.what;

    // A plus is accepted only at position 0, backspace anywhere, and letters never.
    EXPECT_TRUE(PhoneKeyAccepted('+', 0));
    EXPECT_FALSE(PhoneKeyAccepted('+', 3)) << "a plus only at the start";
    EXPECT_TRUE(PhoneKeyAccepted('\b', 3));
    EXPECT_FALSE(PhoneKeyAccepted('a', 0));
    EXPECT_TRUE(NumberKeyAccepted('9'));
    EXPECT_FALSE(NumberKeyAccepted(' '));

    // Ping times round to the nearest ten, with halves going to the even ten (35 to 40, 45 to 40,
    // 55 to 60), then are clamped to 30 through 1800.
    EXPECT_EQ(RoundPingTime(35), 40);
    EXPECT_EQ(RoundPingTime(45), 40) << "halves to the even ten";
    EXPECT_EQ(RoundPingTime(55), 60);
    EXPECT_EQ(RoundPingTime(0), 30) << "kept within 30 to 1800";
    EXPECT_EQ(RoundPingTime(5000), 1800);
}

} // namespace
} // namespace tarvo::configurator
