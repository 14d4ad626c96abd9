/*
 * Tests a streaming sample rate converter that keeps input history between calls and so gives
 * fewer outputs on its first call than on later ones. The tests create cores through a factory,
 * feed them blocks and compare the counts and samples that come back. They cover refused
 * arguments, the filter table, independence from block sizes, frequency response, surplus output
 * held for later, and reset. The last test recomputes the outputs from the core's own table and
 * must match them exactly.
 */
#include "foundation/ResampleBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Lets unique_ptr release a core through the factory's own destroy call. destroyInstance wants the
// address of a pointer, and the by-value parameter supplies one.
struct CoreDeleter
{
    void operator()(CResampleBase* p) const { CResampleBase::destroyInstance(&p); }
};
using Core = std::unique_ptr<CResampleBase, CoreDeleter>;

// Type 0 yields the float implementation. The check is an EXPECT because gtest's fatal ASSERT
// needs a function returning void, so after a failed creation the test carries on with whatever
// raw holds.
Core makeCore(int L, int maxFrames, int channels)
{
    CResampleBase* raw = nullptr;
    EXPECT_EQ(CResampleBase::createInstance(&raw, L, maxFrames, channels, 0, false), 0);
    return Core(raw);
}

// Runs a whole stream through a core in the given block sizes (cycled).
std::vector<float> resampleStream(const std::vector<float>& in, float inRate, float outRate,
                                  const std::vector<int>& blocks)
{
    // The block list must not be empty and needs a positive size in it, or the loop could not
    // advance. Blocks must also stay within the 16384 frames the core is made for, because a
    // refused block would still be skipped in the input.
    Core core = makeCore(16, 16384, 1);
    std::vector<float> out;
    std::size_t pos = 0;
    for (std::size_t b = 0; pos < in.size(); ++b) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blocks[b % blocks.size()]), in.size() - pos));
        // The output size depends on what the core already holds, so it has to be asked again
        // before each call.
        std::vector<float> buf(static_cast<std::size_t>(core->getOutputSize(n, inRate, outRate)) + 1);
        const int k = core->process(in.data() + pos, buf.data(), inRate, outRate, 1, n);
        out.insert(out.end(), buf.begin(), buf.begin() + k);
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

// Correlates the samples with a cosine and a sine at the given frequency, so the phase does not
// matter. The factor 2 / count turns the sum into a peak amplitude: a sine of 0.5 gives about 0.5.
// The range must not be empty.
double amplitudeAt(const std::vector<float>& x, double freq, double rate, std::size_t from, std::size_t to)
{
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double a = 2 * M_PI * freq * static_cast<double>(i) / rate;
        re += x[i] * std::cos(a);
        im += x[i] * std::sin(a);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

} // namespace

