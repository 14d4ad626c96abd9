// AVX2/FMA matrix product. Compiled with -mavx2 -mfma and only called after a
// run-time check of the processor, so this file uses nothing but intrinsics:
// no inline library template may be instantiated here with these flags.
#include "kernels_avx2.hpp"

#include <immintrin.h>

namespace fdeep::internal::avx2 {
namespace {

constexpr std::size_t kBlockK = 256;  // B panel block of 16 KiB stays in L1
constexpr std::size_t kBlockM = 96;   // A block of 96 x 256 floats stays in L2

// Rows [0, MR) of c (16 columns of one panel) = or += a * b_panel over kc.
// The accumulators live in registers only: every loop over r is unrolled
// and the results leave through one plain store per register.
template <int MR>
inline void micro_kernel(const float* a, std::size_t lda, const float* b, std::size_t kc, float* c,
                         std::size_t ldc, std::size_t ncols, bool accumulate)
{
    __m256 acc0[MR];
    __m256 acc1[MR];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
        acc0[r] = _mm256_setzero_ps();
        acc1[r] = _mm256_setzero_ps();
    }
    for (std::size_t kk = 0; kk < kc; ++kk) {
        const __m256 b0 = _mm256_loadu_ps(b + kk * panel);
        const __m256 b1 = _mm256_loadu_ps(b + kk * panel + 8);
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            const __m256 av = _mm256_broadcast_ss(a + r * lda + kk);
            acc0[r] = _mm256_fmadd_ps(av, b0, acc0[r]);
            acc1[r] = _mm256_fmadd_ps(av, b1, acc1[r]);
        }
    }
    if (ncols == panel) {
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            float* row = c + r * ldc;
            __m256 v0 = acc0[r];
            __m256 v1 = acc1[r];
            if (accumulate) {
                v0 = _mm256_add_ps(v0, _mm256_loadu_ps(row));
                v1 = _mm256_add_ps(v1, _mm256_loadu_ps(row + 8));
            }
            _mm256_storeu_ps(row, v0);
            _mm256_storeu_ps(row + 8, v1);
        }
        return;
    }
    alignas(32) float tmp[MR][panel];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) {
        _mm256_store_ps(tmp[r], acc0[r]);
        _mm256_store_ps(tmp[r] + 8, acc1[r]);
    }
    for (int r = 0; r < MR; ++r) {
        float* row = c + r * ldc;
        for (std::size_t j = 0; j < ncols; ++j)
            row[j] = accumulate ? row[j] + tmp[r][j] : tmp[r][j];
    }
}

// Runs f.operator()<N>() for the run-time count n in [1, Max], so that
// register blocks of any size get fully unrolled code.
template <int Max, class F>
inline void with_count(int n, F&& f)
{
    if constexpr (Max > 0) {
        if (n == Max)
            f.template operator()<Max>();
        else
            with_count<Max - 1>(n, f);
    }
}

}  // namespace

void matmul(std::size_t m, const float* a, std::size_t lda, std::size_t k, std::size_t n, const float* packed,
            float* c, std::size_t ldc)
{
    constexpr std::size_t MR = 6;
    const std::size_t panels = (n + panel - 1) / panel;
    if (k == 0) {
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j)
                c[i * ldc + j] = 0.0f;
        return;
    }
    for (std::size_t kb = 0; kb < k; kb += kBlockK) {
        const std::size_t kc = k - kb < kBlockK ? k - kb : kBlockK;
        const bool accumulate = kb > 0;
        for (std::size_t mb = 0; mb < m; mb += kBlockM) {
            const std::size_t mend = m - mb < kBlockM ? m : mb + kBlockM;
            for (std::size_t p = 0; p < panels; ++p) {
                const float* bp = packed + p * k * panel + kb * panel;
                const std::size_t ncols = n - p * panel < panel ? n - p * panel : panel;
                float* cp = c + p * panel;
                std::size_t i = mb;
                for (; i + MR <= mend; i += MR)
                    micro_kernel<MR>(a + i * lda + kb, lda, bp, kc, cp + i * ldc, ldc, ncols, accumulate);
                if (i < mend)
                    with_count<MR - 1>(static_cast<int>(mend - i), [&]<int R>() {
                        micro_kernel<R>(a + i * lda + kb, lda, bp, kc, cp + i * ldc, ldc, ncols, accumulate);
                    });
            }
        }
    }
}

