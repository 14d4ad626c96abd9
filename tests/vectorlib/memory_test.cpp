/*
 * Tests the allocator, then the clears and copies of the AVX, SSE4.1 and SSE3 builds, calling each
 * build's functions through tables of function pointers. A typical case places its bytes at a
 * chosen offset in an Arena, runs the routine, then compares the written range and checks that the
 * guard bytes around it are unchanged. Tests that depend on a build first ask whether the
 * processor can run it and skip otherwise. The allocator tests replace the global hooks with
 * recording ones and restore them afterwards. The last test compares decoded cache tables entry by
 * entry.
 */
#include "build_table.h"
#include "guarded_arena.h"

#include "vectorlib/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- allocation ------------------------------------------------------------------

struct RecordingHooks
{
    // The hooks are plain function pointers without a context argument, so what they record has to
    // live in static members. These outlast a single test, and only refuse is reset between tests.
    static inline std::size_t lastRequest = 0;
    static inline void* lastReleased = nullptr;
    static inline bool refuse = false;

    static void* allocate(std::size_t n)
    {
        // Recorded before the refusal is decided, so that the size of a refused request can still
        // be checked.
        lastRequest = n;
        return refuse ? nullptr : std::malloc(n);
    }
    static void release(void* p)
    {
        lastReleased = p;
        std::free(p);
    }
};

// The hooks are one global object. The fixture saves the whole struct and puts it back after each
// test, otherwise later tests in the same process would still allocate through the recorder.
class AllocatorHooksReplaced : public testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = vpAllocatorHooks;
        vpAllocatorHooks.allocate = &RecordingHooks::allocate;
        vpAllocatorHooks.release = &RecordingHooks::release;
        // A test that sets refuse leaves it set. Without this reset, the next test of the fixture
        // would get null from its allocations.
        RecordingHooks::refuse = false;
    }
    void TearDown() override { vpAllocatorHooks = saved_; }

private:
    VpAllocatorHooks saved_{};
};

TEST(Allocation, RefusesSizesBelowOneAndIgnoresNull)
{
    EXPECT_EQ(vpMalloc(0), nullptr);
    EXPECT_EQ(vpMalloc(-1), nullptr);
    EXPECT_EQ(vpMalloc(INT_MIN), nullptr);
    // There is no result to check here; the test passes if the call returns.
    vpFree(nullptr);
}

