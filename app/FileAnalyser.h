#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Length, rate and channel count of the file of the last analysis.
struct FileInfo
{
    juce::int64 lengthInSamples = 0;
    double sampleRate = 0.0;
    int numChannels = 0;
};

// One recognised chord as the program shows and cues it.
struct ChordMarker
{
    float fTime = 0.0f;       // start in seconds
    juce::String chordName;   // "N" for no chord
    float fLikelihood = 0.0f;
};

// Shared by the analysis worker and whoever watches it, for one analysis.
struct AnalysisProgress
{
    std::atomic<float> progress { 0.0f };   // fraction of the frames passed to the engines
    std::atomic<bool> shouldExit { false };  // the analysis should stop as soon as it can
    std::function<void()> onProgress;        // called after every block and between finishing steps
};

// Owns both engine instances of the last analysed file and the chord markers
// decoded from them.
class FileAnalyser
{
public:
    FileAnalyser();
    ~FileAnalyser();

    static constexpr int blockSize = 1024;

    // Reads the whole file on the calling thread and analyses it. Returns
    // false, with no markers, when the file is no readable audio file
    // (openAudioFile).
    bool analyseFile (juce::File file, AnalysisProgress& progress);

    // 1: extended vocabulary, 0: major and minor. Decodes the chords again
    // from the stored analysis; does nothing before an analysis completed.
    void setChordSet (int mode);

    const std::vector<ChordMarker>& getChordMarkers() const;
    FileInfo getFileInfo() const;
    int getNumBeats() const;   // beats of the last decoding

    static juce::String getVersionString();

    // The chord engine takes the file length as a 32-bit int: longer files
    // are not given to it.
    static std::optional<int> chordEngineLength (juce::int64 lengthInSamples);

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};
