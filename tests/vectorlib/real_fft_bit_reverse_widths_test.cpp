// Bit-reverse permutations of 4-, 8- and 16-byte elements, from the group
// table and from the swap table, in place and into a separate destination,
// against a plain element-by-element reversal; and the row-pair copies of the
// SSE builds against a model of their layout.

#include "guarded_arena.h"
#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One member: element width, table kind, form, and the call with untyped
// pointers (in-place members are called on dst, which holds the input).
using Call = void (*)(const void* src, void* dst, std::int64_t count, const std::int32_t* table);

enum class TableKind
{
    Group,
    Swap,
};

struct Member
{
    const char* name;
    int bytes;
    TableKind table;
    bool inPlace;
    Call call;
};

#define IN_PLACE(ns, fn, T, width, kind)                                                           \
    Member                                                                                        \
    {                                                                                             \
        #fn, width, kind, true, [](const void*, void* d, std::int64_t n, const std::int32_t* t) {  \
            ns::fn(static_cast<T*>(d), n, t);                                                     \
        }                                                                                         \
    }
#define COPY(ns, fn, T, width, kind)                                                               \
    Member                                                                                        \
    {                                                                                             \
        #fn, width, kind, false, [](const void* s, void* d, std::int64_t n, const std::int32_t* t) { \
            ns::fn(static_cast<const T*>(s), static_cast<T*>(d), n, t);                           \
        }                                                                                         \
    }
#define MEMBERS(ns)                                                                                \
    {                                                                                             \
        IN_PLACE(ns, fftBitReverseInPlaceF32, float, 4, TableKind::Group),                        \
            COPY(ns, fftBitReverseF32, float, 4, TableKind::Group),                               \
            IN_PLACE(ns, fftBitReverseInPlaceF64, double, 8, TableKind::Group),                   \
            COPY(ns, fftBitReverseF64, double, 8, TableKind::Group),                              \
            IN_PLACE(ns, fftBitReverseInPlaceFc64, VpComplexF64, 16, TableKind::Group),           \
            COPY(ns, fftBitReverseFc64, VpComplexF64, 16, TableKind::Group),                      \
            IN_PLACE(ns, fftBitReverseSwapInPlaceS32, std::int32_t, 4, TableKind::Swap),          \
            IN_PLACE(ns, fftBitReverseSwapInPlaceF32, float, 4, TableKind::Swap),                 \
            COPY(ns, fftBitReverseSwapS32, std::int32_t, 4, TableKind::Swap),                     \
            IN_PLACE(ns, fftBitReverseSwapInPlaceSc32, VpComplexS32, 8, TableKind::Swap),         \
            COPY(ns, fftBitReverseSwapSc32, VpComplexS32, 8, TableKind::Swap),                    \
            IN_PLACE(ns, fftBitReverseSwapInPlaceF64, double, 8, TableKind::Swap),                \
            IN_PLACE(ns, fftBitReverseSwapInPlaceFc64, VpComplexF64, 16, TableKind::Swap),        \
    }

struct PermutationBuild
{
    const char* name;
    VpCpuFeatureMask required;
    std::vector<Member> members;
};

void PrintTo(const PermutationBuild& b, std::ostream* os)
{
    *os << b.name;
}

const PermutationBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, MEMBERS(vpAvx)},
    {"sse41", kSse41BuildNeeds, MEMBERS(vpSse41)},
    {"sse3", kSse3BuildNeeds, MEMBERS(vpSse3)},
};

#undef MEMBERS
#undef COPY
#undef IN_PLACE

// Group table for 2^bits elements: entry j = 8 rev(j) over bits - 4 bits.
std::vector<std::int32_t> groupTable(int bits)
{
    const std::size_t groups = bits >= 4 ? std::size_t{1} << (bits - 4) : 0;
    std::vector<std::int32_t> t(groups);
    for (std::size_t j = 0; j < groups; ++j)
        t[j] = static_cast<std::int32_t>(8 * fftref::reverseBits(static_cast<std::uint32_t>(j), bits - 4));
    return t;
}

std::vector<std::int32_t> swapTable(int bits)
{
    std::vector<std::int32_t> t((std::size_t{1} << bits) / 4 + 16, -1);
    fftMakeBitReversePairList(bits, t.data());
    return t;
}

