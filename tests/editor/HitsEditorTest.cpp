#include "display/juce/JuceVideoDisplay.h"
#include "editor/DetachedVideoWindow.h"
#include "editor/EditorCues.h"
#include "editor/HitsPanel.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VideoTimecode.h"

#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

// Built without modal loops, as the plug-in is: this is the step JUCE's loop is made of.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Delivers the messages waiting (the list rebuilds after a change, as the message loop does). */
void settle()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** A processor with a 25 fps, 60 s video loaded and its editor open in a window of its own. */
struct HitsRig
{
    HitsRig() : processor (makeEngine())
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.loadVideo ("clip.mov");
        editor.reset (static_cast<VideoVstEditor*> (processor.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->timerCallback();
    }

    ~HitsRig()
    {
        editor.reset();
        settle();
    }

    std::unique_ptr<IVideoEngine> makeEngine()
    {
        auto e = std::make_unique<RecordingVideoEngine>();
        engine = e.get();
        return e;
    }

    EditorCues& cues() { return editor->cueControls(); }

    Cues::HitList hits()
    {
        const juce::ScopedLock lock (processor.stateLock);
        return processor.persistent.hits;
    }

    /** A key pressed while the editor has the keyboard focus. */
    void press (juce::KeyPress key)
    {
        editor->grabKeyboardFocus();
        editor->getPeer()->handleKeyPress (key);
    }

    RecordingVideoEngine* engine = nullptr;
    VideoVstProcessor processor;
    std::unique_ptr<VideoVstEditor> editor;
};

juce::int64 frameOf (const Cues::Hit& hit) { return VideoTimecode::frameIndex (hit.videoTime, 25.0); }
} // namespace

