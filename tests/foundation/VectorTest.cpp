/*
 * Tests a vector that either owns its storage or wraps memory of the caller, the views that refer
 * to such storage, and the arithmetic that works on them. Ownership is checked by counting the
 * blocks that pass through the kernel table's free slot. The operations are compared with small
 * results worked by hand, including empty input, overlapping copies and partners that are too
 * short.
 */
#include "foundation/KernelTable.h"
#include "foundation/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using tavrin::Vector;
using tavrin::VectorView;

namespace {

// Copies the elements out, so results compare with == against a literal. Owning vectors and
// mutable views convert to the parameter type.
std::vector<float> contents(VectorView<const float> v)
{
    return std::vector<float>(v.begin(), v.end());
}

// Counts the blocks handed back through the kernel table's free slot.
struct FreeCounter
{
    // The state is static because the table slot is a plain function pointer and carries no
    // object. One counter may live at a time: a second would save count as the original, and count
    // would then call itself without end.
    static inline int frees = 0;
    static inline void (*original)(void**) = nullptr;
    static void count(void** slot)
    {
        // Checked before the call is passed on, while the slot still shows whether there is a
        // block to free.
        if (*slot != nullptr)
            ++frees;
        original(slot);
    }
    FreeCounter()
    {
        frees = 0;
        original = KernelTable::freeFloats;
        KernelTable::freeFloats = &count;
    }
    // Restores the slot when the test leaves its scope, also after a failed ASSERT, so later tests
    // free memory directly again.
    ~FreeCounter() { KernelTable::freeFloats = original; }
};

} // namespace

TEST(Vector, OwnershipDecidesWhoFrees)
{
    FreeCounter counter;
    float external[3] = {1, 2, 3};
    {
        Vector<float> owning(4);
        EXPECT_TRUE(owning.owns);
        Vector<float> wrapping(external, 3);
        EXPECT_FALSE(wrapping.owns);
        VectorView<float> view(owning.data, owning.size);
        // Size zero allocates nothing, so there is nothing to own. Of the four objects in this
        // block just the first frees anything.
        Vector<float> empty(0);
        EXPECT_EQ(empty.data, nullptr);
        EXPECT_FALSE(empty.owns);
    }
    EXPECT_EQ(FreeCounter::frees, 1);
    EXPECT_EQ(external[2], 3.0f);

    // Moving hands the storage over exactly once.
    FreeCounter::frees = 0;
    {
        // The block travels from a to b to c, and each source is left without it. A move that
        // failed to clear its source would show up as a second free.
        Vector<float> a(8);
        float* block = a.data;
        Vector<float> b(std::move(a));
        EXPECT_EQ(a.data, nullptr);
        EXPECT_EQ(b.data, block);
        Vector<float> c;
        c = std::move(b);
        EXPECT_EQ(c.data, block);
    }
    EXPECT_EQ(FreeCounter::frees, 1);
}

