#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Timecode
{
/**
    "HH:MM:SS:FF" for a time in seconds at a frame rate, every field at least two digits and
    hours unbounded; "HH:MM:SS" when the frame rate is 0 or less. Negative and non-finite
    times show as 0. Pure; safe on any thread.
*/
juce::String format (double seconds, double fps);

/** The frames one second of timecode counts at a frame rate: 24 for 23.976 and 24, 25, 30 for
    29.97 and 30, 48 for 47.952 and 48, 50, 60 for 59.94 and 60; 0 for any other rate. */
int countingBase (double fps);

/** Whether timecode at a counting base can count drop-frame: 30 and 60 only. */
bool hasDropFrame (int base);

/** Frame numbers in one day of timecode at a base (drop-frame skips labels, so it has fewer).
    0 for a base below 1, or drop-frame at a base that has none; the label functions below
    then give nothing either. */
juce::int64 framesPerDay (int base, bool dropFrame);

/**
    A video file's own timecode at its first picture. A file without one has base 0.
    Pure data; safe on any thread.
*/
struct Start
{
    juce::int64 frame = 0;      // frame number since 00:00:00:00, below framesPerDay
    int base = 0;               // 24, 25, 30, 48, 50 or 60; 0 for none
    bool dropFrame = false;     // only at bases 30 and 60

    bool isPresent() const { return base > 0; }
    bool operator== (const Start& o) const { return frame == o.frame && base == o.base && dropFrame == o.dropFrame; }
    bool operator!= (const Start& o) const { return ! operator== (o); }
};

/** The label of a frame number at a base: "HH:MM:SS:FF", ";" before the frames for drop-frame.
    Wraps at 24 hours, both ways (frame -1 is the day's last label). Empty for a base below 1. */
juce::String fromFrameNumber (juce::int64 frame, int base, bool dropFrame);

/** The frame number of a label "HH:MM:SS:FF" (":", ";", "." or "," before the frames, whether
    counting drop-frame or not). Nothing for text that is not one: other than four fields of one
    to nine ASCII digits, hours of 24 or more, minutes or seconds of 60 or more, frames at or
    above the base, a label drop-frame skips, or a base below 1. */
std::optional<juce::int64> toFrameNumber (const juce::String& text, int base, bool dropFrame);
} // namespace Timecode
