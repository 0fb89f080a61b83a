/*
 * Builds the byte frames and text messages that devices send, for the tests to feed to the
 * receiver. Event records are packed into CID or P3 record bytes, gathered under a payload head,
 * then handed to BuildFrame, which pads the payload, takes the CRC of the padded plain bytes,
 * enciphers it according to the frame type and puts the frame header in front. The standard
 * Blowfish is nettle's, wrapped with a byte swap of each 32-bit word. The hex and plain text
 * builders reuse the same padding, CRC and ciphers, or lay out fixed-width records.
 */
#include "tests/support/DeviceEncoder.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/FrameHeader.h"
#include "codec/HexText.h"

#include <nettle/blowfish.h>

#include <stdexcept>

namespace tarvo::testsupport {

namespace {

// Reverses the bytes of each 4-byte word, so 01 02 03 04 becomes 04 03 02 01; a second pass
// restores the order. Trailing bytes short of a word are left as they are, but the callers here
// pass whole 8-byte blocks.
void SwapWords(TByteArray& bytes)
{
    for (std::size_t pos = 0; pos + 4 <= bytes.size(); pos += 4)
        std::swap(bytes[pos], bytes[pos + 3]), std::swap(bytes[pos + 1], bytes[pos + 2]);
}

// nettle packs each block big-endian; the devices pack little-endian words, so every
// 32-bit word is byte-swapped on the way in and out.
TByteArray NettleBlowfishEncrypt(const TByteArray& input, std::string_view key)
{
    if (input.size() % 8 != 0 || key.empty())
        throw std::invalid_argument("Blowfish input must be whole blocks with a key");
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
    TByteArray swapped = input;
    SwapWords(swapped);
    TByteArray out(swapped.size());
    blowfish_encrypt(&ctx, swapped.size(), out.data(), swapped.data());
    SwapWords(out);
    return out;
}

void Append(TByteArray& to, const TByteArray& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

} // namespace

// Eight bytes: the account big-endian, then the message type. The 4-bit qualifier shares a byte
// with the top nibble of the 12-bit event code. The zone's low nibble shares a byte with the last
// digit. For example, qualifier 1, event 0x130 and zone 0x001 give 11 30 for the code and 00 10
// for the zone. Bits above these widths are dropped.
TByteArray CIDRecordBytes(const TDeviceEvent& e)
{
    return {static_cast<std::uint8_t>(e.Account >> 8),
            static_cast<std::uint8_t>(e.Account),
            e.MessageType,
            static_cast<std::uint8_t>((e.Qualifier & 0x0F) << 4 | (e.EventCode >> 8 & 0x0F)),
            static_cast<std::uint8_t>(e.EventCode),
            e.Group,
            static_cast<std::uint8_t>(e.Zone >> 4),
            static_cast<std::uint8_t>((e.Zone & 0x0F) << 4 | (e.LastDigit & 0x0F))};
}

// A fixed 8-byte prefix, with the path in the low nibble of its sixth byte and the device type in
// its seventh, followed by the CID record: 16 bytes per event.
TByteArray P3RecordBytes(const TDeviceEvent& e)
{
    TByteArray bytes = {0x12, 0x34, 0x56, 0x78, 0xA1, static_cast<std::uint8_t>(0xB0 | (e.Path & 0x0F)),
                        e.DeviceType, 0xC3};
    Append(bytes, CIDRecordBytes(e));
    return bytes;
}

// The device id goes high byte first over 48 bits, so id 1 gives 00 00 00 00 00 01. The record
// count is cast to one byte, which makes 256 events read as 0.
TByteArray P3Payload(std::uint64_t deviceId, std::uint8_t kind, const std::vector<TDeviceEvent>& events)
{
    TByteArray bytes;
    for (int shift = 40; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(deviceId >> shift));
    bytes.push_back(kind);
    bytes.push_back(static_cast<std::uint8_t>(events.size()));
    for (const auto& event : events)
        Append(bytes, P3RecordBytes(event));
    return bytes;
}

// The password is zero-padded or cut to exactly six bytes. A negative `count` writes the real
// number of events; any other value is written as given, which lets a test state a count that
// differs from the records.
TByteArray CIDPayload(std::string_view password, std::uint8_t kind, const std::vector<TDeviceEvent>& events,
                      int count)
{
    TByteArray bytes(password.begin(), password.end());
    bytes.resize(6, 0);
    bytes.push_back(kind);
    bytes.push_back(static_cast<std::uint8_t>(count >= 0 ? count : static_cast<int>(events.size())));
    for (const auto& event : events)
        Append(bytes, CIDRecordBytes(event));
    return bytes;
}

// Rounds the size up to a multiple of 8 with zeros: 13 bytes become 16, 16 stay 16, and 0 stays 0.
TByteArray PadToBlocks(TByteArray bytes)
{
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    return bytes;
}

TByteArray BlowfishFullEncrypt(const TByteArray& plain, std::string_view key)
{
    return NettleBlowfishEncrypt(plain, key);
}

TByteArray BuildFrame(std::uint8_t frameType, const TByteArray& plainPayload, std::string_view password,
                      const TFrameOptions& options)
{
    const TByteArray plain = PadToBlocks(plainPayload);
    // The CRC covers the padded plain bytes, so it is taken before enciphering. WrongCrc flips
    // bits of it so the check fails.
    std::uint16_t crc = codec::CalcCRC16(plain);
    if (options.WrongCrc)
        crc ^= 0x5A5A;
    TByteArray payload;
    switch (frameType) {
    case 1:
        payload = BlowfishFullEncrypt(plain, password);
        break;
    case 3:
    case 5:
        payload = codec::BlowfishSimpleEncryptBytes(plain, password);
        break;
    default:
        payload = plain;
        break;
    }
    // Only type 1 adds 8 to the length field: a 16-byte payload is announced as 24.
    const auto rawLength = static_cast<std::uint16_t>(payload.size() + (frameType == 1 ? 8 : 0));
    const auto header = codec::WriteFrameHeader(frameType, options.Param1, options.DeviceType, 0, rawLength, crc);
    TByteArray frame;
    frame.reserve(header.size() + payload.size());
    frame.assign(header.begin(), header.end());
    Append(frame, payload);
    return frame;
}

// Protocol 1 uses the standard cipher and every other value the reduced one. Unlike in BuildFrame,
// the length field is the bare payload size. The header is hex-encoded ahead of the payload.
std::string BuildHexText(int protocol, const TByteArray& plainPayload, std::string_view password, bool wrongCrc)
{
    const TByteArray plain = PadToBlocks(plainPayload);
    std::uint16_t crc = codec::CalcCRC16(plain);
    if (wrongCrc)
        crc ^= 0x5A5A;
    const TByteArray payload = protocol == 1 ? BlowfishFullEncrypt(plain, password)
                                             : codec::BlowfishSimpleEncryptBytes(plain, password);
    const auto header = codec::WriteFrameHeader(static_cast<std::uint8_t>(protocol), 0, 0, 0,
                                                static_cast<std::uint16_t>(payload.size()), crc);
    return ToHexText(TByteArray(header.begin(), header.end())) + ToHexText(payload);
}

std::string BuildPlainText(const std::vector<TPlainRecord>& records, std::string_view protocol)
{
    std::string text(protocol);
    // The protocol digits are padded with '0' or cut to 26 characters. The 4-digit character count
    // and the 2-digit record count complete the 32-character head. For two records that is 64 and
    // 2, written through codec::ToHex.
    text.resize(26, '0');
    text += codec::ToHex(static_cast<std::uint32_t>(32 * records.size()), 4);
    text += codec::ToHex(static_cast<std::uint32_t>(records.size()), 2);
    for (const auto& r : records) {
        // Each field overwrites its fixed column in a row of '0': path at 11, account at 16–19,
        // qualifier at 22, code at 23–25, group at 26–27, zone at 28–30. The resize keeps the row
        // at 32 characters.
        std::string record(32, '0');
        record.replace(11, 1, r.Path);
        record.replace(16, 4, r.Account);
        record.replace(22, 1, r.Qualifier);
        record.replace(23, 3, r.EventCode);
        record.replace(26, 2, r.Group);
        record.replace(28, 3, r.Zone);
        record.resize(32, '0');
        text += record;
    }
    return text;
}

std::string ToHexText(const TByteArray& bytes)
{
    std::string text;
    codec::AppendHexBytes(text, bytes.data(), bytes.size());
    return text;
}

// One event with qualifier 1 and group 0, in a kind-1 P3 payload, enciphered as frame type 3.
TByteArray P3EventFrame(std::uint16_t account, std::uint64_t deviceId, std::uint16_t eventCode, std::uint16_t zone,
                        std::string_view password, std::uint8_t deviceType)
{
    TDeviceEvent event;
    event.Account = account;
    event.EventCode = eventCode;
    event.Zone = zone;
    TFrameOptions options;
    options.DeviceType = deviceType;
    return BuildFrame(3, P3Payload(deviceId, 1, {event}), password, options);
}

} // namespace tarvo::testsupport
