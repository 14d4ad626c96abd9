// Every float through the out-of-place float logarithm kernel, in blocks of
// eight and in groups of four: the results equal the scalar model, and the
// worst error against double precision is printed and held to the bounds of
// the live logarithm, which runs the same arithmetic.  Long: labelled
// `exhaustive`.

#include "ln_kernels_models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using LnF32Fn = std::int32_t (*)(const float*, float*, std::int64_t, void*) noexcept;

TEST(LnKernelsExhaustive, EveryFloatThroughTheFloatKernel)
{
    const struct
    {
        const char* name;
        VpCpuFeatureMask required;
        LnF32Fn fn;
    } builds[] = {
        {"sse41", kSse41BuildNeeds, vpSse41::vpLnKernelF32},
        {"sse3", kSse3BuildNeeds, vpSse3::vpLnKernelF32},
    };
    constexpr std::size_t kBatch = 4096;
    // Destination 16-byte aligned like the source (blocks), or 4 bytes off it
    // (groups of four only).
    for (const std::size_t dstOffset : {0, 4}) {
        const bool blocked = dstOffset == 0;
        std::uint64_t mismatches = 0;
        double worst = 0;
        float worstInput = 0;
        std::vector<float> x(kBatch);
        std::vector<float> dst(kBatch + 4 + 4);
        std::vector<unsigned char> scratch(4 * kBatch + 16);  // the size its callers are told
        void* work = scratch.data() + (16 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 16) % 16;
        alignas(16) static float src[kBatch];
        float* out = reinterpret_cast<float*>(
            (reinterpret_cast<std::uintptr_t>(dst.data()) + 15) / 16 * 16 + dstOffset);
        for (std::uint64_t first = 0; first < (1ull << 32); first += kBatch) {
            for (std::size_t i = 0; i < kBatch; ++i)
                src[i] = fromBits(static_cast<std::uint32_t>(first + i));
            x.assign(src, src + kBatch);
            std::int32_t code = 0;
            const std::vector<float> expected = lnF32Model(x, blocked, 0, code);
            for (const auto& b : builds) {
                if (!processorRuns(b.required))
                    continue;
                const std::int32_t got = b.fn(src, out, kBatch, work);
                mismatches += got != code;
                for (std::size_t i = 0; i < kBatch; ++i)
                    mismatches += !sameFloat(out[i], expected[i]);
            }
            for (std::size_t i = 0; i < kBatch; ++i) {
                if (!lnCounted(x[i]))
                    continue;
                const double e = ulpError(expected[i], std::log(static_cast<double>(x[i])));
                if (e > worst) {
                    worst = e;
                    worstInput = x[i];
                }
            }
        }
        std::printf("float kernel, %s: worst %.3f ulp at %.9g (0x%08x), %llu mismatches with the model\n",
                    blocked ? "blocks of eight" : "groups of four", worst, worstInput, bitsOf(worstInput),
                    static_cast<unsigned long long>(mismatches));
        EXPECT_EQ(mismatches, 0u);
        EXPECT_LE(worst, blocked ? kLnBodyUlpBound : kLnUlpBound);
    }
}

}  // namespace
