/*
 * Unit tests for VideoAudioTap and its Impl. Each test drives the Impl directly with the helpers
 * push, numbered and readAll, or reads through the tap's readBlock, then checks the samples read,
 * what the FIFO holds and the dropped and flushed counters. Most tests are tables of Case structs,
 * each run on a fresh tap or Impl under SCOPED_TRACE. Left samples carry their number and right
 * samples its negation, so order, repeats and channel mapping all show in the values. Races with
 * reset are staged through the Impl's test hook, which ResetAtPoint answers by resetting once at a
 * chosen point.
 */
#include "AudioTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Output buffers are preset to this value, so a channel the read never writes (the null one) can
// be told apart from written silence or sound.
constexpr float sentinel = 7.0f;

/** Calls reset on the thread that first reaches a point where it holds the read position, as a
    reset from another thread that lands just then would. */
struct ResetAtPoint
{
    // The hook sets done before it calls reset. A reset that reaches the same point again then
    // passes through, instead of resetting over and over.
    static void hook (void* context, VideoAudioTap::Impl::TestPoint point)
    {
        auto& self = *static_cast<ResetAtPoint*> (context);

        if (point == self.at && ! self.done)
        {
            self.done = true;
            self.impl->reset();
        }
    }

    VideoAudioTap::Impl* impl;
    VideoAudioTap::Impl::TestPoint at;
    bool done = false;
};
} // namespace

TEST (VideoAudioTapReading, CopiesWhatIsReadyAndSilencesTheRest)
{
    struct Case
    {
        const char* name;
        bool allocated;
        int ready, numChannels, asked, nullChannel;
        int expectedReturned;
    };

    // A read returns the lesser of what is ready and what was asked, and 0 before any reallocate.
    // For example, 300 ready and 512 asked returns 300 and leaves 0 in the FIFO, and samples 300
    // to 511 are overwritten with zeros.
    const Case cases[] = {
        { "before any attach", false, 0, 2, 512, -1, 0 },
        { "300 ready, 512 asked", true, 300, 2, 512, -1, 300 },
        { "mono gets the left channel", true, 1000, 1, 512, -1, 512 },
        { "4 channels repeat the right channel", true, 1000, 4, 512, -1, 512 },
        { "a null channel is skipped", true, 1000, 3, 512, 1, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoAudioTap tap;
        auto& impl = tap.getImpl();

        // The unallocated case has no ring at all; it checks that the read still writes zeros over
        // the sentinel.
        if (c.allocated)
        {
            impl.reallocate (44100.0);
            push (impl, numbered (c.ready, 1));
        }

        std::vector<std::vector<float>> out ((size_t) c.numChannels, std::vector<float> ((size_t) c.asked, sentinel));
        std::vector<float*> channels;

        for (int ch = 0; ch < c.numChannels; ++ch)
            channels.push_back (ch == c.nullChannel ? nullptr : out[(size_t) ch].data());

        EXPECT_EQ (tap.readBlock (channels.data(), c.numChannels, c.asked), c.expectedReturned);
        EXPECT_EQ (impl.fifo.getNumReady(), c.ready - c.expectedReturned);

        for (int ch = 0; ch < c.numChannels; ++ch)
        {
            // Channel 0 expects the positive left samples and every other channel the negated
            // right ones, so mono gets left and channels 2 and 3 repeat right.
            const auto sign = ch == 0 ? 1.0f : -1.0f;

            for (int i = 0; i < c.asked; ++i)
            {
                const auto expected = ch == c.nullChannel ? sentinel
                                    : i < c.expectedReturned ? sign * (float) (i + 1)
                                                             : 0.0f;
                ASSERT_EQ (out[(size_t) ch][(size_t) i], expected) << "channel " << ch << " sample " << i;
            }
        }
    }
}

TEST (VideoAudioTapReading, EverySampleReadIsTheOneItsMediaTimeAsksFor)
{
    // The producer hands over 0.1 s from media time 1.0 s on (sample i numbered 1 + i), in
    // blocks of 240; the host asks for a block of 512 from some media time.
    constexpr double rate = 48000.0;

    struct Case
    {
        const char* name;
        double askedSeconds;
        int silenceFirst;   // samples of silence before the sound starts
        int firstNumber;    // the number of the first sample read
    };

    // Twenty blocks of 240 make 4800 samples, 1.0 s to 1.1 s. At 1.05 s the read is 2400 samples
    // in, so it starts at number 2401. At 1.0 s minus 100 samples it gets 100 zeros, then 1 to
    // 412, and returns 412. Times of 0.5 s and 2.0 s lie outside the buffered span.
    const Case cases[] = {
        { "exactly where the buffered sound starts", 1.0, 0, 1 },
        { "stale sound before the asked time is skipped", 1.05, 0, 2401 },
        { "sound that has not arrived yet leaves silence first", 1.0 - 100 / rate, 100, 1 },
        { "within the stamps' tolerance counts as exact", 1.0 + 1 / rate, 0, 1 },
        { "nothing buffered that late: all silence", 2.0, 512, 0 },
        { "nothing buffered that early: all silence", 0.5, 512, 0 },
        { "no media time: the oldest sound in order", -1.0, 0, 1 },
        { "not a number: the oldest sound in order", std::nan (""), 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoAudioTap tap;
        auto& impl = tap.getImpl();
        impl.reallocate (rate);
        impl.sourceRate = rate;

        for (int b = 0; b < 20; ++b)
            push (impl, numbered (240, 1 + 240 * b), 1.0 + 240 * b / rate);

        std::vector<float> left (512, sentinel), right (512, sentinel);
        float* const channels[] = { left.data(), right.data() };
        const auto read = tap.readBlock (channels, 2, 512, c.askedSeconds);

        // Leading silence is not counted, so the return value is only the sound samples written.
        EXPECT_EQ (read, c.firstNumber == 0 ? 0 : 512 - c.silenceFirst);

        for (int i = 0; i < 512; ++i)
        {
            const auto expected = c.firstNumber == 0 || i < c.silenceFirst ? 0.0f : (float) (c.firstNumber + i - c.silenceFirst);
            ASSERT_EQ (left[(size_t) i], expected) << "sample " << i;
            ASSERT_EQ (right[(size_t) i], -expected) << "sample " << i;
        }
    }
}

TEST (VideoAudioTapReading, ResampledSoundKeepsItsMediaTime)
{
    // A click starting at media time 1.25 s in 44.1 kHz sound comes out of the host's block where
    // that block's media time puts it, within the interpolator's spread.
    for (const auto hostRate : { 48000.0, 96000.0, 22050.0 })
    {
        SCOPED_TRACE (hostRate);
        constexpr double sourceRate = 44100.0;
        VideoAudioTap tap;
        auto& impl = tap.getImpl();
        impl.reallocate (hostRate);
        impl.sourceRate = sourceRate;

        // Thirty blocks of 441 give 0.3 s from 1.0 s on. The 20 click samples start at input index
        // 11025, which is 0.25 s in and lies in block 25, at media time 1.25 s.
        for (int b = 0; b < 30; ++b)
        {
            Stereo block;
            block.left.assign (441, 0.0f);
            block.right.assign (441, 0.0f);

            for (int i = 0; i < 441; ++i)
                if (b * 441 + i >= (int) (0.25 * sourceRate) && b * 441 + i < (int) (0.25 * sourceRate) + 20)
                    block.left[(size_t) i] = block.right[(size_t) i] = 1.0f;

            push (impl, block, 1.0 + b * 441 / sourceRate);
        }

        // Read from 1.2 s on in blocks of 256 and find where the click sets in.
        std::vector<float> left (256), right (256);
        float* const channels[] = { left.data(), right.data() };
        double onsetSeconds = -1.0;

        // Forty blocks of 256 from 1.2 s reach past 1.25 s even at 96 kHz: 10240 / 96000 is about
        // 0.107 s.
        for (int k = 0; k < 40; ++k)
        {
            const auto blockStart = 1.2 + k * 256 / hostRate;
            tap.readBlock (channels, 2, 256, blockStart);

            for (int i = 0; i < 256 && onsetSeconds < 0.0; ++i)
                if (left[(size_t) i] > 0.5f)
                    onsetSeconds = blockStart + i / hostRate;
        }

        // The allowed error is two sample periods of the slower rate, about 45 microseconds when
        // the host runs at 48 kHz.
        EXPECT_NEAR (onsetSeconds, 1.25, 2.0 / std::min (hostRate, sourceRate));
    }
}

TEST (VideoAudioTapSizes, FollowTheHostRateAndStartEmpty)
{
    struct Case
    {
        double previousRate, rate;
        int fifoSize, blockSize;
    };

    // The FIFO holds one second at the host rate, rounded (44099.5 gives 44100), and a block is
    // two seconds. Neither goes below 4096, which is why the 1000 Hz case gets 4096 for both.
    const Case cases[] = {
        { 0.0, 44100.0, 44100, 88200 },
        { 0.0, 96000.0, 96000, 192000 },
        { 44100.0, 48000.0, 48000, 96000 },
        { 96000.0, 44100.0, 44100, 88200 },
        { 0.0, 1000.0, 4096, 4096 },
        { 0.0, 44099.5, 44100, 88200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.previousRate) + " then " + std::to_string (c.rate));
        VideoAudioTap::Impl impl;

        if (c.previousRate > 0.0)
        {
            // Leave sound in the FIFO and samples in the stash.
            impl.reallocate (c.previousRate);
            push (impl, numbered (2000));
            impl.sourceRate = c.previousRate * 1.5;
            push (impl, numbered (1024));
            ASSERT_GT (impl.stashCount, 0);
        }

        impl.reallocate (c.rate);

        EXPECT_EQ (impl.hostRate, c.rate);
        EXPECT_EQ (impl.getFifoSize(), c.fifoSize);
        EXPECT_EQ (impl.ring.getNumSamples(), c.fifoSize);
        EXPECT_EQ (impl.getBlockSize(), c.blockSize);
        EXPECT_EQ (impl.stash.getNumSamples(), c.blockSize);
        EXPECT_EQ (impl.work.getNumSamples(), 2 * c.blockSize);
        EXPECT_EQ (impl.resampled.getNumSamples(), 4 * c.blockSize);
        EXPECT_EQ (impl.fifo.getNumReady(), 0);
        // One slot of the ring always stays free, so the free space is one less than the size.
        EXPECT_EQ (impl.fifo.getFreeSpace(), c.fifoSize - 1);
        EXPECT_EQ (impl.stashCount, 0);
    }
}

TEST (VideoAudioTapResampling, WritesAndStashesTheExpectedCounts)
{
    struct Case
    {
        const char* name;
        double hostRate, sourceRate;
        std::vector<int> pushes, written, stashed;
        bool passesUnchanged;
    };

    // Written counts follow the rate ratio. For example, 2048 frames × 44100/48000 is about
    // 1881.6, against 939 + 942 = 1881 written. The frames left over wait in the stash for the
    // next push. Rates within 1 Hz, or an unknown source rate of 0, pass samples through
    // unchanged.
    const Case cases[] = {
        { "48000 into 44100", 44100.0, 48000.0, { 1024, 1024 }, { 939, 942 }, { 3, 1 }, false },
        { "44100 into 48000", 48000.0, 44100.0, { 1024 }, { 1113 }, { 2 }, false },
        { "within 1 Hz passes through", 44100.0, 44100.5, { 1024 }, { 1024 }, { 0 }, true },
        { "unknown source rate passes through", 44100.0, 0.0, { 1024 }, { 1024 }, { 0 }, true },
        { "a single frame goes to the stash", 44100.0, 48000.0, { 1 }, { 0 }, { 1 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoAudioTap::Impl impl;
        impl.reallocate (c.hostRate);
        impl.sourceRate = c.sourceRate;
        auto first = 0;

        for (size_t p = 0; p < c.pushes.size(); ++p)
        {
            // A slow sine, so that the output can be checked against the input's shape.
            Stereo block;

            for (int i = 0; i < c.pushes[p]; ++i)
            {
                const auto v = (float) std::sin ((first + i) * 0.01);
                block.left.push_back (v);
                block.right.push_back (-v);
            }

            first += c.pushes[p];
            push (impl, block);

            EXPECT_EQ (impl.stashCount, c.stashed[p]) << "push " << p;
            const auto out = readAll (impl);
            ASSERT_EQ ((int) out.size(), c.written[p]) << "push " << p;

            for (size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_EQ (out.right[i], -out.left[i]);

                if (c.passesUnchanged)
                {
                    ASSERT_EQ (out.left[i], block.left[i]);
                }
            }
        }
    }
}

TEST (VideoAudioTapOverflow, DropsTheOldestSamplesSoThatTheNewestFit)
{
    // Old samples are numbered from 0, new ones from 100000; the FIFO holds at most 44099.
    struct Case
    {
        const char* name;
        int held, pushed;
        int expectedDropped;
        float firstLeft, lastLeft;
    };

    // Pushing 1024 onto 44000 held is 45024 against room for 44099, so the oldest 925 go and the
    // first left value is 925. A 50000 block drops all 10 old samples and its own last 5901, which
    // keeps 100000 to 144098.
    const Case cases[] = {
        { "44000 held, 1024 pushed", 44000, 1024, 925, 925.0f, 101023.0f },
        { "exactly fills", 44000, 99, 0, 0.0f, 100098.0f },
        { "full, 1 pushed", 44099, 1, 1, 1.0f, 100000.0f },
        { "a block longer than the FIFO keeps its first samples", 10, 50000, 10 + 50000 - 44099, 100000.0f, 144098.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoAudioTap::Impl impl;
        impl.reallocate (44100.0);
        push (impl, numbered (c.held));
        push (impl, numbered (c.pushed, 100000));

        // Every case ends with the FIFO exactly full.
        EXPECT_EQ (impl.fifo.getNumReady(), 44099);
        EXPECT_EQ (impl.samplesDropped.load(), c.expectedDropped);

        const auto out = readAll (impl);
        ASSERT_EQ (out.size(), 44099u);
        EXPECT_EQ (out.left.front(), c.firstLeft);
        EXPECT_EQ (out.left.back(), c.lastLeft);

        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_GT (out.left[i], out.left[i - 1]) << "order at " << i;
    }
}

TEST (VideoAudioTapReset, EmptiesTheFifoAtOnceAndAsksTheProducerToRestart)
{
    VideoAudioTap tap;
    auto& impl = tap.getImpl();
    impl.reallocate (44100.0);
    push (impl, numbered (10000));

    // The reset counts the 10000 held samples as flushed and leaves flushPending set for the
    // producer to answer.
    tap.reset();

    EXPECT_EQ (impl.fifo.getNumReady(), 0);
    EXPECT_EQ (impl.samplesFlushed.load(), 10000);
    EXPECT_TRUE (impl.flushPending.load());

    // The FIFO works on as before.
    push (impl, numbered (5, 1));
    const auto out = readAll (impl);
    ASSERT_EQ (out.size(), 5u);
    EXPECT_EQ (out.left.front(), 1.0f);
}

TEST (VideoAudioTapReset, AResetMeetingWhoeverMovesTheReadPositionFlushesAndLaterReadsPlay)
{
    using Point = VideoAudioTap::Impl::TestPoint;

    struct Case
    {
        const char* name;
        Point at;
        void (*run) (VideoAudioTap::Impl&);
        // A reset during a read still lets that read return its 256 samples, and empties the FIFO.
        // A reset during the drop flushes the old sound, but the 1024 new samples are written
        // after it, so they remain.
        int readyAfter;   // what the FIFO holds once the reset is answered
    };

    const Case cases[] = {
        { "during a read", Point::readerHoldsReadPosition,
          [] (VideoAudioTap::Impl& impl)
          {
              push (impl, numbered (1000));
              std::vector<float> left (256), right (256);
              float* const channels[] = { left.data(), right.data() };
              EXPECT_EQ (impl.readBlock (channels, 2, 256), 256);
          },
          0 },
        { "during another reset", Point::readerHoldsReadPosition,
          [] (VideoAudioTap::Impl& impl)
          {
              push (impl, numbered (1000));
              impl.reset();
          },
          0 },
        { "during a drop of the oldest samples", Point::producerHoldsReadPosition,
          [] (VideoAudioTap::Impl& impl)
          {
              push (impl, numbered (44000));
              push (impl, numbered (1024, 100000));   // written after the drop it makes room with
          },
          1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoAudioTap::Impl impl;
        impl.reallocate (44100.0);
        ResetAtPoint resetter { &impl, c.at };
        impl.testHook = &ResetAtPoint::hook;
        impl.testHookContext = &resetter;

        c.run (impl);

        // The run must have reached the chosen point, otherwise the case checks nothing about the
        // race.
        ASSERT_TRUE (resetter.done);
        EXPECT_EQ (impl.fifo.getNumReady(), c.readyAfter);

        // Reads and resets go on as before.
        push (impl, numbered (500, 200000));
        const auto out = readAll (impl);
        ASSERT_EQ (out.size(), (size_t) c.readyAfter + 500);
        EXPECT_EQ (out.left.back(), 200499.0f);

        // The resetter is already done, so this reset runs without the hook firing again and must
        // still empty the FIFO.
        push (impl, numbered (10));
        impl.reset();
        EXPECT_EQ (impl.fifo.getNumReady(), 0);
    }
}
