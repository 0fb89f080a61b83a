// A firmware image of a Z71-family device, read from a ".prg" file: the version that the
// "FA" announcement carries and the image cut into 520-byte packets, sent one by one as
// stored. Owned by the configurator window for its whole life; one thread.
//
// File: line 1 the version (trimmed, five characters; 1-2 and 4-5 hexadecimal, 3 any);
// line 2 the bytes as cells of three characters, two hexadecimal digits and a blank (the
// last blank may lack); later lines ignored. The byte count must be a whole number of
// packets, at most kMaxFirmwarePackets of them. A cell must be one or two digits after
// trimming: a longer one would be cut to a byte and a corrupt image would reach the device.
#pragma once

#include "codec/DataTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::configurator {

using TArrayOfByteArray = std::vector<codec::TByteArray>;

inline constexpr std::size_t kFirmwarePacketSize = 520;
// A transfer numbers its packets with the 8-bit count and number fields of the frame
// header (the FE(count, number) frame the link pairs with each packet): no transfer has
// more.
inline constexpr std::int32_t kMaxFirmwarePackets = 255;
// The largest file such a transfer comes from: line 2 of three characters per byte, and
// room for the version line, line ends and what follows line 2. A bigger file is refused
// before it is read.
inline constexpr std::size_t kMaxFirmwareFileSize = 3 * kFirmwarePacketSize * static_cast<std::size_t>(kMaxFirmwarePackets) + 4096;

class TFirmware {
public:
    // Clears the object, then reads the file; true only when the whole file was read into
    // complete packets. After a failure the object is empty again and `error` says why.
    bool LoadFromFile(const std::string& fileName, std::string* error = nullptr);
    void Clear();

    // Version from a trimmed version line; false, leaving the version as it was, when the
    // line does not have that form.
    bool ParseVersion(std::string_view line);

    std::int32_t PacketCount() const { return static_cast<std::int32_t>(m_packets.size()); }
    // Four upper-case hexadecimal digits; empty before a successful load.
    const std::string& Version() const { return m_version; }
    // A copy of packet `index` (from 0); no value, with "InvalidFirmwarePacketNumber",
    // outside the stored packets.
    std::optional<codec::TByteArray> GetPacket(std::int32_t index, std::string* error = nullptr) const;

private:
    bool ReadPackets(std::string_view line, std::string* error);

    std::string m_version;
    TArrayOfByteArray m_packets;
};

} // namespace tarvo::configurator
