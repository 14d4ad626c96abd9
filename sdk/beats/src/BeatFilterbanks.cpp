/*
 * Turns the compiled-in JSON text into bands of consecutive weights that the feature extractor can
 * apply as plain dot products. Parsing walks resolutions, then bands, then bins, and throws at the
 * first entry that does not fit, so a caller gets either a complete set or none. The checks made
 * here are what later code relies on when it indexes the spectrum without testing bounds.
 */
#include "BeatFilterbanks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

extern "C" const char beatFilterbankJson[];
extern "C" const std::size_t beatFilterbankJson_size;

namespace {

[[noreturn]] void refuse(const std::string& what)
{
    throw std::runtime_error("beat filterbank: " + what);
}

// Bin numbers are plain non-negative decimals; "7x", "-1" or "" are refused
// rather than read as far as they go.
int parseBin(const std::string& key)
{
    int bin = 0;
    const char* first = key.data();
    const char* last = first + key.size();
    const auto [end, error] = std::from_chars(first, last, bin);
    // from_chars accepts a minus sign for an int, so "-1" needs this test of its own. The
    // comparison of end with last further down catches trailing characters, as in "7x".
    if (key.empty() || key.front() == '-' || key.front() == '+')
        throw std::invalid_argument("beat filterbank: invalid bin key \"" + key + "\"");
    if (error == std::errc::result_out_of_range)
        throw std::out_of_range("beat filterbank: bin key out of range \"" + key + "\"");
    if (error != std::errc() || end != last)
        throw std::invalid_argument("beat filterbank: invalid bin key \"" + key + "\"");
    return bin;
}

// Returns a reference into object, which must outlive it; where only names the place in the error
// message.
const nlohmann::json& member(const nlohmann::json& object, const std::string& key, const std::string& where)
{
    if (!object.is_object())
        refuse(where + " is not an object");
    const auto it = object.find(key);
    if (it == object.end())
        refuse(where + " has no entry \"" + key + "\"");
    return *it;
}

} // namespace

std::vector<std::pair<int, float>> readBandEntries(const nlohmann::json& bandObject)
{
    if (!bandObject.is_object())
        refuse("band is not an object");
    std::vector<std::pair<int, float>> entries;
    entries.reserve(bandObject.size());
    for (const auto& item : bandObject.items()) {
        if (!item.value().is_number())
            refuse("weight of bin \"" + item.key() + "\" is not a number");
        entries.emplace_back(parseBin(item.key()), item.value().get<float>());
    }
    return entries;
}

vexRUNGFilterbankBand::vexRUNGFilterbankBand(const nlohmann::json& bandObject)
{
    auto entries = readBandEntries(bandObject);
    if (entries.empty())
        refuse("band has no bins");
    // JSON object keys are iterated as strings, which puts "10" before "9", so the bins have to be
    // sorted by number.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The weights are applied to consecutive bins, so a gap or a repeated bin
    // would silently shift every weight after it.
    for (std::size_t k = 1; k < entries.size(); ++k)
        if (entries[k].first != entries[0].first + static_cast<int>(k))
            refuse("band bins are not consecutive");
    iFirstBin = static_cast<std::size_t>(entries[0].first);
    weights.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k)
        weights[k] = entries[k].second;
}

vexRUNGFilterbanks parseBeatFilterbanks(const char* text, std::size_t size)
{
    const auto root = nlohmann::json::parse(text, text + size);
    vexRUNGFilterbanks banks;
    for (int r = 0; r < kNumResolutions; ++r) {
        const std::string resolution = std::to_string(r);
        // Only the expected numbers are looked up: a missing resolution or band is an error, while
        // surplus entries are ignored.
        const auto& bands = member(root, resolution, "filterbank text");
        const auto numBins = static_cast<std::size_t>(kResolutionFrameSizes[r] / 2 + 1);
        banks[r].reserve(kResolutionBandCounts[r]);
        for (int j = 0; j < kResolutionBandCounts[r]; ++j) {
            const std::string band = std::to_string(j);
            vexRUNGFilterbankBand loaded(member(bands, band, "resolution " + resolution));
            // The last bin used is iFirstBin + size - 1, so the sum may equal numBins: for 1024
            // points there are 513 bins and bin 512 is the highest allowed.
            if (loaded.iFirstBin + loaded.weights.size > numBins)
                refuse("band " + band + " of resolution " + resolution + " reaches beyond the spectrum");
            banks[r].push_back(std::move(loaded));
        }
    }
    return banks;
}

vexRUNGFilterbanks loadStoredBeatFilterbanks()
{
    return parseBeatFilterbanks(beatFilterbankJson, beatFilterbankJson_size);
}
