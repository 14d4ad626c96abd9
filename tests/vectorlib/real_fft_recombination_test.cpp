// The recombination steps of every build against a scalar model of their
// formulas (bit for bit, in the one- and two-level forms, in place and at odd
// addresses) and, through a reference complex DFT, against the real DFT.

#include "real_fft_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using fftref::BuildKind;

using PostFn = void (*)(float*, std::int32_t, const float*);
using PreFn = void (*)(const float*, float*, std::int32_t, const float*);

struct RecombinationBuild
{
    const char* name;
    VpCpuFeatureMask required;
    BuildKind kind;
    // From this M upward the tests build a two-level table. The step receives only M and the
    // table, with no flag for the form, so this value has to agree with the size at which the
    // build itself switches.
    std::size_t twoLevelFrom;  // complex points
    PostFn post;
    PreFn pre;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of the struct.
void PrintTo(const RecombinationBuild& b, std::ostream* os)
{
    *os << b.name;
}

const RecombinationBuild kBuilds[] = {
    {"avx", kAvxBuildNeeds, BuildKind::Avx, 262144, vpAvx::fftRealPostProcess, vpAvx::fftRealPreProcess},
    {"sse41", kSse41BuildNeeds, BuildKind::Sse4, 1048576, vpSse41::fftRealPostProcess,
     vpSse41::fftRealPreProcess},
    {"sse3", kSse3BuildNeeds, BuildKind::Sse3, 262144, vpSse3::fftRealPostProcess, vpSse3::fftRealPreProcess},
};

// One table factor. Usually it is cos and minus sin of the angle; the one-level forward table
// holds cos/2 and (1 - sin)/2 instead.
struct Entry
{
    float first;
    float second;
};

// The logical entries of a table (one-level: k = 1 ... M/2; two-level: 1024
// fine entries, then the coarse ones) and their stored layout.
struct Table
{
    // Index 0 stands for k = 1, since pair 0 needs no factor. In the two-level form, index 1024 +
    // j holds the angle of 1024 j.
    std::vector<Entry> entries;
    bool twoLevel = false;
};

// M must be a multiple of 2048 in the two-level form. For M = 262144 there are 128 coarse entries,
// and 128 * 1024 = 131072 = M/2, so the two levels reach exactly the last k.
Table makeTable(std::size_t M, bool forward, bool twoLevel)
{
    const double N = 2.0 * static_cast<double>(M);
    Table t;
    t.twoLevel = twoLevel;
    // exp(-2 pi i k / N), computed in double and rounded to float once per component.
    auto unit = [&](double k) {
        return Entry{static_cast<float>(std::cos(2 * M_PI * k / N)), static_cast<float>(-std::sin(2 * M_PI * k / N))};
    };
    if (twoLevel) {
        for (std::size_t k = 1; k <= 1024; ++k)
            t.entries.push_back(unit(static_cast<double>(k)));
        for (std::size_t j = 0; j < M / 2048; ++j)
            t.entries.push_back(unit(1024.0 * static_cast<double>(j)));
    } else {
        for (std::size_t k = 1; k <= M / 2; ++k) {
            const double theta = 2 * M_PI * static_cast<double>(k) / N;
            // The forward factors carry the one half of the split into even and odd parts. Because
            // (fr + br)/2 = br + (fr - br)/2, adding 1/2 to the second factor absorbs the even
            // part, and the model then needs only br plus a product.
            t.entries.push_back(forward ? Entry{0.5f * static_cast<float>(std::cos(theta)),
                                                static_cast<float>(0.5 - 0.5 * std::sin(theta))}
                                        : unit(static_cast<double>(k)));
        }
    }
    return t;
}

// Stored form: fine entries with each pair of consecutive k swapped, as
// (first, second) or, in the SSE3 build, as groups of four firsts then four
// seconds; coarse entries as pairs.
fftref::Buffer storeTable(const Table& t, BuildKind kind)
{
    fftref::Buffer out(2 * t.entries.size(), 0);
    float* p = out.data();
    // The fine part must have an even length for the pair swap, and a multiple of four for the
    // SSE3 groups. The smallest M used, 16, gives 8 entries.
    const std::size_t fine = t.twoLevel ? 1024 : t.entries.size();
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        if (i >= fine) {
            p[2 * i] = t.entries[i].first;
            p[2 * i + 1] = t.entries[i].second;
        } else if (kind == BuildKind::Sse3) {
            // For k = 6, i = 5: group 1, lane 0, so the first value goes to p[8] and the second to
            // p[12].
            const std::size_t lane = (i % 4) ^ 1;
            p[8 * (i / 4) + lane] = t.entries[i].first;
            p[8 * (i / 4) + 4 + lane] = t.entries[i].second;
        } else {
            // For k = 1, i = 0, the pair lands at p[2] and p[3], and k = 2 takes p[0] and p[1].
            p[2 * (i ^ 1)] = t.entries[i].first;
            p[2 * (i ^ 1) + 1] = t.entries[i].second;
        }
    }
    return out;
}

