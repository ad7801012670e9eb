#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/**
    Bounces made and movies checked by the ffmpeg command, for the tests of the movie export
    (in the plug-in's test program and in the host tests, which have their own JUCE).
*/
namespace ExportChecks
{
/** A bounce of clicks (2 ms of 3 kHz) at clickTimes(seconds) of its own time. */
struct Bounce
{
    const char* extension;   // ".wav", ".aiff", ".flac"
    const char* codec;       // ffmpeg's -c:a
    int sampleRate;
    double seconds;
    double timeReference;    // Broadcast WAV start on the host's timeline; negative: none
};

/** Makes (or finds) the bounce; File() when ffmpeg failed. */
juce::File makeBounce (const Bounce& bounce);

/** The click times of every bounce: every 0.7 s from 0.1 s on. */
std::vector<double> clickTimes (double seconds);

/** The MD5 of the file's picture stream, packet for packet, as ffmpeg copies it. */
juce::String pictureMd5 (const juce::File& movie);

/** The samples of one of the file's sound tracks (counted among sound tracks), as ffmpeg
    decodes it (edit lists applied), interleaved 32-bit at the track's own rate. */
std::vector<int32_t> soundSamples (const juce::File& file, int soundTrack, int& channels, int& rate);

/** Onsets of clicks in a sound track, mixed to mono at the given rate, in seconds. */
std::vector<double> clicksIn (const juce::File& file, int soundTrack, int rate);

/** A length in seconds as ffprobe tells it: of a stream ("v:0", "a:1") or, for "", the file. */
double secondsOf (const juce::File& file, const juce::String& stream);

/** Runs a command, gives its standard output; false when it fails. */
bool runCommand (const juce::StringArray& command, juce::MemoryBlock& output);
} // namespace ExportChecks
