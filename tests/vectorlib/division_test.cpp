// The division kernels of the SSE builds against exact rational references
// (scaled integers), models that call the same estimate instruction (float
// value over an array) and error bounds (double and complex quotients), with
// arrays at many addresses and guard bytes around every destination.

#include "division_reference.h"
#include "guarded_arena.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Checks every kernel in the build table against values computed independently in the test. Each
// test fills arrays from a fixed random seed or a table of rows, puts most of them at chosen byte
// offsets, calls the kernel through the parameter's function pointers, then compares each element,
// the returned zero-divisor report and often the guard bytes. Scaled integer results are held to
// scaledQuotient. The by-value and float value-over-array kernels are held to models that repeat
// their single-precision steps, and double and complex results to error bounds. The whole suite
// runs once per build and skips a build the processor cannot run.
constexpr unsigned char kGuard = 0xA5;

// An array of T placed `offset` bytes past a 64-byte boundary, guard bytes all
// around it.  Elements are moved with memcpy: the address may suit no T.
template <class T>
class Placed
{
public:
    // The extra 192 bytes pay for both the alignment gap and the guards. Reaching a 64-byte
    // boundary takes at most 63 bytes and the tests use offsets below 16, so the data starts at
    // byte 78 at the latest and at least 114 guard bytes follow it. A much larger offset would eat
    // into the trailing guard and finally overrun the storage.
    Placed(const std::vector<T>& values, std::size_t offset)
        : n_(values.size()), storage_(values.size() * sizeof(T) + 192, kGuard)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage_.data());
        // The outer remainder covers a base that is already aligned: 64 - 0 would give 64, and %
        // 64 turns it into 0. With base % 64 == 48 and offset 6 the data starts at 16 + 6 = 22.
        // The result depends on where this storage lies, so the placement holds only while
        // storage_ keeps its buffer.
        start_ = (64 - base % 64) % 64 + offset;
        if (!values.empty())
            std::memcpy(storage_.data() + start_, values.data(), n_ * sizeof(T));
    }

    // The pointer may be misaligned for T. Kernels receive it as it is, while the test itself
    // reads and writes elements through memcpy.
    T* get() { return reinterpret_cast<T*>(storage_.data() + start_); }

    // Copies the elements out to an aligned vector, so callers can index them whatever offset the
    // array was placed at.
    std::vector<T> read() const
    {
        std::vector<T> out(n_);
        if (n_ > 0)
            std::memcpy(out.data(), storage_.data() + start_, n_ * sizeof(T));
        return out;
    }

    // Scans the whole storage, skips the n_ * sizeof(T) data bytes from start_ on, and wants
    // kGuard in all the rest. That covers writes before the first element as well as past the last
    // one.
    bool guardsIntact() const
    {
        for (std::size_t k = 0; k < storage_.size(); ++k)
            if ((k < start_ || k >= start_ + n_ * sizeof(T)) && storage_[k] != kGuard)
                return false;
        return true;
    }

private:
    std::size_t n_;
    std::size_t start_ = 0;
    std::vector<unsigned char> storage_;
};

// The parameter is one row of kDivisionBuilds, so a test body reaches the kernels only through
// GetParam() and never names a namespace. A new kernel needs a field in DivisionBuild and an entry
// in the macro before a test here can use it.
class DivisionTest : public testing::TestWithParam<DivisionBuild>
{
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no kernel of a build is called on a
    // processor that lacks the features it requires.
    void SetUp() override
    {
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }
};

// Runs kernel(divisor, dividend, dst, len, sf) on arrays placed at the given
// byte offsets (dst at its own offset) and returns the results and the
// kernel's result.
template <class D, class X, class R, class Kernel>
std::vector<R> runScaled(Kernel kernel, const std::vector<D>& d, const std::vector<X>& x, std::size_t offD,
                         std::size_t offX, std::size_t offR, std::int32_t sf, int& result)
{
    Placed<D> pd(d, offD);
    Placed<X> px(x, offX);
    // The destination starts as zeros between the guards and has as many elements as the divisor
    // array. The length handed to the kernel also comes from d, so x must hold at least d.size()
    // elements.
    Placed<R> pr(std::vector<R>(d.size(), R{}), offR);
    result = kernel(pd.get(), px.get(), pr.get(), static_cast<std::int32_t>(d.size()), sf);
    // The sources are checked along with the destination, since a kernel that writes through a
    // wrong pointer could hit their surroundings. The check is an EXPECT, so the results still
    // come back and the caller can report the wrong element too.
    EXPECT_TRUE(pr.guardsIntact() && pd.guardsIntact() && px.guardsIntact());
    return pr.read();
}

// Includes neighbours such as -6 and -5, where the S16 tie rule of these tests changes, and 14 to
// 17 around the 16-bit width. The +-1000 entries lie far past the +-64 at which scaledQuotient
// cuts the factor, so they must give the same results as the cut factor.
constexpr std::int32_t kScaleFactors[] = {-1000, -64, -40, -31, -17, -16, -15, -10, -7, -6, -5, -4, -1, 0,
                                          1,     2,   5,   14,  15,  16,  17,  30,  40,  126, 1000};

// Every length from 1 to 40 is present, so each possible remainder after blocks of 2, 4, 8, 16 or
// 32 elements occurs. The four longer lengths add runs with many full blocks, three of them a
// multiple of neither 8 nor 16.
std::vector<std::size_t> testLengths()
{
    std::vector<std::size_t> out;
    for (std::size_t n = 1; n <= 40; ++n)
        out.push_back(n);
    for (std::size_t n : {47, 64, 100, 257})
        out.push_back(n);
    return out;
}

// ---- scaled integer kernels --------------------------------------------------------

