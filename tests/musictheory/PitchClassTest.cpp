/*
 * Checks letters, spelled pitch classes and pitches. A pitch class is a letter plus a signed count
 * of accidentals, and its semitone is derived from both. Equality compares the spelling, while
 * transposition moves the letter by the interval's number and then picks the accidental that makes
 * up the interval's size. The none letter has a name and a semitone value of its own but cannot be
 * stepped or transposed.
 */
#include <gtest/gtest.h>

#include <string>

#include "ExpectThrow.h"
#include "musictheory/Exceptions.h"
#include "musictheory/PitchClass.h"

using namespace tavrin::MusicTheory;

namespace {
// Stepping a bare letter and transposing a whole pitch class are expected to fail with the same
// text.
const std::string kNoneLetterMessage = "Operation is not defined on AlphabeticPitchClass::none.";
}

TEST(AlphabeticPitchClass, AcceptsNoneToBAndRejectsTheRest)
{
    EXPECT_EQ(AlphabeticPitchClass(-1), AlphabeticPitchClass::none);
    EXPECT_EQ(AlphabeticPitchClass(6), AlphabeticPitchClass::B);
    // The nearest staff positions outside the accepted range of -1..6.
    for (int position : {-2, 7})
        expectThrowWithMessage<OutOfRangeException>([&] { AlphabeticPitchClass{position}; },
                                                     "Argument 'iStaffPosition' was out of range. ");
}

TEST(AlphabeticPitchClass, SemitonesNamesAndSteps)
{
    const char* names[] = {"none", "C", "D", "E", "F", "G", "A", "B"};
    // None reports -1, which lies outside 0..11 and so cannot be mistaken for C at 0.
    const int semitones[] = {-1, 0, 2, 4, 5, 7, 9, 11};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(AlphabeticPitchClass::list[i]->getName(), names[i]);
        EXPECT_EQ(AlphabeticPitchClass::list[i]->getNumSemitones(), semitones[i]);
    }
    // Steps wrap modulo 7 in both directions. G is position 4, and 4 + 8 = 12 leaves 5, which is
    // A; D is 1, and 1 - 15 = -14 leaves 0, which is C.
    EXPECT_EQ(AlphabeticPitchClass::B + 1, AlphabeticPitchClass::C);
    EXPECT_EQ(AlphabeticPitchClass::C + -1, AlphabeticPitchClass::B);
    EXPECT_EQ(AlphabeticPitchClass::G + 8, AlphabeticPitchClass::A);
    EXPECT_EQ(AlphabeticPitchClass::D + -15, AlphabeticPitchClass::C);
    expectThrowWithMessage<InvalidOperationException>([] { (void)(AlphabeticPitchClass::none + 1); },
                                                      kNoneLetterMessage);
}

TEST(PitchClass, NamesAndSemitonesOfSpelledPitchClasses)
{
    struct Case
    {
        PitchClass pitchClass;
        const char* name;
        int semitones;
    };
    // The semitone is folded into 0..11 after the accidentals are added: C flat is 0 - 1, which
    // becomes 11, and B with 13 sharps is 11 + 13 = 24, which becomes 0. The constructor takes
    // counts far beyond a double accidental, and the name repeats the sign that often.
    const Case cases[] = {
        {PitchClass::BDoubleFlat, "Bbb", 9}, {PitchClass::FDoubleSharp, "F##", 7}, {PitchClass::E, "E", 4},
        {PitchClass::CFlat, "Cb", 11},       {PitchClass::BSharp, "B#", 0},        {PitchClass::DDoubleFlat, "Dbb", 0},
        {PitchClass(AlphabeticPitchClass::E, -4), "Ebbbb", 0},
        {PitchClass(AlphabeticPitchClass::B, 13), "B#############", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.pitchClass.getName(), c.name);
        EXPECT_EQ(c.pitchClass.getNumSemitones(), c.semitones) << c.name;
    }
    EXPECT_EQ(PitchClass::none.getName(), "none");
    EXPECT_EQ(PitchClass::none.getNumSemitones(), -1);
}

