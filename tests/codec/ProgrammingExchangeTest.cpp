/*
 * Feeds module answers to TModuleAnswers::Take and checks three functions that look into a
 * finished answer or an outgoing programming frame. Take consumes bytes from a view and says how
 * many it used. It hands over an answer once an empty line closes it, and flags Overlong when an
 * answer grows past kMaxModuleAnswer, after which it takes nothing more. AnswerWord,
 * IsParameterRecord and SerialNumberOf work on the completed text. The same bytes are fed in
 * pieces of several sizes to show that the reader's state carries across calls.
 */
#include "codec/ProgrammingExchange.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::codec {
namespace {

// Every answer that ends in the bytes, fed in pieces of `piece` bytes.
std::vector<std::string> Answers(std::string_view bytes, std::size_t piece)
{
    // One reader serves every piece, so a line or a closing CRLF split between two pieces is
    // joined.
    TModuleAnswers reader;
    std::vector<std::string> answers;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::string_view rest = bytes.substr(at, piece);
        // Take can stop partway through a piece, at the end of an answer, so it is called again on
        // the rest. The loop advances only if each call takes at least one byte.
        while (!rest.empty()) {
            const TModuleAnswers::TTaken taken = reader.Take(rest);
            EXPECT_GT(taken.Bytes, 0u);
            EXPECT_FALSE(taken.Overlong);
            rest.remove_prefix(taken.Bytes);
            if (taken.Answer)
                answers.push_back(*taken.Answer);
        }
    }
    return answers;
}

// An answer keeps its lines through the last LF but not the empty line that ends it. Empty lines
// before any content end nothing, and a CR inside a line stays part of the answer.
TEST(ModuleAnswers, LinesAreCollectedUpToAnEmptyLineInAnyPieces)
{
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> answers;
    } cases[] = {
        {"a programming frame", "\x02" "17SN1\n98READY\n\r\n", {"\x02" "17SN1\n98READY\n"}},
        {"lines ended by LF alone", "\x02" "17SN1\n98OK\n\n", {"\x02" "17SN1\n98OK\n"}},
        {"two answers", "\x02" "98READY\n\r\n\x02" "00V2\n17SN1\n\r\n", {"\x02" "98READY\n", "\x02" "00V2\n17SN1\n"}},
        {"empty lines before an answer end nothing", "\r\n\n\x02" "98OK\n\r\n", {"\x02" "98OK\n"}},
        {"a CR inside a line stays", "\x02" "04a\rb\n\r\n", {"\x02" "04a\rb\n"}},
        {"no empty line yet", "\x02" "17SN1\n98OK\n", {}},
    };
    // Pieces of 1 byte, 3 bytes and the whole text. In pieces of 3, for example, the CR and LF of
    // the closing empty line may arrive in different calls, and the answer must not change.
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()})
            EXPECT_EQ(Answers(c.bytes, piece), c.answers) << c.what << ", pieces of " << piece;
    }
}

TEST(ModuleAnswers, TakingStopsAtTheEndOfAnAnswer)
{
    TModuleAnswers reader;
    const std::string bytes = "\x02" "98OK\n\r\n" "\x03\x01";
    const TModuleAnswers::TTaken taken = reader.Take(bytes);
    ASSERT_TRUE(taken.Answer);
    // Of the 9 bytes, 7 are taken (the answer and its empty line). The two bytes of the next frame
    // stay with the caller.
    EXPECT_EQ(taken.Bytes, bytes.size() - 2) << "the frame after the answer is left";
}

TEST(ModuleAnswers, AnAnswerLongerThanTheBoundEndsTheReading)
{
    TModuleAnswers reader;
    // Two lines of kMaxModuleAnswer / 2 − 1 characters, joined by one LF, make kMaxModuleAnswer −
    // 1 bytes, just under the bound. The next four bytes carry the answer past it.
    const std::string lines(kMaxModuleAnswer / 2 - 1, 'a');
    TModuleAnswers::TTaken taken = reader.Take(lines + "\n" + lines);
    EXPECT_FALSE(taken.Overlong);
    taken = reader.Take("bbb\n\r\n");
    EXPECT_TRUE(taken.Overlong);
    EXPECT_FALSE(taken.Answer);
    taken = reader.Take("\x02" "98OK\n\r\n");
    // Once Overlong, the reader takes no byte even of a well-formed answer, so the caller must
    // stop feeding it.
    EXPECT_EQ(taken.Bytes, 0u) << "nothing more is taken";
    EXPECT_FALSE(taken.Answer);
}

