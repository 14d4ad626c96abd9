// The plan of the large-order path, written by set-up into the spec: the
// bit-reverse data, the base transforms' twiddles and one twiddle table per
// level, and the memory all of it takes.  Compiled once per build; the level
// shapes come from FftBuild.h.

#include "FftBuild.h"

#include "FftAlign.h"
#include "FftLarge.h"

#include <algorithm>

namespace VP_NS {
namespace {

constexpr std::int64_t pow2(std::int32_t k)
{
    return std::int64_t{1} << k;
}

// The levels of the complex order m, top first: one or two orders.
struct Levels
{
    std::int32_t order[2];
    std::int32_t count;
    std::int32_t baseOrder;
};

constexpr Levels levelsOf(std::int32_t m)
{
    Levels levels{{m, 0}, 1, m - fftLargeLevel(m).split};
    if (levels.baseOrder > kFftLargeBaseOrder) {
        levels.order[1] = levels.baseOrder;
        levels.count = 2;
        levels.baseOrder -= fftLargeLevel(levels.baseOrder).split;
    }
    return levels;
}

// W(t, M) = cos(2 pi t/M) - i sin(2 pi t/M) from the quarter-wave sine table
// S of order a, for 0 <= t < M, by sign changes only.  A negated entry is
// 0 - S[j], so that -S[0] is +0.
struct LevelTwiddle
{
    const float* S;
    std::int32_t a;

    void operator()(std::int64_t t, std::int64_t M, float& re, float& im) const
    {
        const std::int64_t u = pow2(a) / M;
        const std::int64_t q = M / 4;
        if (t <= q) {
            re = S[u * (q - t)];
            im = 0.0f - S[u * t];
        } else if (t <= 2 * q) {
            re = 0.0f - S[u * (t - q)];
            im = 0.0f - S[u * (2 * q - t)];
        } else if (t <= 3 * q) {
            re = 0.0f - S[u * (3 * q - t)];
            im = S[u * (t - 2 * q)];
        } else {
            re = S[u * (t - 3 * q)];
            im = S[u * (M - t)];
        }
    }
};

// The twiddle table of a level of order L: per column block, per stage, per
// run of V lanes and per slot, one split block of W(q t_p, M_k).  Returns the
// end of what it wrote.
float* writeLevelTable(std::int32_t L, const LevelTwiddle& twiddle, float* at)
{
    constexpr std::int32_t V = kFftSplitBlock;
    const FftLevelShape shape = fftLargeLevel(L);
    const std::int64_t d = pow2(L - shape.split);
    const std::int64_t w = pow2(shape.blockOrder - shape.split);
    float* p = at;
    for (std::int64_t c0 = 0; c0 < d; c0 += w) {
        std::int64_t g = 1;  // rows spanned by one leg
        for (std::int32_t left = shape.split; left > 0;) {
            const std::int32_t radix = fftLevelStageRadix(left);
            left -= radix == 4 ? 2 : 3;
            const bool last = left == 0;
            const std::int64_t M = d * g * radix;
            const std::int64_t lanes = last ? g * w / 2 : g * w;
            const std::int32_t slots = last ? 2 : radix - 1;
            for (std::int64_t p0 = 0; p0 < lanes; p0 += V) {
                for (std::int32_t q = 1; q <= slots; ++q) {
                    for (std::int32_t l = 0; l < V; ++l) {
                        const std::int64_t lane = p0 + l;
                        const std::int64_t t = c0 + lane % w + (lane / w) * d;
                        twiddle(q * t, M, p[l], p[V + l]);
                    }
                    p += 2 * V;
                }
            }
            g *= radix;
        }
    }
    return p;
}

}  // namespace

void fftRealLargeSizes(std::int32_t m, std::int32_t* pSpecBytes, std::int32_t* pInitBytes,
                       std::int32_t* pWorkBytes)
{
    const Levels levels = levelsOf(m);
    std::int64_t spec = 8 * pow2(levels.baseOrder) + 32;
    std::int64_t work = 8 * pow2(levels.baseOrder);
    for (std::int32_t i = levels.count - 1; i >= 0; --i) {
        const std::int32_t L = levels.order[i];
        spec += 4 * pow2(L);
        work = std::max(work, 8 * pow2(fftLargeLevel(L).blockOrder));
    }
    if (m >= kFftFirstBlockedReversal) {
        spec += pow2(m - 10) + 4128;
        work = std::max<std::int64_t>(work, 65536);
    } else {
        spec += pow2(m) + 32;
    }
    *pSpecBytes = static_cast<std::int32_t>(spec);
    *pInitBytes = 0;
    *pWorkBytes = static_cast<std::int32_t>(work);
}

std::uint8_t* fftPlanLargeOrder(VpRealFftSpec* spec, std::int32_t m, const float* sineTable,
                                std::int32_t sineOrder, std::uint8_t* tables)
{
    auto* reversal = reinterpret_cast<std::int32_t*>(tables);
    const bool blocked = m >= kFftFirstBlockedReversal;
    std::int32_t* end = blocked ? fftMakeBlockedBitReverseTable(m, 6, reversal) : fftMakeBitReverseTable(m, reversal);
    std::uint8_t* const top =
        fftMakeLevelTwiddles(spec, m, sineTable, sineOrder, 0, reinterpret_cast<std::uint8_t*>(end));
    if (blocked)
        spec->workBytes = std::max(spec->workBytes, 65536);
    return top;
}

std::uint8_t* fftMakeLevelTwiddles(VpRealFftSpec* spec, std::int32_t L, const float* sineTable,
                                   std::int32_t sineOrder, std::int32_t depth, std::uint8_t* at)
{
    const FftLevelShape shape = fftLargeLevel(L);
    const std::int32_t c = L - shape.split;
    std::uint8_t* table;
    if (c <= kFftLargeBaseOrder) {
        float* twiddles = reinterpret_cast<float*>(at);
        spec->twiddles = twiddles;
        table = reinterpret_cast<std::uint8_t*>(fftAlign::align32(fftMakeTwiddles(c, sineTable, sineOrder, twiddles)));
        spec->workBytes = static_cast<std::int32_t>(8 * pow2(c));
    } else {
        table = fftMakeLevelTwiddles(spec, c, sineTable, sineOrder, depth + 1, at);
    }
    float* const levelTable = reinterpret_cast<float*>(table);
    spec->levelTwiddles[depth] = levelTable;
    writeLevelTable(L, LevelTwiddle{sineTable, sineOrder}, levelTable);
    spec->workBytes = std::max(spec->workBytes, static_cast<std::int32_t>(8 * pow2(shape.blockOrder)));
    return table + 8 * pow2(L - 1);
}

}  // namespace VP_NS
