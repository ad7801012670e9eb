#pragma once

#include <juce_core/juce_core.h>

/**
    A video file's path turned into reference text that is stored with the host project, and
    back into the file's current path when the project is reopened, also after the file was
    renamed or moved nearby.

    The empty text means "no reference". Any thread; calls for different texts may overlap.
*/
namespace VideoBookmark
{
/** The reference text for an existing regular file, or the empty string. */
juce::String encode (const juce::String& path);

/**
    The current path of the file the text refers to, or the empty string when the text is no
    reference of ours or the file cannot be found. stale becomes true when the file was found
    but the reference should be made anew (renamed, moved or changed).
*/
juce::String resolve (const juce::String& text, bool& stale);
} // namespace VideoBookmark