TEST (HitsInTheEditor, HPutsAHitOnThePictureOnShowOnceAndTheListShowsIt)
{
    HitsRig rig;
    auto* panel = rig.cues().openPanel();
    ASSERT_NE (panel, nullptr);

    rig.engine->now = 5.03;   // picture 125 on show
    rig.press (juce::KeyPress ('h'));
    rig.engine->now = 2.0;
    rig.press (juce::KeyPress ('H'));
    rig.engine->now = 2.01;   // the same picture again
    rig.press (juce::KeyPress ('h'));

    const auto hits = rig.hits();
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_EQ (frameOf (hits[0]), 50);
    EXPECT_EQ (frameOf (hits[1]), 125);
    EXPECT_EQ (hits[1].kind, Cues::Kind::streamerAndPunch);

    settle();
    ASSERT_EQ (panel->numRows(), 2);
    EXPECT_EQ (panel->row (0).timecode().getText(), "00:00:02:00");
    EXPECT_EQ (panel->row (1).timecode().getText(), "00:00:05:00");
    EXPECT_TRUE (panel->messageLabel().getText().contains ("already")) << panel->messageLabel().getText();

    // A key with a modifier is the host's, not ours.
    rig.engine->now = 9.0;
    rig.press (juce::KeyPress ('h', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ (rig.hits().size(), 2u);

    // The button does what the key does.
    panel->addButton().triggerClick();
    settle();
    EXPECT_EQ (rig.hits().size(), 3u);
}

TEST (HitsInTheEditor, EditsInTheListChangeTheProjectsHitsAndRefusalsLeaveThemAlone)
{
    HitsRig rig;
    rig.cues().addHitAt ("00:00:10:00", "cut");
    rig.cues().addHitAt ("00:00:20:00", "door");
    auto* panel = rig.cues().openPanel();
    ASSERT_EQ (panel->numRows(), 2);

    // Typed timecode moves the hit; the list stays sorted.
    panel->row (1).timecode().showEditor();
    panel->row (1).timecode().getCurrentTextEditor()->setText ("00:00:04:12", false);
    panel->row (1).timecode().hideEditor (false);
    settle();
    ASSERT_EQ (panel->numRows(), 2);
    EXPECT_EQ (panel->row (0).timecode().getText(), "00:00:04:12");
    EXPECT_EQ (panel->row (0).name().getText(), "door");

    // Outside the video (60 s long) or no timecode at all: refused with a message, nothing moves.
    for (const auto* typed : { "00:05:00:00", "soon" })
    {
        SCOPED_TRACE (typed);
        panel->row (0).timecode().showEditor();
        panel->row (0).timecode().getCurrentTextEditor()->setText (typed, false);
        panel->row (0).timecode().hideEditor (false);
        settle();
        EXPECT_EQ (frameOf (rig.hits()[0]), 112);
        EXPECT_EQ (panel->row (0).timecode().getText(), "00:00:04:12");
        EXPECT_TRUE (panel->messageLabel().getText().contains (typed)) << panel->messageLabel().getText();
    }

    // Moved onto another hit's picture, it takes that hit's place.
    panel->row (0).timecode().showEditor();
    panel->row (0).timecode().getCurrentTextEditor()->setText ("00:00:10:00", false);
    panel->row (0).timecode().hideEditor (false);
    settle();
    ASSERT_EQ (rig.hits().size(), 1u);
    EXPECT_EQ (rig.hits()[0].name, "door");

    // Rename, kind, colour (a click takes the next), delete.
    panel->row (0).name().showEditor();
    panel->row (0).name().getCurrentTextEditor()->setText ("slam", false);
    panel->row (0).name().hideEditor (false);
    settle();
    panel->row (0).kind().setSelectedItemIndex (4);   // FLUTTER 5
    settle();
    panel->row (0).colour().triggerClick();
    settle();

    const auto hit = rig.hits().at (0);
    EXPECT_EQ (hit.name, "slam");
    EXPECT_EQ (hit.kind, Cues::Kind::flutter5);
    EXPECT_EQ (hit.colour, Cues::Colour::yellow);

    panel->row (0).deleteButton().triggerClick();
    settle();
    EXPECT_TRUE (rig.hits().empty());
    EXPECT_EQ (panel->numRows(), 0);

    // The streamer's length stays within 1 to 4 s.
    for (int i = 0; i < 10; ++i)
        panel->longerButton().triggerClick();

    settle();
    EXPECT_EQ (rig.cues().streamerSeconds(), 4.0);
    EXPECT_EQ (panel->streamerValue().getText(), "4.0 s");
}

TEST (HitsInTheEditor, TheTickHandsTheHitsAndTheHostsTempoToThePicture)
{
    HitsRig rig;
    auto& display = dynamic_cast<JuceVideoDisplay&> (rig.editor->videoDisplay());
    rig.cues().addHitAt ("00:00:05:00", "door");

    juce::Image picture (juce::Image::ARGB, 320, 180, true);
    rig.engine->pictures.publish (picture, 5.0);
    display.pictureView().poll();
    rig.editor->timerCallback();
    EXPECT_TRUE (display.cues().punchComponent()->isVisible());
    EXPECT_EQ (display.cues().frame(), 125);

    // A flutter of 3: at the host's 60 BPM a punch one second before the hit (picture 100); at
    // 100 BPM the punches fall on pictures 110 and 95 instead.
    rig.cues().setKind (0, Cues::Kind::flutter3);
    rig.processor.hostBpm = 60.0;
    rig.editor->timerCallback();
    rig.engine->pictures.publish (picture, 4.0);   // one beat at 60 BPM before the hit
    display.pictureView().poll();
    EXPECT_TRUE (display.cues().punchComponent()->isVisible());

    rig.processor.hostBpm = 100.0;
    rig.editor->timerCallback();
    EXPECT_FALSE (display.cues().punchComponent()->isVisible());
}

TEST (HitsInTheEditor, ExportedHitsComeBackInAnotherProjectThroughTheirCsvFile)
{
    TempFolder folder;
    const auto file = folder.get().getChildFile ("hits.csv");

    Cues::HitList exported;

    {
        HitsRig rig;
        rig.cues().addHitAt ("00:00:01:00", "one, two");
        rig.cues().addHitAt ("00:00:30:13", "three");
        rig.cues().setKind (1, Cues::Kind::punch);
        ASSERT_TRUE (rig.cues().exportCsv (file));
        exported = rig.hits();
    }

    HitsRig other;
    other.cues().addHitAt ("00:00:30:13", {});
    ASSERT_TRUE (other.cues().importCsv (file));
    EXPECT_EQ (other.hits(), exported);
    EXPECT_TRUE (other.cues().message().contains ("1 hits added, 1 merged")) << other.cues().message();

    EXPECT_FALSE (other.cues().importCsv (folder.get().getChildFile ("missing.csv")));
    EXPECT_EQ (other.hits(), exported);
}

TEST (HitsInTheEditor, TheHitsButtonSitsOnTheBarBesideThePictureSettingsAtEveryWidth)
{
    HitsRig rig;

    for (const auto width : { 840, 900, 1400 })
    {
        SCOPED_TRACE (width);
        rig.editor->setSize (width, 520);
        const auto hits = rig.cues().button().getBounds();
        const auto settings = rig.editor->pictureSettingsButton().getBounds();
        EXPECT_EQ (hits.getWidth(), 44);
        EXPECT_EQ (hits.getRight() + 8, settings.getX());
        EXPECT_GE (hits.getX(), rig.editor->muteButton().getRight());
    }
}

TEST (HitsInTheEditor, CuesTravelWithThePictureIntoItsOwnWindowAndBack)
{
    HitsRig rig;
    auto& display = dynamic_cast<JuceVideoDisplay&> (rig.editor->videoDisplay());
    rig.cues().addHitAt ("00:00:05:00", "door");
    rig.editor->timerCallback();

    juce::Image picture (juce::Image::ARGB, 320, 180, true);
    rig.engine->pictures.publish (picture, 4.0);
    display.pictureView().poll();

    auto* streamer = display.cues().streamerComponent (0);
    ASSERT_TRUE (streamer->isVisible());
    EXPECT_EQ (streamer->getTopLevelComponent(), static_cast<juce::Component*> (rig.editor.get()));

    rig.editor->detachVideo();
    ASSERT_NE (rig.editor->detachedVideoWindow(), nullptr);
    EXPECT_EQ (streamer->getTopLevelComponent(), static_cast<juce::Component*> (rig.editor->detachedVideoWindow()));

    // Placed on the picture in its new size, from the same frame.
    rig.engine->pictures.publish (picture, 4.5);
    display.pictureView().poll();
    const auto area = display.pictureView().pictureArea();
    EXPECT_TRUE (streamer->isVisible());
    EXPECT_TRUE (area.contains (streamer->getBounds()));
    EXPECT_EQ (streamer->getHeight(), area.getHeight());

    rig.editor->reattachVideo();
    EXPECT_EQ (streamer->getTopLevelComponent(), static_cast<juce::Component*> (rig.editor.get()));
}
