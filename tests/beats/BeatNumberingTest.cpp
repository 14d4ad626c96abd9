/*
 * Checks how beat times and downbeat times turn into a position in the bar and a bar length for
 * each beat. The table's cases cover pickups, short and long last bars, missing downbeats and
 * empty input, and one loop compares them all.
 */
#include "BeatNumbering.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Multiplies instead of adding the step repeatedly, so rounding does not accumulate along the
// list.
std::vector<float> every(float start, float step, int count)
{
    std::vector<float> t;
    for (int k = 0; k < count; ++k)
        t.push_back(start + step * static_cast<float>(k));
    return t;
}

using Positions = std::vector<std::pair<int, int>>; // (beat in bar, beats per bar)

// Pickups count back from the first downbeat without wrapping: five before a bar of three get -1,
// 0, 1, 2, 3. Without a downbeat the meter is 0 and three beats end at 0. A last bar with fewer
// beats than the one before keeps its meter; one with more takes its own count.
TEST(BeatNumbering, BarPositionsOfBeats)
{
    const struct
    {
        const char* name;
        std::vector<float> beats;
        std::vector<float> downbeats;
        Positions expected;
    } cases[] = {
        {"pickups then bars of four", every(0.5f, 0.5f, 10), {1.5f, 3.5f},
         {{3, 4}, {4, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {"unfinished last bar keeps the meter", every(0.0f, 0.5f, 10), {0.0f, 2.0f, 4.0f},
         {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 4}, {2, 4}}},
        {"longer last bar is its own meter", every(0.0f, 0.5f, 10), {0.0f, 1.5f, 3.0f},
         {{1, 3}, {2, 3}, {3, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {"five pickups before a bar of three", every(0.0f, 0.5f, 8), {2.5f},
         {{-1, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {"no downbeat", every(1.0f, 0.5f, 3), {}, {{-2, 0}, {-1, 0}, {0, 0}}},
        {"single bar", every(1.0f, 0.5f, 3), {1.0f}, {{1, 3}, {2, 3}, {3, 3}}},
        {"downbeat within the tolerance", {1.0f, 1.5f, 2.0f}, {1.000005f}, {{1, 3}, {2, 3}, {3, 3}}},
        {"nothing", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto beats = assignBarPositions(c.beats, c.downbeats);
        ASSERT_EQ(beats.size(), c.expected.size());
        for (std::size_t k = 0; k < beats.size(); ++k) {
            EXPECT_EQ(beats[k].fTime, c.beats[k]) << k;
            EXPECT_EQ(std::make_pair(beats[k].iBeatInBar, beats[k].iBeatsPerBar), c.expected[k]) << k;
        }
    }
}

} // namespace
