// Built only with the tools (the feature tool and the WAV library).
#ifdef BEAT_FEATURES_TOOL

#include "BeatFeatureExtractor.h"

#include "foundation/KernelTable.h"
#include "wavio/NpyFile.h"
#include "wavio/WavFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

TEST(BeatFeaturesTool, WritesTheFramesTheTrackerFeedsItsNetwork)
{
    initKernelTable(-1);
    // The tool runs in a process of its own at the processor's level; under a
    // lower kernel cap its output is not this process's to compare.
    if (kernelLevel != selectKernelLevel(readProcessorFeatures(), -1))
        GTEST_SKIP() << "the tool runs at the processor's kernel level";
    wavio::Audio audio;
    audio.sampleRate = 48000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    audio.channels.assign(2, std::vector<float>(48000 + 777));
    for (auto& channel : audio.channels)
        for (auto& v : channel)
            v = u(rng);
    const auto dir = std::filesystem::temp_directory_path();
    const std::string wav = (dir / "beat_features_test.wav").string();
    const std::string npy = (dir / "beat_features_test.npy").string();
    wavio::writeWav(wav, audio, wavio::SampleFormat::float32);
    std::filesystem::remove(npy);
    ASSERT_EQ(std::system((std::string(BEAT_FEATURES_TOOL) + " " + wav + " " + npy).c_str()), 0);
    const auto written = wavio::readNpy(npy);

    vexRUNGFeatureExtractor extractor;
    extractor.prepare(48000.0f, 1024);
    std::vector<float> features;
    const std::size_t n = audio.getNumFrames();
    for (std::size_t start = 0; start < n; start += 1024) {
        const float* channels[2] = {audio.channels[0].data() + start, audio.channels[1].data() + start};
        extractor.process(tavrin::AudioBlockView<const float>(channels, 2, std::min<std::size_t>(1024, n - start)),
                          &features);
    }
    extractor.finalise(&features, true);
    EXPECT_EQ(written.columns, 320u);
    EXPECT_EQ(written.rows, features.size() / 320);
    EXPECT_EQ(written.values, features);
    std::filesystem::remove(wav);
    std::filesystem::remove(npy);
}

} // namespace

#endif
