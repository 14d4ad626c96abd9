#include "FileAnalyser.h"

// A negative time-out makes the window wait for the worker to end instead of
// killing it after a while: the worker looks for the stop request between
// blocks and between its finishing steps.
ProcessFileWindow::ProcessFileWindow (juce::File fileToAnalyse, FileAnalyser& owner)
    : juce::ThreadWithProgressWindow ("Analyse", true, true, -1, juce::String(), nullptr),
      file (std::move (fileToAnalyse)),
      analyser (&owner)
{
}

ProcessFileWindow::~ProcessFileWindow()
{
    stopThread (-1);
}

void ProcessFileWindow::run()
{
    AnalysisProgress progress;
    progress.onProgress = [this, &progress]
    {
        setProgress (progress.progress.load());
        progress.shouldExit.store (threadShouldExit());
    };

    fileReadable.store (analyser->analyseFile (file, progress));
}
