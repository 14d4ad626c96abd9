#pragma once

#include <string>
#include <vector>

#include "musictheory/Chord.h"
#include "musictheory/Interval.h"
#include "musictheory/PitchClass.h"

namespace tavrin::MusicTheory {

class ChromaticScale;

// A numeral with the chord type stacked on it.
class ScaleDegreeChord
{
public:
    ScaleDegreeChord(const Numeral& numeral, const ChordType& chordType);

    Numeral getNumeral() const { return numeral; }
    const ChordType& getChordType() const { return chordType; }

private:
    Numeral numeral;
    ChordType chordType;
};

// A named, ordered list of numerals: no numeral twice, sizes strictly ascending.
class Scale
{
public:
    // Throws InvalidArgumentException (argument "numerals") when a numeral
    // occurs twice or the sizes do not ascend strictly.
    Scale(const std::string& name, const std::vector<Numeral>& numerals);
    Scale(const Scale&) = default;
    Scale(Scale&&) = default;
    Scale& operator=(const Scale&) = default;
    Scale& operator=(Scale&&) = default;
    virtual ~Scale() = default;

    const std::string& getName() const { return name; }
    const std::vector<Numeral>& getNumerals() const { return numerals; }
    int getNumNumerals() const { return static_cast<int>(numerals.size()); }
    // Position 0 is the tonic. Throws OutOfRangeException outside 0..count-1.
    Numeral getNumeral(int iIndex) const;

    // The same set of numerals; names play no part.
    bool operator==(const Scale& other) const;

    // The registered chord type built by stacking iCount thirds on the degree
    // (every second numeral, wrapping past degree 7), returned as a copy of the
    // registry's constant. Throws OutOfRangeException ("iIndex") when the stack
    // reaches a position the scale does not have, and InvalidArgumentException
    // when no registered type holds the stacked intervals.
    ChordType getTertianChordType(const Numeral::Degree& degree, int iCount) const;
    // The numeral of the degree with its four-note tertian chord type.
    ScaleDegreeChord getDiatonicChord(const Numeral::Degree& degree) const;

    static const ChromaticScale chromatic;

protected:
    struct Unchecked
    {
    };
    Scale(const std::string& name, const std::vector<Numeral>& numerals, Unchecked);

private:
    std::string name;
    std::vector<Numeral> numerals;
};

// Seven numerals of the degrees 1 to 7 in order.
class Mode : public Scale
{
public:
    // Scale validation, then InvalidArgumentException() unless the degrees are 1..7 in order.
    Mode(const std::string& name, const Numeral& n1, const Numeral& n2, const Numeral& n3, const Numeral& n4,
         const Numeral& n5, const Numeral& n6, const Numeral& n7);

    static const Mode ionian;
    static const Mode dorian;
    static const Mode phrygian;
    static const Mode lydian;
    static const Mode mixolydian;
    static const Mode aeolian;
    static const Mode locrian;

protected:
    explicit Mode(const Scale& scale); // copies without any test
};

// A mode that a key type carries.
class DiatonicScale : public Mode
{
public:
    DiatonicScale(const std::string& name, const Numeral& n1, const Numeral& n2, const Numeral& n3,
                  const Numeral& n4, const Numeral& n5, const Numeral& n6, const Numeral& n7);
    // Copies name and numerals of any scale without any test.
    explicit DiatonicScale(const Scale& scale);

    static const DiatonicScale major;         // "maj"
    static const DiatonicScale minor;         // "min"
    static const DiatonicScale harmonicMinor; // "harmmin"
    static const DiatonicScale melodicMinor;  // "melomin"

    // major, minor, harmonicMinor, melodicMinor.
    static const std::vector<const DiatonicScale*> list;
};

// Five numerals of the degrees 1, 2, 3, 5 and 6 in order.
class PentatonicScale : public Scale
{
public:
    // Scale validation, then InvalidArgumentException() unless the degrees are 1, 2, 3, 5, 6.
    PentatonicScale(const std::string& name, const Numeral& n1, const Numeral& n2, const Numeral& n3,
                    const Numeral& n4, const Numeral& n5);

    static const PentatonicScale major; // "pentMaj"
    static const PentatonicScale minor; // "pentMin"
};

// "chromatic": the twelve numerals of 0 to 11 semitones (6 semitones is sharp IV).
class ChromaticScale : public Scale
{
public:
    ChromaticScale();
};

// A named diatonic scale.
class KeyType
{
public:
    // Copies the scale as a DiatonicScale, without any test.
    KeyType(const std::string& name, const Scale& scale);

    const std::string& getName() const { return name; }
    const DiatonicScale& getScale() const { return scale; }

    // Names equal byte for byte and scales equal.
    bool operator==(const KeyType& other) const { return name == other.name && scale == other.scale; }

    static const KeyType major; // "maj", DiatonicScale::major
    static const KeyType minor; // "min", DiatonicScale::minor

private:
    std::string name;
    DiatonicScale scale;
};

// A tonic with a key type.
class Key
{
public:
    Key(const PitchClass& tonic, const KeyType& keyType);
    Key(const Key&) = default;
    Key(Key&&) = default;
    Key& operator=(const Key&) = default;
    Key& operator=(Key&&) = default;
    virtual ~Key() = default;

    PitchClass getTonic() const { return tonic; }
    const KeyType& getKeyType() const { return keyType; }

    // The four-note chord on the degree: in C major, degree 5 is G:7.
    Chord getDiatonicChord(const Numeral::Degree& degree) const;
    // The chord rooted on the tonic transposed by the record's numeral.
    Chord getChord(const ScaleDegreeChord& scaleDegreeChord) const;

private:
    PitchClass tonic;
    KeyType keyType;
};

} // namespace tavrin::MusicTheory
