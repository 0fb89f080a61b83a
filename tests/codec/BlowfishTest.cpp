/*
 * Tests the two ciphers of the codec: the standard one (Full) and a reduced one (Simple) built on
 * 16-entry tables. The first tests check the tables against the standard ones, the published
 * vectors, agreement with the test support's device encoder, byte order, independent blocks, input
 * that must fail, and the reading of hex text. The key-cache tests compare each cached routine
 * with an uncached computation built here from the block routines (ByBlocks), over keys given in
 * many orders. The last test runs calls with different keys on several threads at once.
 */
#include "codec/BlowfishTables.h"
#include "codec/Blowfish_full.h"
#include "codec/Blowfish_simple.h"

#include "tests/support/DeviceEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>

namespace tarvo::codec {
namespace {

using testsupport::ToHexText;

// mt19937 is fully specified, so a size and a seed give the same bytes on every platform, and each
// test's failures can be reproduced. Only the low 8 bits of each 32-bit draw are kept.
TByteArray RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    TByteArray bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Repeat("ab", 3) gives "ababab"; a count of zero or less gives an empty string.
std::string Repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(BlowfishTables, ReducedTablesAreTheNamedStandardEntries)
{
    // An inclusive range of indices into a standard table.
    struct Range {
        std::size_t first, last;
    };
    // Each row lists the ranges for one table, in order, and each row adds up to 16 entries: table
    // 1 takes 4 + 4 + 8, and tables 2 and 3 take 8 + 8.
    const std::vector<std::vector<Range>> selection = {
        {{0, 15}},
        {{0, 3}, {144, 147}, {248, 255}},
        {{0, 7}, {248, 255}},
        {{0, 7}, {248, 255}},
    };
    for (std::size_t t = 0; t < 4; ++t) {
        std::vector<std::uint32_t> expected;
        for (const Range& r : selection[t])
            for (std::size_t i = r.first; i <= r.last; ++i)
                expected.push_back(kBlowfishS[t][i]);
        // Compared as vectors, so a failure prints both lists.
        EXPECT_EQ(std::vector<std::uint32_t>(kBlowfishSimpleT[t].begin(), kBlowfishSimpleT[t].end()), expected)
            << "T" << t;
    }
    // Fixed entries catch a change made to the standard and the reduced tables together, which the
    // comparison above cannot see.
    EXPECT_EQ(kBlowfishSimpleT[0][0], 0xD1310BA6u);
    EXPECT_EQ(kBlowfishSimpleT[1][0], 0x4B7A70E9u);
    EXPECT_EQ(kBlowfishSimpleT[2][0], 0xE93D5A68u);
    EXPECT_EQ(kBlowfishSimpleT[3][15], 0x3AC372E6u);
}

// The published vectors, whose blocks are big-endian: as words they read the same.
TEST(BlowfishFull, PublishedVectors)
{
    struct Case {
        std::string key;
        std::uint32_t plainL, plainR, cipherL, cipherR;
    };
    // The third key has NUL bytes after its first byte, so it is built with an explicit length of
    // 8.
    const Case cases[] = {
        {std::string(8, '\0'), 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78},
        {std::string(8, '\xFF'), 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A},
        {std::string("\x30\0\0\0\0\0\0\0", 8), 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2},
    };
    for (const auto& c : cases) {
        TBlowfishFullKey state;
        BlowfishFullSetKey(state, c.key);
        // The halves are enciphered in place and then deciphered, which checks the vector and that
        // decipher undoes encipher with the same schedule.
        std::uint32_t l = c.plainL, r = c.plainR;
        BlowfishFullEncryptBlock(state, l, r);
        EXPECT_EQ(l, c.cipherL);
        EXPECT_EQ(r, c.cipherR);
        BlowfishFullDecryptBlock(state, l, r);
        EXPECT_EQ(l, c.plainL);
        EXPECT_EQ(r, c.plainR);
    }
}

// nettle, with each word byte-swapped, stands in for the devices' cipher.
TEST(BlowfishFull, AgreesWithNettleForKeysOfEveryUsefulLength)
{
    const std::string base = "Tarvo receiver key material, long enough for the longest Blowfish key!!";
    for (const std::size_t keyLength : {1u, 5u, 6u, 8u, 16u, 56u, 72u}) {
        const std::string key = base.substr(0, keyLength);
        // The key length is used as the seed, so each key gets its own reproducible plain text.
        const TByteArray plain = RandomBytes(64, static_cast<unsigned>(keyLength));
        const TByteArray cipher = testsupport::BlowfishFullEncrypt(plain, key);
        // The bytes routine and the hex routine are both checked against the same cipher text.
        EXPECT_EQ(BlowfishFullDecryptBytes(cipher, key), plain) << "key length " << keyLength;
        EXPECT_EQ(BlowfishFullDecryptHex(ToHexText(cipher), key), ToHexText(plain)) << "key length " << keyLength;
    }
}

TEST(BlowfishFull, BytesAreLittleEndianWords)
{
    // One block whose words differ from their byte-swapped forms.
    const TByteArray plain = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const std::string key = "123456";
    TBlowfishFullKey state;
    BlowfishFullSetKey(state, key);
    // These are the plain bytes read as little-endian words: 01 02 03 04 gives 0x04030201. The
    // cipher bytes below are written back the same way, so the test passes only if the bytes
    // routine uses this byte order.
    std::uint32_t l = 0x04030201, r = 0x08070605;
    BlowfishFullEncryptBlock(state, l, r);
    const TByteArray cipher = {static_cast<std::uint8_t>(l),       static_cast<std::uint8_t>(l >> 8),
                               static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 24),
                               static_cast<std::uint8_t>(r),       static_cast<std::uint8_t>(r >> 8),
                               static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)};
    EXPECT_EQ(BlowfishFullDecryptBytes(cipher, key), plain);
}

