#include "cues/HitTimecode.h"

#include "plugin/VideoTimecode.h"

#include <cmath>

namespace HitTimecode
{
juce::String of (double videoSeconds, double fps, const Timecode::Start& start)
{
    return VideoTimecode::ofPicture (videoSeconds, fps, start);
}

std::optional<double> parse (const juce::String& text, double fps, const Timecode::Start& start)
{
    const auto trimmed = text.trim();

    // Anything but digits and field marks would read as 0: a hit on the first picture nobody asked for.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789:;.,") || ! trimmed.containsAnyOf ("0123456789"))
        return std::nullopt;

    double seconds = 0.0;

    if (start.isPresent() && fps > 0.0)
    {
        // The label counts from midnight; the video from its own first picture.
        seconds = VideoTimecode::parseHostTime (trimmed.replaceCharacter (',', '.'), fps, start)
                  - VideoTimecode::spotSeconds (fps, start);

        // A reel that runs past midnight counts on from 00:00:00:00.
        if (seconds < 0.0 && Timecode::countingBase (fps) == start.base)
            seconds += (double) Timecode::framesPerDay (start.base, start.dropFrame) / fps;
    }
    else
    {
        seconds = VideoTimecode::parseFields (trimmed.replaceCharacter (',', '.'), fps);
    }

    if (! std::isfinite (seconds) || seconds < -1.0e-9)
        return std::nullopt;

    return juce::jmax (0.0, seconds);
}
Cues::Placed placeAt (Cues::HitList& hits, const juce::String& text, const juce::String& name, double fps,
                      const Timecode::Start& start, double duration, juce::String& message)
{
    message.clear();
    const auto time = parse (text, fps, start);

    if (! time.has_value())
    {
        message = "\"" + text.trim() + "\" is no timecode";
        return Cues::Placed::outside;
    }

    Cues::Hit hit;
    hit.videoTime = *time;
    hit.name = name.trim();
    const auto placed = Cues::place (hits, hit, fps, duration);
    message = Cues::refusalText (placed, text.trim());
    return placed;
}
} // namespace HitTimecode
