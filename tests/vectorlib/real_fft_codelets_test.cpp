// The straight-line codelets of the real FFT, reached through each build's
// codelet tables: the real codelets of orders 0 to 5 and the complex codelets
// of 1 to 64 points, against a double-precision DFT, their worked rows, the
// placement of the scale, and the bits they share across builds.

#include "real_fft_builds.h"
#include "real_fft_dft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <limits>
#include <random>
#include <vector>

namespace {

// std::to_string would print 4e-7 as 0.000000, so the recorded errors are formatted with three
// significant digits instead.
std::string scientific(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// Comparing bit patterns tells -0 from +0 and lets a NaN equal itself, neither of which float
// comparison does.
std::vector<std::uint32_t> bitsOf(const float* p, std::size_t n)
{
    std::vector<std::uint32_t> bits(n);
    std::memcpy(bits.data(), p, 4 * n);
    return bits;
}

// A float array at a chosen byte offset from a 64-byte boundary.
class Placed
{
public:
    // Rounding up to the boundary uses at most 63 of the 128 spare bytes, which leaves 65 for the
    // offset; the tests here ask for 32 at most. The offset must be a multiple of 4 to keep the
    // floats aligned.
    Placed(std::size_t n, std::size_t offset) : memory_(4 * n + 128)
    {
        auto address = reinterpret_cast<std::uintptr_t>(memory_.data());
        // Adding 63 and clearing the low six bits rounds up: 0x1005 becomes 0x1044, then 0x1040.
        // An address already on a boundary stays put.
        address = (address + 63) & ~std::uintptr_t{63};
        p_ = reinterpret_cast<float*>(address + offset);
    }
    float* get() const { return p_; }

private:
    std::vector<std::uint8_t> memory_;
    // Points into memory_, so it is valid only as long as this object keeps that storage.
    float* p_;
};

// Runs a plain (scale < 0) or scaled codelet from src into a fresh array.
std::vector<float> run(FftPlainCodelet plain, FftScaledCodelet scaled, float scale, const std::vector<float>& src)
{
    // An element the codelet fails to write stays NaN and then fails the comparison with finite
    // expected values.
    std::vector<float> dst(src.size(), std::numeric_limits<float>::quiet_NaN());
    // The sign of scale picks the member, so only one pointer is ever called and callers pass
    // nullptr for the other.
    if (scale < 0)
        plain(src.data(), dst.data());
    else
        scaled(src.data(), dst.data(), scale);
    return dst;
}

// Each TEST_P below runs once per entry of kFftBuilds, and GetParam() returns the build under
// test.
class RealFftCodelets : public ::testing::TestWithParam<FftBuild>
{
};

// Small inputs whose results can be worked by hand and are exact in float, so the outputs are
// compared as bits, including the sign of each zero.
TEST_P(RealFftCodelets, RealWorkedRows)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const float nz = -0.0f;
    // Spectra are packed as Re X0, Re X[N/2], then Re and Im of X1, X2 and so on. For {1, 2, 3,
    // 4}, X0 = 10, X2 = 1 - 2 + 3 - 4 = -2 and X1 = (1 - 3) + i(4 - 2) = -2 + 2i, giving {10, -2,
    // -2, 2}. The plain inverse does not divide by N, so it returns {4, 8, 12, 16}, four times the
    // input.
    const struct
    {
        bool inverse;
        int order;
        float scale;  // < 0: the plain member
        std::vector<float> in;
        std::vector<float> out;
    } rows[] = {
        {false, 0, -1, {3}, {3}},
        {false, 0, 0.5f, {3}, {1.5f}},
        {true, 0, 0.25f, {3}, {0.75f}},
        {false, 1, -1, {1, 2}, {3, -1}},
        {true, 1, -1, {3, -1}, {2, 4}},
        {false, 2, -1, {1, 2, 3, 4}, {10, -2, -2, 2}},
        {false, 2, 0.25f, {1, 2, 3, 4}, {2.5f, -0.5f, -0.5f, 0.5f}},
        {true, 2, -1, {10, -2, -2, 2}, {4, 8, 12, 16}},
        // Impulses: ones, with negative zeros in Im X1 (order 3) and Im X2 (order 4).
        {false, 3, -1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, nz, 1, 0, 1, 0}},
        {false, 4, -1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 1, 1, 0, 1, nz, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        // A constant: N a at DC, zeros signed as for the impulse.
        {false, 3, -1, {2, 2, 2, 2, 2, 2, 2, 2}, {16, 0, 0, nz, 0, 0, 0, 0}},
        {false, 4, -1, std::vector<float>(16, 0.5f), {8, 0, 0, 0, 0, nz, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // DC alone gives a constant, Nyquist alone alternates.
        {true, 3, -1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {true, 4, -1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}},
    };
    for (const auto& row : rows) {
        // Both members are looked up for each row, and the row's scale decides which of them run
        // calls.
        const auto out = run(build.plain(row.inverse, false, row.order), build.scaled(row.inverse, false, row.order),
                             row.scale, row.in);
        EXPECT_EQ(bitsOf(out.data(), out.size()), bitsOf(row.out.data(), row.out.size()))
            << (row.inverse ? "inverse" : "forward") << " order " << row.order << " scale " << row.scale;
    }
}

// Checks the plain member against the reference, then uses the plain output as the yardstick for
// the scaled member at 1/N and at 1, and the reference again at 0.3.
TEST_P(RealFftCodelets, RealMembersMatchTheReferenceDft)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    double worst = 0.0;
    for (int order = 0; order <= 5; ++order) {
        const std::size_t N = std::size_t{1} << order;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const auto x = randomSignal(N, seed);
            for (bool inverse : {false, true}) {
                // The same random values serve as samples for the forward transform and as a
                // packed spectrum for the inverse; any N floats are a valid packed spectrum.
                const auto expected = inverse ? referenceUnpacked(x) : referencePacked(x);
                const auto plain = run(build.plain(inverse, false, order), nullptr, -1, x);
                const double error = relativeError(plain.data(), expected);
                EXPECT_LT(error, 4e-7) << order << (inverse ? " inverse" : " forward");
                worst = std::max(worst, error);

                // Scaled by a power of two: exactly the plain result scaled.
                const float scale = 1.0f / static_cast<float>(N);
                // Multiplying by a power of two changes only the exponent, as long as nothing
                // underflows. The equality therefore holds whether the codelet scales its inputs,
                // its intermediate sums or its outputs.
                const auto scaled = run(nullptr, build.scaled(inverse, false, order), scale, x);
                for (std::size_t i = 0; i < N; ++i)
                    ASSERT_EQ(scaled[i], plain[i] * scale) << order << " " << i;
                // Scale 1 gives the plain bits; an odd scale stays within rounding.
                EXPECT_EQ(bitsOf(run(nullptr, build.scaled(inverse, false, order), 1.0f, x).data(), N),
                          bitsOf(plain.data(), N));
                // 0.3 is not a power of two, so each product may round and the result depends on
                // where the codelet multiplies. The check is therefore a bound against the
                // reference, wider than the 4e-7 for the plain member.
                const auto odd = run(nullptr, build.scaled(inverse, false, order), 0.3f, x);
                std::vector<double> expectedOdd(expected);
                // The factor is the float 0.3f widened to double, the same value the codelet
                // receives. Using 0.3 would add the constant's own rounding, about 4e-8 relative,
                // to the measured error.
                for (double& v : expectedOdd)
                    v *= 0.3f;
                EXPECT_LT(relativeError(odd.data(), expectedOdd), 6e-7) << order;
            }
        }
    }
    RecordProperty("worst_relative_error", scientific(worst));
}

// The same checks as for the real members, on n complex points held as 2n interleaved floats, for
// each size the build provides.
TEST_P(RealFftCodelets, ComplexMembersMatchTheReferenceDft)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // k is the base-2 logarithm of the point count. A null plain member ends the loop, so builds
    // may offer different numbers of sizes.
    for (int k = 0; build.plain(false, true, k) != nullptr; ++k) {
        const std::size_t n = std::size_t{1} << k;
        double worst = 0.0;
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const auto x = randomSignal(2 * n, seed * 31 + k);
            for (bool inverse : {false, true}) {
                // The forward transform uses exponent sign -1 and the inverse +1, neither with a
                // factor 1/n. flatten restores the interleaved layout that relativeError walks.
                const auto expected = flatten(referenceDft(toComplex(x.data(), n), inverse ? +1 : -1));
                const auto plain = run(build.plain(inverse, true, k), nullptr, -1, x);
                const double error = relativeError(plain.data(), expected);
                EXPECT_LT(error, 5e-7) << "k " << k << (inverse ? " inverse" : " forward");
                worst = std::max(worst, error);
                const float scale = 1.0f / static_cast<float>(n);
                const auto scaled = run(nullptr, build.scaled(inverse, true, k), scale, x);
                for (std::size_t i = 0; i < 2 * n; ++i)
                    ASSERT_EQ(scaled[i], plain[i] * scale) << k << " " << i;
                EXPECT_EQ(bitsOf(run(nullptr, build.scaled(inverse, true, k), 1.0f, x).data(), 2 * n),
                          bitsOf(plain.data(), 2 * n));
                const auto odd = run(nullptr, build.scaled(inverse, true, k), 0.3f, x);
                std::vector<double> expectedOdd(expected);
                for (double& v : expectedOdd)
                    v *= 0.3f;
                EXPECT_LT(relativeError(odd.data(), expectedOdd), 8e-7) << k;
            }
        }
        // The key includes k because a later property with the same key would replace the earlier
        // one.
        RecordProperty("worst_relative_error_k" + std::to_string(k), scientific(worst));
    }
}