TEST(BlowfishSimple, RoundTripsAndKeepsBlocksIndependent)
{
    const std::string key = "123456";
    const TByteArray plain = RandomBytes(48, 7);
    const TByteArray cipher = BlowfishSimpleEncryptBytes(plain, key);
    // ASSERT stops the test when the size differs, because the swaps below reach byte 23.
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(BlowfishSimpleDecryptBytes(cipher, key), plain);
    EXPECT_EQ(BlowfishSimpleDecryptHex(ToHexText(cipher), key), ToHexText(plain));

    // No chaining: swapping two enciphered blocks swaps them in the plain text.
    TByteArray swapped = cipher;
    // swap_ranges swaps bytes 0 to 7 with bytes 16 to 23, which are blocks 0 and 2.
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 16);
    TByteArray expected = plain;
    std::swap_ranges(expected.begin(), expected.begin() + 8, expected.begin() + 16);
    EXPECT_EQ(BlowfishSimpleDecryptBytes(swapped, key), expected);

    // A key that differs in one character must not give the plain text back.
    EXPECT_NE(BlowfishSimpleDecryptBytes(cipher, "654321"), plain);
}

// Pinned output of the reduced cipher, so that a change of byte order, tables or key
// schedule cannot pass unnoticed through round trips alone.
TEST(BlowfishSimple, PinnedVector)
{
    const TByteArray plain = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    // 16 bytes give 32 upper-case digits; a round trip would still pass if both directions changed
    // in the same way, and this fixed value would not.
    EXPECT_EQ(ToHexText(BlowfishSimpleEncryptBytes(plain, "123456")), "DA598130328A26D2F205CC62E2BC5CFD");
}

TEST(BlowfishSimple, RoundFunctionIgnoresHighNibbles)
{
    std::mt19937 random(11);
    // Masking with 0x0F0F0F0F keeps the low nibble of each byte, the index into a 16-entry table.
    // F must give the same result for 1000 random words as for their masked forms.
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(random());
        EXPECT_EQ(BlowfishSimpleF(x), BlowfishSimpleF(x & 0x0F0F0F0F)) << std::hex << x;
    }
    // With every index 0, F adds entries 0 of tables 0 and 1, XORs the sum with table 2's entry,
    // then adds table 3's, all modulo 2^32; this fixes the order of the operations.
    EXPECT_EQ(BlowfishSimpleF(0), ((kBlowfishSimpleT[0][0] + kBlowfishSimpleT[1][0]) ^ kBlowfishSimpleT[2][0]) +
                                      kBlowfishSimpleT[3][0]);
}

