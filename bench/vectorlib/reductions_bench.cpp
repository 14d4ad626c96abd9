// Exponential, logarithm, mean, standard deviation, extrema, element-wise
// maximum, dot product, norm and packed-spectrum product: each build beside
// the plain loop of the generic kernel level (one float accumulator in index
// order, the platform's expf and logf).

#include "vectorlib/cpu_features.h"
#include "vectorlib/explog.h"
#include "vectorlib/extrema.h"
#include "vectorlib/products.h"
#include "vectorlib/statistics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// All requested bits must be present, so a processor reporting only one of the two bits in kSse41
// fails the test. A failed feature query also yields false, which makes the caller skip the
// benchmark instead of executing instructions the processor may lack.
bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

constexpr VpCpuFeatureMask kAvx = vpFeatureAvxUsable;
constexpr VpCpuFeatureMask kSse41 = vpFeatureSsse3 | vpFeatureSse41;
constexpr VpCpuFeatureMask kSse3 = vpFeatureSse3;

// Produces a repeatable wave within offset ± scale, so a kernel and its plain loop can be given
// identical input. Element 0 equals offset exactly, because sin(0) is 0.
std::vector<float> signal(std::int32_t n, float scale = 1.0f, float offset = 0.0f)
{
    std::vector<float> v(n);
    for (std::int32_t i = 0; i < n; ++i)
        v[i] = offset + scale * std::sin(0.37f * static_cast<float>(i));
    return v;
}

// Common timing frame for the kernels and the plain loops. The body must make one complete pass
// over n elements per call, since the reported rate is iterations times n. Setup such as building
// the input belongs in the caller, outside the timed loop.
template <class Body>
void measure(benchmark::State& state, VpCpuFeatureMask required, const Body& body)
{
    // A mask of 0 marks a plain loop, which runs on any processor and needs no query. The return
    // has to come before the timed loop, or an unsupported kernel would still be called.
    if (required != 0 && !runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        body(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// ------------------------------------------------------------ in place

using InPlaceFn = VpStatus (*)(float*, std::int32_t) noexcept;

// exp and ln rewrite their array, so each pass starts from a fresh copy.
void inPlace(benchmark::State& state, InPlaceFn fn, VpCpuFeatureMask required, float scale, float offset)
{
    const std::vector<float> input = signal(static_cast<std::int32_t>(state.range(0)), scale, offset);
    std::vector<float> work(input.size());
    measure(state, required, [&](std::int32_t n) {
        // Without the copy the values would leave the useful range within a few passes: exp takes
        // 20 to about 4.85e8 and then to infinity, while ln takes 11 to 2.40, 0.87 and -0.13,
        // whose logarithm is NaN. The copy is part of the measured time, but work already has the
        // right size, so it doesn't allocate.
        work = input;
        fn(work.data(), n);
        benchmark::DoNotOptimize(work.data());
    });
}

// The amplitude 20 must match the one in the exp wrapper, and the timed copy matches the one in
// inPlace; otherwise the two results would not be comparable.
void genericExp(benchmark::State& state)
{
    const std::vector<float> input = signal(static_cast<std::int32_t>(state.range(0)), 20.0f);
    std::vector<float> work(input.size());
    measure(state, 0, [&](std::int32_t n) {
        work = input;
        for (std::int32_t i = 0; i < n; ++i)
            work[i] = std::exp(work[i]);
        benchmark::DoNotOptimize(work.data());
    });
}

// Scale 10 and offset 11 repeat the values of the ln wrapper, so a change to one belongs in both.
void genericLn(benchmark::State& state)
{
    const std::vector<float> input = signal(static_cast<std::int32_t>(state.range(0)), 10.0f, 11.0f);
    std::vector<float> work(input.size());
    measure(state, 0, [&](std::int32_t n) {
        work = input;
        for (std::int32_t i = 0; i < n; ++i)
            work[i] = std::log(work[i]);
        benchmark::DoNotOptimize(work.data());
    });
}

// ------------------------------------------------------------ reductions

using StatFn = VpStatus (*)(const float*, std::int32_t, float*, std::int32_t) noexcept;

// Serves the kernels that share the mean signature. hint goes through unchanged as the last
// argument, and out is sunk after each call so the result counts as used.
void statistic(benchmark::State& state, StatFn fn, VpCpuFeatureMask required, std::int32_t hint)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    float out = 0.0f;
    measure(state, required, [&](std::int32_t n) {
        fn(x.data(), n, &out, hint);
        benchmark::DoNotOptimize(out);
    });
}

void genericMean(benchmark::State& state)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    measure(state, 0, [&](std::int32_t n) {
        float s = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            s += x[i];
        benchmark::DoNotOptimize(s / static_cast<float>(n));
    });
}

// Needs two passes because the mean must be known before the deviations can be summed. The divisor
// is n - 1, so n must be at least 2; squares 1, 0 and 1 give sqrt(2 / 2) = 1.
void genericStdDev(benchmark::State& state)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    measure(state, 0, [&](std::int32_t n) {
        float s = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            s += x[i];
        const float m = s / static_cast<float>(n);
        float q = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            q += (x[i] - m) * (x[i] - m);
        benchmark::DoNotOptimize(std::sqrt(q / static_cast<float>(n - 1)));
    });
}

