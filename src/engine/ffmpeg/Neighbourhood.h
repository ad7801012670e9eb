#pragma once

#include "engine/ffmpeg/FrameCache.h"
#include "engine/ffmpeg/FrameIndex.h"
#include "engine/ffmpeg/StreamTime.h"

#include <cstddef>
#include <cstdint>

/**
    The frames around a parked playhead that are worth having decoded before anyone asks: a
    composer looking for a hit point steps a frame back or on, or drags the playhead a little
    either way. Decoding them in the background turns each such move into a cache hit, where
    on long-GOP material it would otherwise decode from the previous keyframe every time.

    The neighbourhood is a run of frames of the keyframe index, more of them before the
    playhead than after it (stepping back is the costly direction). It stays put while the
    playhead moves inside it and moves on, centred again, once the playhead comes near an edge,
    so a user who keeps stepping finds the next stretch decoded as well. Its size fits the frame
    cache's budget for pictures of the file's size.

    Thread rules: the player thread only, like the cache it marks.
*/
class Neighbourhood
{
public:
    /** The most frames before and after the playhead. */
    static constexpr int maxBefore = 25, maxAfter = 25;

    /** Sizes it for decoded pictures of pictureBytes each, within budgetBytes. */
    void sizeFor (size_t pictureBytes, size_t budgetBytes);

    /** The playhead is parked at ts: moves the neighbourhood if need be, and tells the cache
        which frames are nearby ones. Without an index, a stretch of nominal frame durations. */
    void follow (const FrameIndex* index, int64_t ts, int64_t frameTicks, FrameCache& cache);

    /** The next frame of the neighbourhood to decode: the earliest the cache lacks from the
        playhead on, then (withBefore) the earliest before it; noTime when it has them all or
        when there is no index to list them. The frames after the playhead come first because
        the decoder reaches them by decoding on from the playhead's frame, and they are what a
        play started meanwhile shows first; the frames before it take the decoder back to their
        keyframe. */
    int64_t nextMissing (const FrameIndex* index, FrameCache& cache, bool withBefore = true) const;

    /** Where the neighbourhood begins (its first frame's time); noTime before follow. */
    int64_t firstPts() const { return first; }

private:
    int before = maxBefore, after = maxAfter;
    const FrameIndex* placedOn = nullptr;
    size_t firstFrame = 0, lastFrame = 0;   // in the index placed on
    size_t playheadFrame = 0;               // where the playhead was parked last, in it too
    int64_t first = StreamTime::noTime;
};
