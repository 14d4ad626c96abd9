#include "AudioEngine.h"

#include "AudioFileReading.h"

AudioEngine::AudioEngine()
{
    transportSource.addChangeListener (this);
    deviceManager.initialiseWithDefaultDevices (0, 2);
    deviceManager.addAudioCallback (&player);
    startTimer (20);
}

AudioEngine::~AudioEngine()
{
    stopTimer();
    transportSource.stop();
    deviceManager.closeAudioDevice();
    transportSource.setSource (nullptr);
    player.setSource (nullptr);
    deviceManager.removeAudioCallback (&player);
    transportSource.removeChangeListener (this);
}

AnalysisWorker::Outcome AudioEngine::runInProgressWindow (const juce::File& file, AnalysisWorker& worker)
{
    ProcessFileWindow window (file, worker);
    window.runModally();
    return window.getOutcome();
}

bool AudioEngine::loadFile (const juce::File& file)
{
    player.setSource (nullptr);
    transportSource.setSource (nullptr);

    const auto outcome = analysisRunner (file, worker);
    markersValid = outcome == AnalysisWorker::Outcome::completed;

    // A file without a single frame is not attached: nothing of it would
    // ever play, nor would playback ever end.
    auto opened = openAudioFile (file);
    loadProblem = opened.problem;

    if (! opened.hasAudio())
    {
        readerSource.reset();
        fileInfo = {};
        markersValid = false;
        return false;
    }

    auto& reader = *opened.reader;
    fileInfo = { reader.lengthInSamples, reader.sampleRate, (int) reader.numChannels };
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (opened.reader.release(), true);
    readerSource->setLooping (false);
    transportSource.setSource (readerSource.get(), 0, nullptr, fileInfo.sampleRate);
    player.setSource (&transportSource);
    return true;
}

// After a cancelled analysis the analyser may still be busy with it in the
// background, and whatever it ends with is not to be shown: the file then has
// no markers, and a vocabulary choice has nothing to decode again.
void AudioEngine::setChordSet (int mode)
{
    if (markersValid)
        analyser.setChordSet (mode);
}

const std::vector<ChordMarker>& AudioEngine::getChordMarkers() const
{
    static const std::vector<ChordMarker> none;
    return markersValid ? analyser.getChordMarkers() : none;
}

FileInfo AudioEngine::getFileInfo() const { return fileInfo; }
juce::String AudioEngine::getVersionString() { return FileAnalyser::getVersionString(); }

void AudioEngine::setPosition (double seconds) { transportSource.setPosition (seconds); }
double AudioEngine::getPosition() const { return transportSource.getCurrentPosition(); }
bool AudioEngine::isPlaying() const { return transportSource.isPlaying(); }

// The transport's own test reads through its source without checking it.
bool AudioEngine::hasStreamFinished() const
{
    return readerSource != nullptr && transportSource.hasStreamFinished();
}

void AudioEngine::play()
{
    if (readerSource == nullptr || transportSource.isPlaying())
        return;

    if (hasStreamFinished())
        setPosition (0.0);

    transportSource.start();
}

void AudioEngine::stop()
{
    transportSource.stop();
    setPosition (0.0);
}

void AudioEngine::togglePlayStop()
{
    if (isPlaying())
        stop();
    else
        play();
}

double AudioEngine::previousMarkerTime (const std::vector<ChordMarker>& markers, double position, double resolution)
{
    const auto reached = [=] (double time) { return time < position + resolution; };
    auto it = markers.rbegin();

    while (it != markers.rend() && ! reached (it->fTime))
        ++it;

    if (it == markers.rend())
        return 0.0;

    const double t = it->fTime;

    if (position >= t + 0.4)
        return t;

    while (it != markers.rend() && ! ((double) it->fTime < t))
        ++it;

    return it == markers.rend() ? 0.0 : (double) it->fTime;
}

double AudioEngine::nextMarkerTime (const std::vector<ChordMarker>& markers, double position, double resolution)
{
    for (const auto& marker : markers)
        if ((double) marker.fTime >= position + resolution)
            return marker.fTime;

    return 0.0;
}

// The transport truncates seconds to a sample at the output rate and reads
// the position back from that sample, so the position can read up to one
// output sample below the time it was set to. When it converts the file's
// rate it truncates twice more, to a file sample and back to an output
// sample: one more output sample and one file sample.
double AudioEngine::positionResolution() const
{
    // Until a device prepares it, the transport counts at its own default
    // rate, 44100 Hz.
    auto* device = deviceManager.getCurrentAudioDevice();
    const double outputRate = device != nullptr ? device->getCurrentSampleRate() : 44100.0;
    const double fileRate = fileInfo.sampleRate;

    if (! (outputRate > 0.0))
        return 0.0;

    if (fileRate > 0.0 && fileRate != outputRate)
        return 2.0 / outputRate + 1.0 / fileRate;

    return 1.0 / outputRate;
}

void AudioEngine::cueToPreviousMarker()
{
    setPosition (previousMarkerTime (getChordMarkers(), getPosition(), positionResolution()));
}

void AudioEngine::cueToNextMarker()
{
    setPosition (nextMarkerTime (getChordMarkers(), getPosition(), positionResolution()));
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &transportSource)
        listeners.call ([] (Listener& l) { l.transportStateChanged(); });
}

void AudioEngine::timerCallback()
{
    if (transportSource.isPlaying())
        listeners.call ([] (Listener& l) { l.playPositionChanged(); });
}
