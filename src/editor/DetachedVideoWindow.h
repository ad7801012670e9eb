#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VideoVstEditor;

/**
    The picture's own window: shows the display's component without owning it, keeps above
    other windows, toggles full screen, remembers its windowed bounds in the saved state when it
    goes, and hands its close button back to the editor.

    Thread rules: message thread only.
*/
class DetachedVideoWindow : public juce::DocumentWindow
{
public:
    DetachedVideoWindow (juce::Component* content, std::function<void()> onCloseAction, VideoVstEditor& owner);
    ~DetachedVideoWindow() override;

    void closeButtonPressed() override;

    /** Enters or leaves full screen; nothing without a native window. */
    void toggleFullScreen();

    /** Stores the window's bounds (its windowed bounds while full screen) with the editor. */
    void saveBounds();

    /** Whether the window covers its display in full screen. */
    bool isShowingFullScreen() const;

    static juce::String windowTitle();

    /** Where saved bounds open on the given screens' usable areas (the first is the main one):
        as saved where they lie on a screen; no larger than the screen they overlap most, and
        moved onto it where they reach past its edges; centred on the main screen where they
        overlap none (a project from another monitor layout). Empty for bounds without a size. */
    static juce::Rectangle<int> placeOnScreens (juce::Rectangle<int> saved,
                                                const juce::Array<juce::Rectangle<int>>& screens);

    // Full screen shows the picture edge to edge.
    juce::BorderSize<int> getBorderThickness() override;
    juce::BorderSize<int> getContentComponentBorder() override;

private:
    VideoVstEditor& editor;
    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetachedVideoWindow)
};
