// The entry points of the real FFT: the size query, the set-up with its spec
// layout, and the checks of the transforms, in every build.

#include "real_fft_builds.h"

#include "vectorlib/memory.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Holds the builds to the contract around the transforms rather than to their numeric results. A
// caller asks getSize for three byte counts, gives init memory of those sizes, and passes the
// resulting spec to forward or inverse with a work buffer or null. Some tests call these functions
// directly with bad arguments; others go through FftSetup, which does the sizing and set-up and
// keeps the buffers open to inspection. The last test also replaces the global vpAllocatorHooks,
// which it must put back for whatever runs after it.
class RealFftInterface : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftInterface, SizesFollowTheMemoryContract)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const bool sse = build.kind != FftKind::Avx;
    // Sizes are spec, init and work bytes, in that order. At order 5 two tables of 64 bytes start
    // at 160 and 224 and end at 288; 32 more bytes leave room to align the header, which gives
    // 320. Work is 4N + 32 bytes, so 1024 + 32 = 1056 at order 8. The init buffer appears at order
    // 11 with N + 64 = 2112 bytes.
    const struct
    {
        std::int32_t order;
        std::array<std::int32_t, 3> sizes;
    } rows[] = {
        {0, {168, 0, 0}},
        {4, {168, 0, 0}},
        {5, {320, 0, 0}},
        {6, {448, 0, 0}},
        {7, sse ? std::array<std::int32_t, 3>{1344, 0, 544} : std::array<std::int32_t, 3>{704, 0, 0}},
        {8, {2432, 0, 1056}},
        {10, {8960, 0, 4128}},
        {11, {17664, 2112, 8224}},
        {12, {35072, 4160, 16416}},
    };
    for (const auto& row : rows) {
        std::array<std::int32_t, 3> sizes{-1, -1, -1};
        for (std::int32_t flag : {1, 2, 4, 8}) {
            ASSERT_EQ(build.getSize(row.order, flag, 99, &sizes[0], &sizes[1], &sizes[2]), vpOk) << row.order;
            EXPECT_EQ(sizes, row.sizes) << row.order << " flag " << flag;
        }
    }

    // The builds agree wherever their paths do (orders 0 to 6 and 8 to 17).
    for (std::int32_t order = 0; order <= 17; ++order) {
        // At order 7 the AVX build still runs a codelet without work memory, while the SSE builds
        // already take the radix path and need 4 * 128 + 32 = 544 bytes.
        if (order == 7)
            continue;
        std::array<std::int32_t, 3> mine{};
        std::array<std::int32_t, 3> avx{};
        ASSERT_EQ(build.getSize(order, 8, 1, &mine[0], &mine[1], &mine[2]), vpOk);
        ASSERT_EQ(vpAvx::vpRealFftGetSize(order, 8, 1, &avx[0], &avx[1], &avx[2]), vpOk);
        EXPECT_EQ(mine, avx) << order;
    }
}

TEST_P(RealFftInterface, SizeQueryChecksInOrder)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    std::int32_t a = -1, b = -1, c = -1;
    // The order is checked in two stages. 31 is refused at once, even with a null pointer and a
    // bad flag, while 30 gets as far as the flag check and is refused only after the flag has
    // passed.
    const struct
    {
        std::int32_t order;
        std::int32_t flag;
        bool nullPointer;
        VpStatus expected;
    } rows[] = {
        {-1, 8, true, vpErrFftOrder},   // the order range comes before the pointers
        {31, 3, true, vpErrFftOrder},
        {10, 3, true, vpErrNullPointer},  // the pointers before the flag
        {30, 3, false, vpErrFftFlag},     // order 30 passes the first check
        {30, 8, false, vpErrFftOrder},
        {10, 0, false, vpErrFftFlag},
        {10, 16, false, vpErrFftFlag},
    };
    for (const auto& row : rows) {
        // No size is negative, so a -1 that survives shows that a refused query wrote nothing, not
        // even through the valid pointers.
        a = b = c = -1;
        EXPECT_EQ(build.getSize(row.order, row.flag, 1, row.nullPointer ? nullptr : &a, &b, &c), row.expected)
            << row.order << " " << row.flag;
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
        EXPECT_EQ(c, -1);
    }
}

