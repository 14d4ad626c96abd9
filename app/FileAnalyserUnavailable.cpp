// Stands in for the analysis while the engines are not part of the build:
// files are read for playback, and no chords or beats are found.
#include "FileAnalyser.h"

class FileAnalyser::Impl
{
public:
    FileInfo fileInfo;
    std::vector<ChordMarker> markers;
};

FileAnalyser::FileAnalyser() : impl (std::make_unique<Impl>()) {}
FileAnalyser::~FileAnalyser() = default;

bool FileAnalyser::analyseFile (juce::File file, AnalysisProgress& progress)
{
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr)
    {
        impl->fileInfo = {};
        return false;
    }

    impl->fileInfo = { reader->lengthInSamples, reader->sampleRate, (int) reader->numChannels };
    progress.progress.store (1.0f);
    return true;
}

void FileAnalyser::setChordSet (int) {}
const std::vector<ChordMarker>& FileAnalyser::getChordMarkers() const { return impl->markers; }
FileInfo FileAnalyser::getFileInfo() const { return impl->fileInfo; }
int FileAnalyser::getNumBeats() const { return 0; }
juce::String FileAnalyser::getVersionString() { return {}; }

std::optional<int> FileAnalyser::chordEngineLength (juce::int64 lengthInSamples)
{
    if (lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
        return std::nullopt;

    return (int) lengthInSamples;
}
