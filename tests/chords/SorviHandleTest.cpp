/*
 * Drives the chord engine through its handle functions, which take the address of an instance
 * pointer and answer with a status number. The order of calls is fixed: create, process blocks,
 * finish once, compute chords, then fetch the sequence; the tests check the status for steps taken
 * out of turn. After finishing, the chord set can be changed and the chords computed again, and
 * the network output is reused. Most tests put a folding network in place of the stored one, so
 * that chord names and network runs can be predicted; the last two use the stored network and
 * check structure only.
 */
#include "SorviTestSupport.h"

#include "Sorvi/engine/FilterBank.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using sorvitest::FoldingNetwork;
using sorvitest::TestInstance;
using SorviGlobals::Beat;
using SorviGlobals::ChordSegment;
using sorvitest::names;

namespace {
// An instance with the folding network in a caller-owned slot.
struct Slot
{
    tavrin::SorviImpl* instance = nullptr;
    // The network keeps the addresses of this counter and of lastInput, so a Slot must stay where
    // it was built for as long as its instance lives. A copied Slot would also delete the same
    // instance twice.
    int networkCalls = 0;
    std::vector<float> lastInput;

    // The first `failures` network runs throw, and later ones succeed.
    explicit Slot(float rate = 44100.0f, int channels = 1, int failures = 0)
    {
        auto network = std::make_unique<FoldingNetwork>();
        network->calls = &networkCalls;
        network->failures = failures;
        network->lastInput = &lastInput;
        instance = new TestInstance(rate, channels, std::move(network));
    }
    ~Slot() { delete instance; }
    // Lets a test write &slot wherever a handle function wants the address of an instance pointer.
    // The address of the Slot itself is therefore not available through a plain &.
    tavrin::SorviImpl** operator&() { return &instance; }

    void feed(const std::vector<float>& mono, int block = 1024)
    {
        for (std::size_t pos = 0; pos < mono.size(); pos += static_cast<std::size_t>(block)) {
            const float* channel = mono.data() + pos;
            // The last block may be shorter than the others. A failed ASSERT leaves only this
            // helper, and the calling test carries on.
            ASSERT_EQ(sorviProcess(&instance, &channel, static_cast<int>(std::min<std::size_t>(block, mono.size() - pos))), 0);
        }
    }
};

// Six seconds in all, since addChord appends two seconds per chord. `cents` detunes every note by
// the same amount.
std::vector<float> progression(double rate = 44100.0, double cents = 0.0)
{
    std::vector<float> audio;
    sorvitest::addChord(audio, {48, 52, 55, 60}, rate, 2.0, cents); // C major
    sorvitest::addChord(audio, {45, 52, 57, 60}, rate, 2.0, cents); // A minor
    sorvitest::addChord(audio, {43, 50, 55, 59}, rate, 2.0, cents); // G major
    return audio;
}
// Feeds the mono signal on the left and `gain` times it on the right, in
// blocks of 1024 frames, through the handle functions.
void feedStereo(tavrin::SorviImpl** slot, const std::vector<float>& mono, float gain)
{
    std::vector<float> right(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        right[i] = gain * mono[i];
    for (std::size_t pos = 0; pos < mono.size(); pos += 1024) {
        const float* block[2] = {mono.data() + pos, right.data() + pos};
        ASSERT_EQ(sorviProcess(slot, block, static_cast<int>(std::min<std::size_t>(1024, mono.size() - pos))), 0);
    }
}

// Beats every 0.5 s from `offset`, as a beat tracker would give them.
std::vector<Beat> beatsEveryHalfSecond(float offset)
{
    // Twelve beats reach from `offset` to `offset` + 5.5 s, which stays inside the six seconds of
    // the progression for the offsets used here. The position in the bar runs 1, 2, 3, 4 and
    // starts over.
    std::vector<Beat> beats;
    for (int i = 0; i < 12; ++i)
        beats.push_back({0.5f * static_cast<float>(i) + offset, i % 4 + 1, 4});
    return beats;
}
} // namespace

TEST(SorviHandle, CreationArguments)
{
    tavrin::SorviImpl* slot = nullptr;
    EXPECT_EQ(sorviCreateInstance(&slot, 15999.0f, 100, 2), 2);
    EXPECT_EQ(sorviCreateInstance(&slot, 44100.0f, 0, 2), 2);
    EXPECT_EQ(sorviCreateInstance(&slot, 44100.0f, 100, 0), 2);
    EXPECT_EQ(sorviCreateInstance(nullptr, 44100.0f, 100, 2), 2);
    // NaN compares false with any limit, so a plain "too low or too high" test would let it pass.
    // 3072001 is exact as a float and sits one above the highest rate accepted below.
    for (float rate : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e9f, 3072001.0f})
        EXPECT_EQ(sorviCreateInstance(&slot, rate, 100, 2), 2) << rate;
    EXPECT_EQ(slot, nullptr);
    ASSERT_EQ(sorviCreateInstance(&slot, 16000.0f, 100, 2), 0);
    ASSERT_NE(slot, nullptr);
    tavrin::SorviImpl* const first = slot;
    EXPECT_EQ(sorviCreateInstance(&slot, 15999.0f, 100, 2), 2);
    EXPECT_EQ(slot, first); // refused arguments change nothing
    // A slot that already holds an instance is accepted for creation as well.
    EXPECT_EQ(sorviCreateInstance(&slot, 48000.0f, 100, 1), 0);
    EXPECT_NE(slot, nullptr);
    // The fastest accepted rate converts safely.
    ASSERT_EQ(sorviCreateInstance(&slot, 3072000.0f, 100, 1), 0);
    std::vector<float> block(16384, 0.25f);
    const float* channel = block.data();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sorviProcess(&slot, &channel, 16384), 0);
    EXPECT_EQ(sorviFinishProcess(&slot), 0);
    // The caller owns the instance in the slot and ends its life with delete.
    delete slot;
    EXPECT_STREQ(sorviGetVersion(), "2.1.7+3d67426");
}

