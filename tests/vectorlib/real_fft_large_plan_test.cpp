// The large-order path's pieces in every build: the sizes and the plan that
// set-up writes, the column-block moves and the butterfly passes.

#include "real_fft_dft.h"
#include "real_fft_large_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Cd = std::complex<double>;

// Checks the large-order path piece by piece, so that a failure points to one stage. The first
// tests go through getSize and FftSetup and compare the sizes, offsets and level twiddles in the
// spec with levelShape and worked numbers. The others call the internal kernels from largeKernels
// directly: gather and scatter on random rectangles, and the radix-4 and radix-8 passes against a
// double-precision model. Blocks and tables share one format, split blocks of V real parts
// followed by V imaginary parts, and V differs between the builds.
class RealFftLargePlan : public ::testing::TestWithParam<FftBuild>
{
};

TEST_P(RealFftLargePlan, SizesOfTheLargeOrders)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // The plan's work is eight bytes for each value of the base transform, which is found by
    // taking off the split of each level. AVX order 29 starts at L = 28; split 8 leaves 20, still
    // above the largest base of 18, and split 4 leaves 16, so the work is 8 * 2^16 = 524288.
    // getSize adds 32 bytes to it and asks for N + 64 bytes of init buffer.
    const struct
    {
        FftKind kind;
        std::int32_t order;
        std::int32_t planSpec, planWork;
        std::int32_t spec, init, work;
    } rows[] = {
        {FftKind::Avx, 20, 2363968, 262144, 2384640, 1048640, 262176},
        {FftKind::Avx, 29, 1078726720, 524288, 1080840448, 536870976, 524320},
        {FftKind::Sse4, 19, 1441856, 131072, 3539200, 524352, 131104},
        {FftKind::Sse3, 18, 720960, 65536, 1769728, 262208, 65568},
        {FftKind::Sse3, 22, 8656960, 262144, 8689920, 4194368, 262176},
    };
    for (const auto& row : rows) {
        if (row.kind != build.kind)
            continue;
        std::int32_t spec = -1, init = -1, work = -1;
        // The plan counts complex values, half as many as the real samples, hence order - 1.
        largeKernels(build).largeSizes(row.order - 1, &spec, &init, &work);
        EXPECT_EQ(spec, row.planSpec) << row.order;
        EXPECT_EQ(init, 0) << row.order;
        EXPECT_EQ(work, row.planWork) << row.order;
        ASSERT_EQ(build.getSize(row.order, 8, 1, &spec, &init, &work), vpOk) << row.order;
        EXPECT_EQ(spec, row.spec) << row.order;
        EXPECT_EQ(init, row.init) << row.order;
        EXPECT_EQ(work, row.work) << row.order;
    }
    // Every large order is available.
    for (std::int32_t order = firstLargeOrder(build); order <= 29; ++order) {
        std::int32_t spec = -1, init = -1, work = -1;
        ASSERT_EQ(build.getSize(order, 1, 1, &spec, &init, &work), vpOk) << order;
        // 65568 is the smallest work size among the builds: 8 * 2^13 + 32, for SSE3 at order 18.
        EXPECT_GE(work, 65568) << order;
    }
}