// AnswerWord looks only at the line right after the first LF, which must begin with 98. Going by
// the cases, the first characters after 98 decide, since OKAY still counts as Ok. A 98 line in
// first place or in third place gives Other.
TEST(ModuleAnswers, TheWordAfterTheFirstLineFeedAndNinetyEight)
{
    const struct {
        const char* answer;
        TModuleWord word;
    } cases[] = {
        {"\x02" "17SN1\n98READY\n", TModuleWord::Ready},
        {"\x02" "17SN1\n98OK\n", TModuleWord::Ok},
        {"\x02" "17SN1\n98OKAY\n", TModuleWord::Ok}, // two characters decide
        {"\x02" "17SN1\n98WRONG\n", TModuleWord::Other},
        {"\x02" "00V2\n01acc\n17SN1\n", TModuleWord::Other}, // a parameter record
        {"\x02" "98READY\n", TModuleWord::Other},            // no line before it
        {"\x02" "17SN1\n02pw\n98READY\n", TModuleWord::Other}, // not after the first LF
        {"\x02" "17SN1", TModuleWord::Other},
        {"", TModuleWord::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerWord(c.answer), c.word) << c.answer;
}

// A record needs STX and then lines with two-digit ids from 00 to 17. An id of 98 or 18, a
// one-digit id, a missing STX or an empty text makes it no record, and so does an error text.
TEST(ModuleAnswers, AParameterRecordOfTheModulesOwnAndWhatIsNone)
{
    const struct {
        const char* what;
        std::string answer;
        bool record;
    } cases[] = {
        {"every field", "\x02" "00V2\n01acc\n02pw\n03\n04apn\n05\n06\n07192.0.2.1\n088766\n09\n10\n11\n123\n131\n"
                        "14010\n15001\n16+02:00\n17SN1\n", true},
        {"a few fields", "\x02" "00V2.0\n17SN1001\n", true},
        {"a field without LF at the end", "\x02" "01acc", true},
        {"an error frame", "\x02" "17SN1\n98ERROR\n", false},
        {"an error frame with its password", "\x02" "17SN1\n02pw\n98FAIL\n", false},
        {"\"OK\" on the second line", "\x02" "17SN1\n02pw\n98OK\n", false},
        {"a plain error text", "ERROR\n", false},
        {"an error text after STX", "\x02" "ERROR\n", false},
        {"an id past the record's fields", "\x02" "00V2\n18x\n", false},
        {"an id of one digit", "\x02" "1\n", false},
        {"no STX", "00V2\n17SN1\n", false},
        {"STX alone", "\x02", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsParameterRecord(c.answer), c.record) << c.what;
}

// SerialNumberOf gives the value of a line with id 17, taking the last one when there are two. The
// value may be empty, and a final line needs no LF. A 17 inside another field's value is not an
// id, and a text with no such line gives nullopt.
TEST(ModuleAnswers, TheSerialNumberOfAFrameOrARecord)
{
    const struct {
        const char* what;
        std::string message;
        std::optional<std::string> serial;
    } cases[] = {
        {"a programming frame as sent", "\x02" "17SN1001\n02pw\n98PROGRAM\n\r\n", "SN1001"},
        {"a record as answered", "\x02" "00V2.0\n17SN1001\n", "SN1001"},
        {"an empty serial number", "\x02" "00V2.0\n17\n", ""},
        {"the last of two, as a record is read", "\x02" "17SN1\n00V2\n17SN2\n", "SN2"},
        {"the last line without LF", "\x02" "00V2\n17SN3", "SN3"},
        {"none", "\x02" "00V2.0\n04apn\n", std::nullopt},
        {"a value holding 17 is no field", "\x02" "0417apn\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialNumberOf(c.message), c.serial) << c.what;
}

} // namespace
} // namespace tarvo::codec
