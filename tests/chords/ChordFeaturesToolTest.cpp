// Built only with the tools (the feature tool and the WAV library).
#ifdef CHORD_FEATURES_TOOL

#include "SorviTestSupport.h"

#include "Sorvi/engine/FilterBank.h"
#include "foundation/KernelTable.h"

#include "wavio/WavFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


namespace {
// The float32 values and shape of a two-dimensional .npy file.
std::vector<float> readNpy(const std::string& path, int& rows, int& columns)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    const std::string header = bytes.substr(10, headerLength);
    EXPECT_NE(header.find("'descr': '<f4'"), std::string::npos);
    EXPECT_EQ((10 + headerLength) % 64, 0u);
    std::sscanf(header.c_str() + header.find("'shape': (") + 10, "%d, %d", &rows, &columns);
    std::vector<float> values((bytes.size() - 10 - headerLength) / 4);
    std::memcpy(values.data(), bytes.data() + 10 + headerLength, values.size() * 4);
    return values;
}
} // namespace

TEST(ChordFeaturesTool, WritesTheRowsTheEngineFeedsTheNetwork)
{
    // The tool runs in a process of its own at the processor's level; under a
    // lower kernel cap its output is not this process's to compare.
    if (kernelLevel != selectKernelLevel(readProcessorFeatures(), -1))
        GTEST_SKIP() << "the tool runs at the processor's kernel level";
    // A stereo 24-bit file, 30 cents sharp so that the rows are shifted.
    wavio::Audio audio;
    audio.sampleRate = 22050;
    std::vector<float> mono;
    sorvitest::addChord(mono, {50, 54, 57}, audio.sampleRate, 1.5, 30.0);
    std::vector<float> other(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        other[i] = 0.3f * mono[i];
    audio.channels = {mono, other};
    const auto dir = std::filesystem::temp_directory_path();
    const std::string wav = (dir / "chord_features_test.wav").string();
    const std::string npy = (dir / "chord_features_test.npy").string();
    wavio::writeWav(wav, audio, wavio::SampleFormat::pcm24);

    const std::string command = std::string(CHORD_FEATURES_TOOL) + " " + wav + " " + npy + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int rows = 0, columns = 0;
    const std::vector<float> written = readNpy(npy, rows, columns);

    // The engine's own front end on the decoded file, in other block sizes.
    const wavio::Audio decoded = wavio::readWav(wav);
    ChromagramExtraction::FilterBank bank(static_cast<float>(decoded.sampleRate), 1, 2, nullptr);
    for (std::size_t pos = 0; pos < decoded.getNumFrames(); pos += 3000) {
        const float* block[2] = {decoded.channels[0].data() + pos, decoded.channels[1].data() + pos};
        bank.process(block, static_cast<int>(std::min<std::size_t>(3000, decoded.getNumFrames() - pos)));
    }
    bank.flush();
    ASSERT_EQ(ChromagramExtraction::FilterBank::tuningShift(bank.getTuningFrequency()), 1);
    EXPECT_EQ(rows, bank.getNumNetworkFrames());
    EXPECT_EQ(columns, 180);
    EXPECT_EQ(written, bank.getShiftedNetworkInput());

    EXPECT_NE(std::system((std::string(CHORD_FEATURES_TOOL) + " /nonexistent.wav " + npy + " 2> /dev/null").c_str()), 0);
    std::filesystem::remove(wav);
    std::filesystem::remove(npy);
}

#endif
