/*
 * Checks the vectorised clamp and threshold kernels against one-element scalar models. The model
 * tests build a table of rows, pairing the builds of a kernel call with the function that predicts
 * its result, and checkRows hands them to checkMapKernel with a shuffled pool of edge cases and
 * random values. The int16 kernels also run over the whole int16 range. Two further tests cover
 * what that comparison might miss: one uses page protection to show that in-place int32 kernels
 * leave unchanged memory unwritten, the other compares NaN, signed-zero and extreme inputs with
 * results written out by hand.
 */
#include "kernel_map_check.h"

#include "vectorlib/threshold_kernels.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using S16 = std::int16_t;
using S32 = std::int32_t;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The processor's minimum and maximum, element first: a NaN or two zeros give
// the second operand.
template <class T>
T minps(T x, T level)
{
    // The operand order matters. With x NaN the comparison is false and level comes back, so
    // minps(NaN, 2) is 2, while minps(2, NaN) is NaN. std::min would return its first argument in
    // both cases.
    return x < level ? x : level;
}
template <class T>
T maxps(T x, T level)
{
    return x > level ? x : level;
}

template <class T>
std::vector<T> pool(std::vector<T> special)
{
    // The fixed seed makes the random inputs repeat from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(-12, 12);
    for (int i = 0; i < 200; ++i) {
        // Integers keep the low bits of the generator's output and so spread over the whole range
        // of T. Floating values are multiples of 0.5 from -6 to 6, which makes exact hits on
        // levels such as 2 or -3 common.
        if constexpr (std::is_integral_v<T>)
            special.push_back(static_cast<T>(rng()));
        else
            special.push_back(static_cast<T>(small(rng)) * static_cast<T>(0.5));
    }
    // Shuffling scatters the special values among the ordinary ones, so that they don't all sit at
    // the front where a kernel may treat elements differently from the rest.
    std::shuffle(special.begin(), special.end(), rng);
    return special;
}

template <class T>
std::vector<T> floatPool()
{
    const T inf = std::numeric_limits<T>::infinity();
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Both signs of NaN and zero are here because the magnitude floor takes the sign bit even from
    // those, and the clamps can turn one zero into the other.
    return pool<T>({nan, -nan, inf, -inf, T(0), -T(0), T(1), T(-1), T(2), T(-2), T(3), T(-3), T(5), T(-5),
                    std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::max()});
}

template <class T>
std::vector<T> intPool()
{
    // Besides the two extremes, the small values lie on and next to the levels used below (3, -4,
    // 5 and -5), where a wrong strict or non-strict comparison shows.
    return pool<T>({std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(-1), T(0), T(1), T(2), T(3),
                    T(-2), T(-3), T(4), T(-4), T(5), T(-5), T(6), T(-6)});
}

std::vector<S16> everyS16()
{
    std::vector<S16> all;
    // The counter is wider than S16 because an int16 counter could never exceed 32767 and the loop
    // would not end.
    for (int v = -32768; v <= 32767; ++v)
        all.push_back(static_cast<S16>(v));
    return all;
}

// The kernels as the tests call them, with levels fixed per row.
template <class T>
struct Row
{
    std::string name;
    std::vector<MapBuild<T>> builds;
    // Expected output for a single element. It depends on the value alone, so position, length and
    // alignment must not affect a kernel's result.
    std::function<T(T)> model;
};

template <class T>
void checkRows(const std::vector<Row<T>>& rows, const std::vector<T>& inputs)
{
    for (const auto& row : rows)
        checkMapKernel<T>(row.name, row.builds, row.model, inputs);
}

template <class T>
std::function<T(T)> bothSidesModel(T lb, T vb, T la, T va)
{
    // The lower test is written as !(lb <= x) so that NaN takes vb. With -3, 100, 3, 200: NaN and
    // -3.5 give 100, -3 and 3 stay, 3.5 gives 200. The value put in is not tested again.
    return [=](T x) { return !(lb <= x) ? vb : (la < x ? va : x); };
}

