/*
 * Pins down which numerals, degrees and positions scales and keys accept, and which chord names
 * and exceptions result. Construction comes first: numeral order and repeats, then the degree each
 * slot must hold. Position lookup, equality and chords stacked in thirds follow, on scales and
 * then on keys, whose tonic turns numerals into spelled roots. Where expectThrowWithMessage is
 * used, the message tells apart refusals that share an exception type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectThrow.h"
#include "musictheory/Exceptions.h"
#include "musictheory/Scale.h"

using namespace tavrin::MusicTheory;

namespace {
const std::string kNoArgumentMessage = "One or more argument was invalid.";
const std::string kIndexMessage = "Argument 'iIndex' was out of range. ";
} // namespace

// The repeat check takes precedence over the order check: I, V, III, V breaks both rules and is
// reported as repeated, although III after V is already out of order.
TEST(Scale, ValidationRejectsRepeatedAndUnsortedNumerals)
{
    const std::string prefix = "Argument 'numerals' was invalid. ";
    const std::string repeated = prefix + "'numerals' contains multiple instances of the same numeral";
    const std::string unsorted = prefix + "'numerals' must be sorted in ascending order";
    struct Case
    {
        std::vector<Numeral> numerals;
        std::string message;
    };
    // sharpIV then flatV counts as unsorted, not repeated, so the two spellings are distinct
    // numerals and flatV does not sort after sharpIV.
    const Case cases[] = {
        {{Numeral::I, Numeral::I}, repeated},
        {{Numeral::V, Numeral::I}, unsorted},
        {{Numeral::sharpIV, Numeral::flatV}, unsorted},
        {{Numeral::I, Numeral::V, Numeral::III, Numeral::V}, repeated},
    };
    for (const Case& c : cases)
        expectThrowWithMessage<InvalidArgumentException>([&] { Scale("x", c.numerals); }, c.message);
    EXPECT_EQ(Scale("empty", {}).getNumNumerals(), 0);

    // A mode runs the scale validation before its degree test.
    expectThrowWithMessage<InvalidArgumentException>(
        [] { Mode("x", Numeral::I, Numeral::I, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI, Numeral::VII); },
        repeated);
}

// The lists refused here are distinct and ascending, so they pass the scale validation and only
// the degree test can reject them.
TEST(Scale, ModeAndPentatonicDegreeTests)
{
    expectThrowWithMessage<InvalidArgumentException>(
        [] {
            Mode("x", Numeral::I, Numeral::flatIII, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI, Numeral::VII);
        },
        kNoArgumentMessage);
    expectThrowWithMessage<InvalidArgumentException>(
        [] {
            DiatonicScale("x", Numeral::I, Numeral::II, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI,
                          Numeral(Numeral::Degree::sixth, 10));
        },
        kNoArgumentMessage);
    // Five ascending numerals are not enough: degrees 1, 2, 3, 4, 5 are refused, while 1, 2, 3, 5,
    // 6 are accepted.
    expectThrowWithMessage<InvalidArgumentException>(
        [] { PentatonicScale("x", Numeral::I, Numeral::II, Numeral::III, Numeral::IV, Numeral::V); },
        kNoArgumentMessage);
    // Only degrees matter, so the altered flatII and flatV still fill the second and fifth.
    EXPECT_NO_THROW(PentatonicScale("x", Numeral::I, Numeral::flatII, Numeral::III, Numeral::flatV, Numeral::VI));
}

// Positions count from zero, so a mode's seven numerals occupy 0 to 6; 7 is one past the end.
TEST(Scale, NumeralPositionsAreBoundsChecked)
{
    EXPECT_EQ(Mode::dorian.getNumeral(6), Numeral::flatVII);
    EXPECT_EQ(Mode::dorian.getNumeral(0), Numeral::I);
    for (int index : {7, -1})
        expectThrowWithMessage<OutOfRangeException>([&] { (void)Mode::dorian.getNumeral(index); }, kIndexMessage);
}

TEST(Scale, EqualityIgnoresNames)
{
    EXPECT_TRUE(DiatonicScale::major == Mode::ionian);
    EXPECT_TRUE(DiatonicScale::minor == Mode::aeolian);
    EXPECT_FALSE(DiatonicScale::major == Mode::lydian);
    EXPECT_FALSE(Scale("a", {Numeral::I, Numeral::V}) == Scale("b", {Numeral::I}));

    // Key types, unlike scales, compare their name as well as their scale, so the same scale under
    // the name "major" differs from KeyType::major, which is named "maj".
    EXPECT_FALSE(KeyType::major == KeyType::minor);
    EXPECT_FALSE(KeyType("maj", DiatonicScale::minor) == KeyType::major);
    EXPECT_FALSE(KeyType("major", DiatonicScale::major) == KeyType::major);
    EXPECT_TRUE(KeyType("maj", Mode::ionian) == KeyType::major);
}

// The stack takes every second scale note from the given degree, and the count includes the root.
// On the fifth of a major scale, count 4 gives V, VII, II, IV, or 0, 4, 7 and 10 semitones above
// the root: a dominant seventh.
TEST(Scale, TertianChordTypes)
{
    const ChordType seventh = DiatonicScale::major.getTertianChordType(Numeral::Degree::fifth, 4);
    EXPECT_EQ(seventh.getName(), "7");
    EXPECT_EQ(seventh, ChordType::dominantSeventh);

    const char* triads[] = {"maj", "min", "min", "maj", "maj", "min", "dim"};
    for (int degree = 1; degree <= 7; ++degree)
        EXPECT_EQ(DiatonicScale::major.getTertianChordType(Numeral::Degree(degree), 3).getName(), triads[degree - 1]);
    // Harmonic minor has a flat third and a natural seventh: flatIII, V, VII spans 0, 4, 8
    // semitones, and VII, II, IV, flatVI spans 0, 3, 6, 9.
    EXPECT_EQ(DiatonicScale::harmonicMinor.getTertianChordType(Numeral::Degree::third, 3).getName(), "aug");
    EXPECT_EQ(DiatonicScale::harmonicMinor.getTertianChordType(Numeral::Degree::seventh, 4).getName(), "dim7");
    // Stacked intervals fold into one octave, so a fifth third is a second, never a ninth.
    EXPECT_THROW((void)Mode::ionian.getTertianChordType(Numeral::Degree::fifth, 5), InvalidArgumentException);

    // No registered type: the minor-major seventh, the chromatic stack, a lone unison,
    // and stacks past the seventh, which repeat their intervals.
    for (const Scale* scale : {static_cast<const Scale*>(&DiatonicScale::harmonicMinor),
                               static_cast<const Scale*>(&DiatonicScale::melodicMinor),
                               static_cast<const Scale*>(&Scale::chromatic)})
        expectThrowWithMessage<InvalidArgumentException>(
            [&] { (void)scale->getTertianChordType(Numeral::Degree::first, 4); }, kNoArgumentMessage);
    // Thirds visit degrees 1, 3, 5, 7, 2, 4, 6 and then return to 1, so a count of 8 is the first
    // to repeat a note.
    for (int count : {1, 8, 1000000})
        expectThrowWithMessage<InvalidArgumentException>(
            [&] { (void)DiatonicScale::major.getTertianChordType(Numeral::Degree::first, count); },
            kNoArgumentMessage);

    // A pentatonic stack reaches positions 5 and 6, which it lacks.
    expectThrowWithMessage<OutOfRangeException>(
        [] { (void)PentatonicScale::major.getTertianChordType(Numeral::Degree::first, 4); }, kIndexMessage);
    // The seventh degree asks for position 6 while a pentatonic ends at 4, so even one note fails,
    // and with the range message, not the lone unison's.
    expectThrowWithMessage<OutOfRangeException>(
        [] { (void)PentatonicScale::major.getTertianChordType(Numeral::Degree::seventh, 1); }, kIndexMessage);
    expectThrowWithMessage<OutOfRangeException>(
        [] { (void)Scale("empty", {}).getTertianChordType(Numeral::Degree::first, 3); }, kIndexMessage);
}

// A key's diatonic chord has four notes and is named root, colon, type. Roots use one letter per
// degree, so F# major ends on E#, not F, and Cb major contains Fb, not E.
TEST(Key, DiatonicChordTypesOfBothKeyTypes)
{
    struct Row
    {
        const KeyType* keyType;
        const PitchClass* tonic;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {&KeyType::major, &PitchClass::C, {"C:maj7", "D:min7", "E:min7", "F:maj7", "G:7", "A:min7", "B:hdim7"}},
        {&KeyType::minor, &PitchClass::A, {"A:min7", "B:hdim7", "C:maj7", "D:min7", "E:min7", "F:maj7", "G:7"}},
        {&KeyType::major,
         &PitchClass::FSharp,
         {"F#:maj7", "G#:min7", "A#:min7", "B:maj7", "C#:7", "D#:min7", "E#:hdim7"}},
        {&KeyType::minor,
         &PitchClass::EFlat,
         {"Eb:min7", "F:hdim7", "Gb:maj7", "Ab:min7", "Bb:min7", "Cb:maj7", "Db:7"}},
        {&KeyType::major,
         &PitchClass::CFlat,
         {"Cb:maj7", "Db:min7", "Eb:min7", "Fb:maj7", "Gb:7", "Ab:min7", "Bb:hdim7"}},
        {&KeyType::minor,
         &PitchClass::GSharp,
         {"G#:min7", "A#:hdim7", "B:maj7", "C#:min7", "D#:min7", "E:maj7", "F#:7"}},
    };
    for (const Row& row : rows)
    {
        const Key key(*row.tonic, *row.keyType);
        for (int degree = 1; degree <= 7; ++degree)
            EXPECT_EQ(key.getDiatonicChord(Numeral::Degree(degree)).getName(), row.names[degree - 1])
                << row.tonic->getName() << " " << row.keyType->getName() << " degree " << degree;
    }

    const Chord chord = Key(PitchClass::C, KeyType::major).getDiatonicChord(Numeral::Degree::seventh);
    EXPECT_EQ(chord.getRoot(), PitchClass::B);
    EXPECT_EQ(chord.getType(), ChordType::halfDiminishedSeventh);
    EXPECT_EQ(chord.getType().getName(), "hdim7");
    EXPECT_EQ(DiatonicScale::minor.getDiatonicChord(Numeral::Degree::third).getNumeral(), Numeral::flatIII);
}

TEST(Key, KeysOnOtherDiatonicScales)
{
    // The raised seventh G# makes the fifth degree's chord E, G#, B, D, a dominant seventh, where
    // natural minor has a minor one.
    const Key harmonic(PitchClass::A, KeyType("harmmin", DiatonicScale::harmonicMinor));
    EXPECT_EQ(harmonic.getDiatonicChord(Numeral::Degree::fifth).getName(), "E:7");
    EXPECT_EQ(harmonic.getDiatonicChord(Numeral::Degree::seventh).getName(), "G#:dim7");
    // A, C, E, G# is a minor-major seventh, which has no registered type, so the lookup failure
    // reaches the caller of the key.
    EXPECT_THROW((void)harmonic.getDiatonicChord(Numeral::Degree::first), InvalidArgumentException);
}
