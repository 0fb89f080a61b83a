/*
 * Drives the report decoder with frames and texts built by a test encoder, checking the TMyMessage
 * each record becomes and which inputs are refused. DecodeFrame takes a header from
 * ReadFrameHeader and the payload after it, and DecodeTextMessage takes a channel and a text. Both
 * read the password and two callbacks from a TDecodeContext: LogBadMessage for rejected texts and
 * ForgetDeviceIMEI for kind-4 reports. Both fill a shared message array. The fixture records what
 * the callbacks receive, so logging and forgetting are checked alongside the decoded messages.
 */
#include "codec/ReportDecoder.h"

#include "codec/HexText.h"
#include "tests/support/DeviceEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::codec {
namespace {

using testsupport::BuildFrame;
using testsupport::BuildHexText;
using testsupport::BuildPlainText;
using testsupport::CIDPayload;
using testsupport::P3Payload;
using testsupport::TDeviceEvent;
using testsupport::TFrameOptions;
using testsupport::TPlainRecord;

constexpr const char* kPassword = "123456";

// Builds a device event from the fields the tests vary. Group and qualifier default to 1, and
// every other field keeps TDeviceEvent's default.
TDeviceEvent Event(std::uint16_t account, std::uint16_t code, std::uint16_t zone, std::uint8_t group = 1,
                   std::uint8_t qualifier = 1)
{
    TDeviceEvent e;
    e.Account = account;
    e.EventCode = code;
    e.Zone = zone;
    e.Group = group;
    e.Qualifier = qualifier;
    return e;
}

class ReportDecoderTest : public ::testing::Test {
protected:
    // The callbacks capture this, so they write into the fixture's own vectors for as long as the
    // test runs.
    ReportDecoderTest()
    {
        context.Password = password;
        context.LogBadMessage = [this](std::string_view text) { logged.emplace_back(text); };
        context.ForgetDeviceIMEI = [this](const std::string& objectId) { forgotten.push_back(objectId); };
    }

    // Splits a built frame into header and payload, as the listeners do.
    bool Frame(const TByteArray& frame)
    {
        // The payload is everything after the eight header bytes, trailing bytes included, just as
        // a listener would pass it on.
        const auto header = ReadFrameHeader(frame);
        EXPECT_TRUE(header);
        const std::span<const std::uint8_t> payload(frame.data() + 8, frame.size() - 8);
        return DecodeFrame(*header, payload, context, messages);
    }

    bool Text(const std::string& text, std::int32_t channel = kChannelGPRS)
    {
        // Texts come in on GPRS unless a test names another channel.
        return DecodeTextMessage(channel, text, context, messages);
    }

    // Each text must be rejected, leave no messages and be logged exactly as it came.
    struct TRejectedText {
        const char* what;
        std::string text;
    };
    void ExpectRejectedAndLogged(const std::vector<TRejectedText>& cases)
    {
        for (const auto& c : cases) {
            // The log is cleared per case, so each case can be shown to log exactly one entry.
            logged.clear();
            EXPECT_FALSE(Text(c.text)) << c.what;
            EXPECT_TRUE(messages.empty()) << c.what;
            ASSERT_EQ(logged.size(), 1u) << c.what;
            EXPECT_EQ(logged[0], c.text) << c.what;
        }
    }

