/*
 * Drives the chord decoder from made-up feature rows to named, timed segments. Rows builds the
 * 24-value frames and decode runs them through a fresh mapper: setUp takes the rows, beats and
 * key, then getChordSequence fills the segments. Frames are 0.05 s apart, so an expected start
 * time is a frame number times 0.05. The tests cover decoding with and without beats, merging of
 * similar neighbours, and chord sets that give no result.
 */
#include "SorviTestSupport.h"

#include "Sorvi/engine/ChordSequenceMapper.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using SorviGlobals::Beat;
using SorviGlobals::ChordSegment;
using sorvitest::names;
using tavrin::Chromagram2ChordSequenceMapper;
using tavrin::StateRun;

namespace {
// Decoder rows: the chord half holds the chord's tones, the root half its root.
struct Rows
{
    std::vector<std::vector<float>> values;
    // Borrowed from values, so the rows must outlive any DecoderInput built from them.
    std::vector<const float*> pointers;
    std::vector<float> times;

    void add(std::initializer_list<int> tones, int count)
    {
        for (int i = 0; i < count; ++i) {
            std::vector<float> row(24, 0.0f);
            // An empty list leaves the row all zero, which stands for silence; otherwise the pitch
            // classes outside the chord keep a floor of 0.05.
            if (tones.size() != 0) {
                for (int pc = 0; pc < 12; ++pc)
                    row[static_cast<std::size_t>(pc)] = 0.05f;
                for (int tone : tones)
                    row[static_cast<std::size_t>(tone)] = 1.0f;
                // The first tone listed counts as the root, so the order matters: {9, 0, 4} is
                // A:min and sets index 21.
                row[static_cast<std::size_t>(12 + *tones.begin())] = 1.0f;
            }
            values.push_back(row);
        }
    }
    tavrin::DecoderInput input()
    {
        // Rebuilt on each call, since rows may have been added; an earlier DecoderInput must not
        // be used after this.
        pointers.clear();
        times.clear();
        for (std::size_t t = 0; t < values.size(); ++t) {
            pointers.push_back(values[t].data());
            times.push_back(static_cast<float>(t) * 0.05f);
        }
        return {pointers.data(), times.data(), static_cast<int>(values.size())};
    }
};

std::vector<ChordSegment> decode(Rows& rows, int chordSet, const std::vector<Beat>& beats, bool merge = false,
                                 bool subdivide = false)
{
    Chromagram2ChordSequenceMapper mapper(static_cast<int>(rows.values.size()), chordSet, nullptr);
    mapper.setUp(rows.input(), 0, 12, 0.42f, beats, SorviGlobals::Key(), 0.0f, false, subdivide, 0.8f);
    std::vector<ChordSegment> out;
    mapper.getChordSequence(&out, merge);
    return out;
}
} // namespace

TEST(ChordSequence, SegmentsWithoutBeats)
{
    Rows rows;
    rows.add({0, 4, 7}, 10); // C:maj
    rows.add({}, 10);        // silence
    rows.add({9, 0, 4}, 10); // A:min
    const auto segments = decode(rows, 3, {});
    ASSERT_EQ(names(segments), (std::vector<std::string>{"C:maj", "N", "A:min"}));
    EXPECT_FLOAT_EQ(segments[0].fStartTime, 0.0f);
    EXPECT_FLOAT_EQ(segments[1].fStartTime, 10 * 0.05f);
    EXPECT_FLOAT_EQ(segments[2].fStartTime, 20 * 0.05f);
    for (const auto& s : segments) {
        // Set 3 has 157 states; the candidates are the other 156, without the decoded chord
        // itself.
        ASSERT_EQ(s.candidates.size(), 156u);
        for (std::size_t i = 1; i < s.candidates.size(); ++i)
            EXPECT_GE(s.candidates[i - 1].fLikelihood, s.candidates[i].fLikelihood);
        for (const auto& c : s.candidates)
            EXPECT_NE(c.chord, s.chord);
    }
    EXPECT_GT(segments[0].fLikelihood, segments[0].candidates[0].fLikelihood);

    // The no-chord segment over silence: likelihood 1, every chord 0, and the
    // exchange sort leaves states 1 to 154 in order with state 0 last.
    const auto& silent = segments[1];
    EXPECT_EQ(silent.fLikelihood, 1.0f);
    EXPECT_EQ(silent.candidates.front().chord.getName(), "C#:maj");
    EXPECT_EQ(silent.candidates[10].chord.getName(), "B:maj");
    EXPECT_EQ(silent.candidates.back().chord.getName(), "C:maj");
    for (const auto& c : silent.candidates)
        EXPECT_EQ(c.fLikelihood, 0.0f);
}

