/*
 * Deciphers byte arrays and hexadecimal texts with the standard Blowfish, whose round function
 * reads four keyed 256-entry S-boxes. Key setup copies the published tables and mixes the key into
 * the P-array. It then overwrites every P and S entry with successive encryptions of one chained
 * block. KeyState keeps the result per thread, so later calls with the same key skip the setup.
 * Each public function checks its key and length first, then passes every 8-byte block through
 * DecryptBlock.
 */
#include "codec/Blowfish_full.h"

#include "codec/BlowfishBlock.h"

namespace tarvo::codec {

namespace bf = blowfish_detail;

namespace {

// Gives the round function the shape that the shared block routines call; it holds the state by
// reference and must not outlive it.
struct TFullF {
    const TBlowfishFullKey& state;
    std::uint32_t operator()(std::uint32_t x) const noexcept { return BlowfishFullF(state, x); }
};

// The key state of this thread's last key; valid until the next call on the thread.
const TBlowfishFullKey& KeyState(std::string_view key)
{
    // There is one cache per thread, so no lock is needed; the returned reference is only good
    // until the next KeyState call on this thread.
    thread_local bf::TKeyCache<TBlowfishFullKey> cache;
    return cache.Get(key, [](TBlowfishFullKey& state, std::string_view k) { BlowfishFullSetKey(state, k); });
}

} // namespace

std::uint32_t BlowfishFullF(const TBlowfishFullKey& state, std::uint32_t x) noexcept
{
    const auto& s = state.S;
    // Each byte of x indexes its own S-box, highest byte into S[0]; x = 0x01020304 gives ((S[0][1]
    // + S[1][2]) ^ S[2][3]) + S[3][4], with 32-bit wraparound.
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

void BlowfishFullEncryptBlock(const TBlowfishFullKey& state, std::uint32_t& l, std::uint32_t& r) noexcept
{
    bf::EncryptBlock(state.P, TFullF{state}, l, r);
}

void BlowfishFullDecryptBlock(const TBlowfishFullKey& state, std::uint32_t& l, std::uint32_t& r) noexcept
{
    bf::DecryptBlock(state.P, TFullF{state}, l, r);
}

void BlowfishFullSetKey(TBlowfishFullKey& state, std::string_view key) noexcept
{
    // P must hold the keyed values before the loops, because each encryption below reads the
    // current P and S.
    state.P = bf::KeyedPArray(key);
    state.S = kBlowfishS;
    // l and r are never reset, even between the P loop and the S loops, so each new entry depends
    // on all those before it.
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    // Nine encryptions fill the 18 P words and 4 × 128 fill the S-boxes, 521 in all.
    for (std::size_t i = 0; i < 18; i += 2) {
        BlowfishFullEncryptBlock(state, l, r);
        state.P[i] = l;
        state.P[i + 1] = r;
    }
    for (auto& box : state.S) {
        for (std::size_t i = 0; i < 256; i += 2) {
            BlowfishFullEncryptBlock(state, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

TByteArray BlowfishFullDecryptBytes(std::span<const std::uint8_t> data, std::string_view key)
{
    // Checking here keeps an empty key away from KeyedPArray, which needs at least one byte, and
    // avoids building a schedule for data that would be rejected anyway.
    if (key.empty() || data.empty() || data.size() % 8 != 0)
        return {};
    const TBlowfishFullKey& state = KeyState(key);
    return bf::CipherBytes(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishFullDecryptBlock(state, l, r); });
}

std::string BlowfishFullDecryptHex(std::string_view hex, std::string_view key)
{
    if (key.empty() || hex.empty() || hex.size() % 16 != 0)
        return {};
    const TBlowfishFullKey& state = KeyState(key);
    return bf::CipherHex(hex, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishFullDecryptBlock(state, l, r); });
}

} // namespace tarvo::codec
