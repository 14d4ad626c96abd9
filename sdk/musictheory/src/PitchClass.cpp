/*
 * Spells notes as a letter plus a signed accidental and works out their semitone within an octave.
 * Adding an interval moves the letter by the interval's steps first, then derives the accidental
 * that makes the semitones agree. A missing letter has staff position -1 and also reports -1
 * semitones, while arithmetic on it throws.
 */
#include "musictheory/PitchClass.h"

#include "musictheory/Exceptions.h"
#include "Wrap.h"

namespace tavrin::MusicTheory {

AlphabeticPitchClass::AlphabeticPitchClass(int iStaffPosition) : staffPosition(iStaffPosition)
{
    if (iStaffPosition < -1 || iStaffPosition >= detail::kNumLetters)
        throw OutOfRangeException("iStaffPosition", "");
}

int AlphabeticPitchClass::getNumSemitones() const
{
    static constexpr int kSemitones[detail::kNumLetters] = {0, 2, 4, 5, 7, 9, 11};
    if (staffPosition == -1)
        return -1;
    if (staffPosition < 0 || staffPosition >= detail::kNumLetters)
        throw InternalErrorException("");
    // The gaps in the table are two semitones except from E to F, 4 to 5; B to C closes the octave
    // with one as well.
    return kSemitones[staffPosition];
}

std::string AlphabeticPitchClass::getName() const
{
    static constexpr const char* kNames[detail::kNumLetters] = {"C", "D", "E", "F", "G", "A", "B"};
    if (staffPosition == -1)
        return "none";
    if (staffPosition < 0 || staffPosition >= detail::kNumLetters)
        throw InternalErrorException("");
    return kNames[staffPosition];
}

AlphabeticPitchClass AlphabeticPitchClass::operator+(int iSteps) const
{
    if (*this == none)
        throw InvalidOperationException("Operation is not defined on AlphabeticPitchClass::none.");
    return AlphabeticPitchClass(
        detail::wrap(static_cast<long long>(staffPosition) + iSteps, 0, detail::kNumLetters - 1));
}

PitchClass::PitchClass() : letter(AlphabeticPitchClass::none), accidental(0) {}

PitchClass::PitchClass(const AlphabeticPitchClass& letter_, int iAccidental) : letter(letter_), accidental(iAccidental)
{
}

int PitchClass::getNumSemitones() const
{
    const int letterSemitones = letter.getNumSemitones();
    if (letterSemitones < 0)
        return -1; // no letter, no pitch class to fold
    // C flat gives 0 - 1 = -1, which folds to 11, so a pitch class with a letter never returns the
    // -1 that marks none.
    return detail::wrap(static_cast<long long>(letterSemitones) + accidental, 0, 11);
}

std::string PitchClass::getName() const
{
    std::string name = letter.getName();
    // Count in 64 bits: the magnitude of the most negative int does not fit an int.
    const long long count = accidental < 0 ? -static_cast<long long>(accidental) : accidental;
    name.append(static_cast<std::size_t>(count), accidental < 0 ? 'b' : '#');
    return name;
}

PitchClass PitchClass::operator+(const Interval& interval) const
{
    // D plus majorThird: two steps lead to F, the target is 2 + 4 = 6, and 6 - 5 = 1 makes it F
    // sharp. Without a letter the addition throws here, before the -1 can enter the sum.
    const AlphabeticPitchClass newLetter = letter + interval.getNumber().getNumSteps();
    const int target = detail::wrap(
        static_cast<long long>(letter.getNumSemitones()) + interval.getNumSemitones() + accidental, 0, 11);
    // The window -5..6 keeps the spelling near the letter when the distance
    // crosses the octave: C + (unison, 11) is C flat, not C with eleven sharps.
    const int newAccidental = detail::wrap(target - newLetter.getNumSemitones(), -5, 6);
    return PitchClass(newLetter, newAccidental);
}

Pitch::Pitch(const PitchClass& pitchClass_, int iOctave) : pitchClass(pitchClass_), octave(iOctave)
{
    if (iOctave < -1)
        throw InvalidArgumentException("iOctave", "'iOctave' is smaller than -1");
}

Clef::Clef(const Pitch& referencePitch_, int iLine) : referencePitch(referencePitch_), line(iLine), numLines(5) {}

} // namespace tavrin::MusicTheory
