/*
 * Tests for the plugin editor. Most tests use an EditorRig, which pairs a real VideoVstProcessor
 * with a RecordingVideoEngine that the test can steer through fields such as fpsValue, now and
 * loadSucceeds, and can inspect through its call log. No message loop ticks the editor, so tests
 * call timerCallback themselves whenever processor or engine state must reach the screen. Checks
 * read component bounds, the processor's persistent state under stateLock, the engine's recorded
 * calls, or pixels of a snapshot taken at scale 1. One test runs processBlock on a second thread
 * while editors are opened and closed.
 */
#include "editor/PluginEditor.h"

#include "display/juce/JuceVideoDisplay.h"
#include "editor/DetachedVideoWindow.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Timecode.h"
#include "ui/Palette.h"

#include "editor/PictureSettings.h"
#include "support/RecordingVideoEngine.h"
#include "support/TestPlayHead.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
/** A processor around a recording engine, and an editor on it. */
struct EditorRig
{
    // The processor takes ownership of the engine that makeEngine builds, and makeEngine records a
    // raw pointer to it on the way.
    EditorRig()
        : processor (makeEngine())
    {
        // Gives the processor a 48 kHz rate and 512-sample blocks before any editor or playback
        // exists.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
    }

    // Keeps a non-owning pointer to the engine before the unique_ptr moves into the processor, so
    // tests can still reach the RecordingVideoEngine's own fields.
    std::unique_ptr<IVideoEngine> makeEngine()
    {
        auto e = std::make_unique<RecordingVideoEngine>();
        engine = e.get();
        return e;
    }

    // createEditor runs before reset, so a new editor is built while any earlier one still exists,
    // and reset then deletes the earlier one. The cast assumes that createEditor returns a
    // VideoVstEditor.
    VideoVstEditor& open()
    {
        editor.reset (static_cast<VideoVstEditor*> (processor.createEditor()));
        return *editor;
    }

    // Needs an open editor. The tick after the flag change is what makes the editor pick up the
    // missing state and relayout.
    void setMissing (bool missing)
    {
        processor.fileMissing = missing;
        editor->timerCallback();
    }

    // Declared before processor on purpose: members initialise in declaration order, so this
    // nullptr is set first and the processor's constructor then overwrites it through makeEngine.
    // If the order were reversed, the default would wipe the pointer.
    RecordingVideoEngine* engine = nullptr;
    VideoVstProcessor processor;
    std::unique_ptr<VideoVstEditor> editor;
};

// Allows one step of difference in each RGB channel and ignores alpha, so rounding in a drawn
// gradient still matches. For example, (10,20,30) is near (11,19,30), but (12,20,30) is not.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
        && std::abs (a.getBlue() - b.getBlue()) <= 1;
}

// Includes child components at scale 1, so a pixel coordinate is the same as a coordinate in the
// component.
juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace

