// Table builders of the real FFT: the sine table, the twiddles of the radix
// passes and the recombination tables.  Compiled once per build; the layouts
// that differ by build come from FftBuild.h.  Every value except the second
// component of the forward one-level recombination entries is an entry of the
// sine table, possibly negated.

#include "FftBuild.h"

#include "FftAlign.h"
#include "FftInternal.h"
#include "FftSineTable.h"

namespace VP_NS {
namespace {

// A quarter-wave sine table of order a: S[j] = sin(2 pi j / 2^a), j = 0 ... Q,
// Q = 2^(a-2).  Angles are given as indices x of 2 pi x / 2^a.
class QuarterWave
{
public:
    QuarterWave(const float* table, std::int32_t order)
        : s_(table), q_(std::int32_t{1} << (order - 2))
    {
    }

    float cos(std::int64_t x) const
    {
        x &= 4 * std::int64_t{q_} - 1;
        if (x <= q_)
            return s_[q_ - x];
        if (x <= 2 * q_)
            return -s_[x - q_];
        if (x <= 3 * q_)
            return -s_[3 * q_ - x];
        return s_[x - 3 * q_];
    }

    float sin(std::int64_t x) const
    {
        x &= 4 * std::int64_t{q_} - 1;
        if (x <= q_)
            return s_[x];
        if (x <= 2 * q_)
            return s_[2 * q_ - x];
        if (x <= 3 * q_)
            return -s_[x - 2 * q_];
        return -s_[4 * q_ - x];
    }

