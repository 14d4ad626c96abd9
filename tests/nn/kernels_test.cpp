// The matrix-product kernels against a plain double-precision product, over
// the edge cases of their blocking: row tails, partial column panels, depths
// beyond one cache block, overlapping rows and an output row stride.
#include "kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace fdeep::internal;

namespace {

// Runs each supported kernel level over the same shapes and compares with a triple loop in double
// precision. The level is forced before active_kernels is called, so ks is the set under test, and
// the forcing is cleared afterwards.
TEST(Kernels, MatchAPlainProductAtEveryLevel)
{
    // An m by k matrix with row stride lda times a k by n matrix, written with row stride ldc.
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
            // The last row needs only k values, not a full stride: 13 rows with k = 3 and lda = 1
            // take 12 + 3 + 1 = 16 floats. The test for m == 0 keeps the unsigned m - 1 from
            // wrapping around.
            std::vector<float> a((d.m == 0 ? 0 : (d.m - 1) * d.lda) + d.k + 1), b(d.k * d.n);
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] = static_cast<float>(std::sin(0.7 * static_cast<double>(i)));
            for (std::size_t i = 0; i < b.size(); ++i)
                b[i] = static_cast<float>(std::cos(1.3 * static_cast<double>(i)));
            const packed_matrix p = ks.pack(b.data(), d.k, d.n);
            // Prefilled with a marker, plus one extra element, so stray writes show up. With n =
            // 16 and ldc = 40, columns 16 to 39 of each row must keep the marker.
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
                    // Rounding error builds up with the number of summed terms, so the tolerance
                    // grows with the square root of k: about 2.4e-4 at k = 513.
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

namespace {

// Checks gates[q] = z[q] + the sum over j of h[j] * rec[j * stride + q], for widths on both sides
// of typical vector sizes.
TEST(Kernels, RecurrentPreactivationMatchesAPlainSum)
{
    for (kernel_level level : {kernel_level::generic, kernel_level::avx2_fma}) {
        if (!kernel_level_supported(level))
            continue;
        force_kernel_level(level);
        const kernel_set& ks = active_kernels();
        for (std::size_t u : {1u, 3u, 25u, 64u})
            for (std::size_t n : {1u, 7u, 25u, 75u, 100u, 192u, 200u}) {
                // Five unused values after each row expose a kernel that steps by n instead of by
                // the stride.
                const std::size_t stride = n + 5;
                // The recurrent matrix carries kRecurrentPadding extra floats after its last row.
                // They are filled with ordinary values below, so adding them to a sum by mistake
                // would change the result. The extra gate is the overrun marker.
                std::vector<float> z(n), h(u), rec(u * stride + kRecurrentPadding), gates(n + 1, -99.0f);
                for (std::size_t i = 0; i < z.size(); ++i)
                    z[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
                for (std::size_t i = 0; i < h.size(); ++i)
                    h[i] = static_cast<float>(std::cos(0.9 * static_cast<double>(i)));
                for (std::size_t i = 0; i < rec.size(); ++i)
                    rec[i] = static_cast<float>(std::sin(1.1 * static_cast<double>(i) + 0.2));
                ks.recurrent_preactivation(z.data(), h.data(), u, rec.data(), stride, n, gates.data());
                for (std::size_t q = 0; q < n; ++q) {
                    double ref = z[q];
                    for (std::size_t j = 0; j < u; ++j)
                        ref += static_cast<double>(h[j]) * rec[j * stride + q];
                    ASSERT_NEAR(gates[q], ref, 1e-5) << ks.name << " u=" << u << " n=" << n << " q=" << q;
                }
                EXPECT_EQ(gates[n], -99.0f) << ks.name << " wrote past n=" << n;
            }
        clear_forced_kernel_level();
    }
}

TEST(Kernels, SigmoidAndTanhAreAccurateEverywhere)
{
    std::vector<float> x;
    for (float v = -100.0f; v <= 100.0f; v += 0.01f)
        x.push_back(v);
    // Adds signed zeros, values too small to move the result visibly, and inputs far outside the
    // range where the functions still change.
    for (float v : {0.0f, -0.0f, 1e-8f, -1e-8f, 88.0f, -88.0f, 1e30f, -1e30f})
        x.push_back(v);
    for (kernel_level level : {kernel_level::generic, kernel_level::avx2_fma}) {
        if (!kernel_level_supported(level))
            continue;
        force_kernel_level(level);
        const kernel_set& ks = active_kernels();
        for (std::size_t n : {x.size(), std::size_t{5}}) {  // a short call runs only the tail path
            std::vector<float> s(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)), t = s;
            ks.sigmoid(s.data(), n);
            ks.tanh(t.data(), n);
            // NaN must come out as NaN; clamping the input to a range could otherwise turn it into
            // an ordinary number and hide the error.
            std::vector<float> nan{1.0f, std::nanf(""), 2.0f};
            ks.sigmoid(nan.data(), 3);
            EXPECT_TRUE(std::isnan(nan[1])) << ks.name;
            ks.tanh(nan.data(), 3);
            EXPECT_TRUE(std::isnan(nan[1])) << ks.name;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = x[i];
                ASSERT_NEAR(s[i], 1.0 / (1.0 + std::exp(-v)), 3e-7) << ks.name << " sigmoid " << v;
                ASSERT_NEAR(t[i], std::tanh(v), 3e-7) << ks.name << " tanh " << v;
            }
        }
        clear_forced_kernel_level();
    }
}

}  // namespace
