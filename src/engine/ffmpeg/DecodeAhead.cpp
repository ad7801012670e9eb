/*
 * Decides when the player thread decodes: a burst starts once fewer than refillFrames cached
 * frames follow the shown one, and runs until burstFrames do.
 */
#include "engine/ffmpeg/DecodeAhead.h"

#include "engine/ffmpeg/StreamTime.h"

#include <juce_core/juce_core.h>

#include <algorithm>

void DecodeAhead::sizeBursts (size_t pictureBytes, size_t budgetBytes)
{
    // Half the budget divided by one picture's size, kept within 3 to 12 frames: 8 MB pictures in
    // a 64 MB budget give 4.
    burstFrames = (int) juce::jlimit<size_t> (refillFrames, 12, budgetBytes / 2 / std::max<size_t> (1, pictureBytes));
}

int64_t DecodeAhead::playheadWindow (int64_t frameTicks) const
{
    return StreamTime::multiplyClamped (burstFrames + 2, frameTicks);
}

bool DecodeAhead::wantsFrame (FrameCache& cache, const FrameCache::Entry& shown, bool decoderEnded, int64_t& next)
{
    next = shown.end;
    int ahead = 0;

    while (next != StreamTime::endOfStream && ahead < burstFrames)
    {
        const auto* upcoming = cache.find (next);

        if (upcoming == nullptr)
            break;

        next = upcoming->end;
        ++ahead;
    }

    // Once bursting, it continues until burstFrames are ahead.
    if (ahead < (bursting ? burstFrames : refillFrames) && next != StreamTime::endOfStream && ! decoderEnded)
    {
        bursting = true;
        return true;
    }

    bursting = false;
    return false;
}