// The table fixes the layout: the header is 52 px tall, the video fills the space down to a 48 px
// bar, and the controls are 32 px tall at height minus 40. At 520 px this gives a video height of
// 520 - 100 = 420 and a bar at y 480. The RELINK button, 78 px plus an 8 px gap, pushes the left
// group right by 86 (116 becomes 202). The right group keeps to the right edge, so going from 900
// to 840 px moves it left by 60 (669 becomes 609).
TEST (EditorLayout, ControlsSitWhereTheLayoutPutsThem)
{
    struct Case
    {
        int width, height;
        bool relink;
        juce::Rectangle<int> video, load, relinkButton, caption, start, setStart, mute, overlays, detach, settings;
    };

    const Case cases[] = {
        { 900, 520, false, { 0, 52, 900, 420 }, { 12, 480, 96, 32 }, {}, { 116, 480, 42, 32 }, { 158, 480, 94, 32 },
          { 260, 480, 128, 32 }, { 396, 480, 70, 32 }, { 669, 480, 167, 32 }, { 844, 480, 44, 32 }, { 617, 480, 44, 32 } },
        { 900, 520, true, { 0, 52, 900, 420 }, { 12, 480, 96, 32 }, { 116, 480, 78, 32 }, { 202, 480, 42, 32 }, { 244, 480, 94, 32 },
          { 346, 480, 128, 32 }, { 482, 480, 70, 32 }, { 669, 480, 167, 32 }, { 844, 480, 44, 32 }, { 617, 480, 44, 32 } },
        { 840, 400, false, { 0, 52, 840, 300 }, { 12, 360, 96, 32 }, {}, { 116, 360, 42, 32 }, { 158, 360, 94, 32 },
          { 260, 360, 128, 32 }, { 396, 360, 70, 32 }, { 609, 360, 167, 32 }, { 784, 360, 44, 32 }, { 557, 360, 44, 32 } },
        { 840, 400, true, { 0, 52, 840, 300 }, { 12, 360, 96, 32 }, { 116, 360, 78, 32 }, { 202, 360, 42, 32 }, { 244, 360, 94, 32 },
          { 346, 360, 128, 32 }, { 482, 360, 70, 32 }, { 609, 360, 167, 32 }, { 784, 360, 44, 32 }, { 557, 360, 44, 32 } },
    };

    for (const auto& c : cases)
    {
        // Labels any failure with the size and the relink state of the case that failed.
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height) + (c.relink ? " with RELINK" : ""));
        EditorRig rig;
        auto& editor = rig.open();
        // The missing state comes before the resize, so the bounds checked below reflect both.
        rig.setMissing (c.relink);
        editor.setSize (c.width, c.height);

        EXPECT_EQ (editor.videoDisplay().component()->getBounds(), c.video);
        // The status, missing and detached notices all cover exactly the video area.
        EXPECT_EQ (editor.statusNotice().getBounds(), c.video);
        EXPECT_EQ (editor.missingNotice().getBounds(), c.video);
        EXPECT_EQ (editor.detachedNotice().getBounds(), c.video);
        EXPECT_EQ (editor.headerBar().getBounds(), juce::Rectangle<int> (0, 0, c.width, 52));
        EXPECT_EQ (editor.loadVideoButton().getBounds(), c.load);
        EXPECT_EQ (editor.relinkVideoButton().isVisible(), c.relink);
        EXPECT_EQ (editor.missingNotice().isVisible(), c.relink);

        // The relink button's bounds are checked only when it is visible, because hidden cases
        // leave it empty in the table.
        if (c.relink)
        {
            EXPECT_EQ (editor.relinkVideoButton().getBounds(), c.relinkButton);
        }

        EXPECT_EQ (editor.startCaptionLabel().getBounds(), c.caption);
        EXPECT_EQ (editor.startValue().getBounds(), c.start);
        EXPECT_EQ (editor.setStartLockButton().getBounds(), c.setStart);
        EXPECT_EQ (editor.muteButton().getBounds(), c.mute);
        EXPECT_EQ (editor.overlaySwitchControl().getBounds(), c.overlays);
        EXPECT_EQ (editor.detachVideoButton().getBounds(), c.detach);
        EXPECT_EQ (editor.pictureSettingsButton().getBounds(), c.settings);
        // The left group must end before the settings button at both widths: 466 < 617 without
        // relink, and 552 < 617 with it.
        EXPECT_LT (editor.muteButton().getRight(), editor.pictureSettingsButton().getX());
    }
}

