#pragma once

#include "vexRUNG/vexRUNG.h"

#include <vector>

// Numbers beats within their bars: downbeats are 1, beats count up from the
// last downbeat, pickup beats before the first downbeat count up to the first
// bar's length, and a short last bar takes the previous bar's count.
std::vector<vexRUNGBeat> assignBarPositions(const std::vector<float>& beatTimes,
                                            const std::vector<float>& downbeatTimes);