TEST_P(RealFftLargePlan, SetUpPlacesThePlanAsTheSizesSay)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // The SSE4.1 row can be traced. L = 18 with split 4 leaves a base of order 14, whose twiddles
    // take 8 * 2^14 = 131072 bytes: 262304 + 131072 = 393376. The level table takes 4 * 2^18 =
    // 1048576 bytes and ends at 1441952, where the forward recombination table starts.
    const struct
    {
        FftKind kind;
        std::int32_t order;
        std::int64_t twiddles, levelTable, forwardRecombination;  // -1: not checked
        std::int32_t workBytes;
    } rows[] = {
        {FftKind::Avx, 20, 4768, 4768 + 262144, -1, 262144},
        {FftKind::Sse4, 19, 262304, 393376, 1441952, 131072},
        {FftKind::Sse3, 18, -1, -1, -1, 65536},  // from the base order, not the blocks
    };
    for (const auto& row : rows) {
        if (row.kind != build.kind)
            continue;
        FftSetup setup(build, row.order, 8, 8);
        ASSERT_EQ(setup.status, vpOk);
        const VpRealFftSpec* spec = setup.spec;
        EXPECT_EQ(offsetIn(spec, spec->bitReverseTable), 136);
        if (row.twiddles >= 0) {
            EXPECT_EQ(offsetIn(spec, spec->twiddles), row.twiddles);
            EXPECT_EQ(offsetIn(spec, spec->levelTwiddles[0]), row.levelTable);
        }
        if (row.forwardRecombination >= 0)
            EXPECT_EQ(offsetIn(spec, spec->forwardRecombination), row.forwardRecombination);
        EXPECT_EQ(spec->workBytes, row.workBytes);
        // One split already brings these orders down to a base transform, so only the top level
        // has a table and the other pointers must be null.
        EXPECT_EQ(spec->levelTwiddles[1], nullptr);
        EXPECT_EQ(spec->levelTwiddles[2], nullptr);
        EXPECT_EQ(spec->twiddles2, nullptr);
        EXPECT_EQ(spec->twiddles2b, nullptr);
        const auto* header = reinterpret_cast<const std::uint8_t*>(spec);
        // The set-up memory starts out as 0xA5, so zeros here show that init cleared these header
        // bytes too.
        for (int b = 88; b < 112; ++b)
            EXPECT_EQ(header[b], 0) << b;
        // Nothing is written past the reported sizes.
        for (const std::uint8_t* p = setup.specMem + setup.specBytes;
             p < setup.specMemory.data() + setup.specMemory.size(); ++p)
            ASSERT_EQ(*p, 0xA5) << row.order;
        for (const std::uint8_t* p = setup.initBuf + setup.initBytes;
             p < setup.initMemory.data() + setup.initMemory.size(); ++p)
            ASSERT_EQ(*p, 0xA5) << row.order;
    }
}

