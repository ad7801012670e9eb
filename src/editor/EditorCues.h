#pragma once

#include "cues/Hits.h"
#include "ui/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class VideoVstProcessor;
class VideoDisplay;
class HitsPanel;

/**
    The editor's side of the cues: the HITS button on the bar and its pop-up list, the key that
    puts a hit on the picture on show (H, while the editor has the keyboard focus), the edits the
    list makes, CSV in and out, and the tick that hands the project's hits to the display.

    The hits live in the processor's saved record; every change is made there, under its state
    lock, and shows on the picture at the next tick.

    Thread rules: message thread only. The processor's state lock is held only to copy or change
    the hits, never across a call into the engine or the display.
*/
class EditorCues
{
public:
    EditorCues (juce::Component& editor, VideoVstProcessor& processor, VideoDisplay& display);
    ~EditorCues();

    /** The bar's button that opens the list. */
    IconButton& button() { return hitsButton; }

    /** The editor's tick: hands changed hits, rate, streamer length or tempo to the display. */
    void refresh();

    /** A hit on the picture on show; refusals leave a message(). */
    Cues::Placed addHitHere();

    /** A hit on the picture a typed timecode names. */
    Cues::Placed addHitAt (const juce::String& timecode, const juce::String& name);

    /** Moves hit index to the picture a typed timecode names; false, changing nothing, when it
        names none on the video (message() says why). A hit already there takes this one's place. */
    bool retime (int index, const juce::String& timecode);
    void rename (int index, const juce::String& name);
    void setKind (int index, Cues::Kind kind);
    void setColour (int index, Cues::Colour colour);
    void remove (int index);
    void setStreamerSeconds (double seconds);

    Cues::HitList hits() const;
    double streamerSeconds() const;

    /** A hit's timecode as the header counts it. */
    juce::String timecodeOf (const Cues::Hit& hit) const;

    /** Writes the hits as CSV; false with message() set when the file cannot be written. */
    bool exportCsv (const juce::File& file);

    /** Merges the hits of a CSV file by picture; message() tells what came in. */
    bool importCsv (const juce::File& file);

    /** File dialogs for the two above. */
    void chooseExportFile();
    void chooseImportFile();

    /** Opens the list over the editor; returns it (owned by its pop-up). */
    HitsPanel* openPanel();
    HitsPanel* openPanelIfAny() const;

    /** The last refusal or notice, for the list to show. */
    const juce::String& message() const { return lastMessage; }

    /** Called after every change the list should show. */
    std::function<void()> onChange;

private:
    struct HitKey;

    template <typename Change>
    void change (Change&& what);
    void changed();

    juce::Component& editor;
    VideoVstProcessor& processor;
    VideoDisplay& display;
    IconButton hitsButton;
    std::unique_ptr<HitKey> hitKey;
    juce::Component::SafePointer<juce::Component> popUp;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String lastMessage;

    // What the display was last given.
    Cues::HitList shownHits;
    double shownStreamer = -1.0, shownFps = -1.0, shownBpm = -1.0;

    JUCE_DECLARE_NON_COPYABLE (EditorCues)
};
