/*
 * Checks a packed real DFT against three references: a direct double precision sum, values worked
 * by hand, and a plain butterfly version that must agree bit for bit. The transform works in place
 * on one float array and keeps its sine and cosine tables in a pair of work arrays that pass from
 * call to call, so a large call can prepare them for smaller ones. The FFT objects made and
 * destroyed through the kernel table are tested as well: the size rule, the windows, zero padding
 * and the scaling of a round trip.
 */
#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "foundation/RealDft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Forward spectrum in the packed layout computed in double precision.
std::vector<double> referenceSpectrum(const std::vector<float>& x)
{
    const std::size_t n = x.size();
    // The n slots hold n/2 + 1 bins: for real input bins 0 and n/2 have no imaginary part, so
    // their real parts share the first two slots. Bins in between sit at 2k and 2k + 1. For {1, 2,
    // 3, 4} the result is {10, -2, -2, 2}.
    std::vector<double> out(n);
    const double twoPi = 6.283185307179586;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle within one turn, so sine and cosine lose no
            // digits to a large argument.
            const double a = twoPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            re += x[j] * std::cos(a);
            im -= x[j] * std::sin(a);
        }
        if (k == 0)
            out[0] = re;
        else if (k == n / 2)
            out[1] = re;
        else {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
    return out;
}

struct Tables
{
    // Zero in ip[0] marks the tables as not built yet. realDft then leaves a quarter of the built
    // size there, which referenceRealDft reads back.
    explicit Tables(int n) : ip(realDftIpSize(n)), w(realDftWSize(n)) { ip[0] = 0; }
    std::vector<int> ip;
    std::vector<float> w;
};

double rms(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    return std::sqrt(s / static_cast<double>(v.size()));
}

} // namespace

TEST(RealDft, WorkedExamples)
{
    Tables t(8);
    float a[4] = {1, 2, 3, 4};
    realDft(4, 1, a, t.ip.data(), t.w.data());
    EXPECT_FLOAT_EQ(a[0], 10);
    EXPECT_FLOAT_EQ(a[1], -2);
    EXPECT_FLOAT_EQ(a[2], -2);
    EXPECT_FLOAT_EQ(a[3], 2);
    // Backward is not normalised: it returns n/2 times the input, here 2 * {1, 2, 3, 4}.
    realDft(4, -1, a, t.ip.data(), t.w.data());
    EXPECT_FLOAT_EQ(a[0], 2);
    EXPECT_FLOAT_EQ(a[1], 4);
    EXPECT_FLOAT_EQ(a[2], 6);
    EXPECT_FLOAT_EQ(a[3], 8);

    // An impulse at index 1 turns bin k into exp(-2 pi i k / 8): 1 for bin 0, -1 for bin 4, and
    // (cos 45, -sin 45 degrees) for bin 1, which also pins the sign of the exponent.
    float impulse[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    realDft(8, 1, impulse, t.ip.data(), t.w.data());
    EXPECT_FLOAT_EQ(impulse[0], 1);
    EXPECT_FLOAT_EQ(impulse[1], -1);
    EXPECT_NEAR(impulse[2], 0.7071068f, 1e-7f);
    EXPECT_NEAR(impulse[3], -0.7071068f, 1e-7f);
}

// Error bound: the rms error of the spectrum stays below 2e-7 x log2(n)
// times the rms of the exact spectrum (a few float ulps per radix-2 stage).
TEST(RealDft, MatchesDoublePrecisionDft)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int order = 2; order <= 12; ++order) {
        const int n = 1 << order;
        std::vector<float> x(static_cast<std::size_t>(n));
        for (float& v : x)
            v = dist(rng);
        const std::vector<double> ref = referenceSpectrum(x);
        Tables t(n);
        std::vector<float> a = x;
        realDft(n, 1, a.data(), t.ip.data(), t.w.data());
        std::vector<double> err(ref.size());
        for (std::size_t i = 0; i < ref.size(); ++i)
            err[i] = a[i] - ref[i];
        EXPECT_LT(rms(err), 2e-7 * order * rms(ref)) << "n = " << n;

        // Backward gives n/2 times the signal.
        realDft(n, -1, a.data(), t.ip.data(), t.w.data());
        // The tolerance grows with n because the values themselves carry the factor n/2; for n = 4
        // it is 1.6e-5.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(a[i], x[i] * (n / 2), 2e-6 * order * n) << "n = " << n << " i = " << i;
    }
}

