// The analysis of generated files. Built twice: over the stand-in engines and,
// once they are part of the build, over the real ones, under another suite
// name (ANALYSIS_SUITE).
#include "AnalysisWorker.h"
#include "FileAnalyser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

using namespace testing_support;

namespace
{
// Progress values published by one analysis, consecutive repeats folded.
struct Recorder
{
    // The callback captures this, so a Recorder must stay where it was built, and the analysis
    // must not report after it is gone. Declare it after its AnalysisProgress, which it holds by
    // reference.
    explicit Recorder (AnalysisProgress& p) : progress (p)
    {
        progress.onProgress = [this]
        {
            ++calls;
            const float v = progress.progress.load();

            // Folding affects only the list: calls still counts each report. Finishing steps that
            // report 1.0 again therefore raise calls but add no value.
            if (values.empty() || values.back() != v)
                values.push_back (v);

            // Stopping from inside the callback ties the request to a report number, not to the
            // clock, so the stop point is the same on each run. With stopAtCall at 0 the run is
            // never stopped.
            if (stopAtCall > 0 && calls >= stopAtCall)
                progress.shouldExit.store (true);
        };
    }

    AnalysisProgress& progress;
    std::vector<float> values;
    int calls = 0;
    int stopAtCall = 0;   // set shouldExit from this call on
};

#ifndef ANALYSIS_SUITE
 #define ANALYSIS_SUITE Analysis
#endif

// TEST_F uses its first argument both as the fixture class and as the suite name, so the class has
// to be named through the macro too.
class ANALYSIS_SUITE : public ::testing::Test
{
protected:
    juce::File write (const juce::String& extension, double rate, int channels, juce::int64 frames)
    {
        // The counter goes up before use, giving a1, a2 and so on, so a test that writes several
        // files does not overwrite an earlier one.
        return writeTestAudio (temp.folder, "a" + juce::String (++counter), extension, rate, channels, frames);
    }

    TempFolder temp;
    FileAnalyser analyser;
    int counter = 0;
};
} // namespace

TEST_F (ANALYSIS_SUITE, ReadsEveryFormatRateAndChannelCount)
{
    struct Case { const char* extension; double rate; int channels; };
    const Case cases[] = {
        { ".wav", 44100.0, 2 }, { ".wav", 22050.0, 1 }, { ".aiff", 48000.0, 1 },
        { ".flac", 44100.0, 1 }, { ".flac", 48000.0, 2 }, { ".ogg", 44100.0, 2 },
        { ".ogg", 22050.0, 1 }, { ".mp3", 44100.0, 2 }, { ".mp3", 48000.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.extension) + " " + juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " ch");
        // One and a half seconds is a whole number of frames at each rate in the table, for
        // example 33075 at 22050 Hz, so lengths can be compared exactly.
        const auto frames = (juce::int64) (c.rate * 1.5);
        const auto file = write (c.extension, c.rate, c.channels, frames);

        // GTEST_SKIP leaves the whole test, not just this round of the loop. The MP3 rows must
        // stay last in the table, or the formats after them would go unchecked on a machine
        // without the encoder.
        if (std::string (c.extension) == ".mp3" && ! file.existsAsFile())
            GTEST_SKIP() << "no MP3 encoder (lame) on this machine";

        ASSERT_TRUE (file.existsAsFile());

        AnalysisProgress progress;
        Recorder recorder (progress);
        ASSERT_TRUE (analyser.analyseFile (file, progress));

        const auto info = analyser.getFileInfo();
        EXPECT_EQ (info.sampleRate, c.rate);
        EXPECT_EQ (info.numChannels, c.channels);

        if (std::string (c.extension) == ".mp3")   // the encoder adds its delay and padding
            EXPECT_NEAR ((double) info.lengthInSamples, (double) frames, 4000.0);
        else
            EXPECT_EQ (info.lengthInSamples, frames);

        ASSERT_FALSE (recorder.values.empty());
        EXPECT_EQ (recorder.values.back(), 1.0f);
        EXPECT_FALSE (analyser.getChordMarkers().empty());
    }
}

