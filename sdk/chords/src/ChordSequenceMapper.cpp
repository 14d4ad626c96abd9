/*
 * Turns rows of 24 activations into timed chord segments with a hidden Markov model. setUp scores
 * the vocabulary's chords against each frame through ChordEmission, lets ChordStateTransition
 * restrict changes to beat frames, and runs the Viterbi search. getChordSequence then reads the
 * best path back as runs, optionally merges similar ones, and appends a segment with ranked
 * alternatives for those it can time. It depends on the frame times, beats and beat map stored by
 * setUp, so setUp must run first.
 */
#include "Sorvi/engine/ChordSequenceMapper.h"

#include "foundation/KernelTable.h"

#include "musictheory/Scale.h"

#include <cmath>
#include <utility>

namespace MT = tavrin::MusicTheory;

namespace tavrin {

namespace {
// The comma expression runs the kernel table's initialiser while this unit's statics are set up,
// because getEmissionProbability calls through that table.
const int kernelTableReady = (initKernelTable(-1), 0);
constexpr int observationSize = 24;

// Compares the first count pitch classes position by position, so order matters and later notes
// are ignored. With count 3, C major and C7 are the same.
bool samePitchClasses(const MT::Chord& a, const MT::Chord& b, int count)
{
    if (a.getNumPitchClasses() < count || b.getNumPitchClasses() < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!(a.getPitchClass(i) == b.getPitchClass(i)))
            return false;
    return true;
}
} // namespace

ChordEmission::ChordEmission(const ChordVocabulary& vocabulary_, int chordHalfOffset_, int rootHalfOffset_,
                             float templateWeight_, const SorviGlobals::Key& key_, float keyWeight_,
                             float noChordWeight_)
    : vocabulary(vocabulary_),
      chordHalfOffset(chordHalfOffset_),
      rootHalfOffset(rootHalfOffset_),
      templateWeight(templateWeight_),
      key(key_),
      keyWeight(keyWeight_),
      noChordWeight(noChordWeight_),
      chordPriors(static_cast<std::size_t>(vocabulary_.size()), 1.0f)
{
    // At or below this threshold all priors stay 1; getEmissionProbability uses the same limit to
    // skip them.
    if (keyWeight <= 1e-4f)
        return;
    const MT::Key& musicKey = key.getMusicTheoryKey();
    for (int s = 0; s < vocabulary.size(); ++s) {
        // The no-chord state takes the out-of-key prior without a comparison: a keyWeight of 0.3
        // gives 0.7.
        if (s == vocabulary.noChordIndex) {
            chordPriors[static_cast<std::size_t>(s)] = 1.0f - keyWeight;
            continue;
        }
        const SorviUtils::Chord& chord = vocabulary[s];
        bool inKey = false;
        for (int degree = 1; degree <= 7 && !inKey; ++degree) {
            const MT::Chord diatonic = musicKey.getDiatonicChord(MT::Numeral::Degree(degree));
            // The count is the vocabulary chord's own size, so all its notes must match. A
            // four-note chord never matches a three-note diatonic chord, as the length test
            // rejects it.
            inKey = samePitchClasses(diatonic, chord, chord.getNumPitchClasses());
        }
        if (!inKey)
            chordPriors[static_cast<std::size_t>(s)] = 1.0f - keyWeight;
    }
}

float ChordEmission::getEmissionProbability(int state, int, const float* o)
{
    const bool noChord = state == vocabulary.noChordIndex;
    float sum = 0.0f;
    for (int i = 0; i < observationSize; ++i)
        sum += o[i];
    const float* a = o + chordHalfOffset;
    const float* b = o + rootHalfOffset;
    double squares = 0.0;
    for (int i = 0; i < 12; ++i)
        squares += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    // The root half is divided by this norm as well, so its strength relative to the chord half
    // still counts.
    const float norm = static_cast<float>(std::sqrt(squares));
    // A silent frame, or one whose chord half is empty (the norm would divide
    // by zero), holds no chord.
    if (sum == 0.0f || norm == 0.0f)
        return noChord ? 1.0f : 0.0f;

    const SorviUtils::Chord& chord = vocabulary[state];
    float chordMatch = 0.0f;
    float rootMatch = 0.0f;
    KernelTable::dotProduct(a, chord.getChordTemplate().data(), &chordMatch, 12);
    KernelTable::dotProduct(b, chord.getRootTemplate().data(), &rootMatch, 12);
    // With templateWeight 0.75, norm 2, chordMatch 1.6 and rootMatch 0.8 this gives 0.6 + 0.1 =
    // 0.7.
    float e = templateWeight * chordMatch / norm + (1.0f - templateWeight) * rootMatch / norm;
    e *= chord.getWeight();
    if (noChord)
        e *= noChordWeight;
    if (keyWeight > 1e-4f)
        e *= chordPriors[static_cast<std::size_t>(state)];
    return e;
}

// The vocabulary member is declared before viterbi and so is built first; the search takes its
// number of states from it.
Chromagram2ChordSequenceMapper::Chromagram2ChordSequenceMapper(int numFrames, int chordSet,
                                                               const CustomVocabulary* custom)
    : vocabulary(buildVocabulary(chordSet, custom)),
      viterbi(new Viterbi(vocabulary.size(), numFrames, observationSize, true))
{
}

Chromagram2ChordSequenceMapper::~Chromagram2ChordSequenceMapper() = default;

void Chromagram2ChordSequenceMapper::setUp(const DecoderInput& input, int chordHalfOffset, int rootHalfOffset,
                                           float templateWeight, const std::vector<SorviGlobals::Beat>& beats_,
                                           const SorviGlobals::Key& key, float keyWeight, bool lowSelfTransition,
                                           bool subdivideBeats, float noChordWeight)
{
    // Copied because getChordSequence needs the times after the caller's input may be gone.
    frameTimes.assign(input.times, input.times + input.numFrames);
    beats = beats_;
    hasBeats = !beats.empty();
    ChordEmission emission(vocabulary, chordHalfOffset, rootHalfOffset, templateWeight, key, keyWeight,
                           noChordWeight);
    // Cleared so that a call without beats does not inherit an old grid; an empty beat list allows
    // changes on every frame.
    beatMap = BeatFrameMap{};
    if (hasBeats) {
        // Subdivision must come before mapping, since frameToBeat holds indices into the final
        // beat list.
        if (subdivideBeats)
            beats = subdivideBeatGrid(beats);
        beatMap = mapBeatsToFrames(beats, frameTimes.data(), static_cast<int>(frameTimes.size()));
    }
    // The transition keeps a reference to beatMap.beatFrames, so the map must not change until run
    // returns.
    ChordStateTransition transition(vocabulary.size(), beatMap.beatFrames, lowSelfTransition);
    viterbi->run(input.rows, input.numFrames, emission, transition);
}

std::vector<StateRun> Chromagram2ChordSequenceMapper::mergeSimilarRuns(const std::vector<StateRun>& runs) const
{
    std::vector<StateRun> merged;
    const std::size_t m = runs.size();
    auto isNoChord = [&](const StateRun& run) { return vocabulary[run.iState].getType().getName() == "N"; };
    std::size_t groupStart = 0;
    for (std::size_t i = 0; i < m; ++i) {
        if (isNoChord(runs[i])) {
            merged.push_back(runs[i]);
            groupStart = i + 1;
            continue;
        }
        // Looks one run ahead, so a group closes at its last member and none is still open when a
        // no-chord run or the end is reached.
        const bool continues = i + 1 < m && !isNoChord(runs[i + 1]) &&
                               samePitchClasses(vocabulary[runs[i + 1].iState], vocabulary[runs[i].iState], 3);
        if (continues)
            continue;
        if (groupStart == i) {
            merged.push_back(runs[i]);
        } else {
            // Runs C (4 frames), C7 (6) and C (3) become one run of 13 frames that starts with the
            // first and has state C7.
            StateRun joined{runs[groupStart].iStartFrame, 0, runs[groupStart].iState};
            int longest = 0;
            for (std::size_t j = groupStart; j <= i; ++j) {
                joined.iLength += runs[j].iLength;
                // The strict comparison gives a tie to the earliest run.
                if (runs[j].iLength > longest) {
                    longest = runs[j].iLength;
                    joined.iState = runs[j].iState;
                }
            }
            merged.push_back(joined);
        }
        groupStart = i + 1;
    }
    return merged;
}

void Chromagram2ChordSequenceMapper::getChordSequence(std::vector<SorviGlobals::ChordSegment>* out,
                                                      bool mergeSimilar) const
{
    std::vector<StateRun> runs = viterbi->getPath();
    if (mergeSimilar)
        runs = mergeSimilarRuns(runs);
    for (const auto& run : runs) {
        float startTime = 0.0f;
        if (hasBeats) {
            // On a beat grid the opening run starts at 0 seconds, whether or not a beat lies on
            // frame 0.
            if (run.iStartFrame != 0) {
                const int beat = beatMap.frameToBeat[static_cast<std::size_t>(run.iStartFrame)];
                if (beat < 0)
                    continue; // changes only count on the beat grid
                startTime = beats[static_cast<std::size_t>(beat)].fTime;
            }
        } else {
            startTime = frameTimes[static_cast<std::size_t>(run.iStartFrame)];
        }
        appendSegment(out, startTime, run);
    }
}

void Chromagram2ChordSequenceMapper::appendSegment(std::vector<SorviGlobals::ChordSegment>* out, float startTime,
                                                   const StateRun& run) const
{
    SorviGlobals::ChordSegment segment;
    segment.fStartTime = startTime;
    segment.chord = SorviGlobals::Chord(static_cast<const MT::Chord&>(vocabulary[run.iState]));
    segment.fLikelihood = viterbi->getSegmentLikelihood(run);

    const int S = vocabulary.size();
    std::vector<float> value(static_cast<std::size_t>(S));
    std::vector<int> index(static_cast<std::size_t>(S));
    for (int s = 0; s < S; ++s) {
        // This measure uses emissions only, without transitions, so another state can score higher
        // than the one on the path.
        value[static_cast<std::size_t>(s)] = viterbi->getLikelihood(s, run.iStartFrame, run.iLength);
        index[static_cast<std::size_t>(s)] = s;
    }
    // Exchange sort, best first; equal values keep their order relative to the
    // position being filled.
    for (std::size_t p = 0; p < value.size(); ++p)
        for (std::size_t q = p + 1; q < value.size(); ++q)
            if (value[p] < value[q]) {
                std::swap(value[p], value[q]);
                // The state indices move with their values, so index[p] still names the chord that
                // value[p] belongs to.
                std::swap(index[p], index[q]);
            }
    segment.candidates.reserve(value.size());
    for (std::size_t p = 0; p < value.size(); ++p) {
        // The chosen chord may stand at any rank, so it is left out by its state and not by its
        // position.
        if (index[p] == run.iState)
            continue;
        segment.candidates.push_back(
            {SorviGlobals::Chord(static_cast<const MT::Chord&>(vocabulary[index[p]])), value[p]});
    }
    out->push_back(std::move(segment));
}

} // namespace tavrin