TEST(RealDft, LargeSizesAndTableReuse)
{
    // Spot check at 2^20 against single bins of the exact DFT; tables built
    // for the large size then serve a smaller one without a rebuild.
    const int n = 1 << 20;
    std::vector<float> x(static_cast<std::size_t>(n));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : x)
        v = dist(rng);
    Tables t(n);
    std::vector<float> a = x;
    realDft(n, 1, a.data(), t.ip.data(), t.w.data());
    // A full direct DFT would take about 2^39 steps at this size, so four bins stand for the rest,
    // the last one just below n/2.
    for (int k : {1, 1000, 123457, n / 2 - 1}) {
        long double re = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            // The product j * k reaches about 2^39, so it is formed in 64 bits before the
            // reduction to one turn.
            const long double ang = 2.0L * 3.14159265358979323846L * ((static_cast<long long>(j) * k) % n) / n;
            re += x[static_cast<std::size_t>(j)] * std::cos(ang);
            im -= x[static_cast<std::size_t>(j)] * std::sin(ang);
        }
        // |X(k)| is about sqrt(n/3) = 590 for this input.
        EXPECT_NEAR(a[2 * static_cast<std::size_t>(k)], static_cast<double>(re), 0.02) << k;
        EXPECT_NEAR(a[2 * static_cast<std::size_t>(k) + 1], static_cast<double>(im), 0.02) << k;
    }
    const int builtFor = t.ip[0];
    float small[4] = {1, 2, 3, 4};
    realDft(4, 1, small, t.ip.data(), t.w.data());
    EXPECT_EQ(t.ip[0], builtFor);
    EXPECT_FLOAT_EQ(small[0], 10);
    EXPECT_FLOAT_EQ(small[3], 2);
}

namespace {
// An engine that fftCreate did not make, used to show that fftDestroy turns such objects away. The
// overrides do nothing because no transform is run on it.
class ForeignFft final : public CvorskfFFT_If
{
public:
    ForeignFft() : CvorskfFFT_If(4, 4, 0) {}
    void forward(float*, const float*) override {}
    void inverse(float*, const float*) override {}
    int initEngine() override { return 0; }
    void releaseEngine() override {}

private:
    void allocateEngine() override {}
};
} // namespace

TEST(RealFftClass, CreationChecksSizes)
{
    struct Case
    {
        int frameSize, zeroPad, status;
    };
    // The accepted products in this table are powers of two: 2^28 * 2 = 2^29 passes while 2^28 * 4
    // = 2^30 does not. The last row multiplies to 2^59, beyond a 32-bit int, so the size rule
    // cannot rely on a plain int product.
    const Case cases[] = {
        {1024, 1, 0},         {1000, 1, 5000003},   {2, 1, 5000003},
        {1024, 3, 5000003},   {1024, 0, 5000003},   {-4, 1, 5000003},
        {4, 2, 0},            {1 << 28, 2, 0},      {1 << 28, 4, 5000003},
        {1 << 30, 1, 5000003}, {1 << 29, 1 << 30, 5000003},
    };
    for (const Case& c : cases) {
        // A non-null marker, so that the null check at the end proves a refused fftCreate writes
        // null into the slot itself.
        CvorskfFFT_If* fft = reinterpret_cast<CvorskfFFT_If*>(0x1);
        // Catches the 2^28 x 2 row. Rows expected to fail still go through fftCreate whatever
        // their size. The marker is still in fft here, so the loop must skip the null check below.
        if (c.status == 0 && c.frameSize * static_cast<long long>(c.zeroPad) > (1 << 20)) {
            // Valid but large: only check the size rule, not the allocation.
            EXPECT_EQ(validatedFftSize(c.frameSize, c.zeroPad), c.frameSize * c.zeroPad);
            continue;
        }
        EXPECT_EQ(KernelTable::fftCreate(&fft, c.frameSize, c.zeroPad, 2), c.status)
            << c.frameSize << " x " << c.zeroPad;
        if (c.status == 0) {
            ASSERT_NE(fft, nullptr);
            EXPECT_EQ(fft->getFftSize(), c.frameSize * c.zeroPad);
            EXPECT_EQ(KernelTable::fftDestroy(&fft), 0);
        }
        EXPECT_EQ(fft, nullptr);
    }
}

