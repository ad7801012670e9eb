/*
 * Builds the EXPORT MOVIE panel and runs one export at a time through the processor's movieExport
 * object. The user picks a bounce through an async chooser. The pick lands in chooseScore, and
 * showScoreStart then describes where that bounce will start. EXPORT... opens a save chooser whose
 * result goes to exportTo, which gathers the video, lock anchor, score, destination, kept track
 * and any typed start into a MovieExport::Request. A 15 Hz timer calls refresh, which copies
 * progress into the bar, puts a finished outcome into the status note and enables the buttons by
 * whether the export runs. Both dialogs share the chooser member, so opening one destroys the
 * other.
 */
#include "editor/MovieExportPanel.h"

#include "editor/PluginEditor.h"
#include "export/MovieExport.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Timecode.h"
#include "ui/Palette.h"
#include "ui/TessarineLookAndFeel.h"

namespace
{
// Semicolon-separated wildcard filter handed to the score chooser.
const char* const bouncePatterns = "*.wav;*.bwf;*.aif;*.aiff;*.flac;*.caf;*.w64";

// Bold secondary-coloured caption; the title reuses it and then overrides its font and colour.
void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, Palette::textSecondary);
    label.setFont (juce::Font (10.0f, juce::Font::bold));
}

// Shared look of the score note and the status note; it sets no text, since both are filled later.
void setUpNote (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, Palette::textSecondary);
    label.setFont (juce::Font (12.0f));
    label.setJustificationType (juce::Justification::centredLeft);
}
} // namespace

MovieExportPanel::MovieExportPanel (VideoVstProcessor& p)
    : processor (p)
{
    setUpCaption (title, "EXPORT MOVIE");
    title.setFont (juce::Font (12.0f, juce::Font::bold));
    title.setColour (juce::Label::textColourId, Palette::textPrimary);
    addAndMakeVisible (title);

    addAndMakeVisible (close);
    close.onClick = [this] { setVisible (false); };

    setUpCaption (scoreCaption, "SCORE: THE DAW'S BOUNCE (WAV, BROADCAST WAV, AIFF, FLAC)");
    addAndMakeVisible (scoreCaption);

    addAndMakeVisible (choose);
    choose.onClick = [this] { launchScoreChooser(); };

    setUpNote (scoreText);
    addAndMakeVisible (scoreText);

    addAndMakeVisible (startTyped);
    startTyped.onClick = [this] { showScoreStart(); };

    // The field starts at the video's start on the host's timeline, where a bounce without a
    // time of its own goes.
    juce::File video;
    // The result is ignored here: the field is formatted from whatever the anchor holds after the
    // call.
    LockAnchor lock;
    processor.movieExportSource (video, lock);
    // hostTime - videoTime is the host time where video time 0 falls; an anchor of host 12 s at
    // video 2 s puts the video's start at 10 s, formatted at the engine's frame rate.
    startField.setText (Timecode::format (lock.hostTime - lock.videoTime, processor.engine->frameRate()), juce::dontSendNotification);
    startField.setJustificationType (juce::Justification::centredLeft);
    startField.setColour (juce::Label::textColourId, Palette::accent);
    startField.setColour (juce::Label::backgroundColourId, Palette::field);
    startField.setFont (TessarineLookAndFeel::monoFont (13.0f));
    // Opens for typing on a single click, and losing focus keeps what was typed; exportTo reads
    // the field only while the toggle is on.
    startField.setEditable (true, false, false);
    addAndMakeVisible (startField);

    addAndMakeVisible (keepSound);

    addAndMakeVisible (exportMovie);
    exportMovie.onClick = [this] { launchMovieChooser(); };

    addAndMakeVisible (cancel);
    // This only asks the export to stop; the status and the buttons change when a later refresh
    // sees the new state.
    cancel.onClick = [this] { processor.movieExport.cancel(); };

    setUpNote (status);
    addAndMakeVisible (status);

    // Sets the field's enabled state and the note before the first layout; with no score yet the
    // note reads "No audio file chosen".
    showScoreStart();
    setSize (460, 222);
    // Picks up an export that was already running when the panel was made, so the buttons and the
    // bar are right from the start.
    refresh();
    startTimerHz (15);
}