// Covers the picture settings pop-up, spotting the video's start, offset entry and the readout
// cycle.
TEST (EditorPictureSettings, SpottingTheOffsetAndTheReadoutAreStoredAndShown)
{
    EditorRig rig;
    // A 29.97 fps rate. The start of 107892 frames in drop-frame count is 107892 × 1001 / 30000 =
    // 3599.9964 s of host time.
    rig.engine->fpsValue = 30000.0 / 1001.0;
    rig.engine->start = { 107892, 30, true };   // 01:00:00;00 drop-frame
    rig.processor.loadVideo ("/videos/reel1.mov");
    auto& editor = rig.open();
    editor.setVisible (true);

    // The pop-up needs a visible editor, so the editor is shown first.
    auto* settings = editor.openPictureSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->startNote().getText(), "The video starts at 01:00:00;00");
    EXPECT_TRUE (settings->spotButton().isEnabled());

    // Spotting puts the first picture at 01:00:00;00 of a drop-frame count: 3599.9964 s.
    settings->spotButton().onClick();
    {
        // Persistent state is read under stateLock, the same lock the processor uses for it.
        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_NEAR (rig.processor.persistent.anchor.hostTime, 3599.9964, 1.0e-9);
    }
    EXPECT_EQ (editor.startValue().getText(), "01:00:00;00");

    // The offset: quarter frames up and down, typed values within ±10 frames, nonsense refused.
    struct OffsetStep
    {
        const char* typed;   // null: the + button
        double stored;
        const char* shown;
    };

    // Each step builds on the stored value left by the one before. For -1.6, -1.6 / 0.25 = -6.4
    // rounds to -6 quarters, which is -1.5. "12" is outside ±10 and "abc" is not a number, so both
    // leave -1.5 in place. "10" is accepted at the bound, and + at 10 stays at 10. Zero is shown
    // with no sign.
    const OffsetStep steps[] = {
        { nullptr, 0.25, "+0.25" },
        { "2", 2.0, "+2.00" },
        { "-1.5", -1.5, "-1.50" },
        { "-1.6", -1.5, "-1.50" },   // onto the quarter-frame step
        { "12", -1.5, "-1.50" },
        { "abc", -1.5, "-1.50" },
        { "10", 10.0, "+10.00" },
        { nullptr, 10.0, "+10.00" },
        { "0", 0.0, "0.00" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.typed != nullptr ? step.typed : "+");

        if (step.typed != nullptr)
        {
            settings->offsetField().setText (step.typed, juce::sendNotificationSync);
        }
        else
        {
            // The + button has no accessor, so it is found among the pop-up's children by its
            // text.
            for (auto* child : settings->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "+")
                    button->onClick();
        }

        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_EQ (rig.processor.persistent.pictureOffsetFrames, step.stored);
        EXPECT_EQ (settings->offsetField().getText(), juce::String (step.shown));
    }

    // The offset reaches the engine as seconds at the video's rate.
    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        rig.processor.persistent.pictureOffsetFrames = 2.0;
    }

    // One processed block with a test play head, followed by a processor tick, is what passes the
    // offset to the engine. The play head is removed afterwards so the processor keeps no pointer
    // to a stack object. Two frames at 30000/1001 fps is 2 × 1001 / 30000 ≈ 0.0667 s of lead.
    rig.processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    TestPlayHead head;
    rig.processor.setPlayHead (&head);
    rig.processor.processBlock (buffer, midi);
    rig.processor.timerCallback();
    rig.processor.setPlayHead (nullptr);
    EXPECT_NEAR (rig.engine->leadGiven, 2.0 * 1001.0 / 30000.0, 1.0e-12);

    // A click on the readout: feet+frames, seconds, timecode again.
    const char* const captions[] = { "FEET+FRAMES", "SECONDS", "TIMECODE" };

    // Three clicks cycle through the whole readout and return to timecode, and that final choice
    // is the one stored.
    for (const auto* caption : captions)
    {
        editor.headerBar().onReadoutClick();
        EXPECT_EQ (editor.headerBar().getCaptionWord(), juce::String (caption));
    }

    const juce::ScopedLock lock (rig.processor.stateLock);
    EXPECT_EQ (rig.processor.persistent.readout, VideoTimecode::Readout::timecode);
}

TEST (EditorLayout, ARelinkEndsTheMissingStateAndTheBarMovesBack)
{
    EditorRig rig;
    auto& editor = rig.open();
    rig.setMissing (true);
    // This is the caption's x while the relink button is showing.
    const auto captionWithRelink = editor.startCaptionLabel().getX();

    rig.processor.loadVideo ("/videos/found.mov");
    // Loading a file clears the missing state, but the editor shows the change only after its next
    // tick.
    rig.editor->timerCallback();

    EXPECT_FALSE (editor.relinkVideoButton().isVisible());
    EXPECT_FALSE (editor.missingNotice().isVisible());
    // 86 px is the relink button's 78 px width plus its 8 px gap, the same shift as in the layout
    // table.
    EXPECT_EQ (captionWithRelink - editor.startCaptionLabel().getX(), 86);
}

