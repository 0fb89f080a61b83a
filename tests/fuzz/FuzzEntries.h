// The entry points the fuzzers drive, shared with the regression test that replays the
// inputs they once crashed on.
#pragma once

#include "codec/ReportDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvo::fuzz {

constexpr const char* kFuzzPassword = "123456";

inline engine::TDecodeContext FuzzContext()
{
    engine::TDecodeContext context;
    context.Password = kFuzzPassword;
    context.ForgetDeviceIMEI = [](const std::string&) {};
    context.LogBadMessage = [](std::string_view) {};
    return context;
}

// A datagram: the 8-byte header, then the payload cut to the header's length.
inline void DecodeFrameInput(const std::uint8_t* data, std::size_t size)
{
    const auto header = engine::ReadFrameHeader(std::span<const std::uint8_t>(data, size));
    if (!header)
        return;
    const std::size_t length = std::min<std::size_t>(size - 8, header->PayloadLength);
    engine::TMyMessageArray messages;
    engine::DecodeFrame(*header, std::span<const std::uint8_t>(data + 8, length), FuzzContext(), messages);
}

// A device text message, on both channels.
inline void DecodeTextInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    engine::TMyMessageArray messages;
    engine::DecodeTextMessage(engine::kChannelGPRS, text, FuzzContext(), messages);
    engine::DecodeTextMessage(engine::kChannelGSM, text, FuzzContext(), messages);
}

} // namespace tarvo::fuzz
