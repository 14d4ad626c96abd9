#include "BeatNumbering.h"

#include <algorithm>
#include <cmath>

namespace {
bool sameTime(float a, float b)
{
    return std::fabs(a - b) <= 1e-5f;
}
} // namespace

std::vector<vexRUNGBeat> assignBarPositions(const std::vector<float>& beatTimes,
                                            const std::vector<float>& downbeatTimes)
{
    std::vector<vexRUNGBeat> beats;
    beats.reserve(beatTimes.size());
    int n = 0;
    for (float x : beatTimes) {
        const bool down = std::any_of(downbeatTimes.begin(), downbeatTimes.end(),
                                      [x](float d) { return sameTime(d, x); });
        if (down)
            n = 1;
        else if (n != 0)
            ++n;
        beats.push_back({x, n, 0});
    }
    const int count = static_cast<int>(beats.size());
    if (count == 0)
        return beats;

    // Every beat of a bar gets the number of the bar's last beat: the beat
    // just before the next downbeat (or the last beat of all).
    std::vector<int> barEnd(count);
    barEnd[count - 1] = count - 1;
    for (int k = count - 2; k >= 0; --k)
        barEnd[k] = beats[k + 1].iBeatInBar == 1 ? k : barEnd[k + 1];
    for (int k = 0; k < count; ++k) {
        // The first beat at the same time stands for this one.
        int first = k;
        while (first > 0 && sameTime(beats[first - 1].fTime, beats[k].fTime))
            --first;
        beats[k].iBeatsPerBar = beats[barEnd[first]].iBeatInBar;
    }

    // Pickup beats count up to the first bar's length.
    int firstDownbeat = 0;
    while (firstDownbeat < count && beats[firstDownbeat].iBeatInBar != 1)
        ++firstDownbeat;
    if (firstDownbeat > 0) {
        const int barLength = beats[firstDownbeat < count ? firstDownbeat : count - 1].iBeatsPerBar;
        for (int k = 0; k < firstDownbeat; ++k) {
            beats[k].iBeatInBar = barLength - firstDownbeat + 1 + k;
            beats[k].iBeatsPerBar = barLength;
        }
    }

    // A last bar cut short by the end of the input keeps the meter of the bar
    // before it. A last bar that is longer is a bar of its own meter.
    int lastDownbeat = count - 1;
    while (lastDownbeat >= 0 && beats[lastDownbeat].iBeatInBar != 1)
        --lastDownbeat;
    if (lastDownbeat > 0) {
        const int last = beats[lastDownbeat].iBeatsPerBar;
        const int previous = beats[lastDownbeat - 1].iBeatsPerBar;
        if (last < previous)
            for (int k = lastDownbeat; k < count; ++k)
                beats[k].iBeatsPerBar = previous;
    }
    return beats;
}
