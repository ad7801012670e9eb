#pragma once

#include "export/MovieExport.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

/**
    Runs one movie export at a time on a thread of its own, at a lower priority, so that neither
    the message thread nor the audio thread waits for it; playback goes on meanwhile.

    Thread rules: start, cancel, takeOutcome, waitForEnd and the destructor on one thread (the
    message thread in the plug-in); progress and isRunning from any thread. Nothing escapes the
    exporting thread: whatever goes wrong there ends as a failed outcome. The destructor
    cancels a running export and waits for it, which leaves no file behind.
*/
class MovieExportJob
{
public:
    MovieExportJob() = default;
    ~MovieExportJob();

    /** Starts an export; false, doing nothing, while one runs (or no thread can be made). */
    bool start (MovieExport::Request request);

    /** Asks the running export to stop; it removes what it wrote. */
    void cancel();

    bool isRunning() const { return running.load(); }
    double progress() const { return control.progress.load(); }

    /** How the last export ended, once, after it has; empty before and after that. */
    std::optional<MovieExport::Outcome> takeOutcome();

    /** Waits until the running export, if any, has ended. */
    void waitForEnd();

    /** For tests: called on the exporting thread with each progress value. */
    std::function<void (double)> onProgress;

private:
    void exportOnThisThread (const MovieExport::Request& request);

    MovieExport::Control control;
    std::atomic<bool> running { false };
    std::thread thread;
    std::mutex outcomeLock;
    std::optional<MovieExport::Outcome> outcome;   // only under outcomeLock

    JUCE_DECLARE_NON_COPYABLE (MovieExportJob)
};
