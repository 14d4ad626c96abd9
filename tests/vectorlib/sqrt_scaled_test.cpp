// Scaled integer square roots against an exact integer model: every int16
// and uint16 source at every scale factor from -20 to 20, int32 and int64 at
// the rounding points and over random samples; the byte table look-up.

#include "build_table.h"

#include "vectorlib/lookup.h"
#include "vectorlib/sqrt_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using u128 = unsigned __int128;

// Returns the floor of the square root of x. The long double estimate can land on either side of
// the root, so two loops correct it with exact integer products: the first lowers r until its
// square fits in x, the second raises r while the next square still fits.
u128 isqrt(u128 x)
{
    u128 r = static_cast<u128>(std::sqrt(static_cast<long double>(x)));
    while (r * r > x)
        --r;
    while ((r + 1) * (r + 1) <= x)
        ++r;
    return r;
}

// sqrt(x) * 2^-sf rounded to nearest (ties to even), saturated to maxResult.
std::int64_t modelRoot(std::int64_t x, int sf, std::int64_t maxResult)
{
    // Negative sources give 0 like zero itself, and returning here keeps the casts to u128 below
    // from turning a negative x into a huge value.
    if (x <= 0)
        return 0;
    u128 q;
    if (sf <= 0) {
        // The root of a positive x is at least 1, so scaling by 2^40 or more passes both limits
        // the tests use, 32767 and 65535. Returning early also bounds the shift below.
        if (-sf >= 40)
            return maxResult;
        // The scale goes under the root: sqrt(x) * 2^n equals sqrt(x * 4^n), so shifting by 2n
        // keeps the whole computation in integers.
        const u128 big = static_cast<u128>(x) << (-2 * sf);
        q = isqrt(big);
        // The square of q + 1/2 is q * q + q + 1/4, so an integer lies above it exactly when big -
        // q * q exceeds q. For x = 3, sf = 0: q = 1 and 3 - 1 = 2 > 1, giving 2. For x = 6: q = 2
        // and 6 - 4 = 2 is not above 2, so the result stays 2.
        q += big - q * q > q;  // above q + 1/2 (never equal)
    } else {
        // The root of an int64 is below 2^32, so dividing by 2^40 leaves less than 1/2, which
        // rounds to 0.
        if (sf >= 40)
            return 0;
        q = isqrt(static_cast<u128>(x) >> (2 * sf));  // floor(sqrt(x) 2^-sf)
        // The rounding point (q + 1/2) * 2^sf squared, written without fractions. Unlike the other
        // branch, a tie can occur here. With sf = 1, x = 9 gives q = 1 and bound 9, a tie with odd
        // q, so 2; x = 25 gives q = 2 and bound 25, a tie with even q, so it stays 2.
        const u128 bound = ((2 * q + 1) * (2 * q + 1)) << (2 * sf - 2);
        const u128 ux = static_cast<u128>(x);
        if (ux > bound || (ux == bound && (q & 1) != 0))
            ++q;
    }
    // Saturation comes after rounding, so a root that rounds up past the limit is clamped too.
    return q > static_cast<u128>(maxResult) ? maxResult : static_cast<std::int64_t>(q);
}

