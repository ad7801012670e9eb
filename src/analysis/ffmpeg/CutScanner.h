#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

/**
    Reads a video file's pictures at a small size, decoding as cheaply as an exact frame count
    allows (every frame, without the loop filter), and finds its hard cuts (CutDetector).

    Thread rules: scan runs on the calling thread, which it lowers to the idle priority first
    (and the decoder's threads made from it with it), so that playback and the host's audio go
    first; the progress record may be read and the cancel flag set from any thread.
*/
namespace CutScanner
{
struct Progress
{
    std::atomic<double> fraction { 0.0 };   // of the video's length, 0–1
    std::atomic<bool> cancel { false };
};

struct Result
{
    bool finished = false;          // read to the end (not cancelled, no failure)
    juce::String error;             // why not, when it was not cancelled
    std::vector<int64_t> cuts;      // frame numbers counted from the first picture
    int64_t frames = 0;             // pictures read
};

/** The width and height of the pictures compared. */
constexpr int pictureWidth = 64;
constexpr int pictureHeight = 36;

/** Scans the file; never throws. */
Result scan (const juce::String& path, Progress& progress);
} // namespace CutScanner
