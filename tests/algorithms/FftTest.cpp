/*
 * Checks the transform on signals whose spectra are known in advance, then its normalisation, its
 * packed layout and its error checks. The transform helper lays per-channel samples out as a view,
 * sizes a spectrum to match and copies the bins back into vectors. An Fft has to be prepared
 * before it can process, and the spectrum must already have the right number of channels and bins.
 * Each test that uses an Fft object sets up the kernel table first.
 */
#include "Algorithms/Fft"

#include "ConditionMessage.h"

#include "foundation/KernelTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

const std::string kFile = "extern/Algorithms/src/Fft";

// A window of ones leaves the samples as they are, so expected values follow from the input alone.
void rectangular(tavrin::VectorView<float> w)
{
    tavrin::fillWithValue(w, 1.0f);
}

// Runs one block of per-channel samples and returns the per-channel bins.
std::vector<std::vector<std::complex<float>>> transform(Fft& fft, const std::vector<std::vector<float>>& channels,
                                                        std::size_t numBins)
{
    std::vector<const float*> in;
    for (const auto& c : channels)
        in.push_back(c.data());
    tavrin::ComplexAudioBlock spectrum;
    // process does not resize its output but checks it, so the size is set here.
    spectrum.setSize(channels.size(), numBins);
    fft.process(tavrin::AudioBlockView<const float>(in.data(), in.size(), channels[0].size()), spectrum);
    std::vector<std::vector<std::complex<float>>> out(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c)
        for (std::size_t k = 0; k < numBins; ++k)
            out[c].emplace_back(spectrum.getChannel(c).real(k), spectrum.getChannel(c).imag(k));
    return out;
}

TEST(Fft, ConstantBlockThroughARectangularWindow)
{
    initKernelTable(-1);
    // The second value is the expected bin 0. Mode 0 leaves the plain sum, 1024 ones = 1024; mode
    // 1 scales by 2 over the window sum, 1024 * 2 / 1024 = 2.
    for (const auto& [normalisation, dc] : {std::pair{0, 1024.0f}, std::pair{1, 2.0f}}) {
        Fft fft;
        fft.prepare({1024, rectangular, 1, normalisation});
        ASSERT_EQ(fft.getNumFftBins(), 513u);
        const auto bins = transform(fft, {std::vector<float>(1024, 1.0f)}, 513)[0];
        EXPECT_FLOAT_EQ(bins[0].real(), dc);
        for (std::size_t k = 0; k < bins.size(); ++k) {
            EXPECT_EQ(bins[k].imag(), 0.0f) << k;
            if (k > 0) {
                // The tolerance follows the scale of the result: about 1.02 for mode 0 and 0.002
                // for mode 1.
                EXPECT_NEAR(bins[k].real(), 0.0f, 1e-3f * dc) << k;
            }
        }
    }
}

// A full-scale sinusoid at a bin centre, amplitude-normalised Hann window:
// the magnitude at its bin is close to its amplitude, with or without zero
// padding, in every channel.
TEST(Fft, BinCentredSineGivesItsAmplitude)
{
    initKernelTable(-1);
    const float pi = 3.14159265f;
    for (std::size_t zeroPadFactor : {1u, 2u}) {
        Fft fft;
        fft.prepare({1024, makeHannWindow, zeroPadFactor, 1});
        // A real signal needs half the padded length plus one bins: 513 without padding, 1025 when
        // 1024 samples are padded to 2048.
        const std::size_t numBins = 1024 * zeroPadFactor / 2 + 1;
        ASSERT_EQ(fft.getNumFftBins(), numBins);
        std::vector<std::vector<float>> channels(2, std::vector<float>(1024));
        for (std::size_t j = 0; j < 1024; ++j) {
            // 64 whole cycles fit in the block, so the sine falls exactly on bin 64. Padding to
            // twice the length halves the bin spacing and moves it to bin 128, hence the factor in
            // the indices below.
            channels[0][j] = 0.8f * std::sin(2 * pi * 64 * static_cast<float>(j) / 1024);
            channels[1][j] = 0.25f * std::cos(2 * pi * 100 * static_cast<float>(j) / 1024);
        }
        const auto bins = transform(fft, channels, numBins);
        EXPECT_NEAR(std::abs(bins[0][64 * zeroPadFactor]), 0.8f, 0.01f);
        EXPECT_NEAR(std::abs(bins[1][100 * zeroPadFactor]), 0.25f, 0.005f);
        EXPECT_LT(std::abs(bins[0][200 * zeroPadFactor]), 1e-4f);
        EXPECT_LT(std::abs(bins[1][20 * zeroPadFactor]), 1e-4f);
        // The first and last bins of a real signal's spectrum have no imaginary part.
        EXPECT_EQ(bins[0][0].imag(), 0.0f);
        EXPECT_EQ(bins[0][numBins - 1].imag(), 0.0f);
    }
}

