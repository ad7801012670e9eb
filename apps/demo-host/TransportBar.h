#pragma once

#include "HostTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The host's transport under the plug-in's editor: play/stop, a position slider to scrub and
    jump with, the host time as timecode, and the audio device with its sample rate. It shows
    what the audio thread has done, polled on the message thread. Message thread only.
*/
class TransportBar final : public juce::Component, private juce::Timer
{
public:
    /** length: the slider's range in seconds; fps: the timecode's frame rate. */
    TransportBar (HostTransport& transport, const juce::String& audioDescription, double length, double fps);
    ~TransportBar() override;

    static constexpr int height = 44;

    void togglePlaying();
    void jumpBy (double seconds);
    void jumpTo (double seconds);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    double seconds() const;

    HostTransport& transport;
    const double fps;

    juce::TextButton playButton;
    juce::Slider position;
    juce::Label timecode;
    juce::Label audio;
    const juce::String audioDescription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportBar)
};
