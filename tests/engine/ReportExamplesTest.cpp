// Reports written out byte by byte from the layouts of the frame header, the event frames,
// the text protocols and the two ciphers, with the ciphertext and CRCs worked out apart from
// this code base. Each goes through the decoder and, for every event, through the line the
// monitoring software receives. The decoder's other tests build their reports with the test
// encoder, which shares the cipher and CRC code with the decoder: a fault in that code would
// pass there and fails here.
#include "codec/DataTypes.h"
#include "codec/ReportDecoder.h"
#include "engine/ForwardingLines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::engine {
namespace {

constexpr std::string_view kPassword = "907518"; // the receivers' default password

// Receiver number 1, line number 1, no classificator.
const TLineIdentity kIdentity{"1", "1", ""};

// Bytes from hexadecimal pairs; blanks between them are for reading.
codec::TByteArray Hex(std::string_view text)
{
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    codec::TByteArray bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            continue;
        bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
        ++i;
    }
    return bytes;
}

struct TExpectedMessage {
    std::string ObjectID, Qualifier, EventCode, Group, Zone, Path;
    int DeviceType = 0;
    std::int64_t DeviceID = 0;
    bool IsPing = false;
    std::int32_t GPRSPingInterval = -1;
    std::int32_t GSMPingInterval = 0;
    bool TakeInterval = false;
    std::string Line = {}; // the forwarded event line before its DC4; none for a ping, which is not forwarded
};

struct TExample {
    const char* what;
    std::variant<codec::TByteArray, std::string> report; // a binary frame, or a text message
    std::int32_t channel;                         // of a text message
    bool accepted;
    std::vector<TExpectedMessage> messages;
    std::vector<std::string> forgotten; // objects whose stored IMEI the report clears
};