    // Tests that change this also assign context.Password again, so the decoder sees the new
    // value.
    std::string password = kPassword;
    TDecodeContext context;
    // The decoder refills this on each call. Loops here decode again and again and always find
    // only the new messages, and a failing call leaves it empty.
    TMyMessageArray messages;
    std::vector<std::string> logged;
    std::vector<std::string> forgotten;
};

TEST_F(ReportDecoderTest, Type3FrameGivesOneMessagePerRecordInOrder)
{
    // The first record carries path 0xA and its own device type. For frames that byte is ignored,
    // and the header's 9 is used instead.
    TDeviceEvent first = Event(1234, 0x130, 0x005, 0x02, 1);
    first.Path = 0xA;
    first.DeviceType = 0x77; // the record's own device type byte is not read
    const TDeviceEvent second = Event(0xFFFF, 0xABC, 0xDEF, 0xFE, 3);
    TFrameOptions options;
    options.DeviceType = 9;
    // The P3 arguments are the device id, the kind and the records. Device id 0x102 is 258.
    ASSERT_TRUE(Frame(BuildFrame(3, P3Payload(0x000000000102, 1, {first, second}), password, options)));
    ASSERT_EQ(messages.size(), 2u);

    const TMyMessage& m = messages[0];
    // The account comes out in decimal (1234, and 0xFFFF as 65535). Code, group, zone and path
    // come out as fixed-width uppercase hex: 0x130 gives "130", 2 gives "02", 5 gives "005" and
    // 0xA gives "A".
    EXPECT_EQ(m.ObjectID, "1234");
    EXPECT_EQ(m.EventCode, "130");
    EXPECT_EQ(m.Group, "02");
    EXPECT_EQ(m.Zone, "005");
    EXPECT_EQ(m.Qualifier, "1");
    EXPECT_EQ(m.Path, "A");
    EXPECT_EQ(m.DeviceType, 9);
    EXPECT_EQ(m.DeviceID, 258);
    EXPECT_EQ(m.Channel, kChannelGPRS);
    EXPECT_FALSE(m.IsPing);
    EXPECT_FALSE(m.TakeInterval);
    // A record that is no ping keeps a GPRS interval of −1 and a GSM interval of 0.
    EXPECT_EQ(m.GPRSPingInterval, -1);
    EXPECT_EQ(m.GSMPingInterval, 0);
    EXPECT_EQ(m.Connection, kNoConnection);

    EXPECT_EQ(messages[1].ObjectID, "65535");
    EXPECT_EQ(messages[1].EventCode, "ABC");
    EXPECT_EQ(messages[1].Group, "FE");
    EXPECT_EQ(messages[1].Zone, "DEF");
    EXPECT_EQ(messages[1].Qualifier, "3");
    EXPECT_EQ(messages[1].DeviceID, 258);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ReportDecoderTest, PingIntervalsByFrameType)
{
    struct Case {
        std::uint8_t type;
        std::uint16_t code, zone;
        bool isPing;
        std::int32_t gprsInterval;
        bool takeInterval;
    };
    // Type 5 always gives −1 and sets TakeInterval. Types 3 and 0 read the zone as tens of
    // seconds, so 0x00C = 12 gives 120, 0xFFF gives −1 and 0 gives 0. Type 4 gives −1.
    const Case cases[] = {
        {5, 0x760, 0x00C, true, -1, true},   // fixed interval, taken even without a ping
        {5, 0x130, 0x00C, false, -1, true},
        {3, 0x760, 0x00C, true, 120, false}, // the zone holds the period in tens of seconds
        {3, 0x760, 0xFFF, true, -1, false},  // no GPRS pings
        {3, 0x760, 0x000, true, 0, false},
        {0, 0x760, 0x00C, true, 120, false},
        {4, 0x760, 0x00C, true, -1, false},
        {3, 0x750, 0x00C, false, -1, false}, // "750" is a ping on GSM only
        {3, 0x130, 0x00C, false, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " code " << std::hex << c.code);
        ASSERT_TRUE(Frame(BuildFrame(c.type, P3Payload(1, 1, {Event(10, c.code, c.zone)}), password)));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].IsPing, c.isPing);
        EXPECT_EQ(messages[0].GPRSPingInterval, c.gprsInterval);
        EXPECT_EQ(messages[0].TakeInterval, c.takeInterval);
        EXPECT_EQ(messages[0].GSMPingInterval, 0);
    }
}

