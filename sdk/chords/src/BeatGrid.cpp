#include "Sorvi/engine/BeatGrid.h"

#include <cmath>

namespace tavrin {

std::vector<SorviGlobals::Beat> subdivideBeatGrid(const std::vector<SorviGlobals::Beat>& beats)
{
    std::vector<SorviGlobals::Beat> result;
    result.reserve(beats.size() * 2);
    const std::size_t n = beats.size();
    for (std::size_t i = 0; i < n; ++i) {
        float interval = 0.0f;
        if (i + 1 < n)
            interval = beats[i + 1].fTime - beats[i].fTime;
        else if (n > 1)
            interval = beats[i].fTime - beats[i - 1].fTime;
        result.push_back(beats[i]);
        SorviGlobals::Beat half = beats[i];
        half.fTime = beats[i].fTime + 0.5f * interval;
        result.push_back(half);
    }
    return result;
}

BeatFrameMap mapBeatsToFrames(const std::vector<SorviGlobals::Beat>& beats, const float* frameTimes, int numFrames)
{
    BeatFrameMap map;
    map.frameToBeat.assign(static_cast<std::size_t>(numFrames > 0 ? numFrames : 0), -1);
    if (numFrames < 2)
        return map;
    const float period = frameTimes[1] - frameTimes[0];
    if (!(period > 0.0f) || !std::isfinite(period))
        return map;
    map.beatFrames.reserve(beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        const float q = beats[i].fTime / period;
        if (!std::isfinite(q))
            continue;
        const double rounded = q >= 0.0f ? static_cast<double>(q) + 0.5 : static_cast<double>(q) - 0.5;
        // Converting a value outside int's range is undefined; such a beat is
        // far outside the file anyway.
        if (!(rounded > -2147483648.0 - 1.0 && rounded < 2147483648.0))
            continue;
        const int frame = static_cast<int>(rounded);
        map.beatFrames.push_back(frame);
        if (frame >= 0 && frame < numFrames)
            map.frameToBeat[static_cast<std::size_t>(frame)] = static_cast<int>(i);
    }
    return map;
}

ChordStateTransition::ChordStateTransition(int numStates_, const std::vector<int>& beatFrames_,
                                           bool lowSelfTransition_)
    : numStates(numStates_), beatFrames(beatFrames_), lowSelfTransition(lowSelfTransition_)
{
    const float a = lowSelfTransition ? 1.05f : 2.4f;
    const float denominator = static_cast<float>(numStates - 1) + a;
    move = 1.0f / denominator;
    stay = a / denominator;
    if (!beatFrames.empty())
        cursorFrame = beatFrames[0];
}

bool ChordStateTransition::isBeatFrame(int frame)
{
    // Decided once per frame: every beat before the frame is passed over, so
    // two beats on one frame, or beats before the first frame, cannot make the
    // answer change between the calls of one frame.
    if (frame != decidedFrame) {
        const int last = static_cast<int>(beatFrames.size()) - 1;
        while (cursorFrame < frame && beatCursor < last) {
            ++beatCursor;
            cursorFrame = beatFrames[static_cast<std::size_t>(beatCursor)];
        }
        decidedFrame = frame;
        decidedBeat = cursorFrame == frame;
    }
    return decidedBeat;
}

float ChordStateTransition::getTransitionProbability(int fromState, int toState, int frame)
{
    if (beatFrames.empty() || isBeatFrame(frame))
        return getMatrixEntry(fromState, toState);
    return fromState == toState ? 1.0f : 0.0f;
}

void ChordStateTransition::getTransitionProbabilities(int toState, int frame, float* fromProbabilities, int count)
{
    const bool full = beatFrames.empty() || isBeatFrame(frame);
    const float other = full ? move : 0.0f;
    const float self = full ? stay : 1.0f;
    // Successive columns differ in two places only; the decoder hands the same
    // buffer back for every target state, so only those two are rewritten.
    if (fromProbabilities == lastColumn && count == lastCount && full == lastFull) {
        if (lastTo >= 0 && lastTo < count)
            fromProbabilities[lastTo] = other;
    } else {
        for (int from = 0; from < count; ++from)
            fromProbabilities[from] = other;
    }
    if (toState >= 0 && toState < count)
        fromProbabilities[toState] = self;
    lastColumn = fromProbabilities;
    lastCount = count;
    lastFull = full;
    lastTo = toState;
}

} // namespace tavrin
