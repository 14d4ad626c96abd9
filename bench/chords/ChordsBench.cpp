// The chord engine on a four-minute stereo file at 44.1 kHz: the front end,
// the network stage, one decoding per vocabulary, and the whole handle
// interface as the program drives it.

#include "Sorvi/Sorvi.h"
#include "Sorvi/engine/ChordSequenceMapper.h"
#include "Sorvi/engine/FilterBank.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {
constexpr double rate = 44100.0;
constexpr double seconds = 240.0;
constexpr int blockSize = 1024;

// A four-chord progression of harmonic tones, two seconds per chord, with the
// right channel quieter than the left.
struct Audio
{
    // The constructor renders each chord once and then repeats the four in turn: 2 seconds each
    // makes an 8-second cycle, which fits 30 times into the 240 seconds.
    std::vector<float> left, right;
    Audio()
    {
        // Note numbers in semitones, with 69 at 440 Hz. Note 48, for example, lies 21 semitones
        // lower and comes out at about 130.8 Hz.
        const double chords[4][3] = {{48, 52, 55}, {45, 52, 57}, {41, 53, 57}, {43, 50, 55}};
        const std::size_t perChord = static_cast<std::size_t>(2.0 * rate);
        std::vector<std::vector<float>> chordAudio(4, std::vector<float>(perChord, 0.0f));
        for (int c = 0; c < 4; ++c)
            for (double note : chords[c]) {
                const double f0 = 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
                // Four harmonics with amplitudes 0.1, 0.05, 0.033 and 0.025 add up to at most 0.21
                // per note, so three notes stay below 0.63 and the sum cannot exceed full scale.
                for (std::size_t i = 0; i < perChord; ++i)
                    for (int k = 1; k <= 4; ++k)
                        chordAudio[static_cast<std::size_t>(c)][i] +=
                            static_cast<float>(0.1 / k * std::sin(2.0 * 3.141592653589793 * f0 * k * static_cast<double>(i) / rate));
            }
        const std::size_t total = static_cast<std::size_t>(seconds * rate);
        left.resize(total);
        right.resize(total);
        for (std::size_t i = 0; i < total; ++i) {
            // The quotient picks the chord and the remainder the position in it: sample 100,000 is
            // 100000 / 88200 = 1, the second chord, at offset 11,800. Each chord restarts its
            // waveform from the beginning.
            left[i] = chordAudio[(i / perChord) % 4][i % perChord];
            right[i] = 0.7f * left[i];
        }
    }
};

const Audio& audio()
{
    // Rendered on the first call and shared by all benchmarks afterwards; callers fetch it before
    // their timed loops.
    static const Audio instance;
    return instance;
}

// A regular grid of 480 beats, half a second apart, in bars of four. Beat i = 5 is at 2.5 s with
// number 2. A bar lasts 2 seconds like a chord in the test audio, so the chords change on beat
// one.
std::vector<SorviGlobals::Beat> beats()
{
    std::vector<SorviGlobals::Beat> out;
    for (int i = 0; i < static_cast<int>(seconds * 2); ++i)
        out.push_back({0.5f * static_cast<float>(i), i % 4 + 1, 4});
    return out;
}

void feed(ChromagramExtraction::FilterBank& bank)
{
    const Audio& a = audio();
    for (std::size_t pos = 0; pos < a.left.size(); pos += blockSize) {
        const float* block[2] = {a.left.data() + pos, a.right.data() + pos};
        bank.process(block, static_cast<int>(std::min<std::size_t>(blockSize, a.left.size() - pos)));
    }
    // Comes once, after the last block and before the caller reads frames or the chromagram from
    // the bank.
    bank.flush();
}

void BM_FrontEnd(benchmark::State& state)
{
    // Renders the test audio now, so that the first iteration does not pay for it.
    audio();
    for (auto _ : state) {
        // A new bank for every pass, because feed ends with a flush; its construction is part of
        // the measured time.
        ChromagramExtraction::FilterBank bank(static_cast<float>(rate), 1, 2, nullptr);
        feed(bank);
        benchmark::DoNotOptimize(bank.getNumFrames());
    }
}
BENCHMARK(BM_FrontEnd)->Unit(benchmark::kMillisecond);

void BM_NetworkStage(benchmark::State& state)
{
    // Without a stored network there is nothing to measure. The benchmark is reported as an error
    // and must return before its loop.
    if (tavrin::loadStoredChordNetwork() == nullptr) {
        state.SkipWithError("no chord network compiled in");
        return;
    }
    ChromagramExtraction::FilterBank bank(static_cast<float>(rate), 1, 2);
    // Fed once, untimed. The loop recomputes the chromagram from the same frames.
    feed(bank);
    for (auto _ : state) {
        CTBufferSet result = bank.computeChromagram();
        benchmark::DoNotOptimize(result.framesUsed);
    }
}
BENCHMARK(BM_NetworkStage)->Unit(benchmark::kMillisecond);

