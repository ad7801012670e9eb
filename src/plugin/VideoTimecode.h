#pragma once

#include "plugin/Timecode.h"

/**
    How the plug-in counts a video's pictures and the host's times: by the file's own timecode
    when it has one (its start plus the pictures since the first, drop-frame when the file says
    so), and as plain time when it has none. Also the header's other readouts.

    Pure functions; safe on any thread.
*/
namespace VideoTimecode
{
/** What the header shows of the picture. */
enum class Readout
{
    timecode,
    feetAndFrames,  // 35 mm film: 16 frames a foot, counted from the first picture
    seconds
};

/** The picture's index at a video time: whole frames since the first picture, 0 for times before
    it or without a rate. */
juce::int64 frameIndex (double videoSeconds, double fps);

/** The timecode of the picture at videoSeconds: the file's start timecode plus the pictures
    since the first; Timecode::format of the time for a video without one. */
juce::String ofPicture (double videoSeconds, double fps, const Timecode::Start& start);

/** What a readout shows of the picture at videoSeconds. */
juce::String readout (Readout mode, double videoSeconds, double fps, const Timecode::Start& start);

/** The caption's word for a readout: "TIMECODE", "FEET+FRAMES" or "SECONDS". */
juce::String readoutCaption (Readout mode);

/** A host time counted as the video counts: whole frames of its rate, labelled as its own
    timecode labels them (drop-frame for a drop-frame file); Timecode::format of the time for a
    video without a timecode. */
juce::String ofHostTime (double hostSeconds, double fps, const Timecode::Start& start);

/** Typed host time back to seconds. For a video with a timecode, fields are counted as its
    labels ([[[H:]M:]S:]F, drop-frame as the file counts); other text, and every text for a
    video without one, is read as [[[H:]M:]S:]F or plain seconds (Timecode-free fallback). */
double parseHostTime (const juce::String& text, double fps, const Timecode::Start& start);

/** The host time at which the first picture sits when the video is spotted to its own
    timecode: its start frames over the frame rate (0 without a timecode or a rate). */
double spotSeconds (double fps, const Timecode::Start& start);

/** [[[H:]M:]S:]F with F in frames (the rightmost field is always frames), or plain seconds. */
double parseFields (const juce::String& text, double fps);
} // namespace VideoTimecode