TEST(SorviHandle, StatusTable)
{
    tavrin::SorviImpl* none = nullptr;
    std::vector<Beat> beats;
    std::vector<ChordSegment> segments;
    const float* channels[1] = {nullptr};
    // A frame count of 0 gives status 0 on a live instance, as shown further down, so the 6 here
    // means that the instance is looked for before the other arguments are judged.
    EXPECT_EQ(sorviProcess(&none, channels, 0), 6);
    EXPECT_EQ(sorviFinishProcess(&none), 6);
    EXPECT_EQ(sorviSetChordSet(&none, 0), 6);
    EXPECT_EQ(sorviComputeChords(&none, &beats, true, false), 6);
    EXPECT_EQ(sorviGetChordSequence(&none, &segments, false), 6);
    // This call returns the chord set itself and not a status, so a missing instance is reported
    // as -1.
    EXPECT_EQ(sorviGetChordSet(&none), -1);
    EXPECT_EQ(sorviProcess(nullptr, channels, 0), 6);

    Slot slot(44100.0f, 2);
    std::vector<float> left(16385, 0.1f), right(16385, -0.05f);
    const float* block[2] = {left.data(), right.data()};
    // 16384 frames is the largest block; one more is refused as an argument error, not split.
    EXPECT_EQ(sorviProcess(&slot, block, 16385), 2);
    EXPECT_EQ(sorviProcess(&slot, block, 16384), 0);
    EXPECT_EQ(sorviProcess(&slot, block, 0), 0);
    // Zero and negative counts succeed as blocks with nothing in them.
    EXPECT_EQ(sorviProcess(&slot, block, -5), 0);
    EXPECT_EQ(sorviProcess(&slot, nullptr, 1024), 2);
    const float* halfBlock[2] = {left.data(), nullptr};
    // The slot has two channels, so both pointers must be set, not just the array.
    EXPECT_EQ(sorviProcess(&slot, halfBlock, 1024), 2);

    // Computing before the input is finished gives 7, and fetching before anything is computed
    // gives 8. Finishing alone does not produce a sequence, so the fetch after it still gives 8.
    EXPECT_EQ(sorviComputeChords(&slot, &beats, true, false), 7);
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 8);
    EXPECT_EQ(sorviFinishProcess(&slot), 0);
    EXPECT_EQ(sorviFinishProcess(&slot), 3);
    EXPECT_EQ(sorviProcess(&slot, block, 1024), 3);
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 8);
    EXPECT_EQ(sorviComputeChords(&slot, nullptr, true, false), 2);
    EXPECT_EQ(sorviGetChordSequence(&slot, nullptr, false), 2);

    EXPECT_EQ(sorviGetChordSet(&slot), 3);
    // A refused value leaves the current chord set in place, here the 3 that a new instance starts
    // with.
    EXPECT_EQ(sorviSetChordSet(&slot, 4), 2);
    EXPECT_EQ(sorviGetChordSet(&slot), 3);
    EXPECT_EQ(sorviSetChordSet(&slot, 0), 0);
    EXPECT_EQ(sorviGetChordSet(&slot), 0);

    // An empty beat list is valid even with the beat flag set; only the null pointer above is an
    // argument error.
    EXPECT_EQ(sorviComputeChords(&slot, &beats, true, false), 0);
    // Computing does not reopen the input: more audio or a second finish is still refused with 3.
    EXPECT_EQ(sorviProcess(&slot, block, 1024), 3);
    EXPECT_EQ(sorviFinishProcess(&slot), 3);
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 0);
    const std::size_t once = segments.size();
    ASSERT_GT(once, 0u);
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 0);
    EXPECT_EQ(segments.size(), 2 * once); // the list is appended to
}

