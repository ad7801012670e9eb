#pragma once

#include "support/SyncPlan.h"

#include "engine/PictureSource.h"
#include "plugin/PluginProcessor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace SyncHarness
{
using Clock = std::chrono::steady_clock;

/** Seconds between the processor's timer ticks: 60 Hz, as a host's message thread runs it. */
constexpr double tickSeconds = 1.0 / 60.0;

/** "exception: " and what it says. */
juce::String describe (const std::exception& e);

/** The host's transport as the planned block being delivered has it. Thread rules: set by the
    audio thread before each block; the processor reads it during that block's processBlock,
    on the same thread. */
class ModelPlayHead final : public juce::AudioPlayHead
{
public:
    int64_t samples = 0;
    double rate = 48000.0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setIsPlaying (playing);
        return info;
    }
};

/** What the message thread saw at one timer tick. */
struct Tick
{
    Clock::time_point at;
    int64_t block = -1;   // offline: the block being rendered
    double shown = 0.0;
    bool blank = true;
};

//==============================================================================
/** The host side of one run: an audio thread that delivers the planned blocks, paced by the
    modelled device (or, offline, as fast as it can), and the calling thread as the message
    thread, which runs the processor's timer, looks at the picture and re-prepares the
    processor when a block asks for it.

    Thread rules: play on the thread that stands in for the message thread; it makes the audio
    thread and joins it before it returns, so starts and segmentsStarted, read after play, need
    no lock. While both run, mutex guards the segment starts, the re-prepare hand-shake and the
    end of the run; the audio thread alone writes the recording (left), the play head and its
    own counters.
*/
class Runner
{
public:
    Runner (const Scenario& s, const Plan& p, VideoVstProcessor& proc, ModelPlayHead& head, std::vector<float>& out)
        : scenario (s), plan (p), processor (proc), playHead (head), left (out),
          segmentStarts ((size_t) p.segments, Clock::time_point::max())
    {
    }

    /** Plays the plan through, with pictures looked at on every tick (none when null); what
        the ticks saw goes into ticks, the run's timings and any failure into result. */
    void play (PictureSource* pictures, std::vector<Tick>& ticks, Result& result);

    const std::vector<Clock::time_point>& starts() const { return segmentStarts; }
    int segmentsStarted() const { return startedSegments; }

private:
    void audioThread();
    void deliverBlocks();
    void messageThread (PictureSource* pictures, std::vector<Tick>& ticks);

    const Scenario& scenario;
    const Plan& plan;
    VideoVstProcessor& processor;
    ModelPlayHead& playHead;
    std::vector<float>& left;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Clock::time_point> segmentStarts;   // under mutex while the audio thread runs
    int startedSegments = 1;
    int prepareWanted = 0;
    int prepareDone = 0;
    double prepareRate = 0.0;
    bool audioDone = false;
    std::atomic<bool> abort { false };   // set under mutex, so that waiters see it

    std::atomic<int64_t> currentBlock { -1 };

    // Audio thread only until it is joined.
    juce::String audioFailure;
    int blocksDone = 0;
    int lateBlocks = 0;
    double maxLateness = 0.0;
};
} // namespace SyncHarness
