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
        const bool number = text.containsOnly ("0123456789+-.") && text.containsAnyOf ("0123456789");

        if (number && std::abs (typed) <= PluginState::maxPictureOffsetFrames)
            step (PluginState::validPictureOffset (typed) - offset);
        else
            offsetValue.setText (offsetText (offset), juce::dontSendNotification);
    };
    addAndMakeVisible (offsetValue);

    setUpCaption (framesCaption, "FRAMES EARLY WHILE PLAYING");
    addAndMakeVisible (framesCaption);

    addAndMakeVisible (exportMovie);
    exportMovie.onClick = [this]
    {
        if (onExportMovie != nullptr)
            onExportMovie();
    };

    setSize (300, 166);
}

void PictureSettings::show (const Timecode::Start& start, bool videoLoaded, double offsetFrames)
{
    offset = offsetFrames;
    offsetValue.setText (offsetText (offset), juce::dontSendNotification);

    spot.setEnabled (videoLoaded);
    startText.setText (! videoLoaded ? juce::String ("No video loaded")
                       : start.isPresent() ? "The video starts at " + Timecode::fromFrameNumber (start.frame, start.base, start.dropFrame)
                                           : juce::String ("No timecode in the video: it starts at 00:00:00:00"),
                       juce::dontSendNotification);
}

juce::String PictureSettings::offsetText (double frames)
{
    return (frames > 0.0 ? "+" : "") + juce::String (frames, 2);
}

void PictureSettings::step (double frames)
{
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

    area.removeFromTop (10);
    exportMovie.setBounds (area.removeFromTop (28));
}
