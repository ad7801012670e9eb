#pragma once

#include <juce_core/juce_core.h>

/**
    Checks on what the user hands the demo host, made before anything is loaded: a plug-in
    reports no failure of a restore to its host, and JUCE's GUI cannot start without an X
    display, so the host finds out itself and says what is wrong. Each check returns the
    problem in words for the user, or the empty string. Call on the main thread.
*/
namespace InputChecks
{
juce::String checkBundle (const juce::File& bundle);

struct VideoFacts
{
    double seconds = 0.0;   // 0 when the file does not say
    double fps = 0.0;       // 0 when the file does not say
};

/** Whether FFmpeg finds a video stream in the file; facts are filled in when it does. */
juce::String checkVideo (const juce::File& video, VideoFacts& facts);

/** Whether the X display of $DISPLAY opens. It is kept open and made ready for JUCE's windows
    (see makeWindowManagerAtoms). */
juce::String checkDisplay();
} // namespace InputChecks