TEST(Vector, ResizeKeepsOnlyOwnedStorageOfTheSameSize)
{
    Vector<float> v(4);
    v[0] = 7.0f;
    float* block = v.data;
    // The same size on owned storage is a no-op: the address and the contents survive.
    v.resize(4);
    EXPECT_EQ(v.data, block);
    EXPECT_EQ(v[0], 7.0f);

    float external[4] = {};
    Vector<float> wrapping(external, 4);
    // Wrapped memory is replaced even though the size matches, because after a resize the vector
    // must own its storage.
    wrapping.resize(4);
    EXPECT_NE(wrapping.data, external);
    EXPECT_TRUE(wrapping.owns);

    Vector<int> ints;
    ints.resizeInts(3);
    EXPECT_EQ(ints.size, 3u);
    // Shrinking to zero gives the block up and ends in the same state as a vector built empty.
    ints.resizeInts(0);
    EXPECT_EQ(ints.data, nullptr);
    EXPECT_FALSE(ints.owns);

    Vector<float*> pointers;
    pointers.resizePointers(2);
    EXPECT_EQ(pointers.size, 2u);

    Vector<double> huge;
    // A quarter of the largest size_t, times 8 bytes per double, does not fit in size_t. The
    // overflow must end in bad_alloc rather than a small block, and the vector keeps its size of
    // 0.
    EXPECT_THROW(huge.resize(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
    EXPECT_EQ(huge.size, 0u);
}

TEST(Vector, FloatStorageHasTheLevelAlignment)
{
    Vector<float> v(5);
    // The required alignment depends on the kernel level in use, so it is looked up instead of
    // written as a constant.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data) % floatAlignmentForLevel(kernelLevel), 0u);
}

TEST(VectorOperations, ArithmeticThroughTheKernels)
{
    Vector<float> a(3);
    std::vector<float> b = {4, 5, 6};
    a[0] = 1, a[1] = 2, a[2] = 3;

    // Each result feeds the next operation: {1, 2, 3} + {4, 5, 6} = {5, 7, 9}, times {4, 5, 6} =
    // {20, 35, 54}, then halved.
    addInPlace(a, VectorView<const float>(b.data(), 3));
    EXPECT_EQ(contents(a), (std::vector<float>{5, 7, 9}));
    multiplyInPlace(a, VectorView<const float>(b.data(), 3));
    EXPECT_EQ(contents(a), (std::vector<float>{20, 35, 54}));
    scaleInPlace(a, 0.5f);
    EXPECT_EQ(contents(a), (std::vector<float>{10, 17.5f, 27}));
    EXPECT_EQ(dotProduct(VectorView<const float>(b.data(), 3), a), 4 * 10 + 5 * 17.5f + 6 * 27);
    EXPECT_EQ(sumOfElements(a), 54.5f);

    float r[2] = {3, 4};
    EXPECT_NEAR(rootMeanSquare(VectorView<const float>(r, 2)), std::sqrt(12.5f), 1e-6f);

    float e[2] = {0, 1};
    expInPlace(VectorView<float>(e, 2));
    EXPECT_NEAR(e[0], 1.0f, 1e-6f);
    EXPECT_NEAR(e[1], 2.7182817f, 1e-6f);

    float m[3] = {5, 9, 9};
    // On a tie the first maximum wins, so the index is 1 and not 2.
    EXPECT_EQ(indexOfMaximum(VectorView<float>(m, 3)), 1);

    float n[2] = {1, -3};
    // The absolute values sum to 4, giving 1/4 and -3/4; the signs are kept.
    normaliseSumOfAbsolutes(VectorView<float>(n, 2));
    EXPECT_EQ(n[0], 0.25f);
    EXPECT_EQ(n[1], -0.75f);
    float zeros[2] = {0, 0};
    // A sum of zero is not caught and the division leaves non-finite values, so callers with
    // silent input have to check first.
    normaliseSumOfAbsolutes(VectorView<float>(zeros, 2));
    EXPECT_FALSE(std::isfinite(zeros[0]));

    // Absolute values are summed in double: 1 + 2^-30 would be lost in float.
    const float small[3] = {1.0f, std::ldexp(1.0f, -30), -std::ldexp(1.0f, -30)};
    EXPECT_EQ(tavrin::sumOfAbsolutes(small, 3), 1.0f);
    EXPECT_EQ(tavrin::sumOfAbsolutes(small, 0), 0.0f);
}

TEST(VectorOperations, FillCopyAndShift)
{
    float v[4] = {1, 2, 3, 4};
    const float fresh[2] = {8, 9};
    // The old values move left by the number of new ones, which fill the end. With nothing new the
    // array stays as it is.
    tavrin::shiftIn(VectorView<float>(v, 4), VectorView<const float>(fresh, 2));
    EXPECT_EQ(contents(VectorView<const float>(v, 4)), (std::vector<float>{3, 4, 8, 9}));
    tavrin::shiftIn(VectorView<float>(v, 4), VectorView<const float>(fresh, 0));
    EXPECT_EQ(contents(VectorView<const float>(v, 4)), (std::vector<float>{3, 4, 8, 9}));

    // Overlapping copy within one array: the sub-range view starting at 1.
    tavrin::copyInto(VectorView<float>(v, 1, 3), VectorView<const float>(v, 3));
    // A plain front-to-back copy would read values it had just overwritten and give {3, 3, 3, 3};
    // the overlap has to be handled as memmove does.
    EXPECT_EQ(contents(VectorView<const float>(v, 4)), (std::vector<float>{3, 3, 4, 8}));

    tavrin::fillWithValue(VectorView<float>(v, 4), -1.5f);
    EXPECT_EQ(contents(VectorView<const float>(v, 4)), (std::vector<float>(4, -1.5f)));
    v[1] = -0.0f;
    tavrin::fillWithZeros(VectorView<float>(v, 4));
    // The sign bit is tested because -0.0 == 0.0 would hide a negative zero.
    for (float x : v)
        EXPECT_FALSE(std::signbit(x));
}

TEST(VectorOperations, LinearRamps)
{
    struct Case
    {
        int count;
        float start, end;
        bool includeEnd;
        std::vector<float> expected;
    };
    // With the end included the step is (end - start) / (count - 1), 0.25 for five values from 0
    // to 1; without it the divisor is count, giving 0.2.
    const Case cases[] = {
        {5, 0, 1, true, {0, 0.25f, 0.5f, 0.75f, 1}},
        {5, 0, 1, false, {0, 0.2f, 0.4f, 0.6f, 0.8f}},
        {1, 3, 7, true, {3}}, // no interval to divide: the single value is start
        {1, 3, 7, false, {3}},
        {3, 2, -2, true, {2, 0, -2}},
    };
    for (const Case& c : cases) {
        Vector<float> v(c.count);
        tavrin::fillLinearRamp(v, c.start, c.end, c.includeEnd);
        EXPECT_EQ(contents(v), c.expected) << c.count << " " << c.includeEnd;
    }
    float untouched = 42.0f;
    // A count of zero or less writes nothing.
    tavrin::linspace(&untouched, 0, 0, 1, true);
    tavrin::linspace(&untouched, -3, 0, 1, true);
    EXPECT_EQ(untouched, 42.0f);
}

TEST(VectorOperations, ShortPartnersAreRefusedBeforeAnyAccess)
{
    // Each partner is one element short of what the operation would touch;
    // under AddressSanitizer an unchecked access would be caught here.
    std::vector<float> four(4, 1.0f);
    // Allocated with exactly three elements, so that touching a fourth leaves the heap block.
    auto* shortHeap = new float[3]{1, 2, 3};
    VectorView<float> dst(four.data(), 4);
    VectorView<const float> shortSrc(shortHeap, 3);

    // In the last two cases the destination is the short side: copyInto has too little room, and
    // shiftIn gets more new values than the array holds.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"addInPlace", [&] { tavrin::addInPlace(dst, shortSrc); }},
        {"multiplyInPlace", [&] { tavrin::multiplyInPlace(dst, shortSrc); }},
        {"dotProduct", [&] { tavrin::dotProduct(dst, shortSrc); }},
        {"copyInto", [&] { tavrin::copyInto(VectorView<float>(shortHeap, 3), dst); }},
        {"shiftIn", [&] { tavrin::shiftIn(VectorView<float>(shortHeap, 3), dst); }},
    };
    for (const auto& [name, call] : cases)
        EXPECT_THROW(call(), std::invalid_argument) << name;

    // Both sides must be unchanged, which shows that the length check comes before the first
    // write.
    EXPECT_EQ(four, std::vector<float>(4, 1.0f));
    EXPECT_EQ(contents(VectorView<const float>(shortHeap, 3)), (std::vector<float>{1, 2, 3}));
    delete[] shortHeap;

    // A longer partner is fine: only the leading elements take part.
    const float five[5] = {1, 1, 1, 1, 99};
    tavrin::addInPlace(dst, VectorView<const float>(five, 5));
    EXPECT_EQ(four, std::vector<float>(4, 2.0f));
}

TEST(VectorView, ConvertsToConstAndCopiesOnlyTheFields)
{
    float x[3] = {1, 2, 3};
    VectorView<float> v(x, 3);
    VectorView<const float> c = v;
    VectorView<float> copy = v;
    // Changing the copied view's size leaves v alone, since a view holds just a pointer and a
    // size, while the elements stay shared.
    copy.size = 1;
    EXPECT_EQ(c.data, x);
    EXPECT_EQ(c.size, 3u);
    EXPECT_EQ(v.size, 3u);
    // Constness can be added but not dropped, and this is settled at compile time. The second
    // check covers views whose elements are themselves pointers.
    static_assert(!std::is_convertible_v<VectorView<const float>, VectorView<float>>);
    static_assert(std::is_convertible_v<VectorView<float* const>, VectorView<const float* const>>);
}
