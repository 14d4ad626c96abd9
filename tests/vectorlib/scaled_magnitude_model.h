#pragma once

// Exact model of the scaled 16-bit magnitudes: min(round(sqrt(s) 2^-k), 32767)
// with ties to even, in integer arithmetic only.

#include <cmath>
#include <cstdint>

// s = re^2 + im^2 of a 16-bit pair, exact (up to 2^31).
inline std::uint32_t sumOfSquares(std::int16_t re, std::int16_t im)
{
    return static_cast<std::uint32_t>(std::int64_t{re} * re + std::int64_t{im} * im);
}

inline std::int16_t exactScaledMagnitude(std::uint32_t s, int k)
{
    if (s == 0 || k > 40)
        return 0;
    if (k < -40)
        return 32767;
    using U = unsigned __int128;
    // value = sqrt(s) 2^-k >= n + 1/2  <=>  4 s 4^-k >= (2n + 1)^2  <=>  a >= b(n)
    const U a = U{4} * s << (k < 0 ? -2 * k : 0);
    const int up = k > 0 ? 2 * k : 0;
    const double estimate = std::floor(std::sqrt(double(s)) * std::ldexp(1.0, -k));
    std::int64_t n = estimate > 2 ? std::int64_t(std::fmin(estimate, 40000.0)) - 2 : 0;
    for (;;) {
        if (n >= 32767)
            return 32767;
        const U b = (U(2 * n + 1) * U(2 * n + 1)) << up;
        if (a > b) {
            ++n;
        } else {
            if (a == b && (n & 1) != 0)
                ++n;
            return static_cast<std::int16_t>(n);
        }
    }
}

// True when r is min(round(sqrt(s) 2^-k), 32767), ties to even, for
// -20 <= k <= 20: r - 1/2 <= sqrt(s) 2^-k <= r + 1/2 (an odd r never on a
// bound), in integer arithmetic (cheaper than the model, for sweeps).
inline bool isExactScaledMagnitude(std::uint32_t s, int k, int r)
{
    using U = unsigned __int128;
    if (r < 0 || r > 32767)
        return false;
    const U a = U{4} * s << (k < 0 ? -2 * k : 0);
    const int up = k > 0 ? 2 * k : 0;
    if (r > 0) {
        const U lo = U(2 * std::int64_t{r} - 1) * U(2 * std::int64_t{r} - 1) << up;
        if (a < lo || (a == lo && (r & 1) != 0))
            return false;
    }
    if (r < 32767) {
        const U hi = U(2 * std::int64_t{r} + 1) * U(2 * std::int64_t{r} + 1) << up;
        if (a > hi || (a == hi && (r & 1) != 0))
            return false;
    }
    return true;
}