TEST(ThresholdKernels, Int16AgainstModel)
{
    const S16 level = 3;
    // In the clamp rows the last argument picks the side: 2 gives an upper limit, 0 a lower one.
    // The two-sided values are chosen so that chained replacements show: -6 must become 11, and a
    // kernel that then applied the upper test to its own result would give 22.
    std::vector<Row<S16>> rows = {
        {"clamp above 2", VP_MAP_BUILDS(S16, vpClampKernelS16(level, src, dst, len, 2)),
         [=](S16 x) { return std::min(x, level); }},
        {"clamp below", VP_MAP_BUILDS(S16, vpClampKernelS16(level, src, dst, len, 0)),
         [=](S16 x) { return std::max(x, level); }},
        {"replace below", VP_MAP_BUILDS(S16, vpThresholdBelowKernelS16(src, dst, len, level, -9)),
         [=](S16 x) { return x < level ? S16(-9) : x; }},
        {"replace above", VP_MAP_BUILDS(S16, vpThresholdAboveKernelS16(src, dst, len, level, 99)),
         [=](S16 x) { return x > level ? S16(99) : x; }},
        {"two-sided", VP_MAP_BUILDS(S16, vpThresholdBelowAboveKernelS16(src, dst, len, -5, 11, 5, 22)),
         bothSidesModel<S16>(-5, 11, 5, 22)},
        {"two-sided in place",
         VP_MAP_BUILDS(S16, VP_IN_PLACE(S16, vpThresholdBelowAboveInPlaceKernelS16(dst, len, -5, 11, 5, 22))),
         bothSidesModel<S16>(-5, 11, 5, 22)},
        {"magnitude floor", VP_MAP_BUILDS(S16, vpClampBelowAbsKernelS16(src, dst, len, level)),
         [=](S16 x) { return x >= 0 ? std::max(x, level) : std::min(x, S16(-level)); }},
        {"magnitude floor 0", VP_MAP_BUILDS(S16, vpClampBelowAbsKernelS16(src, dst, len, 0)), [](S16 x) { return x; }},
        {"symmetric clamp", VP_MAP_BUILDS(S16, vpClampAboveAbsKernelS16(src, dst, len, 1000)),
         [](S16 x) { return std::max(std::min(x, S16(1000)), S16(-1000)); }},
    };
    checkRows(rows, intPool<S16>());

    // Every int16 value once through each kernel.
    const std::vector<S16> all = everyS16();
    // The whole range goes through in one call of 65536 elements, into a fresh output per build.
    // Builds this processor can't execute are skipped, and the first mismatch ends the test.
    for (const auto& row : rows) {
        for (const auto& build : row.builds) {
            if (!processorRuns(build.required))
                continue;
            std::vector<S16> out(all.size());
            build.run(all.data(), out.data(), std::int32_t(all.size()));
            for (std::size_t i = 0; i < all.size(); ++i)
                ASSERT_EQ(out[i], row.model(all[i])) << row.name << " in " << build.name << " for " << all[i];
        }
    }
}

TEST(ThresholdKernels, Int32AgainstModel)
{
    const S32 level = -4;
    // Here each two-sided replacement lies beyond the opposite level: -6 becomes 7, which is above
    // 5, and 6 becomes -7, which is below -5. Chaining the two tests in either order would
    // therefore fail. With the largest level, only the minimum int32 changes, to -2147483647.
    std::vector<Row<S32>> rows = {
        {"clamp below", VP_MAP_BUILDS(S32, vpClampBelowKernelS32(src, dst, len, level)),
         [=](S32 x) { return std::max(x, level); }},
        {"clamp below in place", VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpClampBelowInPlaceKernelS32(dst, len, level))),
         [=](S32 x) { return std::max(x, level); }},
        {"clamp above", VP_MAP_BUILDS(S32, vpClampAboveKernelS32(src, dst, len, level)),
         [=](S32 x) { return std::min(x, level); }},
        {"clamp above in place", VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpClampAboveInPlaceKernelS32(dst, len, level))),
         [=](S32 x) { return std::min(x, level); }},
        {"two-sided", VP_MAP_BUILDS(S32, vpThresholdBelowAboveKernelS32(src, dst, len, -5, 7, 5, -7)),
         bothSidesModel<S32>(-5, 7, 5, -7)},
        {"two-sided in place",
         VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpThresholdBelowAboveInPlaceKernelS32(dst, len, -5, 7, 5, -7))),
         bothSidesModel<S32>(-5, 7, 5, -7)},
        {"magnitude floor", VP_MAP_BUILDS(S32, vpClampBelowAbsKernelS32(src, dst, len, 3)),
         [](S32 x) { return x >= 0 ? std::max(x, 3) : std::min(x, -3); }},
        {"symmetric clamp", VP_MAP_BUILDS(S32, vpClampAboveAbsKernelS32(src, dst, len, 5)),
         [](S32 x) { return std::max(std::min(x, 5), -5); }},
        {"symmetric clamp, largest level",
         VP_MAP_BUILDS(S32, vpClampAboveAbsKernelS32(src, dst, len, std::numeric_limits<S32>::max())),
         [](S32 x) { return std::max(x, -std::numeric_limits<S32>::max()); }},
    };
    checkRows(rows, intPool<S32>());
}

