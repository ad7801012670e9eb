#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VideoVstProcessor;

/**
    EXPORT MOVIE: a panel laid over the editor's picture, where the user picks the DAW's bounce
    of the score, says where it starts (its Broadcast WAV time, else with the video, or a typed
    host time), whether to keep the video's own sound, and where the movie goes. While the
    processor's export runs (on its own thread, playback going on) the panel shows its progress
    and a CANCEL button, then what was written or what went wrong.

    It stays open while file dialogs are up and until closed; it centres itself on its parent.

    Thread rules: message thread only; it reads the export's progress and outcome on a timer.
*/
class MovieExportPanel : public juce::Component,
                         private juce::Timer
{
public:
    explicit MovieExportPanel (VideoVstProcessor& processor);
    ~MovieExportPanel() override;

    /** Takes this bounce as the score (what CHOOSE AUDIO... does once a file is picked). */
    void chooseScore (const juce::File& bounce);

    /** Starts the export to this movie (what EXPORT... does once a name is picked). */
    void exportTo (const juce::File& movie);

    /** Reads the export's state now, as the panel's timer does. */
    void refresh();

    // For tests: the parts a user sees and clicks.
    juce::TextButton& chooseButton() { return choose; }
    juce::ToggleButton& typedStartToggle() { return startTyped; }
    juce::Label& typedStartField() { return startField; }
    juce::ToggleButton& keepSoundToggle() { return keepSound; }
    juce::TextButton& exportButton() { return exportMovie; }
    juce::TextButton& cancelButton() { return cancel; }
    juce::Label& scoreNote() { return scoreText; }
    juce::Label& statusNote() { return status; }
    double shownProgress() const { return progress; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentSizeChanged() override;

private:
    void timerCallback() override { refresh(); }
    void launchScoreChooser();
    void launchMovieChooser();
    void showScoreStart();
    void showState();

    VideoVstProcessor& processor;
    juce::File score;
    double progress = 0.0;   // what the bar shows, 0 to 1
    juce::Rectangle<int> barArea;

    juce::Label title;
    juce::TextButton close { "CLOSE" };
    juce::Label scoreCaption;
    juce::TextButton choose { "CHOOSE AUDIO..." };
    juce::Label scoreText;
    juce::ToggleButton startTyped { "START AT HOST TIME" };
    juce::Label startField;
    juce::ToggleButton keepSound { "KEEP THE VIDEO'S SOUND AS A SECOND TRACK" };
    juce::TextButton exportMovie { "EXPORT..." };
    juce::TextButton cancel { "CANCEL" };
    juce::Label status;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MovieExportPanel)
};
