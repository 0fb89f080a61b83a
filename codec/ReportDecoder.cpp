/*
 * Turns device reports into TMyMessage lists. Binary frames are routed by header type through
 * DecodeFrame, and text messages by their two-digit protocol through DecodeTextMessage. Each path
 * deciphers where its protocol needs it, checks the password or CRC, verifies that the record
 * count fits, and reads fixed-size CID or P3 records. The records go to P3RecordsToMessages, which
 * writes the fields as hexadecimal text and sets the ping state. The public decoders clear their
 * output first and fill it only on success, so a false result leaves an empty list.
 */
#include "codec/ReportDecoder.h"

#include "codec/Blowfish_full.h"
#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/HexText.h"

#include <algorithm>
#include <array>

namespace tarvo::codec {

namespace {

constexpr std::size_t kPasswordLength = 6;
constexpr std::size_t kCIDRecordSize = 8;
constexpr std::size_t kP3RecordSize = 16;
constexpr std::size_t kP3HeadSize = 8;
// A device ID of 48 one-bits is taken as no ID and stored as 0.
constexpr std::int64_t kNoDeviceID = 0xFFFFFFFFFFFF;

// True only for a six-character password equal, byte for byte, to the first six bytes.
bool PasswordMatches(std::span<const std::uint8_t> bytes, std::string_view password)
{
    if (password.size() != kPasswordLength || bytes.size() < kPasswordLength)
        return false;
    return std::equal(password.begin(), password.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Records whose count does not fit the payload are rejected whole, like the text
// protocols do: the frame is not what the device meant to send, and acknowledging it
// would tell the device that events were delivered that were never read.
bool RecordsFit(std::size_t size, std::size_t headSize, std::size_t recordSize, std::size_t count)
{
    // For example, a 40-byte payload with an 8-byte head holds (40 - 8) / 8 = 4 CID records, so a
    // count of 5 is refused. Testing size first keeps the subtraction from wrapping.
    return size >= headSize && (size - headSize) / recordSize >= count;
}

void SetCIDFields(TP3Record& record, const TCIDRecord& cid)
{
    record.Account = cid.Account;
    record.MessageType = cid.MessageType;
    record.Qualifier = cid.Qualifier;
    record.EventCode = cid.EventCode;
    record.Group = cid.Group;
    record.Zone = cid.Zone;
    record.LastDigit = cid.LastDigit;
}

// A P3 record is 16 bytes: a big-endian 32-bit time, one info byte, then a byte split into Info2
// (high nibble) and path (low nibble). Byte 6 is not read here, byte 7 is Info3, and an 8-byte CID
// record follows. The device type and ID come from the caller.
TP3Record ReadP3Record(const std::uint8_t* bytes, std::uint8_t deviceType, std::int64_t deviceId)
{
    TP3Record record;
    record.Time = DecodeRecordTime(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                   std::uint32_t{bytes[2]} << 8 | bytes[3]);
    record.Info1 = bytes[4];
    record.Info2 = bytes[5] >> 4;
    record.Path = bytes[5] & 0x0F;
    record.DeviceType = deviceType;
    record.Info3 = bytes[7];
    SetCIDFields(record, ReadCIDRecord(std::span<const std::uint8_t, 8>(bytes + 8, 8)));
    record.DeviceID = deviceId;
    return record;
}

bool DecodeType1Frame(const TFrameHeader& header, std::span<const std::uint8_t> payload,
                      const TDecodeContext& context, TMyMessageArray& messages)
{
    // Type-1 payloads are deciphered with the full Blowfish under the password, so any other
    // password length is refused at once.
    if (context.Password.size() != kPasswordLength)
        return false;
    const TByteArray plain = BlowfishFullDecryptBytes(payload, context.Password);
    // The plain payload must begin with the password itself. A wrong key yields other bytes, and
    // the frame is refused.
    if (plain.empty() || !PasswordMatches(plain, context.Password))
        return false;
    // Byte 7 of the 8-byte head counts the CID records, which start at byte 8.
    const std::size_t count = plain[7];
    if (!RecordsFit(plain.size(), 8, kCIDRecordSize, count))
        return false;
    TP3MessageArray records(count);
    for (std::size_t i = 0; i < count; ++i) {
        TP3Record& record = records[i];
        // Type-1 records carry no time, path or device type of their own. These come from the
        // receive time and the header, and Info3 numbers the records from 0.
        record.Time = context.Now;
        record.Path = header.Param1 & 0x0F;
        record.DeviceType = header.Param2;
        record.Info3 = static_cast<std::uint8_t>(i);
        SetCIDFields(record, ReadCIDRecord(std::span<const std::uint8_t, 8>(&plain[8 + kCIDRecordSize * i], 8)));
    }
    // Intervals are neither taken nor fixed, so each ping's interval is read from its zone.
    messages = P3RecordsToMessages(records, kChannelGPRS, false, false);
    return true;
}

bool DecodeP3Frame(const TFrameHeader& header, std::span<const std::uint8_t> payload, const TDecodeContext& context,
                   TMyMessageArray& messages)
{
    // Types 3 and 5 are enciphered with the reduced Blowfish and CRC-checked. Types 0 and 4 are
    // copied as they came, without a CRC check.
    const bool enciphered = header.FrameType == 3 || header.FrameType == 5;
    const TByteArray plain = enciphered ? BlowfishSimpleDecryptBytes(payload, context.Password)
                                        : TByteArray(payload.begin(), payload.end());
    if (plain.empty())
        return false;
    // The CRC covers the deciphered payload, not the bytes received.
    if (enciphered && CalcCRC16(plain) != header.CRC)
        return false;
    if (plain.size() < kP3HeadSize)
        return false;

    std::int64_t deviceId = 0;
    // The first six bytes form a big-endian 48-bit device ID.
    for (std::size_t i = 0; i < 6; ++i)
        deviceId = deviceId << 8 | plain[i];
    if (deviceId == kNoDeviceID)
        deviceId = 0;
    const std::uint8_t kind = plain[6];
    const std::size_t count = plain[7];
    if (!RecordsFit(plain.size(), kP3HeadSize, kP3RecordSize, count))
        return false;

    TP3MessageArray records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(ReadP3Record(&plain[kP3HeadSize + kP3RecordSize * i], header.Param2, deviceId));

    // For kind 4, the first record's account is passed as decimal text to ForgetDeviceIMEI, when
    // that callback is set.
    if (kind == 4 && !records.empty() && context.ForgetDeviceIMEI)
        context.ForgetDeviceIMEI(std::to_string(records.front().Account));

    // Type 5 takes intervals, and types 4 and 5 both use fixed ping settings, so only types 0 and
    // 3 read the interval from the zone.
    const bool fixedInterval = header.FrameType == 4 || header.FrameType == 5;
    messages = P3RecordsToMessages(records, kChannelGPRS, header.FrameType == 5, fixedInterval);
    return true;
}

// Reads digit pairs of a deciphered text by the 1-based digit positions of the formats.
class THexReader {
public:
    explicit THexReader(std::string_view digits) : m_digits(digits) {}

    // Positions are 1-based, so digit 1 is text index 0. A position of 0 wraps to a huge index and
    // finds no pair.
    std::optional<std::uint8_t> Byte(std::size_t firstDigit) const { return HexPairAt(m_digits, firstDigit - 1); }

    // `count` bytes from `firstDigit`; no value when any pair is missing or not hexadecimal.
    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> Bytes(std::size_t firstDigit) const
    {
        std::array<std::uint8_t, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            const auto byte = Byte(firstDigit + 2 * i);
            if (!byte)
                return std::nullopt;
            out[i] = *byte;
        }
        return out;
    }

private:
    std::string_view m_digits;
};

// Reads `count` records of N bytes, as digit pairs from digit 17 on; false when one is
// missing or not hexadecimal.
template <std::size_t N, class Record, class Read>
bool ReadHexRecords(const THexReader& reader, std::size_t count, std::vector<Record>& records, const Read& read)
{
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Record i starts at digit 17 + 2·N·i. With N = 8, record 0 starts at digit 17 and record
        // 1 at digit 33.
        const auto bytes = reader.Bytes<N>(17 + 2 * N * i);
        if (!bytes)
            return false;
        records.push_back(read(*bytes));
    }
    return true;
}

struct THexFrame {
    std::uint16_t Crc = 0;
    std::string_view PayloadDigits;
};

// Characters 1-16 of protocols "01", "03" and "05" carry the binary header as digit
// pairs; the enciphered payload follows as 2n digits.
std::optional<THexFrame> ReadHexFrame(std::string_view text)
{
    const THexReader reader(text);
    const auto header = reader.Bytes<8>(1);
    if (!header)
        return std::nullopt;
    // Bytes 4-5 give the payload length in bytes, and each byte takes two digits. A header read
    // means at least 16 characters, and substr clips the payload digits to what the text holds.
    const std::size_t length = static_cast<std::size_t>((*header)[4] | (*header)[5] << 8);
    THexFrame frame;
    frame.Crc = static_cast<std::uint16_t>((*header)[6] | (*header)[7] << 8);
    frame.PayloadDigits = text.substr(16, 2 * length);
    return frame;
}

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<std::uint8_t>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Characters numbered from 1, as the plain record format names them; empty past the end.
std::string_view Chars(std::string_view text, std::size_t first, std::size_t count)
{
    // Subtracting 1 maps the 1-based number to an index. The second test fails when fewer than
    // `count` characters remain, so Chars("ABC", 3, 2) is empty.
    if (first - 1 >= text.size() || text.size() - (first - 1) < count)
        return {};
    return text.substr(first - 1, count);
}

bool DecodePlainMessage(std::int32_t channel, std::string_view text, TMyMessageArray& messages)
{
    constexpr std::size_t kBlock = 32;
    // The plain format is a 32-character head followed by 32-character records.
    if (text.size() % kBlock != 0)
        return false;
    // Characters 27-30 give the body length in hex and characters 31-32 the record count. The
    // length must equal everything after the head, for example 0040 for two records in a
    // 96-character text.
    const std::string_view lengthField = Chars(text, 27, 4);
    const std::string_view countField = Chars(text, 31, 2);
    if (lengthField.size() != 4 || countField.size() != 2)
        return false;
    const auto length = HexTextToInt(lengthField);
    const auto count = HexTextToInt(countField);
    if (!length || !count || *length != text.size() - kBlock)
        return false;
    if (!RecordsFit(text.size(), kBlock, kBlock, *count))
        return false;

    TMyMessageArray decoded;
    decoded.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const std::string_view record = text.substr(kBlock * (i + 1), kBlock);
        // The account is four hex digits stored as its decimal value, so "00FF" becomes "255".
        const auto account = HexTextToInt(Chars(record, 17, 4));
        if (!account)
            return false;
        TMyMessage message;
        message.Channel = channel;
        message.ObjectID = std::to_string(*account);
        message.Path = Chars(record, 12, 1);
        message.Qualifier = Chars(record, 23, 1);
        message.EventCode = Chars(record, 24, 3);
        message.Group = Chars(record, 27, 2);
        message.Zone = Chars(record, 29, 3);
        // These characters are copied as they stand; control characters would corrupt the
        // forwarded line and the windows' lines.
        for (const std::string* field : {&message.Path, &message.Qualifier, &message.EventCode, &message.Group,
                                         &message.Zone}) {
            if (HasControlCharacter(*field))
                return false;
        }
        // Plain records always read the ping interval from the zone.
        ReadPingInterval(message);
        decoded.push_back(std::move(message));
    }
    messages = std::move(decoded);
    return true;
}

void SetFixedPing(TMyMessage& message)
{
    // Under fixed settings the interval of the message's channel is set to -1, whether or not the
    // message is a ping. Other channels are left untouched.
    if (message.Channel == kChannelGPRS) {
        message.IsPing = message.EventCode == "760";
        message.GPRSPingInterval = -1;
    } else if (message.Channel == kChannelGSM) {
        message.IsPing = message.EventCode == "750";
        message.GSMPingInterval = -1;
    }
}

} // namespace