TEST(BlowfishSimple, KeyIsCycledAndCutAt72Bytes)
{
    const auto p = [](std::string_view key) { return BlowfishSimpleSetKey(key).P; };
    // 6 × 12 = 72 bytes: a key cycled to fill 72 bytes gives the same schedule as the short key,
    // and the bytes after the 72nd ("zzz") change nothing.
    EXPECT_EQ(p("abcdef"), p(Repeat("abcdef", 12)));
    EXPECT_EQ(p(Repeat("abcdef", 12)), p(Repeat("abcdef", 12) + "zzz"));
    EXPECT_NE(p("abcdef"), p("abcdeg"));
    // Changing the 72nd byte, the last one that counts, must change the schedule.
    EXPECT_NE(p("abcdef"), p(Repeat("abcdef", 11) + "abcdeg"));
}

TEST(Blowfish, FailureRules)
{
    const TByteArray block = RandomBytes(16, 3);
    const TByteArray twelve = RandomBytes(12, 4);
    const std::string key = "123456";
    struct Case {
        const char* what;
        TByteArray bytes;
        std::string key;
    };
    // Each case must give an empty result: an empty key, a length that is not a multiple of 8 (12
    // bytes), or no input at all.
    const Case byteCases[] = {
        {"empty key", block, ""},
        {"12 bytes", twelve, key},
        {"empty input", {}, key},
    };
    for (const auto& c : byteCases) {
        EXPECT_TRUE(BlowfishSimpleDecryptBytes(c.bytes, c.key).empty()) << c.what;
        EXPECT_TRUE(BlowfishSimpleEncryptBytes(c.bytes, c.key).empty()) << c.what;
        EXPECT_TRUE(BlowfishFullDecryptBytes(c.bytes, c.key).empty()) << c.what;
    }
    struct HexCase {
        const char* what;
        std::string hex;
        std::string key;
    };
    // 20 digits are 10 bytes, not a whole block of 16 digits.
    const HexCase hexCases[] = {
        {"empty key", ToHexText(block), ""},
        {"20 digits", std::string(20, '0'), key},
        {"empty input", "", key},
    };
    for (const auto& c : hexCases) {
        EXPECT_TRUE(BlowfishSimpleDecryptHex(c.hex, c.key).empty()) << c.what;
        EXPECT_TRUE(BlowfishFullDecryptHex(c.hex, c.key).empty()) << c.what;
    }
}

TEST(Blowfish, HexTextStopsAtTheFirstBadGroup)
{
    const std::string key = "123456";
    const TByteArray plain = RandomBytes(16, 5);
    std::string simple = ToHexText(BlowfishSimpleEncryptBytes(plain, key));
    std::string full = ToHexText(testsupport::BlowfishFullEncrypt(plain, key));
    // Digit index 19 lies in digits 16 to 31, the second block; 'G' is not a hex digit, so only
    // the first block is deciphered and returned.
    simple[19] = 'G'; // the 20th digit, in the second block
    full[19] = 'G';
    const std::string firstBlock = ToHexText(TByteArray(plain.begin(), plain.begin() + 8));
    EXPECT_EQ(BlowfishSimpleDecryptHex(simple, key), firstBlock);
    EXPECT_EQ(BlowfishFullDecryptHex(full, key), firstBlock);
    // With a bad digit in the first block, no whole block is read and the result is empty.
    simple[3] = 'x'; // now in the first block: nothing is deciphered
    EXPECT_EQ(BlowfishSimpleDecryptHex(simple, key), "");
}

TEST(Blowfish, HexTextReadsEitherCaseAndWritesUpperCase)
{
    const std::string key = "abc123";
    const TByteArray cipher = RandomBytes(8, 9);
    std::string lower = ToHexText(cipher);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    // The expected text comes from the bytes routine, so only the reading of lower-case digits is
    // tested.
    const std::string expected = ToHexText(BlowfishSimpleDecryptBytes(cipher, key));
    EXPECT_EQ(BlowfishSimpleDecryptHex(lower, key), expected);
    // The word's bytes are appended lowest first, each as two upper-case digits: 0x0A0B0C0D gives
    // "0D0C0B0A" after the "X".
    EXPECT_EQ(AppendLongWordHex("X", 0x0A0B0C0D), "X0D0C0B0A");
}

