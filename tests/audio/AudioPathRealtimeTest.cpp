/*
 * Runs each operation of the video's audio path once under RealtimeGuard's check and expects no
 * heap allocation and, where the guard can count them, no lock. All the steps share one tap, one
 * FIFO and one fake player item, and they run in the listed order because each leaves the FIFO as
 * the next one needs it. The checks at the end prove that the drop and flush paths were actually
 * taken.
 */
#include "AudioTestHelpers.h"
#include "support/FakePlayerItem.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <functional>

TEST (AudioPathRealtime, ProducerConsumerAndTapCallbackAllocateNothingAndTakeNoLock)
{
    const auto item = std::make_shared<FakePlayerItem> (true);
    VideoAudioTap tap;
    // The host rate is 44100 and the item is prepared at 48000, so the process steps resample.
    tap.attach (item.get(), 44100.0);
    item->prepare (48000.0);
    auto& impl = tap.getImpl();
    const auto installed = item->installedTap();

    const auto block = numbered (1024);
    // This push is meant to overflow what the earlier pushes left free, so the oldest samples must
    // be dropped.
    const auto longBlock = numbered (44099);
    std::vector<float> left (2048), right (2048);
    float* const out[] = { left.data(), right.data() };
    PlayerBuffers interleaved (1, 2, 2048);
    auto fill = [] (AudioTap::BufferList& list, int64_t wanted)
    {
        writeFrames (list, wanted, [] (int64_t f, int ch) { return (float) (f + ch); });
        return wanted;
    };
    const auto source = makeSource (fill);

    struct Step
    {
        const char* name;
        std::function<void()> run;
    };

    // Steps run in order; each leaves the FIFO as the next one needs it.
    const Step steps[] = {
        { "resampling push", [&] { impl.sourceRate = 48000.0; push (impl, block); } },
        { "pass-through push", [&] { impl.sourceRate = 0.0; push (impl, block); } },
        { "push that drops the oldest", [&] { push (impl, longBlock); } },
        { "full read", [&] { tap.readBlock (out, 2, 2048); } },
        { "reset", [&] { tap.reset(); } },
        { "process with the flush handshake", [&] { AudioTap::runProcess (installed, 2048, source, interleaved.list); } },
        { "process that resamples", [&] { impl.sourceRate = 48000.0; AudioTap::runProcess (installed, 2048, source, interleaved.list); } },
        { "read that runs dry", [&] { tap.readBlock (out, 2, 2048); tap.readBlock (out, 2, 2048); } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        // The check covers only the step itself, so the vectors, lambdas and sources built above
        // are not counted.
        const RealtimeGuard::ScopedRealtimeCheck check;
        step.run();
        const auto counts = check.counts();

        EXPECT_EQ (counts.allocations, 0);

        // Where the guard cannot count locks, only allocations are checked.
        if (RealtimeGuard::countsLocks())
        {
            EXPECT_EQ (counts.locks, 0);
        }
    }

    // The steps did what they are named for.
    EXPECT_GT (impl.samplesDropped.load(), 0);
    // A non-zero flush count shows that the process after the reset went through the flush
    // handshake.
    EXPECT_GT (impl.samplesFlushed.load(), 0);
}
