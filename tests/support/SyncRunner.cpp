/*
 * Drives one run on two threads. play sets the first segment's start a little ahead and launches
 * an audio thread that calls processBlock for each planned block at its due time. The calling
 * thread runs the message loop at 60 Hz: it ticks the processor's timer, reads the shown picture
 * and answers re-prepare requests. The threads meet through mutex and wake: the audio thread posts
 * prepareWanted and waits for prepareDone, and the message thread re-prepares and stamps the new
 * segment's start. audioDone ends the message loop and abort ends the audio thread; the message
 * thread's failure takes precedence over the audio thread's.
 */
#include "support/SyncRunner.h"

#include <algorithm>
#include <thread>

namespace SyncHarness
{
namespace
{
// A device starts a moment after it is asked to; the ticks before it see no blocks yet.
constexpr double deviceStartLeadSeconds = 0.05;
constexpr double deviceRestartLeadSeconds = 0.02;

Clock::duration toDuration (double seconds)
{
    // duration_cast truncates toward zero to steady_clock ticks.
    return std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
}
} // namespace

juce::String describe (const std::exception& e)
{
    return juce::String ("exception: ") + e.what();
}

//==============================================================================
void Runner::play (PictureSource* pictures, std::vector<Tick>& ticks, Result& result)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // This is set before the audio thread exists, so the first block falls due
        // deviceStartLeadSeconds from now.
        segmentStarts[0] = Clock::now() + toDuration (deviceStartLeadSeconds);
    }

    const auto started = Clock::now();
    std::thread audio ([this] { audioThread(); });

    try
    {
        // Exceptions are caught here so that abort is still set and the audio thread joined;
        // destroying a joinable std::thread would call std::terminate.
        messageThread (pictures, ticks);
    }
    catch (const std::exception& e)
    {
        result.failure = describe (e);
    }
    catch (...)
    {
        result.failure = "unknown exception on the message thread";
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Setting abort under mutex means a thread in wake.wait cannot miss it between checking
        // its predicate and going to sleep.
        abort = true;
    }

    wake.notify_all();
    // After the join, the audio thread's counters and audioFailure can be read without the lock.
    audio.join();

    result.wallSeconds = std::chrono::duration<double> (Clock::now() - started).count();
    result.blocks = blocksDone;
    result.lateBlocks = lateBlocks;
    result.maxLatenessMs = maxLateness * 1000.0;

    if (result.failure.isEmpty())
        result.failure = audioFailure;
}

void Runner::audioThread()
{
    try
    {
        deliverBlocks();
    }
    catch (const std::exception& e)
    {
        audioFailure = describe (e);
    }
    catch (...)
    {
        audioFailure = "unknown exception on the audio thread";
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        // audioDone is set under the lock and then notified, so the message loop's wait_until
        // wakes before its next tick and returns.
        audioDone = true;
    }

    wake.notify_all();
}

