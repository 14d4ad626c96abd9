#pragma once

// Accuracy of float sine and cosine results against the double-precision
// sin and cos of the same argument, in units in the last place of the float
// result, and the argument sets the tests sweep.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <bit>
#include <limits>
#include <random>
#include <vector>

// |result - exact| in units of the float spacing at exact (2^-149 at most
// below the normal range).  Below 1 means result is one of the two floats
// around exact.
inline double floatUlpDistance(float result, double exact)
{
    int exponent = 0;
    std::frexp(std::fabs(exact), &exponent);  // |exact| in [2^(exponent-1), 2^exponent)
    const double ulp = std::ldexp(1.0, std::max(exponent, -125) - 24);
    return std::fabs(static_cast<double>(result) - exact) / ulp;
}

struct UlpTally
{
    double worst = 0.0;
    float worstSinArgument = 0.0f;
    float worstCosArgument = 0.0f;
    double worstSin = 0.0;
    double worstCos = 0.0;

    // Finite arguments only; a NaN result for a finite argument counts as
    // infinitely far.
    void add(float x, float s, float c)
    {
        if (!std::isfinite(x))
            return;
        double exactSin = 0.0;
        double exactCos = 0.0;
        ::sincos(static_cast<double>(x), &exactSin, &exactCos);
        const double ds = std::isnan(s) ? INFINITY : floatUlpDistance(s, exactSin);
        const double dc = std::isnan(c) ? INFINITY : floatUlpDistance(c, exactCos);
        if (ds > worstSin) {
            worstSin = ds;
            worstSinArgument = x;
        }
        if (dc > worstCos) {
            worstCos = dc;
            worstCosArgument = x;
        }
        worst = std::max(worstSin, worstCos);
    }
};

// Where the methods and reductions change, and the largest float.
inline std::vector<float> boundaryArguments()
{
    std::vector<float> out = {10000.0f, 10000.001f, 131071.0f, 131072.0f, 8388607.0f, 8388608.0f,
                              1073741760.0f, 1073741824.0f, 1e20f, 3.4e38f, 1.5707964f, 0.7853982f,
                              std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min()};
    for (float edge : {131072.0f, 8388608.0f, 1073741824.0f, 10000.0f}) {
        out.push_back(std::nextafter(edge, 0.0f));
        out.push_back(std::nextafter(edge, INFINITY));
    }
    return out;
}

// Blocks of ordinary arguments (fast groups), of random finite encodings over
// every exponent (mostly large groups), of floats nearest multiples of pi/2 and
// their neighbours, and of small arguments grouped with one large element each.
inline std::vector<float> accuracyArguments()
{
    std::mt19937 rng(2024);
    std::vector<float> out;
    std::uniform_real_distribution<float> ordinary(-10000.0f, 10000.0f);
    for (int k = 0; k < 20000; ++k)
        out.push_back(ordinary(rng));
    std::uniform_int_distribution<std::uint32_t> encoding;
    while (out.size() < 40000) {
        const float v = std::bit_cast<float>(encoding(rng));
        if (std::isfinite(v))
            out.push_back(v);
    }
    for (int k = 1; k <= 6400; k += 3) {
        const float v = static_cast<float>(k * 1.5707963267948966);
        out.push_back(std::nextafter(v, 0.0f));
        out.push_back(v);
        out.push_back(std::nextafter(v, INFINITY));
    }
    std::uniform_real_distribution<float> small(-4.0f, 4.0f);
    for (int k = 0; k < 8000; ++k)
        out.push_back(k % 8 == 5 ? std::ldexp(ordinary(rng), 20 + k % 90) : small(rng));
    for (float edge : boundaryArguments()) {
        out.push_back(edge);
        out.push_back(-edge);
    }
    return out;
}