TEST_F(ReportDecoderTest, Type1FrameChecksThePasswordAndTakesPathAndTypeFromTheHeader)
{
    TFrameOptions options;
    // 0x37 has a low nibble of 7, so the path reads "7".
    options.Param1 = 0x37; // the path is the low 4 bits
    options.DeviceType = 4;
    // For type 1, code 760 with zone 6 gives 60 seconds. A CID payload carries no device id, so
    // DeviceID stays 0.
    ASSERT_TRUE(Frame(BuildFrame(1, CIDPayload(password, 0, {Event(42, 0x760, 0x006), Event(43, 0x401, 1)}),
                                 password, options)));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].ObjectID, "42");
    EXPECT_EQ(messages[0].Path, "7");
    EXPECT_EQ(messages[0].DeviceType, 4);
    EXPECT_EQ(messages[0].DeviceID, 0);
    EXPECT_TRUE(messages[0].IsPing);
    EXPECT_EQ(messages[0].GPRSPingInterval, 60);
    EXPECT_FALSE(messages[0].TakeInterval);
    EXPECT_EQ(messages[1].ObjectID, "43");
    EXPECT_EQ(messages[1].EventCode, "401");
}

TEST_F(ReportDecoderTest, AcceptedReportWithoutRecords)
{
    // A report with no records is still accepted, for each of the three formats.
    EXPECT_TRUE(Frame(BuildFrame(1, CIDPayload(password, 0, {}), password)));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Frame(BuildFrame(3, P3Payload(1, 1, {}), password)));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(Text(BuildPlainText({})));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(ReportDecoderTest, RejectedFrames)
{
    const TByteArray p3 = P3Payload(1, 1, {Event(10, 0x130, 1)});
    const TByteArray cid = CIDPayload(password, 0, {Event(10, 0x130, 1)});
    TFrameOptions wrongCrc;
    wrongCrc.WrongCrc = true;
    const auto truncated = [](TByteArray frame, std::size_t drop) {
        frame.resize(frame.size() - drop);
        return frame;
    };
    const auto withType = [](TByteArray frame, std::uint8_t type) {
        frame[0] = type;
        return frame;
    };
    struct Case {
        const char* what;
        TByteArray frame;
    };
    // The password bytes inside a CID payload must equal the receiver's even when the key matches.
    // A type 2, 6, 7 or 255 byte written into a good frame is refused whatever follows.
    const Case cases[] = {
        {"type 1, wrong key", BuildFrame(1, cid, "654321")},
        {"type 1, right key but other password bytes", BuildFrame(1, CIDPayload("654321", 0, {}), password)},
        {"type 1, not whole blocks", truncated(BuildFrame(1, cid, password), 3)},
        {"type 3, wrong key", BuildFrame(3, p3, "654321")},
        {"type 3, CRC mismatch", BuildFrame(3, p3, password, wrongCrc)},
        {"type 5, CRC mismatch", BuildFrame(5, p3, password, wrongCrc)},
        {"type 3, not whole blocks", truncated(BuildFrame(3, p3, password), 1)},
        {"type 0, empty payload", truncated(BuildFrame(0, {}, password), 0)},
        {"type 4, head incomplete", truncated(BuildFrame(4, TByteArray(7, 0), password), 1)},
        {"type 2", withType(BuildFrame(0, p3, password), 2)},
        {"type 6", withType(BuildFrame(0, p3, password), 6)},
        {"type 7", withType(BuildFrame(0, p3, password), 7)},
        {"type 255", withType(BuildFrame(0, p3, password), 255)},
    };
    for (const auto& c : cases) {
        // A dummy message is pushed before each decode, to show that a failure clears what was
        // there.
        messages.push_back({}); // a failure must leave no messages behind
        EXPECT_FALSE(Frame(c.frame)) << c.what;
        EXPECT_TRUE(messages.empty()) << c.what;
    }
    EXPECT_TRUE(logged.empty()) << "binary frames are never logged";
}

TEST_F(ReportDecoderTest, UncheckedFrameTypesSkipTheCrc)
{
    TFrameOptions wrongCrc;
    wrongCrc.WrongCrc = true;
    const TByteArray p3 = P3Payload(1, 1, {Event(10, 0x130, 1)});
    // Types 0 and 4 skip the CRC check, while type 3 keeps it.
    EXPECT_TRUE(Frame(BuildFrame(0, p3, password, wrongCrc)));
    EXPECT_TRUE(Frame(BuildFrame(4, p3, password, wrongCrc)));
    EXPECT_FALSE(Frame(BuildFrame(3, p3, password, wrongCrc)));
}

