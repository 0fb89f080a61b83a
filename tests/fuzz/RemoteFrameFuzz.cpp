/*
 * libFuzzer entry: each input goes through RemoteFrameInput, its result through Check.
 */
#include "tests/fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tarvo::fuzz::Check(tarvo::fuzz::RemoteFrameInput(data, size));
}
