// The processor-specific levels against the generic level: the exact
// element-wise slots agree to the bit, the approximating ones within bounds,
// and the known differences show as intended.

#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "foundation/KernelTableTesting.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <typeinfo>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.1415927f;

// The root and the quotient come from the processor's estimates refined by one
// Newton step, and the estimates' last bits differ between processor makers,
// so these bounds are what the vector library promises for any estimate: the
// root within 2^-21 and the quotient within 2^-22 of the true value, relative
// (its exhaustive sweeps hold every build to them).  The generic level rounds
// the true value correctly, which adds at most 2^-24.
constexpr float kRootBound = 0x1p-21f + 0x1p-24f;
// As relative errors these bounds come to about 5.4e-7 for the root and 3.0e-7 for the quotient.
constexpr float kQuotientBound = 0x1p-22f + 0x1p-24f;

// A copy of every slot, so two levels can be called side by side.
struct Slots
{
    // KernelTable holds one set of static pointers that an install overwrites, so a level can be
    // kept for later only by copying them. Taking the types with decltype makes these fields
    // follow any change of a slot's signature.
    decltype(KernelTable::allocFloats) allocFloats;
    decltype(KernelTable::setZero) setZero;
    decltype(KernelTable::maxWithIndex) maxWithIndex;
    decltype(KernelTable::minWithIndex) minWithIndex;
    decltype(KernelTable::mean) mean;
    decltype(KernelTable::stdDev) stdDev;
    decltype(KernelTable::rms) rms;
    decltype(KernelTable::maxEvery) maxEvery;
    decltype(KernelTable::add) add;
    decltype(KernelTable::addScalar) addScalar;
    decltype(KernelTable::subtract) subtract;
    decltype(KernelTable::multiply) multiply;
    decltype(KernelTable::multiplyScalar) multiplyScalar;
    decltype(KernelTable::divide) divide;
    decltype(KernelTable::addProduct) addProduct;
    decltype(KernelTable::abs) abs;
    decltype(KernelTable::exp) exp;
    decltype(KernelTable::sqrt) sqrt;
    decltype(KernelTable::lnWithFloor) lnWithFloor;
    decltype(KernelTable::dotProduct) dotProduct;
    decltype(KernelTable::thresholdBelow) thresholdBelow;
    decltype(KernelTable::thresholdAbove) thresholdAbove;
    decltype(KernelTable::packedMultiply) packedMultiply;
    decltype(KernelTable::packedPhase) packedPhase;
    decltype(KernelTable::packedMultiplyAdd) packedMultiplyAdd;
    decltype(KernelTable::packedMagnitude) packedMagnitude;
    decltype(KernelTable::wrapPhase) wrapPhase;
    decltype(KernelTable::sinCos) sinCos;
    decltype(KernelTable::fftCreate) fftCreate;
    decltype(KernelTable::fftDestroy) fftDestroy;

    // Captures whatever level is installed at the moment of the call. The initializer is
    // positional, so its order must match the fields above: slots of one signature, such as add,
    // subtract and multiply, could be swapped without a compile error.
    static Slots current()
    {
        using K = KernelTable;
        return {K::allocFloats, K::setZero, K::maxWithIndex, K::minWithIndex, K::mean, K::stdDev, K::rms,
                K::maxEvery, K::add, K::addScalar, K::subtract, K::multiply, K::multiplyScalar, K::divide,
                K::addProduct, K::abs, K::exp, K::sqrt, K::lnWithFloor, K::dotProduct, K::thresholdBelow,
                K::thresholdAbove, K::packedMultiply, K::packedPhase, K::packedMultiplyAdd,
                K::packedMagnitude, K::wrapPhase, K::sinCos, K::fftCreate, K::fftDestroy};
    }
};

