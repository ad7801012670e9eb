#pragma once

#include <juce_core/juce_core.h>

namespace SyncHarness
{
/** Seconds of video time between clicks. */
constexpr double clickInterval = 0.5;

/** Makes the click videos (a 2 ms 3 kHz burst every click interval, 48 kHz stereo AAC, a
    25 fps H.264 picture) with the ffmpeg command, once each, in a folder that lives as long
    as the cache.

    Thread rules: one thread at a time. */
class ClipCache
{
public:
    ClipCache();
    ~ClipCache();

    /** The clip of the given length and picture size, with a keyframe every keyframeInterval
        frames and, when given, a start timecode ("10:00:00:00"); an empty File with error set
        when ffmpeg fails. */
    juce::File get (double seconds, int width, int height, juce::String& error, int keyframeInterval = 50,
                    const juce::String& timecode = {});

    ClipCache (const ClipCache&) = delete;
    ClipCache& operator= (const ClipCache&) = delete;

private:
    juce::File folder;
};
} // namespace SyncHarness