TEST(RealFftClass, WindowsAndOrders)
{
    CvorskfFFT_If* fft = nullptr;
    ASSERT_EQ(KernelTable::fftCreate(&fft, 4, 1, 2), 0);
    // Hann without zero end points: sin^2 of (i+1) pi / (M+1).
    EXPECT_NEAR(fft->getWindow()[0], 0.3454915f, 1e-6f);
    // With M = 4, entry 0 is sin^2 of 36 degrees = 0.3455 and entry 1 is sin^2 of 72 degrees =
    // 0.9045.
    EXPECT_NEAR(fft->getWindow()[1], 0.9045085f, 1e-6f);
    // The values expected for type 5 fit a triangle with zero end points, 1 - |2i/3 - 1| for a
    // frame of 4: 0 at i = 0 and 2/3 at i = 1 and 2.
    fft->setWindowType(5);
    EXPECT_FLOAT_EQ(fft->getWindow()[0], 0.0f);
    EXPECT_NEAR(fft->getWindow()[1], 2.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(fft->getWindow()[2], 2.0f / 3.0f, 1e-6f);
    // The first value for type 3 is the Hamming end point, 0.54 - 0.46 = 0.08.
    fft->setWindowType(3);
    EXPECT_NEAR(fft->getWindow()[0], 0.08f, 1e-6f);
    const float custom[4] = {1, 2, 3, 4};
    fft->setWindow(custom);
    EXPECT_EQ(fft->getWindow()[3], 4.0f);
    // A null window is accepted and replaces the custom values: the last entry drops from 4 to 0.
    fft->setWindow(nullptr);
    EXPECT_EQ(fft->getWindow()[3], 0.0f);
    KernelTable::fftDestroy(&fft);

    EXPECT_EQ(CvorskfFFT_If::getOrder(1), 0);
    EXPECT_EQ(CvorskfFFT_If::getOrder(1024), 10);
    // The order is rounded up: 1025 no longer fits in 2^10, so it needs 2^11.
    EXPECT_EQ(CvorskfFFT_If::getOrder(1025), 11);
}

TEST(RealFftClass, ForwardInverseAndZeroPadding)
{
    CvorskfFFT_If* fft = nullptr;
    // Frame 4 with padding 2 makes an FFT of size 8, and window type 0 leaves the ones unchanged:
    // bin 0 sums to 4 and bin 4 to 1 - 1 + 1 - 1 = 0.
    ASSERT_EQ(KernelTable::fftCreate(&fft, 4, 2, 0), 0);
    const float ones[4] = {1, 1, 1, 1};
    float spectrum[8];
    fft->forward(spectrum, ones);
    EXPECT_FLOAT_EQ(spectrum[0], 4.0f);
    EXPECT_FLOAT_EQ(spectrum[1], 0.0f);
    // The inverse gives back one frame, not fftSize values, so four floats are enough. The scale
    // is 8, twice what realDft alone leaves at this size.
    float back[4];
    fft->inverse(back, spectrum);
    for (float v : back)
        EXPECT_NEAR(v, 8.0f, 1e-5f); // fftSize times the signal
    KernelTable::fftDestroy(&fft);

    // With a Hann window the inverse returns the windowed frame times fftSize.
    ASSERT_EQ(KernelTable::fftCreate(&fft, 1024, 1, 2), 0);
    std::vector<float> frame(1024), spec(1024), out(1024);
    for (int i = 0; i < 1024; ++i)
        frame[static_cast<std::size_t>(i)] = std::sin(0.05f * i) + 0.25f;
    fft->forward(spec.data(), frame.data());
    fft->inverse(out.data(), spec.data());
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], frame[static_cast<std::size_t>(i)] * fft->getWindow()[i] * 1024.0f, 2e-3f);

    // In place (output buffer is the frame) gives the same spectrum.
    std::vector<float> inPlace = frame;
    fft->forward(inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, spec);

    CvorskfFFT_If* foreign = new ForeignFft;
    // A refused object stays with the caller: the pointer is left as it was, and the test deletes
    // the object itself.
    EXPECT_EQ(KernelTable::fftDestroy(&foreign), 5000003);
    EXPECT_NE(foreign, nullptr);
    delete foreign;
    EXPECT_EQ(KernelTable::fftDestroy(&fft), 0);
    EXPECT_EQ(fft, nullptr);
}

