// Logarithm kernels of every build: the worked rows and specials, the
// results and codes against the scalar models at every length, offset and
// path, in place and out of place, the scratch each kernel's callers are told
// to give, and the double kernels against std::log.

#include "ln_kernels_models.h"
#include "ln_table.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using LnF32Fn = std::int32_t (*)(const float*, float*, std::int64_t, void*) noexcept;
using LnS32Fn = std::int32_t (*)(const std::int32_t*, std::int32_t*, std::int64_t, const float*, void*) noexcept;
using LnS32InPlaceFn = std::int32_t (*)(std::int32_t*, std::int64_t, const float*, void*) noexcept;
using LnS32ToS16Fn = std::int32_t (*)(const std::int32_t*, std::int16_t*, std::int64_t, std::int32_t, void*) noexcept;
using LnS16Fn = std::int32_t (*)(const std::int16_t*, std::int16_t*, std::int64_t, std::int32_t, void*) noexcept;
using LnS16InPlaceFn = std::int32_t (*)(std::int16_t*, std::int64_t, std::int32_t, void*) noexcept;
using LnF64Fn = std::int32_t (*)(const double*, double*, std::int64_t) noexcept;
using LnF64ToF32Fn = std::int32_t (*)(const double*, float*, std::int64_t) noexcept;
using MultiplierFn = void (*)(std::int32_t, float*) noexcept;

