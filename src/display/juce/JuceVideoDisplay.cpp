#include "display/juce/JuceVideoDisplay.h"

#include "engine/IVideoEngine.h"

JuceVideoDisplay::JuceVideoDisplay()
{
    view.onResized = [this] (int width, int height)
    {
        overlay.layout (width, height);
        cueLayer.layout();
    };

    view.onNewPicture = [this] (double videoTime)
    {
        cueLayer.showPicture (videoTime);

        if (onNewPicture != nullptr)
            onNewPicture();
    };
}

JuceVideoDisplay::~JuceVideoDisplay()
{
    // No resize during teardown may reach the overlay, and the overlay's labels leave the
    // view before the view goes.
    view.onResized = nullptr;
    view.onNewPicture = nullptr;
    overlay.detach();
    cueLayer.detach();
}

void JuceVideoDisplay::attach (IVideoEngine& engine)
{
    view.setPictureSource (engine.platformLayer());
    overlay.attach (&view);
    cueLayer.attach (&view);
    layout (view.getWidth(), view.getHeight());
}

void JuceVideoDisplay::setBlanked (bool blanked)
{
    // Before the first attach there is no picture to hide; the editor's next tick after
    // attaching sets the value that holds then.
    if (overlay.host() == nullptr)
        return;

    view.setBlanked (blanked);
    cueLayer.layout();
}

void JuceVideoDisplay::layout (int width, int height)
{
    overlay.layout (width, height);
}

void JuceVideoDisplay::setOverlayVisible (int index, bool visible)
{
    if (index == 0)
        overlay.setTimecodeVisible (visible);
    else if (index == 1)
        overlay.setFrameVisible (visible);
    else if (index == 2)
        overlay.setNextCutVisible (visible);
}

void JuceVideoDisplay::update (double seconds, double fps)
{
    overlay.update (seconds, fps);
}

void JuceVideoDisplay::setCues (const Cues::HitList& hits, double fps, double streamerSeconds, double bpm)
{
    cueLayer.setCues (hits, fps, streamerSeconds, bpm);
}
