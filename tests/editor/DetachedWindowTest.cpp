#include "editor/DetachedVideoWindow.h"
#include "editor/PluginEditor.h"
#include "editor/linux/DetachedWindowLinux.h"

#include "display/juce/JuceVideoDisplay.h"
#include "plugin/PluginProcessor.h"

#include "support/RecordingVideoEngine.h"

#include <gtest/gtest.h>

// These open real windows: the suite runs under an X server (Xvfb without a window manager), so
// the window's own state and bounds are what a test can check.
namespace
{
struct DetachRig
{
    DetachRig()
        : processor (std::make_unique<RecordingVideoEngine>())
    {
        processor.loadVideo ("/videos/clip.mov");
    }

    VideoVstEditor& open()
    {
        editor.reset (static_cast<VideoVstEditor*> (processor.createEditor()));
        return *editor;
    }

    juce::Rectangle<int> storedBounds()
    {
        const juce::ScopedLock lock (processor.stateLock);
        return processor.persistent.detBounds;
    }

    void storeBounds (juce::Rectangle<int> r)
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.persistent.detBounds = r;
    }

    VideoVstProcessor processor;
    std::unique_ptr<VideoVstEditor> editor;
};

juce::Rectangle<int> screenArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
}
} // namespace

TEST (DetachedWindow, OpensAtTheSavedBoundsOnScreenOrCentredAt800By500)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct Case
    {
        juce::Rectangle<int> saved;
        juce::Rectangle<int> opened;   // empty: centred at 800 x 500
    };

    const Case cases[] = {
        { {}, {} },
        { { 100, 100, 0, 300 }, {} },
        { { 100, 100, 300, -5 }, {} },
        { { 130, 90, 640, 360 }, { 130, 90, 640, 360 } },
        // From another monitor layout: off every screen, brought back to the middle of this one.
        { { -3000, 40, 640, 360 }, screen.withSizeKeepingCentre (640, 360) },
        // Larger than any screen: no picture bigger than the screen is ever asked for.
        { { 0, 0, 60000, 60000 }, screen },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.saved.toString());
        DetachRig rig;
        rig.storeBounds (c.saved);
        auto& editor = rig.open();
        editor.detachVideo();

        auto* window = editor.detachedVideoWindow();
        ASSERT_NE (window, nullptr);

        if (c.opened.isEmpty())
        {
            EXPECT_EQ (window->getWidth(), 800);
            EXPECT_EQ (window->getHeight(), 500);
            EXPECT_EQ (window->getBounds().getCentre(), screenArea().getCentre());
        }
        else
        {
            EXPECT_EQ (window->getBounds(), c.opened);
        }

        EXPECT_EQ (window->getName(), juce::String::fromUTF8 ("Tessarine VST \xe2\x80\x94 Video"));
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        EXPECT_TRUE (window->isResizable());
        EXPECT_TRUE (window->isAlwaysOnTop());
        EXPECT_TRUE (window->isOnDesktop());
        EXPECT_EQ (window->findColour (juce::ResizableWindow::backgroundColourId), juce::Colours::black);
    }
}