TEST(ChordSequence, ChangesFallOnBeats)
{
    Rows rows;
    rows.add({0, 4, 7}, 21);
    rows.add({7, 11, 2}, 19); // G:maj from frame 21
    // Beats on frames 0, 8, 16, 24 and 32 (0.4 s apart): the change waits for
    // frame 24. Subdivided, frame 20 is a half beat and takes the change.
    std::vector<Beat> beats;
    for (int i = 0; i < 5; ++i)
        beats.push_back({0.4f * static_cast<float>(i), 1, 4});

    const auto onBeats = decode(rows, 0, beats);
    ASSERT_EQ(names(onBeats), (std::vector<std::string>{"C:maj", "G:maj"}));
    EXPECT_FLOAT_EQ(onBeats[0].fStartTime, 0.0f);
    // The tones change at frame 21, but here a chord may start only on a beat: 24 * 0.05 = 1.2 s.
    EXPECT_FLOAT_EQ(onBeats[1].fStartTime, 1.2f);

    const auto halfBeats = decode(rows, 0, beats, false, true);
    ASSERT_EQ(names(halfBeats), (std::vector<std::string>{"C:maj", "G:maj"}));
    // Frame 20 lies one frame before the tones change, nearer than the beat at 24: 20 * 0.05 = 1.0
    // s.
    EXPECT_FLOAT_EQ(halfBeats[1].fStartTime, 1.0f);

    // Beats that cannot be placed are skipped, not converted.
    std::vector<Beat> broken = beats;
    // Converting NaN or 1e30 to an integer frame would be undefined in C++. The result must equal
    // the one with the five good beats alone.
    broken.insert(broken.begin() + 2, Beat{std::numeric_limits<float>::quiet_NaN(), 1, 4});
    broken.push_back({1e30f, 1, 4});
    const auto robust = decode(rows, 0, broken);
    ASSERT_EQ(names(robust), (std::vector<std::string>{"C:maj", "G:maj"}));
    EXPECT_FLOAT_EQ(robust[1].fStartTime, 1.2f);
}

TEST(ChordSequence, MergingSimilarChords)
{
    // Merging needs no setUp: it works from the runs and the vocabulary, and the runs below go
    // well past the mapper's four frames.
    Chromagram2ChordSequenceMapper mapper(4, 3, nullptr);
    // States of chord set 3: type position * 12 + root; 156 is no chord.
    const int cMaj = 0, cMin = 12, cDim = 24, cAug = 36, cMaj7 = 72, cMin7 = 84, c7 = 96, cHdim7 = 120, cMaj6 = 132,
              cMin6 = 144, gMaj = 7, none = 156;
    struct Case
    {
        // A run is first frame, length and state.
        std::vector<StateRun> runs;
        // A merged run spans its members and takes the state of the longest one, the earlier on a
        // tie: lengths 4, 6, 6 and 2 give 18 frames of cMaj7, the first of the two sixes.
        std::vector<StateRun> merged;
    } cases[] = {
        {{{0, 10, cMaj}, {10, 20, cMaj7}}, {{0, 30, cMaj7}}},
        {{{0, 5, cMaj}, {5, 5, none}, {10, 5, cMaj}}, {{0, 5, cMaj}, {5, 5, none}, {10, 5, cMaj}}},
        {{{0, 4, cMaj}, {4, 6, cMaj7}, {10, 6, c7}, {16, 2, cMaj6}}, {{0, 18, cMaj7}}},
        {{{0, 3, cMin}, {3, 3, cMin7}, {6, 1, cMin6}, {7, 2, gMaj}}, {{0, 7, cMin}, {7, 2, gMaj}}},
        {{{0, 2, cDim}, {2, 5, cHdim7}}, {{0, 7, cHdim7}}},
        {{{0, 2, cMaj}, {2, 5, cMin}}, {{0, 2, cMaj}, {2, 5, cMin}}},
        // Only the fifth differs: no merge.
        {{{0, 2, cMaj}, {2, 5, cAug}}, {{0, 2, cMaj}, {2, 5, cAug}}},
        {{{0, 2, cMin}, {2, 5, cDim}}, {{0, 2, cMin}, {2, 5, cDim}}},
        {{{0, 2, none}, {2, 2, none}}, {{0, 2, none}, {2, 2, none}}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapper.mergeSimilarRuns(c.runs), c.merged);

    Rows rows;
    rows.add({0, 4, 7}, 10);
    rows.add({0, 4, 7, 11}, 20);
    EXPECT_EQ(names(decode(rows, 3, {}, false)), (std::vector<std::string>{"C:maj", "C:maj7"}));
    const auto merged = decode(rows, 3, {}, true);
    ASSERT_EQ(names(merged), (std::vector<std::string>{"C:maj7"}));
    EXPECT_FLOAT_EQ(merged[0].fStartTime, 0.0f);
}

TEST(ChordSequence, VocabulariesOutsideTheTableDecodeToNothing)
{
    Rows rows;
    rows.add({0, 4, 7}, 5);
    // Sets -1 and 5 do not exist, and 4 needs a custom list, which decode passes as null.
    for (int chordSet : {-1, 5, 4})
        EXPECT_TRUE(decode(rows, chordSet, {{0.1f, 1, 4}}).empty());
}
