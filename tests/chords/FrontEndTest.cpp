/*
 * Checks the path from audio samples to the rows the chord decoder reads. FilterBank takes blocks
 * through process, and flush ends the stream; after that the frame rows, their global range, the
 * tuning estimate and the log-scaled network input can be read. computeChromagram then runs the
 * network and resamples its output to twice the frame rate. Some tests skip the resampler and hand
 * a 1024-sample frame straight to processFrame. Several comparisons are exact, since the rows must
 * not depend on how the input was cut into blocks.
 */
#include "Sorvi/engine/FilterBank.h"

#include "foundation/CvorskfFFT.h"
#include "foundation/KernelTable.h"
#include "foundation/ResampleBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using ChromagramExtraction::FilterBank;

namespace {
constexpr double pi = 3.14159265358979323846;

// With a null network these banks are used only up to the network input, not for
// computeChromagram.
std::unique_ptr<FilterBank> makeFrontEnd(float rate, int channels = 1)
{
    return std::make_unique<FilterBank>(rate, 1, channels, nullptr);
}

// Feeds a mono signal in blocks of the given sizes (cycled).
void feed(FilterBank& bank, const std::vector<float>& signal, const std::vector<int>& blockSizes)
{
    std::size_t pos = 0;
    // A size of 0 in the list makes an empty process call, which must also succeed; a list of
    // zeros alone would never end.
    for (std::size_t b = 0; pos < signal.size(); ++b) {
        const int n = std::min(blockSizes[b % blockSizes.size()], static_cast<int>(signal.size() - pos));
        const float* channel = signal.data() + pos;
        // A failed assertion leaves only this helper, so flush is skipped and the calling test
        // goes on.
        ASSERT_TRUE(bank.process(&channel, n));
        pos += static_cast<std::size_t>(n);
    }
    bank.flush();
}

// A harmonic tone (six partials falling off as 1/k) at f0.
std::vector<float> harmonicTone(double f0, double rate, double seconds, double amplitude = 0.2)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        // The partials sum to at most 1 + 1/2 + ... + 1/6 = 2.45, so the default amplitude of 0.2
        // keeps the samples within 0.49.
        for (int k = 1; k <= 6; ++k)
            v += std::sin(2.0 * pi * f0 * k * static_cast<double>(i) / rate) / k;
        out[i] = static_cast<float>(amplitude * v);
    }
    return out;
}

// Resampled samples a fresh core would deliver for these call sizes.
int resampledLength(float rate, int total, int block)
{
    CResampleBase* core = nullptr;
    CResampleBase::createInstance(&core, 16, 16384, 1, 0, false);
    // Silence will do, as only the returned counts are used.
    std::vector<float> in(static_cast<std::size_t>(block), 0.0f), out(static_cast<std::size_t>(block) + 512);
    int length = 0;
    for (int pos = 0; pos < total; pos += block)
        length += core->process(in.data(), out.data(), rate, 5512.0f, 1, std::min(block, total - pos));
    CResampleBase::destroyInstance(&core);
    return length;
}
} // namespace

