#pragma once

#include "cues/Hits.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

/**
    Where the cues of a hit are on a picture, from that picture's own frame number and never
    from a clock, so that a stepped, scrubbed or played picture shows the same cue.

    Pure functions; safe on any thread.
*/
namespace CueGeometry
{
/** The host's tempo, or 120 BPM when it gives none (0, negative, not a number). */
double tempoOr120 (double bpm);

/** How far a streamer has crossed the picture on picture frame: 0 at the left edge streamerSeconds
    before the hit, 1 on the hit's picture; nothing before it enters and after the hit. */
std::optional<double> streamerTravel (juce::int64 frame, juce::int64 hitFrame, double fps, double streamerSeconds);

/** A punch shows on its own picture and the next. */
bool punchShows (juce::int64 frame, juce::int64 punchFrame);

/** The picture of a flutter's punch, counted back from the last (index 0, on the hit) one beat
    each: the picture on show at that beat. */
juce::int64 flutterFrame (juce::int64 hitFrame, int index, double fps, double bpm);

/** Whether one of a flutter's count punches shows on picture frame. */
bool flutterShows (juce::int64 frame, juce::int64 hitFrame, int count, double fps, double bpm);

/** The frames before a hit in which any of its cues can show (the streamer's or the longest
    flutter's lead). */
juce::int64 leadFrames (double fps, double streamerSeconds, double bpm);

/** The streamer's width on a picture: a few pixels, growing with the picture (at least 2). */
float streamerWidth (juce::Rectangle<float> picture);

/** The streamer bar: full picture height, its left edge on the picture's left edge at travel 0
    and its right edge on the picture's right edge at travel 1. */
juce::Rectangle<float> streamerBar (double travel, juce::Rectangle<float> picture);

/** The punch: a disc a sixth of the picture's height across, centred on it. */
juce::Rectangle<float> punchDisc (juce::Rectangle<float> picture);

/** What one picture shows of a set of hits. Fixed size: working it out allocates nothing. */
struct Shapes
{
    static constexpr int maxStreamers = 4;

    struct Streamer
    {
        double travel = 0.0;
        juce::Colour colour;
    };

    Streamer streamers[maxStreamers];
    int numStreamers = 0;
    bool punch = false;
    juce::Colour punchColour;
};

/** A hit ready for drawing: its picture, kind and colour. */
struct PlacedHit
{
    juce::int64 frame = 0;
    Cues::Kind kind = Cues::Kind::streamerAndPunch;
    juce::Colour colour;
};

/** The cues on picture frame of hits (sorted by frame). Of streamers crossing at once, those of
    the nearest hits are kept; of punches at once, the nearest hit's colour shows. */
Shapes shapesOn (juce::int64 frame, const PlacedHit* hits, size_t numHits, double fps, double streamerSeconds, double bpm);
} // namespace CueGeometry