TEST(SorviHandle, SwitchingVocabularyDecodesAgainWithoutTheNetwork)
{
    Slot slot;
    slot.feed(progression());
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    const std::vector<Beat> noBeats;

    // Setting the chord set does not decode by itself; each change is followed by a new compute
    // call before the sequence is fetched.
    ASSERT_EQ(sorviSetChordSet(&slot, 3), 0);
    ASSERT_EQ(sorviComputeChords(&slot, &noBeats, false, false), 0);
    std::vector<ChordSegment> extended;
    ASSERT_EQ(sorviGetChordSequence(&slot, &extended, false), 0);

    ASSERT_EQ(sorviSetChordSet(&slot, 0), 0);
    ASSERT_EQ(sorviComputeChords(&slot, &noBeats, false, false), 0);
    std::vector<ChordSegment> majorMinor;
    ASSERT_EQ(sorviGetChordSequence(&slot, &majorMinor, false), 0);

    EXPECT_EQ(slot.networkCalls, 1);
    EXPECT_EQ(slot.instance->getNetworkRuns(), 1);
    ASSERT_FALSE(extended.empty());
    // 13 chord types on 12 roots give 156 candidates; major and minor alone give 2 * 12 = 24.
    EXPECT_EQ(extended[0].candidates.size(), 156u);
    EXPECT_EQ(majorMinor[0].candidates.size(), 24u);
    EXPECT_EQ(names(majorMinor), (std::vector<std::string>{"C:maj", "A:min", "G:maj"}));
    for (const auto& s : majorMinor)
        EXPECT_TRUE(s.chord.getChordType() == 1 || s.chord.getChordType() == 2);

    // A chord set outside the table decodes to an empty vocabulary: no
    // segments, nothing indexed.
    ASSERT_EQ(sorviSetChordSet(&slot, 9), 0);
    ASSERT_EQ(sorviComputeChords(&slot, &noBeats, false, false), 0);
    std::vector<ChordSegment> none;
    EXPECT_EQ(sorviGetChordSequence(&slot, &none, true), 0);
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(sorviSetChordSet(&slot, -1), 0);
    EXPECT_EQ(sorviComputeChords(&slot, &noBeats, true, true), 0);
    // Four computes with different chord sets have still cost a single network run.
    EXPECT_EQ(slot.networkCalls, 1);
}

