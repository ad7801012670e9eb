#pragma once

#include "audio/VideoAudioTap.h"
#include "audio/tap/AudioTap.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The state behind VideoAudioTap: a single-producer single-consumer FIFO of stereo samples at
    the host's rate, the producer's sample-rate conversion, and the callbacks of the audio tap
    that feed it.

    Thread rules:
    - message thread: reallocate, and the attachment fields (tapRef, playerItem, attached,
      earlierCallbacksDone), only while no producer call runs (attach has removed the previous
      tap and seen every callback that could still work in the buffers end);
    - every sample in the FIFO carries its stamp: its media time in host samples (in `stamps`,
      at the same ring index), or unknownStamp when the player did not say. The stamps travel
      with the samples, so drops, flushes and the read-side hand-offs need nothing extra;
    - producer, the player's real-time thread through tapProcess: pushFromProducer,
      stashRemainder and the producer-side state (resamplers, scratch, resampled, stash,
      stashCount, work); lock-free, no allocation;
    - consumer, the host's audio thread: readBlock, readyFrom, reset and discardWrittenBefore;
      lock-free, no allocation. writtenSoFar from any thread;
    - a sample's place in the order of writing is what a flush after a seek goes by: samples
      written before a mark are dropped by whoever next holds the read position, so the sound
      the player delivered for the new place survives a flush that comes after it;
    - the FIFO's write position is the producer's alone. Its read position is moved by one party
      at a time, taken through the readSide word without waiting on either audio thread: a
      producer's drop-oldest that meets a running read sheds the oldest samples of its own block
      instead, a read that meets a drop or a re-lay delivers silence and leaves the samples for
      the next read, and a reset that meets either hands its flush to the party holding it.
    - every tap callback counts itself in inFlight and works only while its tap is the current
      attachment; the tap's storage shares ownership of this object, so a callback that outlives
      detach's bounded wait still finds it alive.
*/
class VideoAudioTap::Impl
{
public:
    Impl();

    /** Sizes and clears everything for a host rate and the host's longest block (0 when
        unknown); holds off the consumer meanwhile. */
    void reallocate (double newHostRate, int maxHostBlock = 0);

    /** A stamp for samples whose media time is unknown. */
    static constexpr int64_t unknownStamp = INT64_MIN;

    /** Producer entry: channels holds two pointers (left, right), each to numFrames floats, the
        first of them at media time sourceSeconds (below 0 or not a number: unknown). */
    void pushFromProducer (const float* const* channels, int numFrames, double sourceSeconds = -1.0) noexcept;

    /** Keeps the first count samples of both channels of joined as the stash. */
    void stashRemainder (const juce::AudioBuffer<float>& joined, int count) noexcept;

    /** Reads the samples of the media from mediaSeconds on (see VideoAudioTap::readBlock); when
        that is below 0 or not a number, simply the oldest samples. */
    int readBlock (float* const* channels, int numChannels, int numSamples,
                   double mediaSeconds = -1.0) noexcept;
    void reset() noexcept;

    /** See VideoAudioTap::writtenSoFar and VideoAudioTap::discardWrittenBefore. */
    int64_t writtenSoFar() const noexcept { return writtenTotal.load (std::memory_order_acquire); }
    void discardWrittenBefore (int64_t mark) noexcept;

    /** See VideoAudioTap::readyFrom. */
    int readyFrom (double mediaSeconds) noexcept;

    /** Host samples a stamp may lie off the wanted one before the read skips or waits: above a
        stamp's rounding, far below anything audible as an offset. */
    int stampTolerance() const noexcept { return juce::jmax (2, (int) (hostRate * 0.0002)); }

    /** Total size of the FIFO; it holds one sample less. 1 before the first reallocate. */
    int getFifoSize() const noexcept     { return fifo.getTotalSize(); }

    /** The longest source block handed over at once; 0 before the first reallocate. */
    int getBlockSize() const noexcept    { return scratch.getNumSamples(); }

    //==============================================================================
    /** What a tap's storage points at: one per installed tap, made by attach on the message
        thread, read-only from then on by the callbacks on any thread, freed by tapFinalize. */
    struct TapClient
    {
        std::shared_ptr<Impl> impl;
        uint32_t attachment = 0;
    };