TCIDRecord ReadCIDRecord(std::span<const std::uint8_t, 8> b) noexcept
{
    TCIDRecord record;
    // Bytes 3 and 4 hold the qualifier and a 12-bit event code, so 0x16 0x02 give qualifier 1 and
    // event code 0x602. Bytes 6 and 7 give a 12-bit zone and, in the low nibble, the last digit.
    record.Account = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    record.MessageType = b[2];
    record.Qualifier = b[3] >> 4;
    record.EventCode = static_cast<std::uint16_t>((b[3] & 0x0F) << 8 | b[4]);
    record.Group = b[5];
    record.Zone = static_cast<std::uint16_t>(b[6] << 4 | b[7] >> 4);
    record.LastDigit = b[7] & 0x0F;
    return record;
}

double DecodeRecordTime(std::uint32_t) noexcept
{
    return 0;
}

bool NeedsPassword(const TFrameHeader& header) noexcept
{
    // Types 1, 3 and 5 are the enciphered ones; types 0 and 4 are read without a password.
    return header.FrameType == 1 || header.FrameType == 3 || header.FrameType == 5;
}

bool NeedsPassword(std::string_view text) noexcept
{
    // The first two characters are the protocol in hex, and a text shorter than two characters
    // never needs a password.
    const auto protocol = HexTextToInt(text.substr(0, std::min<std::size_t>(2, text.size())));
    return text.size() >= 2 && protocol && (*protocol == 1 || *protocol == 3 || *protocol == 5);
}