// Checks one kernel's results against the rational reference; at ties the
// single-precision routes (allowTies) may give the other neighbour.
template <class D, class X, class R>
void expectScaled(const std::vector<D>& d, const std::vector<X>& x, const std::vector<R>& got, int result,
                  std::int32_t sf, std::int64_t lo, std::int64_t hi, bool allowTies, const char* what)
{
    bool anyZero = false;
    for (std::size_t k = 0; k < d.size(); ++k) {
        std::int64_t want;
        bool tieOk = false;
        ScaledQuotient q{0, false, 0};
        // A zero divisor never reaches scaledQuotient, which requires den != 0. The sign of the
        // dividend picks the result whatever the scale factor is: 5 / 0 gives hi, -5 / 0 gives lo
        // and 0 / 0 gives 0. For unsigned elements the lo branch cannot be taken.
        if (d[k] == 0) {
            anyZero = true;
            want = x[k] > 0 ? hi : x[k] < 0 ? lo : 0;
        } else {
            q = scaledQuotient(x[k], d[k], sf, lo, hi);
            want = q.value;
            // The allowance covers exact ties only, and only the one other neighbour. For 5 / 2 at
            // factor 0 the reference is 2 and q.other is 3, so 3 passes when ties are allowed; for
            // 7 / 3 nothing but 2 passes.
            tieOk = allowTies && q.tie && got[k] == q.other;
        }
        if (got[k] != want && !tieOk) {
            // The unary plus promotes 8-bit elements to int, so they print as numbers and not as
            // characters. Returning after the first mismatch keeps a broken kernel from flooding
            // the log with one line per element.
            ADD_FAILURE() << what << " element " << k << " of " << d.size() << ": " << +x[k] << " / " << +d[k]
                          << " at scale factor " << sf << " gives " << +got[k] << ", want " << want;
            return;
        }
    }
    // Only zero against nonzero counts in the kernel's report. It must be nonzero exactly when at
    // least one divisor was zero, so a report raised for saturation or for a zero dividend fails
    // here.
    EXPECT_EQ(result != 0, anyZero) << what;
}

// Dividends and divisors over the whole range with the values that matter
// often: zeros, -32768, small divisors that make ties.
template <class T>
std::vector<T> mixed(std::size_t n, std::mt19937& rng, std::int64_t lo, std::int64_t hi)
{
    // Four of the ten picks give special values and the other six draw from the whole range.
    // Uniform draws alone would seldom produce 0, lo or a divisor such as 2, and with them the
    // zero, saturation and tie paths would stay nearly untested.
    std::uniform_int_distribution<std::int64_t> any(lo, hi);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<T> out(n);
    for (T& v : out) {
        switch (pick(rng)) {
        case 0: v = 0; break;
        case 1: v = static_cast<T>(lo); break;
        case 2: v = static_cast<T>(std::uniform_int_distribution<int>(1, 8)(rng)); break;
        // For a signed range this gives -1 to -8, the small negative divisors that check rounding
        // and saturation with the sign flipped. An unsigned range has no such values, so 2 stands
        // in and still makes ties with odd dividends.
        case 3: v = static_cast<T>(lo < 0 ? -std::uniform_int_distribution<int>(1, 8)(rng) : 2); break;
        default: v = static_cast<T>(any(rng));
        }
    }
    return out;
}

// Fills whole arrays with one dividend and one divisor, so every lane and every tail element of a
// kernel must produce the same hand-computed answer. A failure then points to a position or an
// address and not to the data.
TEST_P(DivisionTest, ScaledIntegerRows)
{
    const DivisionBuild& b = GetParam();
    struct Row
    {
        // The number selects both the kernel and the element types in the switch below, and any
        // value other than 0, 1 or 2 goes to the S32 by S16 kernel.
        int kernel;  // 0 S16, 1 S32, 2 U8, 3 S32 by S16
        std::int64_t dividend;
        std::int64_t divisor;
        std::int32_t sf;
        std::int64_t want;
    };
    // Worked by hand: 7 / 2 = 3.5 goes to the even 4 and 5 / 2 = 2.5 to 2. 7 / 2 at -7 is 3.5 *
    // 128 = 448. For S32 by S16, 2147483647 at 16 is just under 32768, rounds up to it and
    // saturates to 32767, and -12478 / -8 at -1 is 3119.5, a tie that goes to 3120. For U8, 1 /
    // 255 at -16 is about 257 and saturates to 255.
    const Row rows[] = {
        {0, 7, 2, 0, 4},         {0, 5, 2, 0, 2},           {0, -7, 2, 0, -4},        {0, 3, 1, 1, 2},
        {0, 1, 1, 1, 0},         {0, -32768, -1, 0, 32767}, {0, 5, 0, -10, 32767},    {0, -5, 0, -10, -32768},
        {0, 0, 0, -10, 0},       {0, 5, 0, 3, 32767},       {0, -32768, 1, 17, 0},    {0, 32767, -1, 17, 0},
        {0, 7, 2, -7, 448},      {0, 1, 3, -16, 21845},     {0, -1, 3, -16, -21845},  {0, 1, 1, -1000, 32767},
        {1, 7, 2, 0, 4},         {1, 5, 2, 0, 2},           {1, -7, 2, 0, -4},        {1, 3, 1, 1, 2},
        {1, 1, 1, 1, 0},         {1, -2147483647 - 1, -1, 0, 2147483647},             {1, 9, 0, 0, 2147483647},
        {1, -9, 0, 0, -2147483647 - 1},                     {1, 0, 0, 0, 0},          {1, 3, 2, -1000, 2147483647},
        {2, 200, 1, -24, 255},   {2, 7, 2, 0, 4},           {2, 5, 0, 0, 255},        {2, 0, 0, 0, 0},
        {2, 255, 1, 8, 1},       {2, 255, 1, 9, 0},         {2, 1, 255, -16, 257 > 255 ? 255 : 0},
        {3, 7, 2, 0, 4},         {3, 5, 2, 0, 2},           {3, -7, 2, 0, -4},        {3, 3, 1, 1, 2},
        {3, 1, 1, 1, 0},         {3, -2147483647 - 1, -1, 0, 32767},                  {3, 9, 0, 0, 32767},
        {3, -9, 0, -5, -32768},  {3, 0, 0, 0, 0},           {3, 2147483647, 1, 16, 32767}, {3, 45, 6, 0, 8},
        {3, -12478, -8, -1, 3120},  {3, 47038, -4, 0, -11760},
    };
    for (const Row& row : rows) {
        for (std::size_t len : {1u, 3u, 9u, 24u, 41u}) {
            // Every byte offset is tried, odd ones too, so the kernels also see addresses that do
            // not suit the element type. Multiplying by 5 and by 3 modulo 16 still visits all
            // sixteen offsets, but the three arrays share one offset only at 0 and 8; elsewhere at
            // least one differs.
            for (std::size_t offset = 0; offset < 16; offset += 1) {
                int result = 0;
                std::vector<std::int64_t> got;
                // The last three arguments serve only to carry the element types, which the lambda
                // recovers with decltype. Results are widened to 64 bits so that one comparison
                // with row.want serves all four kernels.
                auto run = [&](auto kernel, auto d0, auto x0, auto r0) {
                    using D = decltype(d0);
                    using X = decltype(x0);
                    using R = decltype(r0);
                    const auto out = runScaled<D, X, R>(kernel, std::vector<D>(len, D(row.divisor)),
                                                        std::vector<X>(len, X(row.dividend)), offset, (offset * 5) % 16,
                                                        (offset * 3) % 16, row.sf, result);
                    got.assign(out.begin(), out.end());
                };
                switch (row.kernel) {
                case 0: run(b.s16, std::int16_t{}, std::int16_t{}, std::int16_t{}); break;
                case 1: run(b.s32, std::int32_t{}, std::int32_t{}, std::int32_t{}); break;
                case 2: run(b.u8, std::uint8_t{}, std::uint8_t{}, std::uint8_t{}); break;
                default: run(b.s32ByS16, std::int16_t{}, std::int32_t{}, std::int16_t{}); break;
                }
                for (std::size_t k = 0; k < len; ++k)
                    ASSERT_EQ(got[k], row.want) << "kernel " << row.kernel << ": " << row.dividend << " / "
                                                << row.divisor << " at " << row.sf << ", element " << k << " of "
                                                << len << ", offset " << offset;
                EXPECT_EQ(result != 0, row.divisor == 0);
            }
        }
    }
}

