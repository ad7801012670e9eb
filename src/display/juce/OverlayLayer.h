#pragma once

#include "plugin/Timecode.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/**
    The timecode and frame-number text boxes laid over the picture: a plain object that adds
    two child components to a host component, above whatever the host paints, and changes their
    bounds, visibility and texts. Both boxes start hidden.

    Geometry (host's top-left origin): the timecode box 130 × 22 at 8 px from the left and bottom
    edges, the frame-number box 100 × 22 at 8 px from the right and bottom edges.

    Thread rules: message thread only.
*/
class OverlayLayer
{
public:
    OverlayLayer();
    ~OverlayLayer();

    /** Adds the text boxes to host (nothing for null or the current host; another host moves them). */
    void attach (juce::Component* host);

    /** Takes the text boxes off their host. */
    void detach();

    /** Places the text boxes for a host of that size. */
    void layout (double width, double height);

    void setTimecodeVisible (bool visible);
    void setFrameVisible (bool visible);

    /** The next-cut box, between the other two: "CUT in N" frames, "CUT" on a cut's first frame. */
    void setNextCutVisible (bool visible);

    /** The video's cuts (frame numbers, sorted) that the next-cut box counts to. */
    void setCuts (std::vector<juce::int64> frames) { cuts = std::move (frames); }

    /** "CUT in 37", "CUT" on the cut, "" with no cut ahead; frame is the picture's index. */
    static juce::String nextCutText (const std::vector<juce::int64>& cuts, juce::int64 frame);

    /** Refreshes both texts: the timecode of the clamped time, "#N" or "#--" without a rate. */
    void update (double seconds, double fps);

    /** The video's own start timecode, counted from by the timecode text (none: plain time). */
    void setStartTimecode (const Timecode::Start& start) { startTimecode = start; }

    /** The texts update would show (the time clamped to 0 when negative or not finite). */
    static juce::String timecodeText (double seconds, double fps, const Timecode::Start& start = {});
    static juce::String frameText (double seconds, double fps);

    juce::Component* host() const { return hostComponent; }
    juce::Label* timecodeBox() const { return timecode.get(); }
    juce::Label* frameBox() const { return frame.get(); }
    juce::Label* nextCutBox() const { return nextCut.get(); }

private:
    juce::Component::SafePointer<juce::Component> hostComponent;
    std::unique_ptr<juce::Label> timecode;
    std::unique_ptr<juce::Label> frame;
    std::unique_ptr<juce::Label> nextCut;
    std::vector<juce::int64> cuts;
    Timecode::Start startTimecode;

    JUCE_DECLARE_NON_COPYABLE (OverlayLayer)
};
