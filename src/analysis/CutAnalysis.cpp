/*
 * Runs CutScanner::scan on a background thread, one path at a time, and hands over its result
 * once. start cancels any earlier scan, clears the old result and launches the thread; cancel sets
 * the shared progress's cancel flag and joins. takeResult returns nothing while the scan runs,
 * then joins and moves the result out under the lock.
 */
#include "analysis/CutAnalysis.h"

CutAnalysis::~CutAnalysis()
{
    cancel();
}

bool CutAnalysis::start (const juce::String& path)
{
    cancel();

    {
        const std::lock_guard<std::mutex> lock (resultLock);
        result.reset();
    }

    scannedPath = path;
    // The thread keeps a raw pointer to this Progress; cancel has already joined the previous
    // thread, so replacing it here is fine.
    scanProgress = std::make_unique<CutScanner::Progress>();
    running = true;

    try
    {
        thread = std::thread ([this, path, progress = scanProgress.get()]
        {
            // Nothing may leave the thread: a result that cannot be kept is no result.
            try
            {
                auto found = CutScanner::scan (path, *progress);

                // A cancelled scan's output is thrown away rather than kept as a partial result.
                if (! progress->cancel.load())
                {
                    const std::lock_guard<std::mutex> lock (resultLock);
                    result = std::move (found);
                }
            }
            catch (...)
            {
            }

            running = false;
        });
    }
    catch (...)
    {
        running = false;
        return false;
    }

    return true;
}

void CutAnalysis::cancel()
{
    if (scanProgress != nullptr)
        scanProgress->cancel = true;

    join();
}

void CutAnalysis::join()
{
    if (thread.joinable())
        thread.join();

    running = false;
}

void CutAnalysis::waitUntilDone()
{
    join();
}

std::optional<CutScanner::Result> CutAnalysis::takeResult()
{
    if (running.load())
        return std::nullopt;

    if (thread.joinable())
        thread.join();

    const std::lock_guard<std::mutex> lock (resultLock);
    auto taken = std::move (result);
    result.reset();
    return taken;
}