// Rows of kLnKernelBuilds fill this by position, the BuildInfo part first. Each pointer type below
// has a different signature, so a kernel listed in the wrong slot fails to compile.
struct LnKernelBuild : BuildInfo
{
    // Null marks a build without this kernel, so a test has to check it before calling.
    LnF32Fn f32;  // not in the AVX build
    // Takes the ready multiplier by pointer, as does the in-place version. The kernels with a
    // 16-bit result take the integer scale factor instead.
    LnS32Fn s32;
    LnS32InPlaceFn s32InPlace;
    LnS32ToS16Fn s32ToS16;
    LnS16Fn s16;
    LnS16InPlaceFn s16InPlace;
    LnF64Fn f64;
    LnF64ToF32Fn f64ToF32;
    // Writes 2 to the power of minus the scale factor, so factor 1 gives 0.5 and factor -1 gives
    // 2. The models are fed this value too.
    MultiplierFn multiplier;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

// Byte storage with guards around an array of T placed `offset` bytes past a
// 64-byte boundary, and a 16-byte aligned scratch of 32 + 8 n bytes.
template <class T>
struct Placed
{
    // Declared before p because members are initialised in declaration order and p is computed
    // from the arena's address.
    Arena arena;
    T* p;
    std::size_t n;
    // The arena is enlarged by `offset` so that the shifted array still fits. The offset may break
    // T's natural alignment, such as a float at offset 2, which is why elements are copied in with
    // memcpy rather than assigned through p.
    Placed(const std::vector<T>& v, std::size_t offset)
        : arena(v.size() * sizeof(T) + offset), p(reinterpret_cast<T*>(arena.at(offset))), n(v.size())
    {
        std::memcpy(p, v.data(), n * sizeof(T));
    }
    // Copies the bytes out to an ordinary vector, so tests can index results without dereferencing
    // a p that may be misaligned for T.
    std::vector<T> values() const
    {
        std::vector<T> v(n);
        std::memcpy(v.data(), p, n * sizeof(T));
        return v;
    }
    // True while the arena's bytes outside the n elements are unchanged, which shows that a kernel
    // wrote neither before nor after its array.
    bool guarded() const { return arena.guardIntactOutside(reinterpret_cast<unsigned char*>(p), n * sizeof(T)); }
};

std::vector<unsigned char> scratchFor(std::size_t n)
{
    // The last 16 bytes are slack for aligned16, which can skip up to 15 bytes at the front and
    // must still leave the full 32 + 8 n.
    return std::vector<unsigned char>(32 + 8 * n + 16);
}

// Rounds the start of the buffer up to a multiple of 16. An address ending in 8 moves by 8 bytes,
// and an aligned one moves by 0 thanks to the outer remainder. The pointer belongs to `bytes`,
// which must outlive it and not be resized.
void* aligned16(std::vector<unsigned char>& bytes)
{
    const auto a = reinterpret_cast<std::uintptr_t>(bytes.data());
    return bytes.data() + (16 - a % 16) % 16;
}

class LnKernelTest : public BuildTest<LnKernelBuild>
{};

// ------------------------------------------------------ single precision

// Ordinary values with zeros, negatives and non-finite values among them.
std::vector<float> mixedFloats(std::size_t n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    // Exponents within 70 of zero keep these values positive, finite and normal, so the special
    // cases come only from the switch.
    std::uniform_int_distribution<int> exponent(-70, 70);
    // Six of the forty kinds are special, about one element in seven, so a group of four often
    // mixes special and ordinary values.
    std::uniform_int_distribution<int> kind(0, 39);
    std::vector<float> x(n);
    for (float& v : x) {
        switch (kind(rng)) {
        case 0: v = 0.0f; break;
        case 1: v = -3.0f; break;
        case 2: v = kInf; break;
        case 3: v = fromBits(0x7fa00001u); break;  // signalling NaN, kept as it is
        case 4: v = fromBits(1u); break;           // subnormal
        case 5: v = -0.0f; break;
        default: v = std::ldexp(mantissa(rng), exponent(rng));
        }
    }
    return x;
}

// Offsets of source and destination: same 16-byte phase (blocked), different
// phase or a destination off the 4-byte grid (all groups of four).
const std::pair<std::size_t, std::size_t> kFloatOffsets[] = {{0, 0}, {4, 4}, {8, 24}, {12, 44}, {0, 4}, {2, 2}};

TEST_P(LnKernelTest, FloatKernelFollowsTheModelOnEveryPath)
{
    if (GetParam().f32 == nullptr)
        GTEST_SKIP() << "the AVX build has no out-of-place float kernel";
    // A fixed seed gives each build the same inputs and makes a failure repeatable.
    std::mt19937 rng(17);
    for (const std::size_t len : kernelTestLengths()) {
        const std::vector<float> x = mixedFloats(len, rng);
        for (const auto& [srcOffset, dstOffset] : kFloatOffsets) {
            Placed<float> src(x, srcOffset);
            Placed<float> dst(std::vector<float>(len), dstOffset);
            std::vector<unsigned char> scratch = scratchFor(len);
            const std::int32_t code = GetParam().f32(src.p, dst.p, static_cast<std::int64_t>(len), aligned16(scratch));
            const auto d = reinterpret_cast<std::uintptr_t>(dst.p);
            // Unsigned subtraction may wrap when the destination lies below the source, but 16
            // divides the wrap-around, so the remainder still tells whether the phases agree.
            // Offsets 8 and 24 differ by 16 and are blocked. 0 and 4 are not, and 2 and 2 agree in
            // phase but fail the 4-byte test.
            const bool blocked = (d - reinterpret_cast<std::uintptr_t>(src.p)) % 16 == 0 && d % 4 == 0;
            std::int32_t modelCode = 0;
            // The model has to be told the path and the head length, both taken from the real
            // addresses, because the expected bits may depend on which path an element takes.
            const std::vector<float> expected = lnF32Model(x, blocked, lnHead(d, 4), modelCode);
            ASSERT_TRUE(dst.guarded()) << "len " << len;
            ASSERT_EQ(code, modelCode) << "len " << len;
            const std::vector<float> got = dst.values();
            // Compares bit patterns, since a float comparison would reject equal NaNs and accept
            // -0 for +0.
            for (std::size_t i = 0; i < len; ++i)
                ASSERT_EQ(bitsOf(got[i]), bitsOf(expected[i]))
                    << "len " << len << ", offsets " << srcOffset << "/" << dstOffset << ", element " << i << " ("
                    << x[i] << ")";
        }
    }
}

TEST_P(LnKernelTest, FloatKernelRows)
{
    // Without this check the AVX row would call through a null pointer.
    if (GetParam().f32 == nullptr)
        GTEST_SKIP() << "the AVX build has no out-of-place float kernel";
    const struct
    {
        std::uint32_t in;
        std::uint32_t out;  // 0 means "a finite value near `near`"
        // Used only when `out` is 0 and this is not. The row for ln 1 has 0 in both and is
        // therefore still checked bit for bit.
        float near;
        std::int32_t code;
    } rows[] = {
        {0x3f800000u, 0x00000000u, 0, 0},  // ln 1 = +0 exactly
        {0x00000000u, 0xff800000u, 0, 2},  // +0
        {0x80000000u, 0xffc00000u, 0, 4},  // -0
        {0xbf800000u, 0xffc00000u, 0, 4},  // -1
        {0xff800000u, 0xffc00000u, 0, 4},  // -inf
        {0xffc00001u, 0xffc00000u, 0, 4},  // NaN with the sign set
        {0x7f800000u, 0x7f800000u, 0, 0},  // +inf kept
        {0x7fc00000u, 0x7fc00000u, 0, 0},  // quiet NaN kept
        {0x7fa00001u, 0x7fa00001u, 0, 0},  // signalling NaN kept
        {0x00000001u, 0, -88.0296f, 0},    // subnormal read as 2^-127 (1 + 2^-23)
        {0x007fffffu, 0, -87.3365f, 0},
    };
    std::vector<unsigned char> scratch = scratchFor(1);
    for (const auto& row : rows) {
        const float x = fromBits(row.in);
        // Starts from a value no row expects, so a kernel that stores nothing is noticed.
        float y = 123.0f;
        EXPECT_EQ(GetParam().f32(&x, &y, 1, aligned16(scratch)), row.code) << std::hex << row.in;
        // Picks the exact check for rows with given bits and for the all-zero row. The two
        // subnormal rows, whose `near` is not 0, go to the tolerance check.
        if (row.out != 0 || row.near == 0)
            EXPECT_EQ(bitsOf(y), row.out) << std::hex << row.in;
        else
            EXPECT_NEAR(y, row.near, 1e-4f) << std::hex << row.in;
    }
}

// ------------------------------------------------------ scaled integers

// Source and destination offsets: same 16-byte phase, different phases, and
// arrays off the 4-byte grid (which keep every kernel to groups of four
// except those whose condition holds on 2-byte alignment).
struct ScaledCase
{
    // Both offsets are in bytes past a 64-byte boundary, as Placed takes them.
    std::size_t srcOffset;
    std::size_t dstOffset;
};

// All seven pairs suit 2-byte elements, while only the first four are multiples of 4 and reach the
// kernels with 32-bit input. {8, 40} and {6, 22} share a 16-byte phase although the offsets
// differ.
const ScaledCase kScaledOffsets[] = {{0, 0}, {4, 4}, {8, 40}, {0, 4}, {2, 2}, {6, 22}, {2, 0}};

std::vector<std::int32_t> mixedInts(std::size_t n, std::mt19937& rng, std::int32_t top)
{
    // Starts at 1 so that zeros come only from kind 0. `top` must be at least 1, and at 32767 each
    // result also fits int16.
    std::uniform_int_distribution<std::int32_t> value(1, top);
    std::uniform_int_distribution<int> kind(0, 29);
    std::vector<std::int32_t> x(n);
    for (auto& v : x) {
        const int k = kind(rng);
        // Negation cannot overflow, because value(rng) is at most INT32_MAX, so INT32_MIN is not
        // produced here. Kind 2 forces the largest input, which random draws would seldom hit.
        v = k == 0 ? 0 : k == 1 ? -value(rng) : k == 2 ? top : value(rng);
    }
    return x;
}

// Runs a scaled kernel (on a separate destination, or on the source itself
// when `inPlace`) and compares results, code and guards with the model; the
// head aligns the destination, or the source when `headOnSource`.
template <class Out, class In, class Run>
void expectScaledModel(const char* what, const std::vector<In>& x, std::size_t srcOffset, std::size_t dstOffset,
                       float mult, bool inPlace, const Run& run, bool blocked, int headOnSource)
{
    // The kernel works on this copy. `x` stays untouched, so the model can still read the original
    // inputs after an in-place run.
    Placed<In> src(x, srcOffset);
    Placed<Out> dst(std::vector<Out>(x.size()), dstOffset);
    In* s = src.p;
    Out* d = inPlace ? reinterpret_cast<Out*>(src.p) : dst.p;
    std::vector<unsigned char> scratch = scratchFor(x.size());
    const std::int32_t code = run(s, d, aligned16(scratch));
    // The head is the run of elements before a 16-byte boundary, and which array has to reach that
    // boundary depends on the kernel. The 32 to 16 bit kernel aligns its source, the others their
    // destination.
    const std::uintptr_t aligning = headOnSource == 0 ? reinterpret_cast<std::uintptr_t>(d)
                                                   : reinterpret_cast<std::uintptr_t>(s);
    std::int32_t modelCode = 0;
    // The head is counted in input elements, hence sizeof(In). For the 32 to 16 bit kernel that
    // means 4-byte steps along the source.
    const std::vector<Out> expected = lnScaledModel<Out>(x, blocked, lnHead(aligning, sizeof(In)), mult, modelCode);
    // A failing ASSERT here leaves only this helper, not the test that called it, so the caller
    // goes on to its next combination.
    ASSERT_EQ(code, modelCode) << what << ", len " << x.size();
    std::vector<Out> got(x.size());
    // Reads through d, which is the source array for an in-place run and the separate destination
    // otherwise.
    std::memcpy(got.data(), d, x.size() * sizeof(Out));
    ASSERT_TRUE(inPlace ? src.guarded() : dst.guarded()) << what << ", len " << x.size();
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << what << ", len " << x.size() << ", offsets " << srcOffset << "/"
                                       << dstOffset << ", element " << i << " (" << x[i] << ")";
}

TEST_P(LnKernelTest, ScaledKernelsFollowTheModelOnEveryPath)
{
    const LnKernelBuild& b = GetParam();
    std::mt19937 rng(23);
    // The multipliers are 1, 1024, 2^27 and 1/16. With 2^27, a logarithm above 16, from inputs
    // past about 8.9 million, exceeds 2^31 and so exercises the 32-bit clamp. With 1/16 even
    // INT32_MAX gives only about 1.34, which exercises rounding near 0 and 1.
    for (const std::int32_t scaleFactor : {0, -10, -27, 4}) {
        float mult = 0;
        // The model gets the build's own multiplier, so this test checks the kernels and leaves
        // the multiplier's bits to ScaleMultiplierBits.
        b.multiplier(scaleFactor, &mult);
        for (const std::size_t len : kernelTestLengths()) {
            const std::vector<std::int32_t> x32 = mixedInts(len, rng, INT32_MAX);
            const std::vector<std::int32_t> small = mixedInts(len, rng, 32767);
            // Narrowing loses nothing, because `small` was drawn with 32767 as its largest
            // magnitude.
            const std::vector<std::int16_t> x16(small.begin(), small.end());
            for (const ScaledCase& c : kScaledOffsets) {
                // The kernels with 32-bit input are tried only at 4-byte offsets, which the pairs
                // with 2 or 6 do not meet.
                if (c.srcOffset % 4 == 0 && c.dstOffset % 4 == 0) {
                    expectScaledModel<std::int32_t>("s32", x32, c.srcOffset, c.dstOffset, mult, false,
                        [&](const std::int32_t* s, std::int32_t* d, void* w) {
                            return b.s32(s, d, static_cast<std::int64_t>(len), &mult, w);
                        }, c.srcOffset % 16 == c.dstOffset % 16, 0);
                    // Source and destination are one array here, so their phases always agree and
                    // the model is told to take the blocked path.
                    expectScaledModel<std::int32_t>("s32 in place", x32, c.dstOffset, c.dstOffset, mult, true,
                        [&](std::int32_t* s, std::int32_t*, void* w) {
                            return b.s32InPlace(s, static_cast<std::int64_t>(len), &mult, w);
                        }, true, 0);
                    // Expected to be blocked whatever the two phases are, with the head aligning
                    // the source: {0, 4} is blocked here although the s32 call above treats it as
                    // unblocked.
                    expectScaledModel<std::int16_t>("s32 to s16", x32, c.srcOffset, c.dstOffset, mult, false,
                        [&](const std::int32_t* s, std::int16_t* d, void* w) {
                            return b.s32ToS16(s, d, static_cast<std::int64_t>(len), scaleFactor, w);
                        }, true, 1);
                }
                if (c.srcOffset % 2 == 0 && c.dstOffset % 2 == 0) {
                    // With 2-byte elements, equal phase is enough for the blocked path, so {2, 2}
                    // is blocked here while {2, 0} is not.
                    expectScaledModel<std::int16_t>("s16", x16, c.srcOffset, c.dstOffset, mult, false,
                        [&](const std::int16_t* s, std::int16_t* d, void* w) {
                            return b.s16(s, d, static_cast<std::int64_t>(len), scaleFactor, w);
                        }, c.srcOffset % 16 == c.dstOffset % 16, 0);
                    expectScaledModel<std::int16_t>("s16 in place", x16, c.dstOffset, c.dstOffset, mult, true,
                        [&](std::int16_t* s, std::int16_t*, void* w) {
                            return b.s16InPlace(s, static_cast<std::int64_t>(len), scaleFactor, w);
                        }, true, 0);
                }
            }
        }
    }
}

TEST_P(LnKernelTest, ScaledRowsAndCodes)
{
    const LnKernelBuild& b = GetParam();
    std::vector<unsigned char> bytes = scratchFor(64);
    void* w = aligned16(bytes);
    // Runs one element through the kernel, so the returned code belongs to that element alone. The
    // multiplier is derived anew from each scale factor.
    const auto s32 = [&](std::int32_t x, std::int32_t scaleFactor, std::int32_t* code = nullptr) {
        float mult = 0;
        b.multiplier(scaleFactor, &mult);
        std::int32_t y = 0;
        const std::int32_t c = b.s32(&x, &y, 1, &mult, w);
        if (code != nullptr)
            *code = c;
        return y;
    };
    const auto s16 = [&](std::int16_t x, std::int32_t scaleFactor) {
        std::int16_t y = 0;
        b.s16(&x, &y, 1, scaleFactor, w);
        return y;
    };
    EXPECT_EQ(s32(1, 0), 0);
    EXPECT_EQ(s32(1, -20), 0);
    EXPECT_EQ(s32(2, 0), 1);
    // ln 2 times 1024 is 709.78, which rounds to 710.
    EXPECT_EQ(s32(2, -10), 710);
    // ln of the largest int is about 21.49, and times 2^27 that is about 2.88e9, past the int
    // range. The expected 2147483520 is the largest float below 2^31, so it converts to int
    // without overflow.
    EXPECT_EQ(s32(2147483647, -27), 2147483520);  // the clamp, not INT32_MAX
    EXPECT_EQ(s32(1000, 127), 0);                 // multiplier +0
    EXPECT_EQ(s16(32767, -12), 32767);            // saturated from about 4.26e4
    EXPECT_EQ(s16(2, -10), 710);
    EXPECT_EQ(s16(1, 5), 0);
    std::int32_t code = 0;
    // A zero input gives the smallest integer in place of minus infinity, with code 2. A negative
    // input gives the same value and differs only in its code, 4.
    EXPECT_EQ(s32(0, 0, &code), INT32_MIN);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(s32(-5, 0, &code), INT32_MIN);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(s16(0, 0), INT16_MIN);
    EXPECT_EQ(s16(-1, 0), INT16_MIN);

    // The first zero or negative element in array order gives the code,
    // whichever path (head, blocks, tail) it takes.
    for (const std::size_t first : {0, 5, 17, 40, 60}) {
        for (const bool zeroFirst : {true, false}) {
            std::vector<std::int16_t> x(64, 3);
            x[first] = zeroFirst ? 0 : -7;
            // The second special element has the other sign class, so a kernel reporting the later
            // one returns the wrong code. The largest index used is 60 + 3, still inside the 64
            // elements.
            x[first + 3] = zeroFirst ? -7 : 0;
            std::vector<std::int16_t> y(64);
            EXPECT_EQ(b.s16(x.data(), y.data(), 64, 0, w), zeroFirst ? 2 : 4) << "at " << first;
            // Both elements must get the minimum value, even though the code describes only the
            // first.
            EXPECT_EQ(y[first], INT16_MIN);
            EXPECT_EQ(y[first + 3], INT16_MIN);
        }
    }
}

// ------------------------------------------------------ scratch sizes

// A 16-byte aligned scratch of `size` bytes followed by `guard` bytes, every
// byte holding `fill` before the call.
class GuardedScratch
{
public:
    // The extra 16 bytes leave room for alignment, so at least size + guard bytes follow the
    // aligned start. first_ is computed from bytes_ and therefore has to be declared after it.
    GuardedScratch(std::size_t size, std::size_t guard, unsigned char fill)
        : bytes_(size + guard + 16, fill), fill_(fill), first_(static_cast<unsigned char*>(aligned16(bytes_)))
    {
    }
    void* data() { return first_; }
    // One past the last byte the call changed, counted from the start.
    std::size_t reach() const
    {
        const unsigned char* end = bytes_.data() + bytes_.size();
        std::size_t n = static_cast<std::size_t>(end - first_);
        // Scans back from the end of the buffer. A byte written with the fill value itself looks
        // untouched, so one run can report too little, and callers repeat the call with another
        // fill.
        while (n > 0 && first_[n - 1] == fill_)
            --n;
        return n;
    }

private:
    std::vector<unsigned char> bytes_;
    unsigned char fill_;
    unsigned char* first_;
};

// Each kernel with a scratch of exactly the size its callers are told (out
// of place 4 n bytes for floats and 32 + 4 n for the scaled kernels, in place
// 32 + 8 n) followed by guard bytes, at lengths around the block of eight,
// the blocked path's start at 32 and a chunk of 256, and at every head length
// the blocked path can take: nothing past that size is written.  Prints the
// most any call wrote.
TEST_P(LnKernelTest, KernelsStayInsideTheirScratch)
{
    const LnKernelBuild& b = GetParam();
    std::mt19937 rng(41);
    const std::int32_t scaleFactor = -4;
    float mult = 0;
    b.multiplier(scaleFactor, &mult);
    const std::size_t lengths[] = {1, 7, 8, 9, 31, 32, 33, 39, 40, 41, 63, 64, 65, 255, 256, 257, 264, 1031};

    // Runs `call(scratch)` once per fill byte and checks the reach of its
    // writes against `size`; keeps the kernel's widest reach.
    struct Widest
    {
        std::size_t reach = 0, size = 0, len = 0;
    };
    // Records failures with EXPECT rather than ASSERT, so one kernel over its size does not stop
    // the others from being measured.
    const auto check = [&](const char* kernel, std::size_t len, std::size_t offset, std::size_t size,
                           const auto& call, Widest& widest) {
        std::size_t reach = 0;
        // The two fills differ in every bit. A written byte that happens to equal the first fill
        // shows up against the second, provided the call writes the same value again.
        for (const unsigned char fill : {0xA5, 0x5A}) {
            // The guard is wide enough that a kernel given a smaller size but using the in-place
            // amount, 32 + 8 n, would still write inside the buffer and be reported.
            GuardedScratch scratch(size, 4 * len + 64, fill);
            call(scratch.data());
            reach = std::max(reach, scratch.reach());
        }
        EXPECT_LE(reach, size) << kernel << ", len " << len << ", offset " << offset;
        // With `>=` a tie goes to the later call, so the report names the greatest length at which
        // the widest reach occurred.
        if (reach >= widest.reach)
            widest = {reach, size, len};
    };
    Widest f32, s32, s32ToS16, s16, s32InPlace, s16InPlace;
    for (const std::size_t len : lengths) {
        const std::vector<std::int32_t> x32 = mixedInts(len, rng, INT32_MAX);
        const std::vector<std::int32_t> small = mixedInts(len, rng, 32767);
        const std::vector<std::int16_t> x16(small.begin(), small.end());
        const std::vector<float> xf = mixedFloats(len, rng);
        const auto n = static_cast<std::int64_t>(len);
        // Same 16-byte phase for source and destination: the blocked path
        // with a head of 0 to 3 (4-byte elements) or 0 to 7 (2-byte).
        for (std::size_t offset = 0; offset < 16; offset += 2) {
            // Offsets 0, 4, 8 and 12 leave 0, 12, 8 and 4 bytes to the next 16-byte boundary,
            // which are heads of 0, 3, 2 and 1 elements.
            if (offset % 4 == 0) {
                Placed<std::int32_t> src(x32, offset);
                Placed<std::int32_t> dst(std::vector<std::int32_t>(len), offset);
                check("s32", len, offset, 32 + 4 * len,
                      [&](void* w) { b.s32(src.p, dst.p, n, &mult, w); }, s32);
                // Works on dst after the s32 check has filled it, and the second fill pass takes
                // logarithms of the first pass's results. That is acceptable because only the
                // reach into the scratch is examined, not the values.
                check("s32 in place", len, offset, 32 + 8 * len,
                      [&](void* w) { b.s32InPlace(dst.p, n, &mult, w); }, s32InPlace);
                // The narrow destination lands on offsets 2, 4, 6 and 8, which need not match the
                // source's phase, since this kernel aligns on its source.
                Placed<std::int16_t> narrow(std::vector<std::int16_t>(len), offset / 2 + 2);
                check("s32 to s16", len, offset, 32 + 4 * len,
                      [&](void* w) { b.s32ToS16(src.p, narrow.p, n, scaleFactor, w); }, s32ToS16);
                if (b.f32 != nullptr) {
                    Placed<float> fsrc(xf, offset);
                    Placed<float> fdst(std::vector<float>(len), offset);
                    // The float kernel is given 4 n bytes without the extra 32 that the scaled
                    // kernels get.
                    check("f32", len, offset, 4 * len, [&](void* w) { b.f32(fsrc.p, fdst.p, n, w); }, f32);
                }
            }
            Placed<std::int16_t> src(x16, offset);
            Placed<std::int16_t> dst(std::vector<std::int16_t>(len), offset);
            check("s16", len, offset, 32 + 4 * len, [&](void* w) { b.s16(src.p, dst.p, n, scaleFactor, w); }, s16);
            check("s16 in place", len, offset, 32 + 8 * len,
                  [&](void* w) { b.s16InPlace(dst.p, n, scaleFactor, w); }, s16InPlace);
        }
    }
    const auto report = [&](const char* kernel, const Widest& w) {
        std::printf("[ %s ] %s: wrote %zu bytes of scratch at len %zu (size given %zu)\n", b.name, kernel, w.reach,
                    w.len, w.size);
    };
    // Without the kernel nothing was measured, and the report would print a row of zeros.
    if (b.f32 != nullptr)
        report("vpLnKernelF32", f32);
    report("vpLnKernelS32Scaled", s32);
    report("vpLnKernelS32ToS16Scaled", s32ToS16);
    report("vpLnKernelS16Scaled", s16);
    report("vpLnInPlaceKernelS32Scaled", s32InPlace);
    report("vpLnInPlaceKernelS16Scaled", s16InPlace);
}

TEST_P(LnKernelTest, ScaleMultiplierBits)
{
    // The rows follow one formula, (127 - scale factor) shifted left by 23, with no range check.
    // Factor 126 gives the smallest normal float, 127 gives +0, -128 gives +infinity, and 128
    // gives -1 shifted, which is the pattern of -infinity.
    const struct
    {
        std::int32_t scaleFactor;
        std::uint32_t bits;
    } rows[] = {
        {0, 0x3f800000u},  {1, 0x3f000000u},  {-1, 0x40000000u},   {126, 0x00800000u},
        {-127, 0x7f000000u}, {127, 0x00000000u}, {-128, 0x7f800000u}, {128, 0xff800000u},
    };
    for (const auto& row : rows) {
        float m = -1;
        GetParam().multiplier(row.scaleFactor, &m);
        EXPECT_EQ(bitsOf(m), row.bits) << "scale factor " << row.scaleFactor;
    }
}

// Every int16 input with a range of scale factors, through the blocks, the
// head and the tail of both 16-bit kernels.
TEST_P(LnKernelTest, EveryInt16AgainstTheModel)
{
    const LnKernelBuild& b = GetParam();
    std::vector<std::int16_t> x(65536);
    // The step through uint16 wraps the upper half to negative values: indices 0 to 32767 hold
    // themselves, and 32768 to 65535 hold -32768 to -1.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i));
    for (const std::int32_t scaleFactor : {-12, -11, -8, -3, 0, 2, 6, 14}) {
        float mult = 0;
        b.multiplier(scaleFactor, &mult);
        // Offset 6 leaves 10 bytes to the next 16-byte boundary, a head of five elements. The
        // remaining 65531 are 8191 blocks of eight and a tail of three, so all three parts run.
        expectScaledModel<std::int16_t>("every int16", x, 6, 6, mult, false,
            [&](const std::int16_t* s, std::int16_t* d, void* w) {
                return b.s16(s, d, static_cast<std::int64_t>(x.size()), scaleFactor, w);
            }, true, 0);
        // And within one of the exact result.
        std::vector<std::int16_t> y(x.size());
        std::vector<unsigned char> bytes = scratchFor(x.size());
        b.s16(x.data(), y.data(), static_cast<std::int64_t>(x.size()), scaleFactor, aligned16(bytes));
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i] <= 0)
                continue;
            // The exact value is clamped as the kernel saturates: for 32767 with factor -12 it is
            // about 42587 before the clamp and 32767 after.
            const double exact = std::clamp(std::ldexp(std::log(static_cast<double>(x[i])), -scaleFactor), -32768.0, 32767.0);
            // Rounding alone may cost half a unit. The bound of one leaves the other half for
            // error in the float computation.
            ASSERT_LE(std::fabs(y[i] - exact), 1.0) << x[i] << ", scale factor " << scaleFactor;
        }
    }
}