template <class T>
T magnitudeFloorModel(T x, T level)
{
    // A NaN magnitude compares false and yields level. The sign is then restored from the sign bit
    // rather than by x < 0, which is false for -0.0 and negative NaN: with level 2 both must give
    // -2.
    const T mag = maxps(std::fabs(x), level);
    return std::signbit(x) ? -mag : mag;
}

TEST(ThresholdKernels, FloatAgainstModel)
{
    const float level = 2.0f, zero = 0.0f, one = 1.0f;
    const float lb = -3.0f, vb = 100.0f, la = 3.0f, va = 200.0f;
    // The float clamp treats only 1 as the upper limit, so 2 acts as a lower one here. In the
    // symmetric clamp the order decides NaN: the minimum turns it into 1 and the maximum keeps 1,
    // while the reverse order would give -1. A floor of 0 still changes NaN, to a zero with its
    // sign.
    std::vector<Row<float>> rows = {
        {"clamp above 1", VP_MAP_SSE_BUILDS(float, vpClampKernelF32(&level, src, dst, len, 1)),
         [=](float x) { return minps(x, level); }},
        {"clamp, above 2 is below", VP_MAP_SSE_BUILDS(float, vpClampKernelF32(&level, src, dst, len, 2)),
         [=](float x) { return maxps(x, level); }},
        {"clamp in place above 1",
         VP_MAP_SSE_BUILDS(float, VP_IN_PLACE(float, vpClampInPlaceKernelF32(&level, dst, len, 1))),
         [=](float x) { return minps(x, level); }},
        {"clamp at zero", VP_MAP_SSE_BUILDS(float, vpClampKernelF32(&zero, src, dst, len, 0)),
         [=](float x) { return maxps(x, zero); }},
        {"two-sided", VP_MAP_BUILDS(float, vpThresholdBelowAboveKernelF32(src, dst, len, &lb, &vb, &la, &va)),
         bothSidesModel(lb, vb, la, va)},
        {"two-sided in place",
         VP_MAP_BUILDS(float, VP_IN_PLACE(float, vpThresholdBelowAboveInPlaceKernelF32(dst, len, &lb, &vb, &la, &va))),
         bothSidesModel(lb, vb, la, va)},
        {"magnitude floor", VP_MAP_BUILDS(float, vpClampBelowAbsKernelF32(src, dst, len, &level)),
         [=](float x) { return magnitudeFloorModel(x, level); }},
        {"magnitude floor 0", VP_MAP_BUILDS(float, vpClampBelowAbsKernelF32(src, dst, len, &zero)),
         [=](float x) { return magnitudeFloorModel(x, zero); }},
        {"symmetric clamp", VP_MAP_SSE_BUILDS(float, vpClampAboveAbsKernelF32(src, dst, len, &one)),
         [=](float x) { return maxps(minps(x, one), 0.0f - one); }},
    };
    checkRows(rows, floatPool<float>());
}

