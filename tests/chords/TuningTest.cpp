/*
 * Tests two steps that work on rows of 180 logarithmically spaced bands, three to a semitone.
 * Whitening takes a weighted local mean from each band and divides by the local deviation, so that
 * peaks stand out from a smooth envelope. Tuning estimation reads the phase of the pattern that
 * repeats every three bands and turns it into a reference frequency near 440 Hz.
 */
#include "Sorvi/engine/FilterDesign.h"
#include "Sorvi/engine/Tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tavrin::SpectralWhitening;
using tavrin::TuningFrequencyEstimation;

TEST(SpectralWhitening, KernelIsARaisedCosineEighteenBandsWide)
{
    SpectralWhitening whitening;
    whitening.setUp(180, 0.5f, 3);
    ASSERT_EQ(whitening.getHalfWidth(), 9);
    ASSERT_EQ(whitening.getKernelLength(), 19);
    // The rising half follows 0.54 - 0.46 * cos(2 * pi * i / 18): i = 3 gives 0.54 - 0.23 = 0.31,
    // and i = 9 gives the peak of 1. The falling half mirrors it.
    const float expected[] = {0.08f, 0.1077f, 0.1876f, 0.31f, 0.4601f, 0.6199f, 0.77f, 0.8924f, 0.9723f, 1.0f};
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(whitening.getKernel()[i], expected[i], 1e-4);
        EXPECT_NEAR(whitening.getKernel()[18 - i], expected[i], 1e-4);
    }
    EXPECT_NEAR(whitening.getKernelSum(), 9.8f, 1e-5);
}

TEST(SpectralWhitening, RemovesTheEnvelopeAndKeepsPeaks)
{
    SpectralWhitening whitening;
    whitening.setUp(180, 0.5f, 3);
    // The output starts at -1, so a band in the checked range that is never written fails the test
    // for non-negative values.
    std::vector<float> in(180, 2.0f), out(180, -1.0f);
    whitening.whiten(out.data(), in.data(), 0.0f, false);
    // A flat spectrum whitens to the rounding residue of the local mean over
    // that residue's own deviation: 0 when the mean comes out exact, at most
    // about 1 when the kernels' summation order rounds it.
    for (int i = 9; i < 171; ++i) {
        EXPECT_NEAR(whitening.getLocalMean()[i], 2.0f, 1e-5);
        EXPECT_GE(out[static_cast<std::size_t>(i)], 0.0f);
        EXPECT_LE(out[static_cast<std::size_t>(i)], 1.001f);
    }
    // Partial windows still divide by the full kernel sum.
    EXPECT_NEAR(whitening.getLocalMean()[0], whitening.getLocalMean()[9], 0.0f);

    in.assign(180, 1.0f);
    in[90] = 10.0f;
    whitening.whiten(out.data(), in.data(), 0.0f, false);
    for (int i = 0; i < 180; ++i) {
        EXPECT_GE(out[static_cast<std::size_t>(i)], 0.0f); // below the floor becomes 0
        if (i != 90) {
            EXPECT_LT(out[static_cast<std::size_t>(i)], out[90]);
        }
    }

    // All zeros stay zeros: the deviation floor keeps the division defined.
    std::vector<float> zeros(180, 0.0f);
    whitening.whiten(out.data(), zeros.data(), 0.0f, false);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(SpectralWhitening, FewerBinsThanTapsStayInside)
{
    SpectralWhitening whitening;
    whitening.setUp(7, 0.5f, 3);
    std::vector<float> in = {1, 2, 3, 4, 3, 2, 1}, out(7);
    whitening.whiten(out.data(), in.data(), 0.0f, true);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

namespace {
// From 65 to 2100 Hz is about 5.01 octaves, which at 36 bands per octave gives the 180 bands
// passed on here.
void setUpFrontEndTuning(TuningFrequencyEstimation& tuning)
{
    const auto design = tavrin::designFilters(1024, 5512.0f, 36, 65.0f, 2100.0f, 440.0f, false);
    tuning.setUp(design.lowestFrequency, 3, 180);
}
} // namespace

TEST(TuningFrequencyEstimation, PhaseOfTheSemitoneComponent)
{
    TuningFrequencyEstimation tuning;
    setUpFrontEndTuning(tuning);
    EXPECT_NEAR(tuning.getReferencePhase(), -3.1415710f, 2e-5);
    struct Case
    {
        // Bands between the peaks' start and the semitone grid. An offset of 2 is nearer to the
        // next semitone, so it reads as one band flat, about 431.6 Hz, and not as two bands sharp.
        int offset;
        float expected;
    } cases[] = {{0, 440.0f}, {1, 440.0f * std::pow(2.0f, 1.0f / 36.0f)}, {2, 440.0f * std::pow(2.0f, -1.0f / 36.0f)}};
    for (const auto& c : cases) {
        ::Vector bands;
        bands.resize(180, true);
        for (int k = c.offset; k < 180; k += 3)
            bands[k] = 1.0f + 0.01f * static_cast<float>(k);
        EXPECT_NEAR(tuning.estimate(bands), c.expected, 0.01f) << "offset " << c.offset;
    }
    ::Vector zeros;
    zeros.resize(180, true);
    // Without energy there is no phase to measure, and the estimate must still be a finite value
    // next to 440.
    EXPECT_NEAR(tuning.estimate(zeros), 440.0001f, 5e-5f);
}