namespace {

// The first `count` (< 8) floats at p, the other lanes zero. (The mask
// instructions would do the same but are slow on some processors.)
inline __m256 load_partial(const float* p, std::size_t count)
{
    alignas(32) float tmp[8] = {};
    for (std::size_t i = 0; i < (count & 7); ++i)
        tmp[i] = p[i];
    return _mm256_load_ps(tmp);
}

inline void store_partial(float* p, __m256 v, std::size_t count)
{
    __m128 part = _mm256_castps256_ps128(v);
    if (count >= 4) {
        _mm_storeu_ps(p, part);
        part = _mm256_extractf128_ps(v, 1);
        p += 4;
        count -= 4;
    }
    if (count >= 2) {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), part);
        part = _mm_movehl_ps(part, part);
        p += 2;
        count -= 2;
    }
    if (count >= 1)
        _mm_store_ss(p, part);
}

// exp(x) by range reduction to [-ln2/2, ln2/2] and a degree-6 polynomial;
// x is clamped so that the result stays a normal finite float.
inline __m256 exp8(__m256 x)
{
    // Operands ordered so that a NaN x passes through (max/min return their
    // second operand when either is NaN).
    x = _mm256_min_ps(_mm256_set1_ps(88.3f), _mm256_max_ps(_mm256_set1_ps(-87.3f), x));
    const __m256 fx = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), x);
    y = _mm256_add_ps(y, _mm256_set1_ps(1.0f));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

inline __m256 sigmoid8(__m256 x)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// tanh(|x|) = 1 - 2 / (exp(2|x|) + 1), with the sign put back.
inline __m256 tanh8(__m256 x)
{
    const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
    const __m256 ax = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 e = exp8(_mm256_add_ps(ax, ax));
    const __m256 t = _mm256_sub_ps(_mm256_set1_ps(1.0f),
                                   _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, _mm256_set1_ps(1.0f))));
    return _mm256_or_ps(t, sign);
}

template <class F>
inline void map_in_place(float* x, std::size_t n, F f)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, f(_mm256_loadu_ps(x + i)));
    if (i < n)
        store_partial(x + i, f(load_partial(x + i, n - i)), n - i);
}

// R registers (up to 12) of gate columns [q0, q0 + width) kept across all j,
// so the only dependency chain is the u-long sum of each register. Rows of
// rec are read in whole registers, past `width` when it is not a multiple of
// 8; those lanes are never stored.
template <int R>
inline void preactivation_block(const float* z, const float* h, std::size_t u, const float* rec, std::size_t stride,
                                std::size_t q0, std::size_t width, float* gates)
{
    __m256 acc[R];
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * 8;
        const std::size_t count = width > start ? width - start : 0;
        acc[r] = count >= 8 ? _mm256_loadu_ps(z + q0 + start) : load_partial(z + q0 + start, count);
    }
    for (std::size_t j = 0; j < u; ++j) {
        const __m256 hj = _mm256_broadcast_ss(h + j);
        const float* row = rec + j * stride + q0;
#pragma GCC unroll 12
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(hj, _mm256_loadu_ps(row + r * 8), acc[r]);
    }
#pragma GCC unroll 12
    for (int r = 0; r < R; ++r) {
        const std::size_t start = static_cast<std::size_t>(r) * 8;
        const std::size_t count = width > start ? width - start : 0;
        if (count >= 8)
            _mm256_storeu_ps(gates + q0 + start, acc[r]);
        else
            store_partial(gates + q0 + start, acc[r], count);
    }
}

}  // namespace

void recurrent_preactivation(const float* z, const float* h, std::size_t u, const float* rec, std::size_t stride,
                             std::size_t n, float* gates)
{
    constexpr std::size_t kMaxWidth = 96;
    for (std::size_t q0 = 0; q0 < n; q0 += kMaxWidth) {
        const std::size_t width = n - q0 < kMaxWidth ? n - q0 : kMaxWidth;
        with_count<12>(static_cast<int>((width + 7) / 8),
                       [&]<int R>() { preactivation_block<R>(z, h, u, rec, stride, q0, width, gates); });
    }
}

void sigmoid(float* x, std::size_t n) { map_in_place(x, n, sigmoid8); }

void tanh(float* x, std::size_t n) { map_in_place(x, n, tanh8); }

}  // namespace fdeep::internal::avx2