// ------------------------------------------------------ double precision

std::uint64_t bitsOfDouble(double x)
{
    return std::bit_cast<std::uint64_t>(x);
}

double doubleFromBits(std::uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

TEST_P(LnKernelTest, DoubleRowsAndSpecials)
{
    const LnKernelBuild& b = GetParam();
    const struct
    {
        std::uint64_t in;
        // As in the float rows, 0 here still means an exact check when `near` is 0 too, as it is
        // for ln 1. The row for 2.0 pins the kernel's own result, three units in the last place
        // below std::log.
        std::uint64_t out;  // 0: check against `near`
        double near;
        std::uint32_t single;
        std::int32_t code;
    } rows[] = {
        {bitsOfDouble(1.0), 0x0000000000000000u, 0, 0x00000000u, 0},
        {bitsOfDouble(2.0), bitsOfDouble(std::log(2.0)) - 3, 0, bitsOf(0.6931472f), 0},
        {0x0000000000000000u, 0xfff0000000000000u, 0, 0xff800000u, 2},  // +0
        {0x8000000000000000u, 0xfff8000000000000u, 0, 0xffc00000u, 4},  // -0
        {0x0000000000000001u, 0xfff0000000000000u, 0, 0xff800000u, 2},  // upper word 0
        {0x000fffffffffffffu, 0, -708.3964185322641, 0, 0},            // read as 2^-1023 (2 - 2^-52)
        {bitsOfDouble(0x1p-1030), 0, -709.0895657128241 + std::log1p(1.0 / 256), 0, 0},
        {bitsOfDouble(-1.0), 0xfff8000000000000u, 0, 0xffc00000u, 4},
        {0xfff0000000000000u, 0xfff8000000000000u, 0, 0xffc00000u, 4},  // -inf
        {0x7ff0000000000000u, 0x7ff0000000000000u, 0, 0x7f800000u, 0},  // +inf
        {0x7ff4000000000001u, 0x7ff8000000000000u, 0, 0x7fc00000u, 0},  // NaN, sign clear
        {0xfff8000000000001u, 0xfff8000000000000u, 0, 0xffc00000u, 4},  // NaN, sign set
    };
    for (const auto& row : rows) {
        const double x = doubleFromBits(row.in);
        double y = 5.0;
        float ys = 5.0f;
        EXPECT_EQ(b.f64(&x, &y, 1), row.code) << std::hex << row.in;
        EXPECT_EQ(b.f64ToF32(&x, &ys, 1), row.code) << std::hex << row.in;
        if (row.out != 0 || row.near == 0) {
            EXPECT_EQ(bitsOfDouble(y), row.out) << std::hex << row.in;
            EXPECT_EQ(bitsOf(ys), row.single) << std::hex << row.in;
        } else {
            EXPECT_NEAR(y, row.near, 1e-12) << std::hex << row.in;
            // In these rows the single result must equal the double result narrowed, so `single`
            // is not used.
            EXPECT_EQ(ys, static_cast<float>(y));
        }
    }

    // A negative value at index 5 and a zero at index 9: code 4.
    std::vector<double> x(12, 3.0);
    x[5] = -2.0;
    x[9] = 0.0;
    std::vector<double> y(12);
    std::vector<float> ys(12);
    EXPECT_EQ(b.f64(x.data(), y.data(), 12), 4);
    EXPECT_EQ(b.f64ToF32(x.data(), ys.data(), 12), 4);
    // Now the zero comes first and the negative value later, so the code has to change from 4 to
    // 2.
    std::swap(x[5], x[9]);
    EXPECT_EQ(b.f64(x.data(), y.data(), 12), 2);
}

// Odd and even lengths at aligned and unaligned destinations and in place:
// the same results, nothing written past the array.
TEST_P(LnKernelTest, DoubleLayoutsAndOddLengths)
{
    const LnKernelBuild& b = GetParam();
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> value(-1.0, 1e6);
    for (std::size_t len = 1; len <= 9; ++len) {
        std::vector<double> x(len);
        for (double& v : x)
            v = value(rng);
        std::vector<double> expected(len);
        // The reference is the same kernel on ordinary vectors. This test therefore shows only
        // that layout does not change the results; their accuracy is tested further down.
        const std::int32_t code = b.f64(x.data(), expected.data(), static_cast<std::int64_t>(len));
        // Relative to 16 bytes these are an aligned start, a start in the middle, and one off the
        // 8-byte grid of doubles.
        for (const std::size_t offset : {0, 8, 4}) {
            Placed<double> dst(std::vector<double>(len), offset);
            EXPECT_EQ(b.f64(x.data(), dst.p, static_cast<std::int64_t>(len)), code);
            EXPECT_TRUE(dst.guarded()) << "len " << len << ", offset " << offset;
            // Comparing bytes also covers a NaN from a negative input, which would not compare
            // equal as a double.
            EXPECT_EQ(std::memcmp(dst.values().data(), expected.data(), len * 8), 0) << "len " << len;

            Placed<double> same(x, offset);
            EXPECT_EQ(b.f64(same.p, same.p, static_cast<std::int64_t>(len)), code);
            EXPECT_TRUE(same.guarded());
            EXPECT_EQ(std::memcmp(same.values().data(), expected.data(), len * 8), 0) << "in place, len " << len;

            Placed<float> singles(std::vector<float>(len), offset);
            EXPECT_EQ(b.f64ToF32(x.data(), singles.p, static_cast<std::int64_t>(len)), code);
            EXPECT_TRUE(singles.guarded()) << "singles, len " << len << ", offset " << offset;
            const std::vector<float> got = singles.values();
            for (std::size_t i = 0; i < len; ++i)
                EXPECT_TRUE(sameFloat(got[i], static_cast<float>(expected[i]))) << "len " << len << ", " << i;
        }
    }
}

// The documented steps one element at a time, on the library's table.
double lnF64Model(double x)
{
    const std::uint64_t bits = bitsOfDouble(x);
    const auto hi = static_cast<std::int32_t>(bits >> 32);
    // Replaces the exponent by that of 1, which gives m in [1, 2) with x = 2^k m.
    const double m = doubleFromBits((bits & 0x000FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
    // The top 11 fraction bits are rounded to the nearest 1/64, giving a row from 0 to 64: m = 1.5
    // has bits 1024, and 1040 >> 5 is 32. Values just below 2 round up to row 64, so the table
    // needs 65 rows.
    const double* row = vpLnTables::lnReciprocalTable[(((hi >> 9) & 0x7FF) + 16) >> 5];
    // Valid for positive x only, as a set sign bit would enter the exponent.
    const double k = (hi >> 20) - 1023;
    // Clears the low 21 bits, so mHi keeps 31 fraction bits and the subtraction below yields the
    // rest exactly.
    const double mHi = doubleFromBits(bitsOfDouble(m) & 0x7FFFFFFFFFE00000u);
    const double mLo = m - mHi;
    // ln 2 is split into a leading part here and a small remainder in bb. The remainder joins the
    // sum through e, so it is not lost against the large term.
    const double a = k * 0.69314718055989;
    const double bb = k * 5.49792301870837e-14;
    const double h = mHi * row[0];
    const double l = mLo * row[0];
    const double s = row[1] + a;
    const double e = row[2] + bb;
    const double h1 = h - 1;
    // When s is 0 the low product l is added here and y is 0; otherwise y brings it in at the end.
    // Either way l enters the linear part once, but at a different point, which changes the last
    // bits.
    const double lead = s == 0 ? (s + h1) + l : (s + h1) + 0.0;
    const double y = s == 0 ? 0.0 : l;
    // u is m times the table's reciprocal, minus 1, a small number. ln(1 + u) is then u plus the
    // higher terms below.
    const double u = l + h1;
    const double z = u * u;
    // Follows the series of ln(1 + u) beyond its linear term: the first line holds the odd powers,
    // near 1/3, 1/5 and 1/7, the second the even ones, near -1/2, -1/4 and -1/6. Both are divided
    // by u squared, which the return line multiplies back.
    const double q = (((0.142870907231137 * z + 0.199999999499556) * z + 0.333333333333338) * u) +
                     ((-0.166680014614922 * z + -0.24999999959276) * z + -0.500000000000003);
    // The order of additions is part of the model. The tests compare bits, so regrouping these
    // terms or fusing a multiply with an add can break the match.
    return (((z * q) + e) + y) + lead;
}

// Equal to the model, and against std::log in long double over many binades
// and near 1 within the table's precision (T_hi + T_lo is -ln r_j to about
// 5e-16) plus two units in the last place, plus the shortfall of the two-part
// ln 2 times the exponent.
TEST_P(LnKernelTest, DoublesFollowTheModelAndStayCloseToStdLog)
{
    const LnKernelBuild& b = GetParam();
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1022, 1023);
    // Close to 1 the logarithm is close to 0, so a small absolute error is large relative to the
    // result.
    std::uniform_real_distribution<double> nearOne(-0.01, 0.01);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i)
        x.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    for (int i = 0; i < 200000; ++i)
        x.push_back(1.0 + nearOne(rng));
    // Visits each double from 3000 steps below 1 to 2999 steps above it.
    for (std::uint64_t bits = bitsOfDouble(1.0) - 3000; bits < bitsOfDouble(1.0) + 3000; ++bits)
        x.push_back(doubleFromBits(bits));
    x.push_back(DBL_MAX);
    x.push_back(DBL_MIN);
    std::vector<double> y(x.size());
    ASSERT_EQ(b.f64(x.data(), y.data(), static_cast<std::int64_t>(x.size())), 0);
    double worst = 0;
    double worstBeyond = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(bitsOfDouble(y[i]), bitsOfDouble(lnF64Model(x[i]))) << x[i];
        const long double exact = std::log(static_cast<long double>(x[i]));
        const double ulp = std::nextafter(std::fabs(static_cast<double>(exact)), INFINITY) -
                           std::fabs(static_cast<double>(exact));
        int k = 0;
        // std::frexp returns a fraction in [0.5, 1), so its exponent is one more than the kernel's
        // k: for 2.0 it gives 2, and k - 1 is 1.
        std::frexp(x[i], &k);
        // The part that grows with the exponent is for the split ln 2. At exponent 1023 it is
        // about 3.5e-13, some three units in the last place of a result near 709.
        const long double allowance = 3.4e-16L * std::abs(k - 1) + 6e-16L;
        const long double error = std::fabs(static_cast<long double>(y[i]) - exact);
        worst = std::max(worst, static_cast<double>(error / ulp));
        // Negative when the error is within the allowance. At x = 1 the exact value is 0 and ulp
        // is the smallest subnormal, but the error there is 0 as well, so the quotient is hugely
        // negative and passes.
        const double beyond = static_cast<double>((error - allowance) / ulp);
        worstBeyond = std::max(worstBeyond, beyond);
        ASSERT_LE(beyond, 2.0) << x[i] << ": " << y[i] << " instead of " << static_cast<double>(exact);
    }
    std::printf("[ %s ] double ln: worst %.3f ulp from log (%.3f ulp beyond the allowance) over %zu inputs\n",
                b.name, worst, worstBeyond, x.size());
}