// The level table of the top level, walked in the order of its layout: every
// twiddle W(q t_p, M_k) against cos and sin, the first of each stage exactly
// (1, +0), and the table's last 2^(L-s) slots untouched.
void checkTopLevelTable(const FftBuild& build, std::int32_t order)
{
    FftSetup setup(build, order, 8);
    ASSERT_EQ(setup.status, vpOk);
    const VpRealFftSpec* spec = setup.spec;
    const std::int32_t V = largeKernels(build).splitBlock;
    const std::int32_t L = order - 1;
    const LevelShape shape = levelShape(build, L);
    // d is the number of columns, which is also the length of the transforms one level down; w is
    // how many columns are worked on at a time. AVX order 20 has L = 19, split 4 and block order
    // 10, so d = 32768 and w = 64.
    const std::int64_t d = std::int64_t{1} << (L - shape.split);
    const std::int64_t w = std::int64_t{1} << (shape.blockOrder - shape.split);
    const float* p = spec->levelTwiddles[0];
    const double twoPi = 6.283185307179586;
    for (std::int64_t c0 = 0; c0 < d; c0 += w) {
        // g is the product of the radices already applied within this column block.
        std::int64_t g = 1;
        for (std::int32_t left = shape.split; left > 0;) {
            // An even remainder below 8 takes radix 4 and the others radix 8: split 4 runs as 4,
            // 4, split 6 as 4, 4, 4 and split 8 as 8, 8, 4. The last stage is therefore radix 4
            // for each of these splits.
            const std::int32_t radix = (left == 2 || left == 4 || left == 6) ? 4 : 8;
            left -= radix == 4 ? 2 : 3;
            const bool last = left == 0;
            // The transform length that this stage completes; in the last stage it is 2^L.
            const std::int64_t M = d * g * radix;
            // Only the first column block starts at t = 0. The sign is checked apart because
            // -sin(0) is -0, which the tolerance below would accept.
            if (c0 == 0) {
                EXPECT_EQ(p[0], 1.0f) << order;
                EXPECT_EQ(p[V], 0.0f) << order;
                EXPECT_FALSE(std::signbit(p[V])) << order;
            }
            // The last stage stores half of the positions and only q = 1 and 2. Earlier stages
            // store all positions and all radix - 1 factors.
            for (std::int64_t p0 = 0; p0 < (last ? g * w / 2 : g * w); p0 += V) {
                for (std::int32_t q = 1; q <= (last ? 2 : radix - 1); ++q, p += 2 * V) {
                    for (std::int32_t l = 0; l < V; ++l) {
                        const std::int64_t lane = p0 + l;
                        // A lane is a column within the block plus a row of the partial result,
                        // and rows lie d apart. With w = 64 and d = 32768, lane 70 is column c0 +
                        // 6 of row 1, so t = q * (c0 + 6 + 32768).
                        const std::int64_t t = q * (c0 + lane % w + lane / w * d);
                        const double angle = twoPi * static_cast<double>(t) / static_cast<double>(M);
                        ASSERT_NEAR(p[l], std::cos(angle), 1e-7) << order << " t " << t << " M " << M;
                        ASSERT_NEAR(p[V + l], -std::sin(angle), 1e-7) << order << " t " << t << " M " << M;
                    }
                }
            }
            g *= radix;
        }
    }
    const auto* written = reinterpret_cast<const std::uint8_t*>(p);
    const auto* end = reinterpret_cast<const std::uint8_t*>(spec->levelTwiddles[0]) + 4 * (std::int64_t{1} << L);
    // For AVX order 20 a column block writes 384 floats in its first stage and 512 in its last,
    // 896 of the 1024 it could have. The 128 left over, times 512 blocks, are 65536 floats or 8d
    // bytes.
    EXPECT_EQ(end - written, 8 * d) << order;
    for (const std::uint8_t* b = written; b < end; ++b)
        ASSERT_EQ(*b, 0xA5) << order << " byte " << (b - written);
    EXPECT_EQ(reinterpret_cast<const void*>(end), spec->forwardRecombination);
}

TEST_P(RealFftLargePlan, LevelTwiddlesFollowTheirLayout)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    // Splits 4 and 8 in every build; the SSE3 build's split 6 at order 22.
    checkTopLevelTable(build, firstLargeOrder(build));
    checkTopLevelTable(build, build.kind == FftKind::Sse3 ? 22 : 24);
}

// ---- column-block moves -----------------------------------------------

