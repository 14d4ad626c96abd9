#pragma once

#include "FileAnalyser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs the analyses of one FileAnalyser on a thread of its own. An engine
// call is never interrupted, and a finishing step of a long file can take
// minutes, so a cancelled analysis is not waited for: it is asked to stop,
// ends in the background after its current step, and its results are
// discarded. The caller goes on at once; the next analysis waits for it.
class AnalysisWorker
{
public:
    enum class Outcome
    {
        completed,   // the markers of the analyser belong to the file
        cancelled,   // nothing of this analysis is to be used
        unreadable   // no reader for the file
    };

    explicit AnalysisWorker (FileAnalyser& analyser);
    // Asks a running analysis to stop and waits for it to end.
    ~AnalysisWorker();

    // Analyses the file and returns when the analysis has ended, or within
    // pollMs of shouldCancel() answering true. An analysis still ending in the
    // background is waited for first, just as cancellably. onProgress gets the
    // fraction of the file passed to the engines, every pollMs.
    Outcome analyse (const juce::File& file, const std::function<bool()>& shouldCancel,
                     const std::function<void (float)>& onProgress = {});

    // True while an analysis runs, e.g. a cancelled one ending its last step.
    // The analyser must not be used meanwhile.
    bool isBusy() const;
    // Waits up to timeoutMs (-1: without limit) for no analysis to run.
    bool waitUntilIdle (int timeoutMs) const;

    // Progress reports of the current or last analysis so far: one per block
    // and one between finishing steps.
    int getProgressReports() const;

    static constexpr int pollMs = 20;

private:
    struct Job
    {
        AnalysisProgress progress;
        std::atomic<int> reports { 0 };
        bool readable = false;
    };

    void joinEnded();

    FileAnalyser& analyser;
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool running = false;
    std::shared_ptr<Job> job;
    std::thread thread;
};

// Modal progress window titled "Analyse" over one analysis on the worker.
// A cancel returns at once; the analysis ends in the background.
class ProcessFileWindow : public juce::ThreadWithProgressWindow
{
public:
    ProcessFileWindow (juce::File file, AnalysisWorker& worker);
    ~ProcessFileWindow() override;

    // Shows the window modally and dispatches messages until the analysis
    // has ended or been cancelled. A quit asked for meanwhile (the main
    // window's close button, Ctrl+C, ...) cancels it as the Cancel button
    // does. Use this instead of runThread, which never returns after a quit.
    void runModally();

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    AnalysisWorker::Outcome getOutcome() const { return outcome.load(); }

private:
    void endAfterQuit();

    juce::File file;
    AnalysisWorker* worker;
    std::atomic<AnalysisWorker::Outcome> outcome { AnalysisWorker::Outcome::cancelled };
    bool ended = false;   // message thread only
};