// A count that its payload cannot hold means the frame is not what the device meant to
// send: it is rejected whole (so not acknowledged) and never read past its end.
TEST_F(ReportDecoderTest, RecordCountBeyondThePayloadIsRejected)
{
    TByteArray p3 = P3Payload(1, 1, {Event(10, 0x130, 1), Event(11, 0x130, 1)});
    // Byte 7 of a P3 payload is the record count, and raising it from 2 to 3 claims a record that
    // is not there.
    p3[7] = 3;
    EXPECT_FALSE(Frame(BuildFrame(3, p3, password)));
    EXPECT_FALSE(Frame(BuildFrame(0, p3, password)));
    // The last CIDPayload argument sets the count: 2 are claimed and only 1 is present.
    EXPECT_FALSE(Frame(BuildFrame(1, CIDPayload(password, 0, {Event(10, 0x130, 1)}, 2), password)));
    // Padding after the last record is no record.
    p3[7] = 2;
    // Fifteen zero bytes after the two records are not read as a third.
    p3.resize(p3.size() + 15, 0);
    ASSERT_TRUE(Frame(BuildFrame(0, p3, password)));
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ReportDecoderTest, PasswordOfAnotherLengthNeverMatches)
{
    // Passwords of 5, 7 and 12 characters are refused for type 1 and text 01 even when the device
    // used the same one.
    for (const std::string other : {"12345", "1234567", "123456123456"}) {
        password = other;
        context.Password = password;
        EXPECT_FALSE(Frame(BuildFrame(1, CIDPayload(other, 0, {Event(10, 0x130, 1)}), other))) << other;
        EXPECT_FALSE(Text(BuildHexText(1, CIDPayload(other, 1, {Event(10, 0x130, 1)}), other))) << other;
    }
    // The reduced cipher takes any key length: the CRC tells a wrong key.
    EXPECT_TRUE(Frame(BuildFrame(3, P3Payload(1, 1, {Event(10, 0x130, 1)}), password)));
}

// The receiver password can change between two reports: every report is deciphered with
// the password of its own call, never with a key state left over from the one before.
TEST_F(ReportDecoderTest, ChangedPasswordHoldsFromTheNextReport)
{
    // The first password, then the second, then the first again. Each report is accepted only
    // under the password it was built with.
    const std::string first = kPassword;
    const std::string second = "654321";
    const auto reports = [](const std::string& key) {
        const TDeviceEvent event = Event(10, 0x130, 1);
        return std::vector<std::pair<const char*, std::variant<TByteArray, std::string>>>{
            {"type 1", BuildFrame(1, CIDPayload(key, 0, {event}), key)},
            {"type 3", BuildFrame(3, P3Payload(1, 1, {event}), key)},
            {"text 01", BuildHexText(1, CIDPayload(key, 1, {event}), key)},
            {"text 03", BuildHexText(3, P3Payload(1, 1, {event}), key)},
        };
    };
    const auto decode = [this](const std::variant<TByteArray, std::string>& report) {
        if (const auto* frame = std::get_if<TByteArray>(&report))
            return Frame(*frame);
        return Text(std::get<std::string>(report));
    };
    const auto underFirst = reports(first);
    const auto underSecond = reports(second);
    for (const std::string& now : {first, second, first}) {
        password = now;
        context.Password = password;
        for (std::size_t i = 0; i < underFirst.size(); ++i) {
            EXPECT_EQ(decode(underFirst[i].second), now == first) << underFirst[i].first << " under " << now;
            EXPECT_EQ(decode(underSecond[i].second), now == second) << underSecond[i].first << " under " << now;
        }
    }
}

