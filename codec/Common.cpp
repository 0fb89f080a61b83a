#include "codec/Common.h"

#include "codec/Saturating.h"

namespace tarvo::codec {

std::int32_t PingPeriod(std::int32_t interval, std::int32_t lastSignal, std::int32_t multiplier, std::int32_t error)
{
    // Any 32-bit operands fit 64 bits here; a product past what a countdown holds must
    // mean a very long silence, never wrap into a short one.
    const std::int64_t intervals = std::int64_t{interval == 0 ? lastSignal : interval} * multiplier;
    return SaturateCast<std::int32_t>(intervals + error);
}

namespace {

std::int32_t FullPeriod(std::int32_t interval, std::int32_t lastSignal, std::int32_t multiplier, std::int32_t error)
{
    return interval < 0 ? 2 : PingPeriod(interval, lastSignal, multiplier, error);
}

} // namespace

void TMyObject::RestartCountdown(std::int32_t channel, const TPingTiming& t)
{
    if (channel == kChannelGPRS && (State == kStateGPRS || State == kStateLost))
        Countdown = FullPeriod(GPRSPingInterval, t.GPRSLastSignal, t.PingTimeMultiplier, t.PingTimeError);
    else if (channel == kChannelGSM && (State == kStateGSM || State == kStateLost))
        Countdown = FullPeriod(GSMPingInterval, t.GSMLastSignal, t.GSMPingTimeMultiplier, t.GSMPingTimeError);
}

} // namespace tarvo::codec
