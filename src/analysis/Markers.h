#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    Markers for a DAW to import: points on the host's timeline (cuts, hits) as a Standard MIDI
    File of marker events, or as CSV.

    Pure functions; safe on any thread.
*/
namespace Markers
{
struct Marker
{
    double hostSeconds = 0.0;   // where it sits on the host's timeline
    juce::String timecode;      // as the plug-in counts the video
    juce::String kind;          // "cut", "hit", ...
    juce::String name;
};

/** Ticks per quarter note of the MIDI file: at its 120 BPM a tick is about half a millisecond. */
constexpr int ticksPerQuarter = 960;

/** A format 1 MIDI file: a tempo of 120 BPM, and one marker event (its name, or its kind and
    timecode) per marker at its host time, rounded to the nearest tick. Markers before host
    time 0 cannot be placed and are left out. */
juce::MemoryBlock midiFile (std::vector<Marker> markers);

/** "timecode,host seconds,kind,name" lines under that header, fields quoted where needed. */
juce::String csv (std::vector<Marker> markers);

/** Writes markers to a .mid or .csv file (by its extension), through a temporary file beside
    it; an empty string on success, else what went wrong. */
juce::String write (const std::vector<Marker>& markers, const juce::File& file);
} // namespace Markers
