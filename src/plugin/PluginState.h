#pragma once

#include "cues/Hits.h"
#include "plugin/TransportSync.h"
#include "plugin/VideoTimecode.h"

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

    // Settings saved only when they differ from their defaults, so that a project that uses
    // none of them saves what builds without them save, and those builds open it.
    VideoTimecode::Readout readout = VideoTimecode::Readout::timecode;
    double pictureOffsetFrames = 0.0;   // frames the picture shows early while playing

    Cues::HitList hits;                 // sorted by video time
    double streamerSeconds = Cues::defaultStreamerSeconds;
};

/** The picture offset's range and step, in frames. */
constexpr double maxPictureOffsetFrames = 10.0;
constexpr double pictureOffsetStep = 0.25;

/** An offset within the range, on the step; 0 for anything that is not a number or lies outside. */
double validPictureOffset (double frames);

/** The key of the extra state's child in the saved tree: "videoVstExtra". */
extern const juce::Identifier extraStateType;

/** The one automatable parameter: "mute". */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Stores p into the "videoVstExtra" child of state, reusing a child that is already there. */
void writeInto (juce::ValueTree& state, const Persistent& p);

/** Reads the "videoVstExtra" child back; defaults for a missing child or property. */
Persistent readFrom (const juce::ValueTree& state);
} // namespace PluginState
