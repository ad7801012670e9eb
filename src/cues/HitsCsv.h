#pragma once

#include "cues/Hits.h"
#include "plugin/Timecode.h"
#include "plugin/TransportSync.h"

/**
    Hits as CSV, for spotting lists made elsewhere and for handing hits on: one line a hit with
    its timecode (as the header counts it), its seconds on the host's timeline (through the lock
    point), its name, its kind and its colour, under a line of column names. Pure functions;
    safe on any thread.
*/
namespace HitsCsv
{
juce::String write (const Cues::HitList& hits, double fps, const Timecode::Start& start, const LockAnchor& anchor);

struct ReadResult
{
    int added = 0;
    int merged = 0;     // on the picture of a hit already there
    int refused = 0;    // lines that name no time on the video
};

/** Merges the hits of text into hits, by picture. A line's timecode decides its time; without
    one, its host seconds do. Lines with neither, and the column names, are skipped. */
ReadResult read (const juce::String& text, Cues::HitList& hits, double fps, const Timecode::Start& start,
                 const LockAnchor& anchor, double duration);

/** One CSV line split into its fields: quotes around a field keep its commas, "" is a quote. */
juce::StringArray fieldsOf (const juce::String& line);
} // namespace HitsCsv
