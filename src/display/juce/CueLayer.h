#pragma once

#include "cues/CueGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class PictureView;

/**
    The cues laid over the picture: streamer bars and the punch disc, as small child components
    of the picture view placed below the timecode and frame-number boxes. Each new picture
    places them from its own frame number, before the picture goes onto the window, so that the
    cue and the picture always belong together. Only the shapes' own areas are covered, so the
    picture beside them still goes straight onto the window.

    Nothing shows while the view is blanked or holds no picture.

    Thread rules: message thread only. The view is owned elsewhere and must outlive the attach
    (detach before it goes).
*/
class CueLayer
{
public:
    CueLayer();
    ~CueLayer();

    /** Adds the shapes to view (nothing for null or the current view; another view moves them). */
    void attach (PictureView* view);
    void detach();

    /** The hits to cue and what places them: the video's rate, the streamer's length and the
        host's tempo (0: 120 BPM). */
    void setCues (const Cues::HitList& hits, double fps, double streamerSeconds, double bpm);

    /** A new picture is on show: the one at videoTime. */
    void showPicture (double videoTime);

    /** Places the shapes again for the picture on show (after a resize or a blank). */
    void layout();

    // What shows now, for tests.
    const CueGeometry::Shapes& shapes() const { return current; }
    juce::int64 frame() const { return pictureFrame; }
    juce::Component* streamerComponent (int index) const;
    juce::Component* punchComponent() const;

private:
    class Shape;

    PictureView* host() const;

    juce::Component::SafePointer<juce::Component> view;
    std::vector<CueGeometry::PlacedHit> placed;
    double fps = 0.0, streamerSeconds = Cues::defaultStreamerSeconds, bpm = 0.0;
    bool hasPicture = false;
    double pictureTime = 0.0;
    juce::int64 pictureFrame = 0;
    CueGeometry::Shapes current;
    std::unique_ptr<Shape> bars[CueGeometry::Shapes::maxStreamers];
    std::unique_ptr<Shape> disc;

    JUCE_DECLARE_NON_COPYABLE (CueLayer)
};