TEST_P(RealFftInterface, InitChecksInOrderAndNeverLeavesAHalfBuiltSpec)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // The 32-byte alignment makes init place the header at the very start, which header() relies
    // on. 40000 bytes cover the 17664 that order 11 needs.
    alignas(32) std::array<std::uint8_t, 40000> memory;
    std::vector<std::uint8_t> init(4200);
    // A recognisable non-null value that is only compared, never dereferenced: it shows whether a
    // failing init wrote to the caller's pointer.
    VpRealFftSpec* const sentinel = reinterpret_cast<VpRealFftSpec*>(std::uintptr_t{0x1234});
    VpRealFftSpec* spec = sentinel;
    const auto header = [&] { return reinterpret_cast<VpRealFftSpec*>(memory.data()); };

    memory.fill(0xA5);
    EXPECT_EQ(build.init(nullptr, 5, 8, 1, memory.data(), nullptr), vpErrNullPointer);
    EXPECT_EQ(build.init(&spec, -1, 8, 1, memory.data(), nullptr), vpErrFftOrder);
    // Order 30 is reported although the memory is null as well, so init settles the order before
    // it looks at the memory. The next call has a good order and reports the null.
    EXPECT_EQ(build.init(&spec, 30, 8, 1, nullptr, nullptr), vpErrFftOrder);
    EXPECT_EQ(build.init(&spec, 5, 8, 1, nullptr, nullptr), vpErrNullPointer);
    EXPECT_EQ(spec, sentinel);
    EXPECT_EQ(memory[0], 0xA5);  // nothing written so far

    // A rejected flag clears the header and keeps order and hint, with id 0.
    EXPECT_EQ(build.init(&spec, 5, 3, 77, memory.data(), nullptr), vpErrFftFlag);
    EXPECT_EQ(spec, sentinel);
    EXPECT_EQ(header()->id, 0);
    EXPECT_EQ(header()->order, 5);
    EXPECT_EQ(header()->hint, 77);
    // These bytes held 0xA5 from the fill, so a zero here was written by init. The header ends at
    // 136, where the first table of a larger spec begins.
    for (std::size_t i = 24; i < 136; ++i)
        ASSERT_EQ(memory[i], 0) << i;

    // Order 11 needs the init buffer.  A spec built earlier in the same memory
    // must not stay usable through its old pointer.
    ASSERT_EQ(build.init(&spec, 11, 8, 1, memory.data(), init.data()), vpOk);
    VpRealFftSpec* const older = spec;
    // This call fails only after it has started on the header: the caller's pointer keeps its old
    // value, but the id behind it is no longer valid.
    EXPECT_EQ(build.init(&spec, 11, 8, 1, memory.data(), nullptr), vpErrNullPointer);
    EXPECT_EQ(spec, older);
    EXPECT_NE(header()->id, vpRealFftSpecId);
    float x[2048] = {};
    EXPECT_EQ(build.forward(x, x, older, nullptr), vpErrSpecId);

    // Order 10 takes the built-in sine table and needs none.
    EXPECT_EQ(build.init(&spec, 10, 8, 1, memory.data(), nullptr), vpOk);
    EXPECT_EQ(header()->id, vpRealFftSpecId);
}

TEST_P(RealFftInterface, InitStoresTheFlagsScale)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 0; order <= 12; ++order) {
        const float n = static_cast<float>(1 << order);
        // Flag 1 scales the forward transform, 2 the inverse, 4 both and 8 neither. Flags 1 and 2
        // store 1/N, flag 4 stores 1/sqrt(N).
        const struct
        {
            std::int32_t flag;
            std::int32_t forward;
            std::int32_t inverse;
        } rows[] = {{1, 1, 0}, {2, 0, 1}, {4, 1, 1}, {8, 0, 0}};
        for (const auto& row : rows) {
            FftSetup setup(build, order, row.flag);
            ASSERT_EQ(setup.status, vpOk);
            const VpRealFftSpec& spec = *setup.spec;
            EXPECT_EQ(spec.id, vpRealFftSpecId);
            EXPECT_EQ(spec.order, order);
            EXPECT_EQ(spec.hint, 1);
            EXPECT_EQ(spec.scaleForward, row.forward);
            EXPECT_EQ(spec.scaleInverse, row.inverse);
            if (row.flag == 8) {
                // Comparing the bits demands +0, since -0.0f would pass an ordinary float
                // comparison.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(spec.scale), 0u);
            } else if (row.flag == 4) {
                // One Newton step on this processor's estimate, in the stated order.
                const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(n)));
                // The step r(3 - n r^2)/2 with both signs turned. For n = 4 and r = 0.5 it gives
                // 0.5 * (1 - 3) * -0.5 = 0.5. The estimate differs between processors and another
                // grouping may round differently, so the exact comparison needs this processor's r
                // and this order of operations.
                const float model = (r * ((n * r) * r - 3.0f)) * -0.5f;
                EXPECT_EQ(spec.scale, model) << order;
                EXPECT_NEAR(spec.scale, 1.0 / std::sqrt(double(n)), 2.5e-7 / std::sqrt(double(n))) << order;
            } else {
                EXPECT_EQ(spec.scale, 1.0f / n);
            }
        }
    }
}