TEST_P(RealFftLargePlan, GatherAndScatterMoveExactlyTheRectangle)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& k = largeKernels(build);
    const std::int32_t V = k.splitBlock;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Strides and columns count complex values. The shapes include a stride that is no power of
    // two and one equal to the column count, which leaves no gap; nonzero offsets make the rows
    // unaligned, while the block stays aligned.
    const struct
    {
        std::int32_t stride, rows, cols;
        std::size_t offset;  // floats past a 32-byte boundary
    } shapes[] = {{64, 4, 16, 0}, {8192, 16, 64, 1}, {100, 3, 32, 2}, {48, 5, 48, 3}};
    for (const auto& s : shapes) {
        const std::size_t span = 2 * static_cast<std::size_t>(s.stride) * s.rows;
        std::vector<float> store(span + 64);
        for (float& v : store)
            v = dist(rng);
        float* rows = reinterpret_cast<float*>(FftSetup::aligned(reinterpret_cast<std::uint8_t*>(store.data()))) + s.offset;
        const std::vector<float> before = store;
        const std::size_t blockFloats = 2 * static_cast<std::size_t>(s.rows) * s.cols;
        // The data lie between -1 and 1, so -7 cannot come from them. Of the 16 extra floats
        // alignment uses at most 7, and the rest guard the block's end.
        std::vector<float> blockStore(blockFloats + 16, -7.0f);
        float* block = reinterpret_cast<float*>(FftSetup::aligned(reinterpret_cast<std::uint8_t*>(blockStore.data())));
        k.gather(rows, block, s.stride, s.rows, s.cols);
        for (std::int32_t r = 0; r < s.rows; ++r)
            ASSERT_EQ(std::memcmp(block + 2 * r * s.cols, rows + 2 * std::size_t(r) * s.stride, 8 * s.cols), 0);
        for (float* b = block + blockFloats; b < blockStore.data() + blockStore.size(); ++b)
            ASSERT_EQ(*b, -7.0f);

        // Back unchanged: the rows are as before, bit for bit.
        k.scatter(rows, block, s.stride, s.rows, s.cols, 0);
        EXPECT_EQ(std::memcmp(store.data(), before.data(), 4 * store.size()), 0) << s.stride;

        // With interleave, each split block of V values becomes V pairs, and
        // the gaps between the rows stay as they were.
        for (std::size_t f = 0; f < blockFloats; ++f)
            block[f] = static_cast<float>(f);
        k.scatter(rows, block, s.stride, s.rows, s.cols, 1);
        for (std::int32_t r = 0; r < s.rows; ++r) {
            for (std::int32_t c = 0; c < s.cols; ++c) {
                const float* got = rows + 2 * (std::size_t(r) * s.stride + c);
                // Index of the real part in the block; the imaginary part lies V further on. With
                // V = 8, row 0 and column 10 give 2 * 8 + 2 = 18 and 26.
                const std::size_t splitAt = 2 * (std::size_t(r) * s.cols + c / V * V) + c % V;
                ASSERT_EQ(got[0], static_cast<float>(splitAt)) << r << " " << c;
                ASSERT_EQ(got[1], static_cast<float>(splitAt + V)) << r << " " << c;
            }
            const float* gap = rows + 2 * (std::size_t(r) * s.stride + s.cols);
            const std::size_t gapFloats = 2 * std::size_t(s.stride - s.cols);
            ASSERT_EQ(std::memcmp(gap, before.data() + (gap - store.data()), 4 * gapFloats), 0) << r;
        }
        EXPECT_EQ(std::memcmp(store.data(), before.data(), 4 * (rows - store.data())), 0);
        const float* tail = rows + span;
        EXPECT_EQ(std::memcmp(tail, before.data() + (tail - store.data()), 4 * (store.data() + store.size() - tail)), 0);
    }
}

TEST_P(RealFftLargePlan, InterleaveCountsAsSetOnlyAsTheBuildReadsIt)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& k = largeKernels(build);
    alignas(32) float block[32];
    alignas(32) float rows[32];
    for (int f = 0; f < 32; ++f)
        block[f] = static_cast<float>(f);
    k.scatter(rows, block, 16, 1, 16, 2);
    // The AVX build takes any nonzero value as set; the SSE builds only 1.
    const bool interleaved = rows[1] != 1.0f;
    EXPECT_EQ(interleaved, build.kind == FftKind::Avx);
}

// ---- butterfly passes -------------------------------------------------

// A block of m groups of R rows of o values in split blocks of V.
struct PassBlock
{
    std::int32_t V, R, o, m;

    std::size_t floats() const { return 2 * std::size_t(m) * R * o; }
    // Index of the real part of value p in row r of group g. With V = 8, R = 4 and o = 16, re(1,
    // 2, 10) = 6 * 32 + 16 + 2 = 210, and the imaginary part is at 218.
    std::size_t re(int g, int r, int p) const
    {
        return std::size_t(g * R + r) * 2 * o + std::size_t(p / V) * 2 * V + p % V;
    }
    Cd at(const std::vector<float>& b, int g, int r, int p) const
    {
        return {b[re(g, r, p)], b[re(g, r, p) + V]};
    }
};

