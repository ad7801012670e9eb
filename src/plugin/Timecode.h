#pragma once

#include <juce_core/juce_core.h>

namespace Timecode
{
/**
    "HH:MM:SS:FF" for a time in seconds at a frame rate, every field at least two digits and
    hours unbounded; "HH:MM:SS" when the frame rate is 0 or less. Negative and non-finite
    times show as 0. Pure; safe on any thread.
*/
juce::String format (double seconds, double fps);
} // namespace Timecode