TEST(ResampleCore, CreationChecks)
{
    CResampleBase* p = reinterpret_cast<CResampleBase*>(0x1);
    // An L of 0 or 121 is refused before the output pointer is written, while the unknown type 2
    // below is refused after the pointer has been set to null.
    EXPECT_EQ(CResampleBase::createInstance(&p, 0, 1024, 1, 0, false), 5000003);
    EXPECT_EQ(CResampleBase::createInstance(&p, 121, 1024, 1, 0, false), 5000003);
    EXPECT_EQ(p, reinterpret_cast<CResampleBase*>(0x1)); // untouched
    EXPECT_EQ(CResampleBase::createInstance(&p, 16, 1024, 1, 2, false), 5000003);
    EXPECT_EQ(p, nullptr);
    // Type 1 selects the integer implementation.
    ASSERT_EQ(CResampleBase::createInstance(&p, 16, 1024, 1, 1, false), 0);
    ASSERT_NE(dynamic_cast<CResampleInt*>(p), nullptr);
    // Zero bandwidth is refused and leaves the core usable; the next call with 0.5 succeeds.
    EXPECT_EQ(CResampleBase::setBandwidth(p, 0.0f), 5000003);
    EXPECT_EQ(CResampleBase::setBandwidth(p, 0.5f), 0);
    EXPECT_EQ(CResampleBase::destroyInstance(&p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST(ResampleCore, FilterTable)
{
    Core core = makeCore(16, 1024, 1);
    auto* f = dynamic_cast<CResampleFloat*>(core.get());
    ASSERT_NE(f, nullptr);
    // The centre of a windowed sinc equals its cutoff, so entry 0 doubles as the stored cutoff.
    EXPECT_FLOAT_EQ(f->getTable()[0], 0.9125f);
    EXPECT_EQ(f->getCutoff(), f->getTable()[0]);
    // A delta is the step to the next table entry. The last entry has no successor, so its delta
    // is zero and interpolation past it stays flat.
    EXPECT_EQ(f->getDeltas()[f->getTableSize() - 1], 0.0f);
    EXPECT_EQ(f->getDeltas()[10], f->getTable()[11] - f->getTable()[10]);
    // The windowed sinc has its zero crossings every 256 entries (scaled by the cutoff).
    EXPECT_LT(std::fabs(f->getTable()[f->getTableSize() - 1]), 1e-4f);
}

TEST(ResampleCore, WorkedCounts)
{
    struct Case
    {
        float inRate, outRate;
        int first, next;
    };
    // Blocks of 1024 at 44100 -> 5512 Hz carry 1024 * 0.125 = 128 outputs. The first call gives
    // 111, which fits (1024 - 137) * 0.125 rounded up, with the margin of 137 checked below.
    // Upwards by 2 the first call is 68 outputs short of 2048, or 34 input frames.
    for (const Case& c : {Case{44100, 5512, 111, 128}, Case{22050, 44100, 1980, 2048}}) {
        Core core = makeCore(16, 16384, 1);
        std::vector<float> in(1024, 0.1f), out(4096);
        EXPECT_EQ(core->getOutputSize(1024, c.inRate, c.outRate), c.first);
        EXPECT_EQ(core->process(in.data(), out.data(), c.inRate, c.outRate, 1, 1024), c.first);
        for (int i = 0; i < 4; ++i) {
            // Asked before process, since the call moves the stream on. The count may differ by
            // one from block to block because the output position rarely lands on a block edge.
            const int expected = core->getOutputSize(1024, c.inRate, c.outRate);
            const int k = core->process(in.data(), out.data(), c.inRate, c.outRate, 1, 1024);
            EXPECT_EQ(k, expected);
            EXPECT_NEAR(k, c.next, 1);
        }
    }
    Core down = makeCore(16, 16384, 1);
    std::vector<float> in(1024), out(256);
    down->process(in.data(), out.data(), 44100, 5512, 1, 1024);
    // The margin is read after a process call, because the rates arrive with that call and not at
    // creation.
    EXPECT_EQ(down->getMargin(), 137);
}

TEST(ResampleCore, OutputDoesNotDependOnBlockSplit)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> in(20000);
    for (float& v : in)
        v = dist(rng);
    for (auto [inRate, outRate] : {std::pair{44100.0f, 5512.0f}, std::pair{22050.0f, 44100.0f},
                                   std::pair{48000.0f, 44100.0f}}) {
        const auto a = resampleStream(in, inRate, outRate, {1024});
        // The uneven sizes include a single frame, so outputs must come from stored history rather
        // than from the current block alone.
        const auto b = resampleStream(in, inRate, outRate, {500, 3000, 777, 1, 4096});
        const std::size_t common = std::min(a.size(), b.size());
        // Keeps the comparison from passing on a nearly empty stream: for 44100 -> 5512 Hz at
        // least 2250 common outputs are needed.
        ASSERT_GT(common, in.size() * outRate / inRate * 0.9);
        for (std::size_t i = 0; i < common; ++i)
            ASSERT_EQ(a[i], b[i]) << inRate << "->" << outRate << " at " << i;
    }
}

// The Kaiser design (beta 9, 16 zero crossings) with the cutoff at 0.9125 of
// the lower Nyquist rate: a passband tone keeps its amplitude (times the
// bandwidth 0.99) and a tone above the output Nyquist rate is attenuated by
// more than 80 dB (measured: about 90 dB at 4000 Hz for 44100 -> 5512 Hz).
TEST(ResampleCore, PassbandAndStopband)
{
    const float inRate = 44100, outRate = 5512;
    // Two seconds of input give about 11000 outputs, so the range 1000 to 9000 used below stays
    // clear of the start and the end of the stream.
    std::vector<float> pass(44100 * 2), stop(44100 * 2);
    for (std::size_t i = 0; i < pass.size(); ++i) {
        pass[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / inRate));
        stop[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 4000.0 * static_cast<double>(i) / inRate));
    }
    const auto p = resampleStream(pass, inRate, outRate, {1024});
    const double gain = amplitudeAt(p, 440, outRate, 1000, 9000) / 0.5;
    EXPECT_NEAR(gain, 0.99, 0.005);

    const auto s = resampleStream(stop, inRate, outRate, {1024});
    // The peak is taken instead of the amplitude at 4000 Hz, because what leaks through lies above
    // the output's 2756 Hz limit and folds down to 5512 - 4000 = 1512 Hz. The bound of -80 dB
    // means a peak below 0.00005.
    double peak = 0;
    for (std::size_t i = 1000; i < 9000; ++i)
        peak = std::max(peak, std::fabs(static_cast<double>(s[i])));
    EXPECT_LT(20 * std::log10(peak / 0.5), -80.0);
}