MovieExportPanel::~MovieExportPanel()
{
    // Stopped before the members go, so no tick can reach refresh while they are being destroyed.
    stopTimer();
}

void MovieExportPanel::chooseScore (const juce::File& bounce)
{
    score = bounce;
    showScoreStart();
}

void MovieExportPanel::exportTo (const juce::File& chosen)
{
    MovieExport::Request request;

    // Checked before the video, so with neither a score nor a video the user is asked for the
    // score first.
    if (score == juce::File())
    {
        status.setText ("Choose the bounce of the score first.", juce::dontSendNotification);
        return;
    }

    // Fills the request's video and anchor straight from the processor; false means there is no
    // video to export.
    if (! processor.movieExportSource (request.video, request.lock))
    {
        status.setText ("Load a video first.", juce::dontSendNotification);
        return;
    }

    request.score = score;
    // A name that isMovieName rejects has its extension replaced: "Reel 1" becomes "Reel 1.mov"
    // and "Cue.txt" becomes "Cue.mov".
    request.destination = MovieExport::isMovieName (chosen) ? chosen : chosen.withFileExtension ("mov");
    // The track that plays is the one kept (the first while none plays).
    request.keptSoundTrack = keepSound.getToggleState() ? juce::jmax (0, processor.engine->soundTrack()) : -1;

    if (startTyped.getToggleState())
        request.typedStart = VideoVstEditor::parseStartText (startField.getText().trim(), processor.engine->frameRate());

    // When start returns false, the previous status text stays.
    if (processor.movieExport.start (request))
        status.setText ("Exporting " + request.destination.getFileName() + "...", juce::dontSendNotification);

    // Resets the accent colour that an earlier failed outcome may have left.
    status.setColour (juce::Label::textColourId, Palette::textSecondary);
    // Runs at once so the buttons lock and the bar moves without waiting for the next tick.
    refresh();
}

void MovieExportPanel::refresh()
{
    const auto done = processor.movieExport.progress();

    // Repaints only the bar's rectangle, and only when the value moved, so the timer draws nothing
    // while progress holds still.
    if (done != progress)
    {
        progress = done;
        repaint (barArea);
    }

    // A present outcome replaces the status text; a failure shows in the accent colour, anything
    // else in the secondary colour.
    if (const auto outcome = processor.movieExport.takeOutcome())
    {
        status.setText (outcome->message, juce::dontSendNotification);
        status.setColour (juce::Label::textColourId,
                          outcome->status == MovieExport::Status::failed ? Palette::accent : Palette::textSecondary);
    }

    showState();
}

void MovieExportPanel::showState()
{
    // Choosing and exporting are disabled while an export runs, and cancelling is enabled only
    // then.
    const auto running = processor.movieExport.isRunning();
    choose.setEnabled (! running);
    exportMovie.setEnabled (! running);
    cancel.setEnabled (running);
}

void MovieExportPanel::showScoreStart()
{
    // The field follows the toggle even with no score, because the toggle's click runs this method
    // too.
    startField.setEnabled (startTyped.getToggleState());

    if (score == juce::File())
    {
        scoreText.setText ("No audio file chosen", juce::dontSendNotification);
        return;
    }

    double reference = 0.0;
    juce::String start;

    // A typed start comes first, then the bounce's own time reference, then the video's start; a
    // reference of 3600 s is shown as its timecode at the engine's rate.
    if (startTyped.getToggleState())
        start = "starts at the host time below";
    else if (MovieExport::timeReferenceOf (score, reference))
        start = "starts at its own time, " + Timecode::format (reference, processor.engine->frameRate());
    else
        start = "no time of its own: starts with the video";

    scoreText.setText (score.getFileName() + " - " + start, juce::dontSendNotification);
}

