/*
 * Pins down the small value types that carry results out of the chord engine: the index pairs
 * behind chords and keys, the names given to them, and the memory layout of a beat record. A chord
 * can be built from two indices or from a music theory chord, and the two ways reject bad values
 * at different times. Bad indices throw at construction, while a music theory chord outside the
 * tables is held and throws once its index is asked for.
 */
#include "Sorvi/SorviGlobals.h"

#include "musictheory/MusicTheory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using SorviGlobals::Chord;
using SorviGlobals::Key;
namespace MT = tavrin::MusicTheory;

namespace {
// Takes a plain function pointer, so only lambdas without captures fit. Other exception types pass
// through and fail the calling test.
std::string invalidArgumentText(void (*f)())
{
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "nothing thrown";
}
} // namespace

TEST(SorviGlobals, ChordNamesAndIndices)
{
    EXPECT_EQ(Chord().getName(), "N");
    EXPECT_EQ(Chord(-1, 0).getName(), "N");
    EXPECT_EQ(Chord(1, 8).getName(), "C#:min7");
    EXPECT_EQ(Chord(11, 12).getName(), "B:maj6");
    EXPECT_EQ(Chord(9, 1).getName(), "A:maj");

    // Every table entry comes back as itself.
    for (int type = 1; type < 14; ++type)
        for (int root = 0; root < 12; ++root) {
            const Chord chord(root, type);
            EXPECT_EQ(chord.getRoot(), root);
            EXPECT_EQ(chord.getChordType(), type);
        }
    EXPECT_EQ(Chord().getRoot(), -1);
    EXPECT_EQ(Chord().getChordType(), 0);
}

TEST(SorviGlobals, OutOfTableIndicesThrow)
{
    EXPECT_EQ(invalidArgumentText([] { Chord(12, 1); }), "pitchClass");
    EXPECT_EQ(invalidArgumentText([] { Chord(-2, 1); }), "pitchClass");
    EXPECT_EQ(invalidArgumentText([] { Chord(0, 14); }), "chordType");
    EXPECT_EQ(invalidArgumentText([] { Chord(12, 14); }), "chordType"); // the type is tested first
    EXPECT_EQ(invalidArgumentText([] { Key(0, 2); }), "keyType");
    // Both arguments are out of range here, so the message shows that keys, like chords, have
    // their type tested before their root.
    EXPECT_EQ(invalidArgumentText([] { Key(12, 5); }), "keyType");
    EXPECT_EQ(invalidArgumentText([] { Key(12, 1); }), "pitchClass");

    // Spellings and types outside the tables.
    EXPECT_EQ(invalidArgumentText([] { Chord(MT::Chord(MT::PitchClass::DFlat, MT::ChordType::major)).getRoot(); }),
              "pitchClass");
    EXPECT_EQ(invalidArgumentText([] { Chord(MT::Chord(MT::PitchClass::C, MT::ChordType::power)).getChordType(); }),
              "chordType");
}

TEST(SorviGlobals, ChordEqualityAndCopies)
{
    const Chord a(9, 2);
    EXPECT_EQ(a, Chord(9, 2));
    EXPECT_NE(a, Chord(9, 1));
    EXPECT_NE(a, Chord(0, 2));
    // D flat has no root index, so equality has to work without getRoot, which would throw here.
    EXPECT_NE(Chord(MT::Chord(MT::PitchClass::DFlat, MT::ChordType::major)), Chord(1, 1));

    Chord b = a;
    EXPECT_EQ(b.getName(), "A:min");
    b = Chord(2, 9);
    EXPECT_EQ(b.getName(), "D:7");
    EXPECT_EQ(a.getName(), "A:min"); // copies do not share
    b = b;
    EXPECT_EQ(b.getName(), "D:7");

    // The segment holds its candidates in a list, so a copy must duplicate that list for the
    // change below to leave it alone.
    SorviGlobals::ChordSegment segment{1.5f, Chord(4, 1), 0.5f, {{Chord(4, 2), 0.25f}}};
    const SorviGlobals::ChordSegment copy = segment;
    segment.candidates[0].chord = Chord(0, 1);
    EXPECT_EQ(copy.candidates[0].chord.getName(), "E:min");
}

TEST(SorviGlobals, Keys)
{
    const Key none;
    EXPECT_EQ(none.getTonic(), -1);
    EXPECT_EQ(none.getKeyType(), 0);
    const Key aMinor(9, 1);
    const Key copy = aMinor;
    EXPECT_EQ(copy.getTonic(), 9);
    EXPECT_EQ(copy.getKeyType(), 1);
}

TEST(SorviGlobals, BeatRecordLayout)
{
    // These are checked at compile time: three fields of four bytes each, with no padding.
    static_assert(sizeof(SorviGlobals::Beat) == 12);
    static_assert(offsetof(SorviGlobals::Beat, fTime) == 0);
    static_assert(offsetof(SorviGlobals::Beat, iBeatInBar) == 4);
    static_assert(offsetof(SorviGlobals::Beat, iBeatsPerBar) == 8);
}
