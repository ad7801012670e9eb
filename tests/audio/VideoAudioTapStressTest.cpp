#include "AudioTestHelpers.h"
#include "support/FakePlayerItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
/** Yields until the condition holds, for a few milliseconds at most. */
template <typename Condition>
void waitAWhile (Condition&& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (5);

    while (! condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

struct StressResult
{
    Stereo received;
    int64_t produced = 0;
    int64_t dropped = 0, flushed = 0;
    int resets = 0;
    int overflowCallbacks = 0;   // process calls in which the FIFO dropped samples
    int shortReads = 0;          // reads that got less than they asked for
};

/**
    The player's audio thread feeds a tap through a fake item, in process calls with the three
    layouts a player uses, while this thread reads blocks of 64 to 2048 samples and resets about
    once in 25 reads. Input frame k carries value (k), its negation on the right channel.

    The host paces the player: for every read the player is due to deliver as much again, and may
    run ahead of that by a lead. Every hundred reads the pace changes: a short lead makes the FIFO
    run dry, a lead up to the FIFO's size is ordinary streaming, and a player that may run more
    than a FIFO ahead and is due to deliver four times what is read overflows the FIFO while
    reads go on; then it delivers at most 64 frames a call, so that drops, reads and resets keep
    meeting.
*/
template <typename Value>
StressResult runStress (double hostRate, double sourceRate, int64_t framesToProduce, Value value)
{
    StressResult result;
    result.received.left.reserve ((size_t) framesToProduce);
    result.received.right.reserve ((size_t) framesToProduce);

    const auto item = std::make_shared<FakePlayerItem> (true);
    VideoAudioTap tap;
    tap.attach (item.get(), hostRate);
    auto& impl = tap.getImpl();
    const auto capacity = impl.getFifoSize() - 1;
    const auto ratio = sourceRate / hostRate;

    std::atomic<int64_t> allowance { 0 }, produced { 0 };
    std::atomic<bool> producerDone { false }, smallBlocks { false };

    std::thread player ([&]
    {
        std::mt19937 random (1234);
        item->prepare (sourceRate);

        PlayerBuffers nonInterleaved (2, 1, 2048), interleaved (1, 2, 2048), sixChannels (1, 6, 2048);
        PlayerBuffers* layouts[] = { &nonInterleaved, &interleaved, &sixChannels };
        int64_t next = 0;

        auto fill = [&] (AudioTap::BufferList& list, int64_t wanted)
        {
            writeFrames (list, wanted, [&] (int64_t f, int ch)
            {
                return ch == 0 ? value (next + f) : ch == 1 ? -value (next + f) : 1.0e9f;
            });
            return wanted;
        };
        const auto source = makeSource (fill);

        while (next < framesToProduce)
        {
            while (next >= allowance.load())
                std::this_thread::yield();

            const auto most = smallBlocks.load() ? 64 : 2048;
            const auto frames = std::min<int64_t> (framesToProduce - next, std::uniform_int_distribution<int> (1, most) (random));
            const auto droppedBefore = impl.samplesDropped.load();

            item->process (frames, source, layouts[random() % 3]->list);

            if (impl.samplesDropped.load() != droppedBefore)
                ++result.overflowCallbacks;

            next += frames;
            produced.store (next);
        }

        producerDone.store (true);
    });

    std::mt19937 random (5678);
    std::vector<float> left (2048), right (2048);
    float* const channels[] = { left.data(), right.data() };
    int64_t schedule = 0; // source frames the player is due to have delivered
    int64_t lead = 0;
    int speed = 1;

    const auto read = [&] (int asked)
    {
        const auto n = tap.readBlock (channels, 2, asked);
        result.received.left.insert (result.received.left.end(), left.begin(), left.begin() + n);
        result.received.right.insert (result.received.right.end(), right.begin(), right.begin() + n);
        schedule += (int64_t) ((double) asked * ratio) * speed;
        return n;
    };

    for (int reads = 0; ! producerDone.load(); ++reads)
    {
        if (reads % 100 == 0)
        {
            const auto phase = random() % 3;
            lead = phase == 0 ? std::uniform_int_distribution<int> (0, 1024) (random)
                 : phase == 1 ? capacity + 8192
                              : std::uniform_int_distribution<int> (0, capacity) (random);
            speed = phase == 1 ? 4 : 1;
            smallBlocks.store (phase == 1);
        }

        // The player keeps to its schedule, running ahead of it by the lead at most; the host
        // waits a while for a player that has fallen well behind it, or, while the player
        // overflows the FIFO, for the FIFO to be full.
        allowance.store (std::max (allowance.load(), schedule + lead));

        if (speed > 1)
            waitAWhile ([&] { return producerDone.load() || impl.fifo.getNumReady() >= capacity - 2048; });
        else
            waitAWhile ([&] { return producerDone.load() || produced.load() >= schedule - 8192; });

        const auto asked = std::uniform_int_distribution<int> (64, 2048) (random);

        if (read (asked) < asked)
            ++result.shortReads;

        if (random() % 25 == 0)
        {
            tap.reset();
            ++result.resets;
        }
    }

    player.join();

    while (read (2048) > 0)
    {
    }

    result.produced = framesToProduce;
    result.dropped = impl.samplesDropped.load();
    result.flushed = impl.samplesFlushed.load();
    return result;
}

/** How the steps between successive output samples of a resampled ramp fall. */
struct Steps
{
    int regular = 0, forwardJumps = 0, disturbed = 0;
    double sumOfRegular = 0.0;
};
} // namespace

TEST (VideoAudioTapStress, EqualRatesDeliverEveryKeptSampleOnceAndInOrder)
{
    const auto result = runStress (48000.0, 48000.0, 48000 * 80, [] (int64_t k) { return (float) k; });

    // The run met every situation it is meant to.
    EXPECT_GT (result.overflowCallbacks, 0);
    EXPECT_GT (result.resets, 0);
    EXPECT_GT (result.shortReads, 0);

    const auto& got = result.received;

    for (size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_EQ (got.right[i], -got.left[i]) << "sample " << i;
        ASSERT_EQ (got.left[i], std::floor (got.left[i])) << "sample " << i;

        if (i > 0)
        {
            ASSERT_GT (got.left[i], got.left[i - 1]) << "repeated or out of order at " << i;
        }
    }

    // Every sample produced was received once, or counted as dropped or flushed.
    EXPECT_EQ ((int64_t) got.size() + result.dropped + result.flushed, result.produced);
}

TEST (VideoAudioTapStress, ResampledRampStaysMonotonicApartFromDropsAndFlushes)
{
    // A slow sawtooth: a ramp of 2^18 input steps from -0.5, so that float keeps the steps exact
    // enough; its wraps are the only steps back apart from flushes.
    constexpr int64_t period = 1 << 18;
    constexpr double inputStep = 1.0 / (double) period;
    constexpr double ratio = 48000.0 / 44100.0;
    constexpr double outputStep = inputStep * ratio;
    const auto sawtooth = [] (int64_t k) { return (float) ((double) (k % period) * inputStep - 0.5); };

    const int64_t frames = 48000 * 40;
    const auto result = runStress (44100.0, 48000.0, frames, sawtooth);

    EXPECT_GT (result.overflowCallbacks, 0);
    EXPECT_GT (result.resets, 0);

    const auto& got = result.received;
    Steps steps;

    for (size_t i = 1; i < got.size(); ++i)
    {
        ASSERT_EQ (got.right[i], -got.left[i]) << "sample " << i;
        const auto step = (double) got.left[i] - (double) got.left[i - 1];

        if (std::abs (step - outputStep) < 0.5 * outputStep)
        {
            ++steps.regular;
            steps.sumOfRegular += step;
        }
        else if (step > outputStep)
        {
            ++steps.forwardJumps;
        }
        else
        {
            ++steps.disturbed;
        }
    }

    // A drop skips ahead once. A flush skips ahead and restarts the resamplers from silent
    // history, and a wrap is a step back: each of those disturbs a few samples either way.
    const auto wraps = (int) (frames / period);
    EXPECT_LE (steps.disturbed, 6 * (result.resets + wraps));
    EXPECT_LE (steps.forwardJumps + steps.disturbed, result.overflowCallbacks + 8 * (result.resets + wraps));

    // Every regular step advances by the ratio of the rates.
    ASSERT_GT (steps.regular, 0);
    EXPECT_NEAR (steps.sumOfRegular / steps.regular, outputStep, outputStep * 1.0e-3);

    // Nothing arrives beyond what the resampling can make of the input.
    EXPECT_LE ((double) got.size(), (double) frames / ratio + 1.0);
}

TEST (VideoAudioTapStress, ReadsDuringReattachSeeOnlySilenceOrTheDeliveredSound)
{
    const auto item = std::make_shared<FakePlayerItem> (true);
    VideoAudioTap tap;
    std::atomic<bool> done { false };
    std::atomic<int64_t> soundRead { 0 }, wrongSamples { 0 };

    std::thread host ([&]
    {
        std::vector<float> left (1024), right (1024);
        float* const channels[] = { left.data(), right.data() };

        while (! done.load())
        {
            const auto n = tap.readBlock (channels, 2, 1024);
            soundRead.fetch_add (n);

            for (int i = 0; i < 1024; ++i)
            {
                const auto expectedLeft = i < n ? 0.25f : 0.0f;

                if (left[(size_t) i] != expectedLeft || right[(size_t) i] != -expectedLeft)
                    wrongSamples.fetch_add (1);
            }
        }
    });

    // The ring is laid out anew, growing and shrinking, while the host keeps reading.
    const double rates[] = { 44100.0, 96000.0, 1000.0, 192000.0, 48000.0 };
    PlayerBuffers buffers (2, 1, 4096);
    auto fill = [] (AudioTap::BufferList& list, int64_t wanted)
    {
        writeFrames (list, wanted, [] (int64_t, int ch) { return ch == 0 ? 0.25f : -0.25f; });
        return wanted;
    };
    const auto source = makeSource (fill);

    for (int round = 0; round < 300; ++round)
    {
        const auto rate = rates[round % 5];
        tap.attach (item.get(), rate);
        item->prepare (rate);

        for (int block = 0; block < 4; ++block)
            item->process (4096, source, buffers.list);

        // Give the host a chance to read some of it before the ring is laid out again.
        const auto before = soundRead.load();
        waitAWhile ([&] { return soundRead.load() > before; });
    }

    done.store (true);
    host.join();

    EXPECT_EQ (wrongSamples.load(), 0);
    EXPECT_GT (soundRead.load(), 0);
}