// Reverses the two or three bits of j, because the passes take their input rows in bit-reversed
// order: for R = 8, leg 1 is read from row 4 and leg 3 from row 6.
int reverseLeg(int R, int j)
{
    return R == 4 ? (((j & 1) << 1) | (j >> 1)) : (((j & 1) << 2) | (j & 2) | (j >> 2));
}

// y_k = sum_j x_rev(j) t_j w^(jk), w = e^(-+2 pi i/R); the inverse takes
// conj(t_j).
std::vector<Cd> modelPass(const PassBlock& s, const std::vector<float>& b, int g, int p,
                          const std::vector<Cd>& t, bool inverse)
{
    const double pi = 3.14159265358979323846;
    std::vector<Cd> y(s.R);
    for (int k = 0; k < s.R; ++k) {
        for (int j = 0; j < s.R; ++j) {
            // Leg 0 has no factor, which is why the tables hold R - 1 of them for each position.
            const Cd tj = j == 0 ? Cd(1) : (inverse ? std::conj(t[j]) : t[j]);
            const double angle = (inverse ? 2 : -2) * pi * j * k / s.R;
            y[k] += s.at(b, g, reverseLeg(s.R, j), p) * tj * std::polar(1.0, angle);
        }
    }
    return y;
}

// The passes work in place, so the model needs the copy made beforehand. The limit of 4e-6 is
// absolute and so relies on inputs of moderate size.
void expectPassMatches(const PassBlock& s, const std::vector<float>& before, const std::vector<float>& after,
                       const std::function<Cd(int p, int j)>& twiddle, bool inverse)
{
    for (int g = 0; g < s.m; ++g) {
        for (int p = 0; p < s.o; ++p) {
            std::vector<Cd> t(s.R);
            for (int j = 1; j < s.R; ++j)
                t[j] = twiddle(p, j);
            const auto y = modelPass(s, before, g, p, t, inverse);
            for (int k = 0; k < s.R; ++k)
                ASSERT_LT(std::abs(s.at(after, g, k, p) - y[k]), 4e-6)
                    << "R " << s.R << " o " << s.o << " m " << s.m << " g " << g << " p " << p << " k " << k;
        }
    }
}

TEST_P(RealFftLargePlan, GeneralPassesMatchTheButterflyModel)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& k = largeKernels(build);
    const std::int32_t V = k.splitBlock;
    // The radix-4 cases all have more than one group; a single group is tested separately, with
    // the shorter table of a last stage.
    const struct
    {
        int R, runs, m;  // span o = runs * V
    } cases[] = {{8, 1, 1}, {8, 2, 3}, {8, 4, 2}, {4, 1, 2}, {4, 4, 5}};
    unsigned seed = 1;
    for (const auto& c : cases) {
        const PassBlock s{V, c.R, c.runs * V, c.m};
        // A twiddle block of unit values at random angles.
        std::vector<float> tw(2 * std::size_t(s.o) * (s.R - 1));
        std::vector<double> angles = [&] {
            std::vector<double> a(tw.size() / 2);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<double> dist(-3.2, 3.2);
            for (double& x : a)
                x = dist(rng);
            return a;
        }();
        for (int run = 0; run < c.runs; ++run)
            for (int j = 1; j < s.R; ++j)
                for (int l = 0; l < V; ++l) {
                    // The table goes run by run, then leg by leg, with V cosines followed by V
                    // sines. For V = 8 and R = 8, run 1 and leg 3 start at (7 + 2) * 16 = 144.
                    const std::size_t at = (std::size_t(run) * (s.R - 1) + (j - 1)) * 2 * V + l;
                    const double a = angles[(run * V + l) * (s.R - 1) + (j - 1)];
                    tw[at] = static_cast<float>(std::cos(a));
                    tw[at + V] = static_cast<float>(std::sin(a));
                }
        // Reads the factors back from the float table, so that the model uses the rounded values
        // that the pass itself gets.
        const auto twiddle = [&](int p, int j) {
            const std::size_t at = (std::size_t(p / V) * (s.R - 1) + (j - 1)) * 2 * V + p % V;
            return Cd(tw[at], tw[at + V]);
        };
        // Both directions get the same table; the model conjugates the factors for the inverse.
        for (bool inverse : {false, true}) {
            const auto before = randomSignal(s.floats(), seed++);
            auto after = before;
            (c.R == 8 ? k.radix8 : k.radix4)[inverse](after.data(), s.o, s.m, tw.data());
            expectPassMatches(s, before, after, twiddle, inverse);

            // The inverse on the conjugate is the conjugate of the forward.
            if (!inverse) {
                auto conjugate = before;
                // Odd runs of V floats are the imaginary parts, so negating them conjugates the
                // whole block. The results must then be equal, not just close.
                for (std::size_t f = 0; f < conjugate.size(); ++f)
                    if ((f / V) % 2 == 1)
                        conjugate[f] = -conjugate[f];
                (c.R == 8 ? k.radix8 : k.radix4)[1](conjugate.data(), s.o, s.m, tw.data());
                for (std::size_t f = 0; f < conjugate.size(); ++f)
                    ASSERT_EQ(conjugate[f], (f / V) % 2 == 1 ? -after[f] : after[f]) << f;
            }
        }
    }
}