// Comparing bit patterns tells +0 from -0 and lets a NaN match an identical NaN, neither of which
// == does. memcpy is the defined way to read the bits of a float.
std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Deterministic: the same arguments give the same values on each call, which the wrapPhase
// comparison relies on when it builds its input once per level.
std::vector<float> randomFloats(std::size_t n, unsigned seed, float lo = -4.0f, float hi = 4.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Lengths that cover empty, scalar tails, one vector, bodies with tails and a
// long run.
const int kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1001};

// The parameter is the level under test. SetUp installs level 0, copies its slots, then installs
// the tested level and copies those, so a test can call both side by side through generic and simd
// whatever the table itself holds.
class KernelLevels : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        resetKernelTableForTesting();
        initKernelTable(0);
        generic = Slots::current();
        // Without this second reset the table would stay at 0, because initKernelTable can lower
        // an installed level but not raise it.
        resetKernelTableForTesting();
        initKernelTable(GetParam());
        // A processor or build without the level gets a lower one, which would then be tested
        // under the wrong name. Skipping in SetUp also keeps the body from running with simd still
        // full of null pointers; TearDown runs all the same.
        if (kernelLevel != GetParam())
            GTEST_SKIP() << "level " << GetParam() << " is not available on this processor (got " << kernelLevel << ")";
        simd = Slots::current();
    }
    void TearDown() override { restoreKernelTableForTesting(); }

    Slots generic{};
    Slots simd{};
};

// The ASSERT macros return from this helper only, so after a mismatch the calling test goes on to
// its next slot.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual, const char* what, int n)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(bitsOf(expected[i]), bitsOf(actual[i])) << what << ", n = " << n << ", element " << i;
}

} // namespace

TEST_P(KernelLevels, ExactSlotsAgreeBitForBit)
{
    for (int n : kLengths) {
        const auto size = static_cast<std::size_t>(n) + 3; // guard floats past n must stay put
        // The three seeds differ for any one n, so destination, source and second operand are
        // unrelated, and a kernel that mixes up its operands shows.
        const std::vector<float> start = randomFloats(size, 1u + static_cast<unsigned>(n));
        const std::vector<float> src = randomFloats(size, 100u + static_cast<unsigned>(n));
        const std::vector<float> other = randomFloats(size, 200u + static_cast<unsigned>(n));

        // Gives each level its own fresh copy of start, so no slot sees what an earlier one wrote.
        // The whole vector is compared, including the three guard floats past n.
        auto compare = [&](const char* what, auto&& call) {
            std::vector<float> a = start, b = start;
            call(generic, a.data());
            call(simd, b.data());
            expectSameBits(a, b, what, n);
        };
        compare("setZero", [&](const Slots& s, float* d) { s.setZero(d, n); });
        compare("add", [&](const Slots& s, float* d) { s.add(d, src.data(), n); });
        compare("addScalar", [&](const Slots& s, float* d) { s.addScalar(d, 0.37f, n); });
        compare("subtract", [&](const Slots& s, float* d) { s.subtract(d, src.data(), n); });
        compare("multiply", [&](const Slots& s, float* d) { s.multiply(d, src.data(), n); });
        compare("multiplyScalar", [&](const Slots& s, float* d) { s.multiplyScalar(d, -1.7f, n); });
        compare("addProduct", [&](const Slots& s, float* d) { s.addProduct(d, src.data(), other.data(), n); });
        compare("abs", [&](const Slots& s, float* d) { s.abs(d, n); });
        compare("maxEvery", [&](const Slots& s, float* d) { s.maxEvery(d, src.data(), n); });
        // The data span -4 to 4, so a level of 0.5 leaves some elements and replaces others, and
        // the replacement -9 lies outside the data and can't be mistaken for an original value.
        compare("thresholdBelow", [&](const Slots& s, float* d) { s.thresholdBelow(d, 0.5f, -9.0f, n); });
        compare("thresholdAbove", [&](const Slots& s, float* d) { s.thresholdAbove(d, 0.5f, 9.0f, n); });
        // Angles up to 40 lie more than six turns from zero, so several turns must be removed, not
        // just one. The vector is rebuilt for each level, with equal contents.
        compare("wrapPhase", [&](const Slots& s, float* d) {
            std::vector<float> angles = randomFloats(size, 300u + static_cast<unsigned>(n), -40.0f, 40.0f);
            s.wrapPhase(d, angles.data(), n);
        });
        // This slot counts pairs: n = 7 gives 3 pairs, or 6 floats, and n = 1 gives none, in which
        // case the destination must stay unchanged.
        compare("packedMultiplyAdd", [&](const Slots& s, float* d) {
            s.packedMultiplyAdd(d, src.data(), other.data(), n / 2);
        });
    }
}

