#pragma once

// The three stored log-spaced filterbanks of the beat feature extractor, one
// per frame size (1024, 2048, 4096 points at 44100 Hz).

#include "foundation/Vector.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

// One band: weights of the consecutive bins iFirstBin, iFirstBin + 1, ...
struct vexRUNGFilterbankBand
{
    std::size_t iFirstBin = 0;
    tavrin::Vector<float> weights;

    vexRUNGFilterbankBand() = default;
    // Throws std::runtime_error for an empty band or bins with gaps or repeats,
    // std::invalid_argument for a key that is not a decimal bin number.
    explicit vexRUNGFilterbankBand(const nlohmann::json& bandObject);
};

// The (bin, weight) pairs of a band object in its iteration order.
std::vector<std::pair<int, float>> readBandEntries(const nlohmann::json& bandObject);

inline constexpr int kNumResolutions = 3;
inline constexpr std::array<int, kNumResolutions> kResolutionFrameSizes{1024, 2048, 4096};
inline constexpr std::array<int, kNumResolutions> kResolutionBandCounts{22, 46, 92};

using vexRUNGFilterbanks = std::array<std::vector<vexRUNGFilterbankBand>, kNumResolutions>;

// Parses filterbank JSON text: keys "0", "1", "2" for the resolutions, each
// mapping band numbers to objects of bin -> weight. Refuses (with an exception)
// missing resolutions or bands, bands that are not objects or are empty, bins
// that are not decimal numbers, have gaps, or lie beyond the spectrum of the
// resolution's frame size.
vexRUNGFilterbanks parseBeatFilterbanks(const char* text, std::size_t size);

// The compiled-in filterbanks.
vexRUNGFilterbanks loadStoredBeatFilterbanks();
