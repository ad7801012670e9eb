#pragma once

#include "cues/Hits.h"
#include "plugin/TransportSync.h"
#include "plugin/VideoTimecode.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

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
    int soundTrack = 0;                 // the video's sound track that plays, from 0; -1 none
    bool overlayCut = false;            // the frames-to-the-next-cut overlay is shown
    bool cutsFound = false;             // the video's shot cuts were found (maybe none)
    std::vector<juce::int64> cuts;      // their frame numbers from the first picture, sorted

    Cues::HitList hits;                 // sorted by video time
    double streamerSeconds = Cues::defaultStreamerSeconds;
};

/** The most cuts kept with a project. */
constexpr size_t maxCuts = 100000;

/** The most sound tracks a saved choice may name. */
constexpr int maxSoundTracks = 64;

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