// Uses inputs with known spectra, so no reference transform is needed: an impulse, a constant and
// a single tone.
TEST_P(RealFftCodelets, ComplexWorkedRows)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (int k = 0; build.plain(false, true, k) != nullptr; ++k) {
        const std::size_t n = std::size_t{1} << k;
        for (bool inverse : {false, true}) {
            const auto plain = build.plain(inverse, true, k);
            // An impulse gives 1 + 0i in every bin; the forward members that
            // the transforms reach give positive zeros.
            std::vector<float> impulse(2 * n, 0.0f);
            impulse[0] = 1.0f;
            const auto flat = run(plain, nullptr, -1, impulse);
            for (std::size_t j = 0; j < n; ++j) {
                ASSERT_EQ(flat[2 * j], 1.0f) << k;
                // Float equality accepts -0 here. Only the forward members of 16 points and more
                // must also pass the sign check below.
                ASSERT_EQ(flat[2 * j + 1], 0.0f) << k << " " << j;
                if (!inverse && k >= 4) {
                    ASSERT_FALSE(std::signbit(flat[2 * j + 1])) << k << " " << j;
                }
            }
            // A constant 1 + 0i gives n at 0 and exact zeros elsewhere.
            std::vector<float> ones(2 * n, 0.0f);
            for (std::size_t j = 0; j < n; ++j)
                ones[2 * j] = 1.0f;
            const auto dc = run(plain, nullptr, -1, ones);
            // The partial sums are integers no larger than n, which float holds exactly, so
            // equality can be asked for instead of a tolerance.
            EXPECT_EQ(dc[0], static_cast<float>(n));
            for (std::size_t i = 1; i < 2 * n; ++i)
                ASSERT_EQ(dc[i], 0.0f) << k << " " << i;
            // One and two points have no output 3; four points are skipped as well.
            if (n < 8)
                continue;
            // exp(-+2 pi i 3 j / n) peaks at output 3.
            std::vector<float> tone(2 * n);
            for (std::size_t j = 0; j < n; ++j) {
                // The tone turns against the transform's own kernel. Forward, exp(+2 pi i 3 j / n)
                // times exp(-2 pi i j k / n) is 1 for every j when k = 3, so that output sums to n
                // while the others cancel.
                const double angle = (inverse ? -1.0 : 1.0) * 2.0 * 3.14159265358979323846 * 3.0 * j / n;
                tone[2 * j] = static_cast<float>(std::cos(angle));
                tone[2 * j + 1] = static_cast<float>(std::sin(angle));
            }
            const auto peak = run(plain, nullptr, -1, tone);
            for (std::size_t j = 0; j < n; ++j) {
                // The tone's samples are rounded to float, so cancellation is not exact. The
                // tolerance grows with the sum: 64 points allow 1.28e-3 around a peak of 64.
                EXPECT_NEAR(peak[2 * j], j == 3 ? double(n) : 0.0, 2e-5 * n) << k << " " << j;
                EXPECT_NEAR(peak[2 * j + 1], 0.0, 2e-5 * n) << k << " " << j;
            }
        }
    }
}

