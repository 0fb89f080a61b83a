// Byte arrays: the currency of every codec, cipher and CRC routine.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::codec {

using TByteArray = std::vector<std::uint8_t>;

} // namespace tarvo::codec
