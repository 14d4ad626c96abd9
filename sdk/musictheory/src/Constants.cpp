// Every named music-theory constant, in one translation unit so that they are
// built in the order written here: each copies its parts from constants defined
// above it, and the validating constructors compare against earlier ones
// (chord types against Interval::unison, modes against the degrees).
// They are destroyed at exit in the reverse order.
//
// No other translation unit of this library has static initialisers that read
// them. On GCC and Clang they are also given an early initialisation priority,
// so that they already stand when ordinary static initialisers elsewhere in the
// program run.

#include "musictheory/Chord.h"
#include "musictheory/Interval.h"
#include "musictheory/PitchClass.h"
#include "musictheory/Scale.h"

#if defined(__GNUC__)
// GCC accepts 101 to 65535 here and builds lower numbers first; objects without the attribute come
// last. Every constant carries the same 200, so inside this file definition order still decides.
#define MUSICTHEORY_CONSTANT [[gnu::init_priority(200)]]
#else
#define MUSICTHEORY_CONSTANT
#endif

namespace tavrin::MusicTheory {

// 1. The two address lists, before the objects they point to.
const std::vector<const AlphabeticPitchClass*> AlphabeticPitchClass::list MUSICTHEORY_CONSTANT = {
    &AlphabeticPitchClass::none, &AlphabeticPitchClass::C, &AlphabeticPitchClass::D, &AlphabeticPitchClass::E,
    &AlphabeticPitchClass::F,    &AlphabeticPitchClass::G, &AlphabeticPitchClass::A, &AlphabeticPitchClass::B};

// The address of a static object may be taken before it is constructed, so the list can come
// first; reading through a pointer has to wait for section 6. Being built before the chord types,
// the list is also destroyed after them.
const std::vector<const ChordType*> ChordType::registry MUSICTHEORY_CONSTANT = {
    &ChordType::noChord,           &ChordType::power,
    &ChordType::major,             &ChordType::minor,
    &ChordType::diminished,        &ChordType::augmented,
    &ChordType::suspendedSecond,   &ChordType::suspendedFourth,
    &ChordType::majorSeventh,      &ChordType::minorSeventh,
    &ChordType::dominantSeventh,   &ChordType::diminishedSeventh,
    &ChordType::halfDiminishedSeventh, &ChordType::majorSixth,
    &ChordType::minorSixth,        &ChordType::dominantNinth,
    &ChordType::majorNinth,        &ChordType::minorNinth};

// 2. Interval numbers.
const Interval::Number Interval::Number::none MUSICTHEORY_CONSTANT(0);
// Numbers count both end letters, so a unison is 1 and spans no step; getNumSteps() subtracts that
// one.
const Interval::Number Interval::Number::unison MUSICTHEORY_CONSTANT(1);
const Interval::Number Interval::Number::second MUSICTHEORY_CONSTANT(2);
const Interval::Number Interval::Number::third MUSICTHEORY_CONSTANT(3);
const Interval::Number Interval::Number::fourth MUSICTHEORY_CONSTANT(4);
const Interval::Number Interval::Number::fifth MUSICTHEORY_CONSTANT(5);
const Interval::Number Interval::Number::sixth MUSICTHEORY_CONSTANT(6);
const Interval::Number Interval::Number::seventh MUSICTHEORY_CONSTANT(7);
const Interval::Number Interval::Number::octave MUSICTHEORY_CONSTANT(8);
// Beyond the octave, folding takes seven off the number: 9 is eight steps, which wraps to one
// step, a second.
const Interval::Number Interval::Number::ninth MUSICTHEORY_CONSTANT(9);
const Interval::Number Interval::Number::tenth MUSICTHEORY_CONSTANT(10);
const Interval::Number Interval::Number::eleventh MUSICTHEORY_CONSTANT(11);
const Interval::Number Interval::Number::twelfth MUSICTHEORY_CONSTANT(12);
const Interval::Number Interval::Number::thirteenth MUSICTHEORY_CONSTANT(13);

// 3. Intervals, ascending by size.
const Interval Interval::unison MUSICTHEORY_CONSTANT(Number::unison, 0);
// The second argument counts semitones, independently of the number: both seconds move the letter
// by one step, and from C they give D flat and D.
const Interval Interval::minorSecond MUSICTHEORY_CONSTANT(Number::second, 1);
const Interval Interval::majorSecond MUSICTHEORY_CONSTANT(Number::second, 2);
const Interval Interval::minorThird MUSICTHEORY_CONSTANT(Number::third, 3);
const Interval Interval::majorThird MUSICTHEORY_CONSTANT(Number::third, 4);
// Four semitones like majorThird, but three letter steps instead of two: added to C it gives F
// flat, since 4 - 5 = -1, where majorThird gives E.
const Interval Interval::diminishedFourth MUSICTHEORY_CONSTANT(Number::fourth, 4);
const Interval Interval::perfectFourth MUSICTHEORY_CONSTANT(Number::fourth, 5);
const Interval Interval::augmentedFourth MUSICTHEORY_CONSTANT(Number::fourth, 6);
const Interval Interval::diminishedFifth MUSICTHEORY_CONSTANT(Number::fifth, 6);
const Interval Interval::perfectFifth MUSICTHEORY_CONSTANT(Number::fifth, 7);
const Interval Interval::augmentedFifth MUSICTHEORY_CONSTANT(Number::fifth, 8);
const Interval Interval::minorSixth MUSICTHEORY_CONSTANT(Number::sixth, 8);
const Interval Interval::majorSixth MUSICTHEORY_CONSTANT(Number::sixth, 9);
// From C the letter is B, and 9 - 11 = -2 makes it B double flat, whereas majorSixth with the same
// nine semitones gives A.
const Interval Interval::diminishedSeventh MUSICTHEORY_CONSTANT(Number::seventh, 9);
const Interval Interval::minorSeventh MUSICTHEORY_CONSTANT(Number::seventh, 10);
const Interval Interval::majorSeventh MUSICTHEORY_CONSTANT(Number::seventh, 11);
const Interval Interval::octave MUSICTHEORY_CONSTANT(Number::octave, 12);
// mapToBaseOctave() takes off twelve semitones along with seven letters: (ninth, 13) becomes
// (second, 1), the same as minorSecond.
const Interval Interval::minorNinth MUSICTHEORY_CONSTANT(Number::ninth, 13);
const Interval Interval::majorNinth MUSICTHEORY_CONSTANT(Number::ninth, 14);
const Interval Interval::perfectEleventh MUSICTHEORY_CONSTANT(Number::eleventh, 17);
const Interval Interval::augmentedEleventh MUSICTHEORY_CONSTANT(Number::eleventh, 18);
const Interval Interval::minorThirteenth MUSICTHEORY_CONSTANT(Number::thirteenth, 20);
const Interval Interval::majorThirteenth MUSICTHEORY_CONSTANT(Number::thirteenth, 21);

// 4. Letters.
const AlphabeticPitchClass AlphabeticPitchClass::none MUSICTHEORY_CONSTANT(-1);
// Staff positions run from 0 at C to 6 at B and index the semitone and name tables directly, so
// renumbering a letter means reordering those tables.
const AlphabeticPitchClass AlphabeticPitchClass::C MUSICTHEORY_CONSTANT(0);
const AlphabeticPitchClass AlphabeticPitchClass::D MUSICTHEORY_CONSTANT(1);
const AlphabeticPitchClass AlphabeticPitchClass::E MUSICTHEORY_CONSTANT(2);
const AlphabeticPitchClass AlphabeticPitchClass::F MUSICTHEORY_CONSTANT(3);
const AlphabeticPitchClass AlphabeticPitchClass::G MUSICTHEORY_CONSTANT(4);
const AlphabeticPitchClass AlphabeticPitchClass::A MUSICTHEORY_CONSTANT(5);
const AlphabeticPitchClass AlphabeticPitchClass::B MUSICTHEORY_CONSTANT(6);

// 5. Pitch classes: none, then double flat to double sharp of each letter.
const PitchClass PitchClass::none MUSICTHEORY_CONSTANT(AlphabeticPitchClass::none, 0);

// The ## operator pastes the letter onto each suffix, so the argument has to be a bare letter that
// also names an AlphabeticPitchClass constant. The number is the signed count of accidentals,
// negative for flats.
#define MUSICTHEORY_PITCH_CLASSES(L)                                                                  \
    const PitchClass PitchClass::L##DoubleFlat MUSICTHEORY_CONSTANT(AlphabeticPitchClass::L, -2);      \
    const PitchClass PitchClass::L##Flat MUSICTHEORY_CONSTANT(AlphabeticPitchClass::L, -1);            \
    const PitchClass PitchClass::L MUSICTHEORY_CONSTANT(AlphabeticPitchClass::L, 0);                   \
    const PitchClass PitchClass::L##Sharp MUSICTHEORY_CONSTANT(AlphabeticPitchClass::L, 1);            \
    const PitchClass PitchClass::L##DoubleSharp MUSICTHEORY_CONSTANT(AlphabeticPitchClass::L, 2);

// Different spellings stay separate objects even where the sound agrees: B sharp folds 11 + 1 = 12
// to 0, the semitone of C, and C flat folds -1 to 11, that of B.
MUSICTHEORY_PITCH_CLASSES(C)
MUSICTHEORY_PITCH_CLASSES(D)
MUSICTHEORY_PITCH_CLASSES(E)
MUSICTHEORY_PITCH_CLASSES(F)
MUSICTHEORY_PITCH_CLASSES(G)
MUSICTHEORY_PITCH_CLASSES(A)
MUSICTHEORY_PITCH_CLASSES(B)

#undef MUSICTHEORY_PITCH_CLASSES

// 6. Chord types, in registry order.
const ChordType ChordType::noChord MUSICTHEORY_CONSTANT("N");
// Without a third it is neither major nor minor. Like the chords below, its list starts with the
// unison, which stands for the root.
const ChordType ChordType::power MUSICTHEORY_CONSTANT("5", {Interval::unison, Interval::perfectFifth});
const ChordType ChordType::major MUSICTHEORY_CONSTANT(
    "maj", {Interval::unison, Interval::majorThird, Interval::perfectFifth});
const ChordType ChordType::minor MUSICTHEORY_CONSTANT(
    "min", {Interval::unison, Interval::minorThird, Interval::perfectFifth});
// Two minor thirds on top of each other, 3 + 3 = 6, spelled as a fifth; the triad on the seventh
// degree of a major scale comes out like this.
const ChordType ChordType::diminished MUSICTHEORY_CONSTANT(
    "dim", {Interval::unison, Interval::minorThird, Interval::diminishedFifth});
const ChordType ChordType::augmented MUSICTHEORY_CONSTANT(
    "aug", {Interval::unison, Interval::majorThird, Interval::augmentedFifth});
const ChordType ChordType::suspendedSecond MUSICTHEORY_CONSTANT(
    "sus2", {Interval::unison, Interval::majorSecond, Interval::perfectFifth});
// On C this is C F G, the same notes as suspendedSecond on F; only the root tells them apart.
const ChordType ChordType::suspendedFourth MUSICTHEORY_CONSTANT(
    "sus4", {Interval::unison, Interval::perfectFourth, Interval::perfectFifth});
const ChordType ChordType::majorSeventh MUSICTHEORY_CONSTANT(
    "maj7", {Interval::unison, Interval::majorThird, Interval::perfectFifth, Interval::majorSeventh});
const ChordType ChordType::minorSeventh MUSICTHEORY_CONSTANT(
    "min7", {Interval::unison, Interval::minorThird, Interval::perfectFifth, Interval::minorSeventh});
const ChordType ChordType::dominantSeventh MUSICTHEORY_CONSTANT(
    "7", {Interval::unison, Interval::majorThird, Interval::perfectFifth, Interval::minorSeventh});
// Found on the seventh degree of harmonicMinor, where VII up to flatVI is 8 - 11 = -3, folded to
// 9, with number seven and not six.
const ChordType ChordType::diminishedSeventh MUSICTHEORY_CONSTANT(
    "dim7", {Interval::unison, Interval::minorThird, Interval::diminishedFifth, Interval::diminishedSeventh});
const ChordType ChordType::halfDiminishedSeventh MUSICTHEORY_CONSTANT(
    "hdim7", {Interval::unison, Interval::minorThird, Interval::diminishedFifth, Interval::minorSeventh});
// C E G A holds the same notes as a minorSeventh on A, so the choice of root separates the two.
const ChordType ChordType::majorSixth MUSICTHEORY_CONSTANT(
    "maj6", {Interval::unison, Interval::majorThird, Interval::perfectFifth, Interval::majorSixth});
const ChordType ChordType::minorSixth MUSICTHEORY_CONSTANT(
    "min6", {Interval::unison, Interval::minorThird, Interval::perfectFifth, Interval::majorSixth});
// The ninth is kept at its full 14 semitones; folded by mapToBaseOctave() it would become
// majorSecond.
const ChordType ChordType::dominantNinth MUSICTHEORY_CONSTANT(
    "9", {Interval::unison, Interval::majorThird, Interval::perfectFifth, Interval::minorSeventh,
          Interval::majorNinth});
const ChordType ChordType::majorNinth MUSICTHEORY_CONSTANT(
    "maj9", {Interval::unison, Interval::majorThird, Interval::perfectFifth, Interval::majorSeventh,
             Interval::majorNinth});
const ChordType ChordType::minorNinth MUSICTHEORY_CONSTANT(
    "min9", {Interval::unison, Interval::minorThird, Interval::perfectFifth, Interval::minorSeventh,
             Interval::majorNinth});

// 7. Degrees.
const Numeral::Degree Numeral::Degree::first MUSICTHEORY_CONSTANT(1);
const Numeral::Degree Numeral::Degree::second MUSICTHEORY_CONSTANT(2);
const Numeral::Degree Numeral::Degree::third MUSICTHEORY_CONSTANT(3);
const Numeral::Degree Numeral::Degree::fourth MUSICTHEORY_CONSTANT(4);
const Numeral::Degree Numeral::Degree::fifth MUSICTHEORY_CONSTANT(5);
const Numeral::Degree Numeral::Degree::sixth MUSICTHEORY_CONSTANT(6);
// The last value the constructor takes; 8 would throw, and an exception that leaves a static
// initialiser ends the program through std::terminate.
const Numeral::Degree Numeral::Degree::seventh MUSICTHEORY_CONSTANT(7);

// 8. Numerals.
const Numeral Numeral::I MUSICTHEORY_CONSTANT(Degree::first, 0);
// The degree decides the letter and the second argument the distance above the tonic in semitones:
// (second, 1) in the key of C becomes D flat.
const Numeral Numeral::flatII MUSICTHEORY_CONSTANT(Degree::second, 1);
const Numeral Numeral::II MUSICTHEORY_CONSTANT(Degree::second, 2);
const Numeral Numeral::flatIII MUSICTHEORY_CONSTANT(Degree::third, 3);
const Numeral Numeral::III MUSICTHEORY_CONSTANT(Degree::third, 4);
const Numeral Numeral::IV MUSICTHEORY_CONSTANT(Degree::fourth, 5);
const Numeral Numeral::sharpIV MUSICTHEORY_CONSTANT(Degree::fourth, 6);
// Same six semitones as sharpIV on another degree. A checked scale can hold just one of the two,
// since its semitones must rise strictly.
const Numeral Numeral::flatV MUSICTHEORY_CONSTANT(Degree::fifth, 6);
const Numeral Numeral::V MUSICTHEORY_CONSTANT(Degree::fifth, 7);
const Numeral Numeral::flatVI MUSICTHEORY_CONSTANT(Degree::sixth, 8);
const Numeral Numeral::VI MUSICTHEORY_CONSTANT(Degree::sixth, 9);
const Numeral Numeral::flatVII MUSICTHEORY_CONSTANT(Degree::seventh, 10);
const Numeral Numeral::VII MUSICTHEORY_CONSTANT(Degree::seventh, 11);

// 9. Modes.
const Mode Mode::ionian MUSICTHEORY_CONSTANT(
    "ionian", Numeral::I, Numeral::II, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI, Numeral::VII);
// The major scale started on II: 2 4 5 7 9 11 12 less 2 gives 0 2 3 5 7 9 10.
const Mode Mode::dorian MUSICTHEORY_CONSTANT(
    "dorian", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::IV, Numeral::V, Numeral::VI, Numeral::flatVII);
const Mode Mode::phrygian MUSICTHEORY_CONSTANT("phrygian", Numeral::I, Numeral::flatII, Numeral::flatIII,
                                               Numeral::IV, Numeral::V, Numeral::flatVI, Numeral::flatVII);
// The raised fourth has to be sharpIV: flatV has the same size but the wrong degree for the fourth
// place and would be refused.
const Mode Mode::lydian MUSICTHEORY_CONSTANT(
    "lydian", Numeral::I, Numeral::II, Numeral::III, Numeral::sharpIV, Numeral::V, Numeral::VI, Numeral::VII);
const Mode Mode::mixolydian MUSICTHEORY_CONSTANT(
    "mixolydian", Numeral::I, Numeral::II, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI, Numeral::flatVII);
// Holds the same numerals as DiatonicScale::minor, and Scale's comparison ignores names, so it
// treats the two as equal.
const Mode Mode::aeolian MUSICTHEORY_CONSTANT("aeolian", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::IV,
                                              Numeral::V, Numeral::flatVI, Numeral::flatVII);
const Mode Mode::locrian MUSICTHEORY_CONSTANT("locrian", Numeral::I, Numeral::flatII, Numeral::flatIII,
                                              Numeral::IV, Numeral::flatV, Numeral::flatVI, Numeral::flatVII);

// 10. Diatonic scales.
const DiatonicScale DiatonicScale::major MUSICTHEORY_CONSTANT(
    "maj", Numeral::I, Numeral::II, Numeral::III, Numeral::IV, Numeral::V, Numeral::VI, Numeral::VII);
const DiatonicScale DiatonicScale::minor MUSICTHEORY_CONSTANT(
    "min", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::IV, Numeral::V, Numeral::flatVI, Numeral::flatVII);
// The raised seventh leaves a gap of 11 - 8 = 3 semitones after flatVI. On the first degree, four
// stacked notes give 0, 3, 7, 11, a set none of the chord types above has.
const DiatonicScale DiatonicScale::harmonicMinor MUSICTHEORY_CONSTANT(
    "harmmin", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::IV, Numeral::V, Numeral::flatVI, Numeral::VII);
const DiatonicScale DiatonicScale::melodicMinor MUSICTHEORY_CONSTANT(
    "melomin", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::IV, Numeral::V, Numeral::VI, Numeral::VII);

// 11. Pentatonic scales.
const PentatonicScale PentatonicScale::major MUSICTHEORY_CONSTANT(
    "pentMaj", Numeral::I, Numeral::II, Numeral::III, Numeral::V, Numeral::VI);
const PentatonicScale PentatonicScale::minor MUSICTHEORY_CONSTANT(
    "pentMin", Numeral::I, Numeral::II, Numeral::flatIII, Numeral::V, Numeral::flatVI);

// 12. The chromatic scale.
const ChromaticScale Scale::chromatic MUSICTHEORY_CONSTANT;

// 13. Key types.
const KeyType KeyType::major MUSICTHEORY_CONSTANT("maj", DiatonicScale::major);
// Built on the natural minor, so the chord on its fifth degree is a minorSeventh: V to flatVII is
// 3 semitones, not the 4 that harmonicMinor would give.
const KeyType KeyType::minor MUSICTHEORY_CONSTANT("min", DiatonicScale::minor);

// 14. Pitches.
const Pitch Pitch::G4 MUSICTHEORY_CONSTANT(PitchClass::G, 4);
const Pitch Pitch::C4 MUSICTHEORY_CONSTANT(PitchClass::C, 4);
const Pitch Pitch::F3 MUSICTHEORY_CONSTANT(PitchClass::F, 3);

// 15. Clefs.
const Clef Clef::frenchViolin MUSICTHEORY_CONSTANT(Pitch::G4, 0);
// Lines count from 0 at the bottom of a five-line staff, so G4 on 1 is the second line up.
const Clef Clef::treble MUSICTHEORY_CONSTANT(Pitch::G4, 1);
const Clef Clef::soprano MUSICTHEORY_CONSTANT(Pitch::C4, 0);
const Clef Clef::mezzoSoprano MUSICTHEORY_CONSTANT(Pitch::C4, 1);
const Clef Clef::alto MUSICTHEORY_CONSTANT(Pitch::C4, 2);
const Clef Clef::tenor MUSICTHEORY_CONSTANT(Pitch::C4, 3);
const Clef Clef::baritoneC MUSICTHEORY_CONSTANT(Pitch::C4, 4);
const Clef Clef::baritoneF MUSICTHEORY_CONSTANT(Pitch::F3, 2);
const Clef Clef::bass MUSICTHEORY_CONSTANT(Pitch::F3, 3);
const Clef Clef::subBass MUSICTHEORY_CONSTANT(Pitch::F3, 4);

// 16. The diatonic-scale list.
const std::vector<const DiatonicScale*> DiatonicScale::list MUSICTHEORY_CONSTANT = {
    &DiatonicScale::major, &DiatonicScale::minor, &DiatonicScale::harmonicMinor, &DiatonicScale::melodicMinor};

} // namespace tavrin::MusicTheory