// The uncached computation the cipher routines must match: a schedule of the call's own,
// then every 8-byte block as two little-endian words.
template <class Block>
TByteArray ByBlocks(const TByteArray& data, const Block& block)
{
    // Works on a copy, one 8-byte block per step. The loop reads 8 bytes at every step, so callers
    // pass whole blocks only; the payloads below have 8, 40 and 2048 bytes.
    TByteArray out = data;
    for (std::size_t pos = 0; pos < out.size(); pos += 8) {
        std::uint32_t l = 0, r = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            l |= std::uint32_t{out[pos + i]} << (8 * i);
            r |= std::uint32_t{out[pos + 4 + i]} << (8 * i);
        }
        block(l, r);
        for (std::size_t i = 0; i < 4; ++i) {
            out[pos + i] = static_cast<std::uint8_t>(l >> (8 * i));
            out[pos + 4 + i] = static_cast<std::uint8_t>(r >> (8 * i));
        }
    }
    return out;
}

TByteArray FreshFullDecrypt(const TByteArray& data, std::string_view key)
{
    // A new schedule for every call, shared with no other call, so it cannot come from the cache
    // under test.
    const auto state = std::make_unique<TBlowfishFullKey>();
    BlowfishFullSetKey(*state, key);
    return ByBlocks(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishFullDecryptBlock(*state, l, r); });
}

TByteArray FreshSimpleDecrypt(const TByteArray& data, std::string_view key)
{
    const TBlowfishSimpleKey state = BlowfishSimpleSetKey(key);
    return ByBlocks(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishSimpleDecryptBlock(state, l, r); });
}

TByteArray FreshSimpleEncrypt(const TByteArray& data, std::string_view key)
{
    const TBlowfishSimpleKey state = BlowfishSimpleSetKey(key);
    return ByBlocks(data, [&](std::uint32_t& l, std::uint32_t& r) { BlowfishSimpleEncryptBlock(state, l, r); });
}

// Keys of the given lengths cut from bytes of every value, NUL and high bytes included.
std::vector<std::string> KeysOfLengths(std::initializer_list<std::size_t> lengths)
{
    std::string material;
    // 96 bytes from a fixed formula, so any length up to 96 can be cut.
    for (int i = 0; i < 96; ++i)
        material += static_cast<char>((i * 83 + 41) & 0xFF);
    std::vector<std::string> keys;
    for (const std::size_t length : lengths)
        keys.push_back(material.substr(0, length));
    return keys;
}

// Each thread keeps the schedule of its last key. Whatever order keys come in (new,
// repeated, alternating, differing only in their last counted byte, in length, in a NUL
// or beyond the 72 bytes that count), every routine gives exactly the bytes of a fresh
// schedule.
TEST(BlowfishKeyCache, EveryCallGivesTheBytesOfAFreshSchedule)
{
    std::vector<std::string> fullKeys;
    // Every length from 1 to 80, so the full cipher meets keys on both sides of 72 bytes.
    for (std::size_t length = 1; length <= 80; ++length)
        fullKeys.push_back(KeysOfLengths({length})[0]);
    std::vector<std::string> simpleKeys = {"123456", "123457", "654321", "000000", "12345", "1234567",
                                           std::string("12345\0", 6), "1"};
    for (const auto& key : KeysOfLengths({3, 7, 13, 71, 72, 73}))
        simpleKeys.push_back(key);
    // A 72-byte key whose last counted byte (index 71) has its low bit flipped.
    std::string last71 = KeysOfLengths({72})[0];
    last71[71] = static_cast<char>(last71[71] ^ 1);
    // A 73-byte key that differs from the unchanged 73-byte key only at index 72, a byte that does
    // not count; the cache must still give exactly a fresh schedule's bytes.
    std::string beyond72 = KeysOfLengths({73})[0];
    beyond72[72] = static_cast<char>(beyond72[72] ^ 1);
    for (auto* keys : {&fullKeys, &simpleKeys}) {
        keys->push_back(last71);
        keys->push_back(beyond72);
    }

    struct Cipher {
        const char* what;
        const std::vector<std::string>& keys;
        TByteArray (*cached)(std::span<const std::uint8_t>, std::string_view);
        TByteArray (*fresh)(const TByteArray&, std::string_view);
        // Null for the reduced encipher, whose results are checked as bytes only.
        std::string (*cachedHex)(std::string_view, std::string_view);
    };
    const Cipher ciphers[] = {
        {"standard, decipher", fullKeys, BlowfishFullDecryptBytes, FreshFullDecrypt, BlowfishFullDecryptHex},
        {"reduced, decipher", simpleKeys, BlowfishSimpleDecryptBytes, FreshSimpleDecrypt, BlowfishSimpleDecryptHex},
        {"reduced, encipher", simpleKeys, BlowfishSimpleEncryptBytes, FreshSimpleEncrypt, nullptr},
    };
    // The payload rotates with the call number, so one key meets different sizes in turn.
    const TByteArray payloads[] = {RandomBytes(8, 1), RandomBytes(40, 2), RandomBytes(2048, 3)};
    for (const auto& c : ciphers) {
        // Each key in turn, then every key again after another one, then each key twice.
        std::vector<std::size_t> order;
        // With three keys the order is 0,1,2,0,1,2,0,0,1,1,2,2: each key after a different one,
        // then each key repeated at once.
        for (std::size_t round = 0; round < 2; ++round)
            for (std::size_t k = 0; k < c.keys.size(); ++k)
                order.push_back(k);
        for (std::size_t k = 0; k < c.keys.size(); ++k)
            order.insert(order.end(), {k, k});
        for (std::size_t call = 0; call < order.size(); ++call) {
            const std::string& key = c.keys[order[call]];
            const TByteArray& payload = payloads[call % std::size(payloads)];
            // Computed before the cached call, from a schedule of its own.
            const TByteArray expected = c.fresh(payload, key);
            EXPECT_EQ(c.cached(payload, key), expected) << c.what << ", key length " << key.size() << ", call " << call;
            if (c.cachedHex) {
                EXPECT_EQ(c.cachedHex(ToHexText(payload), key), ToHexText(expected))
                    << c.what << ", text, key length " << key.size() << ", call " << call;
            }
        }
    }
}

