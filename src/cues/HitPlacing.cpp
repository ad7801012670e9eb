// Placing hits on pictures; apart from Hits.cpp, whose saved form the hosts of our own build
// without the timecode code.
#include "cues/Hits.h"

#include "plugin/VideoTimecode.h"

#include <algorithm>
#include <cmath>

namespace Cues
{
namespace
{
// Orders hits by time alone, for upper_bound in place.
bool earlier (const Hit& a, const Hit& b) { return a.videoTime < b.videoTime; }
} // namespace

// A linear scan that compares each hit's picture with frame and returns the first match; an empty
// list gives -1.
int indexOnPicture (const HitList& hits, juce::int64 frame, double fps)
{
    for (size_t i = 0; i < hits.size(); ++i)
        if (VideoTimecode::frameIndex (hits[i].videoTime, fps) == frame)
            return (int) i;

    return -1;
}

Placed place (HitList& hits, Hit hit, double fps, double duration)
{
    // The negated test also refuses a NaN rate, which compares false with 0.
    if (! (fps > 0.0) || ! std::isfinite (fps))
        return Placed::noVideo;

    // duration 0 or less counts as an unknown length, so then only negative or non-finite times
    // are refused.
    if (! std::isfinite (hit.videoTime) || hit.videoTime < 0.0 || (duration > 0.0 && hit.videoTime >= duration))
        return Placed::outside;

    const auto frame = VideoTimecode::frameIndex (hit.videoTime, fps);
    // The hit's time is snapped to the start of its picture, so later frameIndex calls map it back
    // to the same frame.
    hit.videoTime = (double) frame / fps;

    // A hit on a taken picture is merged before the full check, so a full list can still change an
    // existing hit.
    if (const auto existing = indexOnPicture (hits, frame, fps); existing >= 0)
    {
        auto& there = hits[(size_t) existing];

        // An empty name keeps the name already there; kind and colour are always replaced.
        if (hit.name.isEmpty())
            hit.name = there.name;

        there = hit;
        return Placed::merged;
    }

    if (hits.size() >= maxHits)
        return Placed::full;

    // upper_bound keeps the list sorted, and a new hit lands after any earlier one with the same
    // time.
    hits.insert (std::upper_bound (hits.begin(), hits.end(), hit, earlier), hit);
    return Placed::added;
}

// Gives an empty string for added, merged and any value outside the enum.
juce::String refusalText (Placed placed, const juce::String& timecode)
{
    switch (placed)
    {
        case Placed::outside: return "No hit at " + timecode + ": it lies outside the video";
        case Placed::noVideo: return "Load a video to put hits on it";
        case Placed::full:    return "No hit at " + timecode + ": the list is full (" + juce::String ((int) maxHits) + " hits)";
        case Placed::added:
        case Placed::merged:  break;
    }

    return {};
}
} // namespace Cues