TEST_F(AllocatorHooksReplaced, BlocksAre32ByteAlignedAndReleaseTheRawPointer)
{
    for (std::int32_t n : {1, 7, 31, 32, 33, 1000, 65536}) {
        void* p = vpMalloc(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
        // The 40 extra bytes cover an 8-byte raw pointer plus up to 31 bytes of rounding to the
        // next 32-byte boundary, which makes 39 at most.
        EXPECT_EQ(RecordingHooks::lastRequest, static_cast<std::size_t>(n) + 40);
        std::memset(p, 0x5A, static_cast<std::size_t>(n));  // the whole block is usable
        // The raw pointer is stored in the 8 bytes directly below the returned block. It has to be
        // read before vpFree, because the block may not be touched afterwards.
        void* raw = *(static_cast<void**>(p) - 1);
        const auto below = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(raw);
        EXPECT_GE(below, 8u);
        EXPECT_LE(below, 39u);
        vpFree(p);
        EXPECT_EQ(RecordingHooks::lastReleased, raw);
    }
}

// The size and its bookkeeping must not wrap to a small request.
TEST_F(AllocatorHooksReplaced, LargestSizeIsAskedForInFullAndFailureGivesNull)
{
    RecordingHooks::refuse = true;
    EXPECT_EQ(vpMalloc(INT_MAX), nullptr);
    // INT_MAX + 40 is 2147483687, which a signed 32-bit sum cannot hold, so this fails if the
    // addition is done before widening.
    EXPECT_EQ(RecordingHooks::lastRequest, static_cast<std::size_t>(INT_MAX) + 40);
    EXPECT_EQ(vpMalloc(64), nullptr);
}

// ---- clears and copies per build -------------------------------------------------

struct MemoryBuild
{
    const char* name;
    VpCpuFeatureMask required;
    VpStatus (*zeroF32)(float*, std::int32_t) noexcept;
    void* (*zeroBytes)(void*, std::int32_t) noexcept;
    VpStatus (*copyBytes)(const void*, void*, std::int32_t) noexcept;
    void (*streamingZero)(void*, std::int64_t) noexcept;
    // Null in the avx row, so callers must test it before use.
    void (*streamingCopy)(const void*, void*, std::int64_t) noexcept;  // SSE builds only
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing parameter would be
// printed as the raw bytes of the struct.
void PrintTo(const MemoryBuild& build, std::ostream* os)
{
    *os << build.name;
}

const MemoryBuild kMemoryBuilds[] = {
    {"avx", kAvxBuildNeeds, vpAvx::vpZeroF32, vpAvx::vpZeroBytes, vpAvx::vpCopyBytes,
     vpAvx::vpMemoryDetail::streamingZero, nullptr},
    {"sse41", kSse41BuildNeeds, vpSse41::vpZeroF32, vpSse41::vpZeroBytes, vpSse41::vpCopyBytes,
     vpSse41::vpMemoryDetail::streamingZero, vpSse41::vpMemoryDetail::streamingCopy},
    {"sse3", kSse3BuildNeeds, vpSse3::vpZeroF32, vpSse3::vpZeroBytes, vpSse3::vpCopyBytes,
     vpSse3::vpMemoryDetail::streamingZero, vpSse3::vpMemoryDetail::streamingCopy},
};

// Sizes around every threshold of the clears and copies, up to 4 MiB and a bit.
const std::int32_t kSizes[] = {1,     3,     7,     8,     15,     16,     17,          63,          64,
                               65,    255,   256,   257,   1000,   16383,  16384,       32767,       32768,
                               70001, 524288, 524289, 1048576 + 17, 4194304 + 3};

bool allZero(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Neighbouring bytes differ by 7, and each block of 256 is shifted by a further 13: byte 0 is 1,
// byte 1 is 8, byte 256 is 14. A copy displaced by a whole block therefore still fails the
// comparison. The sequence repeats only after 65536 bytes.
std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(i * 7 + (i >> 8) * 13 + 1);
    return out;
}

class MemoryTest : public testing::TestWithParam<MemoryBuild>
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so no function of an
        // unsupported build is called.
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // Clears n bytes at `offset` from a 64-byte boundary with `clear` and checks
    // exactly those bytes became zero.
    template <class Clear>
    void checkClear(std::size_t n, std::size_t offset, Clear clear)
    {
        Arena arena(n);
        unsigned char* p = arena.at(offset);
        clear(p, n);
        // A failed ASSERT returns from this helper only; the loops of the calling test carry on
        // with their next size and offset.
        ASSERT_TRUE(allZero(p, n)) << "size " << n << ", offset " << offset;
        ASSERT_TRUE(arena.guardIntactOutside(p, n)) << "size " << n << ", offset " << offset;
    }

    template <class Copy>
    void checkCopy(std::size_t n, std::size_t srcOffset, std::size_t dstOffset, Copy copy)
    {
        // Built once per instantiation of the template, that is once for each copy lambda passed
        // in, and then shared by all sizes and builds. Its 8 MiB bound the sizes that can be
        // tested, which the next check enforces before data is read.
        static const std::vector<unsigned char> data = pattern(8 * 1024 * 1024);
        ASSERT_LE(n, data.size());
        Arena in(n);
        Arena out(n);
        std::memcpy(in.at(srcOffset), data.data(), n);
        copy(in.at(srcOffset), out.at(dstOffset), n);
        ASSERT_EQ(std::memcmp(out.at(dstOffset), data.data(), n), 0)
            << "size " << n << ", src offset " << srcOffset << ", dst offset " << dstOffset;
        ASSERT_TRUE(out.guardIntactOutside(out.at(dstOffset), n))
            << "size " << n << ", src offset " << srcOffset << ", dst offset " << dstOffset;
        ASSERT_EQ(std::memcmp(in.at(srcOffset), data.data(), n), 0) << "the source changed";
    }
};

TEST_P(MemoryTest, ChecksComeFirstAndWriteNothing)
{
    const MemoryBuild& b = GetParam();
    float f[2] = {1, 2};
    // Both arguments are wrong here, and the null pointer is the error reported. This pins the
    // order of the checks, as the null destination with length 0 does for copies below.
    EXPECT_EQ(b.zeroF32(nullptr, 0), vpErrNullPointer);
    EXPECT_EQ(b.zeroF32(f, 0), vpErrLength);
    EXPECT_EQ(b.zeroF32(f, -5), vpErrLength);
    EXPECT_EQ(f[0], 1.0f);

    char src[4] = {1, 2, 3, 4};
    char dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(b.copyBytes(nullptr, dst, 4), vpErrNullPointer);
    EXPECT_EQ(b.copyBytes(src, nullptr, 0), vpErrNullPointer);
    EXPECT_EQ(b.copyBytes(src, dst, 0), vpErrLength);
    EXPECT_EQ(b.copyBytes(src, dst, -1), vpErrLength);
    for (char c : dst)
        EXPECT_EQ(c, 9);
}

TEST_P(MemoryTest, FloatClearCoversExactlyItsElements)
{
    const MemoryBuild& b = GetParam();
    // Around the AVX build's 2 MiB switch and the pieces of the small clears.
    for (std::int32_t len : {1, 5, 7, 8, 9, 63, 64, 65, 1000, 8191, 524288, 524289}) {
        // The offsets are multiples of 4 because a float pointer must stay aligned to its element.
        // The length 524288 is exactly 2 MiB of floats, and 524289 is one element beyond it.
        for (std::size_t offset : {0, 4, 8, 12, 16, 20, 28}) {
            // The lambda has to return void for ASSERT_EQ to compile inside it.
            checkClear(4 * static_cast<std::size_t>(len), offset, [&](unsigned char* p, std::size_t) {
                ASSERT_EQ(b.zeroF32(reinterpret_cast<float*>(p), len), vpOk);
            });
        }
    }
}

TEST_P(MemoryTest, ByteClearAtSixteenAlignments)
{
    const MemoryBuild& b = GetParam();
    for (std::int32_t n : kSizes) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            checkClear(static_cast<std::size_t>(n), offset, [&](unsigned char* p, std::size_t size) {
                ASSERT_EQ(b.zeroBytes(p, static_cast<std::int32_t>(size)), p);
            });
        }
    }
}

