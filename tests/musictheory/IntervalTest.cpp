/*
 * Checks interval arithmetic from the bottom up: folding of plain integers, then interval numbers,
 * whole intervals and scale numerals. Numbers fold by 7 letter steps and sizes by 12 semitones,
 * and the two must stay in step for a folded interval to keep its spelling. Numbers count from 1,
 * so a third is two steps, and 0 is reserved for none, which cannot be folded. The mapping methods
 * change their object in place, so the tests work on copies.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ExpectThrow.h"
#include "musictheory/Exceptions.h"
#include "musictheory/Interval.h"

using namespace tavrin::MusicTheory;

TEST(WrapIntoRange, FoldsWithANonNegativeModulo)
{
    struct Case
    {
        int value, lower, upper, expected;
    };
    // Both ends belong to the range: -5..6 holds 12 values, so 7 lies 12 above the lower end and
    // returns to -5. INT_MAX plus 5 is 178956971 * 12, which also gives -5, but that sum does not
    // fit into an int. Neither does the width of the last range.
    const Case cases[] = {
        {-1, 0, 11, 11}, {12, 0, 11, 0}, {-12, 0, 11, 0}, {-13, 0, 11, 11}, {7, -5, 6, -5},
        {8, 1, 7, 1},    {5, 5, 5, 5},   {INT_MAX, -5, 6, -5}, // far outside the range without overflowing
        {INT_MIN, 0, 11, 4}, // -2^31 = -178956971 * 12 + 4
        {0, INT_MIN, INT_MAX, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wrapIntoRange(c.value, c.lower, c.upper), c.expected)
            << c.value << " in " << c.lower << ".." << c.upper;
}

TEST(WrapIntoRange, RejectsAnEmptyRange)
{
    // An upper end one below the lower makes the width zero, which leaves nothing to take a modulo
    // by. A single value, as in 5..5 above, is still a range.
    EXPECT_THROW(wrapIntoRange(3, 1, 0), InvalidArgumentException);
}

TEST(IntervalNumber, StepsAndFoldingIntoTheBaseOctave)
{
    struct Case
    {
        int number, steps, folded;
    };
    // Descending numbers mirror the ascending ones, so -4 is three steps down. Folding adds 7 to
    // get 4 steps up, which is number 5. An octave in either direction, 8 or -8, folds to 1.
    const Case cases[] = {
        {1, 0, 1}, {3, 2, 3},  {7, 6, 7},  {8, 7, 1},  {9, 8, 2},   {11, 10, 4},
        {13, 12, 6}, {15, 14, 1}, {-2, -1, 7}, {-3, -2, 6}, {-4, -3, 5}, {-8, -7, 1},
    };
    for (const Case& c : cases)
    {
        Interval::Number number(c.number);
        EXPECT_EQ(number.getNumSteps(), c.steps) << c.number;
        number.mapToBaseOctave();
        EXPECT_EQ(number.getValue(), c.folded) << c.number;
    }
    // None and unison both report 0 steps, so the step count cannot tell them apart; the value has
    // to be checked.
    EXPECT_EQ(Interval::Number::none.getNumSteps(), 0);
}

TEST(Interval, MapToBaseOctaveAcrossOctaves)
{
    struct Case
    {
        Interval in, out;
    };
    // Number and size are folded separately: -4 with size -5 becomes 5 with size 7, a perfect
    // fifth.
    const Case cases[] = {
        {Interval::octave, Interval::unison},
        {Interval::majorNinth, Interval::majorSecond},
        {Interval::minorNinth, Interval::minorSecond},
        {Interval::perfectEleventh, Interval::perfectFourth},
        {Interval::augmentedEleventh, Interval::augmentedFourth},
        {Interval::minorThirteenth, Interval::minorSixth},
        {Interval::majorThirteenth, Interval::majorSixth},
        {Interval(Interval::Number(-4), -5), Interval::perfectFifth},
        {Interval(Interval::Number(-2), -1), Interval::majorSeventh},
        {Interval(Interval::Number(15), 24), Interval::unison},
        {Interval::perfectFifth, Interval::perfectFifth},
    };
    for (const Case& c : cases)
    {
        Interval interval = c.in;
        interval.mapToBaseOctave();
        EXPECT_EQ(interval, c.out) << c.in.getNumber().getValue() << "/" << c.in.getNumSemitones();
    }
}

TEST(Interval, MappingTheNoneNumberThrowsAndLeavesTheValueAlone)
{
    const std::string message = "mapToBaseOctave() is not allowed on Interval::Number::none";
    // The size 14 lies outside the base octave, so folding it to 2 before noticing the missing
    // number would show up in the checks after the throw.
    Interval interval(Interval::Number::none, 14);
    expectThrowWithMessage<InvalidOperationException>([&] { interval.mapToBaseOctave(); }, message);
    EXPECT_EQ(interval.getNumber(), Interval::Number::none);
    EXPECT_EQ(interval.getNumSemitones(), 14);

    Interval::Number number = Interval::Number::none;
    expectThrowWithMessage<InvalidOperationException>([&] { number.mapToBaseOctave(); }, message);
    EXPECT_EQ(number.getValue(), 0);
}

TEST(Interval, EqualityUsesNumberAndSizeOrderingSizeAlone)
{
    // Neither interval is less than the other, yet they are not equal. Code that sorts or searches
    // with the less-than operator will treat such a pair as equivalent.
    const Interval& dim4 = Interval::diminishedFourth;
    const Interval& maj3 = Interval::majorThird;
    EXPECT_FALSE(dim4 == maj3);
    EXPECT_FALSE(dim4 < maj3);
    EXPECT_FALSE(maj3 < dim4);
    EXPECT_TRUE(dim4 <= maj3);
    EXPECT_TRUE(maj3 <= dim4);
    EXPECT_TRUE(Interval::minorThird < maj3);
    EXPECT_EQ(Interval(Interval::Number::third, 4), maj3);
}

TEST(Numeral, DegreeAndSemitoneRanges)
{
    expectThrowWithMessage<OutOfRangeException>([] { Numeral::Degree(0); },
                                                 "Argument 'iDegree' was out of range. ");
    expectThrowWithMessage<OutOfRangeException>([] { Numeral::Degree(8); },
                                                 "Argument 'iDegree' was out of range. ");
    EXPECT_EQ(Numeral::Degree(7), 7);
    EXPECT_EQ(Numeral::Degree(1).getValue(), 1);

    // The accepted sizes are 0..11, so a numeral stays within one octave, and an octave above the
    // tonic is already too wide.
    for (int semitones : {12, -1, INT_MIN})
        expectThrowWithMessage<OutOfRangeException>([&] { Numeral(Numeral::Degree::first, semitones); },
                                                     "Argument 'iNumSemitones' was out of range. ");
    EXPECT_EQ(Numeral(Numeral::Degree::seventh, 11), Numeral::VII);
    EXPECT_FALSE(Numeral::sharpIV == Numeral::flatV);
}

TEST(Numeral, IntervalsFromTheTonicAndBetweenNumerals)
{
    EXPECT_EQ(Numeral::flatIII.getInterval(), Interval::minorThird);
    EXPECT_EQ(Numeral::VII.getInterval(), Interval::majorSeventh);

    struct Case
    {
        Numeral from, to;
        Interval expected;
    };
    // Degrees and semitones are subtracted and then folded upwards. From V to II the degrees give
    // 2 - 5 = -3, which folds to 4 steps, a fifth; the semitones give 2 - 7 = -5, which folds to
    // 7, making it perfect.
    const Case cases[] = {
        {Numeral::V, Numeral::VII, Interval::majorThird},
        {Numeral::V, Numeral::II, Interval::perfectFifth},      // down a fourth, folded up
        {Numeral::VII, Numeral::I, Interval::minorSecond},      // across the octave
        {Numeral::IV, Numeral::I, Interval::perfectFifth},
        {Numeral::VI, Numeral::flatIII, Interval::diminishedFifth},
        {Numeral::II, Numeral::II, Interval::unison},
        {Numeral::I, Numeral::VII, Interval::majorSeventh},
        {Numeral::flatII, Numeral::I, Interval::majorSeventh},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.from.getIntervalTo(c.to), c.expected)
            << int(c.from.getDegree()) << "->" << int(c.to.getDegree());
}