TEST(ResampleCore, OversizedInputIsRefused)
{
    Core core = makeCore(16, 1024, 1);
    std::vector<float> in(4096, 1.0f), out(8192);
    // One frame over the maximum given at creation is enough for a refusal, reported as zero
    // outputs.
    EXPECT_EQ(core->process(in.data(), out.data(), 44100, 5512, 1, 1025), 0);
    EXPECT_EQ(core->process(in.data(), out.data(), 44100, 5512, 2, 100), 0); // more channels than made for
    // Nothing was consumed: the first accepted call behaves like a first call.
    EXPECT_EQ(core->process(in.data(), out.data(), 44100, 5512, 1, 1024), 111);
}

TEST(ResampleCore, FixedOutputSize)
{
    Core core = makeCore(16, 16384, 1);
    std::vector<float> in(16384, 0.25f), out(20000);
    // First call: about 400 produced, 512 wanted -> all 400 given.
    const int produced = core->getOutputSize(3337, 44100, 5512);
    EXPECT_EQ(core->processToFixedOutputSize(in.data(), out.data(), 44100, 5512, 1, 3337, 512), produced);
    EXPECT_LT(produced, 512);
    // A large call produces far more than wanted + 256: the surplus waits.
    EXPECT_EQ(core->processToFixedOutputSize(in.data(), out.data(), 44100, 5512, 1, 16384, 100), 100);
    // The large call makes about 16384 * 0.125 = 2048 outputs and hands over 100, so more than
    // 1900 should be waiting.
    const int waiting = core->getOverflowCount();
    EXPECT_GT(waiting, 1500);
    // With no new input the call serves purely from the surplus and empties it.
    EXPECT_EQ(core->processToFixedOutputSize(in.data(), out.data(), 44100, 5512, 1, 0, waiting), waiting);
    EXPECT_EQ(core->getOverflowCount(), 0);
}

TEST(ResampleCore, ResetRestartsTheStream)
{
    std::vector<float> in(4096);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.01f * static_cast<float>(i));
    Core core = makeCore(16, 16384, 2);
    std::vector<float> stereo(in.size() * 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Samples are interleaved, and the right channel is the exact negative of the left, so
        // mixing the channels or their histories would break the last loop.
        stereo[2 * i] = in[i];
        stereo[2 * i + 1] = -in[i];
    }
    std::vector<float> first(8192), second(8192);
    const int k1 = core->process(stereo.data(), first.data(), 48000, 44100, 2, 4096);
    core->reset();
    const int k2 = core->process(stereo.data(), second.data(), 48000, 44100, 2, 4096);
    // Fatal, because the loops below take their length from k1 for both buffers.
    ASSERT_EQ(k1, k2);
    for (int i = 0; i < 2 * k1; ++i)
        ASSERT_EQ(first[static_cast<std::size_t>(i)], second[static_cast<std::size_t>(i)]);
    // Channels are processed independently.
    for (int i = 0; i < k1; ++i)
        ASSERT_EQ(first[2 * static_cast<std::size_t>(i)], -first[2 * static_cast<std::size_t>(i) + 1]);
}

