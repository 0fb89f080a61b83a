// Constant tables of the two Blowfish ciphers. Read-only, shared by all calls.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo::codec {

// The published Blowfish P-array and S-boxes.
extern const std::array<std::uint32_t, 18> kBlowfishP;
extern const std::array<std::array<std::uint32_t, 256>, 4> kBlowfishS;

// The reduced cipher's four substitution tables T0 to T3 (never keyed).
extern const std::array<std::array<std::uint32_t, 16>, 4> kBlowfishSimpleT;

} // namespace tarvo::codec
