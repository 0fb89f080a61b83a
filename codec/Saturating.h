// Integer arithmetic on values that come from settings, devices, files and the link, which
// may hold anything their type allows. Results are computed wide and stop at the bounds of
// the type that keeps them instead of wrapping: a period too long to hold stays the
// longest one, never a short or negative one. Shared by the codecs and everything above.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace tarvo::codec {

// `value` limited to the range of T.
template <std::integral T, std::integral U>
constexpr T SaturateCast(U value) noexcept
{
    if (std::cmp_less(value, std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (std::cmp_greater(value, std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// `value` + 1, staying at the largest value of T.
template <std::integral T>
constexpr T SaturatingIncrement(T value) noexcept
{
    return value == std::numeric_limits<T>::max() ? value : static_cast<T>(value + 1);
}

// `value` - 1, staying at the smallest value of T.
template <std::integral T>
constexpr T SaturatingDecrement(T value) noexcept
{
    return value == std::numeric_limits<T>::min() ? value : static_cast<T>(value - 1);
}

// a × b, stopping at the bounds of 64 bits.
constexpr std::int64_t SaturatingMultiply(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Whole seconds as the milliseconds of a Qt timer (an int).
constexpr int SecondsToMs(std::int64_t seconds) noexcept
{
    return SaturateCast<int>(SaturatingMultiply(seconds, 1000));
}

} // namespace tarvo::codec
