#include "AudioEngine.h"
#include "FakeEngines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
AnalysisWorker::Outcome analyseHere (const juce::File& file, AnalysisWorker& worker)
{
    return worker.analyse (file, [] { return false; });
}

struct CountingListener : AudioEngine::Listener
{
    void transportStateChanged() override { ++stateChanges; }
    void playPositionChanged() override { ++positionUpdates; }
    int stateChanges = 0;
    int positionUpdates = 0;
};

std::vector<ChordMarker> markersAt (std::initializer_list<float> times)
{
    std::vector<ChordMarker> markers;

    for (float t : times)
        markers.push_back ({ t, "C:maj", 0.5f });

    return markers;
}
} // namespace

TEST (AudioEngineCue, PreviousAndNextTargets)
{
    const auto markers = markersAt ({ 0.0f, 2.0f, 4.0f });
    constexpr double sample = 1.0 / 44100.0;

    struct Case { double position, previous, next; };
    const Case cases[] = {
        { 4.3, 2.0, 0.0 },   // within 0.4 s of the chord at 4.0: back to the chord before it
        { 4.5, 4.0, 0.0 },
        { 2.0, 0.0, 4.0 },   // a marker at the position has been passed
        { 0.2, 0.0, 2.0 },
        { 4.0, 2.0, 0.0 },   // from the last marker on, next goes back to the start
        { 9.0, 4.0, 0.0 },
        { 2.0 - 0.5 * sample, 0.0, 4.0 },   // less than a sample before a marker: at it
        { 2.0 - 1.5 * sample, 0.0, 2.0 },   // more than a sample before it: not yet
    };

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime (markers, c.position, sample), c.previous) << c.position;
        EXPECT_DOUBLE_EQ (AudioEngine::nextMarkerTime (markers, c.position, sample), c.next) << c.position;
    }

    EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime ({}, 3.0, sample), 0.0);
    EXPECT_DOUBLE_EQ (AudioEngine::nextMarkerTime ({}, 3.0, sample), 0.0);

    // Markers of equal time count as one.
    EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime (markersAt ({ 1.0f, 3.0f, 3.0f }), 3.1, sample), 1.0);
}

// Markers are float seconds from the beat grid, hardly ever whole samples; the
// transport truncates a cue to a sample, so its position reads back a little
// below the marker. Stopped, repeated presses still move one marker at a time,
// also where the transport converts the file's rate. Several markers are less
// than 0.4 s apart, where "previous" from just below a marker skipped one.
TEST (AudioEngineCue, StepsThroughMarkersThatAreNotWholeSamples)
{
    const std::vector<float> times { 0.0f, 0.31f, 0.7f, 0.93f, 1.3f, 1.99f, 2.23f, 2.47f, 3.1f };

    struct Rates { double device, file; };
    const Rates cases[] = { { 44100.0, 44100.0 }, { 48000.0, 48000.0 }, { 48000.0, 44100.0 }, { 44100.0, 22050.0 } };

    struct ChordStarts
    {
        explicit ChordStarts (const std::vector<float>& t) { fake::log().chordStarts = t; }
        ~ChordStarts() { fake::log().chordStarts.clear(); }
    } chordStarts (times);

    for (const auto& r : cases)
    {
        SCOPED_TRACE (juce::String (r.file) + " Hz file on a " + juce::String (r.device) + " Hz device");
        TempFolder temp;
        const auto file = writeTestAudio (temp.folder, "steps", ".wav", r.file, 1, (juce::int64) r.file * 4);
        ASSERT_TRUE (file.existsAsFile());

        AudioEngine engine;
        ASSERT_TRUE (usePacedDevice (engine.getDeviceManager(), r.device));
        engine.setAnalysisRunner (analyseHere);
        ASSERT_TRUE (engine.loadFile (file));
        ASSERT_EQ (engine.getChordMarkers().size(), times.size());

        // Where a cue lands: a few output samples below the marker at most.
        const double near = 5.0 / r.device;

        for (std::size_t i = 1; i < times.size(); ++i)
        {
            engine.cueToNextMarker();
            EXPECT_NEAR (engine.getPosition(), times[i], near) << "next, press " << i;
        }

        engine.cueToNextMarker();
        EXPECT_EQ (engine.getPosition(), 0.0) << "next after the last marker";

        engine.setPosition (times.back());

        for (std::size_t i = times.size() - 1; i-- > 0;)
        {
            engine.cueToPreviousMarker();
            EXPECT_NEAR (engine.getPosition(), times[i], near) << "previous, back to marker " << i;
        }

        EXPECT_FALSE (engine.isPlaying());
    }
}

TEST (AudioEngine, NothingAttachedIgnoresPlayAndCue)
{
    AudioEngine engine;
    engine.play();
    EXPECT_FALSE (engine.isPlaying());
    engine.togglePlayStop();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_FALSE (engine.hasStreamFinished());
    engine.cueToNextMarker();
    engine.cueToPreviousMarker();
    EXPECT_EQ (engine.getPosition(), 0.0);
}

TEST (AudioEngine, UnreadableFileAttachesNothing)
{
    TempFolder temp;
    const auto garbage = temp.folder.getChildFile ("noise.wav");
    garbage.replaceWithText ("RIFF this is not audio at all");

    AudioEngine engine;
    engine.setAnalysisRunner (analyseHere);
    EXPECT_FALSE (engine.loadFile (garbage));
    EXPECT_EQ (engine.getLoadProblem(), "Could not read noise.wav as audio.");
    EXPECT_FALSE (engine.hasSource());
    EXPECT_TRUE (engine.getChordMarkers().empty());
    engine.play();
    EXPECT_FALSE (engine.isPlaying());
}

TEST (AudioEngine, PlaysStopsAndRewindsOnPacedDevice)
{
    TempFolder temp;
    // A 22050 Hz file on a 48000 Hz device: the transport converts the rate,
    // so the position still advances in real seconds.
    const auto file = writeTestAudio (temp.folder, "tone", ".wav", 22050.0, 2, 22050 * 2);
    ASSERT_TRUE (file.existsAsFile());

    AudioEngine engine;
    ASSERT_TRUE (usePacedDevice (engine.getDeviceManager(), 48000.0));
    engine.setAnalysisRunner (analyseHere);
    CountingListener listener;
    engine.addListener (&listener);

    ASSERT_TRUE (engine.loadFile (file));
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.getPosition(), 0.0);

    engine.play();
    EXPECT_TRUE (engine.isPlaying());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (pumpUntil ([&] { return engine.getPosition() > 0.3; }, 5000));
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    EXPECT_GT (elapsed, 0.2) << "the position ran ahead of real time";
    EXPECT_GE (listener.stateChanges, 1);
    EXPECT_GT (listener.positionUpdates, 0);

    engine.play();   // while playing: no change
    EXPECT_TRUE (engine.isPlaying());

    engine.stop();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.getPosition(), 0.0);
    EXPECT_TRUE (pumpUntil ([&] { return listener.stateChanges >= 2; }, 2000));

    // Played to the end, play starts again from the beginning.
    engine.setPosition (1.9);
    engine.play();
    ASSERT_TRUE (pumpUntil ([&] { return engine.hasStreamFinished() && ! engine.isPlaying(); }, 5000));
    engine.play();
    EXPECT_TRUE (engine.isPlaying());
    EXPECT_LT (engine.getPosition(), 0.5);

    engine.togglePlayStop();
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.getPosition(), 0.0);
    engine.removeListener (&listener);
}
