/*
 * Keeps letter distance and semitone distance apart, so that intervals of equal size can be
 * spelled differently. A numeral converts to an interval above the tonic; the distance between two
 * numerals is first built with its sign and then folded into one octave, the number as zero-based
 * steps and the semitones modulo twelve.
 */
#include "musictheory/Interval.h"

#include "musictheory/Exceptions.h"
#include "Wrap.h"

namespace tavrin::MusicTheory {

int wrapIntoRange(int iValue, int iLowerBound, int iUpperBound)
{
    if (iUpperBound < iLowerBound)
        throw InvalidArgumentException("iUpperBound", "'iUpperBound' is smaller than 'iLowerBound'");
    return detail::wrap(iValue, iLowerBound, iUpperBound);
}

Interval::Number::Number(int iNumber) : number(iNumber) {}

int Interval::Number::getNumSteps() const
{
    if (number > 0)
        return number - 1;
    if (number < 0)
        return number + 1;
    return 0;
}

void Interval::Number::mapToBaseOctave()
{
    if (*this == none)
        throw InvalidOperationException("mapToBaseOctave() is not allowed on Interval::Number::none");
    number = detail::wrap(getNumSteps(), 0, detail::kNumLetters - 1) + 1;
}

Interval::Interval(const Number& number_, int iNumSemitones) : number(number_), numSemitones(iNumSemitones) {}

void Interval::mapToBaseOctave()
{
    number.mapToBaseOctave(); // throws before anything changes
    numSemitones = detail::wrap(numSemitones, 0, 11);
}

Numeral::Degree::Degree(int iDegree) : value(iDegree)
{
    if (iDegree < 1 || iDegree > detail::kNumLetters)
        throw OutOfRangeException("iDegree", "");
}

Numeral::Numeral(const Degree& degree_, int iNumSemitones) : degree(degree_), numSemitones(iNumSemitones)
{
    // The cast turns a negative value into a huge one, so one comparison rejects both ends.
    if (static_cast<unsigned>(iNumSemitones) > 11u)
        throw OutOfRangeException("iNumSemitones", "");
}

Interval Numeral::getInterval() const
{
    return Interval(Interval::Number(degree.getValue()), numSemitones);
}

Interval Numeral::getIntervalTo(const Numeral& other) const
{
    const int degreeDistance = other.degree.getValue() - degree.getValue();
    // Numbers skip zero: V to II is a distance of -3 and number -4, which folds to a fifth, while
    // its -5 semitones fold to 7.
    const int number = degreeDistance >= 0 ? degreeDistance + 1 : degreeDistance - 1;
    Interval interval(Interval::Number(number), other.numSemitones - numSemitones);
    interval.mapToBaseOctave();
    return interval;
}

} // namespace tavrin::MusicTheory
