#pragma once

// Values for the reduction tests: results compared bit for bit, and data
// whose sums depend on the grouping of their terms.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Equal bit patterns, or both NaN.
template <class T>
bool sameValue(T a, T b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    if constexpr (sizeof(T) == 4)
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    else
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// m 2^e with m uniform in (-1, 1) and e uniform in [-spanExponent,
// spanExponent].
template <class T>
std::vector<T> spreadOf(std::size_t n, std::uint32_t seed, int spanExponent = 12)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<T> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-spanExponent, spanExponent);
    std::vector<T> v(n);
    for (T& x : v)
        x = std::ldexp(mantissa(rng), exponent(rng));
    return v;
}

// Uniform int16 values.
inline std::vector<std::int16_t> randomInt16(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::vector<std::int16_t> v(n);
    for (auto& x : v)
        x = static_cast<std::int16_t>(value(rng));
    return v;
}