// Decoder input of the file's length with smoothly changing activations.
struct DecoderRows
{
    CTBufferSet set;
    DecoderRows()
    {
        // 240 * 5512 / 551 is 2400.9, cut to 2400 before doubling, which gives 4800 frames. At the
        // 0.05 s spacing written below, they span the full 240 seconds.
        const int frames = 2 * static_cast<int>(seconds * 5512.0 / 551.0);
        set.setSize(frames, frames, 24);
        for (int j = 0; j < frames; ++j) {
            // framesUsed is the index of the row being filled: room is made first, the activations
            // and the time are written at that index, and only then does it advance.
            set.grow();
            // The values stay between 0.05 and 0.95. Because of d % 12, columns 12 to 23 repeat
            // columns 0 to 11, and higher columns in each half change faster.
            for (int d = 0; d < 24; ++d)
                set.buffers[0].rows[set.framesUsed][d] =
                    0.5f + 0.45f * std::sin(0.01f * static_cast<float>(j) * static_cast<float>(d % 12 + 1));
            set.buffers[1].rows[0][set.framesUsed] = static_cast<float>(j) * 0.05f;
            ++set.framesUsed;
        }
    }
};

void BM_Decode(benchmark::State& state)
{
    // Built once and only read, so both vocabularies decode identical input.
    static const DecoderRows rows;
    const int chordSet = static_cast<int>(state.range(0));
    const auto grid = beats();
    for (auto _ : state) {
        // Mapper construction and set-up are repeated in every iteration and so are included in
        // the decoding time.
        tavrin::Chromagram2ChordSequenceMapper mapper(rows.set.framesUsed, chordSet, nullptr);
        mapper.setUp(tavrin::DecoderInput::of(rows.set), 0, 12, 0.42f, grid, SorviGlobals::Key(), 0.0f, false, true,
                     0.8f);
        std::vector<SorviGlobals::ChordSegment> segments;
        mapper.getChordSequence(&segments, false);
        benchmark::DoNotOptimize(segments.size());
    }
}
// 3 is the extended vocabulary and 0 major and minor, the same two that the whole-file run uses.
BENCHMARK(BM_Decode)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond);

// The program's sequence: create, blocks of 1024 frames, finish, decode in
// the extended vocabulary on beats, then again in major and minor.
void BM_WholeFile(benchmark::State& state)
{
    if (tavrin::loadStoredChordNetwork() == nullptr) {
        state.SkipWithError("no chord network compiled in");
        return;
    }
    const Audio& a = audio();
    const auto grid = beats();
    for (auto _ : state) {
        tavrin::SorviImpl* slot = nullptr;
        // The instance is told the total number of frames up front, before any block arrives.
        sorviCreateInstance(&slot, static_cast<float>(rate), static_cast<int>(a.left.size()), 2);
        for (std::size_t pos = 0; pos < a.left.size(); pos += blockSize) {
            const float* block[2] = {a.left.data() + pos, a.right.data() + pos};
            sorviProcess(&slot, block, static_cast<int>(std::min<std::size_t>(blockSize, a.left.size() - pos)));
        }
        sorviFinishProcess(&slot);
        std::vector<SorviGlobals::ChordSegment> segments;
        // The vocabulary is set before the chords are computed. The second pass below only changes
        // it and decodes again; the audio is not fed a second time.
        sorviSetChordSet(&slot, 3);
        sorviComputeChords(&slot, &grid, true, false);
        sorviGetChordSequence(&slot, &segments, true);
        sorviSetChordSet(&slot, 0);
        sorviComputeChords(&slot, &grid, true, false);
        sorviGetChordSequence(&slot, &segments, true);
        benchmark::DoNotOptimize(segments.size());
        delete slot;
    }
}
BENCHMARK(BM_WholeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {
// Creating an instance loads the stored network.
void BM_CreateInstance(benchmark::State& state)
{
    // No audio is processed here, so each iteration times creating and deleting an instance and
    // nothing else.
    for (auto _ : state) {
        tavrin::SorviImpl* slot = nullptr;
        sorviCreateInstance(&slot, 44100.0f, 1000, 2);
        benchmark::DoNotOptimize(slot);
        delete slot;
    }
}
BENCHMARK(BM_CreateInstance)->Unit(benchmark::kMillisecond);
} // namespace