TEST_P(MemoryTest, CopyAtSixteenRelativeAlignments)
{
    const MemoryBuild& b = GetParam();
    for (std::int32_t n : kSizes) {
        for (std::size_t shift = 0; shift < 16; ++shift) {
            auto copy = [&](const unsigned char* s, unsigned char* d, std::size_t size) {
                ASSERT_EQ(b.copyBytes(s, d, static_cast<std::int32_t>(size)), vpOk);
            };
            checkCopy(static_cast<std::size_t>(n), 0, shift, copy);
            // Leaves out the two largest sizes, 1048593 and 4194307, which run only with an
            // aligned source.
            if (n < 1000000) {
                checkCopy(static_cast<std::size_t>(n), shift, 0, copy);
                // Here the source is never 16-byte aligned, while the destination passes through
                // all sixteen positions.
                checkCopy(static_cast<std::size_t>(n), 3, 16 + shift, copy);
            }
        }
    }
}

// Aligned copies run forwards or from the end by the page offsets of source and
// destination; every choice copies the same bytes.
TEST_P(MemoryTest, CopyDirectionDoesNotChangeTheBytes)
{
    const MemoryBuild& b = GetParam();
    for (std::int32_t n : {100, 5000, 20000}) {
        for (std::size_t distance : {0, 16, 160, 176, 512, 3936, 4000, 4064}) {
            // The source lies whole pages plus `distance` bytes above the destination.
            const std::size_t size = static_cast<std::size_t>(n);
            // Rounds up to leave at least one whole page between the two ranges, so they cannot
            // overlap. For size 5000 and distance 160 the gap is (1 + 2) * 4096 + 160 = 12448,
            // which puts the source 160 bytes further into its page than the destination.
            const std::size_t gap = (size / 4096 + 2) * 4096 + distance;
            const std::vector<unsigned char> data = pattern(size);
            // Both ranges share one arena, since the page distance between two separate arenas
            // would depend on where each was allocated.
            Arena arena(gap + size);
            unsigned char* dst = arena.at(0);
            unsigned char* src = arena.at(gap);
            std::memcpy(src, data.data(), size);
            ASSERT_EQ(b.copyBytes(src, dst, n), vpOk);
            ASSERT_EQ(std::memcmp(dst, data.data(), size), 0) << "size " << n << ", distance " << distance;
            for (std::size_t i = size; i < gap; ++i)
                ASSERT_EQ(dst[i], Arena::kGuard) << "wrote past the destination, distance " << distance;
        }
    }
}