// The seed is fixed, so a failure repeats on the next run. All offsets and arrays come from one
// generator in sequence, which means that adding or moving a draw changes the data of everything
// after it.
TEST_P(DivisionTest, ScaledIntegersMatchTheRationalQuotient)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(33);
    for (std::int32_t sf : kScaleFactors) {
        for (std::size_t len : testLengths()) {
            const std::size_t offD = rng() % 16;
            const std::size_t offX = rng() % 16;
            const std::size_t offR = rng() % 16;
            int result = 0;
            {
                const auto d = mixed<std::int16_t>(len, rng, -32768, 32767);
                const auto x = mixed<std::int16_t>(len, rng, -32768, 32767);
                const auto got = runScaled<std::int16_t, std::int16_t, std::int16_t>(b.s16, d, x, offD, offX, offR, sf,
                                                                                   result);
                // From factor -5 upwards an S16 tie may round to either neighbour; below that the
                // result must match the reference exactly. The S32 and S32 by S16 kernels get no
                // such allowance at any factor.
                expectScaled(d, x, got, result, sf, -32768, 32767, sf >= -5, "S16");
            }
            {
                const auto d = mixed<std::int32_t>(len, rng, -2147483647 - 1, 2147483647);
                const auto x = mixed<std::int32_t>(len, rng, -2147483647 - 1, 2147483647);
                const auto got = runScaled<std::int32_t, std::int32_t, std::int32_t>(b.s32, d, x, offD, offX, offR, sf,
                                                                                   result);
                expectScaled(d, x, got, result, sf, -2147483647 - 1, 2147483647, false, "S32");
            }
            {
                const auto d = mixed<std::int16_t>(len, rng, -32768, 32767);
                auto x = mixed<std::int32_t>(len, rng, -2147483647 - 1, 2147483647);
                // A 32-bit dividend over a 16-bit divisor mostly exceeds 16 bits: 2^30 / 2^14 is
                // already 65536. Redrawing the even elements within +-100000 leaves many quotients
                // unsaturated, so the rounding is checked as well as the clamping.
                for (std::size_t k = 0; k < len; k += 2)
                    x[k] = static_cast<std::int32_t>(std::uniform_int_distribution<int>(-100000, 100000)(rng));
                const auto got = runScaled<std::int16_t, std::int32_t, std::int16_t>(b.s32ByS16, d, x, offD, offX,
                                                                                   offR, sf, result);
                expectScaled(d, x, got, result, sf, -32768, 32767, false, "S32 by S16");
            }
        }
    }
}

// -32768 as dividend and as divisor at every position of a block.
TEST_P(DivisionTest, MostNegativeAtEveryPosition)
{
    const DivisionBuild& b = GetParam();
    for (std::int32_t sf : {-16, -6, -5, 0, 3}) {
        for (std::size_t p = 0; p < 40; ++p) {
            std::vector<std::int16_t> d(40, 3);
            std::vector<std::int16_t> x(40, 1000);
            x[p] = -32768;
            // 7 has no common factor with 40, so the divisor's special position also visits all 40
            // places as p runs. The two positions meet only at p = 0 and p = 20, where the
            // quotient is -32768 / -32768 = 1 before scaling; otherwise each special value faces
            // an ordinary operand.
            d[(p * 7) % 40] = -32768;
            int result = 0;
            for (std::size_t off : {0u, 2u, 6u}) {
                const auto got = runScaled<std::int16_t, std::int16_t, std::int16_t>(b.s16, d, x, off, off, off, sf,
                                                                                   result);
                expectScaled(d, x, got, result, sf, -32768, 32767, sf >= -5, "S16");
            }
        }
    }
}

TEST_P(DivisionTest, EightBitAllPairsAllScaleFactors)
{
    const DivisionBuild& b = GetParam();
    std::vector<std::uint8_t> d(65536);
    std::vector<std::uint8_t> x(65536);
    for (std::size_t k = 0; k < 65536; ++k) {
        // The high byte of k is the divisor and the low byte the dividend, so 65536 elements hold
        // each pair once. The first 256 elements all have divisor 0, hence the kernel must report
        // a zero divisor at every scale factor.
        d[k] = static_cast<std::uint8_t>(k >> 8);
        x[k] = static_cast<std::uint8_t>(k);
    }
    for (std::int32_t sf = -30; sf <= 30; ++sf) {
        int result = 0;
        // The divisors stay at offset 0 while dividends and destination move together through
        // offsets 0 to 7 as the factor changes, so alignment varies without another loop over the
        // 65536 pairs.
        const std::size_t off = static_cast<std::size_t>(sf + 30) % 8;
        const auto got = runScaled<std::uint8_t, std::uint8_t, std::uint8_t>(b.u8, d, x, 0, off, off, sf, result);
        expectScaled(d, x, got, result, sf, 0, 255, true, "U8");
    }
}