// The formulas, one k at a time.
std::vector<float> model(const std::vector<float>& in, const Table& t, bool forward)
{
    // Starting from a copy keeps pair 0 as it came in; the loop begins at k = 1 because that pair
    // is the caller's to combine.
    std::vector<float> out = in;
    const std::size_t M = in.size() / 2;
    for (std::size_t k = 1; k <= M / 2; ++k) {
        const float fr = in[2 * k], fi = in[2 * k + 1];
        const float br = in[2 * (M - k)], bi = in[2 * (M - k) + 1];
        float t1, t2;
        if (t.twoLevel) {
            // Using k - 1 matches fine entries that run from 1 to 1024. k = 1024 takes coarse 0
            // and fine 1024, while k = 1025 takes coarse 1 and fine 1, which is 1024 + 1.
            const Entry c = t.entries[1024 + (k - 1) / 1024];
            const Entry w = t.entries[(k - 1) % 1024];
            // A complex product, so the two angles add. Results are compared bit for bit, so
            // regrouping float operations here or below, even in an algebraically equal way, can
            // change the expected bits.
            t1 = c.first * w.first - c.second * w.second;
            t2 = c.first * w.second + c.second * w.first;
        } else {
            t1 = t.entries[k - 1].first;
            t2 = t.entries[k - 1].second;
        }
        float kr, ki, mr, mi;
        if (forward && !t.twoLevel) {
            const float dr = fr - br, di = fi + bi;
            const float pr = t2 * dr + t1 * di, pi = t2 * di - t1 * dr;
            kr = br + pr, ki = pi - bi, mr = fr - pr, mi = pi - fi;
        } else if (forward) {
            // Two-level factors are plain cos and -sin, so the half is applied to the inputs
            // instead. Bin k is e + q, and its mirror M - k is the conjugate of e - q, which is
            // why one product serves both.
            const float hfr = fr * 0.5f, hfi = fi * 0.5f, hbr = br * 0.5f, hbi = bi * 0.5f;
            const float er = hfr + hbr, ei = hfi - hbi, dr = hfr - hbr, di = hfi + hbi;
            const float qr = t2 * dr + t1 * di, qi = t2 * di - t1 * dr;
            kr = er + qr, ki = ei + qi, mr = er - qr, mi = qi - ei;
        } else {
            // Nothing is halved on the way back, so this undoes the forward step times 2. That
            // doubling is part of the final factor of 2M.
            const float sr = fr + br, si = fi - bi, dr = fr - br, di = fi + bi;
            const float pr = t2 * dr - t1 * di, pi = t2 * di + t1 * dr;
            kr = sr + pr, ki = si + pi, mr = sr - pr, mi = pi - si;
        }
        // At k = M/2 both stores hit the same pair and the mirror's values remain.
        out[2 * k] = kr, out[2 * k + 1] = ki;
        out[2 * (M - k)] = mr, out[2 * (M - k) + 1] = mi;
    }
    return out;
}