    float at(std::int64_t j) const { return s_[j]; }

private:
    const float* s_;
    std::int32_t q_;
};

// Writes `count` recombination entries (first, second) for k = 1 ... count in
// the order the recombination consumes them: each pair of consecutive k
// swapped (2, 1, 4, 3, ...); the SSE3 build stores each group of four
// (4g+2, 4g+1, 4g+4, 4g+3) as its four first components, then its four second
// components.  Returns the end of the entries.
template <typename Entry>
float* writeFineEntries(float* at, std::int32_t count, Entry entry)
{
    for (std::int32_t k = 1; k <= count; k += 4) {
        const std::int32_t order[4] = {k + 1, k, k + 3, k + 2};
        float first[4];
        float second[4];
        for (int i = 0; i < 4; ++i)
            entry(order[i], first[i], second[i]);
        for (int i = 0; i < 4; ++i) {
            if constexpr (kFftGroupedRecombination) {
                at[i] = first[i];
                at[4 + i] = second[i];
            } else {
                at[2 * i] = first[i];
                at[2 * i + 1] = second[i];
            }
        }
        at += 8;
    }
    return at;
}

// Two-level table (both directions): 1024 fine entries (cos, -sin) of
// theta_k = 2 pi k / N, then N/4096 coarse entries of phi_j = 2 pi 1024 j / N.
float* writeTwoLevelTable(std::int32_t order, const QuarterWave& s, std::int32_t stride, float* at)
{
    const std::int64_t quarter = std::int64_t{1} << (order - 2);
    float* p = writeFineEntries(at, 1024, [&](std::int32_t k, float& first, float& second) {
        first = s.at((quarter - k) * stride);
        second = -s.at(std::int64_t{k} * stride);
    });
    const std::int64_t coarse = std::int64_t{1} << (order - 12);
    for (std::int64_t j = 0; j < coarse; ++j) {
        p[0] = s.at((quarter - 1024 * j) * stride);
        p[1] = -s.at(1024 * j * stride);
        p += 2;
    }
    return fftAlign::align32(p);
}

// A recombination table of the order: the two-level form from the build's
// threshold on (the same in both directions), else one entry per k = 1 ... N/4
// made by `entry` from cos theta_k and sin theta_k, theta_k = 2 pi k / N.
template <typename Entry>
float* writeRecombinationTable(std::int32_t order, const float* sineTable, std::int32_t sineOrder, float* at,
                               Entry entry)
{
    const QuarterWave s(sineTable, sineOrder);
    const std::int32_t stride = std::int32_t{1} << (sineOrder - order);
    if (order >= kFftFirstTwoLevelOrder)
        return writeTwoLevelTable(order, s, stride, at);
    const std::int64_t quarter = std::int64_t{1} << (order - 2);
    const auto fine = [&](std::int32_t k, float& first, float& second) {
        entry(s.at((quarter - k) * stride), s.at(std::int64_t{k} * stride), first, second);
    };
    float* end = writeFineEntries(at, static_cast<std::int32_t>(quarter), fine);
    return fftAlign::align32(end);
}

}  // namespace

const float* fftBuiltinSineTable()
{
    return kBuiltinSine;
}

float* fftMakeSineTable(std::int32_t order, float* at)
{
    const std::int32_t quarter = std::int32_t{1} << (order - 2);
    if (order <= 10) {
        const std::int32_t stride = std::int32_t{1} << (10 - order);
        for (std::int32_t j = 0; j < quarter; ++j)
            at[j] = kBuiltinSine[j * stride];
        at[quarter] = 1.0f;
        return fftAlign::align32(at + quarter + 1);
    }
    // h is a double: 2 pi rounded to double, over N.  The second octant comes
    // from cosines of small angles, so S[N/4] is exactly 1.
    const double h = 6.283185307179586 / static_cast<double>(std::int64_t{1} << order);
    const std::int32_t eighth = quarter / 2;
    for (std::int32_t j = 0; j <= eighth; ++j)
        at[j] = static_cast<float>(__builtin_sin(h * j));
    for (std::int32_t j = eighth + 1; j <= quarter; ++j)
        at[j] = static_cast<float>(__builtin_cos(h * (quarter - j)));
    return fftAlign::align32(at + quarter + 1);
}

float* fftMakeTwiddles(std::int32_t m, const float* sineTable, std::int32_t sineOrder, float* at)
{
    if (m <= 3)
        return at;
    const QuarterWave s(sineTable, sineOrder);
    float* p = at;
    // The first pass (radix 4, span 1) needs no twiddles.  Each later pass
    // appends its section: per run of w positions and k = 1 ... R-1, w cosines
    // then w negated sines of 2 pi k p / (R L).
    for (std::int32_t bits = 2; bits < m;) {
        const std::int32_t radix = fftPassRadix(m, bits);
        const std::int32_t span = std::int32_t{1} << bits;
        const std::int32_t w = fftTwiddleRunWidth(span);
        const std::int32_t angleShift = sineOrder - bits - (radix == 8 ? 3 : 2);
        for (std::int32_t p0 = 0; p0 < span; p0 += w) {
            for (std::int32_t k = 1; k < radix; ++k) {
                for (std::int32_t j = 0; j < w; ++j) {
                    const std::int64_t x = (std::int64_t{k} * (p0 + j)) << angleShift;
                    p[j] = s.cos(x);
                    p[w + j] = -s.sin(x);
                }
                p += 2 * w;
            }
        }
        bits += radix == 8 ? 3 : 2;
    }
    return at + 2 * (std::int64_t{1} << m);
}

float* fftMakeForwardRecombinationTable(std::int32_t order, const float* sineTable,
                                        std::int32_t sineOrder, float* at)
{
    // (0.5 cos theta_k, 0.5 (1 - sin theta_k)), the second in double precision.
    const auto entry = [](float cosine, float sine, float& first, float& second) {
        first = 0.5f * cosine;
        second = static_cast<float>(0.5 - 0.5 * static_cast<double>(sine));
    };
    return writeRecombinationTable(order, sineTable, sineOrder, at, entry);
}

float* fftMakeInverseRecombinationTable(std::int32_t order, const float* sineTable,
                                        std::int32_t sineOrder, float* at)
{
    // (cos theta_k, -sin theta_k).
    const auto entry = [](float cosine, float sine, float& first, float& second) {
        first = cosine;
        second = -sine;
    };
    return writeRecombinationTable(order, sineTable, sineOrder, at, entry);
}

}  // namespace VP_NS
