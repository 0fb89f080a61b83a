/*
 * Builds and opens type-7 frames. The plain payload of code and parameter is zero-padded, its
 * CRC-16 goes into the header, and then the payload is enciphered. Opening reverses these steps
 * and checks the CRC against the deciphered bytes.
 */
#include "codec/RemoteControlFrame.h"

#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/FrameHeader.h"

#include <algorithm>

namespace tarvo::codec {

TByteArray BuildRemoteFrame(std::uint8_t kind, std::uint16_t code, std::string_view parameter, std::string_view key)
{
    if (key.empty() || parameter.size() > kMaxRemoteParameter)
        return {};
    // Rounds code plus parameter up to whole 8-byte blocks. A 5-byte parameter gives (2 + 5 + 7) /
    // 8 * 8 = 8, a 7-byte one gives 16, and an empty one still gives 8.
    const std::size_t n = (2 + parameter.size() + 7) / 8 * 8;
    TByteArray plain(n, 0);
    plain[0] = static_cast<std::uint8_t>(code);
    plain[1] = static_cast<std::uint8_t>(code >> 8);
    std::copy(parameter.begin(), parameter.end(), plain.begin() + 2);
    const auto header =
        WriteFrameHeader(kFrameTypeRemoteControl, kind, 0, 0, static_cast<std::uint16_t>(n), CalcCRC16(plain));
    TByteArray frame(header.begin(), header.end());
    const TByteArray cipher = BlowfishSimpleEncryptBytes(plain, key);
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return frame;
}

TByteArray DeviceInfoQuery(std::string_view key)
{
    return BuildRemoteFrame(kRemoteKindQuery, kRemoteCodeDeviceInfo, {}, key);
}

std::optional<TRemoteReply> OpenRemoteFrame(std::span<const std::uint8_t> frame, std::string_view key)
{
    if (frame.size() < 10 || frame.size() % 8 != 0 || key.empty())
        return std::nullopt;
    // The size check above guarantees at least 8 bytes, so a header is always returned here.
    const TFrameHeader header = *ReadFrameHeader(frame);
    const std::size_t n = header.RawLength;
    if (n % 8 != 0 || n < 8 || n > frame.size() - kFrameHeaderSize)
        return std::nullopt;
    const TByteArray plain = BlowfishSimpleDecryptBytes(frame.subspan(kFrameHeaderSize, n), key);
    if (plain.size() != n || CalcCRC16(plain) != header.CRC)
        return std::nullopt;
    TRemoteReply reply;
    reply.Code = static_cast<std::uint16_t>(plain[0] | plain[1] << 8);
    // The text stops at the first zero byte, so the padding never reaches it.
    for (std::size_t i = 2; i < plain.size() && plain[i] != 0; ++i)
        reply.Text += static_cast<char>(plain[i]);
    return reply;
}

} // namespace tarvo::codec
