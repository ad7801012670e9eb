#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The detached window's two platform functions, on a window's native handle (the handle of
    its juce::ComponentPeer). A null handle, or one that belongs to no window of this process,
    makes them do nothing. Message thread only.
*/
namespace DetachedWindowLinux
{
/** Keeps the window above other windows, the host's included. */
void raiseAboveHostWindow (void* nativeHandle);

/** Enters full screen (the window covers its whole display, without a title bar) or, when in
    it, leaves it: the windowed bounds, title bar and stacking come back. */
void toggleFullScreenOwnSpace (void* nativeHandle);

/** Whether the window is in the full screen entered by toggleFullScreenOwnSpace. */
bool isFullScreen (const juce::Component& window);

/** The bounds the window had before it entered full screen, or its bounds when not in it. */
juce::Rectangle<int> windowedBounds (const juce::Component& window);
} // namespace DetachedWindowLinux