TEST_P(RealFftInterface, SpecLayoutPlacesEveryTableInsideTheReportedMemory)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    for (std::int32_t order = 0; order <= build.lastRadixOrder; ++order) {
        // The offsets start the spec memory at different distances from a 32-byte boundary; the
        // header must still land on one, less than 32 bytes in.
        for (std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{31}}) {
            FftSetup setup(build, order, 8, offset);
            ASSERT_EQ(setup.status, vpOk) << order;
            const VpRealFftSpec* spec = setup.spec;
            const auto* base = reinterpret_cast<const std::uint8_t*>(spec);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(spec) % 32, 0u);
            EXPECT_LT(base - setup.specMem, 32);
            // Memory past the reported sizes stays untouched.
            const std::uint8_t* specEnd = setup.specMem + setup.specBytes;
            for (const std::uint8_t* p = specEnd; p < setup.specMemory.data() + setup.specMemory.size(); ++p)
                ASSERT_EQ(*p, 0xA5) << order;
            if (setup.initBuf != nullptr) {
                for (const std::uint8_t* p = setup.initBuf + setup.initBytes;
                     p < setup.initMemory.data() + setup.initMemory.size(); ++p)
                    ASSERT_EQ(*p, 0xA5) << order;
            }
            // Up to order 4 there are no tables: the 168 bytes are the header's 136 plus 32 for
            // alignment.
            if (order <= 4) {
                EXPECT_EQ(spec->forwardRecombination, nullptr);
                EXPECT_EQ(spec->workBytes, 0);
                continue;
            }
            const bool codelet = order <= build.lastCodeletOrder;
            const std::int64_t N = std::int64_t{1} << order;
            if (codelet) {
                EXPECT_EQ(spec->bitReverseTable, nullptr) << order;
                EXPECT_EQ(spec->twiddles, nullptr) << order;
                EXPECT_EQ(offsetIn(spec, spec->forwardRecombination), 160) << order;
                EXPECT_EQ(spec->workBytes, 0) << order;
            } else {
                EXPECT_EQ(offsetIn(spec, spec->bitReverseTable), 136) << order;
                // The bit-reversal table has N/8 + 1 four-byte entries, and the twiddles start at
                // the next multiple of 32. For N = 256 that is 136 + 4 * 33 = 268, rounded up to
                // 288.
                EXPECT_EQ(offsetIn(spec, spec->twiddles), (136 + 4 * (N / 8 + 1) + 31) / 32 * 32) << order;
                EXPECT_EQ(spec->forwardRecombination, spec->twiddles + N) << order;
                EXPECT_EQ(spec->workBytes, 4 * N) << order;
                EXPECT_EQ(setup.workBytes, 4 * N + 32) << order;
            }
            // From firstTwoLevelOrder on, two short tables replace the full one. At order 19 they
            // take 8 * (1024 + 128) = 9216 bytes, where 2N would be 1048576.
            const std::int64_t tableBytes =
                order >= build.firstTwoLevelOrder ? 8 * (1024 + N / 4096) : 2 * N;
            EXPECT_EQ(offsetIn(spec, spec->inverseRecombination),
                      offsetIn(spec, spec->forwardRecombination) + tableBytes) << order;
            EXPECT_LE(offsetIn(spec, spec->inverseRecombination) + tableBytes, specEnd - base) << order;
            // Nothing but the table pointers is set in the header's other fields.
            EXPECT_EQ(spec->twiddles2, nullptr);
            EXPECT_EQ(spec->levelTwiddles[0], nullptr);
        }
    }

    // Worked layouts.
    if (build.kind == FftKind::Avx) {
        FftSetup eight(build, 8, 8, 3);
        EXPECT_EQ(offsetIn(eight.spec, eight.spec->twiddles), 288);
        EXPECT_EQ(offsetIn(eight.spec, eight.spec->forwardRecombination), 1312);
        EXPECT_EQ(offsetIn(eight.spec, eight.spec->inverseRecombination), 1824);
        EXPECT_EQ(eight.spec->workBytes, 1024);
        // The entries are six-bit reversals: 1 becomes 32, 3 becomes 48 and 4 becomes 8. Index 32
        // is the last of the 33 entries and holds 0.
        const std::int32_t* t = eight.spec->bitReverseTable;
        EXPECT_EQ(std::vector<std::int32_t>(t, t + 5), (std::vector<std::int32_t>{0, 32, 16, 48, 8}));
        EXPECT_EQ(t[32], 0);
        FftSetup nineteen(build, 19, 8);
        EXPECT_EQ(offsetIn(nineteen.spec, nineteen.spec->forwardRecombination), 2359456);
        EXPECT_EQ(offsetIn(nineteen.spec, nineteen.spec->inverseRecombination), 2359456 + 9216);
    } else {
        FftSetup seven(build, 7, 8, 5);
        EXPECT_EQ(offsetIn(seven.spec, seven.spec->twiddles), 224);
        EXPECT_EQ(offsetIn(seven.spec, seven.spec->forwardRecombination), 736);
        EXPECT_EQ(offsetIn(seven.spec, seven.spec->inverseRecombination), 992);
        EXPECT_EQ(seven.spec->workBytes, 512);
    }
    FftSetup five(build, 5, 8);
    EXPECT_EQ(five.specBytes, 320);
    EXPECT_EQ(offsetIn(five.spec, five.spec->inverseRecombination), 224);
}

