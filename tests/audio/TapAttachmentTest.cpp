/*
 * Tests the tap that takes a video player's sound into the plug-in. It checks how a process
 * callback copies the player's left and right channels into the FIFO and zeroes the player's
 * buffers, how a jump flushes only the sound from before it, and how attach, detach and reset
 * behave while a player audio thread may still be inside a callback. The helpers drive a
 * FakePlayerItem: Signal writes known values, AttachedTap is an attached and prepared rig, and
 * BlockedCallback holds a process call inside its source fetch on its own thread. CountedInHold
 * holds a callback at the test hook just after the callback is counted in. The last group feeds in
 * bad items, rates, counts and buffer lists.
 */
#include "AudioTestHelpers.h"
#include "support/FakePlayerItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace
{
/** What the player's sound holds at a frame of a channel (channels numbered across buffers). */
float valueOf (int64_t frame, int channel)
{
    // Each channel's values sit in their own band of 100000, so a value read back names both its
    // channel and its frame: channel 1, frame 7 gives 200007.
    return (float) ((channel + 1) * 100000 + frame);
}

/** Source audio that writes valueOf into the player's buffers; delivers as many frames as asked
    unless told otherwise. */
struct Signal
{
    int64_t operator() (AudioTap::BufferList& list, int64_t wanted)
    {
        // This counts source fetches, so a test can show that a callback never reached the source.
        ++calls;
        // -1 means deliver as many frames as were asked for; any other count lets a test deliver
        // fewer.
        const auto frames = delivered >= 0 ? delivered : wanted;
        // first shifts the frame numbers, so a second hand-over carries different values, for
        // example from 50000 onwards.
        writeFrames (list, frames, [this] (int64_t f, int ch) { return valueOf (first + f, ch); });
        return frames;
    }

    int64_t delivered = -1;
    int64_t first = 0;
    int calls = 0;
};

/** A tap attached to a fake item with sound, prepared at a source rate. */
struct AttachedTap
{
    explicit AttachedTap (double hostRate = 44100.0, double sourceRate = 44100.0)
    {
        tap.attach (item.get(), hostRate);
        // attach installs the tap first, and prepare then gives the tap the source rate.
        item->prepare (sourceRate);
    }

    int64_t process (PlayerBuffers& buffers, int64_t frames, Signal& signal)
    {
        const auto source = makeSource (signal);
        return item->process (frames, source, buffers.list);
    }

    VideoAudioTap::Impl& impl() { return tap.getImpl(); }

    std::shared_ptr<FakePlayerItem> item = std::make_shared<FakePlayerItem> (true);
    VideoAudioTap tap;
};

/** A process call on a thread of its own that stays inside the fetch of source audio until let
    go. The constructor returns once the call is inside. */
class BlockedCallback
{
public:
    using Run = std::function<int64_t (const AudioTap::SourceAudio&, AudioTap::BufferList&)>;

    BlockedCallback (Run run, int frames) : buffers (2, 1, frames)
    {
        thread = std::thread ([this, run, frames]
        {
            Fill fill { this, frames };
            const auto source = makeSource (fill);
            framesOut = run (source, buffers.list);
        });

        // The constructor spins until the fetch is reached, so when it returns the callback is
        // already inside the tap's process.
        while (! inside.load())
            std::this_thread::yield();
    }

    ~BlockedCallback() { finish(); }

    void finish()
    {
        // release is set before the join, otherwise the thread would spin forever. The destructor
        // also calls finish, so a test that ends early never destroys a joinable std::thread,
        // which would call std::terminate.
        release.store (true);

        // The joinable check makes a second finish, from the destructor after an explicit call, do
        // nothing.
        if (thread.joinable())
            thread.join();
    }

    PlayerBuffers buffers;
    int64_t framesOut = -1;

private:
    struct Fill
    {
        int64_t operator() (AudioTap::BufferList& list, int64_t)
        {
            owner->inside.store (true);

            while (! owner->release.load())
                std::this_thread::yield();

            // This ignores the count asked for and always writes the constructor's frame count
            // from frame 0.
            writeFrames (list, frames, [] (int64_t f, int ch) { return valueOf (f, ch); });
            return frames;
        }

        BlockedCallback* owner;
        int64_t frames;
    };

    std::atomic<bool> inside { false }, release { false };
    std::thread thread;
};

/** Holds the next tap callback that counts itself in, on whatever thread it runs, until let go:
    the moment a callback is counted but has not yet looked at whether its tap is current. */
struct CountedInHold
{
    static void hook (void* context, VideoAudioTap::Impl::TestPoint point)
    {
        auto& self = *static_cast<CountedInHold*> (context);

        // exchange clears armed, so only the first callback counted in after arming is held. Later
        // callbacks and other test points pass straight through.
        if (point != VideoAudioTap::Impl::TestPoint::callbackCountedIn || ! self.armed.exchange (false))
            return;

        self.held.store (true);

        // This holds whichever thread reached the hook until the test sets released.
        while (! self.released.load())
            std::this_thread::yield();
    }

    std::atomic<bool> armed { false }, held { false }, released { false };
};

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

//==============================================================================
TEST (TapProcess, HandsLeftAndRightOverAndSilencesThePlayer)
{
    struct Case
    {
        const char* name;
        int buffers, channelsPerBuffer;
        int64_t asked, delivered;
        int leftChannel, rightChannel;
    };

    // With a single mono channel, both sides read channel 0. With more than two channels, only
    // channels 0 and 1 are expected to reach the FIFO.
    const Case cases[] = {
        { "two non-interleaved buffers", 2, 1, 512, 512, 0, 1 },
        { "six non-interleaved buffers", 6, 1, 512, 512, 0, 1 },
        { "interleaved stereo", 1, 2, 512, 512, 0, 1 },
        { "six interleaved channels", 1, 6, 512, 512, 0, 1 },
        { "mono", 1, 1, 512, 512, 0, 0 },
        { "fewer frames delivered than asked", 2, 1, 512, 300, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AttachedTap rig;
        PlayerBuffers buffers (c.buffers, c.channelsPerBuffer, (int) c.asked);
        Signal signal;
        signal.delivered = c.delivered;

        // process returns the frames delivered, not the frames asked for.
        EXPECT_EQ (rig.process (buffers, c.asked, signal), c.delivered);
        // The player's own buffers come back all zero, so its sound is heard only through the tap.
        EXPECT_TRUE (buffers.allBytesZero());

        const auto out = readAll (rig.impl());
        ASSERT_EQ ((int64_t) out.size(), c.delivered);

        for (size_t i = 0; i < out.size(); ++i)
        {
            // Output sample i must be frame i of the expected channel, whether the channels sit in
            // separate buffers or interleaved in one.
            ASSERT_EQ (out.left[i], valueOf ((int64_t) i, c.leftChannel)) << i;
            ASSERT_EQ (out.right[i], valueOf ((int64_t) i, c.rightChannel)) << i;
        }
    }
}

TEST (TapProcess, RestartsResamplersAndClearsStashAfterResetBeforeHandingOver)
{
    // A host at 44100 and a source at 48000 make every block go through the resampler.
    AttachedTap rig (44100.0, 48000.0);
    PlayerBuffers buffers (2, 1, 1024);

    const auto sine = [] (int64_t f, int ch) { return (float) std::sin ((double) f * 0.05 + ch); };
    const auto processBlock = [&] (int64_t first)
    {
        auto fill = [&] (AudioTap::BufferList& list, int64_t wanted)
        {
            writeFrames (list, wanted, [&] (int64_t f, int ch) { return sine (first + f, ch); });
            return wanted;
        };
        const auto source = makeSource (fill);
        return rig.item->process (1024, source, buffers.list);
    };

    processBlock (0);
    // These are the resampler's counts for one 1024-frame block at this ratio (1024 × 44100 /
    // 48000 ≈ 940.8). The test needs only that the block after the reset matches a fresh tap.
    ASSERT_EQ (rig.impl().fifo.getNumReady(), 939);
    ASSERT_EQ (rig.impl().stashCount, 3);

    // reset must empty the FIFO and also clear the resampler's history and stash, which the
    // comparison below checks.
    rig.tap.reset();
    EXPECT_EQ (rig.impl().fifo.getNumReady(), 0);

    processBlock (1024);

    // The block after the reset comes out as from a fresh start.
    VideoAudioTap::Impl fresh;
    // A new Impl at the same rates is the reference: it gets the same second block pushed into it
    // directly, with no earlier block.
    fresh.reallocate (44100.0);
    fresh.sourceRate = 48000.0;
    Stereo second;

    for (int64_t f = 0; f < 1024; ++f)
    {
        second.left.push_back (sine (1024 + f, 0));
        second.right.push_back (sine (1024 + f, 1));
    }

    push (fresh, second);

    // The stash must match as well as the output, so nothing held back from before the reset
    // survives.
    EXPECT_EQ (rig.impl().stashCount, fresh.stashCount);
    const auto out = readAll (rig.impl());
    const auto expected = readAll (fresh);
    ASSERT_EQ (out.size(), 939u);
    EXPECT_EQ (out.left, expected.left);
    EXPECT_EQ (out.right, expected.right);
}

TEST (TapProcess, AJumpsFlushAndTheNewStreamDropOnlyTheSoundFromBeforeTheJump)
{
    // The player hands over 2048 frames from an old place, then (after a jump) from a new one,
    // marking the first call of the new place as the start of a stream. The host's flush for
    // the jump comes at any point around that; the host then reads from the new place.
    struct Case
    {
        const char* name;
        double oldSeconds, newSeconds;
        bool newStreamFlagged;
        enum { flushBeforeNewSound, flushAfterNewSound, noFlush } flush;
    };

    const Case cases[] = {
        { "jump on, flush after the new sound came", 5.0, 10.0, true, Case::flushAfterNewSound },
        { "jump back, flush after the new sound came", 10.0, 5.0, true, Case::flushAfterNewSound },
        { "jump back, flush before the new sound came", 10.0, 5.0, true, Case::flushBeforeNewSound },
        { "jump back without a flush (the clock was put back)", 10.0, 5.0, true, Case::noFlush },
        { "the same stream goes on: a flush keeps what came after it", 5.0, 5.0 + 2048 / 48000.0, false,
          Case::flushAfterNewSound },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AttachedTap rig (48000.0, 48000.0);
        PlayerBuffers buffers (2, 1, 2048);

        const auto handOver = [&] (int64_t first, double seconds, bool startOfStream)
        {
            Signal signal;
            signal.first = first;
            auto source = makeSource (signal);
            source.startSeconds = seconds;
            source.startOfStream = startOfStream;
            rig.item->process (2048, source, buffers.list);
        };

        // The old place's 2048 frames start at value frame 0 and are flagged as the start of a
        // stream.
        handOver (0, c.oldSeconds, true);
        // writtenSoFar marks the end of the old sound, and discardWrittenBefore with this mark
        // drops only what was written before it.
        const auto mark = rig.tap.writtenSoFar();

        if (c.flush == Case::flushBeforeNewSound)
            rig.tap.discardWrittenBefore (mark);

        // The new place's sound starts at value frame 50000, which is never in the old sound.
        handOver (50000, c.newSeconds, c.newStreamFlagged);

        if (c.flush == Case::flushAfterNewSound)
            rig.tap.discardWrittenBefore (mark);

        std::vector<float> left (512), right (512);
        float* const channels[] = { left.data(), right.data() };
        // In every order of flush and new sound, the read must start at the new place's first
        // frame and end 511 frames later. The old 2048 frames must be gone, and none of the new
        // frames may be lost.
        ASSERT_EQ (rig.tap.readBlock (channels, 2, 512, c.newSeconds), 512);
        EXPECT_EQ (left.front(), valueOf (50000, 0));
        EXPECT_EQ (right.back(), valueOf (50511, 1));
    }
}

TEST (TapProcess, HandsOverAtMostBlockSizeFramesAndSilencesTheWholeBlock)
{
    AttachedTap rig (44100.0, 44100.0);
    PlayerBuffers buffers (2, 1, 100000);
    Signal signal;

    // All 100000 frames count as handed over, and every byte of the player's buffers is zeroed,
    // even though fewer frames reach the FIFO.
    EXPECT_EQ (rig.process (buffers, 100000, signal), 100000);
    EXPECT_TRUE (buffers.allBytesZero());

    // 88200 frames reach the FIFO, which keeps the first 44099 of them.
    EXPECT_EQ (rig.impl().samplesDropped.load(), 88200 - 44099);
    const auto out = readAll (rig.impl());
    ASSERT_EQ (out.size(), 44099u);
    // The last sample read is frame 44098, the end of what the FIFO kept.
    EXPECT_EQ (out.left.back(), valueOf (44098, 0));
}

TEST (TapProcess, CallbackOnceDetachHasBegunHandsNothingOver)
{
    for (const bool whileRemoving : { true, false })
    {
        SCOPED_TRACE (whileRemoving ? "while detach removes the tap" : "after detach");
        AttachedTap rig;
        PlayerBuffers buffers (2, 1, 256);
        // Buffer 0 is filled with 0.5 beforehand, so a callback that wrongly silenced the player
        // would show up as a change.
        std::fill (buffers.storage[0].begin(), buffers.storage[0].end(), 0.5f);
        Signal signal;
        const auto source = makeSource (signal);

        // Keeps the tap callable once the item has let it go.
        const auto tap = rig.item->installedTap();
        // retain keeps the tap callable after the item lets it go, and release at the end balances
        // it.
        AudioTap::retain (tap);
        int64_t framesOut = -1;

        // With whileRemoving, the callback runs from inside the item's removal of the tap, in the
        // middle of detach.
        rig.item->onSetAudioTap = [&] (AudioTap::TapRef newTap)
        {
            if (newTap == nullptr && whileRemoving)
                framesOut = AudioTap::runProcess (tap, 256, source, buffers.list);
        };

        rig.tap.detach();

        if (! whileRemoving)
            framesOut = AudioTap::runProcess (tap, 256, source, buffers.list);

        // In both timings the callback reports 0 frames, never fetches the source, leaves the
        // buffer at 0.5 and puts nothing in the FIFO.
        EXPECT_EQ (framesOut, 0);
        EXPECT_EQ (signal.calls, 0);
        EXPECT_EQ (buffers.storage[0].front(), 0.5f);
        EXPECT_EQ (rig.impl().fifo.getNumReady(), 0);
        AudioTap::release (tap);
    }
}

//==============================================================================
TEST (TapAttach, ItemWithoutSoundGetsNoTapAndBufferedSoundStillPlays)
{
    AttachedTap rig;
    PlayerBuffers buffers (2, 1, 1000);
    Signal signal;
    // 1000 frames are buffered before the tap moves to an item without sound.
    rig.process (buffers, 1000, signal);

    const auto silentItem = std::make_shared<FakePlayerItem> (false);
    rig.tap.attach (silentItem.get(), 44100.0);

    // The item without sound gets no tap change at all, the old item loses its tap, and the tap
    // counts as detached.
    EXPECT_EQ (silentItem->tapChanges.load(), 0);
    EXPECT_EQ (rig.item->installedTap(), nullptr);
    EXPECT_FALSE (rig.impl().attached);

    // The sound buffered before the move can still be read in full, first frame to last.
    const auto out = readAll (rig.impl());
    ASSERT_EQ (out.size(), 1000u);
    EXPECT_EQ (out.left.front(), valueOf (0, 0));
    EXPECT_EQ (out.left.back(), valueOf (999, 0));
}

TEST (TapAttach, AttachingAgainRemovesTheOldTapBeforeMakingTheNewOne)
{
    std::vector<std::string> events;
    const auto first = std::make_shared<FakePlayerItem> (true);
    const auto second = std::make_shared<FakePlayerItem> (true);

    first->onSetAudioTap = [&] (AudioTap::TapRef t) { events.push_back (t != nullptr ? "first: install" : "first: remove"); };
    second->onHasAudioTrack = [&] { events.push_back ("second: asked for sound"); };
    second->onSetAudioTap = [&] (AudioTap::TapRef t) { events.push_back (t != nullptr ? "second: install" : "second: remove"); };

    VideoAudioTap tap;
    tap.attach (first.get(), 44100.0);
    tap.attach (second.get(), 48000.0);

    // The old tap comes off before the new item is even asked whether it has sound.
    const std::vector<std::string> expected { "first: install", "first: remove", "second: asked for sound", "second: install" };
    EXPECT_EQ (events, expected);
    EXPECT_NE (second->installedTap(), nullptr);
    // The FIFO is sized for the new host rate, 48000, rather than the first one.
    EXPECT_EQ (tap.getImpl().getFifoSize(), 48000);
}

//==============================================================================
TEST (TapTeardownGuard, CallbackRunningWhileAttachFinishesLeavesTheCountExact)
{
    const auto item = std::make_shared<FakePlayerItem> (true);
    VideoAudioTap tap;
    std::unique_ptr<BlockedCallback> callback;

    // Like a player that starts pulling sound the moment the tap is on the item.
    item->onSetAudioTap = [&] (AudioTap::TapRef t)
    {
        // This reacts only to the first install and ignores removals and any later install.
        if (t == nullptr || callback != nullptr)
            return;

        AudioTap::ProcessingFormat format;
        format.sampleRate = 44100.0;
        // The prepare and the process callback start from inside the install, so the callback is
        // in flight while attach is still running.
        AudioTap::runPrepare (t, 4096, format);
        callback = std::make_unique<BlockedCallback> ([t] (const AudioTap::SourceAudio& source, AudioTap::BufferList& list)
                                                      { return AudioTap::runProcess (t, 512, source, list); },
                                                      512);
    };

    tap.attach (item.get(), 44100.0);
    ASSERT_NE (callback, nullptr);
    callback->finish();

    // The callback hands over all 512 frames, and the in-flight count drops back to exactly 0.
    EXPECT_EQ (callback->framesOut, 512);
    EXPECT_EQ (tap.getImpl().inFlight.load(), 0);

    const auto start = std::chrono::steady_clock::now();
    tap.detach();
    // detach must not wait here, since no callback is left; it must finish within 100 ms.
    EXPECT_LT (millisecondsSince (start), 100.0);
}

TEST (TapTeardownGuard, CallbackOutlivingTheWaitFindsItsStateAlive)
{
    const auto item = std::make_shared<FakePlayerItem> (true);
    auto tap = std::make_unique<VideoAudioTap>();
    tap->attach (item.get(), 44100.0);
    item->prepare (44100.0);

    BlockedCallback callback ([&item] (const AudioTap::SourceAudio& source, AudioTap::BufferList& list)
                              { return item->process (512, source, list); },
                              512);

    const auto start = std::chrono::steady_clock::now();
    // Destroying the tap while the callback is held waits at least 200 ms for it, and then returns
    // without it.
    tap.reset();
    EXPECT_GE (millisecondsSince (start), 200.0);

    // The callback goes on in the state the tap's storage kept alive, finds the tap detached and
    // reports nothing.
    callback.finish();
    EXPECT_EQ (callback.framesOut, 0);
}

TEST (TapTeardownGuard, AttachWhileAnOutlivingCallbackRunsInstallsNoTap)
{
    AttachedTap rig;
    auto& item = *rig.item;
    // This callback on the old item is held in flight while the tap moves to the next item.
    BlockedCallback callback ([&item] (const AudioTap::SourceAudio& source, AudioTap::BufferList& list)
                              { return item.process (512, source, list); },
                              512);

    const auto next = std::make_shared<FakePlayerItem> (true);
    // While that callback is in flight, attach removes the old tap but installs nothing on the
    // next item.
    rig.tap.attach (next.get(), 48000.0);

    EXPECT_EQ (next->installedTap(), nullptr);
    EXPECT_FALSE (rig.impl().attached);

    callback.finish();
    // The callback that outlived the move finds its tap detached, reports nothing, and leaves the
    // count at 0.
    EXPECT_EQ (callback.framesOut, 0);
    EXPECT_EQ (rig.impl().inFlight.load(), 0);

    // Once no callback is left, the next attach goes ahead.
    rig.tap.attach (next.get(), 48000.0);
    EXPECT_NE (next->installedTap(), nullptr);
}

TEST (TapTeardownGuard, ReattachingWhileTheOldTapsCallbackArrivesInstallsTheNewTap)
{
    using Callback = void (*) (AudioTap::TapRef);

    struct Case
    {
        const char* name;
        Callback run;
    };

    // What the player's audio thread may still do with the tap it held, at its next block.
    const Case cases[] = {
        { "unprepare", [] (AudioTap::TapRef t) { AudioTap::runUnprepare (t); } },
        { "prepare", [] (AudioTap::TapRef t) { AudioTap::runPrepare (t, 4096, { 22050.0, 2, false }); } },
        { "process", [] (AudioTap::TapRef t)
          {
              PlayerBuffers buffers (2, 1, 512);
              Signal signal;
              const auto source = makeSource (signal);
              // The old tap's late process hands nothing over and never fetches the source.
              EXPECT_EQ (AudioTap::runProcess (t, 512, source, buffers.list), 0);
              EXPECT_EQ (signal.calls, 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountedInHold hold;
        AttachedTap rig;
        // The hook holds the old tap's callback just after the callback is counted in.
        rig.impl().testHook = &CountedInHold::hook;
        rig.impl().testHookContext = &hold;

        const auto oldTap = rig.item->installedTap();
        AudioTap::retain (oldTap);   // as the player's audio thread holds it for its call
        std::thread audioThread;

        // The callback comes once the old tap is off its item and detach has seen no callback
        // running, while attach decides whether the new tap can go on.
        const auto next = std::make_shared<FakePlayerItem> (true);
        // This runs inside attach when the new item is asked about sound, after the old tap is
        // already off its item. joinable means the thread starts only once.
        next->onHasAudioTrack = [&]
        {
            if (audioThread.joinable())
                return;

            // armed is set before the thread starts, so the thread's callback is the one that gets
            // held.
            hold.armed.store (true);
            audioThread = std::thread ([&c, oldTap] { c.run (oldTap); });

            // attach goes on only once the old tap's callback is counted in and held.
            while (! hold.held.load())
                std::this_thread::yield();
        };

        rig.tap.attach (next.get(), 48000.0);

        // Unlike a callback that was in flight before detach, one that counts in afterwards does
        // not stop the new tap going on.
        EXPECT_NE (next->installedTap(), nullptr);
        EXPECT_TRUE (rig.impl().attached);
        next->prepare (48000.0);

        hold.released.store (true);
        audioThread.join();
        AudioTap::release (oldTap);

        // The old tap's callback changed nothing, and the new item's sound comes through.
        EXPECT_TRUE (rig.impl().prepared.load());
        // The stale prepare at 22050 must not have replaced the new item's rate.
        EXPECT_EQ (rig.impl().sourceRate.load(), 48000.0);
        PlayerBuffers buffers (2, 1, 512);
        Signal signal;
        const auto source = makeSource (signal);
        // The new item's 512 frames are handed over and all of them reach the FIFO.
        EXPECT_EQ (next->process (512, source, buffers.list), 512);
        EXPECT_EQ (readAll (rig.impl()).size(), 512u);
    }
}

//==============================================================================
TEST (TapBadInput, AttachWithoutUsableItemOrRateInstallsNoTap)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        bool nullItem;
        double rate;
    };

    // A rate of 1e12 is finite and positive, but it is still refused.
    const Case cases[] = {
        { "null item", true, 44100.0 },
        { "rate 0", false, 0.0 },
        { "negative rate", false, -48000.0 },
        { "NaN rate", false, nan },
        { "infinite rate", false, inf },
        { "negative infinite rate", false, -inf },
        { "rate beyond any host", false, 1.0e12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AttachedTap rig;
        PlayerBuffers buffers (2, 1, 100);
        Signal signal;
        // 100 frames are buffered first, so the test can show that a refused attach keeps them.
        rig.process (buffers, 100, signal);

        const auto other = std::make_shared<FakePlayerItem> (true);
        rig.tap.attach (c.nullItem ? nullptr : other.get(), c.rate);

        // A refused attach sets no tap on the other item, yet the old item still loses its tap,
        // and the buffered frames stay.
        EXPECT_EQ (other->tapChanges.load(), 0);
        EXPECT_EQ (rig.item->installedTap(), nullptr);
        EXPECT_EQ (rig.impl().fifo.getNumReady(), 100);
    }
}

TEST (TapBadInput, CountsBelowOneTouchNothing)
{
    AttachedTap rig;
    std::vector<float> left (16, 0.5f), right (16, 0.5f);
    float* const out[] = { left.data(), right.data() };
    const float* const in[] = { left.data(), right.data() };
    const float* const halfIn[] = { left.data(), nullptr };

    for (const int count : { 0, -5 })
    {
        SCOPED_TRACE (count);
        // Zero or negative frames, and below that zero or negative channels, both read nothing.
        EXPECT_EQ (rig.tap.readBlock (out, 2, count), 0);
        EXPECT_EQ (rig.tap.readBlock (out, count, 16), 0);
        // A push with a count below one adds nothing to the FIFO.
        rig.impl().pushFromProducer (in, count);

        PlayerBuffers buffers (2, 1, 16);
        Signal signal;
        EXPECT_EQ (rig.process (buffers, count, signal), 0);
    }

    // A null channel array reads nothing.
    EXPECT_EQ (rig.tap.readBlock (nullptr, 2, 16), 0);
    rig.impl().pushFromProducer (nullptr, 16);
    // A push with one null channel is refused as a whole, not half pushed.
    rig.impl().pushFromProducer (halfIn, 16);

    // left is used as the read target above, and it must still hold its 0.5 values.
    EXPECT_EQ (left, std::vector<float> (16, 0.5f));
    EXPECT_EQ (rig.impl().fifo.getNumReady(), 0);
}

TEST (TapBadInput, MalformedBufferListsAreReadOnlyAsFarAsTheyGo)
{
    struct Case
    {
        const char* name;
        int storageBuffers, channelsPerBuffer;
        uint32_t claimedBuffers;
        int nullData;         // index of a buffer without data, or -1; 99: all of them
        uint32_t byteSize;    // claimed byte size per buffer, 0: the real one
        int64_t expectedHandedOver;
    };

    const Case cases[] = {
        { "no buffers", 0, 1, 0, -1, 0, 0 },
        { "null data, non-interleaved", 2, 1, 2, 99, 0, 0 },
        { "left without data", 2, 1, 2, 0, 0, 0 },
        { "right without data", 2, 1, 2, 1, 0, 0 },
        { "interleaved without data", 1, 2, 1, 0, 0, 0 },
        { "mono without data", 1, 1, 1, 0, 0, 0 },
        { "more buffers claimed than a list holds", 8, 1, 1000, -1, 0, 512 },
        { "buffers shorter than the frames delivered", 2, 1, 2, -1, 100 * sizeof (float), 100 },
        { "interleaved buffer shorter than the frames delivered", 1, 6, 1, -1, 6 * 10 * sizeof (float), 10 },
        { "channel count beyond the buffer", 1, 100000, 1, -1, 64, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AttachedTap rig;
        // Real storage is capped at 8 channels per buffer. The claimed channel count written below
        // can far exceed it, as in the 100000 case.
        PlayerBuffers buffers (c.storageBuffers, std::min (c.channelsPerBuffer, 8), 512);
        // The claimed buffer count is set independently of the storage, so the list can claim 1000
        // buffers while holding 8.
        buffers.list.numberBuffers = c.claimedBuffers;

        for (int b = 0; b < c.storageBuffers; ++b)
        {
            auto& buffer = buffers.list.buffers[b];
            buffer.numberChannels = (uint32_t) c.channelsPerBuffer;

            if (c.nullData == b || c.nullData == 99)
                buffer.data = nullptr;

            if (c.byteSize != 0)
                buffer.dataByteSize = c.byteSize;
        }

        Signal signal;
        signal.delivered = 512;

        // process reports all 512 delivered frames even when fewer of them fit the buffers.
        EXPECT_EQ (rig.process (buffers, 512, signal), 512);
        // Only frames that fit every buffer read are handed over. A 100 × 4-byte mono buffer gives
        // 100 frames, and 6 channels in 6 × 10 × 4 bytes give 10.
        EXPECT_EQ ((int64_t) rig.impl().fifo.getNumReady(), c.expectedHandedOver);
    }

    // No list at all, and nowhere to report frames.
    AttachedTap rig;
    int64_t framesOut = -1;
    // With no buffer list, the frames reported are 0.
    VideoAudioTap::Impl::tapProcess (rig.item->installedTap(), 512, 0, nullptr, &framesOut, nullptr);
    EXPECT_EQ (framesOut, 0);
    // With nowhere to report frames either, the call must still return.
    VideoAudioTap::Impl::tapProcess (rig.item->installedTap(), 512, 0, nullptr, nullptr, nullptr);
}

TEST (TapBadInput, UnusableSourceRateCountsAsUnknown)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (rate);
        // The item is prepared with an unusable source rate.
        AttachedTap rig (44100.0, rate);
        PlayerBuffers buffers (2, 1, 512);
        Signal signal;

        // An unusable rate is stored as 0, meaning unknown.
        EXPECT_EQ (rig.impl().sourceRate.load(), 0.0);
        EXPECT_EQ (rig.process (buffers, 512, signal), 512);
        // With the rate unknown, all 512 frames arrive, as they would without resampling.
        EXPECT_EQ (rig.impl().fifo.getNumReady(), 512);
    }
}
