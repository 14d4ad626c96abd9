#pragma once

namespace tavrin::MusicTheory {

// Folds iValue into iLowerBound..iUpperBound (both inclusive) with a modulo
// that stays non-negative for negative operands: wrapIntoRange(-1, 0, 11) is 11.
// Throws InvalidArgumentException when iUpperBound is below iLowerBound.
int wrapIntoRange(int iValue, int iLowerBound, int iUpperBound);

// The distance between two spelled pitches: an interval number (how many letters
// it spans) together with its size in semitones. Nothing ties the two together.
class Interval
{
public:
    // 0 none, 1 unison, 2 second ... 13 thirteenth; negative values go down.
    class Number
    {
    public:
        explicit Number(int iNumber);
        virtual ~Number() = default;

        int getValue() const { return number; }

        // Letter steps the number spans: unison 0, third 2, octave 7, -3 gives -2.
        int getNumSteps() const;

        // Folds the number into unison..seventh; throws InvalidOperationException
        // on the none number and then leaves the object unchanged.
        void mapToBaseOctave();

        bool operator==(const Number& other) const { return number == other.number; }

        static const Number none;
        static const Number unison;
        static const Number second;
        static const Number third;
        static const Number fourth;
        static const Number fifth;
        static const Number sixth;
        static const Number seventh;
        static const Number octave;
        static const Number ninth;
        static const Number tenth;
        static const Number eleventh;
        static const Number twelfth;
        static const Number thirteenth;

    private:
        int number;
    };

    Interval(const Number& number, int iNumSemitones);
    virtual ~Interval() = default;

    Number getNumber() const { return number; }
    int getNumSemitones() const { return numSemitones; }

    // Equal number and equal size.
    bool operator==(const Interval& other) const
    {
        return number == other.number && numSemitones == other.numSemitones;
    }
    // Orderings compare the size alone: a diminished fourth and a major third
    // are neither less than each other nor equal, but each is <= the other.
    bool operator<(const Interval& other) const { return numSemitones < other.numSemitones; }
    bool operator<=(const Interval& other) const { return numSemitones <= other.numSemitones; }

    // Folds number and size into one octave: (ninth, 14) becomes (second, 2).
    // Throws InvalidOperationException on the none number, leaving the object unchanged.
    void mapToBaseOctave();

    static const Interval unison;
    static const Interval minorSecond;
    static const Interval majorSecond;
    static const Interval minorThird;
    static const Interval majorThird;
    static const Interval diminishedFourth;
    static const Interval perfectFourth;
    static const Interval augmentedFourth;
    static const Interval diminishedFifth;
    static const Interval perfectFifth;
    static const Interval augmentedFifth;
    static const Interval minorSixth;
    static const Interval majorSixth;
    static const Interval diminishedSeventh;
    static const Interval minorSeventh;
    static const Interval majorSeventh;
    static const Interval octave;
    static const Interval minorNinth;
    static const Interval majorNinth;
    static const Interval perfectEleventh;
    static const Interval augmentedEleventh;
    static const Interval minorThirteenth;
    static const Interval majorThirteenth;

private:
    Number number;
    int numSemitones;
};

// A scale step: a degree (1..7) with its distance in semitones (0..11) above the tonic.
class Numeral
{
public:
    class Degree
    {
    public:
        // Throws OutOfRangeException outside 1..7.
        explicit Degree(int iDegree);

        int getValue() const { return value; }
        operator int() const { return value; }

        static const Degree first;
        static const Degree second;
        static const Degree third;
        static const Degree fourth;
        static const Degree fifth;
        static const Degree sixth;
        static const Degree seventh;

    private:
        int value;
    };

    // Throws OutOfRangeException when iNumSemitones lies outside 0..11.
    Numeral(const Degree& degree, int iNumSemitones);
    virtual ~Numeral() = default;

    Degree getDegree() const { return degree; }
    int getNumSemitones() const { return numSemitones; }

    bool operator==(const Numeral& other) const
    {
        return degree.getValue() == other.degree.getValue() && numSemitones == other.numSemitones;
    }

    // The interval from the tonic up to this numeral (number = degree).
    Interval getInterval() const;
    // The interval from this numeral up to `other`, folded into one octave.
    Interval getIntervalTo(const Numeral& other) const;

    static const Numeral I;
    static const Numeral flatII;
    static const Numeral II;
    static const Numeral flatIII;
    static const Numeral III;
    static const Numeral IV;
    static const Numeral sharpIV;
    static const Numeral flatV;
    static const Numeral V;
    static const Numeral flatVI;
    static const Numeral VI;
    static const Numeral flatVII;
    static const Numeral VII;

private:
    Degree degree;
    int numSemitones;
};

} // namespace tavrin::MusicTheory