TEST(ThresholdKernels, DoubleAgainstModel)
{
    const double level = 2.0, zero = 0.0, one = 1.0, value = -7.5;
    const double lb = -3.0, vb = 100.0, la = 3.0, va = 200.0;
    // Unlike the float clamp, the double one takes both 1 and 2 as the upper limit. NaN splits the
    // replace rows: it fails level <= x and is replaced in the lower ones, but also fails level <
    // x and passes through the upper ones. A -0.0 equals the zero level and is kept by both.
    std::vector<Row<double>> rows = {
        {"clamp above 1", VP_MAP_BUILDS(double, vpClampKernelF64(&level, src, dst, len, 1)),
         [=](double x) { return minps(x, level); }},
        {"clamp above 2", VP_MAP_BUILDS(double, vpClampKernelF64(&level, src, dst, len, 2)),
         [=](double x) { return minps(x, level); }},
        {"clamp below", VP_MAP_BUILDS(double, vpClampKernelF64(&zero, src, dst, len, 0)),
         [=](double x) { return maxps(x, zero); }},
        {"clamp in place below",
         VP_MAP_BUILDS(double, VP_IN_PLACE(double, vpClampInPlaceKernelF64(&level, dst, len, 0))),
         [=](double x) { return maxps(x, level); }},
        {"replace below", VP_MAP_BUILDS(double, vpThresholdBelowKernelF64(src, dst, len, &zero, &value)),
         [=](double x) { return zero <= x ? x : value; }},
        {"replace above", VP_MAP_BUILDS(double, vpThresholdAboveKernelF64(src, dst, len, &zero, &value)),
         [=](double x) { return zero < x ? value : x; }},
        {"replace below in place",
         VP_MAP_BUILDS(double, VP_IN_PLACE(double, vpThresholdBelowInPlaceKernelF64(dst, len, &level, &value))),
         [=](double x) { return level <= x ? x : value; }},
        {"replace above in place",
         VP_MAP_BUILDS(double, VP_IN_PLACE(double, vpThresholdAboveInPlaceKernelF64(dst, len, &level, &value))),
         [=](double x) { return level < x ? value : x; }},
        {"two-sided", VP_MAP_BUILDS(double, vpThresholdBelowAboveKernelF64(src, dst, len, &lb, &vb, &la, &va)),
         bothSidesModel(lb, vb, la, va)},
        {"two-sided in place",
         VP_MAP_BUILDS(double,
                       VP_IN_PLACE(double, vpThresholdBelowAboveInPlaceKernelF64(dst, len, &lb, &vb, &la, &va))),
         bothSidesModel(lb, vb, la, va)},
        {"magnitude floor", VP_MAP_BUILDS(double, vpClampBelowAbsKernelF64(src, dst, len, &level)),
         [=](double x) { return magnitudeFloorModel(x, level); }},
        {"symmetric clamp", VP_MAP_SSE_BUILDS(double, vpClampAboveAbsKernelF64(src, dst, len, &one)),
         [=](double x) { return maxps(minps(x, one), 0.0 - one); }},
    };
    checkRows(rows, floatPool<double>());
}

// Two adjacent pages, the second of which can be made read-only: a kernel
// that writes there faults.
class PagePair
{
public:
    PagePair() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        // A single mapping of two pages guarantees that they are adjacent, so an array can run
        // across the boundary.
        void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // MAP_FAILED is not a null pointer, so it is turned into one for valid() and the
        // destructor to test.
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~PagePair()
    {
        if (base_ != nullptr)
            munmap(base_, 2 * size_);
    }
    // The object owns its mapping; a copy would unmap the same pages a second time.
    PagePair(const PagePair&) = delete;
    PagePair& operator=(const PagePair&) = delete;

    bool valid() const { return base_ != nullptr; }
    std::size_t pageSize() const { return size_; }
    // First byte of the second page. Meaningful only when valid() is true.
    unsigned char* boundary() const { return base_ + size_; }
    void protectSecond(bool readOnly)
    {
        // A fatal assertion returns only from this function, so the caller carries on after a
        // failed mprotect.
        ASSERT_EQ(mprotect(boundary(), size_, readOnly ? PROT_READ : PROT_READ | PROT_WRITE), 0);
    }

private:
    std::size_t size_;
    unsigned char* base_;
};

// The in-place 32-bit clamps and two-sided replace leave memory in which
// nothing changes unwritten (a read-only page shows it): the lower clamp its
// body blocks, the other two every piece.
TEST(ThresholdKernels, InPlaceInt32KernelsSkipUnchangedPieces)
{
    PagePair pages;
    ASSERT_TRUE(pages.valid());
    const std::vector<Row<S32>> everywhere = {
        {"clamp above in place", VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpClampAboveInPlaceKernelS32(dst, len, 10))),
         [](S32 x) { return std::min(x, 10); }},
        {"two-sided in place", VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpThresholdBelowAboveInPlaceKernelS32(dst, len, -10, 7, 10, -7))),
         bothSidesModel<S32>(-10, 7, 10, -7)},
    };
    for (const auto& row : everywhere) {
        for (const auto& build : row.builds) {
            if (!processorRuns(build.required))
                continue;
            // The longest case takes 4000 bytes plus an offset of up to 15, which still fits in a
            // 4096-byte page.
            for (std::int32_t len : {1, 2, 3, 5, 8, 13, 16, 31, 40, 257, 1000}) {
                // Offsets count bytes, not elements, so addresses that are not a multiple of four
                // are covered too. That is why the values are stored with memcpy.
                for (std::size_t offset = 0; offset < 16; ++offset) {
                    auto* p = reinterpret_cast<S32*>(pages.boundary() + offset);
                    // The previous round left the page read-only, so it must be opened before the
                    // inputs are written and closed again before the kernel runs.
                    pages.protectSecond(false);
                    for (std::int32_t i = 0; i < len; ++i) {
                        // The values cycle through -10, -3 and 4. The -10 sits exactly on the
                        // lower level of the two-sided kernel and must count as unchanged.
                        const S32 v = (i * 7) % 21 - 10;  // -10 to 10: nothing changes
                        std::memcpy(p + i, &v, sizeof v);
                    }
                    pages.protectSecond(true);
                    build.run(p, p, len);  // faults if it writes
                }
            }
            pages.protectSecond(false);
        }
    }

    // Lower clamp: three head elements (they change) on the writable page,
    // whole body blocks of eight unchanged on the read-only one.
    for (const auto& build : VP_MAP_BUILDS(S32, VP_IN_PLACE(S32, vpClampBelowInPlaceKernelS32(dst, len, -4)))) {
        if (!processorRuns(build.required))
            continue;
        for (std::int32_t blocks : {1, 2, 5, 128}) {
            // Twelve bytes before the boundary leaves room for three elements, so element 3 is the
            // first on the protected page and is aligned for vector access.
            auto* p = reinterpret_cast<S32*>(pages.boundary() - 12);
            // No elements remain after the blocks, because only whole body blocks are expected to
            // go unwritten. The largest case puts 1024 elements, 4096 bytes, on the second page.
            const std::int32_t len = 3 + 8 * blocks;
            pages.protectSecond(false);
            for (std::int32_t i = 0; i < len; ++i) {
                // The head gets -100, -101 and -102, all below the level of -4; the rest counts up
                // from 3 and needs no change.
                const S32 v = i < 3 ? -100 - i : i;
                std::memcpy(p + i, &v, sizeof v);
            }
            pages.protectSecond(true);
            build.run(p, p, len);
            // The head must have become -4, which shows that the kernel did its work and did not
            // merely skip everything.
            for (int i = 0; i < 3; ++i) {
                S32 v;
                std::memcpy(&v, p + i, sizeof v);
                EXPECT_EQ(v, -4) << build.name;
            }
        }
        pages.protectSecond(false);
    }
}

