// The library's kernels for other element types, one representative member
// per family and build: real thresholds, complex magnitude thresholds,
// magnitudes, element-wise minimum and complex product, absolute values and
// scans, and the value fills.  Sizes: 1000 elements (in cache, with head and
// tail work) and 65536.

#include "vectorlib/cpu_features.h"
#include "vectorlib/elementwise_kernels.h"
#include "vectorlib/fill_kernels.h"
#include "vectorlib/magnitude_kernels.h"
#include "vectorlib/threshold_kernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr VpCpuFeatureMask kAvx = vpFeatureAvxUsable;
constexpr VpCpuFeatureMask kSse41 = vpFeatureSsse3 | vpFeatureSse41;
constexpr VpCpuFeatureMask kSse3 = vpFeatureSse3;

// Besides testing the bits, this records the skip in the state, so a caller that gets false only
// has to return. It must do so before reaching loop, which would otherwise run the unsupported
// kernel.
bool runs(benchmark::State& state, VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    const bool ok = vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
    if (!ok)
        state.SkipWithError("processor lacks this build");
    return ok;
}

// Times run, which takes no arguments and must process all n elements per call. dst is the address
// of the output: sinking the pointer and then clobbering memory makes the compiler treat the
// stored results as read, so the work cannot be dropped.
template <class Run>
void loop(benchmark::State& state, std::int32_t n, void* dst, const Run& run)
{
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The narrowing cast is harmless for the registered sizes, 1000 and 65536.
std::int32_t size(const benchmark::State& state)
{
    return static_cast<std::int32_t>(state.range(0));
}

// Complex test data whose magnitudes spread around 1: about a third of the
// elements lie above 1.2, a third below 0.8.
template <class C, class T>
std::vector<C> spread(std::int32_t n, T scale)
{
    std::vector<C> v(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // The magnitude runs from 0.3 to 1.7 times scale, so levels of 0.8 and 1.2 times scale
        // fall inside it. The angle advances separately by 0.11 per element, which turns the
        // values through all quadrants. With scale 1e9 the largest magnitude is 1.7e9, below the
        // 32-bit limit of 2147483647.
        const double r = 0.3 + 1.4 * std::fabs(std::sin(0.37 * i));
        v[i] = {static_cast<T>(scale * r * std::cos(0.11 * i)), static_cast<T>(scale * r * std::sin(0.11 * i))};
    }
    return v;
}

// ---- real thresholds --------------------------------------------------------

using TwoSidedS16 = void (*)(const std::int16_t*, std::int16_t*, std::int32_t, std::int16_t, std::int16_t,
                             std::int16_t, std::int16_t) noexcept;

void twoSidedS16(benchmark::State& state, TwoSidedS16 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<std::int16_t> src(n), dst(n);
    // The product wraps when narrowed: i = 885 gives 32745 and i = 886 gives 32782, stored as
    // -32754. Even the short array therefore has elements below -10000, above 10000 and between
    // the two.
    for (std::int32_t i = 0; i < n; ++i)
        src[i] = static_cast<std::int16_t>(i * 37);
    loop(state, n, dst.data(), [&] { fn(src.data(), dst.data(), n, -10000, -1, 10000, 1); });
}

using ClampInPlaceS32 = void (*)(std::int32_t*, std::int32_t, std::int32_t) noexcept;

// Mostly unchanged data: the store avoidance at work.
void clampAboveInPlaceS32(benchmark::State& state, ClampInPlaceS32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<std::int32_t> data(n);
    // Since 7919 and 1000 share no factor, 1000 consecutive elements hold each value from 0 to 999
    // once. Only 991 to 999 exceed the level of 990, so nine in a thousand need changing, and once
    // they are clamped later passes find nothing above it.
    for (std::int32_t i = 0; i < n; ++i)
        data[i] = (i * 7919) % 1000;
    loop(state, n, data.data(), [&] { fn(data.data(), n, 990); });
}

BENCHMARK_CAPTURE(twoSidedS16, avx, vpAvx::vpThresholdBelowAboveKernelS16, kAvx)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(twoSidedS16, sse41, vpSse41::vpThresholdBelowAboveKernelS16, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(twoSidedS16, sse3, vpSse3::vpThresholdBelowAboveKernelS16, kSse3)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(clampAboveInPlaceS32, avx, vpAvx::vpClampAboveInPlaceKernelS32, kAvx)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(clampAboveInPlaceS32, sse41, vpSse41::vpClampAboveInPlaceKernelS32, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(clampAboveInPlaceS32, sse3, vpSse3::vpClampAboveInPlaceKernelS32, kSse3)->Arg(1000)->Arg(65536);

// ---- complex magnitude thresholds -------------------------------------------

using ClampFc32 = void (*)(const float*, const VpComplexF32*, VpComplexF32*, std::int32_t, std::int32_t) noexcept;

// The level is handed over by address, so it must outlive the timed loop; the lambda captures the
// local by reference. dst is separate from src, so each pass sees the original magnitudes.
void clampFc32(benchmark::State& state, ClampFc32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    const std::vector<VpComplexF32> src = spread<VpComplexF32>(n, 1.0f);
    std::vector<VpComplexF32> dst(n);
    const float level = 1.2f;
    loop(state, n, dst.data(), [&] { fn(&level, src.data(), dst.data(), n, 1); });
}

using ReplaceSc16 = void (*)(const VpComplexS16*, VpComplexS16*, std::int32_t, std::int16_t,
                             const VpComplexS16*) noexcept;

void thresholdBelowSc16(benchmark::State& state, ReplaceSc16 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    const std::vector<VpComplexS16> src = spread<VpComplexS16>(n, 10000.0);
    std::vector<VpComplexS16> dst(n);
    const VpComplexS16 value{0, 0};
    // The level 8000 is 0.8 times the data's scale of 10000, inside the magnitude range of 3000 to
    // 17000, so some elements fall below it and others do not.
    loop(state, n, dst.data(), [&] { fn(src.data(), dst.data(), n, 8000, &value); });
}

using ClampSc16 = void (*)(std::int16_t, const VpComplexS16*, VpComplexS16*, std::int32_t, std::int32_t) noexcept;

void clampSc16(benchmark::State& state, ClampSc16 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    const std::vector<VpComplexS16> src = spread<VpComplexS16>(n, 10000.0);
    std::vector<VpComplexS16> dst(n);
    // The level 12000 is 1.2 times the scale, the same relative position as in clampFc32, but this
    // kernel takes it by value.
    loop(state, n, dst.data(), [&] { fn(12000, src.data(), dst.data(), n, 1); });
}

using ReplaceFc64 = void (*)(VpComplexF64*, std::int32_t, const double*, const VpComplexF64*) noexcept;

// In place, with data that the threshold leaves unchanged after the first call.
void thresholdAboveInPlaceFc64(benchmark::State& state, ReplaceFc64 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<VpComplexF64> data = spread<VpComplexF64>(n, 1.0);
    const double level = 1.2;
    // Zero is what makes the data settle: a replaced element has magnitude 0, below the level of
    // 1.2, and is not replaced again. A replacement with a magnitude above 1.2 would be rewritten
    // on each pass.
    const VpComplexF64 value{0, 0};
    loop(state, n, data.data(), [&] { fn(data.data(), n, &level, &value); });
}

// Registers one kernel name from the three build namespaces, each behind its own feature mask. It
// suits only kernels that exist in all three; the others are registered line by line.
#define VP_ALL_BUILDS(bench, kernel)                                                         \
    BENCHMARK_CAPTURE(bench, avx, vpAvx::kernel, kAvx)->Arg(1000)->Arg(65536);               \
    BENCHMARK_CAPTURE(bench, sse41, vpSse41::kernel, kSse41)->Arg(1000)->Arg(65536);         \
    BENCHMARK_CAPTURE(bench, sse3, vpSse3::kernel, kSse3)->Arg(1000)->Arg(65536)

VP_ALL_BUILDS(clampFc32, vpClampKernelFc32);
VP_ALL_BUILDS(thresholdBelowSc16, vpThresholdBelowKernelSc16);
VP_ALL_BUILDS(clampSc16, vpClampKernelSc16);
VP_ALL_BUILDS(thresholdAboveInPlaceFc64, vpThresholdAboveInPlaceKernelFc64);

// ---- magnitudes -------------------------------------------------------------

using MagnitudeSc16 = void (*)(const VpComplexS16*, std::int16_t*, std::int32_t, std::int32_t) noexcept;

// Components and magnitudes stay at or below 17000, so both fit in 16 bits before any scaling.
void magnitudeSc16Scaled(benchmark::State& state, MagnitudeSc16 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    const std::vector<VpComplexS16> src = spread<VpComplexS16>(n, 10000.0);
    std::vector<std::int16_t> dst(n);
    loop(state, n, dst.data(), [&] { fn(src.data(), dst.data(), n, 1); });
}

using MagnitudeF32 = void (*)(const float*, const float*, float*, std::int32_t) noexcept;

void magnitudeF32(benchmark::State& state, MagnitudeF32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<float> re(n), im(n), dst(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // The real part stays between 0.5 and 2.5, so no magnitude is zero. Real and imaginary
        // parts come from two separate arrays here, unlike the interleaved sources of the other
        // magnitude benchmarks.
        re[i] = std::sin(0.1f * i) + 1.5f;
        im[i] = std::cos(0.3f * i);
    }
    loop(state, n, dst.data(), [&] { fn(re.data(), im.data(), dst.data(), n); });
}

using MagnitudeSc32 = void (*)(const VpComplexS32*, std::int32_t*, std::int32_t, std::int32_t) noexcept;

void magnitudeSc32Scaled(benchmark::State& state, MagnitudeSc32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    // At this scale the squares reach about 2.9e18, far beyond 32 bits, while the magnitude itself
    // still fits in the 32-bit output.
    const std::vector<VpComplexS32> src = spread<VpComplexS32>(n, 1e9);
    std::vector<std::int32_t> dst(n);
    loop(state, n, dst.data(), [&] { fn(src.data(), dst.data(), n, 1); });
}

VP_ALL_BUILDS(magnitudeSc16Scaled, vpMagnitudeKernelSc16Scaled);
// The adapters variant is a further implementation behind the SSE3 mask, so it is captured
// separately from the three builds in the macro.
BENCHMARK_CAPTURE(magnitudeSc16Scaled, adapters, vpAdapters::vpMagnitudeKernelSc16Scaled, kSse3)
    ->Arg(1000)
    ->Arg(65536);
BENCHMARK_CAPTURE(magnitudeF32, sse41, vpSse41::vpMagnitudeKernelF32, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(magnitudeF32, sse3, vpSse3::vpMagnitudeKernelF32, kSse3)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(magnitudeF32, adapters, vpAdapters::vpMagnitudeKernelF32, kSse3)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(magnitudeSc32Scaled, sse41, vpSse41::vpMagnitudeKernelSc32Scaled, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(magnitudeSc32Scaled, sse3, vpSse3::vpMagnitudeKernelSc32Scaled, kSse3)->Arg(1000)->Arg(65536);

// ---- element-wise minimum and complex product --------------------------------

using MulFc32 = void (*)(const VpComplexF32*, const VpComplexF32*, VpComplexF32*, std::uint32_t) noexcept;

void mulFc32(benchmark::State& state, MulFc32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    // Both factors use the same angles and differ only in scale, so product magnitudes run from
    // 0.18 to 5.78. A separate output keeps the factors unchanged, and the values cannot grow from
    // pass to pass.
    const std::vector<VpComplexF32> a = spread<VpComplexF32>(n, 1.0f);
    const std::vector<VpComplexF32> b = spread<VpComplexF32>(n, 2.0f);
    std::vector<VpComplexF32> dst(n);
    // This kernel family takes an unsigned count, so n is converted explicitly; a negative n would
    // turn into a very large one.
    loop(state, n, dst.data(), [&] { fn(a.data(), b.data(), dst.data(), static_cast<std::uint32_t>(n)); });
}

using MinInPlaceF32 = void (*)(const float*, float*, std::uint32_t) noexcept;

void minInPlaceF32(benchmark::State& state, MinInPlaceF32 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<float> src(n), data(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // The two waves have different periods and cross repeatedly, so the smaller value comes
        // sometimes from src and sometimes from data. Since data is also the output and is not
        // reset, passes after the first work on values that are already minima.
        src[i] = std::sin(0.1f * i);
        data[i] = std::cos(0.07f * i);
    }
    loop(state, n, data.data(), [&] { fn(src.data(), data.data(), static_cast<std::uint32_t>(n)); });
}

VP_ALL_BUILDS(mulFc32, vpMulKernelFc32);
VP_ALL_BUILDS(minInPlaceF32, vpElementwiseMinInPlaceKernelF32);

// ---- absolute values and scans -----------------------------------------------

using AbsS16 = void (*)(const std::int16_t*, std::int16_t*, std::int32_t) noexcept;

void absS16(benchmark::State& state, AbsS16 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<std::int16_t> src(n), dst(n);
    // Narrowing wraps the products into negative values, so both signs occur. At 65536 elements
    // each 16-bit value appears exactly once because 37 is odd, and that includes -32768, whose
    // absolute value does not fit in 16 bits.
    for (std::int32_t i = 0; i < n; ++i)
        src[i] = static_cast<std::int16_t>(i * 37);
    loop(state, n, dst.data(), [&] { fn(src.data(), dst.data(), n); });
}

using MaxIndexF64 = void (*)(const double*, std::int32_t, double*, std::int32_t*) noexcept;

void maxIndexF64(benchmark::State& state, MaxIndexF64 fn, VpCpuFeatureMask required)
{
    if (!runs(state, required))
        return;
    const std::int32_t n = size(state);
    std::vector<double> src(n);
    // The wave's height grows with i, so later peaks beat earlier ones and the running maximum
    // keeps moving. With 1000 elements it passes a peak of about 182 near index 203 and ends at
    // about 791 near index 798.
    for (std::int32_t i = 0; i < n; ++i)
        src[i] = std::sin(0.01 * i) * i;
    double max = 0;
    std::int32_t index = 0;
    // The output here is a single scalar, so its address takes the place of the destination array.
    loop(state, n, &max, [&] { fn(src.data(), n, &max, &index); });
}

// These families are captured for two builds only, so the three-build macro is not used.
BENCHMARK_CAPTURE(absS16, sse41, vpSse41::vpAbsKernelS16, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(absS16, sse3, vpSse3::vpAbsKernelS16, kSse3)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(maxIndexF64, sse41, vpSse41::vpMaxIndexKernelF64, kSse41)->Arg(1000)->Arg(65536);
BENCHMARK_CAPTURE(maxIndexF64, sse3, vpSse3::vpMaxIndexKernelF64, kSse3)->Arg(1000)->Arg(65536);

// ---- value fills (AVX build only) -------------------------------------------

void fillS32(benchmark::State& state)
{
    if (!runs(state, kAvx))
        return;
    const std::int32_t n = size(state);
    // The extra element makes room for the shifted start: the fill covers dst[1] to dst[n], and
    // dst[0] is left untouched.
    std::vector<std::int32_t> dst(n + 1);
    // One element past the vector's alignment, so the plan's head runs.
    loop(state, n, dst.data(), [&] { vpAvx::vpFillKernelS32(7, dst.data() + 1, n); });
}

BENCHMARK(fillS32)->Arg(1000)->Arg(65536);

}  // namespace