// Without a receiver password (the stored one could not be read) every report that needs
// one is refused, and not logged as bad: nothing is wrong with it, and its device sends it
// again once there is a password. Plain reports are taken as ever.
TEST_F(ReportDecoderTest, WithoutAPasswordOnlyPlainReportsAreTaken)
{
    const TDeviceEvent event = Event(10, 0x130, 1);
    // The type-0 and type-4 frames are built with an empty key, and the text 03 with a CRC of 0
    // still counts as needing a password.
    const std::vector<std::pair<const char*, std::variant<TByteArray, std::string>>> reports = {
        {"type 1", BuildFrame(1, CIDPayload("907518", 0, {event}), "907518")},
        {"type 3", BuildFrame(3, P3Payload(1, 1, {event}), "907518")},
        {"type 5", BuildFrame(5, P3Payload(1, 1, {event}), "907518")},
        {"text 01", BuildHexText(1, CIDPayload("907518", 1, {event}), "907518")},
        {"text 03", BuildHexText(3, P3Payload(1, 1, {event}), "907518")},
        {"text 05", BuildHexText(5, P3Payload(1, 1, {event}), "907518")},
        {"text 03 with a CRC of 0", "0300000000000000"},
        {"type 0", BuildFrame(0, P3Payload(1, 1, {event}), "")},
        {"type 4", BuildFrame(4, P3Payload(1, 1, {event}), "")},
        {"plain text", BuildPlainText({TPlainRecord{}})},
    };
    password.clear();
    context.Password = password;
    for (const auto& [what, report] : reports) {
        SCOPED_TRACE(what);
        logged.clear();
        const auto* frame = std::get_if<TByteArray>(&report);
        // NeedsPassword is asked of the header for frames and of the text for texts. Only types 0
        // and 4 and the plain text need none.
        const bool plain = frame ? !NeedsPassword(*ReadFrameHeader(*frame))
                                 : !NeedsPassword(std::get<std::string>(report));
        EXPECT_EQ(plain, std::string_view(what).starts_with("type 0") || std::string_view(what).starts_with("type 4") ||
                             std::string_view(what) == "plain text");
        // Without a password, whether a report is decoded matches exactly whether it needs none,
        // and nothing is logged either way.
        EXPECT_EQ(frame ? Frame(*frame) : Text(std::get<std::string>(report)), plain);
        EXPECT_EQ(messages.size(), plain ? 1u : 0u);
        EXPECT_TRUE(logged.empty());
    }
}

TEST_F(ReportDecoderTest, DeviceIdOfTheHead)
{
    const struct {
        std::uint64_t id;
        std::int64_t expected;
    } cases[] = {{0xFFFFFFFFFFFF, 0}, {0x000000000102, 258}, {0x123456789ABC, 0x123456789ABC}, {0, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Frame(BuildFrame(5, P3Payload(c.id, 1, {Event(1, 0x760, 1)}), password)));
        EXPECT_EQ(messages.at(0).DeviceID, c.expected);
    }
}

TEST_F(ReportDecoderTest, KindFourForgetsTheStoredIMEI)
{
    // Kind 4 calls ForgetDeviceIMEI once, with the first record's account only ("777" and not
    // "778"). It also gives an interval of −1 with no TakeInterval.
    ASSERT_TRUE(Frame(BuildFrame(4, P3Payload(0x102, 4, {Event(777, 0x760, 1), Event(778, 0x130, 1)}), password)));
    EXPECT_EQ(forgotten, std::vector<std::string>{"777"});
    EXPECT_EQ(messages.at(0).GPRSPingInterval, -1);
    EXPECT_FALSE(messages.at(0).TakeInterval);

    forgotten.clear();
    // Kind 4 with no records and kind 1 forget nothing.
    ASSERT_TRUE(Frame(BuildFrame(3, P3Payload(0x102, 4, {}), password)));
    ASSERT_TRUE(Frame(BuildFrame(3, P3Payload(0x102, 1, {Event(777, 0x760, 1)}), password)));
    EXPECT_TRUE(forgotten.empty());
}

