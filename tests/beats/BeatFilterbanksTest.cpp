/*
 * Checks the three stored banks of triangular weights, both as loaded and as embedded JSON text.
 * The first tests pin band counts, bin ranges and hand-computed weights; the later ones work on
 * the text itself, its line ends, its key order and a set of edits the parser has to refuse with
 * an exception. Bin numbers come from the JSON keys, so a loaded band is a first bin plus the
 * weights of consecutive bins.
 */
#include "BeatFilterbanks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <numeric>
#include <string>

// Both uses below pass the size along with the text, so nothing here relies on a terminating zero.
extern "C" const char beatFilterbankJson[];
extern "C" const std::size_t beatFilterbankJson_size;

namespace {

std::vector<float> weightsOf(const vexRUNGFilterbankBand& band)
{
    return {band.weights.begin(), band.weights.end()};
}

// Expected extent of one resolution. lastBin is inclusive: the coarsest bank ends with 120 weights
// from bin 207, so its last bin is 207 + 120 - 1 = 326.
struct Coverage
{
    int bands;
    std::size_t firstBin;
    std::size_t lastBin;
    std::size_t weights;
};

TEST(BeatFilterbanks, StoredBanksHaveTheirBandsBinsAndUnitSums)
{
    const auto banks = loadStoredBeatFilterbanks();
    const Coverage expected[] = {{22, 1, 326, 563}, {46, 1, 733, 1341}, {92, 3, 1554, 2926}};
    for (int r = 0; r < kNumResolutions; ++r) {
        SCOPED_TRACE(r);
        const auto& bands = banks[r];
        ASSERT_EQ(static_cast<int>(bands.size()), expected[r].bands);
        std::size_t count = 0;
        for (const auto& band : bands) {
            count += band.weights.size;
            // The 0.0 start value makes accumulate add in double, so float rounding does not build
            // up over a long band.
            EXPECT_NEAR(std::accumulate(band.weights.begin(), band.weights.end(), 0.0), 1.0, 1e-6);
        }
        EXPECT_EQ(count, expected[r].weights);
        EXPECT_EQ(bands.front().iFirstBin, expected[r].firstBin);
        EXPECT_EQ(weightsOf(bands.front()), std::vector<float>{1.0f});
        EXPECT_EQ(bands.back().iFirstBin + bands.back().weights.size - 1, expected[r].lastBin);
        // Adjacent triangles overlap: each band starts no later than the previous one ends.
        for (std::size_t j = 1; j < bands.size(); ++j)
            EXPECT_LE(bands[j].iFirstBin, bands[j - 1].iFirstBin + bands[j - 1].weights.size);
    }
}

// A triangle that is zero at whole bins a and b and sums to one peaks at 2 / (b - a). Band 7 is
// zero at 8 and 13, so bin 10 gets 2/5 = 0.4; band 21 is zero at 206 and 327, so bin 259 gets
// 2/121.
TEST(BeatFilterbanks, StoredTrianglesOfTheCoarsestResolution)
{
    const auto banks = loadStoredBeatFilterbanks();
    const auto& bands = banks[0];
    EXPECT_EQ(bands[5].iFirstBin, 6u);
    EXPECT_EQ(weightsOf(bands[5]), (std::vector<float>{2.0f / 3.0f, 1.0f / 3.0f}));
    EXPECT_EQ(bands[6].iFirstBin, 7u);
    EXPECT_EQ(weightsOf(bands[6]), (std::vector<float>{0.25f, 0.5f, 0.25f}));
    EXPECT_EQ(bands[7].iFirstBin, 9u);
    EXPECT_EQ(weightsOf(bands[7]), (std::vector<float>{0.2f, 0.4f, 4.0f / 15.0f, 2.0f / 15.0f}));
    EXPECT_EQ(bands[21].iFirstBin, 207u);
    ASSERT_EQ(bands[21].weights.size, 120u);
    EXPECT_FLOAT_EQ(bands[21].weights[259 - 207], 2.0f / 121.0f);
}

TEST(BeatFilterbanks, StoredTextIsWindowsLineEnded)
{
    const std::string text(beatFilterbankJson, beatFilterbankJson_size);
    EXPECT_EQ(text.substr(0, 3), "{\r\n");
    EXPECT_NE(text.find("\"6\": 0.6666666865348816"), std::string::npos);
}

// nlohmann::json sorts its keys as strings, which puts "10" before "9". Bins have to be ordered by
// number, as band 7 above, with bins 9 to 12, also needs.
TEST(BeatFilterbanks, LoaderIgnoresKeyOrder)
{
    const auto band = vexRUNGFilterbankBand(nlohmann::json::parse(R"({"9": 0.25, "7": 0.25, "8": 0.5})"));
    EXPECT_EQ(band.iFirstBin, 7u);
    EXPECT_EQ(weightsOf(band), (std::vector<float>{0.25f, 0.5f, 0.25f}));
}

TEST(BeatFilterbanks, MalformedTextIsRefused)
{
    using Edit = std::function<void(nlohmann::json&)>;
    const struct
    {
        const char* name;
        Edit edit;
    } cases[] = {
        {"missing resolution", [](auto& j) { j.erase("2"); }},
        {"missing band", [](auto& j) { j["1"].erase("45"); }},
        {"band not an object", [](auto& j) { j["0"]["3"] = 1.0; }},
        {"resolution not an object", [](auto& j) { j["0"] = nlohmann::json::array(); }},
        {"empty band", [](auto& j) { j["0"]["4"] = nlohmann::json::object(); }},
        {"non-numeric bin", [](auto& j) { j["0"]["4"] = {{"five", 1.0}}; }},
        {"bin with trailing text", [](auto& j) { j["0"]["4"] = {{"5x", 1.0}}; }},
        {"negative bin", [](auto& j) { j["0"]["4"] = {{"-5", 1.0}}; }},
        {"bin out of range", [](auto& j) { j["0"]["4"] = {{"99999999999", 1.0}}; }},
        {"gap between bins", [](auto& j) { j["0"]["6"].erase("8"); }},
        {"weight not a number", [](auto& j) { j["0"]["6"]["8"] = "0.5"; }},
        {"bin beyond the spectrum", [](auto& j) { j["0"]["21"] = {{"512", 0.5}, {"513", 0.5}}; }},
    };
    const auto stored = nlohmann::json::parse(beatFilterbankJson, beatFilterbankJson + beatFilterbankJson_size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = stored;
        c.edit(edited);
        const std::string text = edited.dump();
        EXPECT_THROW(parseBeatFilterbanks(text.data(), text.size()), std::exception);
    }
    const std::string broken = "{\"0\": {";
    EXPECT_THROW(parseBeatFilterbanks(broken.data(), broken.size()), std::exception);
    // The unedited dump has to parse, which shows that the refusals above come from the edits and
    // not from the compact layout dump produces.
    const std::string text = stored.dump();
    EXPECT_NO_THROW(parseBeatFilterbanks(text.data(), text.size()));
}

} // namespace