// ---- complex 16-bit --------------------------------------------------------------------

std::int64_t partQuotient(std::int64_t part, std::int64_t den, std::int32_t sf)
{
    // Both inputs fit the range scaledQuotient asks for: a sum of two products of 16-bit values is
    // at most 2 * 32768 * 32768 = 2^31 in magnitude, below 2^32.
    return scaledQuotient(part, den, sf, -32768, 32767).value;
}

// Multiplies a by the conjugate of b and divides each part by |b|^2, rounding once at the end. For
// (-1105, 0) / (1, 21) the denominator is 442 and the numerators are -1105 and 23205, which gives
// -2.5 and 52.5; both are ties and go to the even -2 and 52.
VpComplexS16 referenceSc16(VpComplexS16 a, VpComplexS16 b, std::int32_t sf)
{
    // A zero divisor gives (0, 0) here, unlike the real kernels, which saturate by the sign of the
    // dividend.
    if (b.re == 0 && b.im == 0)
        return {0, 0};
    const std::int64_t den = std::int64_t(b.re) * b.re + std::int64_t(b.im) * b.im;
    const std::int64_t reN = std::int64_t(a.re) * b.re + std::int64_t(a.im) * b.im;
    const std::int64_t imN = std::int64_t(a.im) * b.re - std::int64_t(a.re) * b.im;
    return {static_cast<std::int16_t>(partQuotient(reN, den, sf)),
            static_cast<std::int16_t>(partQuotient(imN, den, sf))};
}

std::vector<VpComplexS16> mixedSc16(std::size_t n, std::mt19937& rng)
{
    // Real and imaginary parts are drawn independently, so a divisor that is zero in both parts
    // turns up about once in a hundred elements, while divisors with just one zero part are
    // common.
    const auto re = mixed<std::int16_t>(n, rng, -32768, 32767);
    const auto im = mixed<std::int16_t>(n, rng, -32768, 32767);
    std::vector<VpComplexS16> out(n);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = {re[k], im[k]};
    return out;
}

TEST_P(DivisionTest, ComplexSixteenBitMatchesTheRationalQuotient)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(104);
    for (std::int32_t sf : kScaleFactors) {
        for (std::size_t len : testLengths()) {
            const auto d = mixedSc16(len, rng);
            const auto x = mixedSc16(len, rng);
            const std::size_t off = rng() % 16;
            Placed<VpComplexS16> pd(d, off);
            Placed<VpComplexS16> px(x, (off * 3) % 16);
            Placed<VpComplexS16> pr(std::vector<VpComplexS16>(len), (off * 7) % 16);
            const int result = b.sc16(pd.get(), px.get(), pr.get(), static_cast<std::int32_t>(len), sf);
            const auto got = pr.read();
            bool anyZero = false;
            for (std::size_t k = 0; k < len; ++k) {
                anyZero = anyZero || (d[k].re == 0 && d[k].im == 0);
                const VpComplexS16 want = referenceSc16(x[k], d[k], sf);
                ASSERT_TRUE(got[k].re == want.re && got[k].im == want.im)
                    << "(" << x[k].re << ", " << x[k].im << ") / (" << d[k].re << ", " << d[k].im << ") at " << sf
                    << " gives (" << got[k].re << ", " << got[k].im << "), want (" << want.re << ", " << want.im << ")";
            }
            // This kernel's report is compared with exactly 1 or 0, which is stricter than the
            // nonzero test used for the real kernels.
            EXPECT_EQ(result, anyZero ? 1 : 0);
            EXPECT_TRUE(pr.guardsIntact());

            // The same dividends over one value.
            for (VpComplexS16 value : {d[0], VpComplexS16{-32768, -32768}, VpComplexS16{0, -32768}, VpComplexS16{-32768, 0}, VpComplexS16{2, 0}, VpComplexS16{0, 0}}) {
                Placed<VpComplexS16> pv(std::vector<VpComplexS16>(len), (off * 5) % 16);
                // The argument order differs from the array kernel: dividends first, then the
                // divisor by value, then the destination. The dividends are the same placed array
                // as before, so a difference between the two forms comes from the kernel and not
                // from the data.
                b.sc16ByValue(px.get(), value, pv.get(), static_cast<std::int32_t>(len), sf);
                const auto byValue = pv.read();
                for (std::size_t k = 0; k < len; ++k) {
                    const VpComplexS16 want = referenceSc16(x[k], value, sf);
                    ASSERT_TRUE(byValue[k].re == want.re && byValue[k].im == want.im)
                        << "(" << x[k].re << ", " << x[k].im << ") / value (" << value.re << ", " << value.im
                        << ") at " << sf << " gives (" << byValue[k].re << ", " << byValue[k].im << "), want ("
                        << want.re << ", " << want.im << ")";
                }
                EXPECT_TRUE(pv.guardsIntact());
            }
        }
    }
}