TEST_P(KernelLevels, ApproximatingSlotsStayWithinBounds)
{
    struct Bound
    {
        const char* what;
        float relative; // of the element, or of the largest magnitude for sums
    };
    // Zero length is left out because the generic mean is then NaN, which EXPECT_NEAR can't match;
    // ReductionsOfNothingWriteTheGenericValues covers it.
    for (int n : kLengths) {
        if (n == 0)
            continue;
        const auto size = static_cast<std::size_t>(n);
        const std::vector<float> x = randomFloats(size, 7u + static_cast<unsigned>(n));
        // Stays at 0.01 or more, so it serves both as input to the square root and as a divisor
        // that is never zero.
        const std::vector<float> positive = randomFloats(size, 8u + static_cast<unsigned>(n), 0.01f, 50.0f);
        const std::vector<float> y = randomFloats(size, 9u + static_cast<unsigned>(n));

        auto near = [&](const char* what, float expected, float actual, float tolerance, std::size_t i) {
            EXPECT_NEAR(actual, expected, tolerance) << what << ", n = " << n << ", element " << i;
        };
        // Runs a slot in place on two copies of the input and allows rel * |generic result| + abs
        // per element. The absolute part matters where results come near zero and a purely
        // relative bound would shrink to nothing.
        auto elementwise = [&](const char* what, const std::vector<float>& in, float rel, float abs, auto&& call) {
            std::vector<float> a = in, b = in;
            call(generic, a);
            call(simd, b);
            for (std::size_t i = 0; i < a.size(); ++i)
                near(what, a[i], b[i], rel * std::fabs(a[i]) + abs, i);
        };
        // On inputs from -4 to 4 the result is at least about 0.018, so a relative bound alone is
        // enough.
        elementwise("exp", x, 2e-6f, 0, [&](const Slots& s, std::vector<float>& d) { s.exp(d.data(), n); });
        elementwise("sqrt", positive, kRootBound, 0, [&](const Slots& s, std::vector<float>& d) { s.sqrt(d.data(), n); });
        // The logarithm crosses zero at 1, hence the added 1e-6. Negative and small inputs are
        // lifted to the floor, ln(0.1) or about -2.303, so x may be used unfiltered.
        elementwise("lnWithFloor", x, 2e-6f, 1e-6f,
                    [&](const Slots& s, std::vector<float>& d) { s.lnWithFloor(d.data(), 0.1f, 0.1f, n); });
        elementwise("divide", x, kQuotientBound, 0,
                    [&](const Slots& s, std::vector<float>& d) { s.divide(d.data(), positive.data(), n); });
        // Sine and cosine come from one call, but elementwise checks one vector, so the call is
        // made once for each. Both cross zero, so their bound is absolute only.
        for (int which = 0; which < 2; ++which)
            elementwise(which ? "cos" : "sin", x, 0, 2e-6f, [&](const Slots& s, std::vector<float>& d) {
                std::vector<float> sine(size), cosine(size);
                s.sinCos(sine.data(), cosine.data(), d.data(), n);
                // Puts the chosen result where elementwise looks for it; the input angles are no
                // longer needed.
                d = which ? cosine : sine;
            });

        // The packed slots count pairs, so for odd n the last float is neither read nor compared.
        const int pairs = n / 2;
        if (pairs > 0) {
            std::vector<float> g(size), v(size);
            generic.packedMagnitude(g.data(), x.data(), pairs);
            simd.packedMagnitude(v.data(), x.data(), pairs);
            for (int k = 0; k < pairs; ++k)
                near("packedMagnitude", g[k], v[k], 2e-6f * g[k] + 1e-7f, static_cast<std::size_t>(k));
            generic.packedPhase(g.data(), x.data(), pairs);
            simd.packedPhase(v.data(), x.data(), pairs);
            for (int k = 0; k < pairs; ++k)
                near("packedPhase", g[k], v[k], 2e-6f, static_cast<std::size_t>(k));
            // The product is formed in place, so each level needs its own copy of x.
            std::vector<float> pg = x, pv = x;
            generic.packedMultiply(pg.data(), y.data(), pairs);
            simd.packedMultiply(pv.data(), y.data(), pairs);
            // The inputs stay within 4 in magnitude, so a part such as ac - bd comes from terms
            // adding up to at most 16 + 16 = 32. The bound uses that scale because the two terms
            // may cancel and leave a small result with an error of their own size.
            for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(pairs); ++i)
                near("packedMultiply", pg[i], pv[i], 1e-6f * 32.0f, i);
        }

        // Reductions: bounded by the sum of magnitudes, not the result.
        double sumAbs = 0, sumSq = 0, sumProd = 0;
        // Summed in double so that the bounds carry almost no rounding of their own.
        for (std::size_t i = 0; i < size; ++i) {
            sumAbs += std::fabs(x[i]);
            sumSq += double(x[i]) * x[i];
            sumProd += std::fabs(double(x[i]) * y[i]);
        }
        float g = 0, v = 0;
        generic.mean(x.data(), &g, n);
        simd.mean(x.data(), &v, n);
        // With 64 elements of average magnitude 2 this allows 2e-7 * 2 + 1e-7 = 5e-7, however
        // close to zero the mean itself falls.
        near("mean", g, v, float(2e-7 * sumAbs / n + 1e-7), 0);
        generic.rms(x.data(), &g, n);
        simd.rms(x.data(), &v, n);
        // Squares can't cancel, so here the result itself is a fair scale for the error.
        near("rms", g, v, 2e-6f * g, 0);
        generic.dotProduct(x.data(), y.data(), &g, n);
        simd.dotProduct(x.data(), y.data(), &v, n);
        near("dotProduct", g, v, float(2e-7 * sumProd + 1e-7), 0);
        // A single element gives a NaN deviation at the generic level, which no tolerance would
        // accept.
        if (n > 1) {
            generic.stdDev(x.data(), &g, n);
            simd.stdDev(x.data(), &v, n);
            // The root of sumSq / (n - 1) is never below the true deviation, since subtracting the
            // mean can only shrink the sum of squares.
            near("stdDev", g, v, float(2e-6 * std::sqrt(sumSq / (n - 1)) + 1e-6), 0);
        }
        int gi = -1, vi = -1;
        generic.maxWithIndex(x.data(), &g, &gi, n);
        // An extremum is picked from the input, not computed, so value and index must match
        // exactly even among the approximating slots.
        simd.maxWithIndex(x.data(), &v, &vi, n);
        EXPECT_EQ(bitsOf(g), bitsOf(v));
        EXPECT_EQ(gi, vi);
        generic.minWithIndex(x.data(), &g, &gi, n);
        simd.minWithIndex(x.data(), &v, &vi, n);
        EXPECT_EQ(bitsOf(g), bitsOf(v));
        EXPECT_EQ(gi, vi);
    }
}

