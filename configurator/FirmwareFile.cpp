#include "configurator/FirmwareFile.h"

#include "codec/HexText.h"
#include "configurator/PacketParser.h"
#include "configurator/PlainFile.h"

namespace tarvo::configurator {

namespace {

constexpr std::size_t kCellWidth = 3;

// Fills `error` only when it is given and always returns false, so a failure path can return its
// result directly.
bool Fail(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

} // namespace

void TFirmware::Clear()
{
    m_version.clear();
    m_packets.clear();
}

bool TFirmware::ParseVersion(std::string_view line)
{
    // Only the pairs at 0-1 and 3-4 are read; the middle character is never looked at. For
    // example, "01.22" gives "0122", whose two bytes AppendHexBytes writes back as the version.
    if (line.size() != 5)
        return false;
    const std::string pairs = std::string(line.substr(0, 2)) + std::string(line.substr(3, 2));
    const auto bytes = HexToBytes(pairs);
    if (!bytes)
        return false;
    std::string version;
    codec::AppendHexBytes(version, bytes->data(), bytes->size());
    // Assigned only after both pairs decoded, so a rejected line keeps the earlier version.
    m_version = version;
    return true;
}

bool TFirmware::ReadPackets(std::string_view line, std::string* error)
{
    // The first packet is opened up front. A full packet is followed by a new one only when
    // another byte arrives, so a trailing full packet never leaves an empty one behind.
    m_packets.emplace_back();
    // A cell starting at the last character is not read (it cannot hold a byte's two digits).
    for (std::size_t pos = 0; pos + 1 < line.size(); pos += kCellWidth) {
        const std::string_view cell = TrimBlanks(line.substr(pos, kCellWidth));
        // After trimming, a one-digit cell such as "7 " becomes "07". A blank cell (size 0) or
        // three digits with no blank (size 3) get no value and fail.
        const std::string digits = cell.size() == 1 ? "0" + std::string(cell) : std::string(cell);
        const auto byte = digits.size() == 2 ? HexToBytes(digits) : std::nullopt;
        if (!byte)
            return Fail(error, "the cell \"" + std::string(line.substr(pos, kCellWidth)) + "\" at column " +
                                   std::to_string(pos + 1) + " of line 2 is not one hexadecimal byte");
        // The limit is checked before the next packet is opened. For example, 520 × 255 bytes
        // pass, but the first byte beyond them is refused.
        if (m_packets.back().size() == kFirmwarePacketSize) {
            if (m_packets.size() == static_cast<std::size_t>(kMaxFirmwarePackets))
                return Fail(error, "line 2 holds more than " + std::to_string(kMaxFirmwarePackets) + " packets of " +
                                       std::to_string(kFirmwarePacketSize) + " bytes, the most a transfer can number");
            m_packets.emplace_back();
        }
        m_packets.back().push_back(byte->front());
    }
    if (m_packets.back().size() != kFirmwarePacketSize) {
        const std::size_t total = (m_packets.size() - 1) * kFirmwarePacketSize + m_packets.back().size();
        return Fail(error, "line 2 holds " + std::to_string(total) + " bytes, not a whole number of " +
                               std::to_string(kFirmwarePacketSize) + "-byte packets");
    }
    return true;
}

bool TFirmware::LoadFromFile(const std::string& fileName, std::string* error)
{
    // Cleared first, so a failed read returns with the object empty.
    Clear();
    std::string text;
    if (!ReadWholeFile(fileName, text, error, kMaxFirmwareFileSize))
        return false;
    const std::vector<std::string_view> lines = SplitLines(text);
    std::string why;
    if (lines.empty() || !ParseVersion(TrimBlanks(lines[0])))
        why = "line 1 is no version of the form 01.22";
    else if (ReadPackets(lines.size() > 1 ? lines[1] : std::string_view(), &why))
        return true; // whole packets only, and at least one
    // Drops a version ParseVersion already set when the packets then failed.
    Clear();
    return Fail(error, fileName + ": " + why);
}

std::optional<codec::TByteArray> TFirmware::GetPacket(std::int32_t index, std::string* error) const
{
    // Out of range returns no value with the error key. Inside the range the packet is returned by
    // value.
    if (index < 0 || index >= PacketCount()) {
        Fail(error, "InvalidFirmwarePacketNumber");
        return std::nullopt;
    }
    return m_packets[static_cast<std::size_t>(index)];
}

} // namespace tarvo::configurator
