#include "HostedPlayback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace
{
const juce::File bundle { TESSARINE_VST3_BUNDLE };
const juce::File screenshotFolder { TESSARINE_SCREENSHOT_FOLDER };

// The editor's layout: the header strip on top, the bar of controls at the bottom, the picture
// between them. The timecode is drawn in the accent colour in the header's right part.
constexpr int headerHeight = 52;
constexpr int barHeight = 48;
const juce::Colour timecodeColour { 0xFFE8A33D };
const juce::Colour overlayTextColour { 0xFFFFFF00 };

// Bounds for things that happen by themselves; reaching one fails the test, and nothing waits
// for them once the screen shows what it should.
constexpr int pictureBoundMs = 90000;
constexpr int changeBoundMs = 30000;
constexpr int pollMs = 200;

juce::File clipFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-host-fixtures");
}


/** Where the editor's parts are on the screen, in physical pixels. */
struct EditorOnScreen
{
    juce::Rectangle<int> header;
    juce::Rectangle<int> picture;

    static EditorOnScreen of (const juce::Component& editor)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto scale = display != nullptr ? display->scale : 1.0;

        auto area = HostedPlayback::physicalScreenBoundsOf (editor);
        EditorOnScreen parts;
        parts.header = area.removeFromTop (juce::roundToInt (headerHeight * scale));
        area.removeFromBottom (juce::roundToInt (barHeight * scale));
        parts.picture = area;
        return parts;
    }
};

bool showsColour (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (shot.getBounds());
    const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);

            if (std::abs (c.getRed() - colour.getRed()) <= 2 && std::abs (c.getGreen() - colour.getGreen()) <= 2
                && std::abs (c.getBlue() - colour.getBlue()) <= 2)
                return true;
        }

    return false;
}

/** The share of an area's pixels that differ clearly between two screenshots. */
double changedShare (const juce::Image& before, const juce::Image& after, juce::Rectangle<int> area)
{
    area = area.getIntersection (before.getBounds()).getIntersection (after.getBounds());

    if (area.isEmpty())
        return 0.0;

    const juce::Image::BitmapData a (before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (after, juce::Image::BitmapData::readOnly);
    juce::int64 changed = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);

            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                    + std::abs (p.getBlue() - q.getBlue()) > 48)
                ++changed;
        }

    return (double) changed / ((double) area.getWidth() * area.getHeight());
}

// The picture fills most of the area between header and bar (a 16:9 picture fitted inside
// it); a notice or a stray line of text lights up far less.
constexpr double pictureShare = 0.25;

/**
    A project with a 1280 × 720, 25 fps clip (its frame number burned in), restored through the
    host, its transport playing a 3 s cycle in real time, and the plug-in's editor open in the
    host's window on the X screen.
*/
class HostedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        clip = HostedPlayback::makeClip (clipFolder(), { 1280, 720, 25, 1, 4.0, true }, error);
        ASSERT_TRUE (clip.existsAsFile()) << error.toStdString();

        plugin = PluginHosting::instantiate (bundle, error);
        ASSERT_NE (plugin, nullptr) << error.toStdString();

        PluginHosting::restoreProjectWith (*plugin, clip, true);   // with both overlays on
        plugin->prepareToPlay (48000.0, 512);

        transport = std::make_unique<HostedPlayback::Transport> (*plugin, 48000.0, 512, 3.0);
        transport->start();

        editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<HostedPlayback::HostWindow> (editor, juce::Point<int> { 40, 40 });

        ASSERT_TRUE (screenshotFolder.createDirectory()) << screenshotFolder.getFullPathName();
    }

    void TearDown() override
    {
        if (transport != nullptr)
        {
            transport->stop();
            EXPECT_FALSE (transport->failed()) << "the audio thread stopped on an exception";
            transport.reset();
        }

        window.reset();   // deletes the editor, before the plug-in goes

        if (plugin != nullptr)
            plugin->releaseResources();

        plugin.reset();
    }

    /** Runs the host's message loop a little, then grabs the screen into file; null if that
        failed. */
    juce::Image nextShot (const juce::File& file)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (pollMs);

        juce::String error;

        if (! HostedPlayback::grabScreen (file, error))
        {
            ADD_FAILURE() << error.toStdString();
            return {};
        }

        return juce::PNGImageFormat::loadFrom (file);
    }

    /** Grabs the screen until the editor shows a picture between its header and bar (within a
        bound); the last screenshot, whether it does or not. */
    juce::Image shotShowingThePicture (const juce::File& file)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) pictureBoundMs;
        juce::Image shot;

        do
        {
            shot = nextShot (file);

            if (! shot.isValid())
                break;

            if (HostedPlayback::litShare (shot, EditorOnScreen::of (*editor).picture) >= pictureShare)
                break;
        } while (juce::Time::getMillisecondCounter() < deadline);

        return shot;
    }

    static void announce (const juce::File& file)
    {
        std::cout << "[ screenshot ] " << file.getFullPathName() << std::endl;
        ::testing::Test::RecordProperty ("screenshot", file.getFullPathName().toStdString());
    }

    juce::File clip;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostedPlayback::Transport> transport;
    juce::AudioProcessorEditor* editor = nullptr;   // owned by window
    std::unique_ptr<HostedPlayback::HostWindow> window;
};
} // namespace

