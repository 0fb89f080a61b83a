// The configurator's settings file (".zst"): one device's settings as blocks of parameter
// lines, one block per packet, kept to write to another device. Stateless; any thread.
//
// File, 8-bit text, lines ended by CR LF: per packet one line per parameter, id and value
// with nothing between, then one empty line. The access code (id "012") is never written;
// commands, counts and numbers are not either. Reading trims every line; an empty line
// starts a new "F3" packet, so N saved packets read back as N + 1, the last one empty.
#pragma once

#include "configurator/PacketParser.h"

#include <string>

namespace tarvo::configurator {

class TSettingsFile {
public:
    // Writes the file through a temporary file and a rename: false, with the reason, when
    // it cannot be written or a value holds a line break (it would add lines on reading);
    // the previous file then stays as it was.
    static bool SaveToFile(const std::string& fileName, const TPacketArray& packets, std::string* error = nullptr);
    // The packets of the file; none when it cannot be opened or read, or when a line holds
    // a value the file could not hold again (a lone CR or a NUL): `error` names its line.
    static TPacketArray LoadFromFile(const std::string& fileName, std::string* error = nullptr);

    // An empty "F3" packet at the end; its index.
    static std::size_t AddPacket(TPacketArray& packets);
    // A parameter from a trimmed line: id its first three characters, value the rest; a
    // line of two characters or fewer is ignored.
    static void AddParameter(TPacketDataArray& parameters, std::string_view line);
};

} // namespace tarvo::configurator
