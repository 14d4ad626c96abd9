/*
 * Checks zero-filled row buffers, the paired set that grows them as frames arrive, and the real
 * and complex vectors used with them. Growth depends on the number of frames in use: those are
 * carried over and everything behind them becomes zero. Other cases cover ownership: failed
 * allocations, moves and borrowed sections must not free memory twice or free what belongs to
 * someone else.
 */
#include "foundation/AlignedAllocator.h"
#include "foundation/FrameBuffers.h"
#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace {

// Lets the first `allowed` allocations through and fails the rest.
struct FailAfter
{
    // Static because the hook is assigned from a lambda without captures, which can reach only
    // static state. Guards alive at the same time would share this count.
    static inline int allowed = 0;
    AlignedAllocateHook saved = allocateHook;
    explicit FailAfter(int n)
    {
        allowed = n;
        allocateHook = [](std::size_t bytes, std::size_t alignment) -> void* {
            // The count is tested before it is lowered: starting from 1, the first call passes and
            // the second finds 0 and fails.
            return allowed-- > 0 ? defaultAlignedMalloc(bytes, alignment) : nullptr;
        };
    }
    ~FailAfter() { allocateHook = saved; }
};

std::vector<float> row(const CTBuffer<float>& b, int r, int n)
{
    return std::vector<float>(b.rows[r], b.rows[r] + n);
}

} // namespace

TEST(CTBuffer, AllocatesZeroedAlignedRowsAndReleasesToEmpty)
{
    CTBuffer<float> b;
    b.allocate(3, 5);
    ASSERT_EQ(b.numRows, 3);
    EXPECT_EQ(b.rowLength, 5);
    EXPECT_NE(b.aux, nullptr);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(row(b, r, 5), std::vector<float>(5, 0.0f));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.rows[r]) % floatAlignmentForLevel(kernelLevel), 0u);
    }
    b.releaseMemory();
    EXPECT_EQ(b.rows, nullptr);
    EXPECT_EQ(b.aux, nullptr);
    EXPECT_EQ(b.numRows, 0);
    EXPECT_EQ(b.rowLength, 0);
    // Releasing an already empty buffer must do nothing.
    b.releaseMemory();
}

TEST(CTBuffer, FailedReallocationCanBeReleasedOnce)
{
    // Failure points: the row array, the aux array, the second row. Each
    // leaves a buffer that its destructor releases without a double free.
    for (int allowed : {0, 1, 3}) {
        CTBuffer<float> b;
        b.allocate(2, 4);
        {
            // Created after the first allocation, so only requests made by the second one are
            // counted. Allowing three lets the row array, the aux array and the first row through.
            FailAfter fail(allowed);
            EXPECT_THROW(b.allocate(3, 4), std::bad_alloc) << allowed;
        }
        // Both pointers being null shows that the old memory is given up before the first new
        // request is made.
        if (allowed == 0) {
            EXPECT_EQ(b.rows, nullptr);
            EXPECT_EQ(b.aux, nullptr);
        }
        b.releaseMemory();
        b.allocate(1, 2);
        EXPECT_EQ(row(b, 0, 2), std::vector<float>(2, 0.0f));
    }
}

TEST(CTBufferSet, GrowsSingleValueFramesWhenOneIsLeft)
{
    CTBufferSet set;
    // With one value per frame the frames lie side by side in a single row of 10; the second
    // argument is the growth step.
    set.setSize(10, 5, 1);
    ASSERT_EQ(set.buffers[0].numRows, 1);
    EXPECT_EQ(set.buffers[0].rowLength, 10);
    EXPECT_EQ(set.buffers[1].rowLength, 10);
    for (int i = 0; i < 10; ++i) {
        set.buffers[0].rows[0][i] = static_cast<float>(i + 1);
        set.buffers[1].rows[0][i] = static_cast<float>(-i - 1);
    }

    set.framesUsed = 8;
    set.grow();
    EXPECT_EQ(set.capacity, 10);
    EXPECT_EQ(set.buffers[0].rowLength, 10);

    // Nine of ten used leaves one free place, which triggers growth by 5 to 15. With eight used,
    // two were free and nothing happened.
    set.framesUsed = 9;
    set.grow();
    EXPECT_EQ(set.capacity, 15);
    for (int b : {0, 1}) {
        ASSERT_EQ(set.buffers[b].rowLength, 15);
        const float sign = b == 0 ? 1.0f : -1.0f;
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(set.buffers[b].rows[0][i], i < 9 ? sign * static_cast<float>(i + 1) : 0.0f) << b << " " << i;
    }
}