TEST_P(KernelLevels, KnownDifferencesFromTheGenericLevel)
{
    // Thresholds replace NaN here; the generic level keeps it.
    float a[5] = {kNaN, 1, kNaN, -2, 3}, b[5];
    // Copying the bytes gives both levels the same NaN patterns to start from.
    std::memcpy(b, a, sizeof a);
    // NaN < 0 is false, so the generic loop leaves NaN in place; -2 is below the level and becomes
    // 7 at both levels.
    generic.thresholdBelow(a, 0.0f, 7.0f, 5);
    simd.thresholdBelow(b, 0.0f, 7.0f, 5);
    EXPECT_TRUE(std::isnan(a[0]));
    EXPECT_EQ(b[0], 7.0f);
    EXPECT_EQ(b[3], 7.0f);

    // The true maximum even at or below -1e37.
    const float low[3] = {-3e37f, -2e37f, -5e37f};
    float m = 0;
    int i = -1;
    // No element exceeds the start value -1e37, so the generic search returns that value, which
    // isn't in the input. The other levels find -2e37 at index 1.
    generic.maxWithIndex(low, &m, &i, 3);
    EXPECT_EQ(m, -1e37f);
    simd.maxWithIndex(low, &m, &i, 3);
    EXPECT_EQ(m, -2e37f);
    EXPECT_EQ(i, 1);

    // The phase of the bin (0, -1): -pi/2 here, +pi/2 at the generic level.
    const float packed[4] = {1, 2, 0, -1};
    float phase[2];
    generic.packedPhase(phase, packed, 2);
    EXPECT_NEAR(phase[1], kPi / 2, 1e-6f);
    simd.packedPhase(phase, packed, 2);
    EXPECT_NEAR(phase[1], -kPi / 2, 1e-6f);
    // Entry 0 is kPi although the DC value here is +1: it does not follow the sign of DC.
    EXPECT_EQ(phase[0], kPi);

    // Division by zero follows the build's primitive: whatever it gives, a
    // nonzero finite value divided by zero never comes out finite and nonzero.
    float q[2] = {1.0f, -3.0f};
    const float zeros[2] = {0.0f, 0.0f};
    simd.divide(q, zeros, 2);
    for (float v : q)
        EXPECT_FALSE(std::isfinite(v) && v != 0.0f) << v;
}