TEST(ReportExamples, DecodedFieldsAndForwardedLines)
{
    // header: type 3, -, device type 5, 0, length 40, CRC 9E33 of the plain payload
    const auto type3 = Hex("03 00 05 00 28 00 33 9E"
                           // deciphered P3 head: device id 123456789ABC, kind 1, 2 records
                           "5A 94 A9 F2 01 0B 8D 0E"
                           // record: time 5F3E2A10, Info1 11, Info2 3 / path 2, device type 05, Info3 01
                           "D1 93 A6 B2 DA C7 46 40"
                           // CID: account 4660, type 18, qualifier 1 / code 130, group 0C, zone 0AB
                           "F5 AD 2D F4 9E 7A 35 AA"
                           // record: time 5F3E2A20, Info1 11, Info2 3 / path 2, device type 05, Info3 02
                           "85 C8 46 16 C7 54 4A 50"
                           // CID: account 4660, type 18, qualifier 1 / code 760, group 00, zone 00C
                           "D7 99 94 2A BC A2 00 40");
    // header: protocol 03, 0, 0, 0, length 40, CRC AEF3
    const std::string text03 = "03000000" "2800" "F3AE"
                               // deciphered P3 head: device id 258 (not used), kind 1, 2 records
                               "DBB6904C903A6DDF"
                               // record: time 0, Info1 0, Info2 0 / path C, device type 21, Info3 0
                               "8753CC5F7950E591"
                               // CID: account 99, type 18, qualifier 1 / code 760, group 01, zone 00A
                               "E253829ECA3AA62B"
                               // record: as the first
                               "8753CC5F7950E591"
                               // CID: account 99, type 18, qualifier 3 / code 130, group 03, zone 004
                               "DD1C791B189EFF9E";
    const TExample examples[] = {
        {"type 0, plain",
         Hex("00 00 09 00 18 00 67 CF"  // header: type 0, -, device type 9, 0, length 24, CRC (not checked)
             "00 00 00 00 01 02 01 01"  // P3 head: device id 258, kind 1, 1 record
             "00 00 00 00 00 0A 77 00"  // record: time, Info1, Info2 0 / path A, own device type (not read), Info3
             "04 D2 18 11 30 01 01 50"), // CID: account 1234, type 18, qualifier 1 / code 130, group 01, zone 015
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "1234", .Qualifier = "1", .EventCode = "130", .Group = "01", .Zone = "015", .Path = "A",
           .DeviceType = 9, .DeviceID = 258, .Line = "5011 1804D2E13001015"}},
         {}},
        {"type 1, standard cipher",
         // header: type 1, path 7 in the low bits, device type 4, 0, length 32 (24 + 8), CRC (not checked)
         Hex("01 37 04 00 20 00 6A DE"
             // deciphered: "907518" (the password), 00, 2 records
             "80 2E AF C7 0E 98 13 CC"
             // CID: account 42, type 18, qualifier 1 / code 760, group 01, zone 006
             "7D 91 3A 79 71 78 1F 37"
             // CID: account 4000, type 18, qualifier 3 / code 401, group 02, zone 001
             "93 9F B7 0B 59 EE 2D 99"),
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "42", .Qualifier = "1", .EventCode = "760", .Group = "01", .Zone = "006", .Path = "7",
           .DeviceType = 4, .IsPing = true, .GPRSPingInterval = 60},
          {.ObjectID = "4000", .Qualifier = "3", .EventCode = "401", .Group = "02", .Zone = "001", .Path = "7",
           .DeviceType = 4, .Line = "5011 180FA0R40102001"}},
         {}},
        {"type 1 of another password",
         // header: type 1, -, -, 0, length 24 (16 + 8), CRC (not checked)
         Hex("01 00 00 00 18 00 C5 DF"
             "71 91 7D 36 DC 28 89 69"  // deciphered: "654321", 00, 1 record
             "33 E9 D4 F1 52 08 EE A2"), // CID: account 42, code 130, group 01, zone 001
         codec::kChannelGPRS,
         false,
         {},
         {}},
        {"type 3, reduced cipher",
         type3,
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "4660", .Qualifier = "1", .EventCode = "130", .Group = "0C", .Zone = "0AB", .Path = "2",
           .DeviceType = 5, .DeviceID = 0x123456789ABC, .Line = "5011 181234E1300C0AB"},
          {.ObjectID = "4660", .Qualifier = "1", .EventCode = "760", .Group = "00", .Zone = "00C", .Path = "2",
           .DeviceType = 5, .DeviceID = 0x123456789ABC, .IsPing = true, .GPRSPingInterval = 120}},
         {}},
        {"type 3 with a bad CRC",
         [&] { // the frame above with the CRC field 9E32
             codec::TByteArray frame = type3;
             frame[6] = 0x32;
             return frame;
         }(),
         codec::kChannelGPRS,
         false,
         {},
         {}},
        {"type 4, plain, kind 4",
         Hex("04 00 03 00 18 00 B8 67"  // header: type 4, -, device type 3, 0, length 24, CRC (not checked)
             "00 00 00 00 00 FF 04 01"  // P3 head: device id 255, kind 4, 1 record
             "00 00 00 00 00 01 03 00"  // record: time, Info1, Info2 0 / path 1, own device type, Info3
             "03 09 18 17 60 00 00 C0"), // CID: account 777, type 18, qualifier 1 / code 760, group 00, zone 00C
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "777", .Qualifier = "1", .EventCode = "760", .Group = "00", .Zone = "00C", .Path = "1",
           .DeviceType = 3, .DeviceID = 255, .IsPing = true, .GPRSPingInterval = -1}},
         {"777"}},
        {"type 5, reduced cipher",
         // header: type 5, -, device type 7, 0, length 40, CRC 83CD of the plain payload
         Hex("05 00 07 00 28 00 CD 83"
             "9F 7F FD 10 BF 40 E3 8C"  // deciphered P3 head: device id FFFFFFFFFFFF (none), kind 1, 2 records
             "18 D0 78 10 3A 05 D8 A3"  // record: time 0, Info1 0, Info2 0 / path 0, device type 07, Info3 0
             "B8 9F 1C E9 0F 07 51 8B"  // CID: account 1234, type 18, qualifier 1 / code 760, group 00, zone 00C
             "18 D0 78 10 3A 05 D8 A3"  // record: as the first
             "4C 33 63 38 9A 1E BD 3F"), // CID: account 1234, type 18, qualifier 1 / code 570, group 00, zone 003
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "1234", .Qualifier = "1", .EventCode = "760", .Group = "00", .Zone = "00C", .Path = "0",
           .DeviceType = 7, .IsPing = true, .GPRSPingInterval = -1, .TakeInterval = true},
          {.ObjectID = "1234", .Qualifier = "1", .EventCode = "570", .Group = "00", .Zone = "003", .Path = "0",
           .DeviceType = 7, .TakeInterval = true, .Line = "5011 1804D2E57000003"}},
         {}},
        {"protocol 01 by SMS, standard cipher",
         std::string("01000000" "1800" "F2FA" // header: protocol 01, 0, 0, 0, length 24, CRC (not checked)
                     "7B76D65D146CAF2A"       // deciphered: "907518" (the password), kind 1, 2 records
                     "220D5C6F73592F8E"       // CID: account 4660, type 18, qualifier 1 / code 750, group 01, zone 00A
                     "EF076C3883FB7BFB"),     // CID: account 5, type 18, qualifier 1 / code 130, group 01, zone 007
         codec::kChannelGSM,
         true,
         {{.ObjectID = "4660", .Qualifier = "1", .EventCode = "750", .Group = "01", .Zone = "00A", .Path = "0",
           .IsPing = true, .GSMPingInterval = -1, .TakeInterval = true},
          {.ObjectID = "5", .Qualifier = "1", .EventCode = "130", .Group = "01", .Zone = "007", .Path = "0",
           .GSMPingInterval = -1, .TakeInterval = true, .Line = "5011 180005E13001007"}},
         {}},
        {"protocol 03 by UDP, reduced cipher",
         text03,
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "99", .Qualifier = "1", .EventCode = "760", .Group = "01", .Zone = "00A", .Path = "C",
           .DeviceType = 0x21, .IsPing = true, .GPRSPingInterval = 100},
          {.ObjectID = "99", .Qualifier = "3", .EventCode = "130", .Group = "03", .Zone = "004", .Path = "C",
           .DeviceType = 0x21, .Line = "5011 180063R13003004"}},
         {}},
        {"protocol 03 with a bad CRC",
         std::string(text03).replace(12, 4, "F32E"), // the text above with the CRC field 2EF3
         codec::kChannelGPRS,
         false,
         {},
         {}},
        {"protocol 05 by SMS, reduced cipher",
         // header: protocol 05, 0, 0, 0, length 24, CRC 4719 (the first byte of the payload meets the one
         // entry in which the devices' CRC table differs from the textbook one, which would give E65C)
         std::string("05000000" "1800" "1947"
                     "92D0B726EF52BB5A"       // deciphered P3 head: device id 5F0000000102 (not used), kind 1, 1 record
                     "25F33F44BBB60C27"       // record: time 0, Info1 0, Info2 0 / path 0, device type 21, Info3 0
                     "D253829ECA3AA62B"),     // CID: account 99, type 18, qualifier 1 / code 750, group 01, zone 00A
         codec::kChannelGSM,
         true,
         {{.ObjectID = "99", .Qualifier = "1", .EventCode = "750", .Group = "01", .Zone = "00A", .Path = "0",
           .DeviceType = 0x21, .IsPing = true, .GSMPingInterval = -1, .TakeInterval = true}},
         {}},
        {"plain record format, lower case",
         // head: protocol 06, 24 characters not read, 0040 characters after the head, 02 records
         std::string("06" "000000000000000000000000" "0040" "02"
                     // record: 11 not read, path 1, 4 not read, account 04d2, 2 not read, qualifier 1,
                     // code 130, group 0f, zone 0ab, 1 not read
                     "00000000000" "1" "0000" "04d2" "00" "1" "130" "0f" "0ab" "0"
                     // record: the same account, qualifier 1, code 760, group 00, zone fff
                     "00000000000" "1" "0000" "04d2" "00" "1" "760" "00" "fff" "0"),
         codec::kChannelGPRS,
         true,
         {{.ObjectID = "1234", .Qualifier = "1", .EventCode = "130", .Group = "0f", .Zone = "0ab", .Path = "1",
           .Line = "5011 1804D2E1300f0ab"},
          {.ObjectID = "1234", .Qualifier = "1", .EventCode = "760", .Group = "00", .Zone = "fff", .Path = "1",
           .IsPing = true, .GPRSPingInterval = -1}},
         {}},
    };

    for (const TExample& example : examples) {
        SCOPED_TRACE(example.what);
        std::vector<std::string> logged;
        std::vector<std::string> forgotten;
        codec::TDecodeContext context;
        context.Password = kPassword;
        context.LogBadMessage = [&](std::string_view text) { logged.emplace_back(text); };
        context.ForgetDeviceIMEI = [&](const std::string& objectId) { forgotten.push_back(objectId); };
        codec::TMyMessageArray messages;
        bool accepted = false;
        const bool text = std::holds_alternative<std::string>(example.report);
        if (text) {
            const std::string& report = std::get<std::string>(example.report);
            accepted = codec::DecodeTextMessage(example.channel, report, context, messages);
        } else {
            const codec::TByteArray& frame = std::get<codec::TByteArray>(example.report);
            const auto header = codec::ReadFrameHeader(frame);
            ASSERT_TRUE(header);
            ASSERT_EQ(frame.size(), codec::kFrameHeaderSize + header->PayloadLength);
            const auto payload = std::span<const std::uint8_t>(frame).subspan(codec::kFrameHeaderSize);
            accepted = codec::DecodeFrame(*header, payload, context, messages);
        }
        EXPECT_EQ(accepted, example.accepted);
        EXPECT_EQ(logged.size(), text && !example.accepted ? 1u : 0u) << "rejected texts alone are logged";
        EXPECT_EQ(forgotten, example.forgotten);
        ASSERT_EQ(messages.size(), example.messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "message " << i + 1);
            const codec::TMyMessage& m = messages[i];
            const TExpectedMessage& e = example.messages[i];
            EXPECT_EQ(m.ObjectID, e.ObjectID);
            EXPECT_EQ(m.Qualifier, e.Qualifier);
            EXPECT_EQ(m.EventCode, e.EventCode);
            EXPECT_EQ(m.Group, e.Group);
            EXPECT_EQ(m.Zone, e.Zone);
            EXPECT_EQ(m.Path, e.Path);
            EXPECT_EQ(m.DeviceType, e.DeviceType);
            EXPECT_EQ(m.DeviceID, e.DeviceID);
            EXPECT_EQ(m.Channel, example.channel);
            EXPECT_EQ(m.IsPing, e.IsPing);
            EXPECT_EQ(m.GPRSPingInterval, e.GPRSPingInterval);
            EXPECT_EQ(m.GSMPingInterval, e.GSMPingInterval);
            EXPECT_EQ(m.TakeInterval, e.TakeInterval);
            // A ping is shown, never forwarded.
            EXPECT_EQ(m.IsPing ? std::string() : FormatEventLine(m, kIdentity),
                      e.Line.empty() ? std::string() : e.Line + kLineEnd);
        }
    }
}

} // namespace
} // namespace tarvo::engine