// Element i of the result holds element rev(i) of the input.
template <int Bytes>
void reverseInto(const unsigned char* x, unsigned char* out, std::size_t n, int bits)
{
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(out + i * Bytes, x + fftref::reverseBits(static_cast<std::uint32_t>(i), bits) * Bytes, Bytes);
}

std::vector<unsigned char> reversedElements(const std::vector<unsigned char>& x, int bytes, int bits)
{
    std::vector<unsigned char> out(x.size());
    const std::size_t n = x.size() / bytes;
    if (bytes == 4)
        reverseInto<4>(x.data(), out.data(), n, bits);
    else if (bytes == 8)
        reverseInto<8>(x.data(), out.data(), n, bits);
    else
        reverseInto<16>(x.data(), out.data(), n, bits);
    return out;
}

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t word = rng();
        std::memcpy(&v[i], &word, std::min<std::size_t>(8, n - i));
    }
    return v;
}

class BitReverseWidths : public testing::TestWithParam<PermutationBuild>
{
protected:
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }
};

// Every member for 2^0 ... 2^20 elements (the group-table members from 2^3),
// both sides of the copies' change of walk included; up to 2^12 elements at
// 16-byte boundaries and 2, 4, 8 and 12 bytes off them, with guards around.  Tables below their
// sizes are null: 8 elements (group table), fewer than 4 in place and fewer
// than 8 copied (swap table) read none.  Nothing outside the destination is
// written, and a copy leaves its source alone.
TEST_P(BitReverseWidths, EveryMemberReversesEveryIndex)
{
    std::vector<unsigned char> src, dst;
    for (int bits = 0; bits <= 20; ++bits) {
        const std::size_t n = std::size_t{1} << bits;
        const std::vector<std::int32_t> tables[2] = {groupTable(bits), swapTable(std::max(bits, 2))};
        for (const int bytes : {4, 8, 16}) {
            const std::size_t size = n * bytes;
            const std::vector<unsigned char> x = randomBytes(size, 11 * bits + bytes);
            const std::vector<unsigned char> expected = reversedElements(x, bytes, bits);
            for (const Member& member : GetParam().members) {
                const bool group = member.table == TableKind::Group;
                if (member.bytes != bytes || (group && bits < 3))
                    continue;
                const bool tableRead = group ? n > 8 : (member.inPlace ? n >= 4 : n >= 8);
                const std::int32_t* table = tableRead ? tables[group ? 0 : 1].data() : nullptr;
                if (bits > 12) {
                    // Large sizes: plain buffers (the sanitizer build watches their bounds).
                    src = x;
                    if (member.inPlace)
                        dst = x;
                    else
                        dst.assign(size, 0);
                    member.call(src.data(), dst.data(), static_cast<std::int64_t>(n), table);
                    ASSERT_TRUE(dst == expected) << member.name << ", " << n << " elements";
                    EXPECT_TRUE(src == x) << member.name << " wrote its source";
                    continue;
                }
                for (const std::size_t offset : {0, 2, 4, 8, 12}) {
                    Arena in(size), out(size);
                    std::memcpy(in.at(offset), x.data(), size);
                    if (member.inPlace)
                        std::memcpy(out.at(offset), x.data(), size);
                    const std::size_t outOffset = member.inPlace ? offset : (offset + 4) % 16;
                    member.call(in.at(offset), out.at(outOffset), static_cast<std::int64_t>(n), table);
                    ASSERT_EQ(std::memcmp(out.at(outOffset), expected.data(), size), 0)
                        << member.name << ", " << n << " elements, offset " << offset;
                    EXPECT_TRUE(out.guardIntactOutside(out.at(outOffset), size)) << member.name << ", " << n;
                    EXPECT_EQ(std::memcmp(in.at(offset), x.data(), size), 0) << member.name << " wrote its source";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BitReverseWidths, testing::ValuesIn(kBuilds), BuildName());

// The swap table's layout, on the example of 32 elements: the pairs (4k,
// 4 rev(k)) with k < rev(k), a 0, the self-reversed 4k from the top down, a 0.
TEST(BitReverseSwapTable, ThirtyTwoElements)
{
    std::vector<std::int32_t> t(8 + 16, -1);
    fftMakeBitReversePairList(5, t.data());
    EXPECT_EQ(std::vector<std::int32_t>(t.begin(), t.begin() + 9),
              (std::vector<std::int32_t>{4, 16, 12, 24, 0, 28, 20, 8, 0}));
}

// Row-pair copies (SSE builds): per pass, steps of 8 floats of each row (the
// width rounded up to whole steps) as rowA[0..3], rowB[0..3], rowA[4..7],
// rowB[4..7]; the rows advance by the stride per pass, the merged buffer is
// written exactly.  Splitting it back restores the rows.
TEST(RowPairCopies, MergeAndSplitFollowTheLayout)
{
    using Merge = decltype(&vpSse41::fftBlockMergeRowPair);
    using Split = decltype(&vpSse41::fftBlockSplitRowPair);
    struct Copies
    {
        const char* name;
        VpCpuFeatureMask required;
        Merge merge;
        Split split;
    };
    const Copies builds[] = {
        {"sse41", kSse41BuildNeeds, vpSse41::fftBlockMergeRowPair, vpSse41::fftBlockSplitRowPair},
        {"sse3", kSse3BuildNeeds, vpSse3::fftBlockMergeRowPair, vpSse3::fftBlockSplitRowPair},
    };
    struct Case
    {
        std::int32_t rows;
        std::int32_t width;
        std::int64_t stride;
        std::size_t rowOffset;  // bytes past a 64-byte boundary
    };
    const Case cases[] = {{2, 5, 40, 0}, {1, 1, 8, 4}, {3, 16, 20, 12}, {4, 17, 64, 8}};
    for (const Copies& b : builds) {
        if (!processorRuns(b.required))
            continue;
        for (const Case& c : cases) {
            const std::size_t steps = (static_cast<std::size_t>(c.width) + 7) / 8;
            const std::size_t rowFloats = static_cast<std::size_t>(c.stride) * (c.rows - 1) + 8 * steps;
            const std::size_t outFloats = static_cast<std::size_t>(c.rows) * 16 * steps;
            Arena a(rowFloats * 4), bRows(rowFloats * 4), merged(outFloats * 4);
            const std::vector<float> rowA = randomSignal(rowFloats, 1), rowB = randomSignal(rowFloats, 2);
            writeFloats(a.floatsAt(c.rowOffset), rowA);
            writeFloats(bRows.floatsAt(c.rowOffset), rowB);

            b.merge(a.floatsAt(c.rowOffset), bRows.floatsAt(c.rowOffset), merged.floatsAt(0), c.stride, c.rows, c.width);
            std::vector<float> expected;
            const auto four = [&](const std::vector<float>& row, std::size_t at) {
                expected.insert(expected.end(), row.begin() + at, row.begin() + at + 4);
            };
            for (std::int32_t r = 0; r < c.rows; ++r) {
                const std::size_t base = static_cast<std::size_t>(c.stride) * r;
                for (std::size_t s = 0; s < steps; ++s) {
                    four(rowA, base + 8 * s);
                    four(rowB, base + 8 * s);
                    four(rowA, base + 8 * s + 4);
                    four(rowB, base + 8 * s + 4);
                }
            }
            EXPECT_EQ(readFloats(merged.floatsAt(0), outFloats), expected)
                << b.name << " rows " << c.rows << " width " << c.width;
            EXPECT_TRUE(merged.guardIntactOutside(merged.floatsAt(0), outFloats)) << b.name;

            Arena backA(rowFloats * 4), backB(rowFloats * 4);
            b.split(backA.floatsAt(c.rowOffset), backB.floatsAt(c.rowOffset), merged.floatsAt(0), c.stride, c.rows,
                    c.width);
            for (std::int32_t r = 0; r < c.rows; ++r) {
                const std::size_t base = static_cast<std::size_t>(c.stride) * r;
                const std::size_t count = 8 * steps;
                EXPECT_EQ(readFloats(backA.floatsAt(c.rowOffset) + base, count),
                          std::vector<float>(rowA.begin() + base, rowA.begin() + base + count))
                    << b.name << " row A, pass " << r;
                EXPECT_EQ(readFloats(backB.floatsAt(c.rowOffset) + base, count),
                          std::vector<float>(rowB.begin() + base, rowB.begin() + base + count))
                    << b.name << " row B, pass " << r;
            }
        }
    }
}

}  // namespace