bool DecodeFrame(const TFrameHeader& header, std::span<const std::uint8_t> payload, const TDecodeContext& context,
                 TMyMessageArray& messages)
{
    messages.clear();
    // Any other type, configuration and remote-control frames among them, is not decoded here.
    switch (header.FrameType) {
    case 1:
        return DecodeType1Frame(header, payload, context, messages);
    case 0:
    case 3:
    case 4:
    case 5:
        return DecodeP3Frame(header, payload, context, messages);
    default:
        return false;
    }
}

bool DecodeHexCIDMessage(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                         TMyMessageArray& messages)
{
    messages.clear();
    const auto frame = ReadHexFrame(text);
    if (!frame || context.Password.size() != kPasswordLength)
        return false;
    // The deciphered hex text starts with the password (digits 1-12), kind (13-14) and count
    // (15-16), and records follow from digit 17.
    const std::string plain = BlowfishFullDecryptHex(frame->PayloadDigits, context.Password);
    const THexReader reader(plain);
    const auto password = reader.Bytes<kPasswordLength>(1);
    const auto kind = reader.Byte(13);
    const auto count = reader.Byte(15);
    // Only kind 1 is decoded.
    if (!password || !PasswordMatches(*password, context.Password) || !kind || *kind != 1 || !count)
        return false;
    TCIDArray records;
    if (!ReadHexRecords<kCIDRecordSize>(reader, *count, records,
                                        [](const auto& bytes) { return ReadCIDRecord(bytes); }))
        return false;
    messages = CIDRecordsToMessages(records, channel);
    return true;
}