TEST(FrontEnd, RejectsBadArguments)
{
    auto text = [](float rate, int size, int channels) -> std::string {
        try {
            FilterBank bank(rate, size, channels, nullptr);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(text(0.0f, 1, 1), "fSampleRate");
    // With all three arguments bad, the sample rate is reported: the checks run in the order rate,
    // file size, channels.
    EXPECT_EQ(text(-1.0f, 0, 0), "fSampleRate");
    EXPECT_EQ(text(44100.0f, 0, 0), "iFileSizeInFrames");
    EXPECT_EQ(text(44100.0f, 1, 0), "iNumOfChannels");
    EXPECT_EQ(text(8000.0f, 1, 1), "accepted");
}

TEST(FrontEnd, FrameCountFollowsTheResampledLength)
{
    struct Case
    {
        float rate;
        int samples;
        int block;
    } cases[] = {
        {44100.0f, 1, 1024},     {44100.0f, 1000, 1024},  {44100.0f, 5000, 1024}, {44100.0f, 44100, 1024},
        {44100.0f, 44100, 16384}, {22050.0f, 30000, 4096}, {16000.0f, 16000, 333}, {5512.0f, 5512, 1000},
        {5512.0f, 2 * 551 + 512 + 137, 16384},
    };
    for (const auto& c : cases) {
        auto bank = makeFrontEnd(c.rate);
        feed(*bank, std::vector<float>(static_cast<std::size_t>(c.samples), 0.0f), {c.block});
        // The stream ends at the length every cut of the input reaches, at
        // most a few samples short of what this cut delivered.
        const int delivered = resampledLength(c.rate, c.samples, c.block);
        const int L = static_cast<int>(bank->getResampledLength());
        EXPECT_LE(L, delivered);
        EXPECT_GE(L, delivered - 3);
        // Frames start every 551 samples, and one more is added when 512 or more samples follow
        // the last full hop. L = 1613 leaves 511 and gives 3 frames, L = 1614 leaves 512 and gives
        // 4; an L below 512 gives 1.
        const int expected = L / 551 + 1 + (L % 551 >= 512 ? 1 : 0);
        EXPECT_EQ(bank->getNumFrames(), expected) << c.rate << " Hz, " << c.samples << " samples, L = " << L;
        EXPECT_EQ(bank->getNumNetworkFrames(), expected);
    }
    // Fewer than 512 resampled samples: exactly one frame.
    auto tiny = makeFrontEnd(44100.0f);
    feed(*tiny, std::vector<float>(100, 0.5f), {100});
    EXPECT_EQ(tiny->getNumFrames(), 1);
}

TEST(FrontEnd, IdenticalRowsWhateverTheBlockSizes)
{
    std::vector<float> signal = harmonicTone(220.0, 44100.0, 3.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (auto& v : signal)
        v += noise(rng);

    auto reference = makeFrontEnd(44100.0f);
    feed(*reference, signal, {1024});
    // The patterns cover large blocks, single samples, blocks on either side of the 551-sample
    // hop, and empty calls.
    const std::vector<std::vector<int>> patterns = {{16384}, {1}, {777, 3, 4096}, {0, 551, 16384, 12}};
    for (const auto& pattern : patterns) {
        auto bank = makeFrontEnd(44100.0f);
        feed(*bank, signal, pattern);
        ASSERT_EQ(bank->getNumFrames(), reference->getNumFrames());
        const auto& a = bank->getFrameRows();
        const auto& b = reference->getFrameRows();
        std::size_t firstDifference = 0;
        // The floats are compared for equality, not closeness: even rounding must not depend on
        // the block sizes. A row has 180 values, hence the division in the message below.
        while (firstDifference < a.size() && a[firstDifference] == b[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, a.size()) << "first block " << pattern[0] << ", frame " << firstDifference / 180;
        EXPECT_EQ(bank->getNetworkInput(), reference->getNetworkInput());
        EXPECT_EQ(bank->getTuningFrequency(), reference->getTuningFrequency());
    }
}

TEST(FrontEnd, SilenceThresholdIsInclusive)
{
    auto bank = makeFrontEnd(44100.0f);
    const float threshold = std::ldexp(1.0f, -15);
    // A constant frame has an RMS equal to its value, and a power of two squares without rounding,
    // so the first frame sits exactly on the threshold.
    std::vector<float> frame(1024, threshold);
    bank->processFrame(frame.data()); // RMS exactly 2^-15: silent
    for (auto& v : frame)
        v = threshold * 1.001f;
    bank->processFrame(frame.data());
    EXPECT_EQ(bank->getSilentFrames(), std::vector<int>{0});
    const auto& rows = bank->getFrameRows();
    for (int j = 0; j < 180; ++j)
        EXPECT_EQ(rows[static_cast<std::size_t>(j)], 0.0f);
    EXPECT_EQ(bank->getGlobalMin(), 0.0f); // forced by the silent frame
    EXPECT_GT(bank->getGlobalMax(), 0.0f);
}

TEST(FrontEnd, BandZeroIsFftBinTwelve)
{
    auto bank = makeFrontEnd(44100.0f);
    std::vector<float> frame(1024);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto& v : frame)
        v = noise(rng);
    bank->processFrame(frame.data());

    CvorskfFFT_If* fft = nullptr;
    ASSERT_EQ(KernelTable::fftCreate(&fft, 1024, 1, 2), 0);
    std::vector<float> spectrum(1024);
    fft->forward(spectrum.data(), frame.data());
    KernelTable::fftDestroy(&fft);
    // The spectrum interleaves real and imaginary parts, so bin 12 sits at indices 24 and 25.
    const float re = spectrum[24], im = spectrum[25];
    // Exact equality holds because band 0 is one bin with weight 1 and the frame gets no window or
    // scaling before the FFT.
    EXPECT_EQ(bank->getFrameRows()[0], std::sqrt(re * re + im * im));
    EXPECT_EQ(bank->getFrameRows()[1], bank->getFrameRows()[0]);
}

TEST(FrontEnd, SilentAndCancellingInputs)
{
    // Two channels x and -x mix to silence.
    auto bank = makeFrontEnd(48000.0f, 2);
    const std::vector<float> x = harmonicTone(330.0, 48000.0, 1.0);
    std::vector<float> minus(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        minus[i] = -x[i];
    for (std::size_t pos = 0; pos < x.size(); pos += 4096) {
        const float* channels[2] = {x.data() + pos, minus.data() + pos};
        bank->process(channels, static_cast<int>(std::min<std::size_t>(4096, x.size() - pos)));
    }
    bank->flush();
    const int frames = bank->getNumFrames();
    // Keeps the loops below from passing on an empty result.
    ASSERT_GT(frames, 10);
    EXPECT_EQ(static_cast<int>(bank->getSilentFrames().size()), frames);
    for (float v : bank->getFrameRows())
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(bank->getGlobalMin(), 0.0f);
    for (int j = 0; j < 180; ++j)
        ASSERT_EQ(bank->getWhitenedSum()[j], 0.0f);
    // With no energy there is nothing to estimate from, and the result stays a hair above 440 Hz,
    // which still means no shift.
    EXPECT_NEAR(bank->getTuningFrequency(), 440.0001f, 5e-5f);
    EXPECT_EQ(FilterBank::tuningShift(bank->getTuningFrequency()), 0);
    // Minimum and maximum are both 0 here, so the scaling has no range to divide by; the values
    // must come out as the floor, log10(1e-7) = -7, and not as NaN.
    for (float v : bank->getNetworkInput())
        ASSERT_FLOAT_EQ(v, -7.0f);
}

TEST(FrontEnd, NetworkInputScaling)
{
    auto bank = makeFrontEnd(44100.0f);
    feed(*bank, harmonicTone(196.0, 44100.0, 1.0), {4096});
    const auto& rows = bank->getFrameRows();
    const auto& input = bank->getNetworkInput();
    const float lo = bank->getGlobalMin(), hi = bank->getGlobalMax();
    ASSERT_LT(lo, hi);
    for (std::size_t i = 0; i < rows.size(); i += 37) {
        // The smallest row value maps to log10(1e-7) = -7. The factor just below 1 leaves room for
        // the added 1e-7, so the largest value stays at or below log10(1) = 0.
        EXPECT_FLOAT_EQ(input[i], std::log10((rows[i] - lo) / (hi - lo) * 0.99999988f + 1e-7f));
        EXPECT_GE(input[i], -7.0f);
        EXPECT_LE(input[i], 0.0f);
    }
}

TEST(FrontEnd, TuningOfDetunedTones)
{
    // A few harmonic tones 30 cents sharp, and in tune, and 30 cents flat.
    for (double cents : {30.0, 0.0, -30.0, 15.0}) {
        // 30 cents give 2^0.025 = 1.0175, which moves 440 Hz to about 447.7 Hz; the estimate below
        // is turned back into cents the same way.
        const double factor = std::pow(2.0, cents / 1200.0);
        std::vector<float> signal;
        for (double f0 : {220.0, 261.63, 329.63, 392.0}) {
            const auto tone = harmonicTone(f0 * factor, 44100.0, 1.5);
            signal.insert(signal.end(), tone.begin(), tone.end());
        }
        auto bank = makeFrontEnd(44100.0f);
        feed(*bank, signal, {2048});
        const double estimate = 1200.0 * std::log2(bank->getTuningFrequency() / 440.0);
        EXPECT_NEAR(estimate, cents, 5.0) << "tuning " << bank->getTuningFrequency();
    }
}

TEST(FrontEnd, TuningShift)
{
    struct Case
    {
        float frequency;
        int shift;
    } cases[] = {
        {440.0f, 0},
        {440.0001f, 0},
        {440.0f * std::pow(2.0f, 0.3f / 12.0f), 1},
        {440.0f * std::pow(2.0f, -0.3f / 12.0f), -1},
        {440.0f * std::pow(2.0f, 0.1f / 12.0f), 0},
        {440.0f * std::pow(2.0f, -0.5f / 12.0f), -2},
    };
    // One band is a third of a semitone, 33.3 cents, and the shift is the rounded number of bands:
    // 30 cents are 0.9 and give 1, 10 cents are 0.3 and give 0, -50 cents are -1.5 and give -2.
    for (const auto& c : cases)
        EXPECT_EQ(FilterBank::tuningShift(c.frequency), c.shift) << c.frequency;
}

namespace {
// Output d of network frame i is 0.01 (i + 1) + 0.001 d, so every decoder
// value tells where it came from.
struct RampNetwork : tavrin::ChordNetwork
{
    void predict(const float*, int numFrames, int, std::vector<float>& output) override
    {
        output.resize(static_cast<std::size_t>(numFrames) * 24);
        for (int i = 0; i < numFrames; ++i)
            for (int d = 0; d < 24; ++d)
                output[static_cast<std::size_t>(i) * 24 + static_cast<std::size_t>(d)] =
                    0.01f * static_cast<float>(i + 1) + 0.001f * static_cast<float>(d);
    }
};
} // namespace

TEST(FrontEnd, NetworkStageResamplesActivationsToTwiceTheFrameRate)
{
    // Half a second of silence, then a tone: the first frames are silent.
    std::vector<float> signal(22050, 0.0f);
    const auto tone = harmonicTone(220.0, 44100.0, 1.0);
    signal.insert(signal.end(), tone.begin(), tone.end());
    FilterBank bank(44100.0f, 1, 1, std::make_unique<RampNetwork>());
    feed(bank, signal, {4096});
    const int N = bank.getNumNetworkFrames();
    const auto& silent = bank.getSilentFrames();
    // Both kinds of frame must occur, or either the zeroing of silent ones or the ramp itself
    // would go unchecked.
    ASSERT_GT(silent.size(), 2u);
    ASSERT_LT(silent.size(), static_cast<std::size_t>(N));

    const CTBufferSet result = bank.computeChromagram();
    const int M = 2 * N;
    ASSERT_EQ(result.framesUsed, M);
    const float* times = result.buffers[1].rows[0];
    const double span = (N - 1) * 551.0 / 5512.0;
    auto x = [&](int i, int d) {
        // The bank must replace the network's output by zeros for silent frames, so the ramp does
        // not apply there.
        const bool isSilent = std::find(silent.begin(), silent.end(), i) != silent.end();
        return isSilent ? 0.0 : 0.01 * (i + 1) + 0.001 * d;
    };
    for (int j = 0; j < M; ++j) {
        const double t = j * span / (M - 1);
        EXPECT_NEAR(times[j], t, 1e-5);
        const double position = t / span * (N - 1);
        // The last row lands on position N - 1; capping k at N - 2 keeps k + 1 in range and makes
        // the fraction 1. With N = 3 and M = 6, row 1 lies at 0.4, between frames 0 and 1.
        const int k = std::min(static_cast<int>(position), N - 2);
        const double fraction = position - k;
        for (int c = 0; c < 24; ++c) {
            // The network puts the root half first, so column 0 reads output 12 and column 12
            // reads output 0.
            const int d = c < 12 ? c + 12 : c - 12; // chord half first, root half second
            const double expected = x(k, d) + (x(k + 1, d) - x(k, d)) * fraction;
            ASSERT_NEAR(result.buffers[0].rows[j][c], expected, 2e-5) << "row " << j << " column " << c;
        }
    }
    EXPECT_EQ(times[0], 0.0f);
    EXPECT_NEAR(times[M - 1], span, 1e-5);

    // One network frame: both decoder frames repeat it.
    FilterBank single(44100.0f, 1, 1, std::make_unique<RampNetwork>());
    feed(single, std::vector<float>(300, 0.25f), {300});
    ASSERT_EQ(single.getNumNetworkFrames(), 1);
    const CTBufferSet two = single.computeChromagram();
    ASSERT_EQ(two.framesUsed, 2);
    EXPECT_EQ(two.buffers[1].rows[0][0], 0.0f);
    // One frame spans no time, yet the second decoder frame must still come later than the first.
    EXPECT_GT(two.buffers[1].rows[0][1], 0.0f);
    for (int c = 0; c < 24; ++c)
        EXPECT_EQ(two.buffers[0].rows[0][c], two.buffers[0].rows[1][c]);
}

TEST(FrontEnd, TuningShiftMovesTheBands)
{
    // 30 cents sharp moves every band down by one, 30 cents flat up by one.
    for (double cents : {30.0, -30.0}) {
        std::vector<float> signal;
        for (double f0 : {220.0, 329.63, 261.63})
            for (const float v : harmonicTone(f0 * std::pow(2.0, cents / 1200.0), 44100.0, 1.0))
                signal.push_back(v);
        auto bank = makeFrontEnd(44100.0f);
        feed(*bank, signal, {4096});
        const int shift = FilterBank::tuningShift(bank->getTuningFrequency());
        ASSERT_EQ(shift, cents > 0 ? 1 : -1) << bank->getTuningFrequency();
        // This is a reference, and its rows must stay unshifted by the next call, since the checks
        // below compare against them.
        const auto& stored = bank->getNetworkInput();
        const auto shifted = bank->getShiftedNetworkInput();
        for (std::size_t f = 0; f < stored.size(); f += 180)
            for (int j = 0; j < 180; ++j) {
                // With shift 1, band 63 takes the value of band 64, and band 179 would read band
                // 180, which does not exist, so it gets the floor of -7.
                const int source = j + shift;
                const float expected = source < 0 || source >= 180 ? std::log10(1e-7f) : stored[f + static_cast<std::size_t>(source)];
                ASSERT_EQ(shifted[f + static_cast<std::size_t>(j)], expected);
            }
    }
}