using IndexFn = VpStatus (*)(const float*, std::int32_t, float*, std::int32_t*) noexcept;

void maxIndex(benchmark::State& state, IndexFn fn, VpCpuFeatureMask required)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    float value = 0.0f;
    std::int32_t index = 0;
    measure(state, required, [&](std::int32_t n) {
        fn(x.data(), n, &value, &index);
        benchmark::DoNotOptimize(index);
    });
}

void genericMaxIndex(benchmark::State& state)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    measure(state, 0, [&](std::int32_t n) {
        // The start value lies far below the input range of -1 to 1, so element 0 replaces it at
        // once. The strict comparison keeps the first index when the maximum occurs more than
        // once.
        float best = -1e37f;
        int index = 0;
        for (std::int32_t i = 0; i < n; ++i)
            if (x[i] > best) {
                best = x[i];
                index = i;
            }
        // Sinking index alone is enough: best decides when index changes, so it has to be computed
        // too.
        benchmark::DoNotOptimize(index);
    });
}

using ElementwiseFn = VpStatus (*)(const float*, float*, std::int32_t) noexcept;

void elementwiseMax(benchmark::State& state, ElementwiseFn fn, VpCpuFeatureMask required)
{
    const std::vector<float> src = signal(static_cast<std::int32_t>(state.range(0)));
    std::vector<float> dst = signal(static_cast<std::int32_t>(state.range(0)), 0.5f);
    measure(state, required, [&](std::int32_t n) {
        fn(src.data(), dst.data(), n);
        benchmark::DoNotOptimize(dst.data());
    });
}

// dst is not restored between passes. The first pass settles it, for example 0.5 against 1 gives 1
// and -0.5 against -1 stays -0.5, and later passes do the same comparisons without changing a
// value.
void genericElementwiseMax(benchmark::State& state)
{
    const std::vector<float> src = signal(static_cast<std::int32_t>(state.range(0)));
    std::vector<float> dst = signal(static_cast<std::int32_t>(state.range(0)), 0.5f);
    measure(state, 0, [&](std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = dst[i] > src[i] ? dst[i] : src[i];
        benchmark::DoNotOptimize(dst.data());
    });
}

using DotFn = VpStatus (*)(const float*, const float*, std::int32_t, float*) noexcept;

// offset 1 puts the first array 4 bytes past the second's alignment.
void dot(benchmark::State& state, DotFn fn, VpCpuFeatureMask required, std::int32_t offset)
{
    // One spare element keeps the shifted case in bounds: with offset 1 the kernel is given a[1]
    // to a[n].
    const std::vector<float> a = signal(static_cast<std::int32_t>(state.range(0)) + 1);
    const std::vector<float> b = signal(static_cast<std::int32_t>(state.range(0)), 0.5f);
    float out = 0.0f;
    measure(state, required, [&](std::int32_t n) {
        fn(a.data() + offset, b.data(), n, &out);
        benchmark::DoNotOptimize(out);
    });
}

void genericDot(benchmark::State& state)
{
    const std::vector<float> a = signal(static_cast<std::int32_t>(state.range(0)));
    const std::vector<float> b = signal(static_cast<std::int32_t>(state.range(0)), 0.5f);
    measure(state, 0, [&](std::int32_t n) {
        float s = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            s = a[i] * b[i] + s;
        benchmark::DoNotOptimize(s);
    });
}

using NormFn = VpStatus (*)(const float*, std::int32_t, float*) noexcept;

void norm(benchmark::State& state, NormFn fn, VpCpuFeatureMask required)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    float out = 0.0f;
    measure(state, required, [&](std::int32_t n) {
        fn(x.data(), n, &out);
        benchmark::DoNotOptimize(out);
    });
}

// Takes the root of the mean square, not of the plain sum: inputs 3 and 4 give sqrt(25 / 2), about
// 3.54.
void genericRms(benchmark::State& state)
{
    const std::vector<float> x = signal(static_cast<std::int32_t>(state.range(0)));
    measure(state, 0, [&](std::int32_t n) {
        float q = 0.0f;
        for (std::int32_t i = 0; i < n; ++i)
            q += x[i] * x[i];
        benchmark::DoNotOptimize(std::sqrt(q / static_cast<float>(n)));
    });
}