bool DecodeHexP3Message(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                        TMyMessageArray& messages)
{
    messages.clear();
    const auto protocol = HexTextToInt(Chars(text, 1, 2));
    const auto frame = ReadHexFrame(text);
    if (!protocol || !frame)
        return false;
    // A wrong key gives a plain text whose CRC differs from the header's, so the message is
    // refused.
    const std::string plain = BlowfishSimpleDecryptHex(frame->PayloadDigits, context.Password);
    const auto crc = CalcCRC16Hex(plain);
    if (!crc || *crc != frame->Crc)
        return false;
    const THexReader reader(plain);
    const auto deviceId = reader.Bytes<6>(1);
    const auto kind = reader.Byte(13);
    const auto count = reader.Byte(15);
    if (!deviceId || !kind || *kind != 1 || !count)
        return false;
    TP3MessageArray records;
    if (!ReadHexRecords<kP3RecordSize>(reader, *count, records,
                                       [](const auto& bytes) { return ReadP3Record(bytes.data(), bytes[6], 0); }))
        return false;
    // Protocol 5 takes and fixes intervals; protocol 3 reads them from the zones.
    const bool protocol5 = *protocol == 5;
    messages = P3RecordsToMessages(records, channel, protocol5, protocol5);
    return true;
}

bool DecodeTextMessage(std::int32_t channel, std::string_view text, const TDecodeContext& context,
                       TMyMessageArray& messages)
{
    messages.clear();
    bool decoded = false;
    // A text without two leading hex digits matches no protocol and counts as bad.
    if (const auto protocol = HexTextToInt(text.substr(0, std::min<std::size_t>(2, text.size())))) {
        switch (*protocol) {
        case 1:
            decoded = DecodeHexCIDMessage(channel, text, context, messages);
            break;
        case 3:
        case 5:
            decoded = DecodeHexP3Message(channel, text, context, messages);
            break;
        default:
            // Any other hexadecimal protocol value falls to the plain format, which makes its own
            // length and count checks.
            decoded = DecodePlainMessage(channel, text, messages);
            break;
        }
    }
    if (!decoded) {
        messages.clear();
        // Bad texts are logged, except those that need a password while none is set.
        if (context.LogBadMessage && !(context.Password.empty() && NeedsPassword(text)))
            context.LogBadMessage(text);
    }
    return decoded;
}

