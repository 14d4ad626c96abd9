// Recombination between the half-size complex transform and the packed real
// spectrum, compiled once per build.  Every pair k = 1 ... M/2 is handled with
// its mirror M - k: the front group of pairs and the mirrored back group are
// loaded, both results are computed and then stored, front first, so the
// steps work in place (at k = M/2, its own mirror, the second store wins).
//
// The arithmetic of each k is fixed by the formulas below and does not depend
// on the vector width; the builds differ only in how many k a step takes (8 in
// the AVX build, 4 in the SSE builds) and in the layout of the tables.

#include "FftInternal.h"
#include "FftVectors.h"

#include <cstddef>
#include <cstdint>

namespace VP_NS {
namespace {

using V = fft::WideVec;
using T = V::Type;
constexpr int W = V::width;

// Fine entries for the W values of k of one step, in the lanes of loadPairs.
// The table holds the pairs of consecutive k swapped (k = 2, 1, 4, 3, ...),
// as (first, second) pairs or, in the SSE3 build, as groups of four first
// components followed by their four second components.
template <class Vec>
inline void loadTableEntries(const float* t, typename Vec::Type& first, typename Vec::Type& second)
{
    if constexpr (kFftGroupedRecombination) {
        const __m128 a = _mm_load_ps(t);
        const __m128 b = _mm_load_ps(t + 4);
        first = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
        second = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
    } else if constexpr (Vec::width == 4) {
        const __m128 a = _mm_load_ps(t);
        const __m128 b = _mm_load_ps(t + 4);
        first = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 2, 0, 2));
        second = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 3, 1, 3));
    } else {
#if defined(VP_BUILD_AVX)
        const __m256 a = _mm256_load_ps(t);
        const __m256 b = _mm256_load_ps(t + 8);
        first = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(0, 2, 0, 2));
        second = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(1, 3, 1, 3));
#endif
    }
}

// The two-level tables: 1024 fine entries exp(-i theta_r) and one coarse entry
// exp(-2 pi i 1024 j / N) per 1024 values of k; W = coarse * fine.
inline void twoLevelEntry(const float* coarse, const float* fine, T& wr, T& wi)
{
    const T cr = V::broadcastFrom(coarse);
    const T ci = V::broadcastFrom(coarse + 1);
    T fr, fi;
    loadTableEntries<V>(fine, fr, fi);
    wr = V::sub(V::mul(cr, fr), V::mul(ci, fi));
    wi = V::add(V::mul(cr, fi), V::mul(ci, fr));
}

// Forward step of one group; (t1, t2) = (0.5 cos, 0.5 (1 - sin)) or, in the
// two-level form, (cos, -sin) of the combined twiddle.
template <bool TwoLevel>
[[gnu::always_inline]] inline void forwardGroup(T& fr, T& fi, T& br, T& bi, T t1, T t2)
{
    if constexpr (!TwoLevel) {
        const T dr = V::sub(fr, br);
        const T di = V::add(fi, bi);
        const T pr = V::add(V::mul(t2, dr), V::mul(t1, di));
        const T pi = V::sub(V::mul(t2, di), V::mul(t1, dr));
        const T kr = V::add(br, pr);
        const T ki = V::sub(pi, bi);
        br = V::sub(fr, pr);
        bi = V::sub(pi, fi);
        fr = kr;
        fi = ki;
    } else {
        const T half = V::broadcast(0.5f);
        const T hfr = V::mul(fr, half), hfi = V::mul(fi, half);
        const T hbr = V::mul(br, half), hbi = V::mul(bi, half);
        const T er = V::add(hfr, hbr);
        const T ei = V::sub(hfi, hbi);
        const T dr = V::sub(hfr, hbr);
        const T di = V::add(hfi, hbi);
        const T qr = V::add(V::mul(t2, dr), V::mul(t1, di));
        const T qi = V::sub(V::mul(t2, di), V::mul(t1, dr));
        fr = V::add(er, qr);
        fi = V::add(ei, qi);
        br = V::sub(er, qr);
        bi = V::sub(qi, ei);
    }
}

// Inverse step of one group; (t1, t2) = (cos, -sin) from either form.
[[gnu::always_inline]] inline void inverseGroup(T& fr, T& fi, T& br, T& bi, T t1, T t2)
{
    const T sr = V::add(fr, br);
    const T si = V::sub(fi, bi);
    const T dr = V::sub(fr, br);
    const T di = V::add(fi, bi);
    const T pr = V::sub(V::mul(t2, dr), V::mul(t1, di));
    const T pi = V::add(V::mul(t2, di), V::mul(t1, dr));
    fr = V::add(sr, pr);
    fi = V::add(si, pi);
    br = V::sub(sr, pr);
    bi = V::sub(pi, si);
}

template <bool Forward, bool TwoLevel>
void recombine(const float* src, float* dst, std::size_t M, const float* table)
{
    UpperHalvesCleared clearUpperHalves;
    constexpr std::size_t kFine = 1024;
    for (std::size_t k = 1; k <= M / 2; k += W) {
        const std::size_t mirror = M - k - (W - 1);  // first pair of the back group
        T fr, fi, br, bi;
        V::loadPairs(src + 2 * k, fr, fi);
        V::loadPairs(src + 2 * mirror, br, bi);
        br = V::reverse(br);
        bi = V::reverse(bi);

        // One table entry per k, read forwards; the two-level fine part
        // restarts with every coarse entry.
        T t1, t2;
        if constexpr (TwoLevel)
            twoLevelEntry(table + 2 * kFine + 2 * ((k - 1) / kFine), table + 2 * ((k - 1) % kFine), t1, t2);
        else
            loadTableEntries<V>(table + 2 * (k - 1), t1, t2);

        if constexpr (Forward)
            forwardGroup<TwoLevel>(fr, fi, br, bi, t1, t2);
        else
            inverseGroup(fr, fi, br, bi, t1, t2);

        V::storePairs(dst + 2 * k, fr, fi);
        V::storePairs(dst + 2 * mirror, V::reverse(br), V::reverse(bi));
    }
}

// The real order is log2(2M).
inline bool twoLevel(std::int32_t M)
{
    return M >= (std::int32_t{1} << (kFftFirstTwoLevelOrder - 1));
}

}  // namespace

void fftRealPostProcess(float* data, std::int32_t M, const float* table)
{
    const auto points = static_cast<std::size_t>(M);
    if (twoLevel(M))
        recombine<true, true>(data, data, points, table);
    else
        recombine<true, false>(data, data, points, table);
}

void fftRealPreProcess(const float* src, float* dst, std::int32_t M, const float* table)
{
    const auto points = static_cast<std::size_t>(M);
    if (twoLevel(M))
        recombine<false, true>(src, dst, points, table);
    else
        recombine<false, false>(src, dst, points, table);
}

}  // namespace VP_NS
