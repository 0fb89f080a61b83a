// Replays the inputs kept for each fuzz target: the decoders' boundary cases and every input
// a fuzzer once failed on. Each must pass through its entry with every promise kept (the
// sanitizers of the checked build watch for the rest). A folder without inputs fails, so a
// replay can never pass by replaying nothing.
#include "tests/fuzz/FuzzEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::fuzz {
namespace {

struct TReplay {
    const char* Folder; // under tests/fuzz/regressions, as scripts/fuzz names the corpus
    std::string (*Entry)(const std::uint8_t* data, std::size_t size);
};

void PrintTo(const TReplay& replay, std::ostream* out)
{
    *out << replay.Folder;
}

class FuzzRegressions : public ::testing::TestWithParam<TReplay> {};

TEST_P(FuzzRegressions, EveryKeptInputKeepsTheDecodersPromises)
{
    const std::filesystem::path dir = std::filesystem::path(TARVO_FUZZ_REGRESSIONS) / GetParam().Folder;
    std::size_t replayed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.'))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(GetParam().Entry(input.data(), input.size()), "") << entry.path().filename();
        ++replayed;
    }
    EXPECT_FALSE(error) << dir << ": " << error.message();
    EXPECT_GT(replayed, 0u) << "no input to replay in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         ::testing::Values(TReplay{"frame", DecodeFrameInput}, TReplay{"text", DecodeTextInput},
                                           TReplay{"packet", DecodePacketInput},
                                           TReplay{"programming", ModuleAnswersInput},
                                           TReplay{"remote", RemoteFrameInput}),
                         [](const ::testing::TestParamInfo<TReplay>& info) { return std::string(info.param.Folder); });

} // namespace
} // namespace tarvo::fuzz
