/*
 * Enciphers and deciphers with the reduced Blowfish, whose round function reads fixed tables, so
 * the keyed P-array is the whole key state. Key setup mixes the key into the published P-array and
 * then overwrites it in pairs by encrypting one chained block nine times. KeyState caches that
 * array per thread. The byte and hexadecimal functions validate their input, fetch the cached
 * state and hand each block to the shared CipherBytes or CipherHex.
 */
#include "codec/Blowfish_simple.h"

#include "codec/BlowfishBlock.h"

namespace tarvo::codec {

namespace bf = blowfish_detail;

namespace {

// Holds no state, because the tables it reads are constant.
struct TSimpleF {
    std::uint32_t operator()(std::uint32_t x) const noexcept { return BlowfishSimpleF(x); }
};

// The P-array of this thread's last key; valid until the next call on the thread.
const TBlowfishSimpleKey& KeyState(std::string_view key)
{
    thread_local bf::TKeyCache<TBlowfishSimpleKey> cache;
    return cache.Get(key, [](TBlowfishSimpleKey& state, std::string_view k) { state = BlowfishSimpleSetKey(k); });
}

} // namespace

std::uint32_t BlowfishSimpleF(std::uint32_t x) noexcept
{
    const auto& t = kBlowfishSimpleT;
    // Only the low four bits of each byte select an entry; x = 0xAB12CD34 reads t[0][0xB],
    // t[1][0x2], t[2][0xD] and t[3][0x4].
    return ((t[0][(x >> 24) & 0xF] + t[1][(x >> 16) & 0xF]) ^ t[2][(x >> 8) & 0xF]) + t[3][x & 0xF];
}

void BlowfishSimpleEncryptBlock(const TBlowfishSimpleKey& key, std::uint32_t& l, std::uint32_t& r) noexcept
{
    bf::EncryptBlock(key.P, TSimpleF{}, l, r);
}

void BlowfishSimpleDecryptBlock(const TBlowfishSimpleKey& key, std::uint32_t& l, std::uint32_t& r) noexcept
{
    bf::DecryptBlock(key.P, TSimpleF{}, l, r);
}

TBlowfishSimpleKey BlowfishSimpleSetKey(std::string_view key) noexcept
{
    TBlowfishSimpleKey state;
    // The keyed P-array must be in place first, because each encryption in the loop reads it.
    state.P = bf::KeyedPArray(key);
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    // l and r chain through all nine encryptions, and pair i overwrites P[2i] and P[2i+1], which
    // the following encryptions then use.
    for (std::size_t i = 0; i < 9; ++i) {
        BlowfishSimpleEncryptBlock(state, l, r);
        state.P[2 * i] = l;
        state.P[2 * i + 1] = r;
    }
    return state;
}

// Bytes are written lowest first, so the word 0x12345678 appends the pairs 78, 56, 34, 12.
std::string AppendLongWordHex(std::string text, std::uint32_t word)
{
    std::uint8_t bytes[4];
    bf::StoreLE(bytes, word);
    AppendHexBytes(text, bytes, 4);
    return text;
}

TByteArray BlowfishSimpleDecryptBytes(std::span<const std::uint8_t> data, std::string_view key)
{
    // Validation comes before KeyState so that an empty key never reaches key setup.
    if (key.empty() || data.empty() || data.size() % 8 != 0)
        return {};
    const TBlowfishSimpleKey& state = KeyState(key);
    return bf::CipherBytes(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishSimpleDecryptBlock(state, l, r); });
}

TByteArray BlowfishSimpleEncryptBytes(std::span<const std::uint8_t> data, std::string_view key)
{
    if (key.empty() || data.empty() || data.size() % 8 != 0)
        return {};
    const TBlowfishSimpleKey& state = KeyState(key);
    // Enciphering and deciphering share one cache entry, so alternating between them with the same
    // key computes the schedule only once.
    return bf::CipherBytes(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishSimpleEncryptBlock(state, l, r); });
}

std::string BlowfishSimpleDecryptHex(std::string_view hex, std::string_view key)
{
    if (key.empty() || hex.empty() || hex.size() % 16 != 0)
        return {};
    // When a group holds a non-hexadecimal pair, the groups deciphered before it are returned.
    const TBlowfishSimpleKey& state = KeyState(key);
    return bf::CipherHex(hex, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishSimpleDecryptBlock(state, l, r); });
}

} // namespace tarvo::codec
