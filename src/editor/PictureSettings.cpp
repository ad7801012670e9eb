/*
 * Builds the picture-settings pop-up and turns its clicks into calls on the editor's std::function
 * hooks, each checked for null first. The editor feeds the panel through show, showSoundTracks,
 * showCuts and showNextCutOverlay. The panel keeps its own copies of the offset, the track list,
 * the playing track and the search state, so that step, the sound menu and the cuts button work
 * without asking the editor. The +/- buttons and the typed field both change the offset through
 * step, which clamps it, rounds it with PluginState::validPictureOffset and reports it.
 */
#include "editor/PictureSettings.h"

#include "plugin/PluginState.h"
#include "ui/Palette.h"
#include "ui/TessarineLookAndFeel.h"

namespace
{
void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, Palette::textSecondary);
    label.setFont (juce::Font (10.0f, juce::Font::bold));
}
} // namespace

PictureSettings::PictureSettings()
{
    addAndMakeVisible (spot);
    // Each hook is tested for null because the editor may leave any of them unset.
    spot.onClick = [this]
    {
        if (onSpot != nullptr)
            onSpot();
    };

    startText.setColour (juce::Label::textColourId, Palette::textSecondary);
    startText.setFont (juce::Font (12.0f));
    startText.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (startText);

    setUpCaption (offsetCaption, "PICTURE OFFSET");
    addAndMakeVisible (offsetCaption);

    addAndMakeVisible (earlier);
    // Each press moves the offset by PluginState::pictureOffsetStep frames; step does the
    // clamping.
    earlier.onClick = [this] { step (-PluginState::pictureOffsetStep); };
    addAndMakeVisible (later);
    later.onClick = [this] { step (PluginState::pictureOffsetStep); };

    offsetValue.setJustificationType (juce::Justification::centred);
    offsetValue.setColour (juce::Label::textColourId, Palette::accent);
    offsetValue.setColour (juce::Label::backgroundColourId, Palette::field);
    offsetValue.setFont (TessarineLookAndFeel::monoFont (13.0f));
    offsetValue.setEditable (true, false, false);
    offsetValue.onTextChange = [this]
    {
        // Typed text that is no offset puts the field back to the one in force.
        const auto text = offsetValue.getText().trim();
        const auto typed = text.getDoubleValue();
        // Only digits, signs and dots with at least one digit count, so "2.5" or "-1" pass while
        // "2f" or "+" fall back; getDoubleValue alone would read "2f" as 2.
        const bool number = text.containsOnly ("0123456789+-.") && text.containsAnyOf ("0123456789");

        // Stepping by the difference makes the typed value the new offset after rounding.
        // Out-of-range or non-numeric text rewrites the field to the offset in force and reports
        // nothing.
        if (number && std::abs (typed) <= PluginState::maxPictureOffsetFrames)
            step (PluginState::validPictureOffset (typed) - offset);
        else
            offsetValue.setText (offsetText (offset), juce::dontSendNotification);
    };
    addAndMakeVisible (offsetValue);

    setUpCaption (framesCaption, "FRAMES EARLY WHILE PLAYING");
    addAndMakeVisible (framesCaption);

    setUpCaption (soundCaption, "SOUND TRACK");
    addAndMakeVisible (soundCaption);
    addAndMakeVisible (sound);
    sound.onClick = [this]
    {
        // The menu is built on each click from the current tracks; the SafePointer drops the
        // result if the panel has closed before a choice.
        soundTrackMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&sound),
                                        [safe = juce::Component::SafePointer<PictureSettings> (this)] (int itemId)
                                        {
                                            if (safe != nullptr)
                                                safe->soundTrackChosen (itemId);
                                        });
    };
    // Starts with no tracks, so the button reads "No sound track" and stays disabled until the
    // editor sends the list.
    showSoundTracks ({}, -1);

    setUpCaption (cutsCaption, "SHOT CUTS");
    addAndMakeVisible (cutsCaption);
    addAndMakeVisible (findCuts);
    findCuts.onClick = [this]
    {
        // The same button starts or cancels, depending on the state last passed to showCuts.
        const auto& action = searchingCuts ? onCancelCuts : onFindCuts;

        if (action != nullptr)
            action();
    };

    cutsText.setColour (juce::Label::textColourId, Palette::textSecondary);
    cutsText.setFont (juce::Font (12.0f));
    addAndMakeVisible (cutsText);

    addAndMakeVisible (exportMarkers);
    exportMarkers.onClick = [this]
    {
        if (onExportMarkers != nullptr)
            onExportMarkers();
    };

    addAndMakeVisible (nextCut);
    // onClick then reads the state the click just left.
    nextCut.setClickingTogglesState (true);
    nextCut.onClick = [this]
    {
        if (onNextCutOverlay != nullptr)
            onNextCutOverlay (nextCut.getToggleState());
    };

    // Sets the initial "Not searched yet" note and the FIND CUTS label.
    showCuts (false, 0.0, false, 0, {});

    addAndMakeVisible (exportMovie);
    exportMovie.onClick = [this]
    {
        if (onExportMovie != nullptr)
            onExportMovie();
    };

    setSize (300, 300);
}

