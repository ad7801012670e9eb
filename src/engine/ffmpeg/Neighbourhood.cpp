/*
 * Keeps a window of index positions around the parked playhead and reports which of its frames the
 * cache lacks. sizeFor fixes how many frames lie before and after. follow maps the playhead to an
 * index position, recentres the window when needed and hands its time span to the cache, which
 * uses it to mark newly added frames as nearby. nextMissing walks the window with cache lookups.
 */
#include "engine/ffmpeg/Neighbourhood.h"

#include <algorithm>

using namespace StreamTime;

void Neighbourhood::sizeFor (size_t pictureBytes, size_t budgetBytes)
{
    // Three quarters of the budget at most, so frames shown elsewhere keep some room.
    const auto fits = (int) std::clamp<size_t> (budgetBytes / 4 * 3 / std::max<size_t> (1, pictureBytes), 3,
                                                (size_t) (maxBefore + maxAfter + 1));
    before = std::min (maxBefore, (fits - 1) * 2 / 3);
    after = std::min (maxAfter, fits - 1 - before);
}

void Neighbourhood::follow (const FrameIndex* index, int64_t ts, int64_t frameTicks, FrameCache& cache)
{
    if (index == nullptr || index->framePts.empty())
    {
        placedOn = nullptr;
        first = subtractClamped (ts, multiplyClamped (before, frameTicks));
        cache.setNeighbourhood (first, addClamped (ts, multiplyClamped (after, frameTicks)));
        return;
    }

    const auto& frames = index->framePts;
    // The index position of the frame shown at ts; 0 when ts lies before every frame.
    const auto at = (size_t) std::max<std::ptrdiff_t> (
        0, std::upper_bound (frames.begin(), frames.end(), ts) - frames.begin() - 1);

    // Near an edge means within a quarter of its side, unless that edge is the file's own.
    const auto marginBefore = (size_t) std::max (1, before / 4);
    const auto marginAfter = (size_t) std::max (1, after / 4);
    const auto nearStart = at < firstFrame + marginBefore && firstFrame > 0;
    const auto nearEnd = at + marginAfter > lastFrame && lastFrame + 1 < frames.size();

    // The window moves when the index is new, when the playhead leaves it, or when the playhead
    // nears an edge that is not the file's own.
    if (placedOn != index || at < firstFrame || at > lastFrame || nearStart || nearEnd)
    {
        placedOn = index;
        // Both ends are clamped at the file's ends, so the window is shorter near them.
        firstFrame = at - std::min (at, (size_t) before);
        lastFrame = std::min (frames.size() - 1, at + (size_t) after);
    }

    playheadFrame = at;
    first = frames[firstFrame];
    cache.setNeighbourhood (first, frames[lastFrame]);
}

int64_t Neighbourhood::nextMissing (const FrameIndex* index, FrameCache& cache, bool withBefore) const
{
    if (index == nullptr || placedOn != index)
        return noTime;

    const auto missingIn = [&] (size_t from, size_t to)
    {
        for (auto i = from; i <= to && i < index->framePts.size(); ++i)
            if (cache.get (index->framePts[i]) == nullptr)
                return index->framePts[i];

        return noTime;
    };

    const auto afterPlayhead = missingIn (playheadFrame, lastFrame);
    return afterPlayhead != noTime || ! withBefore || playheadFrame == firstFrame
               ? afterPlayhead
               : missingIn (firstFrame, playheadFrame - 1);
}