TEST_P(RealFftCodelets, InPlaceAndMisalignedGiveTheSameBits)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // index is the order for a real codelet and k for a complex one; floats is the array length in
    // either case. A failed ASSERT returns from this lambda only, so the remaining codelets are
    // still checked.
    const auto check = [&](bool inverse, bool complex, int index, std::size_t floats) {
        const auto x = randomSignal(floats, 7 + index);
        const auto reference = run(build.plain(inverse, complex, index), nullptr, -1, x);
        const auto scaledReference = run(nullptr, build.scaled(inverse, complex, index), 0.3f, x);
        // The offsets cover addresses aligned to 64 bytes and ones aligned to only 4, 8, 16 or 32,
        // and the source and destination vary independently. All are multiples of 4, as float
        // access requires.
        for (std::size_t srcOffset : {0u, 4u, 8u, 16u, 32u}) {
            for (std::size_t dstOffset : {0u, 4u, 12u, 32u}) {
                Placed src(floats, srcOffset);
                Placed dst(floats, dstOffset);
                std::memcpy(src.get(), x.data(), 4 * floats);
                build.plain(inverse, complex, index)(src.get(), dst.get());
                ASSERT_EQ(bitsOf(dst.get(), floats), bitsOf(reference.data(), floats))
                    << complex << " " << index << " " << srcOffset << " " << dstOffset;
                ASSERT_EQ(bitsOf(src.get(), floats), bitsOf(x.data(), floats));  // src unchanged
                // src still holds x, as just checked, so it can be read again. dst holds the plain
                // result, which this call has to overwrite completely.
                build.scaled(inverse, complex, index)(src.get(), dst.get(), 0.3f);
                ASSERT_EQ(bitsOf(dst.get(), floats), bitsOf(scaledReference.data(), floats));
            }
            Placed same(floats, srcOffset);
            std::memcpy(same.get(), x.data(), 4 * floats);
            build.plain(inverse, complex, index)(same.get(), same.get());
            ASSERT_EQ(bitsOf(same.get(), floats), bitsOf(reference.data(), floats)) << complex << " " << index;
            // The in-place call above replaced the input with its output, so x must be copied in
            // again before the scaled member runs.
            std::memcpy(same.get(), x.data(), 4 * floats);
            build.scaled(inverse, complex, index)(same.get(), same.get(), 0.3f);
            ASSERT_EQ(bitsOf(same.get(), floats), bitsOf(scaledReference.data(), floats)) << complex << " " << index;
        }
    };
    for (bool inverse : {false, true}) {
        for (int order = 0; order <= 5; ++order)
            check(inverse, false, order, std::size_t{1} << order);
        // A complex codelet of 2^k points takes 2 * 2^k floats, hence the shift of 2: k = 4 gives
        // 32.
        for (int k = 0; build.plain(inverse, true, k) != nullptr; ++k)
            check(inverse, true, k, std::size_t{2} << k);
    }
}

