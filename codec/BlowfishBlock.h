// Block structure shared by the reduced and the standard Blowfish: the 16 Feistel rounds,
// the P-array keying, the per-thread key cache, and the little-endian packing of blocks
// in byte arrays and hexadecimal texts. Internal to the two cipher units.
#pragma once

#include "codec/BlowfishTables.h"
#include "codec/DataTypes.h"
#include "codec/HexText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::codec::blowfish_detail {

using TPArray = std::array<std::uint32_t, 18>;

// Only the first 72 key bytes reach the P-array (18 words of 4 bytes).
constexpr std::size_t kKeyBytesUsed = 72;

template <class F>
inline void EncryptBlock(const TPArray& p, const F& f, std::uint32_t& l, std::uint32_t& r) noexcept
{
    for (int i = 0; i < 16; ++i) {
        l ^= p[static_cast<std::size_t>(i)];
        r ^= f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p[16];
    l ^= p[17];
}

template <class F>
inline void DecryptBlock(const TPArray& p, const F& f, std::uint32_t& l, std::uint32_t& r) noexcept
{
    for (int i = 17; i > 1; --i) {
        l ^= p[static_cast<std::size_t>(i)];
        r ^= f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p[1];
    l ^= p[0];
}

// The published P-array with the key bytes cycled into it, first byte highest. Only the
// first 72 key bytes can be reached. The key must not be empty.
inline TPArray KeyedPArray(std::string_view key) noexcept
{
    TPArray p = kBlowfishP;
    std::size_t j = 0;
    for (auto& entry : p) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            word = (word << 8) | static_cast<std::uint8_t>(key[j]);
            if (++j == key.size())
                j = 0;
        }
        entry ^= word;
    }
    return p;
}

// The key state of the last key one thread used, computed again only when the key differs.
// A receiver deciphers nearly every frame with its one password, and the standard
// schedule costs 521 block encryptions, far more than a frame's own blocks. Keys are
// compared byte for byte over the bytes that count, so two keys share a state only when
// their schedules are identical. One entry per owner: an owner that is `thread_local`
// needs no lock, and holds no key but the one its thread used last. The state lives on
// the heap (the standard one is 4 KiB), allocated on first use.
template <class State>
class TKeyCache {
public:
    // The state for `key` (not empty), computed by `setKey(state, key)` unless the last
    // call had the same key. Valid until the next call on this cache.
    template <class SetKey>
    const State& Get(std::string_view key, const SetKey& setKey)
    {
        const std::string_view used = key.substr(0, std::min(key.size(), kKeyBytesUsed));
        if (!m_Entry)
            m_Entry = std::make_unique<TEntry>();
        else if (m_Entry->Valid && used == std::string_view(m_Entry->Key.data(), m_Entry->KeySize))
            return m_Entry->KeyState;
        m_Entry->Valid = false;
        setKey(m_Entry->KeyState, key);
        std::copy(used.begin(), used.end(), m_Entry->Key.begin());
        m_Entry->KeySize = used.size();
        m_Entry->Valid = true;
        return m_Entry->KeyState;
    }

private:
    struct TEntry {
        State KeyState{};
        std::array<char, kKeyBytesUsed> Key{};
        std::size_t KeySize = 0;
        bool Valid = false;
    };
    std::unique_ptr<TEntry> m_Entry;
};

inline std::uint32_t LoadLE(const std::uint8_t* b) noexcept
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

inline void StoreLE(std::uint8_t* b, std::uint32_t w) noexcept
{
    b[0] = static_cast<std::uint8_t>(w);
    b[1] = static_cast<std::uint8_t>(w >> 8);
    b[2] = static_cast<std::uint8_t>(w >> 16);
    b[3] = static_cast<std::uint8_t>(w >> 24);
}

// Runs `block` (l, r) over every 8-byte block of `data`; empty unless the data is a
// non-empty whole number of blocks.
template <class BlockOp>
TByteArray CipherBytes(std::span<const std::uint8_t> data, const BlockOp& block)
{
    if (data.empty() || data.size() % 8 != 0)
        return {};
    TByteArray out(data.begin(), data.end());
    for (std::size_t pos = 0; pos < out.size(); pos += 8) {
        std::uint32_t l = LoadLE(&out[pos]);
        std::uint32_t r = LoadLE(&out[pos + 4]);
        block(l, r);
        StoreLE(&out[pos], l);
        StoreLE(&out[pos + 4], r);
    }
    return out;
}

// The same over a text of 16-digit groups. Stops at the first group holding a pair that
// is not hexadecimal, keeping the groups before it; empty unless the text is a non-empty
// whole number of groups.
template <class BlockOp>
std::string CipherHex(std::string_view hex, const BlockOp& block)
{
    std::string out;
    if (hex.empty() || hex.size() % 16 != 0)
        return out;
    out.reserve(hex.size());
    for (std::size_t pos = 0; pos < hex.size(); pos += 16) {
        std::uint8_t bytes[8];
        for (std::size_t i = 0; i < 8; ++i) {
            const auto byte = HexPairAt(hex, pos + 2 * i);
            if (!byte)
                return out;
            bytes[i] = *byte;
        }
        std::uint32_t l = LoadLE(bytes);
        std::uint32_t r = LoadLE(bytes + 4);
        block(l, r);
        StoreLE(bytes, l);
        StoreLE(bytes + 4, r);
        AppendHexBytes(out, bytes, 8);
    }
    return out;
}

} // namespace tarvo::codec::blowfish_detail
