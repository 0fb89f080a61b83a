/*
 * Google Benchmark timings of CRC16, the two Blowfish decryption variants at 40 and 2048 bytes,
 * decryption that switches key on every call, and whole-frame decoding of type-3 and type-1 frames
 * built by the test-support encoder. Every decryption and decode uses the same fixed password.
 */
#include "codec/Blowfish_full.h"
#include "codec/Blowfish_simple.h"
#include "codec/CRC16.h"
#include "codec/ReportDecoder.h"
#include "tests/support/DeviceEncoder.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarvo;
using testsupport::TDeviceEvent;

constexpr const char* kPassword = "123456";

// The pattern is i*31+7 truncated to a byte: byte 0 is 7, byte 1 is 38, byte 9 is 286 mod 256 =
// 30, so the data is not constant.
codec::TByteArray Payload(std::size_t size)
{
    codec::TByteArray bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

// Both events share account 1234, and the second changes only event code and zone.
std::vector<TDeviceEvent> TypicalEvents()
{
    TDeviceEvent ping;
    ping.Account = 1234;
    ping.EventCode = 0x760;
    ping.Zone = 0x00C;
    TDeviceEvent alarm = ping;
    alarm.EventCode = 0x130;
    alarm.Zone = 3;
    return {ping, alarm};
}

void BM_CRC16(benchmark::State& state)
{
    const auto data = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(codec::CalcCRC16(data));
    state.SetItemsProcessed(state.iterations());
    // Adds bytes per second to the report beside calls per second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CRC16)->Arg(40)->Arg(2048);

void BM_BlowfishSimpleDecrypt(benchmark::State& state)
{
    const auto data = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(codec::BlowfishSimpleDecryptBytes(data, kPassword));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlowfishSimpleDecrypt)->Arg(40)->Arg(2048);

void BM_BlowfishFullDecrypt(benchmark::State& state)
{
    const auto data = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(codec::BlowfishFullDecryptBytes(data, kPassword));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlowfishFullDecrypt)->Arg(40)->Arg(2048);

// Every call with another key than the call before: the key schedule runs each time, as
// when one thread serves devices with different passwords in turn.
void BM_BlowfishKeyChangeDecrypt(benchmark::State& state)
{
    const auto data = Payload(40);
    const char* keys[] = {kPassword, "654321"};
    // Argument 1 selects the full variant and 0 the simple one; ArgName labels them in the output.
    const bool full = state.range(0) == 1;
    std::size_t call = 0;
    for (auto _ : state) {
        // Calls alternate keys: call 0 uses kPassword, call 1 uses "654321", call 2 uses kPassword
        // again.
        const char* key = keys[call++ % 2];
        benchmark::DoNotOptimize(full ? codec::BlowfishFullDecryptBytes(data, key)
                                      : codec::BlowfishSimpleDecryptBytes(data, key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlowfishKeyChangeDecrypt)->ArgName("full")->Arg(0)->Arg(1);

// The header is read once outside the timed loop, and the payload is the frame after its first 8
// bytes. `messages` is reused, so each iteration decodes into the same array.
void DecodeFrameBench(benchmark::State& state, const codec::TByteArray& frame)
{
    const auto header = codec::ReadFrameHeader(frame);
    const std::span<const std::uint8_t> payload(frame.data() + 8, frame.size() - 8);
    codec::TDecodeContext context;
    context.Password = kPassword;
    codec::TMyMessageArray messages;
    for (auto _ : state) {
        const bool decoded = codec::DecodeFrame(*header, payload, context, messages);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeFrameType3(benchmark::State& state)
{
    // The frame is built with the same password the decode context uses.
    DecodeFrameBench(state, testsupport::BuildFrame(3, testsupport::P3Payload(0x102, 1, TypicalEvents()), kPassword));
}
BENCHMARK(BM_DecodeFrameType3);

void BM_DecodeFrameType1(benchmark::State& state)
{
    DecodeFrameBench(state,
                     testsupport::BuildFrame(1, testsupport::CIDPayload(kPassword, 0, TypicalEvents()), kPassword));
}
BENCHMARK(BM_DecodeFrameType1);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