namespace {
// The generic transform written out butterfly by butterfly, in the plainest
// order, over the tables realDft built: whatever order and grouping the
// library uses, every value must come out bit for bit the same.
void referenceRealDft(int n, int direction, float* a, const int* ip, const float* w)
{
    // The tables may be built for a larger size than n, so each lookup below steps through them
    // with a stride derived from builtN.
    const int builtN = 4 * ip[0];
    const int m = n / 2;
    // The first builtN / 2 floats are the twiddles of the complex passes; the factors that split
    // and merge the real spectrum follow them.
    const float* recombine = w + builtN / 2;
    const int rStride = builtN / n;
    // Counts j upwards from the top bit while i counts normally; for m = 8, j runs 4, 2, 6, 1, 5,
    // 3, 7. Swapping when i < j exchanges each pair once, as a second swap would undo the first.
    const auto bitReverse = [&] {
        for (int i = 1, j = 0; i < m; ++i) {
            int bit = m >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j) {
                std::swap(a[2 * i], a[2 * j]);
                std::swap(a[2 * i + 1], a[2 * j + 1]);
            }
        }
    };
    // The table holds the forward factors, so a sign of -1 conjugates them for the backward
    // direction.
    const auto complexFft = [&](int sign) {
        for (int len = 2; len <= m; len <<= 1)
            for (int start = 0; start < m; start += len)
                for (int j = 0; j < len / 2; ++j) {
                    const float wr = w[2 * j * (builtN / 2 / len)];
                    const float wi = sign * w[2 * j * (builtN / 2 / len) + 1];
                    float* u = a + 2 * (start + j);
                    float* v = u + len;
                    const float xr = v[0] * wr - v[1] * wi;
                    const float xi = v[0] * wi + v[1] * wr;
                    v[0] = u[0] - xr;
                    v[1] = u[1] - xi;
                    u[0] = u[0] + xr;
                    u[1] = u[1] + xi;
                }
    };
    if (direction > 0) {
        bitReverse();
        complexFft(+1);
        // The n reals were transformed as m complex values, evens in the real and odds in the
        // imaginary parts. Bins k and m - k are rebuilt together, since each needs both old
        // values. For {1, 2, 3, 4} the complex pass leaves {4, 6, -2, -2}, and k = 1 turns the
        // last pair into -2, 2.
        for (int k = 1; k <= m / 2; ++k) {
            const int mk = m - k;
            const float zr = a[2 * k], zi = a[2 * k + 1], yr = a[2 * mk], yi = a[2 * mk + 1];
            const float er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
            const float or_ = 0.5f * (zi + yi), oi = -0.5f * (zr - yr);
            const float wr = recombine[2 * k * rStride], wi = recombine[2 * k * rStride + 1];
            const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
            a[2 * k] = er + tr;
            a[2 * k + 1] = ei + ti;
            // At k = m/2 both names mean the same bin, and a second write would overwrite the
            // result.
            if (mk != k) {
                a[2 * mk] = er - tr;
                a[2 * mk + 1] = ti - ei;
            }
        }
        // Bin 0 is the even sum plus the odd sum and bin n/2 their difference: 4 and 6 become 10
        // and -2.
        const float t = a[0];
        a[0] = t + a[1];
        a[1] = t - a[1];
    } else {
        // Undoes the forward merge in reverse order, so the split comes before the complex passes:
        // 10 and -2 become 4 and 6 again.
        const float x0 = a[0], xm = a[1];
        a[0] = 0.5f * (x0 + xm);
        a[1] = 0.5f * (x0 - xm);
        for (int k = 1; k <= m / 2; ++k) {
            const int mk = m - k;
            const float xr = a[2 * k], xi = a[2 * k + 1], yr = a[2 * mk], yi = -a[2 * mk + 1];
            const float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
            const float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
            const float wr = recombine[2 * k * rStride], wi = -recombine[2 * k * rStride + 1];
            const float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
            a[2 * k] = er - oi;
            a[2 * k + 1] = ei + or_;
            if (mk != k) {
                a[2 * mk] = er + oi;
                a[2 * mk + 1] = or_ - ei;
            }
        }
        bitReverse();
        complexFft(-1);
    }
}
} // namespace

TEST(RealDft, EqualsTheButterfliesWrittenOutOneByOne)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Tables t(8192);
    for (int n = 4; n <= 8192; n *= 2)
        for (int direction : {1, -1}) {
            std::vector<float> a(static_cast<std::size_t>(n));
            for (float& v : a)
                v = dist(rng);
            std::vector<float> expected = a;
            realDft(n, direction, a.data(), t.ip.data(), t.w.data());
            // Must run after realDft, because it reads the tables and their built size from t.
            referenceRealDft(n, direction, expected.data(), t.ip.data(), t.w.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(a[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)])
                    << "n " << n << " direction " << direction << " value " << i;
        }
}