TEST_P(KernelLevels, ReductionsOfNothingWriteTheGenericValues)
{
    const float src[1] = {5};
    // Negative lengths must behave like 0, without reading src or running a loop on a wrapped
    // count.
    for (int n : {0, -1, -8}) {
        float g = 12345, v = 12345;
        int gi = 77, vi = 77;
        // Equal bits pass, and so do two NaNs whose bits differ, because the level may form its
        // NaN in another way. The second check catches an output that was never written and still
        // holds 12345.
        auto same = [&](const char* what) {
            EXPECT_EQ(bitsOf(g) == bitsOf(v) || (std::isnan(g) && std::isnan(v)), true)
                << what << " n = " << n << ": " << g << " vs " << v;
            EXPECT_NE(bitsOf(v), bitsOf(12345.0f)) << what << " left its output stale";
        };
        // The comma operator runs left to right, so both levels have written their results before
        // same compares them.
        generic.mean(src, &g, n), simd.mean(src, &v, n), same("mean");
        // Both outputs go back to 12345 before each slot; otherwise the result of the previous
        // slot could hide a missing write.
        g = v = 12345, generic.stdDev(src, &g, n), simd.stdDev(src, &v, n), same("stdDev");
        g = v = 12345, generic.rms(src, &g, n), simd.rms(src, &v, n), same("rms");
        g = v = 12345, generic.dotProduct(src, src, &g, n), simd.dotProduct(src, src, &v, n), same("dotProduct");
        g = v = 12345, generic.maxWithIndex(src, &g, &gi, n), simd.maxWithIndex(src, &v, &vi, n), same("max");
        // For n = 0 the generic search writes index 0, so a 77 left behind by the tested level
        // shows as a difference.
        EXPECT_EQ(gi, vi);
        gi = vi = 77;
        g = v = 12345, generic.minWithIndex(src, &g, &gi, n), simd.minWithIndex(src, &v, &vi, n), same("min");
        EXPECT_EQ(gi, vi);
    }
}

