/*
 * Turns packets into settings file text and back. SaveToFile builds the whole text in memory,
 * leaving out the access code and refusing any line break, then hands the text to ReplaceFile.
 * LoadFromFile reads the file, splits it into lines and rebuilds packets through AddPacket and
 * AddParameter, and returns none on any failure.
 */
#include "configurator/SettingsFile.h"

#include "configurator/PlainFile.h"

namespace tarvo::configurator {

namespace {

constexpr std::string_view kAccessCodeId = "012";
constexpr std::string_view kLineEnd = "\r\n";

} // namespace

bool TSettingsFile::SaveToFile(const std::string& fileName, const TPacketArray& packets, std::string* error)
{
    std::string text;
    // Every packet ends with an empty line, even a packet with no parameters.
    for (const TPacket& packet : packets) {
        for (const TPacketData& p : packet.Parameters) {
            if (p.Id == kAccessCodeId)
                continue;
            // Checked before anything is written, so a refused save leaves the previous file
            // untouched.
            if (HoldsLineBreak(p.Id) || HoldsLineBreak(p.Value)) {
                if (error)
                    *error = "cannot write " + fileName + ": parameter " + p.Id + " holds CR, LF or NUL";
                return false;
            }
            // There is no separator, because the reader takes the first three characters as the
            // id.
            text += p.Id;
            text += p.Value;
            text += kLineEnd;
        }
        text += kLineEnd;
    }
    return ReplaceFile(fileName, text, error);
}

TPacketArray TSettingsFile::LoadFromFile(const std::string& fileName, std::string* error)
{
    std::string text;
    if (!ReadWholeFile(fileName, text, error))
        return {};
    TPacketArray packets;
    // Lines before the first empty line go to this first packet, index 0.
    std::size_t current = AddPacket(packets);
    std::size_t number = 0;
    for (const std::string_view raw : SplitLines(text)) {
        ++number;
        // Trimming strips a CR or NUL at either edge of a line, so only one inside the line
        // reaches the check below.
        const std::string_view line = TrimBlanks(raw);
        // A value the file could not hold again (a lone CR, a NUL) is no value of ours.
        if (HoldsLineBreak(line)) {
            if (error)
                *error = fileName + " line " + std::to_string(number) + ": a value holds CR or NUL";
            return {};
        }
        if (line.empty())
            current = AddPacket(packets);
        else
            AddParameter(packets[current].Parameters, line);
    }
    return packets;
}

std::size_t TSettingsFile::AddPacket(TPacketArray& packets)
{
    TPacket packet;
    packet.Command = "F3";
    packets.push_back(std::move(packet));
    return packets.size() - 1;
}

void TSettingsFile::AddParameter(TPacketDataArray& parameters, std::string_view line)
{
    // "020" gives id "020" with an empty value; "0201234" gives "020" and "1234".
    if (line.size() <= 2)
        return;
    parameters.push_back({std::string(line.substr(0, 3)), std::string(line.substr(3))});
}

} // namespace tarvo::configurator
