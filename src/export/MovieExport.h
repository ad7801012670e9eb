#pragma once

#include "plugin/TransportSync.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>

/**
    Writes a new movie: the video's own picture, copied packet for packet, with the score (an
    audio file the DAW bounced) laid where the host played it, and optionally the video's own
    sound as a second track.

    The bounce's start on the host's timeline is the time the user typed, else its Broadcast
    WAV time reference, else the video's start; through the lock point it becomes a time in the
    video. Sound before the first picture is cut off, a gap is filled with silence, and the
    sound track is as long as the video. A .mov gets 24-bit PCM, an .mp4 or .m4v AAC at
    320 kb/s with the encoder's priming delay written in the file (an edit list).

    The movie is written under a temporary name next to the destination and renamed at the
    end: a cancelled or failed export leaves nothing behind.

    Thread rules: run blocks its caller (never the message or the audio thread) until the movie
    is written; Control is shared with the threads that watch and cancel it. The functions
    touch nothing of the plug-in's but the files they are given.
*/
namespace MovieExport
{
struct Request
{
    juce::File video;
    juce::File score;                     // WAV, Broadcast WAV, AIFF, FLAC, ...
    juce::File destination;               // .mov, .mp4 or .m4v
    LockAnchor lock;                      // the lock point in force
    std::optional<double> typedStart;     // the bounce's start on the host's timeline, typed
    int keptSoundTrack = -1;              // the video's sound track kept as a second one; -1 none
};

/** Shared between the exporting thread and those that watch it. */
struct Control
{
    std::atomic<bool> cancel { false };
    std::atomic<double> progress { 0.0 };   // 0 to 1

    /** Called on the exporting thread with each new progress value; may be empty. */
    std::function<void (double)> onProgress;
};

enum class Status
{
    written,
    cancelled,
    failed
};

struct Outcome
{
    Status status = Status::failed;
    juce::String message;   // one line for the user: what was written, or what went wrong
};

/** Exports as the request says; the outcome says how it ended. Throws nothing. */
Outcome run (const Request& request, Control& control);

/** The extensions a movie may be written with. */
bool isMovieName (const juce::File& destination);

/** The bounce's Broadcast WAV time reference in seconds on the host's timeline; false when it
    has none or cannot be read. */
bool timeReferenceOf (const juce::File& score, double& seconds);

/** Where the bounce's first sample lands in the video, in seconds (negative: before the first
    picture), for a bounce whose start on the host's timeline is hostStart. */
inline double videoTimeOf (double hostStart, const LockAnchor& lock)
{
    return hostStart - lock.hostTime + lock.videoTime;
}
} // namespace MovieExport
