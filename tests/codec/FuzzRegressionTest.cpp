// Replays every input a fuzzer once failed on; each must now pass through its decoder
// cleanly (the sanitizers of the test build watch for the rest).
#include "tests/fuzz/FuzzEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tarvo::fuzz {
namespace {

std::vector<std::vector<std::uint8_t>> Inputs(const char* folder)
{
    std::vector<std::vector<std::uint8_t>> inputs;
    const std::filesystem::path dir = std::filesystem::path(TARVO_FUZZ_REGRESSIONS) / folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.'))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

TEST(FuzzRegressions, Frames)
{
    for (const auto& input : Inputs("frame"))
        DecodeFrameInput(input.data(), input.size());
}

TEST(FuzzRegressions, Texts)
{
    for (const auto& input : Inputs("text"))
        DecodeTextInput(input.data(), input.size());
}

} // namespace
} // namespace tarvo::fuzz
