/*
 * Tests PlaybackClock through its public calls alone. Seeks snap to a grid of 1/600 s and are
 * clamped into the media. A snapshot extrapolates the time from its anchor at the play rate and
 * stops at the end. Seeks carry a serial number and a wall stamp. A retime moves the time but
 * leaves the serial and the playing state as they were.
 */
#include "engine/ffmpeg/PlaybackClock.h"

#include <gtest/gtest.h>

TEST (PlaybackClock, SeeksLandOnTheGridOfSixHundredthsAndInsideTheMedia)
{
    struct Case
    {
        double target, expected;
    };

    // Rounded to the nearest step: 1.0004 s is 600.24 steps and lands on 600 (1.0); 1.0009 s is
    // 600.54 steps and lands on 601. Also 9.9999 s is 5999.94 steps and rounds up to exactly 10.0,
    // and NaN goes to the start.
    const Case cases[] = { { 1.0, 1.0 },        { 1.0004, 1.0 },   { 1.0009, 601.0 / 600 }, { 311.0 / 600, 311.0 / 600 },
                           { -3.0, 0.0 },       { 50.0, 10.0 },    { std::nan (""), 0.0 },  { 9.9999, 10.0 } };

    PlaybackClock clock (10.0, false, 1.0);

    for (const auto& c : cases)
    {
        clock.seek (c.target);
        EXPECT_EQ (clock.now(), c.expected) << c.target;
    }
}

TEST (PlaybackClock, RunsAtTheRateFromItsAnchorAndStopsAtTheEnd)
{
    PlaybackClock clock (10.0, false, 1.0);
    clock.seek (2.0);
    auto s = clock.snapshot();
    // Paused, so half a second of wall time later the time is still 2.0.
    EXPECT_EQ (s.timeAt (s.wallAnchor + 500000000), 2.0);

    clock.play (1.03);
    s = clock.snapshot();
    // At rate 1.03, one second of wall time moves the media time 1.03 s on from the anchor.
    EXPECT_NEAR (s.timeAt (s.wallAnchor + 1000000000), s.anchor + 1.03, 1.0e-9);
    // Sixty seconds on would pass the duration of 10 s, so the time is held at 10 and reported as
    // at the end.
    EXPECT_EQ (s.timeAt (s.wallAnchor + 60 * 1000000000LL), 10.0);
    EXPECT_TRUE (s.atEnd (s.wallAnchor + 60 * 1000000000LL));

    clock.play (0.0);
    EXPECT_FALSE (clock.snapshot().playing);

    // A clock that ran into the end is paused there: a later seek does not set it running.
    PlaybackClock shortClock (0.01, true, 1.0);
    // Built with true, the clock runs by itself; busy-wait until it reaches its end of 0.01 s.
    while (shortClock.now() < 0.01) {}
    shortClock.seek (0.005);
    EXPECT_FALSE (shortClock.snapshot().playing);
    EXPECT_EQ (shortClock.now(), 0.005);
}

TEST (PlaybackClock, SeeksAreNumberedAndStamped)
{
    PlaybackClock clock (0.0, true, 1.0);
    const auto before = clock.snapshot();
    clock.seek (100.0);
    const auto after = clock.snapshot();
    // The serial changes on each seek; the wall stamp never goes backwards.
    EXPECT_NE (after.seekSerial, before.seekSerial);
    EXPECT_GE (after.seekWall, before.seekWall);
    EXPECT_EQ (after.anchor, 100.0);   // no known duration: no end
}

TEST (PlaybackClock, ARetimeMovesTheTimeWithoutASeek)
{
    struct RetimeCase
    {
        const char* name;
        bool playing;
        double to;
        double expected;
    };

    const RetimeCase cases[] = {
        { "playing, a few milliseconds on", true, 5.004, 5.004 },
        { "paused, a few milliseconds back", false, 4.997, 4.997 },
        { "not beyond the end", false, 12.0, 10.0 },
        { "not before the start", true, -1.0, 0.0 },
        { "not a number changes nothing", false, std::nan (""), 5.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlaybackClock clock (10.0, false, 1.0);
        clock.seek (5.0);
        // Taken after the seek, so that the check below proves the retime itself left the serial
        // unchanged.
        const auto serial = clock.snapshot().seekSerial;

        if (c.playing)
            clock.play (1.0);

        clock.retime (c.to);
        const auto s = clock.snapshot();

        EXPECT_EQ (s.seekSerial, serial);
        EXPECT_EQ (s.playing, c.playing);
        // Read at the anchor's own wall time, so time a playing clock runs after the retime does
        // not count.
        EXPECT_NEAR (s.timeAt (s.wallAnchor), c.expected, 1.0e-9);
    }
}
