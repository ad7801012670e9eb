#pragma once

#include <cstdint>

/**
    A diagnostics record of the cues laid over each picture a display showed: the picture's
    frame number and where its streamer and punch went. The product never reads it; the hosted
    tests do, through the exported C functions below, after the host has loaded the bundle. One
    ring of the last 4096 pictures for the whole process.

    Thread rules: message thread only (the one writer, and the host's readers, which run in the
    same process on the same thread).
*/
struct CueLogEntry
{
    double videoTime = 0.0;       // the picture's time on the video
    int64_t frame = 0;            // its frame number
    int pictureX = 0, pictureY = 0, pictureWidth = 0, pictureHeight = 0;   // in the view, logical pixels
    int streamerX = 0, streamerWidth = 0;   // the first streamer; width 0 for none
    int punchX = 0, punchWidth = 0;         // width 0 for none
};

namespace CueLog
{
void note (const CueLogEntry& entry);
} // namespace CueLog

extern "C"
{
/** Copies the entries since the last reset, oldest first, up to capacity; returns how many. */
__attribute__ ((visibility ("default"))) int tessarine_cue_log (CueLogEntry* entries, int capacity);
__attribute__ ((visibility ("default"))) void tessarine_cue_log_reset();
}
