#pragma once

#include "audio/tap/AudioTap.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

/**
    A tap that records what a player hands it: the left channel of every sample, and for every
    process call the wall time it began and where its samples went. Storage is made up front,
    so the callbacks allocate nothing; they also note what the player's fill did on the
    real-time path (allocations, locks) and whether process ever ran outside prepare.

    Thread rules: the callbacks run on the player's audio thread and publish through atomics;
    the test reads samples below written() and calls below calls().
*/
class TapRecorder
{
public:
    struct Call
    {
        int64_t wallNanos = 0;
        int firstSample = 0;
        int frames = 0;
        double mediaSeconds = -1.0;   // the media time the player gave the call's first sample
    };

    explicit TapRecorder (int capacity = 48000 * 20)
        : samples ((size_t) capacity), callLog ((size_t) capacity / 16)
    {
        AudioTap::Callbacks callbacks;
        callbacks.clientInfo = this;
        callbacks.init = [] (AudioTap::TapRef, void* info, void** storage) { *storage = info; };
        callbacks.finalize = [] (AudioTap::TapRef t) { self (t).finalized = true; };
        callbacks.prepare = [] (AudioTap::TapRef t, int64_t, const AudioTap::ProcessingFormat* format)
        {
            self (t).sampleRate = format->sampleRate;
            self (t).prepared = true;
        };
        callbacks.unprepare = [] (AudioTap::TapRef t) { self (t).prepared = false; };
        callbacks.process = process;
        AudioTap::create (callbacks, &tap);
    }

    ~TapRecorder()
    {
        AudioTap::release (tap);
    }

    int written() const { return writtenSamples.load (std::memory_order_acquire); }
    int calls() const { return callCount.load (std::memory_order_acquire); }
    const float* left() const { return samples.data(); }
    const Call& call (int i) const { return callLog[(size_t) i]; }

    /** The first call that handed over samples at or after sample index from. */
    int firstCallFrom (int from) const
    {
        for (int i = 0; i < calls(); ++i)
            if (callLog[(size_t) i].firstSample >= from && callLog[(size_t) i].frames > 0)
                return i;

        return -1;
    }

    AudioTap::TapRef tap = nullptr;
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<bool> prepared { false };
    std::atomic<bool> processedUnprepared { false };
    std::atomic<bool> finalized { false };
    std::atomic<long> realtimeAllocations { 0 };
    std::atomic<long> realtimeLocks { 0 };

    static int64_t wallNow()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static TapRecorder& self (AudioTap::TapRef tap) { return *static_cast<TapRecorder*> (AudioTap::getStorage (tap)); }

    static void process (AudioTap::TapRef t, int64_t numberFrames, uint32_t, AudioTap::BufferList* list,
                         int64_t* framesOut, uint32_t*)
    {
        auto& recorder = self (t);
        const auto wall = wallNow();

        if (! recorder.prepared)
            recorder.processedUnprepared = true;

        int64_t got = 0;
        uint32_t flags = 0;
        AudioTap::TimeRange range;
        RealtimeGuard::Counts counts;

        {
            const RealtimeGuard::ScopedRealtimeCheck check;
            AudioTap::getSourceAudio (t, numberFrames, list, &flags, &range, &got);
            counts = check.counts();
        }

        recorder.realtimeAllocations += counts.allocations;
        recorder.realtimeLocks += counts.locks;

        const auto at = recorder.writtenSamples.load (std::memory_order_relaxed);
        const auto frames = (int) std::min<int64_t> (got, (int64_t) recorder.samples.size() - at);
        const auto* source = list->numberBuffers > 0 ? static_cast<const float*> (list->buffers[0].data) : nullptr;
        const auto stride = list->numberBuffers > 0 ? std::max (1u, list->buffers[0].numberChannels) : 1u;

        for (int i = 0; i < frames && source != nullptr; ++i)
            recorder.samples[(size_t) (at + i)] = source[(size_t) i * stride];

        const auto index = recorder.callCount.load (std::memory_order_relaxed);

        if (index < (int) recorder.callLog.size())
        {
            recorder.callLog[(size_t) index] = { wall, at, frames, range.known ? range.startSeconds : -1.0 };
            recorder.callCount.store (index + 1, std::memory_order_release);
        }

        recorder.writtenSamples.store (at + frames, std::memory_order_release);

        for (uint32_t b = 0; b < list->numberBuffers; ++b)
            if (list->buffers[b].data != nullptr)
                std::fill_n (static_cast<char*> (list->buffers[b].data), list->buffers[b].dataByteSize, 0);

        *framesOut = got;
    }

    std::vector<float> samples;
    std::vector<Call> callLog;
    std::atomic<int> writtenSamples { 0 };
    std::atomic<int> callCount { 0 };
};