TEST_F(ReportDecoderTest, HexCIDMessage)
{
    // The arguments are protocol 1 and a CID payload of kind 1. On GSM, code 750 is a ping, and
    // protocol-1 text fixes both intervals at −1 with TakeInterval set.
    const std::string text = BuildHexText(1, CIDPayload(password, 1, {Event(4660, 0x750, 0x00A), Event(5, 0x130, 7)}),
                                          password);
    ASSERT_TRUE(Text(text, kChannelGSM));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].ObjectID, "4660");
    EXPECT_EQ(messages[0].Path, "0");
    EXPECT_EQ(messages[0].Channel, kChannelGSM);
    EXPECT_TRUE(messages[0].IsPing);
    EXPECT_EQ(messages[0].GSMPingInterval, -1);
    EXPECT_EQ(messages[0].GPRSPingInterval, -1);
    EXPECT_TRUE(messages[0].TakeInterval);
    EXPECT_EQ(messages[0].DeviceType, 0);
    EXPECT_EQ(messages[1].Zone, "007");

    // On GPRS a 760 in protocol-1 text is a ping but stays at −1, where a type-1 frame with a zone
    // would give tens of seconds.
    ASSERT_TRUE(Text(BuildHexText(1, CIDPayload(password, 1, {Event(1, 0x760, 0x00A)}), password)));
    EXPECT_TRUE(messages.at(0).IsPing);
    EXPECT_EQ(messages.at(0).GPRSPingInterval, -1);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ReportDecoderTest, HexP3MessageIntervalsByProtocolAndChannel)
{
    struct Case {
        int protocol;
        std::int32_t channel;
        std::uint16_t code;
        std::int32_t gprs, gsm;
        bool takeInterval;
    };
    // Zone 0x00A is 10. Protocol 3 gives 10 × 60 = 600 on GSM and 10 × 10 = 100 on GPRS. Protocol
    // 5 fixes both at −1 and sets TakeInterval.
    const Case cases[] = {
        {3, kChannelGSM, 0x750, -1, 600, false},
        {3, kChannelGPRS, 0x760, 100, 0, false},
        {5, kChannelGSM, 0x750, -1, -1, true},
        {5, kChannelGPRS, 0x760, -1, 0, true},
    };
    for (const auto& c : cases) {
        TDeviceEvent e = Event(99, c.code, 0x00A);
        e.Path = 0xC;
        e.DeviceType = 0x21;
        ASSERT_TRUE(Text(BuildHexText(c.protocol, P3Payload(0x102, 1, {e}), password), c.channel));
        ASSERT_EQ(messages.size(), 1u);
        const TMyMessage& m = messages[0];
        EXPECT_TRUE(m.IsPing);
        EXPECT_EQ(m.GPRSPingInterval, c.gprs);
        EXPECT_EQ(m.GSMPingInterval, c.gsm);
        EXPECT_EQ(m.TakeInterval, c.takeInterval);
        EXPECT_EQ(m.Path, "C");
        EXPECT_EQ(m.DeviceType, 0x21); // text protocols take the record's own device type
        EXPECT_EQ(m.DeviceID, 0);
        EXPECT_EQ(m.Channel, c.channel);
    }
}

TEST_F(ReportDecoderTest, KindIsCheckedInTextButNotInFrames)
{
    // Kind 2 is refused and logged as text, but the same payload in a frame is accepted.
    const TByteArray payload = P3Payload(1, 2, {Event(10, 0x130, 1)});
    EXPECT_FALSE(Text(BuildHexText(3, payload, password)));
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_TRUE(Frame(BuildFrame(3, payload, password)));
}

TEST_F(ReportDecoderTest, RejectedHexTextsAreLoggedAsTheyCame)
{
    const TByteArray p3 = P3Payload(1, 1, {Event(10, 0x130, 1), Event(11, 0x131, 2)});
    const TByteArray cid = CIDPayload(password, 1, {Event(10, 0x130, 1)});
    const std::string good03 = BuildHexText(3, p3, password);
    const std::string good01 = BuildHexText(1, cid, password);
    ASSERT_TRUE(Text(good03));
    ASSERT_TRUE(Text(good01));
    // Replaces one character, counted from 1.
    const auto with = [](std::string text, std::size_t char1Based, char c) {
        text[char1Based - 1] = c;
        return text;
    };
    TByteArray overCount = p3;
    overCount[7] = 3;
    // Sixteen characters are 8 bytes, so "payload cut short" drops one block and "header only"
    // keeps just the eight header bytes.
    const std::vector<TRejectedText> cases = {
        {"protocol not hexadecimal", with(good03, 2, 'x')},
        {"header byte not hexadecimal", with(good03, 5, 'G')},
        {"CRC digit not hexadecimal", with(good03, 14, 'Z')},
        {"03 CRC mismatch", BuildHexText(3, p3, password, true)},
        {"03 wrong key", BuildHexText(3, p3, "654321")},
        {"03 count beyond the payload", BuildHexText(3, overCount, password)},
        {"03 payload cut short", good03.substr(0, good03.size() - 16)},
        {"03 header only", good03.substr(0, 16)},
        {"03 header cut", good03.substr(0, 12)},
        {"05 kind 2", BuildHexText(5, P3Payload(1, 2, {}), password)},
        {"01 wrong password", BuildHexText(1, CIDPayload("654321", 1, {}), "654321")},
        {"01 kind 2", BuildHexText(1, CIDPayload(password, 2, {}), password)},
        {"01 count beyond the payload", BuildHexText(1, CIDPayload(password, 1, {Event(1, 1, 1)}, 2), password)},
        {"01 payload digit not hexadecimal", with(good01, 20, 'q')},
        {"empty", ""},
        {"one character", "0"},
    };
    ExpectRejectedAndLogged(cases);
}

