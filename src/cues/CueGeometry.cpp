/*
 * Works out what one picture shows of a sorted hit list, from its frame number, the frame rate,
 * the streamer length and the tempo alone. shapesOn narrows the hits to the window that leadFrames
 * bounds. For each hit in that window it asks streamerTravel where a streamer is, and punchShows
 * or flutterShows whether a punch is on. streamerBar and punchDisc then turn a travel or a punch
 * into a rectangle on the picture. No state is kept between calls.
 */
#include "cues/CueGeometry.h"

#include <algorithm>
#include <cmath>

namespace CueGeometry
{
namespace
{
/** Far less than a frame, far more than the rounding of beats counted in frames. */
constexpr double onFrameTolerance = 1.0e-6;

// Rejects 0, negatives, NaN and both infinities in one test, since NaN and -inf fail value > 0.
bool usable (double value) { return value > 0.0 && std::isfinite (value); }
} // namespace

double tempoOr120 (double bpm)
{
    // A tempo above 999 falls back to 120 as well.
    return usable (bpm) && bpm <= 999.0 ? bpm : 120.0;
}

std::optional<double> streamerTravel (juce::int64 frame, juce::int64 hitFrame, double fps, double streamerSeconds)
{
    if (! usable (fps) || ! usable (streamerSeconds) || frame > hitFrame)
        return std::nullopt;

    // fps 24 with a 2 s streamer gives 48 frames; on frame 88 for a hit on 100 the travel is 1 -
    // 12/48 = 0.75, and on frame 52 it is exactly 0.
    const auto lengthFrames = streamerSeconds * fps;
    const auto travel = 1.0 - (double) (hitFrame - frame) / lengthFrames;

    // On frame 51 the travel is 1 - 49/48 and is refused. The tolerance lets a rounding error just
    // below 0 through, and the clamp below turns it into 0.
    if (travel < -onFrameTolerance)
        return std::nullopt;

    return juce::jlimit (0.0, 1.0, travel);
}

bool punchShows (juce::int64 frame, juce::int64 punchFrame)
{
    // The second picture keeps a one-frame punch visible when pictures are stepped or dropped.
    return frame == punchFrame || frame == punchFrame + 1;
}

juce::int64 flutterFrame (juce::int64 hitFrame, int index, double fps, double bpm)
{
    // Index 0 and a missing frame rate both put the punch on the hit itself.
    if (! usable (fps) || index <= 0)
        return hitFrame;

    // The beat's time falls inside a picture: the one that began before it is on show.
    const auto framesBack = (double) index * 60.0 / tempoOr120 (bpm) * fps;
    // 2 beats at 120 BPM and 24 fps is 24 frames back; 1 beat at 25 fps is 12.5, which ceil makes
    // 13. The tolerance keeps a product a hair over a whole number (24.0000001) from becoming 25.
    return hitFrame - (juce::int64) std::ceil (framesBack - onFrameTolerance);
}

bool flutterShows (juce::int64 frame, juce::int64 hitFrame, int count, double fps, double bpm)
{
    // Every flutter punch is on or before the hit, and each shows for two pictures, so a later
    // frame needs no loop.
    if (frame > hitFrame + 1)
        return false;

    for (int i = 0; i < count; ++i)
        if (punchShows (frame, flutterFrame (hitFrame, i, fps, bpm)))
            return true;

    return false;
}

juce::int64 leadFrames (double fps, double streamerSeconds, double bpm)
{
    if (! usable (fps))
        return 0;

    const auto streamer = usable (streamerSeconds) ? streamerSeconds * fps : 0.0;
    // The longest flutter, flutter7, reaches back 6 beats: 72 frames at 120 BPM and 24 fps. With a
    // 48-frame streamer the lead is ceil(72) + 1 = 73.
    const auto flutter = 6.0 * 60.0 / tempoOr120 (bpm) * fps;
    return (juce::int64) std::ceil (juce::jmax (streamer, flutter)) + 1;
}

float streamerWidth (juce::Rectangle<float> picture)
{
    // A 1920-pixel picture gives 12; anything under 400 pixels gets the 2-pixel floor.
    return juce::jmax (2.0f, std::round (picture.getWidth() / 160.0f));
}

juce::Rectangle<float> streamerBar (double travel, juce::Rectangle<float> picture)
{
    // The width is capped at the picture's own width, so the slide range picture.width - width is
    // never negative.
    const auto width = juce::jmin (streamerWidth (picture), picture.getWidth());
    const auto x = picture.getX() + (float) (juce::jlimit (0.0, 1.0, travel) * (double) (picture.getWidth() - width));
    return { x, picture.getY(), width, picture.getHeight() };
}

juce::Rectangle<float> punchDisc (juce::Rectangle<float> picture)
{
    const auto diameter = picture.getHeight() / 6.0f;
    return juce::Rectangle<float> (diameter, diameter).withCentre (picture.getCentre());
}

Shapes shapesOn (juce::int64 frame, const PlacedHit* hits, size_t numHits, double fps, double streamerSeconds, double bpm)
{
    Shapes shapes;

    if (! usable (fps) || hits == nullptr)
        return shapes;

    // Only hits from the picture before this one to the longest lead ahead can show a cue.
    const auto* end = hits + numHits;
    // The search starts at frame - 1 because a hit on the previous picture can still show its
    // punch.
    const auto* first = std::lower_bound (hits, end, frame - 1, [] (const PlacedHit& h, juce::int64 f) { return h.frame < f; });
    const auto last = frame + leadFrames (fps, streamerSeconds, bpm);
    bool punchFound = false;

    for (const auto* hit = first; hit != end && hit->frame <= last; ++hit)
    {
        // Hits are visited in frame order, so once the four slots are full the streamers of later,
        // farther hits are dropped.
        if (Cues::hasStreamer (hit->kind) && shapes.numStreamers < Shapes::maxStreamers)
            if (const auto travel = streamerTravel (frame, hit->frame, fps, streamerSeconds))
                shapes.streamers[shapes.numStreamers++] = { *travel, hit->colour };

        // The first hit found with a punch keeps its colour; later hits still add their streamers.
        if (punchFound)
            continue;

        const auto count = Cues::flutterCount (hit->kind);
        const bool punch = (Cues::hasPunch (hit->kind) && punchShows (frame, hit->frame))
                        || (count > 0 && flutterShows (frame, hit->frame, count, fps, bpm));

        if (punch)
        {
            shapes.punch = true;
            shapes.punchColour = hit->colour;
            punchFound = true;
        }
    }

    return shapes;
}
} // namespace CueGeometry