TEST_F (ANALYSIS_SUITE, PublishesProgressPerBlockOf1024Frames)
{
    AnalysisProgress progress;
    Recorder recorder (progress);
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 44100.0, 2, 2048), progress));
    // Two full blocks: 1024 of 2048 frames gives 0.5, then 1.0. The finishing steps report 1.0
    // again, which the recorder folds.
    EXPECT_EQ (recorder.values, (std::vector<float> { 0.5f, 1.0f }));

    AnalysisProgress second;
    Recorder secondRecorder (second);
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 44100.0, 1, 2000), second));
    // The second block holds only the 976 frames left over, so the first report is 1 - 976/2000 =
    // 0.512. The floats are compared exactly, and 1024.0f / 2000.0f need not round to the same
    // value.
    EXPECT_EQ (secondRecorder.values, (std::vector<float> { 1.0f - 976.0f / 2000.0f, 1.0f }));
}

TEST_F (ANALYSIS_SUITE, EmptyFilePassesNoBlock)
{
    AnalysisProgress progress;
    Recorder recorder (progress);
    // A file without frames is still a readable file, so the result is true. Progress keeps its
    // initial 0 because no block moves it.
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 44100.0, 1, 0), progress));
    EXPECT_EQ (progress.progress.load(), 0.0f);
    EXPECT_TRUE (analyser.getChordMarkers().empty());
}

TEST_F (ANALYSIS_SUITE, CancelLeavesNoMarkers)
{
    const auto file = write (".wav", 44100.0, 2, 44100 * 2);

    // A completed analysis first, so that markers exist to be cleared.
    AnalysisProgress complete;
    ASSERT_TRUE (analyser.analyseFile (file, complete));
    ASSERT_FALSE (analyser.getChordMarkers().empty());

    // Stop request seen before the third block; and one seen only after the
    // last block, between the finishing steps.
    const int blocks = (44100 * 2 + 1023) / 1024;

    // 88200 frames make 87 blocks, the last with 136 frames, so the stops fall at reports 2, 87,
    // 88 and 89. The last two come from the finishing steps.
    for (int stopAt : { 2, blocks, blocks + 1, blocks + 2 })
    {
        SCOPED_TRACE (stopAt);
        AnalysisProgress progress;
        Recorder recorder (progress);
        recorder.stopAtCall = stopAt;
        // A cancelled analysis also returns true: the result says whether the file could be read,
        // not whether the analysis ran to its end. The file info is filled in as well; only the
        // markers are dropped.
        EXPECT_TRUE (analyser.analyseFile (file, progress));
        EXPECT_TRUE (analyser.getChordMarkers().empty());
        EXPECT_EQ (analyser.getFileInfo().lengthInSamples, 44100 * 2);
        // The flag must be checked before the next report is made. With a stop at report 2, a
        // third report would fail here.
        EXPECT_LE (recorder.calls, stopAt);
    }
}

