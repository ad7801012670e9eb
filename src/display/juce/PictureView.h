#pragma once

#include "display/x11/XShmBlitter.h"
#include "engine/PictureSource.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A component that shows a player's pictures: black where there is no picture, the current
    picture fitted inside with its aspect ratio kept (black bars around it) otherwise.

    It polls its PictureSource at the display's refresh rate (a VBlankAttachment, which follows
    the component from window to window) and shows a picture only when the source's serial
    number changed. It asks the source for pictures of its own size in physical pixels, so that
    the player's threads do the scaling and showing one is a plain copy: straight onto its X
    window (XShmBlitter) when the picture stays where the last one JUCE painted was, leaving
    whatever lies in front of it (the overlays) to JUCE's repaint; through JUCE's repaint
    otherwise.

    Thread rules: message thread only. The source is owned by the engine and outlives the view.
*/
class PictureView : public juce::Component
{
public:
    PictureView();
    ~PictureView() override;

    /** Shows the pictures of source (a PictureSource*, or null for none). */
    void setPictureSource (void* source);
    PictureSource* pictureSource() const { return source; }

    /** True hides the picture so that only black shows. */
    void setBlanked (bool shouldBeBlanked);
    bool isBlanked() const { return blanked; }

    /** Called at the end of every resize with the new width and height. */
    std::function<void (int, int)> onResized;

    /** Called with its video time when a new picture is taken to be shown (also while
        blanked), before it is painted or put onto the window, so that what lies over it and
        what is written about it can follow it. */
    std::function<void (double)> onNewPicture;

    /** What the refresh-rate callback does: while the view is on screen, polls the source and
        has JUCE paint at once whatever lies over a picture put onto the window. */
    void refresh();

    /** Polls the source once, showing a new picture. */
    void poll();

    /** Where the current picture is drawn, in local coordinates; empty while there is none. */
    juce::Rectangle<int> pictureArea() const;

    /** The picture currently held (null while there is none). */
    const juce::Image& currentImage() const { return image; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

private:
    bool isOnScreen();
    void repaintWhole();
    void requestSize();
    void showCurrent();
    bool putOntoWindow();
    juce::Rectangle<float> fittedArea (float scale) const;
    float physicalScale() const;

    PictureSource* source = nullptr;
    juce::Image image;
    uint64_t shownSerial = 0;
    bool blanked = false;

    // Whether JUCE has painted a picture where this view now is, since it last moved to
    // another window, was resized or was asked to repaint whole. Until then nothing is put
    // straight onto the window: a picture there would show before the rest of the window does.
    bool paintedInPlace = false;
    bool coveredWaiting = false;   // parts over a put picture wait for JUCE's paint
    juce::Point<int> requested;

    static constexpr juce::uint32 viewableCheckMs = 250;
    unsigned long viewableWindow = 0;
    juce::uint32 viewableCheckedAt = 0;
    bool viewable = false;

    std::unique_ptr<juce::VBlankAttachment> vblank;
    XShmBlitter blitter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureView)
};