// Every output of a first call against the interpolation written out term by
// term (left wing from the output's frame backwards, right wing forwards,
// each summed in that order): however the core arranges its loops, it must
// give these values bit for bit. Rates whose table step is and is not a
// multiple of the table's sub-steps, up and down, one and two channels.
TEST(ResampleCore, OutputsEqualTheTermByTermInterpolation)
{
    struct Case
    {
        int L;
        float inRate, outRate;
        int channels;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // The pairs cover both kinds of step: 44100 -> 5512 gives 4096 = 32 * 128, while 48000 -> 5512
    // gives 3763 = 29 * 128 + 51, where the sub-step changes from term to term.
    for (const Case& c : {Case{16, 44100, 5512, 1}, Case{16, 48000, 5512, 1}, Case{16, 22050, 44100, 1},
                          Case{3, 48000, 44100, 1}, Case{3, 32000, 44100, 2}, Case{16, 44100, 44100, 2},
                          Case{16, 96000, 5512, 2}}) {
        const int frames = 6000;
        std::vector<float> in(static_cast<std::size_t>(frames * c.channels));
        for (float& v : in)
            v = dist(rng);
        Core core = makeCore(c.L, 16384, c.channels);
        std::vector<float> out(static_cast<std::size_t>((core->getOutputSize(frames, c.inRate, c.outRate) + 1) * c.channels));
        const int k = core->process(in.data(), out.data(), c.inRate, c.outRate, c.channels, frames);
        ASSERT_GT(k, 0);

        const auto* f = dynamic_cast<CResampleFloat*>(core.get());
        ASSERT_NE(f, nullptr);
        const float* table = f->getTable();
        const float* deltas = f->getDeltas();
        // Table positions are counted in 1/128 of an entry, here and in step below.
        const std::int64_t limit = static_cast<std::int64_t>(f->getTableSize()) * 128;
        const float ratio = c.outRate / c.inRate;
        // One input frame spans 256 table entries when going up. Going down, the step shrinks with
        // the ratio, which widens the filter and lowers its cutoff to suit the output rate.
        const int step = static_cast<int>(std::min(ratio * 256.0f, 256.0f) * 128.0f + 0.5f);
        // A widened filter sums about 1 / ratio times as many frames, so the gain is scaled by the
        // ratio to keep the level.
        const float gain = ratio < 1.0f ? 0.99f * ratio : 0.99f;
        const int margin = core->getMargin();
        // Frame f of the history is input frame f - margin, silence before.
        const auto sample = [&](std::int64_t frame, int channel) {
            const std::int64_t i = frame - margin;
            return i < 0 || i >= frames ? 0.0f : in[static_cast<std::size_t>(i * c.channels + channel)];
        };
        // Interpolates linearly between entries: position 3763 is entry 29 plus 51/128 of its
        // delta.
        const auto coefficient = [&](std::int64_t idx) {
            return table[idx >> 7] + static_cast<float>(idx & 127) * 0.0078125f * deltas[idx >> 7];
        };
        for (int ch = 0; ch < c.channels; ++ch) {
            double t = margin;
            // The position is built up by repeated addition on purpose. Computing it as margin + j
            // / ratio would round differently and break the exact match.
            for (int j = 0; j < k; ++j, t += 1.0f / ratio) {
                // Fixed point with 15 fraction bits: the upper bits give the frame at or before
                // the output, the lower ones the distance past it.
                const auto T = static_cast<std::int64_t>(t * 32768.0);
                const std::int64_t frac = T & 0x7fff;
                const std::int64_t x0 = T >> 15;
                float sum1 = 0.0f;
                std::int64_t idx = (frac * step) >> 15;
                for (std::int64_t fr = x0; idx < limit; --fr, idx += step)
                    sum1 += coefficient(idx) * sample(fr, ch);
                float sum2 = 0.0f;
                // The right wing starts at the remaining distance to the next frame. When frac is
                // 0 the mask turns a full frame into 0, so a whole step is added; without it the
                // centre coefficient would count twice.
                idx = ((((32768 - frac) & 0x7fff) * step) >> 15) + (frac == 0 ? step : 0);
                // The right wing ends one table entry earlier than the left, so the two limits
                // must not be merged.
                for (std::int64_t fr = x0 + 1; idx < limit - 128; ++fr, idx += step)
                    sum2 += coefficient(idx) * sample(fr, ch);
                const float expected = (sum2 + sum1) * gain;
                ASSERT_EQ(out[static_cast<std::size_t>(j * c.channels + ch)], expected)
                    << c.inRate << "->" << c.outRate << " L " << c.L << " channel " << ch << " output " << j;
            }
        }
    }
}