TEST (EditorStart, TypedStartTimesBecomeTheLockPoint)
{
    struct Case
    {
        const char* text;
        double fps;
        double seconds;
    };

    // Traced examples: 1:02:03:12 at 24 fps is 3600 + 120 + 3 + 12/24 = 3723.5 s, and 12:05 at 25
    // fps is 12 + 5/25 = 12.2 s. A single field counts as whole seconds. With three fields at 0
    // fps, the 30 frames add nothing, leaving 1 s.
    const Case cases[] = {
        { "1:02:03:12", 24.0, 3723.5 },
        { "12:05", 25.0, 12.2 },
        { "90", 25.0, 90.0 },
        { " 42 ", 25.0, 42.0 },
        { "5:00:00:00:00", 25.0, 0.0 },   // fields left of the hours are ignored
        { "00:01:30", 0.0, 1.0 },         // the last field is always frames
        { "-2", 25.0, -2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EditorRig rig;
        rig.engine->fpsValue = c.fps;
        rig.processor.loadVideo ("/videos/clip.mov");
        // The anchor starts at a host time of 7 s and a video time of 3 s, so the test can show
        // that a typed start replaces only the host side.
        rig.processor.persistent.anchor = { 7.0, 3.0 };
        auto& editor = rig.open();

        // What a user's finished edit does.
        editor.startValue().setText (c.text, juce::sendNotificationSync);

        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_NEAR (rig.processor.persistent.anchor.hostTime, c.seconds, 1e-9);
        EXPECT_EQ (rig.processor.persistent.anchor.videoTime, 3.0);
        // After a finished edit the field is rewritten in the canonical form that Timecode::format
        // gives for the stored seconds.
        EXPECT_EQ (editor.startValue().getText(), Timecode::format (c.seconds, c.fps));
    }
}

// Covers the SET START button, which copies the host's current time into the lock point.
TEST (EditorStart, SetStartLocksTheVideoStartToTheHostPosition)
{
    EditorRig rig;
    rig.processor.persistent.anchor = { 7.0, 3.0 };
    auto& editor = rig.open();
    EXPECT_EQ (editor.startValue().getText(), "00:00:07");

    rig.processor.hostSeconds = 12.5;
    // Set start takes the host position, 12.5 s, as the new host time and resets the video time to
    // zero, so the start of the video plays at that host position.
    editor.setStartLockButton().onClick();

    EXPECT_EQ (rig.processor.persistent.anchor.hostTime, 12.5);
    EXPECT_EQ (rig.processor.persistent.anchor.videoTime, 0.0);
    EXPECT_EQ (editor.startValue().getText(), "00:00:12");
}

// Covers the editor's tick: it copies the engine's position into the header and the overlays, and
// follows the processor's out-of-range flag.
TEST (EditorRefresh, TheTickFollowsTheEngineAndShowsAVideoLoadedWhileOpen)
{
    EditorRig rig;
    rig.processor.persistent.overlayTc = true;
    auto& editor = rig.open();
    // The cast assumes that the editor's display is the JUCE implementation, which is the one that
    // exposes overlays and the picture view.
    auto& display = static_cast<JuceVideoDisplay&> (editor.videoDisplay());

    editor.headerBar().setTimecode ("stale");
    editor.timerCallback();
    EXPECT_EQ (editor.headerBar().getTimecode(), "00:00:00:00");
    // Before any video is loaded the overlays have no host, even though the timecode overlay is
    // switched on.
    EXPECT_EQ (display.overlays().host(), nullptr);

    // A restored project's video, loaded by the processor's own timer.
    rig.engine->now = 61.5;
    rig.processor.loadVideo ("/videos/restored.mov");
    rig.processor.outOfRange = true;
    editor.timerCallback();

    // 61.5 s at 25 fps is 61 s plus 12.5 frames, and the readout shows it as frame 13.
    EXPECT_EQ (editor.headerBar().getTimecode(), "00:01:01:13");
    EXPECT_EQ (editor.headerBar().getFps(), 25.0);
    EXPECT_NE (display.overlays().host(), nullptr);
    EXPECT_TRUE (display.overlays().timecodeBox()->isVisible());
    EXPECT_FALSE (display.overlays().frameBox()->isVisible());
    EXPECT_EQ (display.overlays().timecodeBox()->getText(), "00:01:01:13");
    // While the processor reports the host position as out of range, the picture is blanked. The
    // next tick after the flag clears shows it again.
    EXPECT_TRUE (display.pictureView().isBlanked());

    rig.processor.outOfRange = false;
    editor.timerCallback();
    EXPECT_FALSE (display.pictureView().isBlanked());
}

// Covers the overlay switch: it writes its state into the processor, and the next editor restores
// it from there.
TEST (EditorOverlays, TheSwitchStoresItsStateAndTheNextEditorShowsIt)
{
    EditorRig rig;
    rig.processor.loadVideo ("/videos/clip.mov");

    {
        auto& editor = rig.open();
        auto& control = editor.overlaySwitchControl();
        const juce::ModifierKeys noKeys;
        // Builds a mouse event by hand and calls mouseUp directly, because no real mouse input
        // runs in the test.
        const auto click = [&] (juce::Point<float> at)
        {
            const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, noKeys, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &control, &control, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
            control.mouseUp (e);
        };

        // A click at x 120 lands on the second segment. After it, the timecode overlay is off and
        // the frame overlay is on.
        click ({ 120.0f, 10.0f });   // FRAME #
        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_FALSE (rig.processor.persistent.overlayTc);
        EXPECT_TRUE (rig.processor.persistent.overlayFrame);
    }

    // The first editor is destroyed before the second is opened, so the second can only get its
    // state from the processor.
    rig.editor.reset();
    auto& editor = rig.open();
    auto& display = static_cast<JuceVideoDisplay&> (editor.videoDisplay());

    EXPECT_FALSE (editor.overlaySwitchControl().isSegmentOn (0));
    EXPECT_TRUE (editor.overlaySwitchControl().isSegmentOn (1));
    EXPECT_FALSE (display.overlays().timecodeBox()->isVisible());
    EXPECT_TRUE (display.overlays().frameBox()->isVisible());
}

// Covers file drops: the editor is interested when any dropped name has a video extension, matched
// without regard to case, and only the first such file loads. A name that merely contains .mov, a
// name with no extension, and .avi are not taken.
TEST (EditorFiles, OnlyVideoNamesAreTakenAndTheFirstOneLoads)
{
    struct Case
    {
        juce::StringArray dropped;
        bool interested;
        const char* loaded;   // nullptr: nothing loads
    };

    const Case cases[] = {
        { { "/v/Clip.MOV" }, true, "/v/Clip.MOV" },
        { { "/v/clip.mov.txt" }, false, nullptr },
        { { "/v/notes.txt", "/v/b.mp4" }, true, "/v/b.mp4" },
        { { "/v/a.m4v", "/v/b.mov" }, true, "/v/a.m4v" },
        { { "/v/noextension", "/v/x.avi" }, false, nullptr },
        { {}, false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dropped.joinIntoString (", "));
        EditorRig rig;
        auto& editor = rig.open();
        // Clears the log so that only loads caused by the drop are counted.
        rig.engine->clearLogs();

        EXPECT_EQ (editor.isInterestedInFileDrag (c.dropped), c.interested);
        editor.filesDropped (c.dropped, 10, 10);

        std::vector<std::string> loads;

        // A prefix test on "load " picks the load calls out of everything the engine recorded.
        for (const auto& call : rig.engine->calls)
            if (call.rfind ("load ", 0) == 0)
                loads.push_back (call);

        if (c.loaded == nullptr)
            EXPECT_TRUE (loads.empty());
        else
            EXPECT_EQ (loads, std::vector<std::string> { std::string ("load ") + c.loaded });
    }
}

// Covers a failed load: a folder called x.mov gets past the name filter, and the engine is told to
// fail the load.
TEST (EditorFiles, AFailedLoadSaysSoAndKeepsThePlayingVideo)
{
    EditorRig rig;
    rig.processor.loadVideo ("/videos/playing.mov");
    auto& editor = rig.open();

    rig.engine->loadSucceeds = false;
    TempFolder folder;
    const auto fakeVideo = folder.get().getChildFile ("x.mov");
    ASSERT_TRUE (fakeVideo.createDirectory());
    editor.filesDropped ({ fakeVideo.getFullPathName() }, 0, 0);

    EXPECT_TRUE (editor.statusNotice().isVisible());
    EXPECT_EQ (editor.statusNotice().getText(), "Unsupported or unreadable file");
    // The earlier video stays loaded, so a failed load does not unload what is already playing.
    EXPECT_TRUE (rig.engine->isLoaded());

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        EXPECT_EQ (rig.processor.persistent.bookmark, juce::String()); // the failed load stored nothing
    }

    rig.engine->loadSucceeds = true;
    // A successful load hides the failure notice again.
    editor.loadVideoPath (juce::File ("/videos/next.mov"));
    EXPECT_FALSE (editor.statusNotice().isVisible());
}

