#include "AnalysisWorker.h"

// The window's thread only watches the analysis worker, so it ends within a
// poll interval of a cancel: the window may wait for it without limit and
// never has to kill it.
ProcessFileWindow::ProcessFileWindow (juce::File fileToAnalyse, AnalysisWorker& analysisWorker)
    : juce::ThreadWithProgressWindow ("Analyse", true, true, -1, juce::String(), nullptr),
      file (std::move (fileToAnalyse)),
      worker (&analysisWorker)
{
}

ProcessFileWindow::~ProcessFileWindow()
{
    stopThread (-1);
}

void ProcessFileWindow::run()
{
    outcome.store (worker->analyse (file, [this] { return threadShouldExit(); },
                                    [this] (float progress) { setProgress (progress); }));
}
