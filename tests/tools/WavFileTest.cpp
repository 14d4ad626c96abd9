#include "wavio/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using wavio::Audio;
using wavio::SampleFormat;

namespace {
Audio stereo()
{
    Audio audio;
    audio.sampleRate = 22050;
    audio.channels = {{0.0f, 0.5f, -0.5f, 1.0f, -1.0f}, {0.25f, -0.25f, 0.125f, -0.999f, 0.001f}};
    return audio;
}

std::string errorOf(const std::vector<std::uint8_t>& bytes)
{
    try {
        wavio::parseWav(bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "parsed";
}
} // namespace

TEST(WavFile, RoundTripsEveryFormat)
{
    const Audio original = stereo();
    struct Case
    {
        SampleFormat format;
        float tolerance;
    } cases[] = {{SampleFormat::pcm16, 2.0f / 32767}, {SampleFormat::pcm24, 2.0f / 8388607}, {SampleFormat::float32, 0.0f}};
    for (const auto& c : cases) {
        const auto bytes = wavio::encodeWav(original, c.format);
        const Audio decoded = wavio::parseWav(bytes.data(), bytes.size());
        EXPECT_EQ(decoded.sampleRate, 22050.0);
        ASSERT_EQ(decoded.getNumChannels(), 2);
        ASSERT_EQ(decoded.getNumFrames(), 5u);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_NEAR(decoded.channels[static_cast<std::size_t>(ch)][i],
                            original.channels[static_cast<std::size_t>(ch)][i], c.tolerance);
    }
}

TEST(WavFile, ZeroFramesLeaveTheDataChunkAtTheEndOfTheFile)
{
    Audio empty;
    empty.sampleRate = 48000;
    empty.channels = {{}, {}};
    const auto bytes = wavio::encodeWav(empty, SampleFormat::pcm16);
    const Audio decoded = wavio::parseWav(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.sampleRate, 48000.0);
    EXPECT_EQ(decoded.getNumChannels(), 2);
    EXPECT_EQ(decoded.getNumFrames(), 0u);
}

TEST(WavFile, NegativeFullScaleAndExtensibleHeaders)
{
    // 24-bit 0x800000 is -1 exactly; an extensible header with a PCM
    // sub-format and an odd-sized chunk before the data are read as well.
    std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                       'f', 'm', 't', ' ', 40, 0, 0, 0,
                                       0xFE, 0xFF, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 3, 0, 24, 0,
                                       22, 0, 24, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71,
                                       'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,
                                       'd', 'a', 't', 'a', 6, 0, 0, 0, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    const Audio audio = wavio::parseWav(bytes.data(), bytes.size());
    EXPECT_EQ(audio.sampleRate, 44100.0);
    ASSERT_EQ(audio.getNumChannels(), 1);
    ASSERT_EQ(audio.getNumFrames(), 2u);
    EXPECT_EQ(audio.channels[0][0], -1.0f);
    EXPECT_NEAR(audio.channels[0][1], 1.0f, 1e-6);
}

TEST(WavFile, RejectsWhatItCannotRead)
{
    EXPECT_NE(errorOf({'R', 'I', 'F', 'F'}).find("not a RIFF/WAVE"), std::string::npos);
    auto bytes = wavio::encodeWav(stereo(), SampleFormat::pcm16);
    auto noData = bytes;
    std::memcpy(noData.data() + 36, "junk", 4);
    EXPECT_NE(errorOf(noData).find("no data chunk"), std::string::npos);
    auto eightBit = bytes;
    eightBit[34] = 8;
    EXPECT_NE(errorOf(eightBit).find("unsupported sample format"), std::string::npos);
    // A data chunk that claims more than the file holds is read as far as it goes.
    auto truncated = bytes;
    truncated.resize(truncated.size() - 5);
    EXPECT_EQ(wavio::parseWav(truncated.data(), truncated.size()).getNumFrames(), 3u);
}
