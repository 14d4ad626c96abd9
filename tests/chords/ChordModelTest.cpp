/*
 * Pins down the numbers the chord decoder builds on: which states a chord set has and in what
 * order, the templates each state carries, and the score computed from them. buildVocabulary lays
 * out twelve roots per chord type and puts the no-chord state last, so a state is addressed as
 * type position times 12 plus root. ChordEmission takes such a vocabulary and scores rows of 24
 * values, chord half first and root half second. The expected scores can be worked out by hand
 * from the templates.
 */
#include "Sorvi/engine/ChordSequenceMapper.h"
#include "Sorvi/engine/ChordVocabulary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tavrin::buildVocabulary;
using tavrin::ChordEmission;
using tavrin::ChordVocabulary;

namespace {
const float third = 1.0f / std::sqrt(3.0f);

// Lists the pitch classes in ascending order, not from the root up, so A:maj comes out as 1, 4, 9
// and not as 9, 1, 4.
std::vector<int> nonZero(const SorviUtils::Template& t)
{
    std::vector<int> out;
    for (int i = 0; i < 12; ++i)
        if (t[static_cast<std::size_t>(i)] != 0.0f)
            out.push_back(i);
    return out;
}
} // namespace

TEST(ChordVocabulary, ChordSetsAndStateOrder)
{
    struct Case
    {
        int chordSet;
        int states;
        std::vector<std::string> types;
    } cases[] = {
        {0, 25, {"maj", "min"}},
        {1, 73, {"maj", "min", "dim", "aug", "sus2", "sus4"}},
        {2, 133, {"maj", "min", "dim", "aug", "sus2", "sus4", "maj7", "min7", "7", "dim7", "hdim7"}},
        {3, 157, {"maj", "min", "dim", "aug", "sus2", "sus4", "maj7", "min7", "7", "dim7", "hdim7", "maj6", "min6"}},
    };
    for (const auto& c : cases) {
        const ChordVocabulary v = buildVocabulary(c.chordSet, nullptr);
        // Twelve roots per type plus one no-chord state: set 0 gives 2 * 12 + 1 = 25, set 3 gives
        // 13 * 12 + 1 = 157.
        ASSERT_EQ(v.size(), c.states);
        EXPECT_EQ(v.noChordIndex, c.states - 1);
        EXPECT_EQ(v[c.states - 1].getName(), "N");
        for (std::size_t t = 0; t < c.types.size(); ++t)
            EXPECT_EQ(v[static_cast<int>(t) * 12].getType().getName(), c.types[t]) << c.chordSet;
    }
    const ChordVocabulary set0 = buildVocabulary(0, nullptr);
    EXPECT_EQ(set0[0].getName(), "C:maj");
    EXPECT_EQ(set0[12].getName(), "C:min");
    EXPECT_EQ(set0[13].getName(), "C#:min");
    // State 141 is 11 * 12 + 9: the twelfth type of set 3, maj6, on root 9, which is A.
    EXPECT_EQ(buildVocabulary(3, nullptr)[141].getName(), "A:maj6");

    // An unknown set gives an empty vocabulary and the index -1, so the index must not be used
    // before the size is checked.
    for (int outside : {-1, 5, 99}) {
        const ChordVocabulary empty = buildVocabulary(outside, nullptr);
        EXPECT_EQ(empty.size(), 0);
        EXPECT_EQ(empty.noChordIndex, -1);
    }
    // Chord set 4 is the custom list, without an added no-chord state.
    const tavrin::CustomVocabulary custom = {{SorviGlobals::Chord(2, 1), 0.5f}, {SorviGlobals::Chord(), 1.0f}};
    const ChordVocabulary v4 = buildVocabulary(4, &custom);
    ASSERT_EQ(v4.size(), 2);
    EXPECT_EQ(v4.noChordIndex, 1);
    EXPECT_EQ(v4[0].getWeight(), 0.5f);
}

TEST(ChordVocabulary, Templates)
{
    const ChordVocabulary v = buildVocabulary(3, nullptr);
    const auto& aMajor = v[9];
    EXPECT_EQ(aMajor.getName(), "A:maj");
    EXPECT_EQ(nonZero(aMajor.getChordTemplate()), (std::vector<int>{1, 4, 9}));
    EXPECT_NEAR(aMajor.getChordTemplate()[9], third, 1e-6);
    EXPECT_NEAR(aMajor.getRootTemplate()[9], third, 1e-6);
    // Root templates give the root full weight and the other tones half of it, here 0.577 and
    // 0.289; they are not scaled back to unit length.
    EXPECT_NEAR(aMajor.getRootTemplate()[1], third / 2, 1e-6);
    EXPECT_NEAR(aMajor.getRootTemplate()[4], third / 2, 1e-6);

    // Four-note chords: 0.5 and (0.5, 0.25). C:dim7 is 0 3 6 9.
    const auto& cDim7 = v[12 * 9];
    EXPECT_EQ(cDim7.getName(), "C:dim7");
    EXPECT_EQ(nonZero(cDim7.getChordTemplate()), (std::vector<int>{0, 3, 6, 9}));
    EXPECT_NEAR(cDim7.getChordTemplate()[6], 0.5f, 1e-6);
    EXPECT_NEAR(cDim7.getRootTemplate()[0], 0.5f, 1e-6);
    EXPECT_NEAR(cDim7.getRootTemplate()[9], 0.25f, 1e-6);

    // Augmented triads share their chord template, not their root template.
    const auto& cSharpAug = v[36 + 1];
    const auto& fAug = v[36 + 5];
    EXPECT_EQ(cSharpAug.getChordTemplate(), fAug.getChordTemplate());
    EXPECT_EQ(nonZero(fAug.getChordTemplate()), (std::vector<int>{1, 5, 9}));
    EXPECT_NE(cSharpAug.getRootTemplate(), fAug.getRootTemplate());

    // The no-chord state is flat over the twelve pitch classes and has unit length, as 12 * (1 /
    // 12) = 1.
    for (float value : v[156].getChordTemplate())
        EXPECT_NEAR(value, 1.0f / std::sqrt(12.0f), 1e-6);
    for (float value : v[156].getRootTemplate())
        EXPECT_NEAR(value, 1.0f / std::sqrt(12.0f), 1e-6);
}