// Covers the editor's colours, checked by pixel on a snapshot. The checks assume the default size
// of 900 × 520.
TEST (EditorLook, TheWindowDrawsInThePalettesColours)
{
    EditorRig rig;
    rig.processor.loadVideo ("/videos/clip.mov");
    auto& editor = rig.open();
    editor.timerCallback();

    editor.muteButton().setToggleState (true, juce::sendNotificationSync);
    // Confirms that the toggle reached the parameter before the snapshot is taken.
    ASSERT_GT (rig.processor.parameters.getRawParameterValue ("mute")->load(), 0.5f);

    const auto image = snapshotOf (editor);

    // Nothing is drawn in the middle of the bar, between the two groups of controls.
    EXPECT_EQ (image.getPixelAt (560, 496), Palette::window);

    // The header's gradient, from its top row to its last row above the rule.
    EXPECT_TRUE (near (image.getPixelAt (400, 0), Palette::panelTop)) << image.getPixelAt (400, 0).toDisplayString (false);
    // Row 50 is the last gradient row, just above the rule at the foot of the 52 px header.
    EXPECT_TRUE (near (image.getPixelAt (400, 50), Palette::panel)) << image.getPixelAt (400, 50).toDisplayString (false);

    // Amber digits in the timecode cell.
    bool amber = false;

    // The scan stops at the first exact accent pixel found in the timecode cell's area.
    for (int y = 8; y < 35 && ! amber; ++y)
        for (int x = 666; x < 886 && ! amber; ++x)
            amber = image.getPixelAt (x, y) == Palette::accent;

    EXPECT_TRUE (amber);

    // The mute toggle's face is the accent while the parameter is on (a point clear of its text).
    const auto mute = editor.muteButton().getBounds();
    // With the mute button at (396, 480, 70, 32), this samples (400, 496), to the left of its
    // text.
    EXPECT_EQ (image.getPixelAt (mute.getX() + 4, mute.getCentreY()), Palette::accent);
}