// Stricter than comparing the vectors with ==: +0 and -0 count as different, while identical NaN
// patterns count as equal.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return false;
    return true;
}

class Recombination : public testing::TestWithParam<RecombinationBuild>
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the build's instructions are
        // not executed on a processor without them.
        if (!processorRuns(GetParam().required))
            GTEST_SKIP() << "processor cannot run the " << GetParam().name << " build";
    }

    // The step works in place, so the input is first copied to a buffer at the requested offset.
    // The size passed is in complex points, half the number of floats.
    std::vector<float> post(const std::vector<float>& in, const fftref::Buffer& table, std::size_t offset)
    {
        fftref::Buffer data(in.size(), offset);
        data.assign(in);
        GetParam().post(data.data(), static_cast<std::int32_t>(in.size() / 2),
                        const_cast<fftref::Buffer&>(table).data());
        return data.read();
    }

    // dstOffset < 0: in place.
    std::vector<float> pre(const std::vector<float>& in, const fftref::Buffer& table, std::size_t srcOffset,
                           int dstOffset)
    {
        fftref::Buffer src(in.size(), srcOffset);
        src.assign(in);
        const auto M = static_cast<std::int32_t>(in.size() / 2);
        float* tab = const_cast<fftref::Buffer&>(table).data();
        if (dstOffset < 0) {
            GetParam().pre(src.data(), src.data(), M, tab);
            return src.read();
        }
        fftref::Buffer dst(in.size(), static_cast<std::size_t>(dstOffset));
        dst.assign(in);  // pair 0 belongs to the caller and stays
        GetParam().pre(src.data(), dst.data(), M, tab);
        // An out-of-place call must leave its source unchanged.
        EXPECT_EQ(src.read(), in);
        return dst.read();
    }
};

TEST_P(Recombination, FollowsItsFormulasBitForBit)
{
    const RecombinationBuild& b = GetParam();
    for (const std::size_t M : {std::size_t{16}, std::size_t{32}, std::size_t{4096}, b.twoLevelFrom}) {
        // The first three sizes lie below every threshold in kBuilds and use one level; the last
        // is the first two-level size.
        const bool twoLevel = M >= b.twoLevelFrom;
        const std::vector<float> x = randomSignal(2 * M, static_cast<std::uint32_t>(M));
        for (const bool forward : {true, false}) {
            // Direction matters only for the one-level table; the two-level entries are the same
            // both ways.
            const Table t = makeTable(M, forward, twoLevel);
            const fftref::Buffer stored = storeTable(t, b.kind);
            const std::vector<float> expected = model(x, t, forward);
            if (forward) {
                EXPECT_TRUE(sameBits(post(x, stored, 0), expected)) << "M " << M;
                EXPECT_TRUE(sameBits(post(x, stored, 4), expected)) << "misaligned, M " << M;
            } else {
                EXPECT_TRUE(sameBits(pre(x, stored, 0, 0), expected)) << "M " << M;
                EXPECT_TRUE(sameBits(pre(x, stored, 4, 12), expected)) << "misaligned, M " << M;
                EXPECT_TRUE(sameBits(pre(x, stored, 8, -1), expected)) << "in place, M " << M;
            }
        }
    }
}

// The middle pair k = M/2 is exact: forward conj(Z[M/2]), inverse
// 2 conj(X[N/4]).
TEST_P(Recombination, MiddlePairIsExact)
{
    // Pair k = M/2 = 32 starts at float 2k = 64, which is index M. There the bin is its own
    // mirror, cos rounds to almost nothing and sin is 1, so exact equality can be expected.
    const std::size_t M = 64;
    std::vector<float> x = randomSignal(2 * M, 5);
    const Table ft = makeTable(M, true, false);
    const Table it = makeTable(M, false, false);
    const std::vector<float> forward = post(x, storeTable(ft, GetParam().kind), 0);
    EXPECT_EQ(forward[M], x[M]);
    EXPECT_EQ(forward[M + 1], -x[M + 1]);
    const std::vector<float> inverse = pre(x, storeTable(it, GetParam().kind), 0, 0);
    EXPECT_EQ(inverse[M], 2 * x[M]);
    EXPECT_EQ(inverse[M + 1], -2 * x[M + 1]);
}

