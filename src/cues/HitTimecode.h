#pragma once

#include "cues/Hits.h"
#include "plugin/Timecode.h"

#include <optional>

/**
    A hit's time as the header counts it: the video's own timecode when it has one, plain time
    from its first picture otherwise. Pure functions; safe on any thread.
*/
namespace HitTimecode
{
/** The label of the picture at videoSeconds. */
juce::String of (double videoSeconds, double fps, const Timecode::Start& start);

/** Typed text back to video time: a label as the header shows it (short entries such as
    "12:05" are its right-hand fields), or plain seconds for a video without a timecode.
    Nothing for text that names no time, or a time before the first picture. */
std::optional<double> parse (const juce::String& text, double fps, const Timecode::Start& start);

/** Puts a hit named name on the picture that text names (Cues::place); message says why when
    it is refused, and is empty otherwise. */
Cues::Placed placeAt (Cues::HitList& hits, const juce::String& text, const juce::String& name, double fps,
                      const Timecode::Start& start, double duration, juce::String& message);
} // namespace HitTimecode