TEST(CTBufferSet, GrowsRowsOfFramesAndMovesAsAWhole)
{
    CTBufferSet set;
    // With 24 values per frame each frame takes a row in the first buffer, while the second keeps
    // one value per frame and so grows in row length instead.
    set.setSize(4, 4, 24);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 24; ++i)
            set.buffers[0].rows[r][i] = static_cast<float>(100 * r + i);
    // Row 3 was filled too but lies beyond the frames in use, so growth replaces its contents with
    // zeros.
    set.framesUsed = 3;
    set.grow();
    ASSERT_EQ(set.buffers[0].numRows, 8);
    EXPECT_EQ(set.buffers[0].rowLength, 24);
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 24; ++i)
            ASSERT_EQ(set.buffers[0].rows[r][i], r < 3 ? static_cast<float>(100 * r + i) : 0.0f);
    EXPECT_EQ(set.buffers[1].rowLength, 8);

    CTBufferSet taken;
    // The source is read again below on purpose: the move has to leave it empty, or both sets
    // would release the same rows.
    taken = std::move(set);
    EXPECT_EQ(taken.capacity, 8);
    EXPECT_EQ(taken.framesUsed, 3);
    EXPECT_EQ(taken.buffers[0].rows[2][5], 205.0f);
    EXPECT_EQ(set.buffers[0].rows, nullptr);
    EXPECT_EQ(set.capacity, 0);
}

TEST(FrameVector, ResizeReleaseAndSum)
{
    Vector v;
    v.resize(0, true);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_FALSE(v.owns);

    v.resize(3, true);
    ASSERT_TRUE(v.owns);
    EXPECT_EQ(v.getSum(), 0.0f);
    // Neighbouring floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8 and the last term
    // cancels it.
    v[0] = 1e8f, v[1] = 1.0f, v[2] = -1e8f;
    EXPECT_EQ(v.getSum(), 0.0f); // single precision, in index order: the 1 is lost
    v.release();
    EXPECT_EQ(v.count, 0);
    EXPECT_FALSE(v.owns);

    CTVector<int> ints;
    ints.resize(4, true);
    ints[3] = 7;
    EXPECT_EQ(ints.getSum(), 7);

    float longer[5] = {1, 2, 3, 4, 5};
    {
        // Borrows the middle three values, 2 + 3 + 4 = 9, from an array on the stack that must not
        // be freed.
        Vector::Section section(longer + 1, 3);
        EXPECT_FALSE(section.owns);
        EXPECT_EQ(section.getSum(), 9.0f);
    }
    EXPECT_EQ(longer[1], 2.0f); // a section never frees what it borrows
}

TEST(FrameComplexVector, InterleavedStorageAndWeightedSum)
{
    ComplexVector c;
    // Three values share one array of six floats; real and imaginary parts start one float apart
    // and each advance by two.
    c.setSize(3);
    ASSERT_EQ(c.count, 3);
    EXPECT_EQ(c.re, c.storage);
    EXPECT_EQ(c.im, c.storage + 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.storage[i], 0.0f);
    for (int i = 0; i < 3; ++i) {
        auto [re, im] = c.at(i);
        *re = static_cast<float>(i + 1);
        *im = static_cast<float>(10 * (i + 1));
    }
    EXPECT_EQ(c.storage[4], 3.0f);
    EXPECT_EQ(c.storage[5], 30.0f);

    Vector w;
    w.resize(2, false);
    w[0] = 2.0f, w[1] = 0.5f;
    // The two weights decide how many values take part: 2 * 1 + 0.5 * 2 = 3 and 2 * 10 + 0.5 * 20
    // = 30.
    EXPECT_EQ(c.weightedSum(w), std::complex<float>(2 + 1, 20 + 10)); // third value unused
    // More weights than values gives zero instead of reading past the third value.
    w.resize(5, true);
    EXPECT_EQ(c.weightedSum(w), std::complex<float>(0, 0));
    w.release();
    EXPECT_EQ(c.weightedSum(w), std::complex<float>(0, 0));

    // Two floats for each value come to 2147483632 bytes, 16 below 2^31. After the refusal the
    // vector is empty and no longer holds its former three values.
    EXPECT_THROW(c.setSize(268435454u), std::bad_alloc);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.storage, nullptr);
    c.setSize(0);
    EXPECT_EQ(c.re, nullptr);
}
