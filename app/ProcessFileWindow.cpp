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

// The framework's own loop waits for the window's timer to notice the end of
// the thread or the Cancel button. Once the application has been asked to
// quit, the message loop dispatches nothing more, so that timer never fires
// again and the loop would spin for good. Here the quit is noticed through
// the dispatch loop's answer, and the window is ended on the spot.
void ProcessFileWindow::runModally()
{
    launchThread();

    while (! ended)
        if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (5))
            endAfterQuit();
}

// What the timer does after a Cancel: ask the thread to exit, wait for it,
// and take the window down.
void ProcessFileWindow::endAfterQuit()
{
    stopThread (-1);

    if (auto* window = getAlertWindow())
    {
        window->exitModalState (0);
        window->setVisible (false);
    }

    ended = true;
}

void ProcessFileWindow::threadComplete (bool)
{
    ended = true;
}

void ProcessFileWindow::run()
{
    outcome.store (worker->analyse (file, [this] { return threadShouldExit(); },
                                    [this] (float progress) { setProgress (progress); }));
}