TEST_P(DivisionTest, ComplexSixteenBitRows)
{
    const DivisionBuild& b = GetParam();
    struct Row
    {
        VpComplexS16 a, b;
        std::int32_t sf;
        VpComplexS16 want;
    };
    const Row rows[] = {
        {{-32768, -32768}, {-32768, -32768}, 0, {1, 0}}, {{1, 0}, {0, -32768}, -15, {0, 1}},
        {{-32768, 0}, {-1, 0}, -16, {32767, 0}},         {{-32768, 0}, {-1, 0}, -40, {32767, 0}},
        {{3, 0}, {2, 0}, 0, {2, 0}},                     {{5, 0}, {2, 0}, 0, {2, 0}},
        {{7, 9}, {0, 0}, 0, {0, 0}},
        // Exact ties where a reciprocal factor 1/442 rounds the wrong way.
        {{-1105, 0}, {1, 21}, 0, {-2, 52}},
    };
    // The row's pair takes each of six positions in turn among fillers (100, 50) / (3, -4), which
    // equal 4 + 22i exactly at factor 0. All six elements are checked, so a special case in one
    // lane that disturbs its neighbours is caught.
    for (const Row& row : rows) {
        for (std::size_t p = 0; p < 6; ++p) {
            std::vector<VpComplexS16> d(6, VpComplexS16{3, -4});
            std::vector<VpComplexS16> x(6, VpComplexS16{100, 50});
            d[p] = row.b;
            x[p] = row.a;
            std::vector<VpComplexS16> out(6);
            const int result = b.sc16(d.data(), x.data(), out.data(), 6, row.sf);
            EXPECT_TRUE(out[p].re == row.want.re && out[p].im == row.want.im) << p;
            for (std::size_t k = 0; k < 6; ++k) {
                const VpComplexS16 want = referenceSc16(x[k], d[k], row.sf);
                EXPECT_TRUE(out[k].re == want.re && out[k].im == want.im) << k;
            }
            EXPECT_EQ(result, row.b.re == 0 && row.b.im == 0 ? 1 : 0);
            std::vector<VpComplexS16> byValue(6);
            // Here every dividend is divided by row.b, so the fillers no longer match the earlier
            // quotients and only position p has a value in the table.
            b.sc16ByValue(x.data(), row.b, byValue.data(), 6, row.sf);
            EXPECT_TRUE(byValue[p].re == row.want.re && byValue[p].im == row.want.im) << p;
        }
    }
}

// ---- one operand fixed ------------------------------------------------------------------

// The rounding of the single-precision product src * (2^-sf / value), clamped
// and saturated; a zero value gives the zero-divisor results.
std::int64_t byValueModel(std::int64_t src, std::int64_t value, std::int32_t sf, std::int64_t lo, std::int64_t hi)
{
    if (value == 0)
        return src > 0 ? hi : src < 0 ? lo : 0;
    // The factor 2^-sf / value is rounded to float once and the product is rounded again, so
    // results can differ from the exact quotient; that is why this model and not scaledQuotient is
    // the reference. Cutting sf to +-64 keeps the power finite: at -1000 it would be infinite and
    // a zero dividend would turn into NaN.
    const float m = std::ldexp(1.0f, -std::clamp(sf, -64, 64)) / float(value);
    const float p = float(src) * m;
    // 2147483520 is the largest float below 2^31. Without the upper limit the conversion to int
    // would overflow and return the most negative value, which would then saturate to the wrong
    // end. For -32768 / -1 at -16 the product is 2^31, is cut to 2147483520 and ends as 32767.
    const float c = std::fmin(std::fmax(p, -2147483648.0f), 2147483520.0f);
    return std::clamp<std::int64_t>(_mm_cvtss_si32(_mm_set_ss(c)), lo, hi);
}

