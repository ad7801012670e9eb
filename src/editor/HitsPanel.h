#pragma once

#include "cues/Hits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class EditorCues;

/**
    The hits list in its pop-up: ADD AT FRAME, CSV in and out and the streamer's length on top,
    then one row a hit, sorted by time: its timecode and name (both typed in place), its cue
    kind, its colour (a click takes the next) and a button that deletes it. Refusals and
    notices show under the buttons.

    It only shows and reports: every change goes through EditorCues, and the list is rebuilt
    from the project's hits after they change, once the change's own callback has returned
    (a row may not go while its own click or edit runs). Message thread only.
*/
class HitsPanel : public juce::Component,
                  private juce::AsyncUpdater
{
public:
    explicit HitsPanel (EditorCues& cues);
    ~HitsPanel() override;

    /** Rebuilds the rows from the project's hits and shows the last message. */
    void update();

    /** Lets go of the editor's cues, which are going; the panel shows nothing from then on. */
    void forget();

    class Row;

    // For tests: the parts a user sees and clicks.
    juce::TextButton& addButton() { return add; }
    juce::TextButton& importButton() { return importCsv; }
    juce::TextButton& exportButton() { return exportCsv; }
    juce::Label& messageLabel() { return message; }
    juce::Label& streamerValue() { return streamerText; }
    juce::TextButton& shorterButton() { return shorter; }
    juce::TextButton& longerButton() { return longer; }
    int numRows() const { return (int) rows.size(); }
    Row& row (int index) { return *rows[(size_t) index]; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void handleAsyncUpdate() override { update(); }

    EditorCues* cues;
    juce::TextButton add { "ADD AT FRAME (H)" };
    juce::TextButton importCsv { "IMPORT CSV" };
    juce::TextButton exportCsv { "EXPORT CSV" };
    juce::Label streamerCaption;
    juce::TextButton shorter { "-" };
    juce::Label streamerText;
    juce::TextButton longer { "+" };
    juce::Label message;
    juce::Label columns[4];
    juce::Label emptyNote;
    juce::Viewport viewport;
    juce::Component list;
    std::vector<std::unique_ptr<Row>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HitsPanel)
};

/** One hit of the list. */
class HitsPanel::Row : public juce::Component
{
public:
    Row (EditorCues& cues, int index, const Cues::Hit& hit);

    juce::Label& timecode() { return timecodeField; }
    juce::Label& name() { return nameField; }
    juce::ComboBox& kind() { return kindBox; }
    juce::Button& colour() { return *colourButton; }
    juce::TextButton& deleteButton() { return del; }

    void resized() override;

private:
    juce::Label timecodeField;
    juce::Label nameField;
    juce::ComboBox kindBox;
    std::unique_ptr<juce::Button> colourButton;
    juce::TextButton del { "X" };
};