// A schedule is never reused for another key: with keys A, B, A, each call works with
// its own key.
TEST(BlowfishKeyCache, AlternatingKeysNeverReuseAStaleSchedule)
{
    const TByteArray plain = RandomBytes(64, 21);
    const std::string a = "123456";
    // The keys differ only in their last character.
    const std::string b = "123457";
    const TByteArray fullA = testsupport::BlowfishFullEncrypt(plain, a);
    const TByteArray fullB = testsupport::BlowfishFullEncrypt(plain, b);
    const TByteArray simpleA = BlowfishSimpleEncryptBytes(plain, a);
    const TByteArray simpleB = BlowfishSimpleEncryptBytes(plain, b);
    // Three rounds, so the cached schedule changes between A and B several times.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(BlowfishFullDecryptBytes(fullA, a), plain) << round;
        EXPECT_NE(BlowfishFullDecryptBytes(fullA, b), plain) << round;
        EXPECT_EQ(BlowfishFullDecryptBytes(fullB, b), plain) << round;
        EXPECT_EQ(BlowfishFullDecryptHex(ToHexText(fullA), a), ToHexText(plain)) << round;
        EXPECT_NE(BlowfishFullDecryptHex(ToHexText(fullA), b), ToHexText(plain)) << round;
        EXPECT_EQ(BlowfishSimpleDecryptBytes(simpleA, a), plain) << round;
        EXPECT_NE(BlowfishSimpleDecryptBytes(simpleA, b), plain) << round;
        EXPECT_EQ(BlowfishSimpleEncryptBytes(plain, b), simpleB) << round;
        EXPECT_EQ(BlowfishSimpleDecryptHex(ToHexText(simpleB), b), ToHexText(plain)) << round;
        EXPECT_NE(BlowfishSimpleDecryptHex(ToHexText(simpleB), a), ToHexText(plain)) << round;
    }
}

// Frames are deciphered on many threads at once; every call must use key state of its own.
TEST(Blowfish, ConcurrentCallsWithDifferentKeys)
{
    const TByteArray plain = RandomBytes(256, 13);
    const std::string keys[] = {"111111", "222222", "333333", "444444"};
    std::vector<TByteArray> simple, full;
    for (const auto& key : keys) {
        simple.push_back(BlowfishSimpleEncryptBytes(plain, key));
        full.push_back(testsupport::BlowfishFullEncrypt(plain, key));
    }
    // Atomic because all threads increment it. Each thread uses its own key and cipher texts 200
    // times, alternating the two ciphers on the same thread.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (BlowfishSimpleDecryptBytes(simple[t], keys[t]) != plain ||
                    BlowfishFullDecryptBytes(full[t], keys[t]) != plain)
                    ++failures;
            }
        });
    }
    // Joining first makes every thread's increments visible before the count is read.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace tarvo::codec