// A CID record is a P3 record of path 0 from device type 0, whose interval is taken.
TMyMessageArray CIDRecordsToMessages(const TCIDArray& records, std::int32_t channel)
{
    TP3MessageArray p3(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        SetCIDFields(p3[i], records[i]);
    // Both flags are set, so CID messages always use fixed ping settings.
    return P3RecordsToMessages(p3, channel, true, true);
}

TMyMessageArray P3RecordsToMessages(const TP3MessageArray& records, std::int32_t channel, bool takeInterval,
                                    bool fixedInterval)
{
    TMyMessageArray messages;
    messages.reserve(records.size());
    for (const TP3Record& record : records) {
        TMyMessage message;
        // Numeric fields become fixed-width upper-case hex, so event code 0x602 gives "602" and
        // group 1 gives "01".
        message.Path = ToHex(record.Path, 1);
        message.ObjectID = std::to_string(record.Account);
        message.EventCode = ToHex(record.EventCode, 3);
        message.Group = ToHex(record.Group, 2);
        message.Zone = ToHex(record.Zone, 3);
        message.Qualifier = ToHex(record.Qualifier, 1);
        message.Channel = channel;
        message.DeviceType = record.DeviceType;
        message.DeviceID = record.DeviceID;
        message.TakeInterval = takeInterval;
        if (takeInterval || fixedInterval)
            SetFixedPing(message);
        else
            ReadPingInterval(message);
        messages.push_back(std::move(message));
    }
    return messages;
}

void ReadPingInterval(TMyMessage& message)
{
    // GPRS intervals are the zone times 10 and GSM intervals the zone times 60. A GSM ping with
    // zone "00F" gives 15 * 60 = 900.
    std::int32_t multiplier = 0;
    std::int32_t* interval = nullptr;
    if (message.Channel == kChannelGPRS) {
        message.IsPing = message.EventCode == "760";
        multiplier = 10;
        interval = &message.GPRSPingInterval;
    } else if (message.Channel == kChannelGSM) {
        message.IsPing = message.EventCode == "750";
        multiplier = 60;
        interval = &message.GSMPingInterval;
    } else {
        return;
    }
    // Messages that are not pings keep their interval fields unchanged.
    if (!message.IsPing)
        return;
    const auto value = HexTextToInt(message.Zone);
    if (message.Zone.size() == 3 && value == 0xFFFu) { // "FFF" in either case: no pings
        *interval = -1;
        return;
    }
    // A zone of more than 3 digits cannot come from the record formats; cap it so the
    // product stays in range.
    *interval = value && *value <= 0xFFFF ? static_cast<std::int32_t>(*value) * multiplier : 0;
}

} // namespace tarvo::codec