// One row of kernel pointers per build. The pointer types are taken from the vpSse3 declarations,
// so the table compiles only while the vpSse41 kernels keep matching signatures.
struct RootBuild
{
    const char* name;
    VpCpuFeatureMask required;
    decltype(&vpSse3::vpSqrtKernelS16Scaled) s16;
    decltype(&vpSse3::vpSqrtKernelU16Scaled) u16;
    decltype(&vpSse3::vpSqrtKernelS32ToS16Scaled) s32;
    decltype(&vpSse3::vpSqrtKernelS64ToS16Scaled) s64;
    decltype(&vpSse3::vpLookupKernelU8) lookup;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the build name as the
// parameter value instead of a dump of its bytes.
void PrintTo(const RootBuild& build, std::ostream* os)
{
    *os << build.name;
}

const RootBuild kBuilds[] = {
    {"sse41", kSse41BuildNeeds, vpSse41::vpSqrtKernelS16Scaled, vpSse41::vpSqrtKernelU16Scaled,
     vpSse41::vpSqrtKernelS32ToS16Scaled, vpSse41::vpSqrtKernelS64ToS16Scaled, vpSse41::vpLookupKernelU8},
    {"sse3", kSse3BuildNeeds, vpSse3::vpSqrtKernelS16Scaled, vpSse3::vpSqrtKernelU16Scaled,
     vpSse3::vpSqrtKernelS32ToS16Scaled, vpSse3::vpSqrtKernelS64ToS16Scaled, vpSse3::vpLookupKernelU8},
};

// Fixture for the root tests; GetParam() hands each test one row of kBuilds.
class ScaledRoots : public PerBuildTest<RootBuild>
{
};

// Every source value, in place and out of place at an unaligned destination.
TEST_P(ScaledRoots, EveryInt16AndUint16AtEveryScaleFactor)
{
    const RootBuild& b = GetParam();
    std::vector<std::int16_t> s16(65536);
    std::vector<std::uint16_t> u16(65536);
    for (int v = 0; v < 65536; ++v) {
        // Index v stands for v - 32768 in the signed array and for v itself in the unsigned one,
        // so one loop over v can check both results.
        s16[v] = static_cast<std::int16_t>(v - 32768);
        u16[v] = static_cast<std::uint16_t>(v);
    }
    // The extra element leaves room for the results to start at index 1.
    std::vector<std::int16_t> out16(65536 + 1);
    std::vector<std::uint16_t> outU(65536);
    for (int sf = -20; sf <= 20; ++sf) {
        // Out of place, the destination one element past 16-byte alignment.
        EXPECT_NE(b.s16(s16.data(), out16.data() + 1, 65536, sf), 0);
        // The in-place call overwrites its source, so the values are restored for each scale
        // factor; otherwise the second pass would take roots of roots.
        outU = u16;
        b.u16(outU.data(), outU.data(), 65536, sf);  // in place
        // At most five mismatches are reported per scale factor, so a broken kernel does not flood
        // the log with 65536 lines.
        int bad = 0;
        for (int v = 0; v < 65536 && bad < 5; ++v) {
            const std::int64_t wantS = modelRoot(s16[v], sf, 32767);
            const std::int64_t wantU = modelRoot(u16[v], sf, 65535);
            if (out16[v + 1] != wantS || outU[v] != wantU) {
                ++bad;
                ADD_FAILURE() << "sf " << sf << " int16 " << s16[v] << " -> " << out16[v + 1] << " (want " << wantS
                              << "), uint16 " << u16[v] << " -> " << outU[v] << " (want " << wantU << ")";
            }
        }
    }
}

// Around every rounding point q + 1/2 of the int32 and int64 ranges that the
// scale factors reach, plus random samples, through groups of every length.
TEST_P(ScaledRoots, WideSourcesAtRoundingPointsAndSamples)
{
    const RootBuild& b = GetParam();
    std::mt19937_64 rng(34);
    // The range runs past the last scale factor that matters: sqrt(INT64_MAX) is about 2^31.5,
    // which scaled by 2^-32 is 0.71 and rounds to 1, and by 2^-33 is 0.35 and rounds to 0.
    for (int sf = -20; sf <= 36; ++sf) {
        std::vector<std::int64_t> points;
        // (2q + 1)^2 4^(sf - 1) for positive sf, q^2 + q for others, in steps.
        for (std::int64_t q = 0; q < 65536; q += 1 + q / 64) {
            u128 p;
            // With sf = 1 and q = 1 the point is 9, and 8, 9, 10 should give 1, 2, 2. With sf = 0
            // and q = 1 it is 2, and 1, 2, 3 should give 1, 1, 2. A point of 0 marks one to skip.
            if (sf >= 1)
                p = sf <= 33 ? static_cast<u128>((2 * q + 1) * (2 * q + 1)) << (2 * sf - 2) : 0;
            else
                p = (-2 * sf < 64) ? static_cast<u128>(q * q + q) >> (-2 * sf) : 0;
            for (int d = -1; d <= 1; ++d) {
                const u128 v = p + d;
                // Skipping p = 0 keeps p - 1 from wrapping around in the unsigned type, and the
                // upper bound keeps the value within int64.
                if (p + 1 > 1 && v < (static_cast<u128>(1) << 63))
                    points.push_back(static_cast<std::int64_t>(v));
            }
        }
        for (int k = 0; k < 2000; ++k) {
            // A random shift spreads the samples over the bit lengths; unshifted 64-bit values
            // would nearly all be huge.
            const int bits = static_cast<int>(rng() % 64);
            points.push_back(static_cast<std::int64_t>(rng() >> bits) * ((k & 7) == 0 ? -1 : 1));
        }
        points.push_back(INT64_MAX);
        points.push_back(INT64_MIN);
        points.push_back(0);

        std::vector<std::int64_t> wide(points);
        std::vector<std::int32_t> narrow;
        // Values outside int32 are clamped instead of truncated, so large points become INT32_MAX
        // and not arbitrary low bits.
        for (std::int64_t v : points)
            narrow.push_back(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v));
        const auto n = static_cast<std::int32_t>(points.size());
        std::vector<std::int16_t> out64(n), out32(n);
        // The points include INT64_MIN, and its clamped copy INT32_MIN, so both kernels must
        // report a negative source.
        EXPECT_NE(b.s64(wide.data(), out64.data(), n, sf), 0);
        EXPECT_NE(b.s32(narrow.data(), out32.data(), n, sf), 0);
        int bad = 0;
        for (std::int32_t i = 0; i < n && bad < 5; ++i) {
            const std::int64_t want64 = modelRoot(wide[i], sf, 32767);
            const std::int64_t want32 = modelRoot(narrow[i], sf, 32767);
            if (out64[i] != want64 || out32[i] != want32) {
                ++bad;
                ADD_FAILURE() << "sf " << sf << " int64 " << wide[i] << " -> " << out64[i] << " (want " << want64
                              << "), int32 " << narrow[i] << " -> " << out32[i] << " (want " << want32 << ")";
            }
        }
    }
}

