#pragma once

#include "plugin/ScriptControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    What a host does to the built Tessarine VST bundle, as a DAW does it through JUCE's VST3
    hosting: makes the plug-in and hands it a saved project. Shared by the demo host, the host
    test and the display bench; none of it is part of the plug-in.

    Thread rules: call on the host's message thread.
*/
namespace PluginHosting
{
/** The bundle's one plug-in; null with error set when that fails. */
std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::File& bundle, juce::String& error);

/** A host state as JUCE's VST3 wrapper makes it, around the plug-in's own state bytes. */
juce::MemoryBlock hostStateAround (const juce::MemoryBlock& pluginBytes);

/** The plug-in's own state bytes for a project that names video, its start locked to host
    time 0 and nothing else away from its default, made as the plug-in makes them. */
juce::MemoryBlock pluginStateNaming (const juce::File& video, bool overlaysOn = false);

/** Restores such a project through the host, as a DAW does when it opens one. */
void restoreProjectWith (juce::AudioPluginInstance& plugin, const juce::File& video, bool overlaysOn = false);

/** The plug-in's script control, asked of its VST3 component; null for a plug-in without one. */
ScriptControl* scriptControlOf (juce::AudioPluginInstance& plugin);
} // namespace PluginHosting