void Runner::deliverBlocks()
{
    // The buffer is sized once for the largest block; the setSize calls below only shrink it, with
    // avoidReallocating set.
    juce::AudioBuffer<float> buffer (2, plan.maxBlock);
    juce::MidiBuffer midi;
    // When the processor has no "mute" parameter this is null, and the plan's mute changes are not
    // applied.
    auto* mute = processor.parameters.getParameter ("mute");
    bool muted = false;
    Clock::time_point segmentStart;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        segmentStart = segmentStarts[0];
    }

    for (size_t i = 0; i < plan.blocks.size(); ++i)
    {
        const auto& b = plan.blocks[i];

        if (b.prepareBefore)
        {
            // A host stops calling while it re-prepares, then restarts the device.
            std::unique_lock<std::mutex> lock (mutex);
            prepareWanted = b.segment;
            prepareRate = b.rate;
            wake.notify_all();
            // The wait ends once the message thread has prepared this segment, or when the run is
            // aborted.
            wake.wait (lock, [&] { return prepareDone >= b.segment || abort; });

            if (abort)
                return;

            // The message thread stamped this segment's start under the lock after preparing.
            segmentStart = segmentStarts[(size_t) b.segment];
        }
        else if (abort.load())
        {
            return;
        }

        if (! scenario.offline)
        {
            // Example: at 48 kHz and ratio 1.0005, sample 48 000 falls due about 0.9995 s after
            // the segment start, so the host clock runs fast against the system clock.
            const auto due = segmentStart + toDuration ((double) b.segmentSample / (b.rate * scenario.clockRatio));
            std::this_thread::sleep_until (due);
            const auto lateness = std::chrono::duration<double> (Clock::now() - due).count();
            maxLateness = juce::jmax (maxLateness, lateness);

            // A block counts as late after more than its own length: 10.67 ms for 512 samples at
            // 48 kHz.
            if (lateness > (double) b.size / b.rate)
                ++lateBlocks;
        }

        // Automation arrives with the block it belongs to.
        if (mute != nullptr && b.muted != muted)
        {
            mute->setValueNotifyingHost (b.muted ? 1.0f : 0.0f);
            muted = b.muted;
        }

        // The play head is set on this thread just before processBlock, which reads it during the
        // call.
        playHead.samples = b.hostSample;
        playHead.rate = b.rate;
        playHead.playing = b.playing;
        // The release store pairs with the acquire load in messageThread, so a tick sees which
        // block is being rendered.
        currentBlock.store ((int64_t) i, std::memory_order_release);

        buffer.setSize (2, b.size, false, false, true);
        processor.processBlock (buffer, midi);
        // Only the left channel is kept, at the block's place in the recording.
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + b.size, left.begin() + (long) b.recordStart);
        ++blocksDone;
    }

    // An index one past the last block marks that rendering has finished.
    currentBlock.store ((int64_t) plan.blocks.size(), std::memory_order_release);
}

void Runner::messageThread (PictureSource* pictures, std::vector<Tick>& ticks)
{
    auto nextTick = Clock::now();
    const auto tick = toDuration (tickSeconds);

    for (;;)
    {
        bool finished = false;
        int wanted = -1;
        double rate = 0.0;

        {
            std::unique_lock<std::mutex> lock (mutex);
            // Sleeps until the tick is due, or wakes early when the audio ends or a re-prepare is
            // requested.
            wake.wait_until (lock, nextTick, [this] { return audioDone || prepareWanted > prepareDone; });
            finished = audioDone;

            if (prepareWanted > prepareDone)
            {
                wanted = prepareWanted;
                rate = prepareRate;
            }
        }

        if (finished)
            return;

        if (wanted >= 0)
        {
            // As a VST3 host re-prepares: deactivate, set the rate, activate.
            processor.releaseResources();
            processor.setRateAndBufferSizeDetails (rate, plan.maxBlock);
            processor.prepareToPlay (rate, plan.maxBlock);
            processor.stopTimer();

            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The new segment's blocks fall due from a short lead after the prepare.
                // startedSegments tells the scoring how many segments actually began.
                segmentStarts[(size_t) wanted] = Clock::now() + toDuration (deviceRestartLeadSeconds);
                startedSegments = wanted + 1;
                prepareDone = wanted;
            }

            wake.notify_all();
            // No tick is taken on this pass; the loop waits again for the same nextTick.
            continue;
        }

        const auto now = Clock::now();

        // This loop only ticks once nextTick has passed.
        if (now < nextTick)
            continue;

        processor.timerCallback();

        Tick t;
        t.block = currentBlock.load (std::memory_order_acquire);
        const auto before = Clock::now();

        if (pictures != nullptr)
        {
            const auto picture = pictures->current();
            t.blank = ! picture.image.isValid();
            t.shown = picture.time;
        }

        const auto after = Clock::now();
        // The midpoint of the picture read stands as the tick's time.
        t.at = before + (after - before) / 2;
        ticks.push_back (t);

        // A tick that ran late is not made up with a burst of ticks.
        nextTick += tick;

        // Example: a tick due at 100 ms that finishes at 140 ms sets the next tick to about 156.7
        // ms, not 116.7 ms.
        if (nextTick < after)
            nextTick = after + tick;
    }
}
} // namespace SyncHarness
