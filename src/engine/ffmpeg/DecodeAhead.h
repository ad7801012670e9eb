#pragma once

#include "engine/ffmpeg/FrameCache.h"

#include <cstddef>
#include <cstdint>

/**
    How far the player thread decodes ahead of the clock while playing. Decoding runs in
    bursts, refilling the frames ahead of the clock once they run low: a decoder woken for every
    single frame costs far more CPU time per frame than one that works through several at a
    stretch. A burst holds as many frames as fit in half the budget for frames not parked on,
    so small pictures, which stay in the processor's caches anyway, come in longer bursts.

    Thread rules: one thread at a time: sized on the thread that opens the file, then used on
    the player thread alone.
*/
class DecodeAhead
{
public:
    /** Below this many frames ahead of the clock a burst begins. */
    static constexpr int refillFrames = 3;

    /** Sizes the bursts for pictures of pictureBytes each within budgetBytes of passing frames. */
    void sizeBursts (size_t pictureBytes, size_t budgetBytes);

    /** The stretch past the playhead, in stream ticks, whose frames the cache keeps. */
    int64_t playheadWindow (int64_t frameTicks) const;

    /** While playing, with shown covering the clock: whether another frame is wanted ahead,
        and if so, next is the time to decode towards. */
    bool wantsFrame (FrameCache& cache, const FrameCache::Entry& shown, bool decoderEnded, int64_t& next);

private:
    int burstFrames = refillFrames;
    bool bursting = false;
};
