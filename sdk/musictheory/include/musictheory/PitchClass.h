#pragma once

#include <string>
#include <vector>

#include "musictheory/Interval.h"

namespace tavrin::MusicTheory {

// A letter (staff position): -1 none, 0 C, 1 D, 2 E, 3 F, 4 G, 5 A, 6 B.
class AlphabeticPitchClass
{
public:
    // Throws OutOfRangeException outside -1..6.
    explicit AlphabeticPitchClass(int iStaffPosition);
    virtual ~AlphabeticPitchClass() = default;

    int getStaffPosition() const { return staffPosition; }

    // Semitones above C (C 0 ... B 11), -1 for none.
    int getNumSemitones() const;
    // "C" ... "B", "none" for the none letter.
    std::string getName() const;

    // The letter iSteps letters higher (lower when negative), wrapping within
    // the octave: B + 1 is C. Throws InvalidOperationException on none.
    AlphabeticPitchClass operator+(int iSteps) const;

    bool operator==(const AlphabeticPitchClass& other) const { return staffPosition == other.staffPosition; }

    static const AlphabeticPitchClass none;
    static const AlphabeticPitchClass C;
    static const AlphabeticPitchClass D;
    static const AlphabeticPitchClass E;
    static const AlphabeticPitchClass F;
    static const AlphabeticPitchClass G;
    static const AlphabeticPitchClass A;
    static const AlphabeticPitchClass B;

    // none, C, D, E, F, G, A, B.
    static const std::vector<const AlphabeticPitchClass*> list;

private:
    int staffPosition;
};

// A spelled pitch class: a letter raised by `accidental` semitones (negative for
// flats). C sharp and D flat share a semitone value but are different pitch classes.
class PitchClass
{
public:
    // The none letter with accidental 0.
    PitchClass();
    PitchClass(const AlphabeticPitchClass& letter, int iAccidental);
    virtual ~PitchClass() = default;

    AlphabeticPitchClass getLetter() const { return letter; }
    int getAccidental() const { return accidental; }

    // Spelled equality: letter and accidental.
    bool operator==(const PitchClass& other) const
    {
        return letter == other.letter && accidental == other.accidental;
    }

    // Semitones above C in 0..11 (C flat 11, B sharp 0); -1 for a pitch class
    // whose letter is none.
    int getNumSemitones() const;
    // Letter name followed by one "b" per flat or one "#" per sharp.
    std::string getName() const;

    // The pitch class `interval` above, spelled after the interval's number:
    // C + augmented fourth is F sharp, C + diminished fifth is G flat.
    // Throws InvalidOperationException when the letter is none.
    PitchClass operator+(const Interval& interval) const;

    static const PitchClass none;
    static const PitchClass CDoubleFlat, CFlat, C, CSharp, CDoubleSharp;
    static const PitchClass DDoubleFlat, DFlat, D, DSharp, DDoubleSharp;
    static const PitchClass EDoubleFlat, EFlat, E, ESharp, EDoubleSharp;
    static const PitchClass FDoubleFlat, FFlat, F, FSharp, FDoubleSharp;
    static const PitchClass GDoubleFlat, GFlat, G, GSharp, GDoubleSharp;
    static const PitchClass ADoubleFlat, AFlat, A, ASharp, ADoubleSharp;
    static const PitchClass BDoubleFlat, BFlat, B, BSharp, BDoubleSharp;

private:
    AlphabeticPitchClass letter;
    int accidental;
};

// A pitch class in an octave (octave -1 or higher).
class Pitch
{
public:
    // Throws InvalidArgumentException when iOctave is below -1.
    Pitch(const PitchClass& pitchClass, int iOctave);
    Pitch(const Pitch& other) = default;
    Pitch& operator=(const Pitch& other) = default;
    virtual ~Pitch() = default;

    PitchClass getPitchClass() const { return pitchClass; }
    int getOctave() const { return octave; }

    static const Pitch C4;
    static const Pitch F3;
    static const Pitch G4;

private:
    PitchClass pitchClass;
    int octave;
};

// A reference pitch placed on a line of a five-line staff (bottom line 0).
class Clef
{
public:
    Clef(const Pitch& referencePitch, int iLine);

    const Pitch& getReferencePitch() const { return referencePitch; }
    int getLine() const { return line; }
    int getNumLines() const { return numLines; }

    static const Clef frenchViolin;
    static const Clef treble;
    static const Clef soprano;
    static const Clef mezzoSoprano;
    static const Clef alto;
    static const Clef tenor;
    static const Clef baritoneC;
    static const Clef baritoneF;
    static const Clef bass;
    static const Clef subBass;

private:
    Pitch referencePitch;
    int line;
    int numLines;
};

} // namespace tavrin::MusicTheory