// Covers editor lifetime: one hundred editors are opened and closed while a second thread keeps
// calling processBlock.
TEST (EditorLifetime, OpeningAndClosingWhileAudioRunsIsSafe)
{
    EditorRig rig;
    rig.processor.loadVideo ("/videos/clip.mov");
    rig.processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    // The audio thread calls processBlock on the same processor that the test is opening editors
    // on.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        while (! stop.load())
            rig.processor.processBlock (buffer, midi);
    });

    // When i is a multiple of 20 it is also a multiple of 10, so the detached window always exists
    // before toggleFullScreen uses it.
    for (int i = 0; i < 100; ++i)
    {
        auto& editor = rig.open();
        editor.timerCallback();

        // Some editors close with the picture in its own window, some in full screen.
        if (i % 10 == 0)
            editor.detachVideo();

        if (i % 20 == 0)
            editor.detachedVideoWindow()->toggleFullScreen();

        rig.editor.reset();
    }

    // Stops and joins the audio thread before releaseResources, so no block is processed after the
    // resources are released.
    stop = true;
    audio.join();
    rig.processor.releaseResources();
}

// Uses the default engine rather than the recording one, so the refusal of the folder comes from
// the real player.
TEST (EditorFiles, AFolderNamedLikeAVideoIsRefusedByTheRealPlayer)
{
    VideoVstProcessor processor;
    std::unique_ptr<VideoVstEditor> editor (static_cast<VideoVstEditor*> (processor.createEditor()));

    TempFolder folder;
    const auto fakeVideo = folder.get().getChildFile ("x.mov");
    ASSERT_TRUE (fakeVideo.createDirectory());

    editor->filesDropped ({ fakeVideo.getFullPathName() }, 0, 0);

    EXPECT_TRUE (editor->statusNotice().isVisible());
    EXPECT_EQ (editor->statusNotice().getText(), "Unsupported or unreadable file");
    EXPECT_FALSE (processor.engine->isLoaded());
}

