/*
 * Checks the ready-made constants: that validated ones pass their own constructors again, that
 * their contents match values written out here, and that they can already be used during static
 * initialisation. The expected tables are literals, so a wrong constant cannot confirm itself.
 * Constants are mostly reached through their addresses, which also ties the lists to the named
 * objects. Two values computed at namespace scope carry the start-up check; the last test merely
 * compares them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "musictheory/MusicTheory.h"

using namespace tavrin::MusicTheory;

// The constants are built before main; a constant that failed its validation
// would have ended the program before any test ran. This test rebuilds every
// validated constant at run time from its own contents, so that a constant
// that only survives because of a build-order accident is also caught.
TEST(Constants, EveryValidatedConstantPassesItsOwnValidation)
{
    for (const ChordType* type : ChordType::registry)
    {
        // The constructor that takes a list rejects fewer than two intervals, so noChord, which
        // has none, must be skipped.
        if (type->getNumIntervals() > 0)
        {
            EXPECT_NO_THROW(ChordType(type->getName(), type->getIntervals())) << type->getName();
        }
    }

    // Takes the common base, Scale, and rebuilds through Mode's seven-numeral constructor. The
    // diatonic scales go the same way, so Mode's validation must also accept the numerals of the
    // harmonic and melodic minor.
    const auto rebuildMode = [](const Scale& scale) {
        const auto& n = scale.getNumerals();
        // Guards the seven index reads below. Inside a lambda a failed ASSERT returns from the
        // lambda alone, so the loops go on with the next scale.
        ASSERT_EQ(n.size(), 7u) << scale.getName();
        EXPECT_NO_THROW(Mode(scale.getName(), n[0], n[1], n[2], n[3], n[4], n[5], n[6])) << scale.getName();
    };
    for (const Mode* mode : {&Mode::ionian, &Mode::dorian, &Mode::phrygian, &Mode::lydian, &Mode::mixolydian,
                             &Mode::aeolian, &Mode::locrian})
        rebuildMode(*mode);
    for (const DiatonicScale* scale : DiatonicScale::list)
        rebuildMode(*scale);
    for (const PentatonicScale* scale : {&PentatonicScale::major, &PentatonicScale::minor})
    {
        const auto& n = scale->getNumerals();
        // Here the ASSERT sits in the test body, so a wrong count ends the whole test before n[4]
        // is read.
        ASSERT_EQ(n.size(), 5u);
        EXPECT_NO_THROW(PentatonicScale(scale->getName(), n[0], n[1], n[2], n[3], n[4]));
    }
    EXPECT_NO_THROW(ChromaticScale());
}

TEST(Constants, ScalesAndKeyTypes)
{
    const auto semitonesOf = [](const Scale& scale) {
        std::vector<int> semitones;
        for (const Numeral& numeral : scale.getNumerals())
            semitones.push_back(numeral.getNumSemitones());
        return semitones;
    };
    struct Case
    {
        const Scale* scale;
        const char* name;
        std::vector<int> semitones;
    };
    // Sizes are semitones above the tonic. Ionian and maj share one row of steps, as do aeolian
    // and min, and differ by name. The pentatonic scales are their diatonic namesakes without the
    // fourth and seventh degrees: min is 0, 2, 3, 5, 7, 8, 10, and dropping 5 and 10 leaves 0, 2,
    // 3, 7, 8.
    const Case cases[] = {
        {&Mode::ionian, "ionian", {0, 2, 4, 5, 7, 9, 11}},
        {&Mode::dorian, "dorian", {0, 2, 3, 5, 7, 9, 10}},
        {&Mode::phrygian, "phrygian", {0, 1, 3, 5, 7, 8, 10}},
        {&Mode::lydian, "lydian", {0, 2, 4, 6, 7, 9, 11}},
        {&Mode::mixolydian, "mixolydian", {0, 2, 4, 5, 7, 9, 10}},
        {&Mode::aeolian, "aeolian", {0, 2, 3, 5, 7, 8, 10}},
        {&Mode::locrian, "locrian", {0, 1, 3, 5, 6, 8, 10}},
        {&DiatonicScale::major, "maj", {0, 2, 4, 5, 7, 9, 11}},
        {&DiatonicScale::minor, "min", {0, 2, 3, 5, 7, 8, 10}},
        {&DiatonicScale::harmonicMinor, "harmmin", {0, 2, 3, 5, 7, 8, 11}},
        {&DiatonicScale::melodicMinor, "melomin", {0, 2, 3, 5, 7, 9, 11}},
        {&PentatonicScale::major, "pentMaj", {0, 2, 4, 7, 9}},
        {&PentatonicScale::minor, "pentMin", {0, 2, 3, 7, 8}},
        {&Scale::chromatic, "chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.scale->getName(), c.name);
        EXPECT_EQ(semitonesOf(*c.scale), c.semitones) << c.name;
    }
    // The size table cannot tell these apart, since both numerals are 6 semitones wide. Locrian
    // spells the step as a lowered fifth and the chromatic scale as a raised fourth, hence degree
    // 4 at index 6.
    EXPECT_EQ(Mode::locrian.getNumeral(4), Numeral::flatV);
    EXPECT_EQ(Scale::chromatic.getNumeral(6), Numeral::sharpIV);
    EXPECT_EQ(Scale::chromatic.getNumeral(6).getDegree(), 4);

    ASSERT_EQ(DiatonicScale::list.size(), 4u);
    EXPECT_EQ(DiatonicScale::list[0], &DiatonicScale::major);
    EXPECT_EQ(DiatonicScale::list[3], &DiatonicScale::melodicMinor);

    EXPECT_EQ(KeyType::major.getName(), "maj");
    EXPECT_EQ(KeyType::minor.getName(), "min");
    EXPECT_EQ(KeyType::major.getScale().getName(), "maj");
    // Compared through Scale's equality rather than by address, so the test does not require the
    // key type to refer to the constant itself.
    EXPECT_TRUE(KeyType::minor.getScale() == DiatonicScale::minor);
}

TEST(Constants, LettersPitchClassesIntervalsAndNumerals)
{
    // The none letter takes the first slot, so each letter sits one place above its staff
    // position: C, at position 0, is entry 1, and B, at position 6, is entry 7.
    ASSERT_EQ(AlphabeticPitchClass::list.size(), 8u);
    EXPECT_EQ(AlphabeticPitchClass::list[0], &AlphabeticPitchClass::none);
    EXPECT_EQ(AlphabeticPitchClass::list[7], &AlphabeticPitchClass::B);

    // The twelve sharp spellings the chord engine indexes roots by.
    const PitchClass* sharps[] = {&PitchClass::C,      &PitchClass::CSharp, &PitchClass::D,      &PitchClass::DSharp,
                                  &PitchClass::E,      &PitchClass::F,      &PitchClass::FSharp, &PitchClass::G,
                                  &PitchClass::GSharp, &PitchClass::A,      &PitchClass::ASharp, &PitchClass::B};
    // The array index is the expected semitone, which is what allows a root to be looked up by
    // number.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(sharps[i]->getNumSemitones(), i) << sharps[i]->getName();
    EXPECT_EQ(PitchClass::DFlat.getNumSemitones(), 1);
    EXPECT_FALSE(PitchClass::CSharp == PitchClass::DFlat);
    // Double accidentals are written by repeating the sign; there is no separate symbol for them.
    EXPECT_EQ(PitchClass::GDoubleSharp.getName(), "G##");
    EXPECT_EQ(PitchClass::ADoubleFlat.getName(), "Abb");

    // Intervals ascend by size; numbers none..thirteenth are 0..13.
    const Interval* intervals[] = {
        &Interval::unison,          &Interval::minorSecond,       &Interval::majorSecond,     &Interval::minorThird,
        &Interval::majorThird,      &Interval::diminishedFourth,  &Interval::perfectFourth,   &Interval::augmentedFourth,
        &Interval::diminishedFifth, &Interval::perfectFifth,      &Interval::augmentedFifth,  &Interval::minorSixth,
        &Interval::majorSixth,      &Interval::diminishedSeventh, &Interval::minorSeventh,    &Interval::majorSeventh,
        &Interval::octave,          &Interval::minorNinth,        &Interval::majorNinth,      &Interval::perfectEleventh,
        &Interval::augmentedEleventh, &Interval::minorThirteenth, &Interval::majorThirteenth};
    // Read in step with the intervals above and the sizes below, so an insertion must be made at
    // the same place in all three, and the loop bound of 23 raised. Index 12 is the major sixth, 6
    // and 9; index 13 is the diminished seventh, 7 and 9, with equal size but another number.
    const int numbers[] = {1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 7, 8, 9, 9, 11, 11, 13, 13};
    const int sizes[] = {0, 1, 2, 3, 4, 4, 5, 6, 6, 7, 8, 8, 9, 9, 10, 11, 12, 13, 14, 17, 18, 20, 21};
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(*intervals[i], Interval(Interval::Number(numbers[i]), sizes[i])) << i;
    EXPECT_EQ(Interval::Number::none.getValue(), 0);
    EXPECT_EQ(Interval::Number::thirteenth.getValue(), 13);

    const Numeral* numerals[] = {&Numeral::I,   &Numeral::flatII, &Numeral::II,      &Numeral::flatIII, &Numeral::III,
                                 &Numeral::IV,  &Numeral::sharpIV, &Numeral::flatV,  &Numeral::V,       &Numeral::flatVI,
                                 &Numeral::VI,  &Numeral::flatVII, &Numeral::VII};
    // Degrees and steps run parallel to the numerals. At indices 6 and 7 the step is 6 both times,
    // and just the degree, 4 or 5, separates sharpIV from flatV.
    const int degrees[] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    const int steps[] = {0, 1, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(*numerals[i], Numeral(Numeral::Degree(degrees[i]), steps[i])) << i;
}

TEST(Constants, PitchesAndClefs)
{
    EXPECT_EQ(Pitch::C4.getPitchClass(), PitchClass::C);
    EXPECT_EQ(Pitch::C4.getOctave(), 4);
    EXPECT_EQ(Pitch::F3.getOctave(), 3);
    struct Case
    {
        const Clef* clef;
        const Pitch* pitch;
        int line;
    };
    const Case cases[] = {
        {&Clef::frenchViolin, &Pitch::G4, 0}, {&Clef::treble, &Pitch::G4, 1},    {&Clef::soprano, &Pitch::C4, 0},
        {&Clef::mezzoSoprano, &Pitch::C4, 1}, {&Clef::alto, &Pitch::C4, 2},      {&Clef::tenor, &Pitch::C4, 3},
        {&Clef::baritoneC, &Pitch::C4, 4},    {&Clef::baritoneF, &Pitch::F3, 2}, {&Clef::bass, &Pitch::F3, 3},
        {&Clef::subBass, &Pitch::F3, 4},
    };
    for (const Case& c : cases)
    {
        // The pitch is compared in two parts, so a failure shows whether the spelling or the
        // octave is wrong.
        EXPECT_EQ(c.clef->getReferencePitch().getPitchClass(), c.pitch->getPitchClass());
        EXPECT_EQ(c.clef->getReferencePitch().getOctave(), c.pitch->getOctave());
        EXPECT_EQ(c.clef->getLine(), c.line);
        EXPECT_EQ(c.clef->getNumLines(), 5);
    }
}

namespace {
// Read by an ordinary static initialiser of this translation unit, which the
// linker may well run before the library's own: the constants must already stand.
const std::string kNameBuiltAtStartUp = Chord(PitchClass::CSharp, ChordType::minorSeventh).getName();
// Needs the registry as well as the chord types it points to. Mask 60 is 4 + 8 + 16 + 32: four
// triads, two suspended types, two sixths and five sevenths, 13 in all.
const std::size_t kSelectionBuiltAtStartUp = ChordType::getChordTypes(60).size();
} // namespace

// The calls under test have already run by now. Moving them into this body would make the test
// pass without showing anything about initialisation order.
TEST(Constants, StandBeforeOtherStaticInitialisers)
{
    EXPECT_EQ(kNameBuiltAtStartUp, "C#:min7");
    EXPECT_EQ(kSelectionBuiltAtStartUp, 13u);
}
