/*
 * Runs one MovieExport::run at a time on a worker thread. start resets the shared Control and the
 * stored outcome, then starts the thread. The thread runs the export, stores its outcome under
 * outcomeLock and only then clears running. takeOutcome returns nothing while running is set, so a
 * caller that sees it false also finds the outcome in place.
 */
#include "export/MovieExportJob.h"

#if defined(__linux__)
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

MovieExportJob::~MovieExportJob()
{
    cancel();
    waitForEnd();
}

bool MovieExportJob::start (MovieExport::Request request)
{
    if (running.load())
        return false;

    // With running false, the last thread has stored its outcome but may still be joinable, and
    // assigning a new thread to a joinable std::thread calls std::terminate.
    waitForEnd();
    control.cancel.store (false);
    control.progress.store (0.0);
    control.onProgress = onProgress;

    {
        const std::lock_guard<std::mutex> lock (outcomeLock);
        outcome.reset();
    }

    // Set before the thread exists, so isRunning is already true when start returns and a second
    // start is refused.
    running.store (true);

    try
    {
        thread = std::thread ([this, request = std::move (request)] { exportOnThisThread (request); });
    }
    catch (...)
    {
        running.store (false);
        return false;
    }

    return true;
}

void MovieExportJob::exportOnThisThread (const MovieExport::Request& request)
{
#if defined(__linux__)
    // Below the host's own threads: the export may take its time, playback may not.
    (void) setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 10);
#endif

    MovieExport::Outcome result;

    try
    {
        result = MovieExport::run (request, control);
    }
    catch (...)
    {
        result = { MovieExport::Status::failed, "The export stopped on an unexpected error." };
    }

    try
    {
        const std::lock_guard<std::mutex> lock (outcomeLock);
        outcome = std::move (result);
    }
    catch (...)
    {
        // Only a failed lock lands here; isRunning still turns false below.
    }

    running.store (false);
}

void MovieExportJob::cancel()
{
    control.cancel.store (true);
}

std::optional<MovieExport::Outcome> MovieExportJob::takeOutcome()
{
    if (running.load())
        return {};

    const std::lock_guard<std::mutex> lock (outcomeLock);
    auto taken = std::move (outcome);
    outcome.reset();
    return taken;
}

void MovieExportJob::waitForEnd()
{
    if (thread.joinable())
        thread.join();
}
