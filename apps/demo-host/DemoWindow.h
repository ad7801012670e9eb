#pragma once

#include "TransportBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    The demo host's window: the hosted plug-in's editor with the transport bar under it. The
    window follows the editor's size, and a resizable editor follows the window's. Space plays
    and stops, Home goes to the start, the left and right arrow keys step a second.
    Message thread only.
*/
class DemoWindow final : public juce::DocumentWindow
{
public:
    /** Owns editor, which must be deleted (with this window) before its plug-in. */
    DemoWindow (juce::AudioProcessorEditor* editor, HostTransport& transport, const juce::String& audioDescription,
                double length, double fps);

    void closeButtonPressed() override;

private:
    class Content;
};