TEST (DetachedWindow, SavedBoundsFromAnyMonitorLayoutOpenWhollyOnAScreen)
{
    // A main screen and a second one to its right, a little lower and smaller.
    const juce::Array<juce::Rectangle<int>> screens { juce::Rectangle<int> { 0, 0, 1920, 1080 },
                                                      juce::Rectangle<int> { 1920, 200, 1280, 720 } };

    struct Case
    {
        const char* name;
        juce::Rectangle<int> saved, placed;
    };

    const Case cases[] = {
        { "on the main screen", { 100, 50, 800, 450 }, { 100, 50, 800, 450 } },
        { "on the second screen", { 2000, 300, 640, 360 }, { 2000, 300, 640, 360 } },
        { "across the edge, mostly on the second", { 1800, 300, 640, 360 }, { 1920, 300, 640, 360 } },
        { "past the main screen's bottom", { 100, 900, 800, 450 }, { 100, 630, 800, 450 } },
        { "taller than the second screen", { 2000, 250, 640, 2000 }, { 2000, 200, 640, 720 } },
        { "a sliver on screen", { 1900, -400, 640, 420 }, { 640, 330, 640, 420 } },
        { "a third screen gone", { 4000, 0, 1280, 720 }, { 320, 180, 1280, 720 } },
        { "huge", { 0, 0, 60000, 60000 }, { 0, 0, 1920, 1080 } },
        { "no size", { 10, 10, 0, 0 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (DetachedVideoWindow::placeOnScreens (c.saved, screens), c.placed);
    }
}

TEST (DetachedWindow, ThePictureAndItsOverlaysMoveIntoTheWindowAndBack)
{
    DetachRig rig;
    rig.processor.persistent.overlayTc = true;
    auto& editor = rig.open();
    auto* picture = editor.videoDisplay().component();
    auto& display = static_cast<JuceVideoDisplay&> (editor.videoDisplay());

    editor.detachVideoButton().onClick();

    auto* window = editor.detachedVideoWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (editor.detachVideoButton().getButtonText(), "Fullscreen");
    EXPECT_EQ (picture->getTopLevelComponent(), window);
    EXPECT_EQ (window->getContentComponent(), picture);
    EXPECT_TRUE (editor.detachedNotice().isVisible());

    // The overlays go with the picture and keep following the engine.
    auto* engine = static_cast<RecordingVideoEngine*> (rig.processor.engine.get());
    engine->now = 2.0;
    editor.timerCallback();
    EXPECT_EQ (display.overlays().timecodeBox()->getParentComponent(), picture);
    EXPECT_TRUE (display.overlays().timecodeBox()->isVisible());
    EXPECT_EQ (display.overlays().timecodeBox()->getText(), "00:00:02:00");
    EXPECT_EQ (display.overlays().timecodeBox()->getBottom(), picture->getHeight() - 8);

    // The editor's layout leaves the picture alone while it is away.
    const auto inWindow = picture->getBounds();
    editor.setSize (1000, 600);
    EXPECT_EQ (picture->getBounds(), inWindow);

    // The missing-file notice stays off the picture's empty place; RELINK still shows.
    rig.processor.fileMissing = true;
    editor.timerCallback();
    EXPECT_TRUE (editor.relinkVideoButton().isVisible());
    EXPECT_FALSE (editor.missingNotice().isVisible());

    // Detaching again does nothing.
    editor.detachVideo();
    EXPECT_EQ (editor.detachedVideoWindow(), window);

    const juce::Rectangle<int> moved { 210, 160, 720, 405 };
    window->setBounds (moved);
    window->closeButtonPressed();

    EXPECT_EQ (editor.detachedVideoWindow(), nullptr);
    EXPECT_EQ (picture->getParentComponent(), &editor);

    // Back behind the notices that lie over it, as when the editor opened.
    for (auto* notice : { &editor.statusNotice(), &editor.missingNotice(), &editor.detachedNotice() })
        EXPECT_GT (editor.getIndexOfChildComponent (notice), editor.getIndexOfChildComponent (picture));

    EXPECT_EQ (picture->getBounds(), juce::Rectangle<int> (0, 52, 1000, 500));
    EXPECT_FALSE (editor.detachedNotice().isVisible());
    EXPECT_EQ (editor.detachVideoButton().getButtonText(), "Detach / Fullscreen");
    EXPECT_EQ (rig.storedBounds(), moved);

    // Re-attaching while attached does nothing; the next window opens where this one was.
    editor.reattachVideo();
    EXPECT_EQ (picture->getParentComponent(), &editor);
    editor.detachVideo();
    EXPECT_EQ (editor.detachedVideoWindow()->getBounds(), moved);
}

TEST (DetachedWindow, FullScreenCoversTheDisplayAndComesBackAsTheWindowItWas)
{
    DetachRig rig;
    const juce::Rectangle<int> windowed { 150, 120, 640, 360 };
    rig.storeBounds (windowed);
    auto& editor = rig.open();
    auto* picture = editor.videoDisplay().component();

    editor.detachVideo();
    auto* window = editor.detachedVideoWindow();
    ASSERT_NE (window, nullptr);

    // The detach button's second click toggles full screen.
    editor.detachVideoButton().onClick();

    ASSERT_EQ (editor.detachedVideoWindow(), window);
    EXPECT_TRUE (window->isShowingFullScreen());
    EXPECT_EQ (window->getScreenBounds(), screenArea());
    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_EQ (picture->getBounds(), window->getLocalBounds());   // edge to edge, no title bar
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (DetachedWindowLinux::windowedBounds (*window), windowed);

    // And the third leaves it.
    editor.detachVideoButton().onClick();

    EXPECT_FALSE (window->isShowingFullScreen());
    EXPECT_EQ (window->getBounds(), windowed);
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isAlwaysOnTop());

    // Closed while in full screen, the window stores its windowed bounds and reopens as a window.
    window->toggleFullScreen();
    ASSERT_TRUE (window->isShowingFullScreen());
    window->closeButtonPressed();
    EXPECT_EQ (rig.storedBounds(), windowed);

    editor.detachVideo();
    EXPECT_FALSE (editor.detachedVideoWindow()->isShowingFullScreen());
    EXPECT_EQ (editor.detachedVideoWindow()->getBounds(), windowed);
}

TEST (DetachedWindow, ClosingTheEditorInFullScreenLeavesNothingBehind)
{
    DetachRig rig;
    const juce::Rectangle<int> windowed { 50, 60, 500, 300 };
    rig.storeBounds (windowed);
    auto& editor = rig.open();

    editor.detachVideo();
    editor.detachedVideoWindow()->toggleFullScreen();
    const auto peersWithWindow = juce::ComponentPeer::getNumPeers();

    rig.editor.reset();

    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersWithWindow - 1);
    EXPECT_EQ (rig.storedBounds(), windowed);
}

TEST (DetachedWindow, WindowFunctionsIgnoreHandlesOfNoWindow)
{
    int notAWindow = 0;

    for (void* handle : { static_cast<void*> (nullptr), static_cast<void*> (&notAWindow) })
    {
        DetachedWindowLinux::raiseAboveHostWindow (handle);
        DetachedWindowLinux::toggleFullScreenOwnSpace (handle);
    }

    juce::Component plain;
    EXPECT_FALSE (DetachedWindowLinux::isFullScreen (plain));
    plain.setBounds (1, 2, 3, 4);
    EXPECT_EQ (DetachedWindowLinux::windowedBounds (plain), juce::Rectangle<int> (1, 2, 3, 4));
}