    static void tapInit (AudioTap::TapRef tap, void* clientInfo, void** tapStorageOut);
    static void tapFinalize (AudioTap::TapRef tap);
    static void tapPrepare (AudioTap::TapRef tap, int64_t maxFrames,
                            const AudioTap::ProcessingFormat* processingFormat);
    static void tapUnprepare (AudioTap::TapRef tap);
    static void tapProcess (AudioTap::TapRef tap, int64_t numberFrames, uint32_t flags,
                            AudioTap::BufferList* bufferList, int64_t* numberFramesOut,
                            uint32_t* flagsOut);

    //==============================================================================
    juce::AbstractFifo fifo { 1 };
    juce::AudioBuffer<float> ring;
    juce::HeapBlock<int64_t> stamps;
    double hostRate = 0.0;
    std::atomic<double> sourceRate { 0.0 };
    juce::LagrangeInterpolator resamplerLeft;
    juce::LagrangeInterpolator resamplerRight;
    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> resampled;
    juce::AudioBuffer<float> stash;
    int32_t stashCount = 0;
    juce::AudioBuffer<float> work;
    AudioTap::TapRef tapRef = nullptr;
    std::weak_ptr<AudioTap::Item> playerItem;
    bool attached = false;
    std::atomic<bool> prepared { false };
    std::atomic<bool> active { true };
    std::atomic<int32_t> inFlight { 0 };

    /** Message thread: whether inFlight has been seen at 0 since the last detach moved the
        attachment on. Every callback that saw its tap current was counted in before that, so
        from then on no callback of an earlier tap can work in the buffers: one that is still
        counted in has found its tap stale (or will) and does nothing. */
    bool earlierCallbacksDone = true;
    std::atomic<bool> flushPending { false };

    /** Numbers the attachments; a callback of a tap made for an earlier one does no work. */
    std::atomic<uint32_t> attachment { 0 };

    /** Samples lost to overflow (drop-oldest, or a block too long for the FIFO), and samples
        emptied out by reset. */
    std::atomic<int64_t> samplesDropped { 0 };
    std::atomic<int64_t> samplesFlushed { 0 };

    /** Samples ever written to the FIFO (the producer's count), and the count before which every
        sample is stale: raised by a new stream's start (producer) and by a seek's flush
        (consumer), to the highest mark asked. Whoever holds the read position drops what lies
        before it. */
    std::atomic<int64_t> writtenTotal { 0 };
    std::atomic<int64_t> staleBefore { 0 };

    /** Samples a read skipped because they lay before the wanted time (stale sound). */
    std::atomic<int64_t> samplesSkipped { 0 };

    /** Where the real-time paths call testHook, so that a test can act on the thread that
        arrives there (call reset, or hold it) and force an interleaving that is otherwise rare. */
    enum class TestPoint
    {
        readerHoldsReadPosition,     // readBlock or reset, while it holds the read position
        producerHoldsReadPosition,   // a drop-oldest, while it holds the read position
        callbackCountedIn            // a tap callback, counted in inFlight, before it looks at the attachment
    };

    /** Null in the product. Tests set it, with its context, before any thread uses this object. */
    void (*testHook) (void* context, TestPoint point) = nullptr;
    void* testHookContext = nullptr;

    /** Calls testHook, if any, on the calling thread. */
    void reachTestPoint (TestPoint point) noexcept
    {
        if (testHook != nullptr)
            testHook (testHookContext, point);
    }

private:
    // Who moves the FIFO's read position right now, plus a flush asked of that party.
    enum : int
    {
        consumerReading = 1,
        producerDropping = 2,
        relaying = 4,
        flushRequested = 8
    };

    bool takeReadSide (int party) noexcept;
    void releaseReadSide (int party) noexcept;
    void discardReady() noexcept;
    void advanceRead (int count) noexcept;
    void dropStale() noexcept;
    void raiseStaleMark (int64_t mark) noexcept;
    void writeToFifo (const float* left, const float* right, int numSamples, int64_t firstStamp) noexcept;
    int alignTo (int64_t wantedStamp, int numSamples) noexcept;
    int64_t stampAt (double seconds) const noexcept;
    void restartProducer() noexcept;
    bool isCurrent (const TapClient& client) const noexcept;
    void handOver (const AudioTap::BufferList& list, int numFrames, double sourceSeconds) noexcept;

    std::atomic<int> readSide { 0 };
    int64_t readTotal = 0;   // samples ever read or dropped; moved with the read position only

    JUCE_DECLARE_NON_COPYABLE (Impl)
};
