/*
 * Builds the bar's controls and sends play/stop and slider moves to HostTransport as requests,
 * converting seconds to samples at the transport's sample rate. A 30 Hz timer on the message
 * thread polls the transport and refreshes the button, timecode, slider and status text from it.
 */
#include "TransportBar.h"

#include "plugin/Timecode.h"

#include <cmath>

TransportBar::TransportBar (HostTransport& t, const juce::String& description, double length, double framesPerSecond)
    : transport (t),
      fps (framesPerSecond),
      audioDescription (description)
{
    // The keys belong to the window (space plays and stops), not to a control that was clicked.
    for (auto* control : std::initializer_list<juce::Component*> { &playButton, &position, &timecode, &audio })
    {
        control->setWantsKeyboardFocus (false);
        control->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (control);
    }

    playButton.setButtonText ("PLAY");
    playButton.onClick = [this] { togglePlaying(); };

    position.setSliderStyle (juce::Slider::LinearHorizontal);
    position.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // jmax keeps the range non-empty when the length is zero or negative.
    position.setRange (0.0, juce::jmax (1.0, length));
    // Only user moves reach here, because the timer sets the value with dontSendNotification, so
    // polling never causes a jump.
    position.onValueChange = [this] { jumpTo (position.getValue()); };

    timecode.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 20.0f, juce::Font::bold));
    timecode.setColour (juce::Label::textColourId, juce::Colour (0xFFE8A33D));
    timecode.setJustificationType (juce::Justification::centred);

    audio.setFont (juce::Font (14.0f));
    audio.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    audio.setJustificationType (juce::Justification::centredRight);
    audio.setText (audioDescription, juce::dontSendNotification);

    // Calling it once here fills the labels before the first tick, instead of leaving them blank
    // for up to a frame.
    timerCallback();
    startTimerHz (30);
}

TransportBar::~TransportBar()
{
    // Stopping first keeps a callback from touching members while they are destroyed.
    stopTimer();
}

double TransportBar::seconds() const
{
    return (double) transport.samplePosition() / transport.sampleRate();
}

void TransportBar::togglePlaying()
{
    transport.requestPlaying (! transport.isPlaying());
}

void TransportBar::jumpBy (double delta)
{
    jumpTo (seconds() + delta);
}

void TransportBar::jumpTo (double target)
{
    // Negative targets clamp to the start; 2.5 s at 48000 Hz requests sample 120000.
    transport.requestJumpTo ((juce::int64) std::llround (juce::jmax (0.0, target) * transport.sampleRate()));
}

void TransportBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF1C1D21));
    g.setColour (juce::Colour (0xFF34363C));
    g.drawHorizontalLine (0, 0.0f, (float) getWidth());
}

void TransportBar::resized()
{
    auto area = getLocalBounds().reduced (8, 6);
    playButton.setBounds (area.removeFromLeft (72));
    area.removeFromLeft (8);
    timecode.setBounds (area.removeFromLeft (150));
    // The audio label takes at most half of what is left. With a bar 800 px wide, 554 px remain,
    // so the label gets 277 px and the slider 269 px.
    audio.setBounds (area.removeFromRight (juce::jmin (330, area.getWidth() / 2)));
    area.removeFromRight (8);
    position.setBounds (area);
}

void TransportBar::timerCallback()
{
    const auto now = seconds();
    // The text follows the transport's state rather than the click, so it changes only once the
    // request has been taken up.
    playButton.setButtonText (transport.isPlaying() ? "STOP" : "PLAY");
    timecode.setText (Timecode::format (now, fps), juce::dontSendNotification);

    // While the user holds the slider it shows where they put it.
    if (! position.isMouseButtonDown())
        position.setValue (juce::jmin (now, position.getMaximum()), juce::dontSendNotification);

    // The failure text replaces the device description on every tick for as long as the transport
    // reports failed.
    const auto text = transport.failed() ? "The plug-in failed on the audio thread; it is no longer called"
                                         : audioDescription;
    audio.setText (text, juce::dontSendNotification);
}
