/*
 * Tests WAV encoding and decoding in memory, and the streaming reader on a temporary file. Files
 * are mostly made with encodeWav and then damaged at known byte offsets, which rely on its 44-byte
 * header: chunk id at 36, data length at 40, samples from 44. The whole-file parser is checked
 * first against known samples and then serves as the reference for the block reader. Unreadable
 * input is expected to throw std::runtime_error, and a data chunk cut short is read up to its last
 * whole frame.
 */
#include "wavio/WavFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

using wavio::Audio;
using wavio::SampleFormat;

namespace {
// Two channels of five frames that differ everywhere, so swapped channels would show. The first
// holds both full-scale values, 1 and -1, where integer formats are most likely to clip or wrap.
Audio stereo()
{
    Audio audio;
    audio.sampleRate = 22050;
    audio.channels = {{0.0f, 0.5f, -0.5f, 1.0f, -1.0f}, {0.25f, -0.25f, 0.125f, -0.999f, 0.001f}};
    return audio;
}

// Returns the exception's text, or "parsed" when nothing was thrown, so an input that is wrongly
// accepted fails the message search instead of passing unnoticed.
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
    // The integer formats may be off by two quantization steps, about 6.1e-5 for 16 bits; float
    // samples must come back unchanged.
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

// With no frames the data chunk's header ends the file, so a parser that demanded at least one
// byte after it would refuse valid input. Channel count and rate must still be read.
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
    // The rate bytes 0x44 0xAC are 44100 in little-endian order. The LIST chunk has length 3 but
    // takes 4 bytes, since chunks are padded to an even length; without skipping the pad byte the
    // "data" id would be missed.
    const Audio audio = wavio::parseWav(bytes.data(), bytes.size());
    EXPECT_EQ(audio.sampleRate, 44100.0);
    ASSERT_EQ(audio.getNumChannels(), 1);
    ASSERT_EQ(audio.getNumFrames(), 2u);
    // -8388608 / 8388608 is exactly -1. The other sample, 0x7FFFFF, is 8388607 / 8388608, about
    // 1.2e-7 below 1, hence a tolerance there.
    EXPECT_EQ(audio.channels[0][0], -1.0f);
    EXPECT_NEAR(audio.channels[0][1], 1.0f, 1e-6);
}

TEST(WavFile, RejectsWhatItCannotRead)
{
    EXPECT_NE(errorOf({'R', 'I', 'F', 'F'}).find("not a RIFF/WAVE"), std::string::npos);
    // A valid file that each case below copies and damages in one place.
    auto bytes = wavio::encodeWav(stereo(), SampleFormat::pcm16);
    auto noData = bytes;
    // Renames the data chunk, which is then skipped like any unknown chunk, leaving none to read.
    std::memcpy(noData.data() + 36, "junk", 4);
    EXPECT_NE(errorOf(noData).find("no data chunk"), std::string::npos);
    auto eightBit = bytes;
    // Byte 34 is the low byte of the bits-per-sample field.
    eightBit[34] = 8;
    EXPECT_NE(errorOf(eightBit).find("unsupported sample format"), std::string::npos);
    // A data chunk that claims more than the file holds is read as far as it goes.
    auto truncated = bytes;
    // The five frames take 4 bytes each. Of the 20 bytes 15 remain, which is three whole frames
    // and 3 bytes that are dropped.
    truncated.resize(truncated.size() - 5);
    EXPECT_EQ(wavio::parseWav(truncated.data(), truncated.size()).getNumFrames(), 3u);
}

// Block by block the reader gives what the whole-file parser gives, also for
// a data chunk that claims more bytes than the file holds, and it refuses what
// the parser refuses.
TEST(WavFile, ReaderStreamsWhatTheParserReads)
{
    Audio original;
    original.sampleRate = 44100;
    original.channels.assign(3, std::vector<float>(1000));
    // Steps through 200 levels from -1.0 to 0.99, shifted per channel: frame 1 of channel 2 is (37
    // + 22) / 100 - 1 = -0.41.
    for (std::size_t i = 0; i < 1000; ++i)
        for (std::size_t ch = 0; ch < 3; ++ch)
            original.channels[ch][i] = static_cast<float>((i * 37 + ch * 11) % 200) / 100.0f - 1.0f;

    const std::string path = ::testing::TempDir() + "reader_test.wav";
    for (SampleFormat format : {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::float32}) {
        for (bool claimsMore : {false, true}) {
            // Adds the format and the variant to every failure message below.
            SCOPED_TRACE(testing::Message() << static_cast<int>(format) << (claimsMore ? ", cut short" : ""));
            auto bytes = wavio::encodeWav(original, format);
            if (claimsMore) {
                bytes.resize(bytes.size() - 100); // a recording cut off mid-frame
                const std::uint8_t huge[4] = {0xf0, 0xff, 0xff, 0xff};
                // Claims 0xFFFFFFF0 bytes, far more than are present, so the frame count must come
                // from the real file size.
                std::memcpy(bytes.data() + 40, huge, 4); // the data chunk's length
            }
            const Audio whole = wavio::parseWav(bytes.data(), bytes.size());
            {
                // The inner scope closes the stream, so all bytes are in the file before the
                // reader opens it.
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            }
            wavio::WavReader reader(path);
            EXPECT_EQ(reader.getSampleRate(), whole.sampleRate);
            ASSERT_EQ(reader.getNumChannels(), 3);
            ASSERT_EQ(reader.getNumFrames(), whole.getNumFrames());
            // The 100 missing bytes are never a whole number of frames, so the partly cut frame is
            // lost too. For 16 bits a frame is 6 bytes: 100 / 6 = 16, and 1000 - 16 - 1 = 983; the
            // 24-bit and float formats leave 988 and 991.
            EXPECT_EQ(reader.getNumFrames(), claimsMore ? 1000u - 100u / (3u * (format == SampleFormat::pcm16 ? 2u : format == SampleFormat::pcm24 ? 3u : 4u)) - 1u : 1000u);

            std::vector<std::vector<float>> streamed(3);
            std::vector<float> block(3 * 300);
            // One buffer split into three runs of 300 samples, one per channel.
            float* channels[3] = {block.data(), block.data() + 300, block.data() + 600};
            // read returns the number of frames delivered, and 0 ends the loop. A full file
            // arrives as 300, 300, 300 and 100, so only the n valid samples are appended.
            while (const std::size_t n = reader.read(channels, 300))
                for (std::size_t ch = 0; ch < 3; ++ch)
                    streamed[ch].insert(streamed[ch].end(), channels[ch], channels[ch] + n);
            EXPECT_EQ(streamed, whole.channels);
        }
    }

    // A RIFF container whose form type is not WAVE.
    const std::vector<std::uint8_t> notWav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(notWav.data()), static_cast<std::streamsize>(notWav.size()));
    }
    // Both failures are reported by the constructor: an unsuitable file and one that does not
    // exist.
    EXPECT_THROW(wavio::WavReader{path}, std::runtime_error);
    EXPECT_THROW(wavio::WavReader{path + ".missing"}, std::runtime_error);
    std::remove(path.c_str());
}