TEST(SorviHandle, RetryAfterAFailedNetworkRunStartsFromTheUnshiftedInput)
{
    Slot slot(44100.0f, 1, 1); // the first network run fails
    // A band is a third of a semitone, about 33 cents, so 30 cents of detuning is nearest to a
    // shift of one band.
    slot.feed(progression(44100.0, 30.0));
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    const auto& bank = slot.instance->getFilterBank();
    ASSERT_EQ(ChromagramExtraction::FilterBank::tuningShift(bank.getTuningFrequency()), 1);

    const std::vector<Beat> noBeats;
    std::vector<ChordSegment> segments;
    // The failed run is reported as 10 and leaves no sequence behind, so the fetch still gives 8.
    EXPECT_EQ(sorviComputeChords(&slot, &noBeats, false, false), 10);
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 8);
    // Copied because the retry overwrites lastInput. The folding network records its input before
    // it throws, so the failed run is captured too.
    const std::vector<float> firstInput = slot.lastInput;

    EXPECT_EQ(sorviComputeChords(&slot, &noBeats, false, false), 0);
    EXPECT_EQ(slot.networkCalls, 2);
    // If the failed run had left its shift in the stored bands, the retry would shift them a
    // second time and the two inputs would differ.
    EXPECT_EQ(slot.lastInput, firstInput);
    // Shifted once: every band moves down by one and the top band is empty.
    const auto& stored = bank.getNetworkInput();
    ASSERT_EQ(stored.size(), firstInput.size());
    // Steps through the frames, 180 bands each. Band j given to the network must equal stored band
    // j + 1, so j stops at 178 and the top band, which has no source, is tested on its own.
    for (std::size_t f = 0; f < stored.size(); f += 180) {
        for (std::size_t j = 0; j < 179; ++j)
            ASSERT_EQ(firstInput[f + j], stored[f + j + 1]);
        ASSERT_FLOAT_EQ(firstInput[f + 179], -7.0f);
    }
    EXPECT_EQ(sorviGetChordSequence(&slot, &segments, false), 0);
    EXPECT_FALSE(segments.empty());
}

TEST(SorviHandle, SingleNetworkFrame)
{
    Slot slot;
    // 200 samples are about 4.5 ms of sound, yet finishing must still yield one frame. The beat at
    // 0.5 s lies far beyond that and must not open a second segment.
    std::vector<float> blip(200, 0.3f);
    slot.feed(blip);
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    ASSERT_EQ(slot.instance->getFilterBank().getNumNetworkFrames(), 1);
    std::vector<ChordSegment> segments;
    const std::vector<Beat> beats = {{0.0f, 1, 4}, {0.5f, 2, 4}};
    // The null entry only selects the empty beat list below; it is never passed on, as the engine
    // refuses a null list.
    for (const auto* grid : {&beats, static_cast<const std::vector<Beat>*>(nullptr)}) {
        const std::vector<Beat> noBeats;
        ASSERT_EQ(sorviComputeChords(&slot, grid != nullptr ? grid : &noBeats, true, false), 0);
        // Sequences are appended, so without this the second pass would count two segments.
        segments.clear();
        ASSERT_EQ(sorviGetChordSequence(&slot, &segments, true), 0);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].fStartTime, 0.0f);
    }
}

TEST(SorviHandle, EndToEndOnABeatGrid)
{
    Slot slot(48000.0f, 2);
    feedStereo(&slot, progression(48000.0), 0.5f);
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    const std::vector<Beat> beats = beatsEveryHalfSecond(0.02f);
    ASSERT_EQ(sorviSetChordSet(&slot, 3), 0);
    ASSERT_EQ(sorviComputeChords(&slot, &beats, true, false), 0);
    std::vector<ChordSegment> segments;
    ASSERT_EQ(sorviGetChordSequence(&slot, &segments, true), 0);
    ASSERT_GE(segments.size(), 3u);
    // The first beat is at 0.02 s, but the sequence still starts at 0, so the grid check below
    // begins with the second segment.
    EXPECT_EQ(segments[0].fStartTime, 0.0f);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        // With the offset removed, a start at 2.02 s gives 2.0 / 0.25 = 8 half beats.
        EXPECT_GT(segments[i].fStartTime, segments[i - 1].fStartTime);
        // Every later segment starts on a beat or a half beat.
        const float halves = (segments[i].fStartTime - 0.02f) / 0.25f;
        EXPECT_NEAR(halves, std::round(halves), 1e-3) << segments[i].fStartTime;
    }
    for (const auto& s : segments) {
        EXPECT_GE(s.fLikelihood, 0.0f);
        EXPECT_EQ(s.candidates.size(), 156u);
    }
    const auto found = names(segments);
    EXPECT_NE(std::find(found.begin(), found.end(), "A:min"), found.end());
}

