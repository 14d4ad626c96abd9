/*
 * Checks the triangular filters that turn FFT bins into 180 bands, three per semitone over five
 * octaves, for a 1024-point FFT at 5512 Hz.
 */
#include "Sorvi/engine/FilterDesign.h"

#include <gtest/gtest.h>

TEST(FilterDesign, ThirdSemitoneBandsFrom65Hz)
{
    const auto d = tavrin::designFilters(1024, 5512.0f, 36, 65.0f, 2100.0f, 440.0f, false);
    ASSERT_EQ(d.getNumBands(), 180);
    ASSERT_EQ(d.centreBins.size(), 181u);
    EXPECT_NEAR(d.lowestFrequency, 65.406f, 1e-3);
    // Bins are 5512 / 1024 = 5.38 Hz apart; five octaves above 65.406 Hz is 2093 Hz, which rounds
    // to bin 389.
    EXPECT_EQ(d.centreBins.back(), 389);

    for (int band : {0, 1}) {
        EXPECT_EQ(d.filterStart[static_cast<std::size_t>(band)], 12);
        ASSERT_EQ(d.filters[static_cast<std::size_t>(band)].size(), 1u);
        EXPECT_EQ(d.filters[static_cast<std::size_t>(band)][0], 1.0f);
    }
    EXPECT_EQ(d.filterStart[63], 40);
    EXPECT_EQ(d.filters[63].size(), 2u);
    EXPECT_EQ(d.filterStart[179], 374);
    ASSERT_EQ(d.filters[179].size(), 15u);
    // Seven rising weights, the peak on the centre bin, then falling ones.
    EXPECT_EQ(d.filters[179][0], 0.0f);
    // The peak at index 7 is bin 374 + 7 = 381.
    for (int i = 1; i < 15; ++i)
        EXPECT_TRUE(i <= 7 ? d.filters[179][i] > d.filters[179][i - 1] : d.filters[179][i] < d.filters[179][i - 1]);

    int single = 0;
    for (int j = 0; j < 180; ++j) {
        const auto& f = d.filters[static_cast<std::size_t>(j)];
        float sum = 0.0f;
        for (std::size_t i = 0; i < f.size(); ++i)
            sum += f[i];
        EXPECT_NEAR(sum, 1.0f, 1e-6) << "band " << j;
        if (f.size() == 1) {
            // Low bands lie closer together than one bin, so their filter shrinks to a single bin
            // of weight 1.
            ++single;
            EXPECT_LT(j, 76);
        }
        EXPECT_LE(d.filterStart[static_cast<std::size_t>(j)] + static_cast<int>(f.size()), 512);
    }
    EXPECT_EQ(single, 61);
}