TEST_P(RealFftLargePlan, HalfTablePassEqualsTheFullRadix4Pass)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& k = largeKernels(build);
    const std::int32_t V = k.splitBlock;
    const double pi = 3.14159265358979323846;
    // With at least two runs, half of o is still a whole number of split blocks.
    for (int runs : {2, 8}) {
        const PassBlock s{V, 4, runs * V, 1};
        // t_j(p) = e^(-2 pi i j p / (4o)); the table holds t_1, t_2 of p < o/2.
        const auto exact = [&](int p, int j) { return std::polar(1.0, -2 * pi * j * p / (4.0 * s.o)); };
        std::vector<float> tw(2 * std::size_t(s.o));
        for (int p = 0; p < s.o / 2; ++p)
            for (int j = 1; j <= 2; ++j) {
                const std::size_t at = (std::size_t(p / V) * 2 + (j - 1)) * 2 * V + p % V;
                tw[at] = static_cast<float>(exact(p, j).real());
                tw[at + V] = static_cast<float>(exact(p, j).imag());
            }
        for (bool inverse : {false, true}) {
            const auto before = randomSignal(s.floats(), 40 + runs + inverse);
            auto after = before;
            // One group, as in the last stage of a level, where the rows span the whole block.
            k.radix4[inverse](after.data(), s.o, 1, tw.data());
            expectPassMatches(s, before, after, exact, inverse);
        }
    }
}

TEST_P(RealFftLargePlan, PassesOfNoGroupLeaveTheBlock)
{
    const FftBuild& build = GetParam();
    FFT_SKIP_UNLESS_RUNS(build);
    const FftLargeKernels& k = largeKernels(build);
    // 1024 floats are exactly four radix-8 groups with a span of 16, so even a pass that wrongly
    // ran would stay inside the block and show up in the comparison.
    const auto before = randomSignal(16 * 8 * 8, 3);
    const std::vector<float> tw(7 * 2 * 16, 0.5f);
    for (bool inverse : {false, true}) {
        for (const auto pass : {k.radix8[inverse], k.radix4[inverse]}) {
            auto block = before;
            pass(block.data(), 16, 0, tw.data());
            // A span of zero must also do nothing, even though the group count is not zero.
            pass(block.data(), 0, 4, tw.data());
            EXPECT_EQ(block, before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, RealFftLargePlan, ::testing::ValuesIn(kFftBuilds), BuildName());

}  // namespace