// Worked values where the model's own reading of NaN and signed zeros could
// be wrong too.
TEST(ThresholdKernels, SpecialValuesGiveTheDocumentedResults)
{
    const double plusZero = 0.0, one = 1.0, two = 2.0;
    double out[4];
    const double nans[4] = {kNaN, 5.0, kNaN, kNaN};
    // Mode 1 limits from above and mode 0 from below, yet NaN becomes the level in both. In the
    // second call 5 is already above 1 and stays.
    vpSse3::vpClampKernelF64(&one, nans, out, 4, 1);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[2], 1.0);
    EXPECT_EQ(out[3], 1.0);
    vpSse3::vpClampKernelF64(&one, nans, out, 3, 0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 5.0);

    // Two zeros compare equal, so the clamp returns its level, +0.0, and the sign is lost. The
    // replace kernel keeps the input itself when it is not below the level, so there the sign
    // survives.
    const double negZero[1] = {-0.0};
    vpSse3::vpClampKernelF64(&plusZero, negZero, out, 1, 0);
    EXPECT_FALSE(std::signbit(out[0]));
    vpSse3::vpThresholdBelowKernelF64(negZero, out, 1, &plusZero, &two);
    EXPECT_TRUE(std::signbit(out[0]));

    const float twoF = 2.0f, oneF = 1.0f;
    // Every input has a magnitude under 2 or is NaN, so the results differ only in sign, taken
    // from the input's sign bit.
    const float floors[5] = {1.5f, -0.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::quiet_NaN()};
    float outF[5];
    vpSse41::vpClampBelowAbsKernelF32(floors, outF, 5, &twoF);
    EXPECT_EQ(outF[0], 2.0f);
    EXPECT_EQ(outF[1], -2.0f);
    EXPECT_EQ(outF[2], -2.0f);
    EXPECT_EQ(outF[3], 2.0f);
    EXPECT_EQ(outF[4], -2.0f);

    const float clamps[4] = {3.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()};
    vpSse41::vpClampAboveAbsKernelF32(clamps, outF, 4, &oneF);
    EXPECT_EQ(outF[0], 1.0f);
    EXPECT_EQ(outF[1], -1.0f);
    EXPECT_EQ(outF[2], 1.0f);
    EXPECT_EQ(outF[3], -1.0f);

    // Zero counts as positive and rises to 3, while -1 drops to -3. The magnitude of -32768 does
    // not fit in int16, yet the value must come through unchanged.
    const S16 ints[6] = {0, 2, -1, -3, 4, -32768};
    S16 outS[6];
    vpAvx::vpClampBelowAbsKernelS16(ints, outS, 6, 3);
    const S16 expected[6] = {3, 3, -3, -3, 4, -32768};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(outS[i], expected[i]) << i;
    (void)kInf;
}

}  // namespace
