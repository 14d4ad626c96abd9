// The matrix-product kernels against a plain double-precision product, over
// the edge cases of their blocking: row tails, partial column panels, depths
// beyond one cache block, overlapping rows and an output row stride.
#include "kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace fdeep::internal;

namespace {

TEST(Kernels, MatchAPlainProductAtEveryLevel)
{
    struct dims {
        std::size_t m, k, n, lda, ldc;
    };
    const dims cases[] = {
        {1, 1, 1, 1, 1},        {5, 3, 7, 3, 7},      {6, 96, 32, 96, 32},  {13, 3, 17, 1, 20},  // lda < k: overlapping windows
        {97, 300, 24, 300, 24}, {7, 513, 16, 600, 40}, {200, 50, 200, 50, 200}, {0, 4, 4, 4, 4},
    };
    for (kernel_level level : {kernel_level::generic, kernel_level::avx2_fma}) {
        if (!kernel_level_supported(level))
            continue;
        force_kernel_level(level);
        const kernel_set& ks = active_kernels();
        for (const dims& d : cases) {
            std::vector<float> a((d.m == 0 ? 0 : (d.m - 1) * d.lda) + d.k + 1), b(d.k * d.n);
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] = static_cast<float>(std::sin(0.7 * static_cast<double>(i)));
            for (std::size_t i = 0; i < b.size(); ++i)
                b[i] = static_cast<float>(std::cos(1.3 * static_cast<double>(i)));
            const packed_matrix p = ks.pack(b.data(), d.k, d.n);
            std::vector<float> c(d.m * d.ldc + 1, -99.0f);
            ks.matmul(d.m, a.data(), d.lda, p, c.data(), d.ldc);
            for (std::size_t i = 0; i < d.m; ++i) {
                for (std::size_t j = 0; j < d.ldc; ++j) {
                    if (j >= d.n) {
                        EXPECT_EQ(c[i * d.ldc + j], -99.0f) << "wrote past column n";
                        continue;
                    }
                    double ref = 0;
                    for (std::size_t q = 0; q < d.k; ++q)
                        ref += static_cast<double>(a[i * d.lda + q]) * b[q * d.n + j];
                    ASSERT_NEAR(c[i * d.ldc + j], ref, 1e-5 * (1 + std::sqrt(static_cast<double>(d.k))))
                        << ks.name << " m=" << d.m << " k=" << d.k << " n=" << d.n << " at " << i << "," << j;
                }
            }
            EXPECT_EQ(c.back(), -99.0f) << "wrote past the last row";
        }
        clear_forced_kernel_level();
    }
}

}  // namespace
