#pragma once

#include "cues/Hits.h"
#include "plugin/Timecode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class IVideoEngine;

/**
    The editor's handle on the video picture: a component that shows an engine's picture, can
    blank it, and carries two text overlays (index 0 the timecode, 1 the frame number) that
    follow the playback position.

    Thread rules: message thread only.
*/
class VideoDisplay
{
public:
    virtual ~VideoDisplay() = default;

    /** The component that shows the picture; owned by the display, the same for its whole life. */
    virtual juce::Component* component() = 0;

    /** Shows the engine's picture and attaches the overlays; calling it again adds nothing twice. */
    virtual void attach (IVideoEngine& engine) = 0;

    /** True hides the picture so that only black shows. */
    virtual void setBlanked (bool blanked) = 0;

    /** Places the overlays for a component of that size (logical pixels). */
    virtual void layout (int width, int height) = 0;

    /** Shows or hides overlay 0 (timecode), 1 (frame number) or 2 (frames to the next cut);
        other indices are ignored. */
    virtual void setOverlayVisible (int overlay, bool visible) = 0;

    /** Refreshes the overlay texts from the video's time and frame rate (which may be 0). */
    virtual void update (double seconds, double fps) = 0;

    /** The video's own start timecode, which the timecode overlay counts from (none: base 0,
        the overlay shows the plain time). The default ignores it. */
    virtual void setStartTimecode (const Timecode::Start& start) { juce::ignoreUnused (start); }

    /** The video's shot cuts (frame numbers, sorted), which overlay 2 counts to. The default
        ignores them. */
    virtual void setCuts (const std::vector<juce::int64>& frames) { juce::ignoreUnused (frames); }

    /** Called as a new picture is shown, so that what is written about the picture (the
        header, the overlays) changes with it rather than up to a tick later. */
    std::function<void()> onNewPicture;
    /** The hits cued on the picture, with the video's rate, the streamer's length and the
        host's tempo (0: none given). The default draws no cues. */
    virtual void setCues (const Cues::HitList& hits, double fps, double streamerSeconds, double bpm)
    {
        juce::ignoreUnused (hits, fps, streamerSeconds, bpm);
    }
};