TEST_F (HostedEditor, ShowsThePlayingPictureBetweenItsHeaderAndBarUnderTheAmberTimecode)
{
    const auto file = screenshotFolder.getChildFile ("editor-playing.png");
    const auto shot = shotShowingThePicture (file);
    announce (file);
    ASSERT_TRUE (shot.isValid()) << "no screenshot in " << file.getFullPathName();

    const auto parts = EditorOnScreen::of (*editor);
    ASSERT_TRUE (shot.getBounds().contains (parts.header.getUnion (parts.picture)))
        << "the editor is not on the screen: " << parts.header.getUnion (parts.picture).toString();

    EXPECT_GE (HostedPlayback::litShare (shot, parts.picture), pictureShare) << "the picture area stayed black";
    EXPECT_TRUE (showsColour (shot, parts.header.withTrimmedLeft (parts.header.getWidth() / 2), timecodeColour))
        << "no timecode in the header's right part";

    // The timecode and frame-number boxes sit in the picture's lower corners.
    const auto corners = parts.picture.withTrimmedTop (parts.picture.getHeight() - 40);
    EXPECT_TRUE (showsColour (shot, corners.withWidth (150), overlayTextColour)) << "no timecode overlay";
    EXPECT_TRUE (showsColour (shot, corners.withTrimmedLeft (corners.getWidth() - 120), overlayTextColour))
        << "no frame-number overlay";
}

TEST_F (HostedEditor, PictureMovesOnWhileTheHostPlays)
{
    const auto file = screenshotFolder.getChildFile ("editor-following.png");
    const auto first = shotShowingThePicture (file);
    ASSERT_TRUE (first.isValid());

    const auto picture = EditorOnScreen::of (*editor).picture;
    ASSERT_GE (HostedPlayback::litShare (first, picture), pictureShare) << "the picture never showed";

    // The moving pattern and the frame number change from one picture to the next.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) changeBoundMs;
    double changed = 0.0;

    do
    {
        const auto later = nextShot (file);

        if (! later.isValid())
            break;

        changed = changedShare (first, later, picture);
    } while (changed < 0.01 && juce::Time::getMillisecondCounter() < deadline);

    announce (file);
    EXPECT_GE (changed, 0.01) << "the picture stood still while the host played";
}

TEST_F (HostedEditor, EveryClickOnTheBarIsAnsweredWhileThePicturePlays)
{
    // Clicks are input events on the plug-in's X connection; anything that reads that
    // connection at each refresh without handing its events on can leave a click waiting
    // until the next event arrives, which may be never.
    HostedPlayback::Pointer pointer;
    ASSERT_TRUE (pointer.canClick()) << "needs an X server with the XTEST extension";

    const auto file = screenshotFolder.getChildFile ("editor-clicked.png");
    const auto shot = shotShowingThePicture (file);
    ASSERT_TRUE (shot.isValid());
    ASSERT_GE (HostedPlayback::litShare (shot, EditorOnScreen::of (*editor).picture), pictureShare) << "the picture never showed";

    auto* mute = plugin->getParameters()[0];
    ASSERT_NE (mute, nullptr);

    // The mute toggle: the bar's controls from the left (12 px in) are LOAD VIDEO (96), START
    // (42 + 94), SET START (128) with 8 px gaps, then the toggle (70 wide).
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto scale = display != nullptr ? display->scale : 1.0;
    const auto area = HostedPlayback::physicalScreenBoundsOf (*editor);
    const juce::Point<int> toggle { area.getX() + juce::roundToInt ((12 + 96 + 8 + 42 + 94 + 8 + 128 + 8 + 35) * scale),
                                    area.getBottom() - juce::roundToInt (24 * scale) };

    // A busy host, as a DAW drawing its own windows is: its message thread works 8 ms in
    // every 16, so that events often arrive while it is not waiting for them.
    struct BusyHost : juce::Timer
    {
        void timerCallback() override
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + 8.0;

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
            }
        }
    } busyHost;
    busyHost.startTimer (16);

    constexpr int clicks = 12;
    constexpr int answerBoundMs = 3000;

    for (int i = 0; i < clicks; ++i)
    {
        const auto before = mute->getValue() >= 0.5f;
        pointer.click (toggle);

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) answerBoundMs;

        while ((mute->getValue() >= 0.5f) == before && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        ASSERT_NE (mute->getValue() >= 0.5f, before) << "click " << i + 1 << " of " << clicks << " went unanswered";
    }
}
