#pragma once

#include "analysis/ffmpeg/CutScanner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

/**
    Finding a video's shot cuts in the background: one scan at a time on a thread of its own
    (CutScanner lowers it to the idle priority), off the player's threads, with its progress
    and a way to stop it.

    Thread rules: start, cancel, takeResult and the destructor on the message thread (the
    destructor and start join a scan they stop); isRunning and progress on any thread. The
    scan's thread only writes its result under the lock and sets the done flag.
*/
class CutAnalysis
{
public:
    CutAnalysis() = default;
    ~CutAnalysis();

    /** Scans the file, stopping a scan that runs. False when no thread could be made. */
    bool start (const juce::String& path);

    /** Stops a running scan; it gives no result. */
    void cancel();

    bool isRunning() const { return running.load(); }

    /** Of the video's length, 0–1, while running. */
    double progress() const { return scanProgress != nullptr ? scanProgress->fraction.load() : 0.0; }

    /** The file the scan that runs or last ran reads. */
    const juce::String& path() const { return scannedPath; }

    /** A finished scan's result, once; nothing while running, after a cancel, or taken. */
    std::optional<CutScanner::Result> takeResult();

    /** Waits for a running scan to end (scripts and offline use). */
    void waitUntilDone();

private:
    void join();

    std::unique_ptr<CutScanner::Progress> scanProgress;
    std::thread thread;
    std::atomic<bool> running { false };
    std::mutex resultLock;
    std::optional<CutScanner::Result> result;   // under resultLock
    juce::String scannedPath;

    JUCE_DECLARE_NON_COPYABLE (CutAnalysis)
};