// With the scale 1/n, a constant input of 3e37 (n times it overflows) stays
// finite only where the build scales before the sums grow past the range.
TEST_P(RealFftCodelets, ComplexScalePlacementDecidesOverflow)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const bool avx = build.kind == FftKind::Avx;
    // The expectation depends on the build kind. The Avx kind overflows at 16 points and stays
    // finite at 32, the other kinds do the reverse, and at 64 points all stay finite.
    const struct
    {
        int k;
        bool finite;
    } rows[] = {{4, !avx}, {5, avx}, {6, true}};
    for (const auto& row : rows) {
        // A build without a codelet of this size has nothing to check in this row.
        if (build.plain(false, true, row.k) == nullptr)
            continue;
        const std::size_t n = std::size_t{1} << row.k;
        std::vector<float> x(2 * n, 0.0f);
        for (std::size_t j = 0; j < n; ++j)
            x[2 * j] = 3e37f;
        for (bool inverse : {false, true}) {
            // At 16 points the unscaled sum is 4.8e38, above the float maximum of about 3.4e38, so
            // a later factor of 1/16 cannot bring it back from infinity. Scaling early enough
            // keeps the sums in range and returns exactly 3e37, since the factor is a power of
            // two.
            const auto y = run(nullptr, build.scaled(inverse, true, row.k), 1.0f / static_cast<float>(n), x);
            if (row.finite) {
                EXPECT_EQ(y[0], 3e37f) << row.k << " " << inverse;
            } else {
                // Only output 0 is examined: it adds values of one sign and so reaches infinity,
                // whereas other outputs can subtract infinities and become NaN.
                EXPECT_TRUE(std::isinf(y[0])) << row.k << " " << inverse;
            }
        }
    }
}