TEST_P(DivisionTest, ArrayByValueFollowsTheSinglePrecisionProduct)
{
    const DivisionBuild& b = GetParam();
    std::vector<std::int16_t> s16(300);
    std::vector<std::uint8_t> u8(300);
    std::mt19937 rng(106);
    for (std::size_t k = 0; k < s16.size(); ++k) {
        // The extremes and zero sit in the first three elements because each length takes a prefix
        // of this array. Every length from 7 up therefore contains them, and length 1 tests -32768
        // alone.
        s16[k] =
            static_cast<std::int16_t>(k < 3 ? std::array<int, 3>{-32768, 32767, 0}[k] : int(rng() % 65536) - 32768);
        u8[k] = static_cast<std::uint8_t>(rng());
    }
    for (std::int32_t sf : kScaleFactors) {
        for (int value : {1, -1, 3, -7, 2, 32767, -32768, 0}) {
            for (std::size_t len : {1u, 7u, 8u, 9u, 17u, 33u, 300u}) {
                const std::size_t off = (len * 3) % 16;
                const std::vector<std::int16_t> src(s16.begin(), s16.begin() + len);
                Placed<std::int16_t> ps(src, off);
                Placed<std::int16_t> pd(std::vector<std::int16_t>(len), (off + 6) % 16);
                b.s16ByValue(ps.get(), static_cast<std::int16_t>(value), pd.get(), static_cast<std::int32_t>(len), sf);
                const auto got = pd.read();
                for (std::size_t k = 0; k < len; ++k)
                    ASSERT_EQ(got[k], byValueModel(src[k], value, sf, -32768, 32767))
                        << src[k] << " / " << value << " at " << sf;
                EXPECT_TRUE(pd.guardsIntact());

                // The same list of divisors serves both element types; those that do not fit an
                // unsigned byte are used for the 16-bit kernel only.
                if (value < 0 || value > 255)
                    continue;
                const std::vector<std::uint8_t> src8(u8.begin(), u8.begin() + len);
                Placed<std::uint8_t> ps8(src8, off);
                Placed<std::uint8_t> pd8(std::vector<std::uint8_t>(len), (off + 5) % 16);
                b.u8ByValue(ps8.get(), static_cast<std::uint8_t>(value), pd8.get(), static_cast<std::int32_t>(len), sf);
                const auto got8 = pd8.read();
                for (std::size_t k = 0; k < len; ++k)
                    ASSERT_EQ(got8[k], byValueModel(src8[k], value, sf, 0, 255))
                        << +src8[k] << " / " << value << " at " << sf;
                EXPECT_TRUE(pd8.guardsIntact());
            }
        }
    }
    // The worked rows.
    std::int16_t out[2];
    const std::int16_t extremes[2] = {-32768, 32767};
    b.s16ByValue(extremes, -1, out, 2, -16);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    const std::int16_t sevens[2] = {7, -7};
    b.s16ByValue(sevens, 3, out, 2, 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    std::uint8_t out8[2];
    const std::uint8_t bytes[2] = {200, 0};
    b.u8ByValue(bytes, 1, out8, 2, -24);
    EXPECT_EQ(out8[0], 255);
    EXPECT_EQ(out8[1], 0);
    const std::uint8_t odd[2] = {5, 7};
    b.u8ByValue(odd, 2, out8, 2, 0);
    EXPECT_EQ(out8[0], 2);
    EXPECT_EQ(out8[1], 4);
}

// Every divisor for a set of values, at two destination addresses so that each
// divisor meets both the block route and the single-element route: the exactly
// rounded quotient everywhere, 65535 for a zero divisor.
TEST_P(DivisionTest, UnsignedValueOverArrayIsExactlyRounded)
{
    const DivisionBuild& b = GetParam();
    std::vector<std::uint16_t> d(65536);
    // The multiplier is odd, so multiplying by it modulo 65536 maps the 65536 indices to 65536
    // different divisors. Index 0 maps to divisor 0, which the report check below relies on.
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<std::uint16_t>(k * 40503u);  // every divisor once, in a scrambled order
    for (unsigned value : {0u, 1u, 2u, 3u, 5u, 255u, 32767u, 32768u, 40000u, 65534u, 65535u, 12345u, 60001u}) {
        for (std::size_t off : {0u, 2u, 6u}) {
            // Here off counts elements, while for Placed it counts bytes. Dropping 2 or 6 leading
            // elements removes the zero divisor and moves the others to new places in a block, so
            // those two runs must come back without a zero report.
            const std::vector<std::uint16_t> divisors(d.begin() + off, d.end());
            Placed<std::uint16_t> pd(divisors, off);
            Placed<std::uint16_t> pr(std::vector<std::uint16_t>(divisors.size()), (off * 3) % 16);
            const int result = b.u16OfValue(pd.get(), static_cast<std::uint16_t>(value), pr.get(),
                                            static_cast<std::int32_t>(divisors.size()));
            const auto got = pr.read();
            for (std::size_t k = 0; k < divisors.size(); ++k) {
                const unsigned dv = divisors[k];
                // Every zero divisor gives 65535, even for the dividend 0, where the scaled
                // kernels give 0. Any other quotient is at most 65535 already, so the limits
                // passed to scaledQuotient never change it.
                const unsigned want =
                    dv == 0 ? 65535u : unsigned(scaledQuotient(value, dv, 0, 0, 65535).value);
                ASSERT_EQ(got[k], want) << value << " / " << dv << " at element " << k;
            }
            EXPECT_EQ(result != 0, off == 0);  // divisor 0 is the first element
            EXPECT_TRUE(pr.guardsIntact());
        }
    }
    const std::uint16_t rowDivisors[4] = {1, 2, 0, 3};
    std::uint16_t out[4];
    EXPECT_NE(b.u16OfValue(rowDivisors, 65535, out, 4), 0);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 32768);
    EXPECT_EQ(out[2], 65535);
    EXPECT_EQ(out[3], 21845);
    // 40000 lies above 32767, so a route that treats the dividend or the quotient as a signed
    // 16-bit number would show up in this uniform array.
    const std::vector<std::uint16_t> ones(24, 1);
    std::vector<std::uint16_t> forty(24);
    EXPECT_EQ(b.u16OfValue(ones.data(), 40000, forty.data(), 24), 0);
    for (std::uint16_t v : forty)
        EXPECT_EQ(v, 40000);
}

// ---- floating point --------------------------------------------------------------------

float exactGroupQuotient(float d, float v)
{
    // The comparison is true for -0.0 as well, and the sign of the zero is ignored: 1 / -0.0 gives
    // +INFINITY here, where IEEE division gives -INFINITY. A dividend of zero or NaN falls through
    // both comparisons and gives the quiet NaN.
    if (d == 0.0f)
        return v > 0.0f ? INFINITY : v < 0.0f ? -INFINITY : std::bit_cast<float>(0x7FC00000u);
    if (std::isnan(d))
        return std::bit_cast<float>(0x7FC00000u);
    return v / d;
}

// Groups of four lanes follow the destination's address: each group is exact
// lane by lane when it holds a zero divisor and refined otherwise.
std::vector<float> modelValueOverArray(const std::vector<float>& d, float v, std::uintptr_t dAddr,
                                       std::uintptr_t dstAddr)
{
    const std::size_t len = d.size();
    std::vector<float> out(len);
    std::size_t i = 0;
    // A single zero divisor changes how its whole group is computed, which is why the model must
    // reproduce the grouping exactly. An infinite divisor shows the difference: with a zero in its
    // group a finite v gives v / INFINITY = 0, while the refined route computes INFINITY * 0 and
    // ends in NaN.
    auto group = [&](std::size_t n) {
        bool zero = false;
        for (std::size_t k = i; k < i + n; ++k)
            zero = zero || d[k] == 0.0f;
        for (std::size_t k = i; k < i + n; ++k)
            out[k] = zero ? exactGroupQuotient(d[k], v) : refinedQuotient(d[k], v);
        i += n;
    };
    // Only when both addresses are multiples of 4 are leading elements split off to bring the
    // destination to a 16-byte boundary. A destination at 4 modulo 16 takes one element and then a
    // pair; at 12 it takes just the one. The single element is taken without checking the length,
    // so the array must not be empty.
    if (((dAddr | dstAddr) & 3) == 0) {
        if ((dstAddr & 4) != 0)
            group(1);
        if (((dstAddr + 4 * i) & 8) != 0 && len - i >= 2)
            group(2);
    }
    while (len - i >= 4)
        group(4);
    // At most three elements are left, taken as a pair and then a single. They are separate
    // groups, so a zero in the pair leaves the last element on the refined route.
    if (len - i >= 2)
        group(2);
    if (len - i >= 1)
        group(1);
    return out;
}

