/*
 * Checks chord types and the chords built on them: which interval lists a ChordType accepts, how
 * types are found by interval set or by flag mask, and how a Chord spells its pitch classes and
 * its name. Most tests walk a table of cases. Two helpers flatten types and interval lists into
 * strings and integers, so that a failed comparison prints readable values. Errors go through
 * expectThrowWithMessage, which pins both the exact exception type and the full text. The tests
 * share the library's constants without changing them, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectThrow.h"
#include "musictheory/Chord.h"
#include "musictheory/Exceptions.h"

using namespace tavrin::MusicTheory;

namespace {

// Keeps the order of the selection, so comparing the result also checks ordering. Pointers are
// dereferenced without a null check, so a failed findByIntervals result must not be passed in.
std::vector<std::string> namesOf(const std::vector<const ChordType*>& types)
{
    std::vector<std::string> names;
    for (const ChordType* type : types)
        names.push_back(type->getName());
    return names;
}

// Drops the interval numbers and keeps the sizes: a diminished fourth and a major third both
// become 4. Spelling therefore needs a separate check.
std::vector<int> semitonesOf(const ChordType& type)
{
    std::vector<int> semitones;
    for (const Interval& interval : type.getIntervals())
        semitones.push_back(interval.getNumSemitones());
    return semitones;
}

} // namespace

TEST(ChordType, ValidationRejectsMalformedIntervalListsInOrder)
{
    // The Interval constructor accepts a negative size, so the lower bound has to be enforced by
    // ChordType. Paired with unison the list is sorted and free of repeats, which leaves the lower
    // bound as the one rule it breaks.
    const Interval minusOne(Interval::Number::unison, -1);
    struct Case
    {
        std::vector<Interval> intervals;
        std::string detail;
    };
    // The expected text shows which rule fires first. Two unisons side by side also break the
    // strict ascending order, yet the duplicate message is expected. An empty list is rejected
    // here, although a type without intervals can be made through the constructor that takes just
    // a name.
    const Case cases[] = {
        {{}, "intervals.size() < 2"},
        {{Interval::unison}, "intervals.size() < 2"},
        {{Interval::unison, Interval::unison, Interval::perfectFifth},
         "'intervals' contains multiple instances of the same interval"},
        {{minusOne, Interval::unison}, "'intervals' contains one or more intervals smaller than Interval::unison"},
        {{Interval::unison, Interval::perfectFifth, Interval::majorThird},
         "'intervals' should be sorted in ascending order"},
        // Equal sizes of different numbers cannot stand side by side.
        {{Interval::unison, Interval::augmentedFourth, Interval::diminishedFifth},
         "'intervals' should be sorted in ascending order"},
        // The duplicate test comes first for every interval, before the order test.
        {{Interval::unison, Interval::perfectFifth, Interval::majorThird, Interval::perfectFifth},
         "'intervals' contains multiple instances of the same interval"},
    };
    for (const Case& c : cases)
        expectThrowWithMessage<InvalidArgumentException>([&] { ChordType("x", c.intervals); },
                                                         "Argument 'intervals' was invalid. " + c.detail);
}

// The position of a type is part of what is fixed here, because getChordTypes returns its
// selections in registry order.
TEST(ChordType, RegistryHoldsTheEighteenTypesInOrder)
{
    struct Entry
    {
        const char* name;
        std::vector<int> semitones;
    };
    const Entry expected[] = {
        {"N", {}},
        {"5", {0, 7}},
        {"maj", {0, 4, 7}},
        {"min", {0, 3, 7}},
        {"dim", {0, 3, 6}},
        {"aug", {0, 4, 8}},
        {"sus2", {0, 2, 7}},
        {"sus4", {0, 5, 7}},
        {"maj7", {0, 4, 7, 11}},
        {"min7", {0, 3, 7, 10}},
        {"7", {0, 4, 7, 10}},
        {"dim7", {0, 3, 6, 9}},
        {"hdim7", {0, 3, 6, 10}},
        {"maj6", {0, 4, 7, 9}},
        {"min6", {0, 3, 7, 9}},
        {"9", {0, 4, 7, 10, 14}},
        {"maj9", {0, 4, 7, 11, 14}},
        {"min9", {0, 3, 7, 10, 14}},
    };
    // An ASSERT, because the loop indexes the expected table by registry position and a longer
    // registry would read past its 18 entries.
    ASSERT_EQ(ChordType::registry.size(), 18u);
    for (std::size_t i = 0; i < ChordType::registry.size(); ++i)
    {
        EXPECT_EQ(ChordType::registry[i]->getName(), expected[i].name) << i;
        EXPECT_EQ(semitonesOf(*ChordType::registry[i]), expected[i].semitones) << i;
    }
    // Addresses are compared, not values: the registry must point at the named constants
    // themselves, since callers get these pointers back from the lookups.
    EXPECT_EQ(ChordType::registry[0], &ChordType::noChord);
    EXPECT_EQ(ChordType::registry[10], &ChordType::dominantSeventh);
    EXPECT_EQ(ChordType::registry[17], &ChordType::minorNinth);
    // The size list 0, 3, 6, 9 would look the same with a major sixth on top, so the number of the
    // last interval is checked too.
    EXPECT_EQ(ChordType::diminishedSeventh.getInterval(3), Interval::diminishedSeventh);
}

TEST(ChordType, FindByIntervalsMatchesTheSameSetInAnyOrder)
{
    EXPECT_EQ(ChordType::findByIntervals({Interval::perfectFifth, Interval::majorThird, Interval::unison}),
              &ChordType::major);
    // No intervals at all is a valid query that finds noChord; a null result is kept for sets the
    // registry lacks.
    EXPECT_EQ(ChordType::findByIntervals({}), &ChordType::noChord);
    EXPECT_EQ(ChordType::findByIntervals(
                  {Interval::unison, Interval::minorThird, Interval::perfectFifth, Interval::majorSeventh}),
              nullptr);
    // A repeated interval must not stand in for a missing one.
    EXPECT_EQ(ChordType::findByIntervals({Interval::unison, Interval::unison, Interval::perfectFifth}), nullptr);
    // All three entries occur in the major triad and the length matches as well, so comparing
    // length and membership in one direction would wrongly report major.
    EXPECT_EQ(ChordType::findByIntervals({Interval::unison, Interval::perfectFifth, Interval::perfectFifth}),
              nullptr);
    // Numbers count: a diminished fourth is not a major third.
    EXPECT_EQ(ChordType::findByIntervals({Interval::unison, Interval::diminishedFourth, Interval::perfectFifth}),
              nullptr);

    for (const ChordType* entry : ChordType::registry)
    {
        // The iterators come from two separate getIntervals calls, which works only if both refer
        // to the same container. For noChord the range is empty, so that round repeats the empty
        // query.
        std::vector<Interval> reversed(entry->getIntervals().rbegin(), entry->getIntervals().rend());
        EXPECT_EQ(ChordType::findByIntervals(reversed), entry) << entry->getName();
    }
}

TEST(ChordType, SelectionByFlagsKeepsRegistryOrder)
{
    struct Case
    {
        int flags;
        std::vector<std::string> names;
    };
    // The masks combine as bits: 1 picks maj and min, 2 the power chord, 4 the four triads, 8 the
    // suspended types, 16 the sixths, 32 the sevenths and 64 the ninths. So 44 is 4 + 8 + 32 and
    // yields 4 + 2 + 5 = 11 names. Overlapping bits must not repeat a type: 5 gives the same list
    // as 4. An unassigned bit such as 128 selects nothing.
    const Case cases[] = {
        {0, {}},
        {1, {"maj", "min"}},
        {2, {"5"}},
        {4, {"maj", "min", "dim", "aug"}},
        {5, {"maj", "min", "dim", "aug"}},
        {12, {"maj", "min", "dim", "aug", "sus2", "sus4"}},
        {32, {"maj7", "min7", "7", "dim7", "hdim7"}},
        {44, {"maj", "min", "dim", "aug", "sus2", "sus4", "maj7", "min7", "7", "dim7", "hdim7"}},
        {60, {"maj", "min", "dim", "aug", "sus2", "sus4", "maj7", "min7", "7", "dim7", "hdim7", "maj6", "min6"}},
        {64, {"9", "maj9", "min9"}},
        {80, {"maj6", "min6", "9", "maj9", "min9"}},
        {127, {"5", "maj", "min", "dim", "aug", "sus2", "sus4", "maj7", "min7", "7", "dim7", "hdim7", "maj6", "min6",
               "9", "maj9", "min9"}},
        {128, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesOf(ChordType::getChordTypes(c.flags)), c.names) << "flags " << c.flags;

    // The full mask returns the registry's own pointers from the second entry on; noChord at the
    // front is not reachable through a flag.
    const auto all = ChordType::getChordTypes(127);
    EXPECT_EQ(all, std::vector<const ChordType*>(ChordType::registry.begin() + 1, ChordType::registry.end()));
}

TEST(ChordType, FamilyTestsLookAtNumbersNotSizes)
{
    // Built with numbers that the registry does not use for these sizes.
    const ChordType addNine("add9", {Interval::unison, Interval::majorThird, Interval::perfectFifth,
                                     Interval::majorNinth});
    // The chord has no seventh at all, so the ninth by itself decides the family.
    EXPECT_TRUE(addNine.isNinth());
    EXPECT_FALSE(addNine.isSeventh());
    const ChordType oddTriad("odd", {Interval::unison, Interval::diminishedFourth, Interval::perfectFifth});
    // The middle interval is 4 semitones wide like a major third but is numbered as a fourth,
    // which rules the triad out.
    EXPECT_FALSE(oddTriad.isTriad());
    EXPECT_FALSE(ChordType::suspendedFourth.isTriad());
    // The diminished seventh and the major sixth chord both reach 9 semitones above the root; the
    // interval's number puts them in different families.
    EXPECT_TRUE(ChordType::diminishedSeventh.isSeventh());
    EXPECT_FALSE(ChordType::majorSixth.isSeventh());
    EXPECT_TRUE(ChordType::dominantNinth.isNinth());
}

TEST(ChordType, EqualityComparesIntervalSetsNotNames)
{
    EXPECT_EQ(ChordType("major", {Interval::unison, Interval::majorThird, Interval::perfectFifth}), ChordType::major);
    EXPECT_NE(ChordType::major, ChordType::minor);
    // The constructor without a list leaves the type empty, and two empty types are equal whatever
    // they are called.
    EXPECT_EQ(ChordType("nothing"), ChordType::noChord);
    EXPECT_NE(ChordType::power, ChordType::noChord);
}

TEST(ChordType, IntervalPositionsAreBoundsChecked)
{
    EXPECT_EQ(ChordType::major.getInterval(2), Interval::perfectFifth);
    // These are the nearest indices outside 0..2. The detail text is empty, so the message ends in
    // a space that the comparison needs.
    for (int index : {-1, 3})
        expectThrowWithMessage<OutOfRangeException>([&] { (void)ChordType::major.getInterval(index); },
                                                     "Argument 'iIndex' was out of range. ");
    EXPECT_THROW((void)ChordType::noChord.getInterval(0), OutOfRangeException);
}

TEST(Chord, PitchClassesAndTheirBounds)
{
    const Chord cMajor(PitchClass::C, ChordType::major);
    EXPECT_EQ(cMajor.getNumPitchClasses(), 3);
    EXPECT_EQ(cMajor.getPitchClass(0), PitchClass::C);
    EXPECT_EQ(cMajor.getPitchClass(1), PitchClass::E);
    EXPECT_EQ(cMajor.getPitchClass(2), PitchClass::G);
    for (int index : {3, -1})
        expectThrowWithMessage<OutOfRangeException>([&] { (void)cMajor.getPitchClass(index); },
                                                     "Argument 'iAtIndex' was out of range. ");

    // The ninth is 14 semitones wide, but a pitch class has no octave, so D plus a major ninth
    // comes out as plain E.
    const Chord dNinth(PitchClass::D, ChordType::dominantNinth);
    EXPECT_EQ(dNinth.getNumPitchClasses(), 5);
    EXPECT_EQ(dNinth.getPitchClass(4), PitchClass::E);
    // Stepping six letters up from B gives A. B flat is 10, plus 9 is 19, which folds to 7; A lies
    // at 9, so two flats are needed.
    EXPECT_EQ(Chord(PitchClass::BFlat, ChordType::diminishedSeventh).getPitchClass(3), PitchClass::ADoubleFlat);

    // A chord without a root can be built with a real type; the failure comes when a pitch class
    // is asked for, even at index 0, where the interval is a unison.
    const Chord noRoot(PitchClass::none, ChordType::major);
    expectThrowWithMessage<InvalidOperationException>([&] { (void)noRoot.getPitchClass(0); },
                                                      "Operation is not defined on AlphabeticPitchClass::none.");
    EXPECT_EQ(Chord(PitchClass::none, ChordType::noChord).getNumPitchClasses(), 0);
}

TEST(Chord, NamesAndEquality)
{
    EXPECT_EQ(Chord(PitchClass::none, ChordType::noChord).getName(), "N");
    // With noChord the root is left out of the name, so chords with different roots can share the
    // name N.
    EXPECT_EQ(Chord(PitchClass::G, ChordType::noChord).getName(), "N");
    EXPECT_EQ(Chord(PitchClass::CSharp, ChordType::minorSeventh).getName(), "C#:min7");
    EXPECT_EQ(Chord(PitchClass::BDoubleFlat, ChordType::halfDiminishedSeventh).getName(), "Bbb:hdim7");

    // Both roots lie at semitone 1, but chord equality follows the spelling of the root.
    EXPECT_FALSE(Chord(PitchClass::CSharp, ChordType::major) == Chord(PitchClass::DFlat, ChordType::major));
    const ChordType renamed("dur", ChordType::major.getIntervals());
    EXPECT_EQ(Chord(PitchClass::A, renamed), Chord(PitchClass::A, ChordType::major));
    EXPECT_FALSE(Chord(PitchClass::A, ChordType::minor) == Chord(PitchClass::A, ChordType::major));
}