// Covers the strip along the video: it appears once there are cuts or hits, shows the play head,
// and reads out a timecode on hover.
TEST (EditorCuts, TheStripShowsOnceThereAreCutsOrHitsAndItsHoverReadsTheTimecode)
{
    EditorRig rig;
    rig.processor.loadVideo ("/videos/reel1.mov");   // 60 s at 25 fps
    auto& editor = rig.open();
    editor.timerCallback();

    // Nothing along the video yet: the picture keeps its whole area.
    EXPECT_FALSE (editor.videoStrip().isVisible());
    EXPECT_EQ (editor.videoDisplay().component()->getBounds(), juce::Rectangle<int> (0, 52, 900, 420));

    {
        const juce::ScopedLock lock (rig.processor.stateLock);
        rig.processor.persistent.cutsFound = true;
        // Cut frames 250 and 750 at 25 fps fall at 10 s and 30 s.
        rig.processor.persistent.cuts = { 250, 750 };
    }

    rig.engine->now = 15.0;
    editor.timerCallback();
    auto& strip = editor.videoStrip();
    ASSERT_TRUE (strip.isVisible());
    // The strip is 18 px tall and takes the bottom of the video area, so the picture shrinks from
    // 420 to 402 px.
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 454, 900, 18));
    EXPECT_EQ (editor.videoDisplay().component()->getBounds(), juce::Rectangle<int> (0, 52, 900, 402));

    // Half way along the track is half way through the video, and the hover says where.
    const auto middle = strip.xOf (30.0);
    // xOf and timeAt convert between position and time in both directions, so 30 s maps to a
    // position and back to 30 s.
    EXPECT_NEAR (strip.timeAt (middle), 30.0, 1.0e-9);
    strip.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { middle, 9.0f }, {}, 0.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, &strip, &strip, juce::Time::getCurrentTime(), { middle, 9.0f },
                                       juce::Time::getCurrentTime(), 0, false));
    EXPECT_EQ (strip.hoverText(), "00:00:30:00");
    strip.mouseExit (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { -5.0f, 9.0f }, {}, 0.0f, 0.0f,
                                       0.0f, 0.0f, 0.0f, &strip, &strip, juce::Time::getCurrentTime(), { -5.0f, 9.0f },
                                       juce::Time::getCurrentTime(), 0, false));
    // Leaving the strip clears the hover text.
    EXPECT_TRUE (strip.hoverText().isEmpty());

    // The cuts' ticks and the play head are drawn where their times put them.
    const auto image = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f);
    // (Lines between pixels are blended with the strip's ground: each is looked for by how far
    // the pixel it covers most moved from the ground towards its colour.)
    const auto towards = [&] (double seconds, juce::Colour colour)
    {
        // Samples the pixel under the line at mid-height. The result is the fraction of the
        // distance in the red channel that the pixel has moved from the strip's ground colour
        // towards the line's colour.
        const auto pixel = image.getPixelAt ((int) std::floor (strip.xOf (seconds)), 9);
        const auto full = (float) std::abs (colour.getRed() - Palette::field.getRed());
        return (float) std::abs (pixel.getRed() - Palette::field.getRed()) / full;
    };

    // The ticks at 10 s and 30 s are the two cuts, the accent at 15 s is the play head, and 20 s
    // has nothing drawn on it.
    EXPECT_GT (towards (10.0, Palette::textSecondary), 0.4f);
    EXPECT_GT (towards (30.0, Palette::textSecondary), 0.4f);
    EXPECT_GT (towards (15.0, Palette::accent), 0.4f);
    EXPECT_LT (towards (20.0, Palette::accent), 0.1f);
}
