#pragma once

#include <cstdint>

/**
    A diagnostics record of when pictures reached the screen: the steady-clock time of every
    picture a view paints for the first time, kept in a fixed ring of the last 16384. The
    product never reads it; the display benchmark does, through the two exported C functions
    below, after the host has loaded the bundle. There is one ring for the whole process,
    shared by every view of every instance.

    Thread rules: notePresented is called on the message thread only (the one writer); read and
    reset may be called on any thread. Nothing here locks or allocates: the ring's slots and its
    counters are atomics. A reader that races a writer lapping the ring can see a slot already
    overwritten by a newer time, which a reader that reads at least every 16384 pictures never
    meets.
*/
namespace PresentationLog
{
/** Records now as the time the picture with this serial number reached the screen, unless it
    is the picture recorded last (a repaint of the same picture). Serial 0 is no picture. */
void notePresented (uint64_t serial);

/** Copies the times recorded since the last reset (at most the newest 16384), oldest first, in
    seconds of std::chrono::steady_clock, up to capacity of them; returns how many it copied. */
int read (double* timesSeconds, int capacity);

/** Forgets the times recorded so far. */
void reset();
} // namespace PresentationLog

// For a host process that loaded the bundle: dlsym finds these by name.
extern "C"
{
__attribute__ ((visibility ("default"))) int tessarine_presentation_log (double* timesSeconds, int capacity);
__attribute__ ((visibility ("default"))) void tessarine_presentation_log_reset();
}