// The non-temporal paths run only on processors that report their caches, so
// they are driven directly here.
TEST_P(MemoryTest, StreamingPathsWriteExactlyTheirBytes)
{
    const MemoryBuild& b = GetParam();
    for (std::size_t n : {64, 65, 127, 1000, 262144 + 77, 2 * 262144 + 4093}) {
        for (std::size_t offset : {0, 1, 8, 15, 16, 33, 63}) {
            checkClear(n, offset, [&](unsigned char* p, std::size_t size) {
                b.streamingZero(p, static_cast<std::int64_t>(size));
            });
            // The destination offset is 0, 16 or 32 depending on the source offset: source offset
            // 8 gives 16 * 2 = 32, and 33 gives 0.
            if (b.streamingCopy != nullptr) {
                // The copy's destination is 16-byte aligned by its caller.
                checkCopy(n, offset, 16 * (offset % 3), [&](const unsigned char* s, unsigned char* d, std::size_t size) {
                    b.streamingCopy(s, d, static_cast<std::int64_t>(size));
                });
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, MemoryTest, testing::ValuesIn(kMemoryBuilds), BuildName());

// ---- the copy pieces that callers reach directly --------------------------------

struct CopyPiece
{
    const char* name;
    VpCpuFeatureMask required;
    void* (*copy)(const void*, void*, std::int32_t) noexcept;
};

void PrintTo(const CopyPiece& piece, std::ostream* os)
{
    *os << piece.name;
}

const CopyPiece kCopyPieces[] = {
    {"avxUnrolled", kAvxBuildNeeds, vpAvx::vpCopyBytesUnrolled},
    {"avxBulk", kAvxBuildNeeds, vpAvx::vpCopyBytesBulk},
    {"sse41Kernel", kSse41BuildNeeds, vpSse41::vpCopyBytesKernel},
    {"sse3Kernel", kSse3BuildNeeds, vpSse3::vpCopyBytesKernel},
};

class CopyPieceTest : public testing::TestWithParam<CopyPiece>
{
};

// Every piece copies any count from 1 up, at any relative alignment, whichever
// side of the front end's switch its count lies.
TEST_P(CopyPieceTest, CopiesExactlyTheGivenBytes)
{
    if (!processorRuns(GetParam().required))
        GTEST_SKIP();
    // Goes through every count from 1 to 70, then in steps of 23 through 93, 116 and so on, ending
    // exactly at 300.
    for (std::size_t n = 1; n <= 300; n += (n < 70 ? 1 : 23)) {
        for (std::size_t srcOffset : {0, 1, 2, 4, 8}) {
            for (std::size_t dstOffset = 0; dstOffset < 16; ++dstOffset) {
                const std::vector<unsigned char> data = pattern(n);
                Arena in(n);
                Arena out(n);
                std::memcpy(in.at(srcOffset), data.data(), n);
                ASSERT_EQ(GetParam().copy(in.at(srcOffset), out.at(dstOffset), static_cast<std::int32_t>(n)),
                          out.at(dstOffset));
                ASSERT_EQ(std::memcmp(out.at(dstOffset), data.data(), n), 0) << n << " " << dstOffset;
                ASSERT_TRUE(out.guardIntactOutside(out.at(dstOffset), n)) << n << " " << dstOffset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, CopyPieceTest, testing::ValuesIn(kCopyPieces), BuildName());

// The unchecked routines pick their pieces by the bits of the count; a count
// below 1 must not turn into a write of hundreds of bytes.
TEST_P(CopyPieceTest, CopiesNothingForCountsBelowOne)
{
    if (!processorRuns(GetParam().required))
        GTEST_SKIP();
    const std::vector<unsigned char> data = pattern(512);
    for (std::int32_t n : {0, -1, -200}) {
        Arena out(16);
        ASSERT_EQ(GetParam().copy(data.data(), out.at(0), n), out.at(0));
        // An empty permitted range means that no byte of the arena may have changed, including the
        // 16 it was created for.
        ASSERT_TRUE(out.guardIntactOutside(out.at(0), 0)) << n;
    }
}

TEST_P(MemoryTest, ByteClearsDoNothingForCountsBelowOne)
{
    for (std::int32_t n : {0, -1, -200}) {
        Arena arena(16);
        ASSERT_EQ(GetParam().zeroBytes(arena.at(0), n), arena.at(0));
        ASSERT_TRUE(arena.guardIntactOutside(arena.at(0), 0)) << n;
        // The table has no field for this AVX-only clear, so its row is picked by name. The
        // std::string makes this a comparison of text and not of two addresses.
        if (std::string(GetParam().name) == "avx") {
            ASSERT_EQ(vpAvx::vpZeroBytesNoStream(arena.at(0), n), arena.at(0));
            ASSERT_TRUE(arena.guardIntactOutside(arena.at(0), 0)) << n;
        }
    }
}

TEST(CopyPieces, AvxBulkKeepsTheDirectionFlagClear)
{
    if (!processorRuns(kAvxBuildNeeds))
        GTEST_SKIP();
    std::vector<unsigned char> src = pattern(40000);
    std::vector<unsigned char> dst(40000);
    vpAvx::vpCopyBytesBulk(src.data() + 1, dst.data() + 1, 39999);
    std::uint64_t flags;
    // Copies the processor's flags register through the stack into a variable. Bit 10, mask 0x400,
    // is the direction flag; the calling convention requires it clear on return, because string
    // instructions run backwards while it is set.
    asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
    EXPECT_EQ(flags & 0x400, 0u);
    EXPECT_EQ(std::memcmp(src.data() + 1, dst.data() + 1, 39999), 0);
}

TEST(CopyPieces, AvxNoStreamClearAtAllAlignments)
{
    if (!processorRuns(kAvxBuildNeeds))
        GTEST_SKIP();
    for (std::int32_t n : kSizes) {
        // Steps of 5 visit 0, 5, 10 and so on up to 30, mixing odd and even positions within 32
        // bytes.
        for (std::size_t offset = 0; offset < 32; offset += 5) {
            Arena arena(static_cast<std::size_t>(n));
            unsigned char* p = arena.at(offset);
            ASSERT_EQ(vpAvx::vpZeroBytesNoStream(p, n), p);
            ASSERT_TRUE(allZero(p, static_cast<std::size_t>(n)));
            ASSERT_TRUE(arena.guardIntactOutside(p, static_cast<std::size_t>(n))) << n << " " << offset;
        }
    }
}

// The SSE builds carry the leaf-2 cache table byte-coded; decoded it must be the
// processor query's table from 24 MiB down to 512 KiB.
TEST(CacheTable, ByteCodedCopyDecodesToTheQueryTable)
{
    for (const VpCacheDescriptorSize* table :
         {vpSse41::vpMemoryDetail::descriptorCodeTable(), vpSse3::vpMemoryDetail::descriptorCodeTable()}) {
        // Declared outside the loop because its final value, the number of entries before the zero
        // descriptor, is checked below.
        int i = 0;
        for (; table[i].descriptor != 0; ++i) {
            EXPECT_EQ(table[i].descriptor, vpCacheDescriptorSizes[i].descriptor) << i;
            EXPECT_EQ(table[i].bytes, vpCacheDescriptorSizes[i].bytes) << i;
        }
        EXPECT_EQ(i, 43);
        // Entry 43 of the query table is 384 KiB, just under the 512 KiB at which the coded table
        // ends.
        EXPECT_EQ(vpCacheDescriptorSizes[43].bytes, 384 * 1024) << "the first entry left out";
    }
}

}  // namespace