// Codelets that use no packed arithmetic, and the plain complex codelets up to
// 32 points, give the same bits in every build.
TEST(RealFftCodeletsAcrossBuilds, AgreeBitForBit)
{
    const auto runnable = runnableFftBuilds();
    // With a single build the loop would only compare it with itself.
    if (runnable.size() < 2)
        GTEST_SKIP() << "fewer than two builds run here";
    const FftBuild& first = *runnable[0];
    for (const FftBuild* other : runnable) {
        for (bool inverse : {false, true}) {
            for (int order = 0; order <= 5; ++order) {
                const auto x = randomSignal(std::size_t{1} << order, 99 + order);
                // These compare float vectors, so an output that run left as NaN fails even when
                // both builds leave it.
                EXPECT_EQ(run(first.plain(inverse, false, order), nullptr, -1, x),
                          run(other->plain(inverse, false, order), nullptr, -1, x));
                EXPECT_EQ(run(nullptr, first.scaled(inverse, false, order), 0.3f, x),
                          run(nullptr, other->scaled(inverse, false, order), 0.3f, x));
            }
            // Scaled complex members are not compared here, because where they apply the scale
            // differs between builds, as the overflow test above shows.
            for (int k = 0; k <= 5; ++k) {
                const auto x = randomSignal(std::size_t{2} << k, 199 + k);
                const auto a = run(first.plain(inverse, true, k), nullptr, -1, x);
                const auto b = run(other->plain(inverse, true, k), nullptr, -1, x);
                EXPECT_EQ(bitsOf(a.data(), a.size()), bitsOf(b.data(), b.size()))
                    << other->name << " k " << k << " " << inverse;
            }
        }
    }
}

// Without this instantiation the TEST_P bodies would have no builds to run on. BuildName supplies
// the suffix that tells the builds apart in test names.
INSTANTIATE_TEST_SUITE_P(Builds, RealFftCodelets, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace
