/*
 * Checks how TransportFollower keeps a FakeVideoPlayer's picture on a target time. Each case makes
 * a fresh follower and fake player and calls update with the target, whether the host is playing,
 * and a third flag under which the out-of-range test expects only a pause. It then compares the
 * player's recorded calls, as name and value in order, and the one-shot flag read with
 * consumeSeekFlag. Playing cases expect a rate nudge, or a seek followed by normal rate. Stopped
 * cases expect a pause, plus a seek only once the target is at least a frame from the last seek.
 */
#include "engine/TransportFollower.h"
#include "support/FakeVideoPlayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using Call = FakeVideoPlayer::Call;

namespace
{
// Renders the recorded calls as "what(value) " so a failed size or sequence check prints what the
// follower actually did.
std::string describe (const std::vector<Call>& calls)
{
    std::string text;

    for (const auto& c : calls)
        text += c.what + "(" + std::to_string (c.value) + ") ";

    return text;
}
} // namespace

TEST (FollowRule, PlayingPictureIsPulledBackIntoStep)
{
    // One playing step: where the fake picture is, the host target, the calls expected in order,
    // and whether the seek flag must then be set.
    struct Case
    {
        const char* name;
        double pictureAt;
        double target;
        std::vector<Call> expected;
        bool seekReported;
    };

    // The table implies a correction of 0.15 times the error, e.g. 0.1 s ahead gives 1 - 0.015 =
    // 0.985, clamped to 0.97..1.03, with no correction at 0.04 s or less. Somewhere above 0.75 s
    // and by 1 s the follower seeks instead and resets the rate to 1.0.
    const Case cases[] = {
        { "0.1 s ahead slows down",          10.1,  10.0, { { "rate", 0.985 } }, false },
        { "0.1 s behind speeds up",           9.9,  10.0, { { "rate", 1.015 } }, false },
        { "0.5 s ahead is limited to -3 %",  10.5,  10.0, { { "rate", 0.97 } }, false },
        { "0.2 s behind is limited to +3 %",  9.8,  10.0, { { "rate", 1.03 } }, false },
        { "0.02 s off plays at normal speed", 10.02, 10.0, { { "rate", 1.0 } }, false },
        { "0.04 s off is in the dead band", 10.5, 10.46, { { "rate", 1.0 } }, false },
        { "exactly 0.75 s ahead does not seek", 10.75, 10.0, { { "rate", 0.97 } }, false },
        { "1 s ahead seeks to the target",   11.0,  10.0, { { "seek", 10.0 }, { "rate", 1.0 } }, true },
        { "1 s behind seeks to the target",   9.0,  10.0, { { "seek", 10.0 }, { "rate", 1.0 } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeVideoPlayer video;
        video.now = c.pictureAt;
        TransportFollower follower;

        // Playing, and not out of range.
        follower.update (video, c.target, true, false);

        // Asserting the count first keeps the element loop below from indexing past the recorded
        // calls.
        ASSERT_EQ (video.calls.size(), c.expected.size()) << describe (video.calls);

        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (video.calls[i].what, c.expected[i].what);
            // Rates are computed in floating point, so they are compared within a tolerance rather
            // than exactly.
            EXPECT_NEAR (video.calls[i].value, c.expected[i].value, 1e-12);
        }

        // The flag reads true only once: the second read must be false whether or not a seek
        // happened.
        EXPECT_EQ (follower.consumeSeekFlag(), c.seekReported);
        EXPECT_FALSE (follower.consumeSeekFlag());
    }
}

TEST (FollowRule, StoppedSeeksFollowEveryMoveOfAFrame)
{
    // One stopped step from a last seek at 10.0 s; fps 0.0 stands for an unknown frame rate.
    struct Case
    {
        const char* name;
        double fps;
        double target;
        bool seeks;
    };

    // The last seek was to 10.0 s.
    const Case cases[] = {
        { "less than a frame at 25 fps", 25.0, 10.03, false },
        { "a frame or more at 25 fps", 25.0, 10.05, true },
        { "less than a frame backwards", 25.0, 9.97, false },
        { "unknown rate steps by 0.02 s: 0.019", 0.0, 10.019, false },
        { "unknown rate steps by 0.02 s: 0.021", 0.0, 10.021, true },
        { "same position", 25.0, 10.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeVideoPlayer video;
        video.fps = c.fps;
        TransportFollower follower;
        // The first stopped update always seeks, which sets the reference position; its calls are
        // cleared so only the second update is compared.
        follower.update (video, 10.0, false, false);
        ASSERT_TRUE (follower.consumeSeekFlag());
        video.calls.clear();

        follower.update (video, c.target, false, false);

        // Every stopped update pauses first, and the seek, if any, comes after it.
        std::vector<Call> expected { { "pause", 0.0 } };

        if (c.seeks)
            expected.push_back ({ "seek", c.target });

        EXPECT_EQ (video.calls, expected) << describe (video.calls);
        EXPECT_EQ (follower.consumeSeekFlag(), c.seeks);
    }
}

// Checks the one-frame rule on exact sample positions, where a frame at 44.1 or 48 kHz and
// NTSC-style rates is no whole number of samples, so rounding in seconds could drop a step.
TEST (FollowRule, AOneFrameHostStepAlwaysMovesThePicture)
{
    struct Case
    {
        int64_t sampleRate;
        int64_t fpsNum, fpsDen;
    };

    const Case cases[] = {
        { 44100, 24000, 1001 }, { 44100, 25, 1 }, { 44100, 30000, 1001 }, { 44100, 60000, 1001 },
        { 48000, 24000, 1001 }, { 48000, 25, 1 }, { 48000, 30000, 1001 }, { 48000, 60000, 1001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz, " + std::to_string (c.fpsNum) + "/" + std::to_string (c.fpsDen) + " fps");

        // Frame k from an anchor lies round (k × rate / fps) samples on: steps of whole samples,
        // a little under or over a frame where a frame is no whole number of samples.
        const auto frameOffset = [&] (int64_t k)
        {
            // Integer rounding of k x rate x den / num by adding half the divisor: 48000 Hz at
            // 25/1, k = 1 gives (96000 + 25) / 50 = 1920.
            return (2 * k * c.sampleRate * c.fpsDen + c.fpsNum) / (2 * c.fpsNum);
        };

        // Whether a move by this many samples is a frame or more, exactly.
        const auto atLeastAFrame = [&] (int64_t samples)
        {
            // Compares |samples| x num >= rate x den, avoiding division: at 48000 Hz and
            // 30000/1001 a frame is 1601.6 samples, so 1601 is not a frame and 1602 is.
            return std::abs (samples) * c.fpsNum >= c.sampleRate * c.fpsDen;
        };

        for (int64_t start = 0; start < 300; ++start)
        {
            // Anchors from the session start to beyond an hour in, on odd sample positions.
            const auto anchor = c.sampleRate + start * 1000003 + start * start;
            FakeVideoPlayer video;
            video.fps = (double) c.fpsNum / (double) c.fpsDen;
            TransportFollower follower;
            follower.update (video, (double) anchor / (double) c.sampleRate, false, false);
            ASSERT_TRUE (follower.consumeSeekFlag());
            // Expected seeks are measured from the last one, not the previous step, so sub-frame
            // steps add up until they reach a frame.
            auto lastSeek = anchor;

            for (const int64_t direction : { 1, -1 })
            {
                for (int64_t k = 1; k <= 40; ++k)
                {
                    const auto position = anchor + direction * frameOffset (k);
                    const auto seconds = (double) position / (double) c.sampleRate;
                    follower.update (video, seconds, false, false);
                    // The expected outcome, from the exact integer test rather than the follower's
                    // seconds.
                    const auto seeks = atLeastAFrame (position - lastSeek);

                    if (follower.consumeSeekFlag() != seeks)
                    {
                        ADD_FAILURE() << "anchor " << anchor << " samples, step to frame " << direction * k << " ("
                                      << position - lastSeek << " samples after the last seek) "
                                      << (seeks ? "did not move the picture" : "moved the picture");
                        // After one mismatch lastSeek no longer matches the follower, so the rest
                        // of this direction would only repeat the failure.
                        break;
                    }

                    if (seeks)
                    {
                        // The stored target must be exactly the seconds value passed in, not a
                        // rounded one.
                        EXPECT_EQ (follower.target(), seconds);
                        lastSeek = position;
                    }
                }

                // Back to the anchor for the other direction.
                follower.update (video, (double) anchor / (double) c.sampleRate, false, false);
                // The return seek's flag is discarded so it is not counted against the first step
                // of the other direction.
                follower.consumeSeekFlag();
                lastSeek = anchor;
            }
        }
    }
}

// With no earlier position, the first stopped update seeks even to 0.0.
TEST (FollowRule, FirstStoppedCallAlwaysSeeks)
{
    FakeVideoPlayer video;
    TransportFollower follower;

    follower.update (video, 0.0, false, false);

    EXPECT_EQ (video.calls, (std::vector<Call> { { "pause", 0.0 }, { "seek", 0.0 } }));
    EXPECT_TRUE (follower.consumeSeekFlag());
}

// With the third flag set, playing or not, the follower only pauses, reports no seek and keeps its
// target at the last seek of 5.0.
TEST (FollowRule, OutOfRangeOnlyPausesAndComingBackSeeksWhenMoved)
{
    FakeVideoPlayer video;
    TransportFollower follower;
    follower.update (video, 5.0, false, false);
    follower.consumeSeekFlag();

    for (const bool playing : { false, true })
    {
        video.calls.clear();
        follower.update (video, 60.0, playing, true);
        EXPECT_EQ (video.calls, (std::vector<Call> { { "pause", 0.0 } }));
        EXPECT_FALSE (follower.consumeSeekFlag());
        EXPECT_EQ (follower.target(), 5.0);
    }

    // Back in range at the old place: nothing to reposition.
    video.calls.clear();
    // 0.01 s from the kept target is too small a move to seek.
    follower.update (video, 5.01, false, false);
    EXPECT_EQ (video.calls, (std::vector<Call> { { "pause", 0.0 } }));

    // Back in range a frame away: repositioned.
    video.calls.clear();
    // 0.2 s from 5.0 is a frame or more, so the picture is moved.
    follower.update (video, 5.2, false, false);
    EXPECT_EQ (video.calls, (std::vector<Call> { { "pause", 0.0 }, { "seek", 5.2 } }));
    EXPECT_TRUE (follower.consumeSeekFlag());
}

// The seek flag is a single boolean, not a count: three seeks read as one true, then false.
TEST (FollowRule, SeveralSeeksBetweenTwoChecksAreReportedOnce)
{
    FakeVideoPlayer video;
    TransportFollower follower;

    follower.update (video, 1.0, false, false);
    follower.update (video, 2.0, false, false);
    follower.update (video, 3.0, false, false);

    EXPECT_TRUE (follower.consumeSeekFlag());
    EXPECT_FALSE (follower.consumeSeekFlag());
}
