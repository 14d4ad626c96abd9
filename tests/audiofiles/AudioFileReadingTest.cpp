// The opener that the program (analysis, playback, waveform) and the analysis
// tool read every file through: a damaged file opens with a length that its
// decoded frames back, or not at all, and a file that gives nothing to play
// says why in one line.
#include "AudioFileReading.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
const juce::File fixtures (AUDIO_FIXTURES_DIR);

OpenedAudioFile open (const juce::File& file)
{
    return openAudioFile (file);
}

// Peak of all frames the reader claims, and of its last 1024 frames.
struct Peaks
{
    float whole = 0.0f;
    float end = 0.0f;
};

Peaks readAll (juce::AudioFormatReader& reader)
{
    constexpr int block = 1024;
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, block);
    Peaks peaks;

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += block)
    {
        const int n = (int) juce::jmin ((juce::int64) block, reader.lengthInSamples - start);
        EXPECT_TRUE (reader.read (&buffer, 0, n, start, true, true));
        peaks.end = buffer.getMagnitude (0, n);
        peaks.whole = juce::jmax (peaks.whole, peaks.end);
    }

    return peaks;
}
} // namespace

// Files mutated from valid ones: FLAC stream headers that declare 16,779,421
// and 2^36 - 1 frames for one frame of 2205 (the framework's reader gave 6
// minutes and 27 hours of silence after it), an MP3 whose layer-3 data made
// the framework's decoder write past its buffer (two of its frames decode),
// and a WAV channel mask with its top bit set, which made the framework's
// reader negate the lowest int (the sanitizer build reports both faults).
TEST (AudioFileOpener, DamagedFilesOpenWithTheFramesTheyYield)
{
    struct Case
    {
        const char* name;
        juce::int64 frames;
        double rate;
        unsigned int channels;
    };
    const Case cases[] = {
        { "declared-length-16779421.flac", 2205, 44100.0, 1 },
        { "declared-length-4294967295.flac", 2205, 44100.0, 1 },
        { "layer3-intensity-stereo-overrun.mp3", 2304, 44100.0, 1 },
        { "channel-mask-top-bit.wav", 14400, 48000.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto opened = open (fixtures.getChildFile (c.name));
        ASSERT_NE (opened.reader, nullptr);
        EXPECT_EQ (opened.reader->lengthInSamples, c.frames);
        EXPECT_EQ (opened.reader->sampleRate, c.rate);
        EXPECT_EQ (opened.reader->numChannels, c.channels);
        EXPECT_TRUE (opened.problem.isEmpty());
        EXPECT_GT (readAll (*opened.reader).whole, 0.0f);
    }
}

// A compressed file cut short still declares its whole length (the FLAC
// stream header, the MP3 information frame) or a part of it: the length is
// the frames that can be decoded, and the audio goes on to its end.
TEST (AudioFileOpener, CompressedFileCutShortOpensWithWhatRemains)
{
    TempFolder temp;
    constexpr juce::int64 frames = 44100 * 10;   // an Ogg page holds about 1.6 s

    for (const char* extension : { ".flac", ".ogg", ".mp3" })
    {
        SCOPED_TRACE (extension);
        const auto whole = writeTestAudio (temp.folder, "whole", extension, 44100.0, 2, frames);

        if (std::string (extension) == ".mp3" && ! whole.existsAsFile())
            GTEST_SKIP() << "no MP3 encoder (lame) on this machine";

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        const auto cut = temp.folder.getChildFile (juce::String ("cut") + extension);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));

        auto full = open (whole);
        ASSERT_TRUE (full.hasAudio());
        EXPECT_NEAR ((double) full.reader->lengthInSamples, (double) frames, 3000.0);

        auto opened = open (cut);
        ASSERT_TRUE (opened.hasAudio());
        EXPECT_GT (opened.reader->lengthInSamples, frames * 3 / 10);
        EXPECT_LT (opened.reader->lengthInSamples, frames * 7 / 10);
        EXPECT_GT (readAll (*opened.reader).end, 0.05f);
    }
}

// The count of a compressed file is kept for the file's next opening, but
// not for a new version of the file.
TEST (AudioFileOpener, FileWrittenAgainIsCountedAgain)
{
    TempFolder temp;

    for (const juce::int64 frames : { 44100, 22050, 66150 })
    {
        SCOPED_TRACE (frames);
        const auto file = writeTestAudio (temp.folder, "again", ".flac", 44100.0, 1, frames);
        EXPECT_EQ (open (file).reader->lengthInSamples, frames);
        EXPECT_EQ (open (file).reader->lengthInSamples, frames);
    }
}

// What the program shows in place of the waveform, and what the tool writes
// to stderr, when a file gives nothing to play.
TEST (AudioFileOpener, SaysInOneLineWhyAFileGivesNothing)
{
    TempFolder temp;
    const auto text = juce::String::repeatedString ("not audio ", 500);
    const auto textBytes = std::vector<juce::uint8> (text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        juce::String problem;
    };
    const Case cases[] = {
        { "text.wav", textBytes, "Could not read text.wav as audio." },
        { "text.mp3", textBytes, "Could not read text.mp3 as audio." },
        { "empty.wav", {}, "Could not read empty.wav as audio." },
        { "header only.wav", wavBytes ({ .frames = 0 }), "header only.wav holds no audio." },
        { "one frame.wav", wavBytes ({ .frames = 1 }), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        const auto opened = open (file);
        EXPECT_EQ (opened.problem, c.problem);
        EXPECT_EQ (opened.hasAudio(), c.problem.isEmpty());
    }

    EXPECT_EQ (open (temp.folder.getChildFile ("missing.flac")).problem, "Could not read missing.flac as audio.");
    EXPECT_EQ (open (temp.folder).problem, "Could not read " + temp.folder.getFileName() + " as audio.");
}