TEST(Fft, EnergyNormalisation)
{
    initKernelTable(-1);
    Fft fft;
    fft.prepare({32, rectangular, 2, 2});
    // 32 samples padded twofold make 64 points, and 32 is the energy of a window of 32 ones: 2 /
    // sqrt(2048), about 0.044.
    EXPECT_FLOAT_EQ(fft.getNormalisationFactor(), 2.0f / std::sqrt(64.0f * 32.0f));
}

TEST(Fft, UnpacksThePackedLayout)
{
    // N = 8: X0, X4, then Re/Im of bins 1 to 3.
    const float packed[8] = {10, -4, 1, 2, 3, 4, 5, 6};
    float bins[10];
    // Real and imaginary parts are written interleaved, so 5 bins fill 10 floats. The -4 in
    // packed[1] moves to the last bin, and bins 0 and 4 get a zero imaginary part.
    unpackSpectrumToBins(bins, bins + 1, packed, 5);
    const float expected[10] = {10, 0, 1, 2, 3, 4, 5, 6, -4, 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bins[i], expected[i]) << i;

    std::vector<float> hann(3);
    makeHannWindow(tavrin::VectorView<float>(hann.data(), hann.size()));
    // The window has no zero end points: three samples give 0.5, 1, 0.5.
    EXPECT_FLOAT_EQ(hann[0], 0.5f);
    EXPECT_FLOAT_EQ(hann[1], 1.0f);
    EXPECT_FLOAT_EQ(hann[2], 0.5f);
}

TEST(Fft, PrepareChecksAndAFailedPrepareKeepsThePreviousTransform)
{
    initKernelTable(-1);
    Fft fft;
    fft.prepare({1024, rectangular, 1, 0});

    // The last two cases pass the argument checks, as 96 is a multiple of 32 and a factor of 3 is
    // above 0. They fail only when the transform is created, for lengths 96 and 3072.
    const struct
    {
        Fft::Parameters parameters;
        const char* condition;
    } cases[] = {
        {{1000, rectangular, 1, 0}, "parameters.blockSize > 0 && parameters.blockSize % 32 == 0"},
        {{0, rectangular, 1, 0}, "parameters.blockSize > 0 && parameters.blockSize % 32 == 0"},
        {{1024, nullptr, 1, 0}, "parameters.analysisWindow != nullptr"},
        {{1024, rectangular, 0, 0}, "parameters.zeroPadFactor > 0"},
        {{96, rectangular, 1, 0}, "fftCreateInstanceError == 0"},
        {{1024, rectangular, 3, 0}, "fftCreateInstanceError == 0"},
    };
    for (const auto& c : cases) {
        expectConditionViolated([&] { fft.prepare(c.parameters); }, "Cannot prepare", c.condition, kFile);
        EXPECT_EQ(fft.getNumFftBins(), 513u);
    }
    // The bin count alone could survive without a working transform, so a block is run as well.
    EXPECT_FLOAT_EQ(transform(fft, {std::vector<float>(1024, 1.0f)}, 513)[0][0].real(), 1024.0f);
}

TEST(Fft, ProcessChecks)
{
    initKernelTable(-1);
    Fft fft;
    std::vector<float> samples(1024);
    // Both channels may share one buffer, because only the dimensions matter to these checks.
    const float* in[] = {samples.data(), samples.data()};
    tavrin::ComplexAudioBlock spectrum;
    spectrum.setSize(1, 513);
    const auto run = [&](std::size_t channels, std::size_t numSamples) {
        fft.process(tavrin::AudioBlockView<const float>(in, channels, numSamples), spectrum);
    };

    // Has to run before prepare, while there is no transform yet. Each later call breaks one
    // dimension and keeps the others valid, so that the intended condition is the one reported.
    expectConditionViolated([&] { run(1, 1024); }, "Cannot process", "pimpl != nullptr", kFile);
    fft.prepare({1024, rectangular, 1, 0});
    expectConditionViolated([&] { run(2, 1024); }, "Cannot process",
                            "inputSamples.getNumChannels() == outputSpectrum.getNumChannels()", kFile);
    expectConditionViolated([&] { run(1, 512); }, "Cannot process", "inputSamples.getNumSamples() == blockSize",
                            kFile);
    spectrum.setSize(1, 512);
    expectConditionViolated([&] { run(1, 1024); }, "Cannot process",
                            "outputSpectrum.getNumBins() == getNumFftBins()", kFile);
}

} // namespace
