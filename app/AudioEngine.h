#pragma once

#include "AnalysisWorker.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

// The program's model: plays the loaded file on the default output, runs the
// analysis of every loaded file and moves the play position.
class AudioEngine : private juce::ChangeListener,
                    private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual void transportStateChanged() = 0;
        virtual void playPositionChanged() = 0;

    protected:
        ~Listener() = default;
    };

    // Runs the analysis of one file on the worker and tells how it ended.
    using AnalysisRunner = std::function<AnalysisWorker::Outcome (const juce::File&, AnalysisWorker&)>;

    AudioEngine();
    ~AudioEngine() override;

    // Analyses the file behind the progress window, then attaches it for
    // playback, stopped at 0. Returns false, with nothing attached, when the
    // file cannot be read or holds no frame; getLoadProblem then says why. A
    // cancelled analysis attaches the file without markers and goes on
    // ending in the background.
    bool loadFile (const juce::File& file);

    // Why the last load attached nothing, one line naming the file; empty
    // after a load that attached the file.
    const juce::String& getLoadProblem() const { return loadProblem; }

    void setChordSet (int mode);
    const std::vector<ChordMarker>& getChordMarkers() const;
    FileInfo getFileInfo() const;
    static juce::String getVersionString();

    void setPosition (double seconds);
    double getPosition() const;
    bool hasStreamFinished() const;
    bool isPlaying() const;
    bool hasSource() const { return readerSource != nullptr; }

    void play();
    void stop();
    void togglePlayStop();

    void cueToPreviousMarker();
    void cueToNextMarker();

    // Cue targets in seconds for a play position. A marker counts as reached
    // (passed) once the position is less than `resolution` seconds before it:
    // the transport keeps its position in whole samples, so after a cue to a
    // marker that is not a whole sample the position reads back just below it.
    static double previousMarkerTime (const std::vector<ChordMarker>& markers, double position, double resolution);
    static double nextMarkerTime (const std::vector<ChordMarker>& markers, double position, double resolution);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    juce::AudioFormatManager& getFormatManager() { return formatManager; }
    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }

    // Replaces the progress window, e.g. to analyse on the calling thread.
    void setAnalysisRunner (AnalysisRunner runner) { analysisRunner = std::move (runner); }

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    static AnalysisWorker::Outcome runInProgressWindow (const juce::File& file, AnalysisWorker& worker);

    // How far below a time the position can read back after setPosition to it.
    double positionResolution() const;

    // Holds no format: files are read through openAudioFile, never through the
    // framework's readers; the waveform's thumbnail asks for a manager.
    juce::AudioFormatManager formatManager;
    juce::AudioTransportSource transportSource;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer player;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    FileAnalyser analyser;
    AnalysisWorker worker { analyser };   // before the analyser in destruction
    FileInfo fileInfo;                    // of the attached file
    bool markersValid = false;            // the analysis of the attached file completed
    juce::String loadProblem;
    juce::ListenerList<Listener> listeners;
    AnalysisRunner analysisRunner { runInProgressWindow };

    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
