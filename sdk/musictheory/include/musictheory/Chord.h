#pragma once

#include <string>
#include <vector>

#include "musictheory/Interval.h"
#include "musictheory/PitchClass.h"

namespace tavrin::MusicTheory {

// A named set of intervals above a root. Chord types compare by their interval
// sets; names play no part in comparisons.
class ChordType
{
public:
    // Validates the list: at least two intervals, none twice, none below the
    // unison, sizes strictly ascending. Throws InvalidArgumentException otherwise.
    ChordType(const std::string& name, const std::vector<Interval>& intervals);
    // A type without intervals and without tests; this is how "N" is built.
    explicit ChordType(const std::string& name);

    const std::string& getName() const { return name; }
    const std::vector<Interval>& getIntervals() const { return intervals; }
    int getNumIntervals() const { return static_cast<int>(intervals.size()); }
    // Throws OutOfRangeException for a position outside 0..getNumIntervals()-1.
    Interval getInterval(int iIndex) const;

    // Interval-set equality.
    bool operator==(const ChordType& other) const;

    bool hasNumber(const Interval::Number& number) const;

    // Family tests; they look at the interval count and the numbers present only.
    bool isTriad() const;
    bool isSixth() const;
    bool isSeventh() const;
    bool isNinth() const;

    // The first registry entry holding the same set of intervals (in any order),
    // or nullptr. An empty list finds "N".
    static const ChordType* findByIntervals(const std::vector<Interval>& intervals);

    // Flag bits of getChordTypes; an entry is kept when any set bit accepts it.
    static constexpr int selectMajorMinor = 1; // "maj", "min"
    static constexpr int selectPower = 2;      // two intervals: "5"
    static constexpr int selectTriads = 4;     // "maj", "min", "dim", "aug"
    static constexpr int selectSuspended = 8;  // "sus2", "sus4"
    static constexpr int selectSixths = 16;    // "maj6", "min6"
    static constexpr int selectSevenths = 32;  // "maj7", "min7", "7", "dim7", "hdim7"
    static constexpr int selectNinths = 64;    // "9", "maj9", "min9"

    // The registry entries accepted by iFlags, in registry order, each once;
    // "N" is never selected.
    static std::vector<const ChordType*> getChordTypes(int iFlags);

    static const ChordType noChord;              // "N"
    static const ChordType power;                // "5"
    static const ChordType major;                // "maj"
    static const ChordType minor;                // "min"
    static const ChordType diminished;           // "dim"
    static const ChordType augmented;            // "aug"
    static const ChordType suspendedSecond;      // "sus2"
    static const ChordType suspendedFourth;      // "sus4"
    static const ChordType majorSeventh;         // "maj7"
    static const ChordType minorSeventh;         // "min7"
    static const ChordType dominantSeventh;      // "7"
    static const ChordType diminishedSeventh;    // "dim7"
    static const ChordType halfDiminishedSeventh; // "hdim7"
    static const ChordType majorSixth;           // "maj6"
    static const ChordType minorSixth;           // "min6"
    static const ChordType dominantNinth;        // "9"
    static const ChordType majorNinth;           // "maj9"
    static const ChordType minorNinth;           // "min9"

    // The 18 constants above, in the order listed (index 0 "N" ... 17 "min9").
    // Lookups and selections walk it in this order, and chord vocabularies built
    // from getChordTypes inherit it. It is filled before main and never changes.
    static const std::vector<const ChordType*> registry;

private:
    std::string name;
    std::vector<Interval> intervals;
};

// A root pitch class with a chord type. Nothing ties the two together: any
// root, the none root included, may go with any type.
class Chord
{
public:
    Chord(const PitchClass& root, const ChordType& type);
    Chord(const Chord&) = default;
    Chord(Chord&&) = default;
    Chord& operator=(const Chord&) = default;
    Chord& operator=(Chord&&) = default;
    virtual ~Chord() = default;

    PitchClass getRoot() const { return root; }
    const ChordType& getType() const { return type; }

    int getNumPitchClasses() const { return type.getNumIntervals(); }
    // The root transposed by the interval at that position.
    // Throws OutOfRangeException outside 0..getNumPitchClasses()-1.
    PitchClass getPitchClass(int iAtIndex) const;

    // "<root>:<type>", or the type's own name ("N") for the no-chord type.
    std::string getName() const;

    // Spelled roots equal and interval sets equal.
    bool operator==(const Chord& other) const { return root == other.root && type == other.type; }

private:
    PitchClass root;
    ChordType type;
};

} // namespace tavrin::MusicTheory