TEST_F(ReportDecoderTest, PlainRecordFormatCopiesCharactersAsTheyStand)
{
    // Plain records are copied character for character, lowercase included. Only the account is
    // converted, from hex "04d2" to decimal "1234".
    TPlainRecord lower;
    lower.Path = "b";
    lower.Account = "04d2";
    lower.Qualifier = "e";
    lower.EventCode = "76a";
    lower.Group = "0f";
    lower.Zone = "0ab";
    ASSERT_TRUE(Text(BuildPlainText({lower}), kChannelGSM));
    ASSERT_EQ(messages.size(), 1u);
    const TMyMessage& m = messages[0];
    EXPECT_EQ(m.ObjectID, "1234");
    EXPECT_EQ(m.Path, "b");
    EXPECT_EQ(m.Qualifier, "e");
    EXPECT_EQ(m.EventCode, "76a");
    EXPECT_EQ(m.Group, "0f");
    EXPECT_EQ(m.Zone, "0ab");
    EXPECT_EQ(m.Channel, kChannelGSM);
    EXPECT_FALSE(m.IsPing);
    EXPECT_FALSE(m.TakeInterval);
    EXPECT_EQ(m.DeviceType, 0);
}

TEST_F(ReportDecoderTest, PlainRecordFormatPings)
{
    struct Case {
        std::int32_t channel;
        std::string code, zone;
        bool isPing;
        std::int32_t gprs, gsm;
    };
    // GPRS 760 with "00c" (12) gives 120, GSM 750 with "00a" (10) gives 600, and "FFF" gives −1.
    // The unreadable "0x1" gives 0, and 750 on GPRS is no ping.
    const Case cases[] = {
        {kChannelGPRS, "760", "fff", true, -1, 0},
        {kChannelGPRS, "760", "00c", true, 120, 0},
        {kChannelGSM, "750", "00a", true, -1, 600},
        {kChannelGSM, "750", "FFF", true, -1, -1},
        {kChannelGSM, "750", "0x1", true, -1, 0}, // not a number: unreadable
        {kChannelGPRS, "750", "00a", false, -1, 0},
    };
    for (const auto& c : cases) {
        TPlainRecord r;
        r.EventCode = c.code;
        r.Zone = c.zone;
        ASSERT_TRUE(Text(BuildPlainText({r}), c.channel)) << c.zone;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].IsPing, c.isPing) << c.zone;
        EXPECT_EQ(messages[0].GPRSPingInterval, c.gprs) << c.zone;
        EXPECT_EQ(messages[0].GSMPingInterval, c.gsm) << c.zone;
    }
}

TEST_F(ReportDecoderTest, PlainRecordCountIsHexadecimal)
{
    std::vector<TPlainRecord> records(16);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].Account = ToHex(static_cast<std::uint32_t>(i + 1), 4);
    const std::string text = BuildPlainText(records);
    // The count at characters 31–32 reads "10", which is hex for 16.
    ASSERT_EQ(text.substr(30, 2), "10");
    ASSERT_TRUE(Text(text));
    ASSERT_EQ(messages.size(), 16u);
    EXPECT_EQ(messages[15].ObjectID, "16");
}