TEST_P(DivisionTest, FloatValueOverArrayFollowsTheQuadGroups)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(105);
    std::uniform_real_distribution<float> ordinary(0.01f, 1000.0f);
    // About one element in twelve is special and a third of those are zeros, so most groups hold
    // no zero while enough do to exercise both routes.
    const float specials[] = {0.0f, -0.0f, NAN, INFINITY, 3e38f, 1e-30f};
    for (float v : {1.0f, -3.5f, 0.0f, NAN, 7e20f}) {
        for (std::size_t len : testLengths()) {
            std::vector<float> d(len);
            for (float& x : d)
                x = rng() % 12 == 0 ? specials[rng() % 6] : (rng() % 2 ? -ordinary(rng) : ordinary(rng));
            for (std::size_t offD : {0u, 4u, 8u, 12u, 2u}) {
                // For offD of 0, 4, 8 and 12 the destination is also at a multiple of 4, and the
                // length shifts it through the four positions. The last offset, 2, puts both
                // arrays off a 4-byte boundary, which selects the path without leading groups.
                const std::size_t offR = (offD * 3 + len * 4) % 16;
                Placed<float> pd(d, offD);
                Placed<float> pr(std::vector<float>(len), offR);
                const int result = b.f32OfValue(pd.get(), &v, pr.get(), static_cast<std::int32_t>(len));
                const auto got = pr.read();
                const auto want = modelValueOverArray(d, v, reinterpret_cast<std::uintptr_t>(pd.get()),
                                                      reinterpret_cast<std::uintptr_t>(pr.get()));
                bool zero = false;
                for (std::size_t k = 0; k < len; ++k) {
                    zero = zero || d[k] == 0.0f;
                    ASSERT_TRUE(sameFloat(got[k], want[k])) << v << " / " << d[k] << " element " << k << " of " << len;
                }
                EXPECT_EQ(result != 0, zero);
                EXPECT_TRUE(pr.guardsIntact());
            }
        }
    }
    const float rowDivisors[4] = {0.0f, -0.0f, 2.0f, 4.0f};
    float out[4];
    const float one = 1.0f;
    EXPECT_NE(b.f32OfValue(rowDivisors, &one, out, 4), 0);
    EXPECT_EQ(out[0], INFINITY);
    // The divisor is -0.0, yet the expected infinity is positive, because the kernel takes the
    // sign from the dividend alone.
    EXPECT_EQ(out[1], INFINITY);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], 0.25f);
}

double ulpDistance(double a, double b)
{
    // One unit is the spacing of doubles in the binade of b: 2^-52 for b = 1 and 2^-50 for b = 6.
    // b is the reference and must be finite and nonzero, or ilogb gives no usable exponent.
    return std::fabs(a - b) / std::ldexp(1.0, std::ilogb(b) - 52);
}

TEST_P(DivisionTest, DoubleQuotients)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(205);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    // Magnitudes run from 2^-100 to just under 2^100, so every quotient stays well inside the
    // normal range and the error bound is never blurred by overflow or underflow.
    auto ordinary = [&] { return std::ldexp(rng() % 2 ? -mantissa(rng) : mantissa(rng), int(rng() % 200) - 100); };
    for (std::size_t len : testLengths()) {
        std::vector<double> d(len);
        std::vector<double> x(len);
        for (std::size_t k = 0; k < len; ++k) {
            d[k] = ordinary();
            x[k] = ordinary();
        }
        for (std::size_t off : {0u, 8u}) {
            Placed<double> pd(d, off);
            Placed<double> px(x, (off + 8 * len) % 16);
            Placed<double> pr(std::vector<double>(len), (off * 3) % 16);
            EXPECT_EQ(b.f64(pd.get(), px.get(), pr.get(), static_cast<std::int32_t>(len)), 0);
            const auto got = pr.read();
            // Four units leave room for a result with its two lowest bits cleared, which by itself
            // can move a value by up to three units.
            for (std::size_t k = 0; k < len; ++k)
                ASSERT_LE(ulpDistance(got[k], x[k] / d[k]), 4.0) << x[k] << " / " << d[k];
            EXPECT_TRUE(pr.guardsIntact());
        }
    }
    // Zero divisors first (dst 8 but not 16-byte aligned), inside a block and in
    // the tail.
    for (std::size_t p : {0u, 4u, 10u}) {
        std::vector<double> d(11, 3.0);
        std::vector<double> x(11, 6.0);
        for (std::size_t k : {p}) {
            d[k] = k % 2 ? -0.0 : 0.0;
        }
        Placed<double> pd(d, 8);
        Placed<double> px(x, 8);
        Placed<double> pr(std::vector<double>(11), 8);
        for (double dividend : {1.0, -1.0, 0.0}) {
            double* xs = px.get();
            // Replaces one dividend in place, so the three signs run against the same addresses
            // and the same zero position.
            std::memcpy(xs + p, &dividend, sizeof dividend);
            EXPECT_NE(b.f64(pd.get(), px.get(), pr.get(), 11), 0);
            const auto got = pr.read();
            if (dividend == 0.0)
                EXPECT_TRUE(std::isnan(got[p])) << p;
            else
                EXPECT_EQ(got[p], std::copysign(INFINITY, dividend)) << p;
            // Checks an element next to or away from the zero: 6 / 3 must still be exactly 2, so
            // the zero's treatment may not leak into the other lanes.
            EXPECT_EQ(got[p == 0 ? 1 : 0], 2.0);
        }
    }
    // A zero-free block of ordinary values has the two lowest bits clear; a
    // block whose divisor product underflows gives IEEE quotients.
    std::vector<double> d(8, 3.0);
    std::vector<double> x(8, 1.0);
    std::vector<double> q(8);
    alignas(16) double dd[8], xx[8], qq[8];
    std::copy(d.begin(), d.end(), dd);
    std::copy(x.begin(), x.end(), xx);
    EXPECT_EQ(b.f64(dd, xx, qq, 8), 0);
    // The correctly rounded 1 / 3 ends in the bits 01, so this check fails if the block were
    // computed by plain division. It pins the cheaper route for ordinary values, just as the next
    // check pins the exact one.
    for (double v : qq)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v) & 3, 0u);
    for (int k = 0; k < 8; ++k) {
        // Four such divisors multiply to 1e-320, below the smallest normal double of about
        // 2.2e-308, although each quotient is an ordinary number near 1e80. The comparison is
        // therefore exact equality and not a bound in units.
        dd[k] = 1e-80;
        xx[k] = 1.0 + k;
    }
    EXPECT_EQ(b.f64(dd, xx, qq, 8), 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(qq[k], (1.0 + k) / 1e-80);
}