// The single results are the double results rounded in the caller's mode.
TEST_P(LnKernelTest, SingleResultsFollowTheRoundingMode)
{
    const LnKernelBuild& b = GetParam();
    std::vector<double> x;
    for (int i = 1; i < 2000; ++i)
        x.push_back(i * 0.37);
    std::vector<double> y(x.size());
    // The doubles are computed once, before the mode changes. Comparing with them in all four
    // modes requires the caller's mode to affect only the final narrowing, not the logarithm
    // itself.
    b.f64(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
    const unsigned saved = _mm_getcsr();
    // The rounding field of MXCSR: to nearest, down, up and toward zero.
    for (const unsigned mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
        _mm_setcsr((saved & ~0x6000u) | mode);
        std::vector<float> ys(x.size());
        b.f64ToF32(x.data(), ys.data(), static_cast<std::int64_t>(x.size()));
        std::vector<float> expected(x.size());
        // The expected values are narrowed while the tested mode is still set, with an instruction
        // that rounds by MXCSR.
        for (std::size_t i = 0; i < x.size(); ++i)
            expected[i] = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(y[i])));
        // Restored before the ASSERT, since a failing one returns at once and would leave later
        // tests running in the changed mode.
        _mm_setcsr(saved);
        ASSERT_EQ(std::memcmp(ys.data(), expected.data(), ys.size() * 4), 0) << "mode " << std::hex << mode;
    }
}