TEST_P(RealFftInterface, TransformsCheckSpecIdThenPointers)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    FftSetup setup(build, 6, 8);
    ASSERT_EQ(setup.status, vpOk);
    float x[64] = {};
    float y[64];
    std::memset(y, 0x5A, sizeof y);
    // All zero, so its id is the 0 that a rejected init leaves behind. It is large enough for a
    // whole header to be read.
    alignas(32) std::array<std::uint8_t, 256> notASpec{};
    const auto* bogus = reinterpret_cast<const VpRealFftSpec*>(notASpec.data());
    for (auto transform : {build.forward, build.inverse}) {
        EXPECT_EQ(transform(x, y, nullptr, nullptr), vpErrNullPointer);
        // Both data pointers are null too, so the id error shows that the spec is judged before
        // them.
        EXPECT_EQ(transform(nullptr, nullptr, bogus, nullptr), vpErrSpecId);
        EXPECT_EQ(transform(nullptr, y, setup.spec, nullptr), vpErrNullPointer);
        EXPECT_EQ(transform(x, nullptr, setup.spec, nullptr), vpErrNullPointer);
        for (float v : y)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(v), 0x5A5A5A5Au);
    }
}

// The allocator behind vpMalloc, replaced for one test: counts the calls and
// fails them.
std::int32_t gAllocations = 0;
void* failingAllocate(std::size_t)
{
    ++gAllocations;
    return nullptr;
}

TEST_P(RealFftInterface, TransformsAllocateOnlyWhenTheSpecNeedsWork)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    struct Restore
    {
        // The hooks are global. Saving them here, before the next statement replaces them, and
        // restoring them in the destructor covers the early returns of failed ASSERTs too.
        VpAllocatorHooks saved = vpAllocatorHooks;
        ~Restore() { vpAllocatorHooks = saved; }
    } restore;
    vpAllocatorHooks.allocate = failingAllocate;
    std::vector<float> x(1 << 9, 1.0f);
    std::vector<float> y(1 << 9, -3.0f);
    for (std::int32_t order = 0; order <= 9; ++order) {
        // Set-up has to succeed while the allocator fails, so it must not depend on vpMalloc.
        FftSetup setup(build, order, 8);
        ASSERT_EQ(setup.status, vpOk);
        const bool needsWork = order > build.lastCodeletOrder;
        for (auto transform : {build.forward, build.inverse}) {
            gAllocations = 0;
            const VpStatus status = transform(x.data(), y.data(), setup.spec, nullptr);
            if (needsWork) {
                // The failed allocation leaves dst untouched.
                EXPECT_EQ(status, vpErrNoMemory) << order;
                // One attempt and no retry: the error has to come from the first refusal.
                EXPECT_EQ(gAllocations, 1) << order;
                EXPECT_EQ(y, std::vector<float>(1 << 9, -3.0f)) << order;
            } else {
                EXPECT_EQ(status, vpOk) << order;
                EXPECT_EQ(gAllocations, 0) << order;
                // A codelet has overwritten the start of y. The refill restores the pattern that
                // the comparison after a failed allocation expects.
                std::fill(y.begin(), y.end(), -3.0f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftInterface, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace
