// The element-wise, division, square-root and clear primitives of each build
// beside the generic kernel level's plain loop for the same kernel-table slot.
// Names read <slot>/<level>/<elements>; compare items_per_second of a level
// with the generic one at the same size.  The SSE3 level runs the SSE3 build,
// and the SSE4.1 build's add, add-scalar, subtract, multiply and add-product.

#include "foundation/KernelTable.h"
#include "vectorlib/arithmetic.h"
#include "vectorlib/cpu_features.h"
#include "vectorlib/div_sqrt.h"
#include "vectorlib/memory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One call of a slot: dst in place, a and b the sources it needs.
using Kernel = void (*)(float* dst, const float* a, const float* b, int n);

// One column of the comparison: the middle part of the benchmark name and the processor features
// that must all be present before its kernels may run.
struct Level
{
    const char* name;
    VpCpuFeatureMask required;
};

// A mask of 0 asks for no feature, so the generic level passes runs() whenever the feature query
// itself succeeds.
constexpr Level kGeneric = {"generic", 0};
constexpr Level kAvx = {"avx", vpFeatureAvxUsable};
// This level calls the vpSse41 functions, hence the SSSE3 and SSE4.1 bits.
constexpr Level kSse42 = {"sse42", vpFeatureSsse3 | vpFeatureSse41};
constexpr Level kSse3 = {"sse3", vpFeatureSse3};

// True only if the query succeeds and every required bit is set; with two bits required, a
// processor that has just one of them fails the test.
bool runs(VpCpuFeatureMask required)
{
    std::uint64_t mask = 0;
    return vpGetCpuFeatures(&mask, nullptr) == vpOk && (mask & required) == required;
}

// Values that stay ordinary however often a kernel runs over them in place.
void fill(float* p, int n, float base)
{
    // The offset repeats every 97 elements and stays within 0 to 0.096: element 100 gets base +
    // 0.003.
    for (int i = 0; i < n; ++i)
        p[i] = base + 0.001f * static_cast<float>(i % 97);
}

// Shared body of all the benchmarks here. The three buffers are allocated and filled outside the
// timed loop, and dst is not refilled between iterations, so each call works on the result of the
// one before.
void runKernel(benchmark::State& state, Kernel kernel, VpCpuFeatureMask required)
{
    // The test comes before any allocation, so the early return has nothing to free. SkipWithError
    // does not leave the function by itself; without the return the kernel would still be called.
    if (!runs(required)) {
        state.SkipWithError("processor lacks this build");
        return;
    }
    const auto n = static_cast<int>(state.range(0));
    float* dst = static_cast<float*>(vpMalloc(4 * n));
    float* a = static_cast<float*>(vpMalloc(4 * n));
    float* b = static_cast<float*>(vpMalloc(4 * n));
    fill(dst, n, 1.5f);
    fill(a, n, 1.0f);
    fill(b, n, 1e-6f);
    for (auto _ : state) {
        kernel(dst, a, b, n);
        // Together these two calls make the compiler treat dst as read after each pass, so the
        // stores cannot be dropped.
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    vpFree(dst);
    vpFree(a);
    vpFree(b);
}

// One row of the comparison: the same operation at four levels, each wrapped to the common Kernel
// signature so that runKernel can call any of them.
struct Slot
{
    const char* name;
    Kernel generic;
    Kernel avx;
    Kernel sse42;
    Kernel sse3;
};

// Wraps a call in a lambda without captures, since only such a lambda converts to the plain
// function pointer Kernel. The call has to use the parameter names d, a, b and n; a and b may go
// unused because several slots need only d.
#define VP_KERNEL(call) [](float* d, [[maybe_unused]] const float* a, [[maybe_unused]] const float* b, int n) { call; }

std::vector<Slot> slots()
{
    // The generic level's functions, taken from the table once it holds them.
    installGenericKernels();
    std::vector<Slot> out;

    // Static, because a lambda without captures can name static locals but not automatic ones.
    // They are copied from the table after the install above, and on the first call only, so the
    // install has to stay in front of them.
    static auto genericAdd = KernelTable::add;
    static auto genericAddScalar = KernelTable::addScalar;
    static auto genericSubtract = KernelTable::subtract;
    static auto genericMultiply = KernelTable::multiply;
    static auto genericMultiplyScalar = KernelTable::multiplyScalar;
    static auto genericDivide = KernelTable::divide;
    static auto genericAddProduct = KernelTable::addProduct;
    static auto genericAbs = KernelTable::abs;
    static auto genericSqrt = KernelTable::sqrt;
    static auto genericBelow = KernelTable::thresholdBelow;
    static auto genericAbove = KernelTable::thresholdAbove;
    static auto genericZero = KernelTable::setZero;

    // The argument order differs: the table functions take the destination first, the vp functions
    // take the sources first and the destination just before the length.
    out.push_back({"add", VP_KERNEL(genericAdd(d, a, n)), VP_KERNEL(vpAvx::vpAddInPlaceF32(a, d, n)),
                   VP_KERNEL(vpSse41::vpAddInPlaceF32(a, d, n)), VP_KERNEL(vpSse41::vpAddInPlaceF32(a, d, n))});
    // The step is small enough to keep the sums bounded: from 32 upwards neighbouring floats lie
    // about 3.8e-6 apart, so adding 1e-6 rounds back to the same value.
    out.push_back({"addScalar", VP_KERNEL(genericAddScalar(d, 1e-6f, n)),
                   VP_KERNEL(vpAvx::vpAddScalarInPlaceF32(1e-6f, d, n)),
                   VP_KERNEL(vpSse41::vpAddScalarInPlaceF32(1e-6f, d, n)),
                   VP_KERNEL(vpSse41::vpAddScalarInPlaceF32(1e-6f, d, n))});
    out.push_back({"subtract", VP_KERNEL(genericSubtract(d, b, n)), VP_KERNEL(vpAvx::vpSubInPlaceF32(b, d, n)),
                   VP_KERNEL(vpSse41::vpSubInPlaceF32(b, d, n)), VP_KERNEL(vpSse41::vpSubInPlaceF32(b, d, n))});
    out.push_back({"multiply", VP_KERNEL(genericMultiply(d, a, n)), VP_KERNEL(vpAvx::vpMulInPlaceF32(a, d, n)),
                   VP_KERNEL(vpSse41::vpMulInPlaceF32(a, d, n)), VP_KERNEL(vpSse41::vpMulInPlaceF32(a, d, n))});
    // A factor of -1 only flips signs, so the magnitudes stay the same over any number of passes.
    out.push_back({"multiplyScalar", VP_KERNEL(genericMultiplyScalar(d, -1.0f, n)),
                   VP_KERNEL(vpAvx::vpMulScalarInPlaceF32(-1.0f, d, n)),
                   VP_KERNEL(vpSse41::vpMulScalarInPlaceF32(-1.0f, d, n)),
                   VP_KERNEL(vpSse3::vpMulScalarInPlaceF32(-1.0f, d, n))});
    out.push_back({"addProduct", VP_KERNEL(genericAddProduct(d, a, b, n)),
                   VP_KERNEL(vpAvx::vpAddProductF32(a, b, d, n)), VP_KERNEL(vpSse41::vpAddProductF32(a, b, d, n)),
                   VP_KERNEL(vpSse41::vpAddProductF32(a, b, d, n))});
    out.push_back({"divide", VP_KERNEL(genericDivide(d, a, n)), VP_KERNEL(vpAvx::vpDivInPlaceF32(a, d, n)),
                   VP_KERNEL(vpSse41::vpDivInPlaceF32(a, d, n)), VP_KERNEL(vpSse3::vpDivInPlaceF32(a, d, n))});
    out.push_back({"sqrt", VP_KERNEL(genericSqrt(d, n)), VP_KERNEL(vpAvx::vpSqrtInPlaceF32(d, n)),
                   VP_KERNEL(vpSse41::vpSqrtInPlaceF32(d, n)), VP_KERNEL(vpSse3::vpSqrtInPlaceF32(d, n))});
    out.push_back({"abs", VP_KERNEL(genericAbs(d, n)), VP_KERNEL(vpAvx::vpAbsInPlaceF32(d, n)),
                   VP_KERNEL(vpSse41::vpAbsInPlaceF32(d, n)), VP_KERNEL(vpSse3::vpAbsInPlaceF32(d, n))});
    // dst starts between 1.5 and 1.596, so the limit 1.2 lies below every element. The vp
    // functions take the length before the limit and the replacement, the table function takes it
    // last.
    out.push_back({"thresholdBelow", VP_KERNEL(genericBelow(d, 1.2f, 1.3f, n)),
                   VP_KERNEL(vpAvx::vpThresholdBelowInPlaceF32(d, n, 1.2f, 1.3f)),
                   VP_KERNEL(vpSse41::vpThresholdBelowInPlaceF32(d, n, 1.2f, 1.3f)),
                   VP_KERNEL(vpSse3::vpThresholdBelowInPlaceF32(d, n, 1.2f, 1.3f))});
    // The limit 1.55 falls inside the starting range of dst, and the replacement 1.5 lies below
    // that limit.
    out.push_back({"thresholdAbove", VP_KERNEL(genericAbove(d, 1.55f, 1.5f, n)),
                   VP_KERNEL(vpAvx::vpThresholdAboveInPlaceF32(d, n, 1.55f, 1.5f)),
                   VP_KERNEL(vpSse41::vpThresholdAboveInPlaceF32(d, n, 1.55f, 1.5f)),
                   VP_KERNEL(vpSse3::vpThresholdAboveInPlaceF32(d, n, 1.55f, 1.5f))});
    out.push_back({"setZero", VP_KERNEL(genericZero(d, n)), VP_KERNEL(vpAvx::vpZeroF32(d, n)),
                   VP_KERNEL(vpSse41::vpZeroF32(d, n)), VP_KERNEL(vpSse3::vpZeroF32(d, n))});
    return out;
}

#undef VP_KERNEL

// The initializer exists for its side effect: it registers the benchmarks during static
// initialization. 12 slots at 4 levels and 2 sizes give 96 of them.
const bool kRegistered = [] {
    for (const Slot& s : slots()) {
        const std::pair<Level, Kernel> levels[] = {
            {kGeneric, s.generic}, {kAvx, s.avx}, {kSse42, s.sse42}, {kSse3, s.sse3}};
        for (const auto& [level, kernel] : levels) {
            const std::string name = std::string(s.name) + "/" + level.name;
            // The kernel pointer and the mask are passed by value, so nothing registered refers to
            // the slot list, which is gone once the loop ends.
            benchmark::RegisterBenchmark(name.c_str(), runKernel, kernel, level.required)->Arg(1024)->Arg(65536);
        }
    }
    return true;
}();

}  // namespace
