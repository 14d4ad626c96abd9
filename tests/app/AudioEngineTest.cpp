#include "AudioEngine.h"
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

    struct Case { double position, previous, next; };
    const Case cases[] = {
        { 4.3, 2.0, 0.0 },   // within 0.4 s of the chord at 4.0: back to the chord before it
        { 4.5, 4.0, 0.0 },
        { 2.0, 0.0, 4.0 },   // a marker exactly at the position does not count
        { 0.2, 0.0, 2.0 },
        { 4.0, 2.0, 0.0 },   // from the last marker on, next goes back to the start
        { 9.0, 4.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime (markers, c.position), c.previous) << c.position;
        EXPECT_DOUBLE_EQ (AudioEngine::nextMarkerTime (markers, c.position), c.next) << c.position;
    }

    EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime ({}, 3.0), 0.0);
    EXPECT_DOUBLE_EQ (AudioEngine::nextMarkerTime ({}, 3.0), 0.0);

    // Markers of equal time count as one.
    EXPECT_DOUBLE_EQ (AudioEngine::previousMarkerTime (markersAt ({ 1.0f, 3.0f, 3.0f }), 3.1), 1.0);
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
