/*
 * Checks that TransportSync.update maps host seconds to video time through the anchor, giving
 * anchor.videoTime plus the host time minus anchor.hostTime. The result is marked out of range
 * below zero or above the duration, with both ends counting as inside, and a duration of zero or
 * less sets no upper limit. The tests also check that update leaves the anchor and duration as
 * they were and gives the same result whether the host is playing or stopped.
 */
#include "plugin/TransportSync.h"

#include <gtest/gtest.h>

namespace
{
struct MappingCase
{
    const char* name;
    LockAnchor anchor;
    double duration;
    double hostSeconds;
    double expectedVideoTime;
    bool expectedOutOfRange;
};

// Worked row: anchor {10, 5} at host time 12 gives 5 + (12 − 10) = 7.
const MappingCase mappingCases[] = {
    { "just before the start", { 10.0, 0.0 }, 60.0, 9.5, -0.5, true },
    { "exactly the start is inside", { 10.0, 0.0 }, 60.0, 10.0, 0.0, false },
    { "exactly the end is inside", { 10.0, 0.0 }, 60.0, 70.0, 60.0, false },
    { "just past the end", { 10.0, 0.0 }, 60.0, 70.001, 60.001, true },
    { "anchor with a video offset", { 10.0, 5.0 }, 0.0, 12.0, 7.0, false },
    { "unknown length has no upper limit", {}, 0.0, 10000.0, 10000.0, false },
    { "unknown length still has a lower limit", {}, 0.0, -0.001, -0.001, true },
    { "negative length counts as unknown", {}, -5.0, 10000.0, 10000.0, false },
};
} // namespace

TEST (TransportSync, MapsHostTimeThroughTheAnchorWithStrictLimits)
{
    for (const auto& c : mappingCases)
    {
        SCOPED_TRACE (c.name);
        TransportSync sync;
        sync.setAnchor (c.anchor);
        sync.setDuration (c.duration);

        // The second field of the update argument is the playing flag, which the last test shows
        // makes no difference to the mapping.
        const auto result = sync.update ({ c.hostSeconds, true });
        EXPECT_NEAR (result.videoTime, c.expectedVideoTime, 1e-9);
        EXPECT_EQ (result.outOfRange, c.expectedOutOfRange);
    }
}

TEST (TransportSync, UpdateIsRepeatableAndChangesNothing)
{
    TransportSync sync;
    sync.setAnchor ({ 3.0, 1.5 });
    sync.setDuration (20.0);

    // The host time 8.0 is inside the limits, so the two calls are compared on an in-range result.
    const auto first = sync.update ({ 8.0, false });
    const auto second = sync.update ({ 8.0, false });

    EXPECT_EQ (first.videoTime, second.videoTime);
    EXPECT_EQ (first.outOfRange, second.outOfRange);
    EXPECT_EQ (sync.getAnchor().hostTime, 3.0);
    EXPECT_EQ (sync.getAnchor().videoTime, 1.5);
    EXPECT_EQ (sync.getDuration(), 20.0);
}

TEST (TransportSync, PlayingFlagPlaysNoPartInTheMapping)
{
    TransportSync sync;
    sync.setAnchor ({ 2.0, 0.0 });
    sync.setDuration (5.0);

    const auto playing = sync.update ({ 4.0, true });
    const auto stopped = sync.update ({ 4.0, false });
    EXPECT_EQ (playing.videoTime, stopped.videoTime);
    EXPECT_EQ (playing.outOfRange, stopped.outOfRange);
}