// A cancel at any point of a long analysis (during the blocks, or inside any
// finishing step) lets the caller go on within a second; the analysis ends
// in the background, and the next one on the same analyser gives exactly
// what a fresh analyser gives.
TEST_F (ANALYSIS_SUITE, CancelAtAnyPointThenAnalyseAgain)
{
    using Clock = std::chrono::steady_clock;
    const juce::int64 frames = 44100 * 15;
    const auto file = write (".wav", 44100.0, 2, frames);

    // The reference comes from a separate analyser that never saw a cancel, so state left behind
    // by a cancelled run in the fixture's analyser shows up as a difference.
    FileAnalyser fresh;
    AnalysisProgress freshProgress;
    ASSERT_TRUE (fresh.analyseFile (file, freshProgress));
    const auto expected = fresh.getChordMarkers();
    ASSERT_FALSE (expected.empty());

    const int blocks = (int) ((frames + 1023) / 1024);
    AnalysisWorker worker (analyser);

    for (int point : { 1, blocks / 2, blocks, blocks + 1, blocks + 2, blocks + 3 })
    {
        SCOPED_TRACE ("cancelled after progress report " + std::to_string (point));
        Clock::time_point cancelledAt {};
        // The default time point means "not cancelled yet". The first poll that finds enough
        // reports stores the time, and later polls keep answering true without moving it, so the
        // wait is measured from the first request.
        const auto cancel = [&]
        {
            if (cancelledAt == Clock::time_point {} && worker.getProgressReports() >= point)
                cancelledAt = Clock::now();
            return cancelledAt != Clock::time_point {};
        };

        const auto outcome = worker.analyse (file, cancel);
        const auto returned = Clock::now();

        // A fast machine may end the analysis before the cancel is seen.
        if (outcome == AnalysisWorker::Outcome::cancelled)
            EXPECT_LT (returned - cancelledAt, std::chrono::seconds (1));
        else
            EXPECT_EQ (outcome, AnalysisWorker::Outcome::completed);

        // Started straight after the cancelled run, which may still be ending in the background.
        // This run must complete all the same.
        ASSERT_EQ (worker.analyse (file, [] { return false; }), AnalysisWorker::Outcome::completed);
        const auto& again = analyser.getChordMarkers();
        ASSERT_EQ (again.size(), expected.size());

        for (size_t i = 0; i < again.size(); ++i)
        {
            // Times and likelihoods are compared without tolerance: the same file has to give the
            // same floats.
            EXPECT_EQ (again[i].fTime, expected[i].fTime);
            EXPECT_EQ (again[i].chordName, expected[i].chordName);
            EXPECT_EQ (again[i].fLikelihood, expected[i].fLikelihood);
        }
    }
}

TEST_F (ANALYSIS_SUITE, LowRateSkipsChordEngineButTracksBeats)
{
    AnalysisProgress progress;
    // A rate too low for the chord engine is no failure: the analysis succeeds without chord
    // markers, and the beats are still found.
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 11025.0, 1, 11025 * 4), progress));
    EXPECT_TRUE (analyser.getChordMarkers().empty());
    EXPECT_GT (analyser.getNumBeats(), 0);
}

TEST_F (ANALYSIS_SUITE, VocabularySwitchDecodesAgain)
{
    // Before any completed analysis a choice is not stored.
    analyser.setChordSet (0);
    EXPECT_TRUE (analyser.getChordMarkers().empty());

    AnalysisProgress progress;
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 44100.0, 2, 44100 * 3), progress));
    // Copied, because each setChordSet call below replaces the analyser's markers. This list also
    // shows that the early setChordSet (0) was dropped, as it must match what set 1 gives later.
    const auto extended = analyser.getChordMarkers();
    ASSERT_FALSE (extended.empty());

    analyser.setChordSet (0);
    const auto majorMinor = analyser.getChordMarkers();
    ASSERT_FALSE (majorMinor.empty());

    analyser.setChordSet (1);
    const auto again = analyser.getChordMarkers();
    ASSERT_EQ (again.size(), extended.size());

    for (size_t i = 0; i < again.size(); ++i)
    {
        EXPECT_EQ (again[i].fTime, extended[i].fTime);
        EXPECT_EQ (again[i].chordName, extended[i].chordName);
    }

    analyser.setChordSet (7);   // not a mode: keeps the vocabulary, decodes again
    EXPECT_EQ (analyser.getChordMarkers().size(), extended.size());
}