// One row per instruction set, in the field order of LnKernelBuild. A new kernel needs an entry in
// each row, or a null that its tests check for.
const LnKernelBuild kLnKernelBuilds[] = {
    {{"avx", kAvxBuildNeeds}, nullptr, vpAvx::vpLnKernelS32Scaled, vpAvx::vpLnInPlaceKernelS32Scaled,
     vpAvx::vpLnKernelS32ToS16Scaled, vpAvx::vpLnKernelS16Scaled, vpAvx::vpLnInPlaceKernelS16Scaled,
     vpAvx::vpLnKernelF64, vpAvx::vpLnKernelF64ToF32, vpAvx::vpScaleMultiplierF32},
    {{"sse41", kSse41BuildNeeds}, vpSse41::vpLnKernelF32, vpSse41::vpLnKernelS32Scaled,
     vpSse41::vpLnInPlaceKernelS32Scaled, vpSse41::vpLnKernelS32ToS16Scaled, vpSse41::vpLnKernelS16Scaled,
     vpSse41::vpLnInPlaceKernelS16Scaled, vpSse41::vpLnKernelF64, vpSse41::vpLnKernelF64ToF32,
     vpSse41::vpScaleMultiplierF32},
    {{"sse3", kSse3BuildNeeds}, vpSse3::vpLnKernelF32, vpSse3::vpLnKernelS32Scaled,
     vpSse3::vpLnInPlaceKernelS32Scaled, vpSse3::vpLnKernelS32ToS16Scaled, vpSse3::vpLnKernelS16Scaled,
     vpSse3::vpLnInPlaceKernelS16Scaled, vpSse3::vpLnKernelF64, vpSse3::vpLnKernelF64ToF32,
     vpSse3::vpScaleMultiplierF32},
};

INSTANTIATE_TEST_SUITE_P(Builds, LnKernelTest, testing::ValuesIn(kLnKernelBuilds), BuildName());

}  // namespace