void PictureSettings::show (const Timecode::Start& start, bool videoLoaded, double offsetFrames)
{
    offset = offsetFrames;
    offsetValue.setText (offsetText (offset), juce::dontSendNotification);

    spot.setEnabled (videoLoaded);
    // There are three cases: no video; a video with a start timecode built from its frame number,
    // base and drop-frame flag; or a video without one, shown as starting at zero.
    startText.setText (! videoLoaded ? juce::String ("No video loaded")
                       : start.isPresent() ? "The video starts at " + Timecode::fromFrameNumber (start.frame, start.base, start.dropFrame)
                                           : juce::String ("No timecode in the video: it starts at 00:00:00:00"),
                       juce::dontSendNotification);
}

void PictureSettings::showSoundTracks (const std::vector<SoundTrack>& list, int playing)
{
    tracks = list;
    playingTrack = playing;
    // The bounds check keeps an out-of-range playing index from reaching the vector, and such an
    // index reads "None". Tracks are numbered from 1 for the user, so index 0 describes itself as
    // track 1.
    sound.setEnabled (! tracks.empty());
    sound.setButtonText (tracks.empty() ? juce::String ("No sound track")
                         : playing >= 0 && playing < (int) tracks.size() ? tracks[(size_t) playing].describe (playing + 1)
                                                                          : juce::String ("None"));
}

void PictureSettings::showCuts (bool searching, double progress, bool found, int count, const juce::String& problem)
{
    searchingCuts = searching;
    findCuts.setButtonText (searching ? "CANCEL" : found ? "FIND AGAIN" : "FIND CUTS");
    // CANCEL stays clickable while a search runs; otherwise the button follows SPOT, which show
    // enables only with a loaded video.
    findCuts.setEnabled (searching || spot.isEnabled());

    // A progress of 0.374 reads "Finding cuts: 37 %"; a problem outranks a finished search, and a
    // count of one reads "1 cut".
    const auto text = searching ? "Finding cuts: " + juce::String (juce::roundToInt (progress * 100.0)) + " %"
                    : problem.isNotEmpty() ? problem
                    : found ? juce::String (count) + (count == 1 ? " cut" : " cuts") + " found"
                            : juce::String ("Not searched yet");
    cutsText.setText (text, juce::dontSendNotification);
}

void PictureSettings::showNextCutOverlay (bool on)
{
    // dontSendNotification keeps a change from the editor from calling onNextCutOverlay back.
    nextCut.setToggleState (on, juce::dontSendNotification);
}

juce::PopupMenu PictureSettings::soundTrackMenu() const
{
    juce::PopupMenu menu;

    for (size_t i = 0; i < tracks.size(); ++i)
        menu.addItem ((int) i + 1, tracks[i].describe ((int) i + 1), true, (int) i == playingTrack);

    menu.addSeparator();
    // noneItemId (1000) stays clear of the track ids while there are fewer than 1000 tracks.
    menu.addItem (noneItemId, "None", true, playingTrack < 0);
    return menu;
}

void PictureSettings::soundTrackChosen (int itemId)
{
    if (itemId == 0)
        return;

    // Item 3 maps to track index 2, and None maps to -1. The button updates itself before the
    // editor hears of the change.
    const auto track = itemId == noneItemId ? -1 : itemId - 1;
    showSoundTracks (tracks, track);

    if (onSoundTrackChange != nullptr)
        onSoundTrackChange (track);
}

juce::String PictureSettings::offsetText (double frames)
{
    // Two decimals, with a plus only above zero: 2 gives "+2.00", -1.5 gives "-1.50" and 0 gives
    // "0.00".
    return (frames > 0.0 ? "+" : "") + juce::String (frames, 2);
}

void PictureSettings::step (double frames)
{
    // The offset is clamped to plus or minus maxPictureOffsetFrames before it is rounded; it is
    // reported even when unchanged, as when + is pressed at the maximum.
    const auto next = juce::jlimit (-PluginState::maxPictureOffsetFrames, PluginState::maxPictureOffsetFrames, offset + frames);
    offset = PluginState::validPictureOffset (next);
    offsetValue.setText (offsetText (offset), juce::dontSendNotification);

    if (onOffsetChange != nullptr)
        onOffsetChange (offset);
}

void PictureSettings::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
}

void PictureSettings::resized()
{
    // A single column of rows; the offset row puts the -, field and + before its caption.
    auto area = getLocalBounds().reduced (12, 10);

    spot.setBounds (area.removeFromTop (28));
    area.removeFromTop (2);
    startText.setBounds (area.removeFromTop (20));
    area.removeFromTop (6);
    offsetCaption.setBounds (area.removeFromTop (14));
    area.removeFromTop (2);

    auto row = area.removeFromTop (26);
    earlier.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (4);
    offsetValue.setBounds (row.removeFromLeft (64));
    row.removeFromLeft (4);
    later.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (8);
    framesCaption.setBounds (row);

    area.removeFromTop (8);
    soundCaption.setBounds (area.removeFromTop (14));
    area.removeFromTop (2);
    sound.setBounds (area.removeFromTop (28));

    area.removeFromTop (8);
    cutsCaption.setBounds (area.removeFromTop (14));
    area.removeFromTop (2);
    auto cutsRow = area.removeFromTop (28);
    findCuts.setBounds (cutsRow.removeFromLeft (110));
    cutsRow.removeFromLeft (8);
    cutsText.setBounds (cutsRow);
    area.removeFromTop (4);
    auto markersRow = area.removeFromTop (28);
    exportMarkers.setBounds (markersRow.removeFromLeft (140));
    markersRow.removeFromLeft (8);
    nextCut.setBounds (markersRow.removeFromLeft (100));
    area.removeFromTop (10);
    exportMovie.setBounds (area.removeFromTop (28));
}