TEST(SorviHandle, SilentFileIsOneNoChordSegment)
{
    Slot slot;
    slot.feed(std::vector<float>(44100 * 2, 0.0f));
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    for (float v : slot.instance->getFilterBank().getNetworkInput())
        ASSERT_FLOAT_EQ(v, -7.0f);
    // The first beat comes at 0.5 s, yet the single segment must cover the silence from 0.
    const std::vector<Beat> beats = {{0.5f, 1, 4}, {1.0f, 2, 4}};
    ASSERT_EQ(sorviComputeChords(&slot, &beats, true, false), 0);
    std::vector<ChordSegment> segments;
    ASSERT_EQ(sorviGetChordSequence(&slot, &segments, true), 0);
    ASSERT_EQ(names(segments), std::vector<std::string>{"N"});
    EXPECT_EQ(segments[0].fStartTime, 0.0f);
    // The no-chord segment has full likelihood although every one of its candidates has 0.
    EXPECT_EQ(segments[0].fLikelihood, 1.0f);
    ASSERT_EQ(segments[0].candidates.size(), 156u);
    // All candidates tie at 0, and the chord with the lowest root and type comes last, so ties are
    // not listed in ascending index order.
    EXPECT_EQ(segments[0].candidates.back().chord.getName(), "C:maj");
    for (const auto& c : segments[0].candidates)
        EXPECT_EQ(c.fLikelihood, 0.0f);
}

TEST(SorviHandle, StoredNetworkEndToEnd)
{
    // The compiled-in network through the handle functions only, as the
    // program drives them. Its weights decide the chords; the test checks
    // structure, times and statuses.
    tavrin::SorviImpl* slot = nullptr;
    const std::vector<float> left = progression(44100.0);
    ASSERT_EQ(sorviCreateInstance(&slot, 44100.0f, static_cast<int>(left.size()), 2), 0);
    // With the right channel at -0.5 times the left, summing the two would leave half the signal,
    // not silence.
    feedStereo(&slot, left, -0.5f);
    ASSERT_EQ(sorviFinishProcess(&slot), 0);
    const std::vector<Beat> beats = beatsEveryHalfSecond(0.0f);

    // The larger vocabulary comes first; the second pass decodes the same network output again,
    // which the run count after the loop confirms.
    for (int chordSet : {3, 0}) {
        ASSERT_EQ(sorviSetChordSet(&slot, chordSet), 0);
        ASSERT_EQ(sorviComputeChords(&slot, &beats, true, false), 0);
        std::vector<ChordSegment> segments;
        ASSERT_EQ(sorviGetChordSequence(&slot, &segments, true), 0);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments[0].fStartTime, 0.0f);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (i > 0) {
                EXPECT_GT(s.fStartTime, segments[i - 1].fStartTime);
                const float halves = s.fStartTime / 0.25f;
                EXPECT_NEAR(halves, std::round(halves), 1e-4);
            }
            // The audio ends at 6 s, and the last half beat before that is at 5.75 s.
            EXPECT_LT(s.fStartTime, 6.0f);
            EXPECT_GE(s.fLikelihood, 0.0f);
            EXPECT_EQ(s.candidates.size(), chordSet == 3 ? 156u : 24u);
            // Candidates are sorted by falling likelihood, and equal neighbours are allowed.
            for (std::size_t c = 1; c < s.candidates.size(); ++c)
                EXPECT_GE(s.candidates[c - 1].fLikelihood, s.candidates[c].fLikelihood);
            // Type 0, no chord, is possible in either vocabulary, so the small one allows 0, 1 and
            // 2.
            const int type = s.chord.getChordType();
            EXPECT_TRUE(chordSet == 3 || type <= 2) << s.chord.getName();
        }
    }
    EXPECT_EQ(slot->getNetworkRuns(), 1);
    delete slot;
}

TEST(SorviHandle, StoredNetworkShapes)
{
    const auto network = tavrin::loadStoredChordNetwork();
    ASSERT_NE(network, nullptr);
    for (int frames : {1, 2, 37}) {
        std::vector<float> input(static_cast<std::size_t>(frames) * 180);
        // Every frame gets the same ramp, from -7 in band 0, the value silence gives, to about
        // -0.04 in band 179.
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = -7.0f + 7.0f * static_cast<float>(i % 180) / 180.0f;
        std::vector<float> output;
        network->predict(input.data(), frames, 180, output);
        // Each frame yields 24 values, whatever the number of frames.
        ASSERT_EQ(output.size(), static_cast<std::size_t>(frames) * 24);
        for (float v : output) {
            EXPECT_GT(v, 0.0f);
            EXPECT_LT(v, 1.0f);
        }
    }
}
