#pragma once

#include "display/VideoDisplay.h"
#include "display/juce/CueLayer.h"
#include "display/juce/OverlayLayer.h"
#include "display/juce/PictureView.h"

/**
    The display on JUCE: a PictureView showing the engine's PictureSource (platformLayer()),
    with a CueLayer above the picture and an OverlayLayer above both.

    Thread rules: message thread only.
*/
class JuceVideoDisplay final : public VideoDisplay
{
public:
    JuceVideoDisplay();
    ~JuceVideoDisplay() override;

    juce::Component* component() override { return &view; }
    void attach (IVideoEngine& engine) override;
    void setBlanked (bool blanked) override;
    void layout (int width, int height) override;
    void setOverlayVisible (int overlay, bool visible) override;
    void update (double seconds, double fps) override;
    void setStartTimecode (const Timecode::Start& start) override { overlay.setStartTimecode (start); }
    void setCuts (const std::vector<juce::int64>& frames) override { overlay.setCuts (frames); }

    void setCues (const Cues::HitList& hits, double fps, double streamerSeconds, double bpm) override;

    PictureView& pictureView() { return view; }
    OverlayLayer& overlays() { return overlay; }
    CueLayer& cues() { return cueLayer; }

private:
    PictureView view;
    OverlayLayer overlay;
    CueLayer cueLayer;

    JUCE_DECLARE_NON_COPYABLE (JuceVideoDisplay)
};
