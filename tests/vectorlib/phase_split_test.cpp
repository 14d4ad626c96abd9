/*
 * Compares two phase kernels of the same build, one reading separate real and imaginary arrays and
 * one reading interleaved pairs, and requires identical result bits. For each length the
 * interleaved kernel runs once, and its output is the yardstick for the split kernel at several
 * array offsets, with guarded arenas catching stray writes. A fixed table of twelve results and a
 * check of two MXCSR flags do not depend on that comparison, so an error shared by both kernels
 * can still show there.
 */
#include "build_fixture.h"
#include "guarded_arena.h"

#include "vectorlib/phase.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using SplitFn = void (*)(const float*, const float*, float*, std::int64_t) noexcept;
using InterleavedFn = void (*)(const VpComplexF32*, float*, std::int32_t) noexcept;

// Holds both kernels of one build, so the bits of one build are never compared with those of
// another.
struct PhaseKernelBuild : BuildInfo
{
    SplitFn split;
    InterleavedFn interleaved;
};

class PhaseSplitTest : public BuildTest<PhaseKernelBuild>
{};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One kernel, two layouts: the split kernel gives the interleaved kernel's
// bits (whose values the phase tests pin) at every length through the padded
// last group, on data mixing ordinary, exact-division, subnormal and special
// groups, with arrays at any offset; it writes exactly len results.
TEST_P(PhaseSplitTest, SameBitsAsTheInterleavedKernel)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> ordinary(-20.0f, 20.0f);
    // Seven of the twenty kinds are special pairs, so about 0.65^4 = 18% of full groups of four
    // hold ordinary pairs alone and the others mix cases.
    std::uniform_int_distribution<int> kind(0, 19);
    const auto draw = [&]() -> VpComplexF32 {
        switch (kind(rng)) {
        case 0: return {2e36f, ordinary(rng)};
        case 1: return {kNaN, ordinary(rng)};
        case 2: return {0.0f, ordinary(rng)};
        case 3: return {-kInf, kInf};
        case 4: return {3e-39f, ordinary(rng)};
        case 5: return {1e-30f, 1e30f};
        case 6: return {-0.0f, -0.0f};
        default: return {ordinary(rng), ordinary(rng)};
        }
    };
    for (std::size_t len = 0; len <= 41; ++len) {
        std::vector<VpComplexF32> z(len);
        std::vector<float> re(len);
        std::vector<float> im(len);
        for (std::size_t k = 0; k < len; ++k) {
            z[k] = draw();
            re[k] = z[k].re;
            im[k] = z[k].im;
        }
        // The spare element keeps expected.data() pointing at real storage when len is 0.
        std::vector<float> expected(len + 1);
        GetParam().interleaved(z.data(), expected.data(), static_cast<std::int32_t>(len));
        // Offset 3 breaks even float alignment. The imaginary input stays at 12, so the two inputs
        // never share a position within 16 bytes.
        for (const std::size_t offset : {0, 4, 8, 3}) {
            Arena reIn(len * 4);
            Arena imIn(len * 4);
            Arena out(len * 4);
            if (len == 0) {  // writes nothing
                GetParam().split(reIn.floatsAt(offset), imIn.floatsAt(12), out.floatsAt(offset), 0);
                ASSERT_TRUE(out.guardIntactOutside(out.floatsAt(offset), 0));
                continue;
            }
            writeFloats(reIn.floatsAt(offset), re);
            writeFloats(imIn.floatsAt(12), im);
            float* dst = out.floatsAt(offset);
            GetParam().split(reIn.floatsAt(offset), imIn.floatsAt(12), dst, static_cast<std::int64_t>(len));
            ASSERT_TRUE(out.guardIntactOutside(dst, len)) << "len " << len << ", offset " << offset;
            const std::vector<float> r = readFloats(dst, len);
            for (std::size_t k = 0; k < len; ++k)
                ASSERT_EQ(bitsOf(r[k]), bitsOf(expected[k])) << "len " << len << ", element " << k;
        }
    }
}

TEST_P(PhaseSplitTest, WorkedRowsAndFlagClearing)
{
    // Rows pair up by index. Rows 1, 2 and 9 expect +0 where std::atan2 gives -pi, -0 and -0: two
    // zeros of any sign, or an infinite positive re with a finite im, drop the sign.
    const float re[] = {0.0f, -0.0f, 0.0f, -1.0f, -1.0f, 1.0f, 0.0f, 5.0f, -kInf, kInf, 0.0f, kNaN};
    const float im[] = {0.0f, -0.0f, -0.0f, 0.0f, -0.0f, -0.0f, -1.0f, kInf, -kInf, -5.0f, 2.0f, 1.0f};
    const std::uint32_t expected[] = {0x00000000u, 0x00000000u, 0x00000000u, 0x40490FDBu, 0xC0490FDBu,
                                      0x80000000u, 0xBFC90FDBu, 0x3FC90FDBu, 0xC016CBE4u, 0x00000000u,
                                      0x3FC90FDBu, 0x7FC00000u};
    constexpr std::size_t n = sizeof re / sizeof re[0];
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x11u);  // the caller's invalid and underflow flags
    float dst[n];
    GetParam().split(re, im, dst, n);
    // The flags are read before the caller's word is restored, since restoring overwrites them.
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & 0x11u, 0u);
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_EQ(bitsOf(dst[k]), expected[k]) << "atan2(" << im[k] << ", " << re[k] << ")";
}

const PhaseKernelBuild kPhaseKernelBuilds[] = {
    {{"avx", kAvxBuildNeeds}, vpAvx::vpPhaseKernelF32, vpAvx::vpPhaseKernelFc32},
    {{"sse41", kSse41BuildNeeds}, vpSse41::vpPhaseKernelF32, vpSse41::vpPhaseKernelFc32},
    {{"sse3", kSse3BuildNeeds}, vpSse3::vpPhaseKernelF32, vpSse3::vpPhaseKernelFc32},
};

INSTANTIATE_TEST_SUITE_P(Builds, PhaseSplitTest, testing::ValuesIn(kPhaseKernelBuilds), BuildName());

}  // namespace
