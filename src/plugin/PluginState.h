#pragma once

#include "plugin/TransportSync.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace PluginState
{
/**
    The state saved with the host project beside the parameter tree.

    Shared between the message thread (editor, timer, loadVideo) and the host's state calls:
    read and written only under the processor's state lock, and used as a copy after it.
*/
struct Persistent
{
    LockAnchor anchor;
    juce::String bookmark;
    bool overlayTc = false;
    bool overlayFrame = false;
    juce::Rectangle<int> detBounds;
};

/** The key of the extra state's child in the saved tree: "videoVstExtra". */
extern const juce::Identifier extraStateType;

/** The one automatable parameter: "mute". */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Stores p into the "videoVstExtra" child of state, reusing a child that is already there. */
void writeInto (juce::ValueTree& state, const Persistent& p);

/** Reads the "videoVstExtra" child back; defaults for a missing child or property. */
Persistent readFrom (const juce::ValueTree& state);
} // namespace PluginState
