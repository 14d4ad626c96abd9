/*
 * Builds ordered sets of numerals and derives chords from them. The checked Scale constructor
 * enforces unique, ascending numerals, and the constructors that take single numerals for modes
 * and pentatonic scales also fix the degree in each place. A key passes a chord request to its
 * scale, which stacks thirds on the degree and looks the intervals up among the chord types; the
 * key then moves the resulting numeral to its tonic.
 */
#include "musictheory/Scale.h"

#include <algorithm>
#include <initializer_list>

#include "musictheory/Exceptions.h"
#include "SameElements.h"
#include "Wrap.h"

namespace tavrin::MusicTheory {

namespace {

// Mode and pentatonic tests: the numerals' degrees, in order, are exactly `degrees`.
void requireDegrees(const std::vector<Numeral>& numerals, std::initializer_list<const Numeral::Degree*> degrees)
{
    // The size test must come first: std::equal reads as many degrees as there are numerals and
    // would run past the end of a shorter list.
    const bool match = numerals.size() == degrees.size() &&
                       std::equal(numerals.begin(), numerals.end(), degrees.begin(),
                                  [](const Numeral& numeral, const Numeral::Degree* degree) {
                                      return numeral.getDegree().getValue() == degree->getValue();
                                  });
    if (!match)
        throw InvalidArgumentException();
}

} // namespace

ScaleDegreeChord::ScaleDegreeChord(const Numeral& numeral_, const ChordType& chordType_)
    : numeral(numeral_), chordType(chordType_)
{
}

Scale::Scale(const std::string& name_, const std::vector<Numeral>& numerals_) : name(name_), numerals(numerals_)
{
    for (std::size_t i = 0; i < numerals.size(); ++i)
    {
        // The count includes the numeral itself, so 1 means it is unique.
        if (detail::countOf(numerals, numerals[i]) != 1)
            throw InvalidArgumentException("numerals", "'numerals' contains multiple instances of the same numeral");
        if (i > 0 && numerals[i - 1].getNumSemitones() >= numerals[i].getNumSemitones())
            throw InvalidArgumentException("numerals", "'numerals' must be sorted in ascending order");
    }
}

// Skips both checks, for numerals that come from an existing scale.
Scale::Scale(const std::string& name_, const std::vector<Numeral>& numerals_, Unchecked)
    : name(name_), numerals(numerals_)
{
}

Numeral Scale::getNumeral(int iIndex) const
{
    if (iIndex < 0 || iIndex >= getNumNumerals())
        throw OutOfRangeException("iIndex", "");
    return numerals[static_cast<std::size_t>(iIndex)];
}

bool Scale::operator==(const Scale& other) const
{
    // Neither the name nor the order takes part in the comparison.
    return detail::haveSameElements(numerals, other.numerals);
}

ChordType Scale::getTertianChordType(const Numeral::Degree& degree, int iCount) const
{
    // The degree serves as a position, not as a search key: in a pentatonic scale degree 4 picks
    // the fourth numeral, which is V.
    const Numeral root = getNumeral(degree.getValue() - 1);
    // Stacking cycles through the seven degrees, so every third beyond the
    // seventh repeats an interval already stacked; the positions it could reach
    // are all tested within the first seven.
    const int numStacked = std::min(iCount, detail::kNumLetters);
    std::vector<Interval> intervals;
    for (int i = 0; i < numStacked; ++i)
    {
        // Wrapping on 1 to 7 carries the stack over the octave: degree 6 with i = 1 gives 8, which
        // becomes 1 and so position 0. A scale with fewer than seven numerals can still miss the
        // position, hence the test that follows.
        const int position = detail::wrap(degree.getValue() + 2 * i, 1, detail::kNumLetters) - 1;
        if (position >= getNumNumerals())
            throw OutOfRangeException("iIndex", "");
        intervals.push_back(root.getIntervalTo(numerals[static_cast<std::size_t>(position)]));
    }
    // A repeated interval matches no registered type.
    const ChordType* match = iCount > numStacked ? nullptr : ChordType::findByIntervals(intervals);
    if (match == nullptr)
        throw InvalidArgumentException();
    return *match;
}

ScaleDegreeChord Scale::getDiatonicChord(const Numeral::Degree& degree) const
{
    // Four stacked notes make a seventh chord; degree 2 of a major scale gives II with
    // minorSeventh.
    return ScaleDegreeChord(getNumeral(degree.getValue() - 1), getTertianChordType(degree, 4));
}

Mode::Mode(const std::string& name_, const Numeral& n1, const Numeral& n2, const Numeral& n3, const Numeral& n4,
           const Numeral& n5, const Numeral& n6, const Numeral& n7)
    : Scale(name_, {n1, n2, n3, n4, n5, n6, n7})
{
    requireDegrees(getNumerals(), {&Numeral::Degree::first, &Numeral::Degree::second, &Numeral::Degree::third,
                                   &Numeral::Degree::fourth, &Numeral::Degree::fifth, &Numeral::Degree::sixth,
                                   &Numeral::Degree::seventh});
}

// The numerals are adopted as they are, so a mode made this way need not have seven of them; one
// made from Scale::chromatic has twelve.
Mode::Mode(const Scale& scale) : Scale(scale.getName(), scale.getNumerals(), Unchecked{}) {}

DiatonicScale::DiatonicScale(const std::string& name_, const Numeral& n1, const Numeral& n2, const Numeral& n3,
                             const Numeral& n4, const Numeral& n5, const Numeral& n6, const Numeral& n7)
    : Mode(name_, n1, n2, n3, n4, n5, n6, n7)
{
}

DiatonicScale::DiatonicScale(const Scale& scale) : Mode(scale) {}

PentatonicScale::PentatonicScale(const std::string& name_, const Numeral& n1, const Numeral& n2, const Numeral& n3,
                                 const Numeral& n4, const Numeral& n5)
    : Scale(name_, {n1, n2, n3, n4, n5})
{
    // Degrees four and seven are left out, so a five-note scale containing IV is refused.
    requireDegrees(getNumerals(), {&Numeral::Degree::first, &Numeral::Degree::second, &Numeral::Degree::third,
                                   &Numeral::Degree::fifth, &Numeral::Degree::sixth});
}

ChromaticScale::ChromaticScale()
    : Scale("chromatic", {Numeral::I, Numeral::flatII, Numeral::II, Numeral::flatIII, Numeral::III, Numeral::IV,
                          Numeral::sharpIV, Numeral::V, Numeral::flatVI, Numeral::VI, Numeral::flatVII,
                          Numeral::VII})
{
}

KeyType::KeyType(const std::string& name_, const Scale& scale_) : name(name_), scale(scale_) {}

Key::Key(const PitchClass& tonic_, const KeyType& keyType_) : tonic(tonic_), keyType(keyType_) {}

Chord Key::getDiatonicChord(const Numeral::Degree& degree) const
{
    return getChord(keyType.getScale().getDiatonicChord(degree));
}

Chord Key::getChord(const ScaleDegreeChord& scaleDegreeChord) const
{
    // In D major, degree 2 adds a majorSecond to D: the letter becomes E, the target 2 + 2 = 4
    // needs no accidental, and the chord is E with minorSeventh. A tonic without a letter makes
    // the addition throw.
    return Chord(tonic + scaleDegreeChord.getNumeral().getInterval(), scaleDegreeChord.getChordType());
}

} // namespace tavrin::MusicTheory