TEST_F (ANALYSIS_SUITE, UnreadableFilesFailCleanly)
{
    AnalysisProgress first;
    // A good file first, so that markers and a length exist which the failing loads have to clear.
    ASSERT_TRUE (analyser.analyseFile (write (".wav", 44100.0, 1, 44100), first));
    ASSERT_FALSE (analyser.getChordMarkers().empty());

    const auto valid = write (".wav", 44100.0, 1, 44100);
    juce::MemoryBlock header;
    valid.loadFileAsData (header);

    const auto truncated = temp.folder.getChildFile ("cut.wav");
    // Even the shortest plain PCM WAV header takes 44 bytes, so 20 bytes end before any audio data
    // can be described.
    truncated.replaceWithData (header.getData(), 20);
    const auto garbage = temp.folder.getChildFile ("garbage.wav");
    garbage.replaceWithText (juce::String::repeatedString ("not audio ", 500));

    for (const auto& file : { truncated, garbage, temp.folder.getChildFile ("missing.wav") })
    {
        SCOPED_TRACE (file.getFileName());
        AnalysisProgress progress;
        Recorder recorder (progress);
        EXPECT_FALSE (analyser.analyseFile (file, progress));
        EXPECT_TRUE (analyser.getChordMarkers().empty());
        EXPECT_EQ (analyser.getFileInfo().lengthInSamples, 0);
        // An unreadable file is turned down before the first block, so there is no report at all.
        EXPECT_EQ (recorder.calls, 0);
    }
}

// A header written before the recording ended claims more than the file
// holds: the analysis takes the frames that are there, as playback does.
TEST_F (ANALYSIS_SUITE, LengthIsWhatTheFileHolds)
{
    // At 2 bytes a frame the header claims 2147483640 frames, while the file holds 88200.
    const auto claimsWav = wavBytes ({ .channels = 1, .frames = 44100 * 2, .declaredDataBytes = 0xfffffff0 });
    const auto claimsAiff = aiffBytes (1, 44100 * 2, 0x3ffffff0);
    // A WAV under an .mp3 name: the content has to decide which reader is used, not the extension.
    const auto wavAsMp3 = wavBytes ({ .channels = 1, .frames = 44100 * 2 });

    for (const auto& [name, bytes] : { std::pair { "claims.wav", claimsWav }, std::pair { "claims.aiff", claimsAiff },
                                       std::pair { "wav.mp3", wavAsMp3 } })
    {
        SCOPED_TRACE (name);
        const auto file = temp.folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        AnalysisProgress progress;
        Recorder recorder (progress);
        ASSERT_TRUE (analyser.analyseFile (file, progress));
        EXPECT_EQ (analyser.getFileInfo().lengthInSamples, 44100 * 2);
        // 87 blocks and 3 more reports make 90. An analysis that believed the claimed length would
        // report far more often.
        EXPECT_EQ (recorder.calls, (44100 * 2 + 1023) / 1024 + 3);   // blocks, then between finishing steps
    }
}

TEST_F (ANALYSIS_SUITE, ChordEngineTakesOnly32BitLengths)
{
    // Held in 64 bits so that max + 1 below does not overflow.
    const juce::int64 max = std::numeric_limits<int>::max();
    EXPECT_EQ (FileAnalyser::chordEngineLength (0), 0);
    EXPECT_EQ (FileAnalyser::chordEngineLength (2048), 2048);
    EXPECT_EQ (FileAnalyser::chordEngineLength (max), (int) max);
    EXPECT_FALSE (FileAnalyser::chordEngineLength (max + 1).has_value());
    // The low 32 bits of this length are all zero, so a plain cast to int would turn it into 0,
    // which is a valid length. The empty optional keeps the two apart.
    EXPECT_FALSE (FileAnalyser::chordEngineLength ((juce::int64) 1 << 33).has_value());
}

TEST_F (ANALYSIS_SUITE, VersionIsTheChordEngineVersion)
{
    // The full string with the part after the plus. The literal has to change together with the
    // chord engine.
    EXPECT_EQ (FileAnalyser::getVersionString(), "2.1.7+3d67426");
}
