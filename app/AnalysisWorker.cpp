/*
 * Each analysis gets its own thread and its own Job, and analyse polls until that thread ends or
 * the caller cancels. The mutex guards running and the job pointer, and the condition variable
 * wakes waiters when running turns false. The thread shares ownership of its Job, so a cancelled
 * one stays valid until it ends.
 */
#include "AnalysisWorker.h"

#include <chrono>

AnalysisWorker::AnalysisWorker (FileAnalyser& owner) : analyser (owner) {}

AnalysisWorker::~AnalysisWorker()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (job != nullptr)
            job->progress.shouldExit.store (true);
    }

    waitUntilIdle (-1);
    joinEnded();
}

bool AnalysisWorker::isBusy() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return running;
}

bool AnalysisWorker::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);

    if (timeoutMs < 0)
    {
        ended.wait (lock, [this] { return ! running; });
        return true;
    }

    return ended.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! running; });
}

int AnalysisWorker::getProgressReports() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return job != nullptr ? job->reports.load() : 0;
}

// Called only once running is false, so the join lasts no longer than the thread's last
// statements. An ended thread stays joinable, and assigning a new one over it would terminate the
// program.
void AnalysisWorker::joinEnded()
{
    if (thread.joinable())
        thread.join();
}

AnalysisWorker::Outcome AnalysisWorker::analyse (const juce::File& file, const std::function<bool()>& shouldCancel,
                                                 const std::function<void (float)>& onProgress)
{
    while (! waitUntilIdle (pollMs))
        if (shouldCancel())
            return Outcome::cancelled;

    joinEnded();

    auto next = std::make_shared<Job>();
    // Captures a plain pointer into the same Job: a shared_ptr here would make the Job own itself
    // and never be freed.
    next->progress.onProgress = [reports = &next->reports] { ++*reports; };

    {
        const std::lock_guard<std::mutex> lock (mutex);
        job = next;
        running = true;
    }

    thread = std::thread ([this, next, file]
    {
        // Runs without the lock, so that isBusy and the polling can go on meanwhile.
        const bool readable = analyser.analyseFile (file, next->progress);
        const std::lock_guard<std::mutex> lock (mutex);
        next->readable = readable;
        running = false;
        ended.notify_all();
    });

    while (! waitUntilIdle (pollMs))
    {
        if (onProgress)
            onProgress (next->progress.progress.load());

        if (shouldCancel())
        {
            next->progress.shouldExit.store (true);
            return Outcome::cancelled;
        }
    }

    // A successful wait skips the loop body, so the last value is reported here.
    if (onProgress)
        onProgress (next->progress.progress.load());

    const std::lock_guard<std::mutex> lock (mutex);
    return next->readable ? Outcome::completed : Outcome::unreadable;
}