TEST_F(ReportDecoderTest, RejectedPlainTexts)
{
    const std::string good = BuildPlainText({TPlainRecord{}, TPlainRecord{}});
    ASSERT_TRUE(Text(good));
    const auto with = [](std::string text, std::size_t char1Based, std::string_view chars) {
        text.replace(char1Based - 1, chars.size(), chars);
        return text;
    };
    // Records start at character 33 and are 32 characters each, so the first record's fields are
    // addressed as 32 + n and the second's as 64 + n. The length field starts at character 27 and
    // the count at 31, both in hex. A control character or DEL in any field refuses the text.
    const std::vector<TRejectedText> cases = {
        {"length not a multiple of 32", good + "\r\n"},
        {"length field wrong", with(good, 27, "0020")},
        {"length field not hexadecimal", with(good, 27, "00g0")},
        {"count not hexadecimal", with(good, 31, "0x")},
        {"count beyond the text", with(good, 31, "03")},
        {"account not hexadecimal", with(good, 32 + 32 + 17, "12G4")},
        {"control character in the event code", with(good, 32 + 24, "1\n3")},
        {"control character in the zone", with(good, 32 + 29, std::string_view("0\0""1", 3))},
        {"DEL in the group", with(good, 32 + 27, "\x7F")},
        {"control character in the path", with(good, 32 + 12, "\x1B")},
        {"head only, too short", good.substr(0, 16)},
    };
    ExpectRejectedAndLogged(cases);
}

TEST(ReadPingInterval, ChannelRules)
{
    struct Case {
        std::int32_t channel;
        const char* code;
        const char* zone;
        bool isPing;
        std::int32_t gprs, gsm;
    };
    // On GPRS a 760 reads the zone in tens of seconds ("001" gives 10). "FFF", in any case, gives
    // −1, and an empty or unreadable zone gives 0. On GSM a 750 reads the zone in minutes ("100" =
    // 256 gives 256 × 60). 760 on GSM and any code on the config or none channel is no ping.
    const Case cases[] = {
        {kChannelGPRS, "760", "001", true, 10, 0},
        {kChannelGPRS, "760", "FFF", true, -1, 0},
        {kChannelGPRS, "760", "FfF", true, -1, 0},
        {kChannelGPRS, "760", "", true, 0, 0},
        {kChannelGPRS, "760", "zzz", true, 0, 0},
        {kChannelGSM, "750", "100", true, -1, 256 * 60},
        {kChannelGSM, "760", "001", false, -1, 0},
        {kChannelConfig, "760", "001", false, -1, 0},
        {kChannelNone, "750", "001", false, -1, 0},
    };
    for (const auto& c : cases) {
        // A fresh message, whose intervals start at −1 for GPRS and 0 for GSM, as the cases that
        // are no ping show.
        TMyMessage m;
        m.Channel = c.channel;
        m.EventCode = c.code;
        m.Zone = c.zone;
        ReadPingInterval(m);
        EXPECT_EQ(m.IsPing, c.isPing) << c.channel << ' ' << c.code << ' ' << c.zone;
        EXPECT_EQ(m.GPRSPingInterval, c.gprs) << c.channel << ' ' << c.code << ' ' << c.zone;
        EXPECT_EQ(m.GSMPingInterval, c.gsm) << c.channel << ' ' << c.code << ' ' << c.zone;
    }
}

TEST(HexTextToInt, Values)
{
    // Any case is read. An empty text gives 0, and up to eight digits fit. A ninth digit, a sign,
    // a space or a character that is not hex gives nullopt.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"", 0u}, {"0", 0u}, {"fF", 255u}, {"04D2", 1234u}, {"FFFFFFFF", 0xFFFFFFFFu},
        {"G", std::nullopt}, {" 1", std::nullopt}, {"-1", std::nullopt}, {"123456789", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(HexTextToInt(text), value) << '"' << text << '"';
}

TEST(DecodeRecordTime, IsNeverInterpreted)
{
    // Whatever the raw value, the result is 0.
    EXPECT_EQ(DecodeRecordTime(0), 0);
    EXPECT_EQ(DecodeRecordTime(0x12345678), 0);
}

} // namespace
} // namespace tarvo::codec