void packed(benchmark::State& state, ElementwiseFn fn, VpCpuFeatureMask required)
{
    const std::vector<float> src = signal(static_cast<std::int32_t>(state.range(0)), 1.0f, 0.1f);
    std::vector<float> dst = signal(static_cast<std::int32_t>(state.range(0)), 1.0f, 0.2f);
    measure(state, required, [&](std::int32_t n) {
        fn(src.data(), dst.data(), n);
        benchmark::DoNotOptimize(dst.data());
    });
}

void genericPacked(benchmark::State& state)
{
    const std::vector<float> src = signal(static_cast<std::int32_t>(state.range(0)), 1.0f, 0.1f);
    std::vector<float> dst = signal(static_cast<std::int32_t>(state.range(0)), 1.0f, 0.2f);
    measure(state, 0, [&](std::int32_t n) {
        // The first two elements are independent real values, each multiplied on its own, so n
        // must be at least 2. Treating them as one complex pair would mix them.
        dst[0] *= src[0];
        dst[1] *= src[1];
        // From index 2 on, elements form (real, imaginary) pairs, and the k + 1 < n test admits
        // only complete pairs. With n = 1025 the last pair is 1022 and 1023, and element 1024
        // stays as it is; with n = 65536 the pairs reach the end.
        for (std::int32_t k = 2; k + 1 < n; k += 2) {
            // Both parts are computed before either is stored, because im still needs the old
            // dst[k]. For (1, 2) times (3, 4) this gives re = 3 - 8 = -5 and im = 4 + 6 = 10.
            const float re = dst[k] * src[k] - dst[k + 1] * src[k + 1];
            const float im = dst[k] * src[k + 1] + dst[k + 1] * src[k];
            dst[k] = re;
            dst[k + 1] = im;
        }
        benchmark::DoNotOptimize(dst.data());
    });
}

// Benchmark names are those of these wrappers.
void exp(benchmark::State& state, InPlaceFn fn, VpCpuFeatureMask required)
{
    // Inputs lie within ±20, so results stay between about 2e-9 and 4.9e8, well inside the float
    // range.
    inPlace(state, fn, required, 20.0f, 0.0f);
}

void ln(benchmark::State& state, InPlaceFn fn, VpCpuFeatureMask required)
{
    // Inputs lie between 1 and 21, which keeps the logarithm's argument positive and its result
    // finite.
    inPlace(state, fn, required, 10.0f, 11.0f);
}

void mean(benchmark::State& state, StatFn fn, VpCpuFeatureMask required)
{
    statistic(state, fn, required, 1);
}

void stdDev(benchmark::State& state, StatFn fn, VpCpuFeatureMask required)
{
    statistic(state, fn, required, 1);
}

void dotAligned(benchmark::State& state, DotFn fn, VpCpuFeatureMask required)
{
    dot(state, fn, required, 0);
}

void dotShifted(benchmark::State& state, DotFn fn, VpCpuFeatureMask required)
{
    dot(state, fn, required, 1);
}

// The last line has no semicolon, so the place of use supplies it. 1025 leaves one float over
// after whole vectors of four or eight and so includes remainder work; 65536 divides evenly and
// occupies 256 KiB per float array.
#define EACH_BUILD(bench, function)                                                \
    BENCHMARK_CAPTURE(bench, avx, vpAvx::function, kAvx)->Arg(1025)->Arg(65536);     \
    BENCHMARK_CAPTURE(bench, sse41, vpSse41::function, kSse41)->Arg(1025)->Arg(65536); \
    BENCHMARK_CAPTURE(bench, sse3, vpSse3::function, kSse3)->Arg(1025)->Arg(65536)

EACH_BUILD(exp, vpExpInPlaceF32);
BENCHMARK(genericExp)->Arg(1025)->Arg(65536);
EACH_BUILD(ln, vpLnInPlaceF32);
BENCHMARK(genericLn)->Arg(1025)->Arg(65536);
EACH_BUILD(mean, vpMeanF32);
BENCHMARK(genericMean)->Arg(1025)->Arg(65536);
EACH_BUILD(stdDev, vpStdDevF32);
BENCHMARK(genericStdDev)->Arg(1025)->Arg(65536);
EACH_BUILD(maxIndex, vpMaxIndexF32);
BENCHMARK(genericMaxIndex)->Arg(1025)->Arg(65536);
EACH_BUILD(elementwiseMax, vpElementwiseMaxInPlaceF32);
BENCHMARK(genericElementwiseMax)->Arg(1025)->Arg(65536);
// The two dot variants differ only in the first array's start, and both are read against the one
// genericDot baseline.
EACH_BUILD(dotAligned, vpDotProductF32);
EACH_BUILD(dotShifted, vpDotProductF32);
BENCHMARK(genericDot)->Arg(1025)->Arg(65536);
EACH_BUILD(norm, vpNormL2F32);
BENCHMARK(genericRms)->Arg(1025)->Arg(65536);
EACH_BUILD(packed, vpMulPackedSpectrumInPlaceF32);
BENCHMARK(genericPacked)->Arg(1025)->Arg(65536);

}  // namespace