TEST(PitchClass, EqualityIsSpelled)
{
    EXPECT_EQ(PitchClass::CSharp.getNumSemitones(), PitchClass::DFlat.getNumSemitones());
    EXPECT_FALSE(PitchClass::CSharp == PitchClass::DFlat);
    // A default-constructed pitch class is the none value and not C.
    EXPECT_EQ(PitchClass(), PitchClass::none);
    EXPECT_EQ(PitchClass(AlphabeticPitchClass::F, 1), PitchClass::FSharp);
}

TEST(PitchClass, TranspositionIsSpelledAfterTheInterval)
{
    struct Case
    {
        PitchClass from;
        Interval interval;
        PitchClass expected;
    };
    // For A sharp plus a major third the letter moves two steps to C. The target semitone is 10 +
    // 4 = 14, folded to 2, and C lies at 0, so two sharps are added. A triple sharp or a quadruple
    // flat may result, because the letter is not changed to get a simpler spelling.
    const Case cases[] = {
        {PitchClass::C, Interval::minorSecond, PitchClass::DFlat},
        {PitchClass::B, Interval::minorThird, PitchClass::D},
        {PitchClass::E, Interval::minorSecond, PitchClass::F},
        {PitchClass::G, Interval::majorNinth, PitchClass::A},
        {PitchClass::C, Interval::majorThird, PitchClass::E},
        {PitchClass::C, Interval::augmentedFourth, PitchClass::FSharp},
        {PitchClass::C, Interval::diminishedFifth, PitchClass::GFlat},
        {PitchClass::ASharp, Interval::majorThird, PitchClass::CDoubleSharp},
        {PitchClass::CDoubleSharp, Interval::majorSeventh, PitchClass::BDoubleSharp},
        {PitchClass::EDoubleFlat, Interval::minorThird, PitchClass::GDoubleFlat},
        {PitchClass::CFlat, Interval::minorSecond, PitchClass::DDoubleFlat},
        {PitchClass::BDoubleSharp, Interval::majorThird, PitchClass(AlphabeticPitchClass::D, 3)},
        {PitchClass::FDoubleFlat, Interval::diminishedSeventh, PitchClass(AlphabeticPitchClass::E, -4)},
        {PitchClass::FSharp, Interval::majorThirteenth, PitchClass::DSharp},
        {PitchClass::BFlat, Interval::augmentedEleventh, PitchClass::E},
        {PitchClass::D, Interval::octave, PitchClass::D},
        // The -5..6 window settles the accidental when the size wraps the octave.
        {PitchClass::C, Interval(Interval::Number::unison, 11), PitchClass::CFlat},
        {PitchClass::C, Interval(Interval::Number::unison, 6), PitchClass(AlphabeticPitchClass::C, 6)},
        {PitchClass::C, Interval(Interval::Number::unison, 7), PitchClass(AlphabeticPitchClass::C, -5)},
        // Descending numbers step the letter down.
        {PitchClass::C, Interval(Interval::Number(-2), -2), PitchClass::BFlat},
        {PitchClass::E, Interval(Interval::Number(-3), -4), PitchClass::C},
    };
    // Names are compared since they show letter and accidentals in full; equal semitones under
    // another spelling still fail.
    for (const Case& c : cases)
        EXPECT_EQ((c.from + c.interval).getName(), c.expected.getName())
            << c.from.getName() << " + " << c.interval.getNumber().getValue() << "/" << c.interval.getNumSemitones();
}

TEST(PitchClass, TransposingTheNoneLetterThrows)
{
    // Even a unison, which moves the letter by no steps, must throw, so transposition may not
    // return early for it.
    for (const Interval& interval : {Interval::unison, Interval::majorNinth})
        expectThrowWithMessage<InvalidOperationException>([&] { (void)(PitchClass::none + interval); },
                                                          kNoneLetterMessage);
}

TEST(Pitch, OctaveMinusOneIsTheLowest)
{
    EXPECT_EQ(Pitch(PitchClass::C, -1).getOctave(), -1);
    // Too low an octave is reported as an invalid argument with a detail text, not as an
    // out-of-range error, so callers must catch that kind or the common base.
    expectThrowWithMessage<InvalidArgumentException>([] { Pitch(PitchClass::C, -2); },
                                                     "Argument 'iOctave' was invalid. 'iOctave' is smaller than -1");
}
