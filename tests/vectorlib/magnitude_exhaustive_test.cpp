// Every 16-bit complex pair through the scaled 16-bit magnitude at every scale
// factor from -20 to 20 (the builds share the code; the SSE4.1 build runs).

#include "build_table.h"
#include "scaled_magnitude_model.h"

#include "vectorlib/magnitude_kernels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two threads unless VP_SWEEP_THREADS asks for another count (1 on a shared
// machine).
int sweepThreads()
{
    const char* text = std::getenv("VP_SWEEP_THREADS");
    const int n = text != nullptr ? std::atoi(text) : 2;
    return n >= 1 && n <= 64 ? n : 2;
}

// Rows of real parts split over the sweep's threads; each row is all 65536
// imaginary parts with one real part.  Returns the number of wrong results.
template <class Run>
std::uint64_t sweep(int k, Run run)
{
    const int threadCount = sweepThreads();
    std::atomic<std::uint64_t> wrong{0};
    auto worker = [&](int first) {
        std::vector<VpComplexS16> z(65536);
        std::vector<std::int16_t> re(65536), im(65536), out(65536);
        for (int a = first; a < 65536; a += threadCount) {
            for (int b = 0; b < 65536; ++b) {
                re[b] = std::int16_t(a - 32768);
                im[b] = std::int16_t(b - 32768);
                z[b] = {re[b], im[b]};
            }
            run(z.data(), re.data(), im.data(), out.data());
            std::uint64_t bad = 0;
            for (int b = 0; b < 65536; ++b)
                bad += !isExactScaledMagnitude(sumOfSquares(re[b], im[b]), k, out[b]);
            wrong += bad;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(worker, t);
    for (auto& t : threads)
        t.join();
    return wrong;
}

// One test per scale factor, named m20 ... p20 (m for minus), so that a
// sweep can be run for chosen factors.
class ScaledMagnitudeExhaustive : public ::testing::TestWithParam<int>
{
};

TEST_P(ScaledMagnitudeExhaustive, EveryPair)
{
    if (!processorRuns(kSse41BuildNeeds))
        GTEST_SKIP();
    const int k = GetParam();
    const std::uint64_t wrong = sweep(k, [k](const VpComplexS16* z, const std::int16_t*, const std::int16_t*,
                                             std::int16_t* out) { vpSse41::vpMagnitudeKernelSc16Scaled(z, out, 65536, k); });
    EXPECT_EQ(wrong, 0u) << "scale factor " << k;
    const std::uint64_t wrongSplit =
        sweep(k, [k](const VpComplexS16*, const std::int16_t* re, const std::int16_t* im, std::int16_t* out) {
            vpSse41::vpMagnitudeKernelS16Scaled(re, im, out, 65536, k);
        });
    EXPECT_EQ(wrongSplit, 0u) << "split, scale factor " << k;
}

INSTANTIATE_TEST_SUITE_P(ScaleFactors, ScaledMagnitudeExhaustive, ::testing::Range(-20, 21),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return (info.param < 0 ? "m" : "p") + std::to_string(info.param < 0 ? -info.param
                                                                                                  : info.param);
                         });

}  // namespace