TEST_P(KernelLevels, PackedMagnitudeAndPhaseNeverWriteTheirSource)
{
    // The source lives on a read-only page: any write to it faults.
    const long page = sysconf(_SC_PAGESIZE);
    // Mapped writable at first because the input still has to be filled in. Protection works on
    // whole pages, so the source gets a page of its own; its 64 floats take 256 bytes of it.
    void* mem = mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* packed = static_cast<float*>(mem);
    const std::vector<float> values = randomFloats(64, 42);
    std::memcpy(packed, values.data(), sizeof(float) * values.size());
    // Must come after the copy and before the page is locked. Squared in float, 1e30 overflows to
    // infinity, so a magnitude that took it for an imaginary part could not be missed.
    packed[1] = 1e30f; // a Nyquist value that must not leak into pair 0
    ASSERT_EQ(mprotect(mem, static_cast<std::size_t>(page), PROT_READ), 0);

    std::vector<float> g(32), v(32);
    generic.packedMagnitude(g.data(), packed, 32);
    simd.packedMagnitude(v.data(), packed, 32);
    // Exact on purpose: pair 0 yields |DC| with no root taken, so no approximation error is
    // allowed.
    EXPECT_EQ(v[0], std::fabs(packed[0]));
    for (int k = 1; k < 32; ++k)
        EXPECT_NEAR(v[k], g[k], 2e-6f * g[k]) << k;
    simd.packedPhase(v.data(), packed, 32);
    EXPECT_EQ(v[0], kPi);
    munmap(mem, static_cast<std::size_t>(page));

    // In place with numPairs = N/2: |DC| first, then the bins, Nyquist dropped.
    std::vector<float> gi = values, vi = values;
    generic.packedMagnitude(gi.data(), gi.data(), 32);
    // A vector kernel has to load its pairs before it stores over them: with four results per
    // step, the first store covers the floats of pairs 0 and 1.
    simd.packedMagnitude(vi.data(), vi.data(), 32);
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR(vi[k], gi[k], 2e-6f * gi[k]) << k;
    // The magnitudes have overwritten both vectors, so the phase calls need the input again.
    gi = values, vi = values;
    generic.packedPhase(gi.data(), gi.data(), 32);
    simd.packedPhase(vi.data(), vi.data(), 32);
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR(vi[k], gi[k], 2e-6f) << k;
}