TEST(ChordVocabulary, WeightedGeneratorStressesColourTones)
{
    SorviUtils::Template t{};
    SorviUtils::WeightedChordTemplateGenerator().generateTemplate(tavrin::MusicTheory::ChordType::dominantSeventh, t);
    // The minor seventh on index 10 weighs 1.5 against 1 for the triad tones, and the result is
    // left unnormalised.
    EXPECT_EQ(t, (SorviUtils::Template{1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1.5f, 0}));
}

TEST(ChordEmission, WorkedValues)
{
    const ChordVocabulary v = buildVocabulary(3, nullptr);
    ChordEmission emission(v, 0, 12, 0.42f, SorviGlobals::Key(), 0.0f, 0.8f);
    float o[24] = {1, 0, 0, 0, 1, 0, 0, 1};
    // The chord half matches C:maj exactly: 3 * 0.577 / sqrt(3) = 1, times the chord weight 0.42.
    // The empty root half adds nothing.
    EXPECT_NEAR(emission.getEmissionProbability(0, 0, o), 0.42f, 1e-6);  // C:maj
    // The flat template gives 3 * 0.289 / sqrt(3) = 0.5, and the no-chord state is also scaled by
    // the last constructor argument: 0.5 * 0.42 * 0.8 = 0.168.
    EXPECT_NEAR(emission.getEmissionProbability(156, 0, o), 0.168f, 1e-6); // no chord

    // The root half is compared with root templates, divided by the chord
    // half's norm: C:maj with C, E, G in both halves.
    float both[24] = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    // The root half gives 0.577 + 2 * 0.289 = 1.155, over sqrt(3) = 0.667, times 0.58; the sum is
    // 0.42 + 0.387 = 0.807.
    const float expected = 0.42f * 3 * third / std::sqrt(3.0f) + 0.58f * (third + third) / std::sqrt(3.0f);
    EXPECT_NEAR(emission.getEmissionProbability(0, 0, both), expected, 1e-6);

    // Silence, and a chord half without energy: only the no-chord state.
    float silent[24] = {};
    float rootOnly[24] = {};
    rootOnly[15] = 1.0f;
    for (float* row : {silent, rootOnly}) {
        // Exactly 1, without the 0.42 or 0.8 factors: there is no chord-half norm to divide by, so
        // the row takes a fixed result.
        EXPECT_EQ(emission.getEmissionProbability(156, 0, row), 1.0f);
        for (int s = 0; s < 156; ++s)
            ASSERT_EQ(emission.getEmissionProbability(s, 0, row), 0.0f);
    }
}

TEST(ChordEmission, KeyPriorFavoursDiatonicChords)
{
    const ChordVocabulary v = buildVocabulary(3, nullptr);
    // With a strength of 0.25, a chord outside the key gets 1 - 0.25 = 0.75 and a diatonic one
    // stays at 1.
    ChordEmission emission(v, 0, 12, 0.42f, SorviGlobals::Key(0, 0), 0.25f, 0.8f);
    EXPECT_EQ(emission.getChordPrior(0), 1.0f);        // C:maj, first three tones of C:maj7
    EXPECT_EQ(emission.getChordPrior(7), 1.0f);        // G:maj
    EXPECT_EQ(emission.getChordPrior(12 + 9), 1.0f);   // A:min
    EXPECT_EQ(emission.getChordPrior(12 * 8 + 7), 1.0f); // G:7
    EXPECT_EQ(emission.getChordPrior(1), 0.75f);       // C#:maj
    EXPECT_EQ(emission.getChordPrior(12 * 7), 0.75f);  // C:maj7 is degree 1; C:min7 is not
    EXPECT_EQ(emission.getChordPrior(156), 0.75f);     // no chord
    EXPECT_EQ(emission.getChordPrior(24 + 11), 1.0f);  // B:dim, the seventh degree
    EXPECT_EQ(emission.getChordPrior(120 + 11), 1.0f); // B:hdim7, its four tones

    // A minor: G:maj is its seventh degree, E:maj (the harmonic minor's) is not.
    ChordEmission minor(v, 0, 12, 0.42f, SorviGlobals::Key(9, 1), 0.25f, 0.8f);
    EXPECT_EQ(minor.getChordPrior(12 + 9), 1.0f);  // A:min
    EXPECT_EQ(minor.getChordPrior(24 + 11), 1.0f); // B:dim
    EXPECT_EQ(minor.getChordPrior(7), 1.0f);       // G:maj
    EXPECT_EQ(minor.getChordPrior(96 + 7), 1.0f);  // G:7
    EXPECT_EQ(minor.getChordPrior(4), 0.75f);      // E:maj
    EXPECT_EQ(minor.getChordPrior(9), 0.75f);      // A:maj
}
