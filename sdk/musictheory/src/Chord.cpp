/*
 * Treats chord types as sets of intervals: it validates them on construction, classifies them by
 * interval numbers, and finds or filters them by walking the shared registry. A Chord adds a root
 * and derives its pitch classes and its name from the type on request, storing neither.
 */
#include "musictheory/Chord.h"

#include "musictheory/Exceptions.h"
#include "SameElements.h"

namespace tavrin::MusicTheory {

ChordType::ChordType(const std::string& name_, const std::vector<Interval>& intervals_)
    : name(name_), intervals(intervals_)
{
    if (intervals.size() < 2)
        throw InvalidArgumentException("intervals", "intervals.size() < 2");
    for (std::size_t i = 0; i < intervals.size(); ++i)
    {
        // Tested before the order, so a repeated interval is reported as a duplicate even where
        // the ascending test would also reject it.
        if (detail::countOf(intervals, intervals[i]) != 1)
            throw InvalidArgumentException("intervals", "'intervals' contains multiple instances of the same interval");
        if (intervals[i] < Interval::unison)
            throw InvalidArgumentException("intervals",
                                           "'intervals' contains one or more intervals smaller than Interval::unison");
        // Interval ordering looks at semitones alone, so a diminished fourth right after a major
        // third is refused although the two are not equal.
        if (i > 0 && intervals[i] <= intervals[i - 1])
            throw InvalidArgumentException("intervals", "'intervals' should be sorted in ascending order");
    }
}

// Skips the two-interval minimum of the other constructor. With no intervals, every getInterval
// position is out of range and every family test is false.
ChordType::ChordType(const std::string& name_) : name(name_) {}

Interval ChordType::getInterval(int iIndex) const
{
    if (iIndex < 0 || iIndex >= getNumIntervals())
        throw OutOfRangeException("iIndex", "");
    return intervals[static_cast<std::size_t>(iIndex)];
}

bool ChordType::operator==(const ChordType& other) const
{
    return detail::haveSameElements(intervals, other.intervals);
}

bool ChordType::hasNumber(const Interval::Number& number) const
{
    return std::any_of(intervals.begin(), intervals.end(),
                       [&number](const Interval& interval) { return interval.getNumber() == number; });
}

bool ChordType::isTriad() const
{
    // Three different numbers in three intervals leave no room for others. Sizes are not examined,
    // so minor, diminished and augmented chords pass as well as major ones.
    return intervals.size() == 3 && hasNumber(Interval::Number::unison) && hasNumber(Interval::Number::third) &&
           hasNumber(Interval::Number::fifth);
}

bool ChordType::isSixth() const
{
    return intervals.size() == 4 && hasNumber(Interval::Number::unison) && hasNumber(Interval::Number::third) &&
           hasNumber(Interval::Number::fifth) && hasNumber(Interval::Number::sixth);
}

bool ChordType::isSeventh() const
{
    return intervals.size() == 4 && hasNumber(Interval::Number::unison) && hasNumber(Interval::Number::third) &&
           hasNumber(Interval::Number::fifth) && hasNumber(Interval::Number::seventh);
}

bool ChordType::isNinth() const
{
    const bool base = hasNumber(Interval::Number::unison) && hasNumber(Interval::Number::third) &&
                      hasNumber(Interval::Number::fifth) && hasNumber(Interval::Number::ninth);
    // Four intervals mean a ninth chord without its seventh; a fifth interval is accepted only if
    // the seventh is present.
    return base && (intervals.size() == 4 || (intervals.size() == 5 && hasNumber(Interval::Number::seventh)));
}

const ChordType* ChordType::findByIntervals(const std::vector<Interval>& intervals)
{
    // The result points at a registry constant, so callers must not delete it.
    for (const ChordType* entry : registry)
        if (detail::haveSameElements(entry->intervals, intervals))
            return entry;
    return nullptr;
}

namespace {

bool isSuspended(const ChordType& type)
{
    // The third interval is only required not to be a third; whether it is a second or a fourth is
    // not tested.
    return type.getNumIntervals() == 3 && type.hasNumber(Interval::Number::unison) &&
           !type.hasNumber(Interval::Number::third) && type.hasNumber(Interval::Number::fifth);
}

bool isSelected(const ChordType& type, int flags)
{
    // The bits widen the selection. With selectMajorMinor | selectTriads (5), "maj" satisfies two
    // tests but still yields a single true, so the caller adds it once. Zero flags accept nothing.
    return ((flags & ChordType::selectMajorMinor) && (type == ChordType::major || type == ChordType::minor)) ||
           ((flags & ChordType::selectPower) && type.getNumIntervals() == 2) ||
           ((flags & ChordType::selectTriads) && type.isTriad()) ||
           ((flags & ChordType::selectSuspended) && isSuspended(type)) ||
           ((flags & ChordType::selectSixths) && type.isSixth()) ||
           ((flags & ChordType::selectSevenths) && type.isSeventh()) ||
           ((flags & ChordType::selectNinths) && type.isNinth());
}

} // namespace

std::vector<const ChordType*> ChordType::getChordTypes(int iFlags)
{
    std::vector<const ChordType*> selection;
    for (const ChordType* entry : registry)
        if (isSelected(*entry, iFlags))
            selection.push_back(entry);
    return selection;
}

Chord::Chord(const PitchClass& root_, const ChordType& type_) : root(root_), type(type_) {}

PitchClass Chord::getPitchClass(int iAtIndex) const
{
    if (iAtIndex < 0 || iAtIndex >= type.getNumIntervals())
        throw OutOfRangeException("iAtIndex", "");
    // The vector's operator[] does no bounds check, hence the test above. The interval's number
    // picks the letter: the minor third above C is E flat, not D sharp. A none root makes the
    // addition throw InvalidOperationException.
    return root + type.getIntervals()[static_cast<std::size_t>(iAtIndex)];
}

std::string Chord::getName() const
{
    // The comparison ignores names, so any type without intervals takes this branch and returns
    // its own name, dropping the root. Others combine both, as in "C:min7".
    if (type == ChordType::noChord)
        return type.getName();
    return root.getName() + ":" + type.getName();
}

} // namespace tavrin::MusicTheory
