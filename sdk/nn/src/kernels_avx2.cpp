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

template <int MR>
void rows_tail(std::size_t rows, const float* a, std::size_t lda, const float* b, std::size_t kc, float* c,
               std::size_t ldc, std::size_t ncols, bool accumulate)
{
    if constexpr (MR > 0) {
        if (rows == MR)
            micro_kernel<MR>(a, lda, b, kc, c, ldc, ncols, accumulate);
        else
            rows_tail<MR - 1>(rows, a, lda, b, kc, c, ldc, ncols, accumulate);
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
                    rows_tail<MR - 1>(mend - i, a + i * lda + kb, lda, bp, kc, cp + i * ldc, ldc, ncols,
                                      accumulate);
            }
        }
    }
}

}  // namespace fdeep::internal::avx2