void MovieExportPanel::launchScoreChooser()
{
    // The chooser opens at the current score and is kept as a member, because launchAsync returns
    // at once and the dialog must outlive this call.
    chooser = std::make_unique<juce::FileChooser> ("Choose the bounce of the score...", score, bouncePatterns, true, false, nullptr);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<MovieExportPanel> (this)] (const juce::FileChooser& fc)
                          {
                              // The SafePointer is null if the panel was deleted while the dialog
                              // was up, and an empty result means the dialog was cancelled.
                              if (safe != nullptr && fc.getResult() != juce::File())
                                  safe->chooseScore (fc.getResult());
                          });
}

void MovieExportPanel::launchMovieChooser()
{
    juce::File video;
    LockAnchor lock;
    processor.movieExportSource (video, lock);
    // For a video "Reel.mov" the dialog suggests "Reel with score.mov" beside it; with no video
    // there is no suggestion.
    const auto suggested = video == juce::File() ? juce::File()
                                                 : video.getSiblingFile (video.getFileNameWithoutExtension() + " with score.mov");

    chooser = std::make_unique<juce::FileChooser> ("Export the movie as...", suggested, "*.mov;*.mp4;*.m4v", true, false, nullptr);

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe = juce::Component::SafePointer<MovieExportPanel> (this)] (const juce::FileChooser& fc)
                          {
                              if (safe != nullptr && fc.getResult() != juce::File())
                                  safe->exportTo (fc.getResult());
                          });
}

void MovieExportPanel::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (Palette::panelBorder);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    // The progress bar, in the look of the fields.
    const auto bar = barArea.toFloat().reduced (0.5f);
    g.setColour (Palette::field);
    g.fillRoundedRectangle (bar, 5.0f);
    g.setColour (Palette::accent);
    // The fill width is the bar's width times the clamped progress; 0.4 of a 200 px bar fills 80
    // px.
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * (float) juce::jlimit (0.0, 1.0, progress)), 5.0f);
    g.setColour (Palette::controlBorder);
    g.drawRoundedRectangle (bar, 5.0f, 1.0f);
    // Past halfway the centred label sits on the accent fill, so it takes the text colour meant
    // for that fill.
    g.setColour (progress > 0.5 ? Palette::accentText : Palette::textPrimary);
    g.setFont (juce::Font (12.0f));
    // A progress of 0.456 reads "46 %".
    g.drawText (juce::String (juce::roundToInt (progress * 100.0)) + " %", barArea, juce::Justification::centred, false);
}

void MovieExportPanel::resized()
{
    // Fixed rows from the top: title with CLOSE, caption, chooser row, typed start row, keep-sound
    // row, export row, status.
    auto area = getLocalBounds().reduced (14, 12);

    auto row = area.removeFromTop (20);
    close.setBounds (row.removeFromRight (64));
    title.setBounds (row);
    area.removeFromTop (8);

    scoreCaption.setBounds (area.removeFromTop (14));
    area.removeFromTop (2);
    row = area.removeFromTop (26);
    choose.setBounds (row.removeFromLeft (130));
    row.removeFromLeft (8);
    scoreText.setBounds (row);
    area.removeFromTop (8);

    row = area.removeFromTop (24);
    startTyped.setBounds (row.removeFromLeft (170));
    row.removeFromLeft (8);
    startField.setBounds (row.removeFromLeft (110));
    area.removeFromTop (6);

    keepSound.setBounds (area.removeFromTop (24).removeFromLeft (320));
    area.removeFromTop (10);

    row = area.removeFromTop (28);
    exportMovie.setBounds (row.removeFromLeft (110));
    row.removeFromLeft (8);
    cancel.setBounds (row.removeFromRight (80));
    row.removeFromRight (8);
    // The bar takes whatever width is left between EXPORT and CANCEL; paint draws into this
    // rectangle.
    barArea = row;
    area.removeFromTop (6);

    status.setBounds (area.removeFromTop (20));
}

void MovieExportPanel::parentSizeChanged()
{
    // Centres on the parent; openMovieExport also calls this after showing the panel, which is not
    // a size change.
    if (auto* parent = getParentComponent())
        setCentrePosition (parent->getLocalBounds().getCentre());
}