// With a reference complex transform around them, the steps give the real
// DFT of 2M samples, and the inverse step brings it back to 2M times them.
TEST_P(Recombination, CompletesTheRealTransform)
{
    const RecombinationBuild& b = GetParam();
    for (const std::size_t M : {std::size_t{16}, std::size_t{2048}, b.twoLevelFrom}) {
        const bool twoLevel = M >= b.twoLevelFrom;
        const std::vector<float> x = randomSignal(2 * M, 11);
        // Even samples act as real parts and odd samples as imaginary parts, so 2M real samples
        // become M complex points.
        const std::vector<ComplexD> Z = referenceDft(toComplex(x.data(), x.size() / 2), -1);
        std::vector<float> packed(2 * M);
        for (std::size_t k = 0; k < M; ++k) {
            packed[2 * k] = static_cast<float>(Z[k].real());
            packed[2 * k + 1] = static_cast<float>(Z[k].imag());
        }
        const float a = packed[0], c = packed[1];
        // The step leaves pair 0 alone, so the test combines it here: X[0] is the sum of the real
        // and imaginary parts of Z[0], and X[M] is their difference.
        packed[0] = a + c;
        packed[1] = a - c;
        packed = post(packed, storeTable(makeTable(M, true, twoLevel), b.kind), 0);

        std::vector<ComplexD> realInput(2 * M);
        for (std::size_t i = 0; i < 2 * M; ++i)
            realInput[i] = x[i];
        const std::vector<ComplexD> X = referenceDft(realInput, -1);
        // Bins above M mirror these for real input, and X[M] is checked on its own below with a
        // tolerance that grows with the square root of the length.
        const std::vector<ComplexD> bins(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(M));
        std::vector<float> asBins = packed;  // pair 0 holds X[0] and X[N/2]; X[0] is real
        asBins[1] = 0.0f;
        const double forwardError = fftref::relativeError(asBins, bins);
        EXPECT_LT(forwardError, 2e-6) << "M " << M;
        EXPECT_NEAR(packed[1], X[M].real(), 1e-4 * std::sqrt(2.0 * M));

        std::vector<float> z = pre(packed, storeTable(makeTable(M, false, twoLevel), b.kind), 0, -1);
        const float dc = packed[0], nyquist = packed[1];
        // With dc = a + c and nyquist = a - c this gives 2a and 2c, the same doubling the inverse
        // step gives the other pairs. It must follow the call, which does not fill pair 0.
        z[0] = dc + nyquist;
        z[1] = dc - nyquist;
        const std::vector<ComplexD> back = referenceDft(toComplex(z.data(), z.size() / 2), 1);
        std::vector<ComplexD> expected(M);
        // The unscaled inverse DFT contributes M and the inverse step 2; for M = 16 each sample
        // returns 32 times as large.
        for (std::size_t i = 0; i < M; ++i)
            expected[i] = ComplexD(2.0 * M * x[2 * i], 2.0 * M * x[2 * i + 1]);
        std::vector<float> backFloats(2 * M);
        for (std::size_t i = 0; i < M; ++i) {
            backFloats[2 * i] = static_cast<float>(back[i].real());
            backFloats[2 * i + 1] = static_cast<float>(back[i].imag());
        }
        EXPECT_LT(fftref::relativeError(backFloats, expected), 2e-6) << "M " << M;
        std::printf("%s M=%zu: forward error / rms %.3g%s\n", b.name, M, forwardError, twoLevel ? " (two-level)" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, Recombination, testing::ValuesIn(kBuilds), BuildName());

}  // namespace