TEST_P(DivisionTest, ComplexFloatQuotients)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(305);
    std::uniform_real_distribution<float> part(-100.0f, 100.0f);
    for (std::size_t len : testLengths()) {
        std::vector<VpComplexF32> d(len);
        std::vector<VpComplexF32> x(len);
        for (std::size_t k = 0; k < len; ++k) {
            d[k] = {part(rng), part(rng)};
            x[k] = {part(rng), part(rng)};
        }
        // Every length divisible by 3 gets one zero divisor in the middle, with a negative zero as
        // its imaginary part. Other lengths have none, so the report can be checked from the
        // length alone.
        const std::size_t zeroAt = len / 2;
        if (len % 3 == 0)
            d[zeroAt] = {0.0f, -0.0f};
        for (std::size_t off : {0u, 8u, 4u}) {
            Placed<VpComplexF32> pd(d, off);
            Placed<VpComplexF32> px(x, (off * 2) % 16);
            Placed<VpComplexF32> pr(std::vector<VpComplexF32>(len), off);
            const int result = b.fc32(pd.get(), px.get(), pr.get(), static_cast<std::int32_t>(len));
            EXPECT_EQ(result != 0, len % 3 == 0);
            const auto got = pr.read();
            for (std::size_t k = 0; k < len; ++k) {
                if (len % 3 == 0 && k == zeroAt) {
                    EXPECT_TRUE(std::isnan(got[k].re) && std::isnan(got[k].im));
                    continue;
                }
                // The reference divides in double, so its own rounding is negligible beside the
                // float error being measured. The tolerance scales with the magnitude of the whole
                // quotient, because one part can nearly cancel and then has a large error relative
                // to itself.
                const std::complex<double> want =
                    std::complex<double>(x[k].re, x[k].im) / std::complex<double>(d[k].re, d[k].im);
                // Float numerators and one Newton step: a few units of 2^-23
                // of the quotient's magnitude.
                const double tolerance = std::abs(want) * 0x1p-20;
                ASSERT_NEAR(got[k].re, want.real(), tolerance) << k;
                ASSERT_NEAR(got[k].im, want.imag(), tolerance) << k;
            }
            EXPECT_TRUE(pr.guardsIntact());
        }
    }
}

TEST_P(DivisionTest, ComplexDoubleQuotientsForAllMagnitudes)
{
    const DivisionBuild& b = GetParam();
    std::mt19937 rng(405);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    // Divisor magnitudes up to 2^150 and down to 2^-150: products of two
    // denominators reach 2^600 and 2^-600.
    for (int scale : {0, 100, 150, -100, -150}) {
        for (std::size_t len : {1u, 2u, 3u, 7u, 16u, 33u}) {
            std::vector<VpComplexF64> d(len);
            std::vector<VpComplexF64> x(len);
            for (std::size_t k = 0; k < len; ++k) {
                // Neighbouring divisors get very different sizes: at scale 150 the odd elements
                // are near 2^150 and the even ones near 2^-75. A kernel that combines two elements
                // must keep both accurate despite the gap.
                const int e = (k % 2) ? scale : -scale / 2;
                d[k] = {std::ldexp(mantissa(rng), e), std::ldexp(mantissa(rng), e)};
                x[k] = {mantissa(rng), mantissa(rng)};
            }
            std::vector<VpComplexF64> out(len);
            EXPECT_EQ(b.fc64(d.data(), x.data(), out.data(), static_cast<std::int32_t>(len)), 0);
            for (std::size_t k = 0; k < len; ++k) {
                const std::complex<long double> want = std::complex<long double>(x[k].re, x[k].im) /
                                                       std::complex<long double>(d[k].re, d[k].im);
                const long double tolerance = std::abs(want) * 0x1p-50L;
                ASSERT_NEAR(out[k].re, want.real(), tolerance) << "scale " << scale << ", element " << k;
                ASSERT_NEAR(out[k].im, want.imag(), tolerance) << "scale " << scale << ", element " << k;
            }
        }
    }
    // A NaN divisor gives NaN + NaN i without a zero report; a zero divisor
    // gives NaN + NaN i with one, in a pair and as the last odd element.
    for (std::size_t p : {0u, 1u, 2u}) {
        // Position 0 and 1 form the pair and 2 is the odd element. The untouched quotient is (3 +
        // 4i) / (1 + 2i) = (11 - 2i) / 5 = 2.2 - 0.4i, which the neighbour of the special divisor
        // must still give.
        std::vector<VpComplexF64> d(3, VpComplexF64{1.0, 2.0});
        std::vector<VpComplexF64> x(3, VpComplexF64{3.0, 4.0});
        std::vector<VpComplexF64> out(3);
        d[p] = {NAN, 0.0};
        EXPECT_EQ(b.fc64(d.data(), x.data(), out.data(), 3), 0);
        EXPECT_TRUE(std::isnan(out[p].re) && std::isnan(out[p].im));
        d[p] = {0.0, -0.0};
        EXPECT_NE(b.fc64(d.data(), x.data(), out.data(), 3), 0);
        EXPECT_TRUE(std::isnan(out[p].re) && std::isnan(out[p].im));
        EXPECT_DOUBLE_EQ(out[(p + 1) % 3].re, 2.2);
        EXPECT_DOUBLE_EQ(out[(p + 1) % 3].im, -0.4);
    }
    // (1 + 0i) / (0 + 0i) in the float kernel: NaN + NaN i, the others unaffected.
    const VpComplexF32 fd[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}, {4.0f, 0.0f}};
    const VpComplexF32 fx[4] = {{1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}};
    VpComplexF32 fo[4];
    EXPECT_NE(b.fc32(fd, fx, fo, 4), 0);
    EXPECT_TRUE(std::isnan(fo[0].re) && std::isnan(fo[0].im));
    EXPECT_NEAR(fo[3].re, 0.25f, 1e-6f);
}

// Creates each test above once per entry of kDivisionBuilds, with BuildName supplying the suffix
// of the test name.
INSTANTIATE_TEST_SUITE_P(Builds, DivisionTest, testing::ValuesIn(kDivisionBuilds), BuildName{});

}  // namespace