// Expected values are literal constants, so these rows also hold the kernels to results that do
// not come from modelRoot.
TEST_P(ScaledRoots, WorkedValues)
{
    const RootBuild& b = GetParam();
    const struct
    {
        int kernel;  // 0 int16, 1 uint16, 2 int32, 3 int64
        // Held as int64 for the four kernels alike and narrowed to the kernel's source type before
        // the call.
        std::int64_t x;
        int sf;
        std::int64_t want;
    } rows[] = {
        {0, 2, 0, 1},          {0, 3, 0, 2},          {0, 6, 0, 2},           {0, 32767, 0, 181},
        {0, -5, 0, 0},         {0, 1, 1, 0},          {0, 3, 1, 1},           {0, 9, 1, 2},
        {0, 25, 1, 2},         {0, 16384, 8, 0},      {0, 16385, 8, 1},       {0, 32767, 9, 0},
        {0, 32767, -8, 32767}, {0, 1, -15, 32767},    {0, 1, -16, 32767},     {0, 0, -16, 0},
        {1, 65535, 0, 256},    {1, 0, 0, 0},          {1, 65535, 9, 0},       {1, 0, -16, 0},
        {1, 1, -16, 65535},    {2, INT32_MAX, 0, 32767}, {2, INT32_MAX, 16, 1}, {2, INT32_MAX, 17, 0},
        {2, INT32_MIN, 3, 0},  {3, INT64_MAX, 32, 1}, {3, INT64_MAX, 33, 0},  {3, (1ll << 31) + 5, 0, 32767},
    };
    for (const auto& r : rows) {
        std::int64_t got = -1;
        // Stays 0 for the uint16 kernel, whose flag is not collected; its rows have no negative x,
        // so the final check still holds.
        std::int32_t flag = 0;
        if (r.kernel == 0) {
            const auto x = static_cast<std::int16_t>(r.x);
            std::int16_t y = -1;
            flag = b.s16(&x, &y, 1, r.sf);
            got = y;
        } else if (r.kernel == 1) {
            const auto x = static_cast<std::uint16_t>(r.x);
            // No uint16 row expects 1, so a kernel that writes nothing fails its row.
            std::uint16_t y = 1;
            b.u16(&x, &y, 1, r.sf);
            got = y;
        } else if (r.kernel == 2) {
            const auto x = static_cast<std::int32_t>(r.x);
            std::int16_t y = -1;
            flag = b.s32(&x, &y, 1, r.sf);
            got = y;
        } else {
            std::int16_t y = -1;
            flag = b.s64(&r.x, &y, 1, r.sf);
            got = y;
        }
        EXPECT_EQ(got, r.want) << "kernel " << r.kernel << " x " << r.x << " sf " << r.sf;
        EXPECT_EQ(flag != 0, r.x < 0) << "kernel " << r.kernel << " x " << r.x << " sf " << r.sf;
    }
}

// Heads, bodies and tails at every destination offset: exactly the elements
// asked for are written; the flag reflects only the elements read.
TEST_P(ScaledRoots, WritesExactlyTheElementsAtAnyAddress)
{
    const RootBuild& b = GetParam();
    for (int len : {0, 1, 2, 7, 8, 9, 15, 16, 17, 33}) {
        for (int offset = 0; offset < 32; ++offset) {
            // The elements start at byte 64 + offset and end by byte 64 + 31 + 66 = 161 at the
            // latest, which leaves guard bytes on both sides.
            alignas(64) unsigned char bytes[256];
            std::memset(bytes, 0xA5, sizeof bytes);
            // Each element that counts is 4, whose root 2 is checked below.
            std::vector<std::int64_t> src(len + 1, 4);
            src[len] = -1;  // past the end: must not be read into the flag
            std::vector<std::int32_t> src32(src.begin(), src.end());
            std::vector<std::int16_t> src16(src.begin(), src.end());
            for (int kernel = 0; kernel < 3; ++kernel) {
                // Refilled for each kernel, so results left by the previous one cannot pass for
                // this one's.
                std::memset(bytes, 0xA5, sizeof bytes);
                auto* dst = reinterpret_cast<std::int16_t*>(bytes + 64 + offset);
                const std::int32_t flag = kernel == 0   ? b.s16(src16.data(), dst, len, 0)
                                          : kernel == 1 ? b.s32(src32.data(), dst, len, 0)
                                                        : b.s64(src.data(), dst, len, 0);
                EXPECT_EQ(flag, 0);
                for (int i = 0; i < 256; ++i) {
                    const bool inside = i >= 64 + offset && i < 64 + offset + 2 * len;
                    if (!inside) {
                        ASSERT_EQ(bytes[i], 0xA5) << "len " << len << " offset " << offset << " kernel " << kernel;
                    }
                }
                for (int i = 0; i < len; ++i) {
                    std::int16_t v;
                    // Copied bytewise because odd offsets put the int16 results at odd addresses.
                    std::memcpy(&v, bytes + 64 + offset + 2 * i, 2);
                    ASSERT_EQ(v, 2);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ScaledRoots, ::testing::ValuesIn(kBuilds), BuildName{});

// A derived fixture gives the look-up tests their own suite name, instantiated below over the same
// builds.
class ByteLookup : public ScaledRoots
{
};

TEST_P(ByteLookup, EveryByteThroughSeveralTablesAtAnyAddress)
{
    const RootBuild& b = GetParam();
    std::vector<std::vector<std::uint8_t>> tables(4, std::vector<std::uint8_t>(256));
    std::mt19937 rng(110);
    for (int i = 0; i < 256; ++i) {
        tables[0][i] = static_cast<std::uint8_t>(i);
        tables[1][i] = static_cast<std::uint8_t>(255 - i);
        tables[2][i] = static_cast<std::uint8_t>(rng());
        // Since 37 is odd, the 256 entries modulo 256 are all different, so a wrong index shows as
        // a wrong value.
        tables[3][i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    // Eight spare bytes let the longest run, 256, start at offsets up to 7. As 7 is odd, 256
    // consecutive bytes hold each byte value once.
    std::vector<std::uint8_t> src(256 + 8);
    for (int i = 0; i < 256 + 8; ++i)
        src[i] = static_cast<std::uint8_t>(i * 7);
    for (const auto& table : tables) {
        for (int len : {0, 1, 2, 3, 4, 5, 7, 256}) {
            for (int offset = 0; offset < 8; ++offset) {
                alignas(16) std::uint8_t out[256 + 32];
                std::memset(out, 0xA5, sizeof out);
                b.lookup(src.data() + offset, out + 8 + offset, len, table.data());
                for (int i = 0; i < static_cast<int>(sizeof out); ++i) {
                    // Position relative to the first destination byte; outside 0 to len - 1 the
                    // fill byte must survive.
                    const int k = i - 8 - offset;
                    const int want = k >= 0 && k < len ? table[src[offset + k]] : 0xA5;
                    ASSERT_EQ(out[i], want) << "len " << len << " offset " << offset << " at " << k;
                }
            }
        }
        // In place: each byte replaced exactly once.
        std::vector<std::uint8_t> data(src);
        // The untouched src supplies the expected indices, since data is overwritten by the call.
        b.lookup(data.data() + 3, data.data() + 3, 250, table.data());
        for (int i = 0; i < 250; ++i)
            ASSERT_EQ(data[i + 3], table[src[i + 3]]);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ByteLookup, ::testing::ValuesIn(kBuilds), BuildName{});

}  // namespace