TEST_P(KernelLevels, FftClassOfTheLevelMatchesTheGenericSpectrum)
{
    const int level = GetParam();
    CvorskfFFT_If* fft = nullptr;
    // A frame of 1024 with factor 2 makes a transform of 2048 points, hence the 2048 floats of
    // packed spectrum below. A return of 0 means success.
    ASSERT_EQ(simd.fftCreate(&fft, 1024, 2, 2), 0);
    ASSERT_NE(fft, nullptr);
    // The last branch stands for level 3, the one remaining value the suite is instantiated with.
    const std::type_info& expected = level == 6   ? typeid(CvorskfFFTAVX)
                                     : level == 5 ? typeid(CvorskfFFTSSE4)
                                     : level == 4 ? typeid(CvorskfFFTSSE3)
                                                  : typeid(CvorskfFFTSSE2);
    // typeid of the dereferenced pointer gives the dynamic class, and would throw on null, which
    // the assertion above rules out.
    EXPECT_TRUE(typeid(*fft) == expected) << typeid(*fft).name();

    CvorskfFFT_If* reference = nullptr;
    ASSERT_EQ(generic.fftCreate(&reference, 1024, 2, 2), 0);
    const std::vector<float> frame = randomFloats(1024, 5);
    std::vector<float> want(2048), got(2048), back(1024);
    reference->forward(want.data(), frame.data());
    fft->forward(got.data(), frame.data());
    float peak = 0, worst = 0;
    for (float w : want)
        peak = std::max(peak, std::fabs(w));
    // The worst error is measured against the largest spectrum value, because a bin close to zero
    // can have a large relative error while its absolute error is tiny.
    for (std::size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::fabs(want[i] - got[i]));
    EXPECT_LT(worst, 1e-5f * peak);

    // Inverse after forward: the windowed frame times fftSize.
    fft->inverse(back.data(), got.data());
    // The inverse does not divide by the transform size and does not undo the window, so a caller
    // who wants the frame back must account for both. Where the window is 1, a sample of 4 comes
    // back as 8192.
    for (std::size_t i = 0; i < back.size(); ++i)
        ASSERT_NEAR(back[i], frame[i] * fft->getWindow()[i] * 2048.0f, 2e-3f) << i;

    // Objects are destroyed only through the table of their own level.
    EXPECT_EQ(simd.fftDestroy(&reference), 5000003);
    EXPECT_EQ(generic.fftDestroy(&fft), 5000003);
    EXPECT_EQ(generic.fftDestroy(&reference), 0);
    EXPECT_EQ(simd.fftDestroy(&fft), 0);
    // Success sets the caller's pointer to null.
    EXPECT_EQ(fft, nullptr);

    // Bad sizes create nothing.
    fft = reinterpret_cast<CvorskfFFT_If*>(0x1);
    EXPECT_EQ(simd.fftCreate(&fft, 1000, 1, 2), 5000003);
    EXPECT_EQ(fft, nullptr);
}

TEST_P(KernelLevels, FftCreationGivesAWorkingEngineAtLargeOrders)
{
    // 2^20 points take the kernels' large-order path at every level.
    CvorskfFFT_If* fft = reinterpret_cast<CvorskfFFT_If*>(0x1);
    const int size = 1 << 20;
    ASSERT_EQ(simd.fftCreate(&fft, size, 1, 0), 0);
    ASSERT_NE(fft, nullptr);
    // Filled with -1 so that a bin the transform never writes can't pass for 1.
    std::vector<float> impulse(size, 0.0f), spectrum(size, -1.0f);
    // The spectrum of a unit impulse at sample 0 is 1 in each bin. The checks take DC at index 0,
    // Nyquist at 1 and the real part of the last bin at size - 2, so both ends of the output are
    // covered.
    impulse[0] = 1.0f;
    fft->forward(spectrum.data(), impulse.data());
    EXPECT_EQ(spectrum[0], 1.0f);
    EXPECT_EQ(spectrum[1], 1.0f);
    EXPECT_EQ(spectrum[size - 2], 1.0f);
    EXPECT_EQ(simd.fftDestroy(&fft), 0);
}

TEST(KernelLevelsSse2, InstallsTheSse3KernelsUnderItsOwnFftClass)
{
    resetKernelTableForTesting();
    initKernelTable(3);
    if (kernelLevel != 3) {
        // This is a plain TEST with no fixture, so the early exit has to restore the table itself.
        restoreKernelTableForTesting();
        GTEST_SKIP() << "no SSE3";
    }
    // Both pointers are saved before the reset, since installing level 4 replaces what the slots
    // hold. Level 4 needs no check of its own: both levels require SSE3, and 3 is reached by
    // capping.
    auto* const sse2Create = KernelTable::fftCreate;
    auto* const sse2Exp = KernelTable::exp;
    resetKernelTableForTesting();
    initKernelTable(4);
    EXPECT_EQ(KernelTable::exp, sse2Exp);
    EXPECT_NE(KernelTable::fftCreate, sse2Create);
    restoreKernelTableForTesting();
}

// The empty prefix gives names such as KernelLevels.ExactSlotsAgreeBitForBit/Level6, so a filter
// can pick one level.
INSTANTIATE_TEST_SUITE_P(, KernelLevels, ::testing::Values(6, 5, 4, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });
