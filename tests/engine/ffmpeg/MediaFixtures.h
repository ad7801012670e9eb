#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/**
    Small test videos made by the ffmpeg command. Each picture carries its frame number as a
    bar code: band b (20 pixels wide, counted from the left of a 320 pixel wide picture) is
    bright when bit b of the frame number is set. Sound tracks carry 2 ms clicks of a 3 kHz
    tone every half second from 0.25 s on, or a steady 1 kHz tone.

    Files are kept in a folder of the system's temporary directory, named by a hash of the
    command, so that the test processes of one run make each file only once.
*/
namespace MediaFixtures
{
struct Video
{
    const char* name;
    const char* extension;      // ".mov", ".mp4" or ".m4v"
    const char* videoCodec;     // ffmpeg arguments after -c:v
    int rateNum, rateDen;       // frames per second as a fraction
    const char* sound;          // "aac", "pcm" or "" for none
    int sampleRate;
    double seconds;

    double fps() const { return (double) rateNum / rateDen; }
};

enum class Sound
{
    clicks,
    tone
};

/** Makes (or finds) the file; an empty File when ffmpeg failed. */
juce::File make (const Video& video, Sound sound = Sound::clicks);

/** Files whose timestamps no sane muxer writes, made in folder from source (a file with
    picture and sound): fragments whose decode times sit just below the positive end of int64_t,
    at 2^62, or at its negative end, and stream time bases of one second and of 1/2147483647 s. A player
    may load or refuse each, but no arithmetic on their timestamps may overflow. A file ffmpeg
    could not make is left out. */
std::vector<juce::File> hostileTimestamps (const juce::File& source, const juce::File& folder);

/** Files no player should take, made in folder from source (a file with picture and sound):
    zero bytes, an .mp4 cut before its index, random bytes, text named .m4v, a folder named
    x.mov, sound only, sound with cover art, a picture 8200 pixels wide, one labelled
    16384 × 16384, an MPEG transport stream named .mov, a playlist named .m4v that lists source,
    and a file that does not exist (the last). A file ffmpeg could not make
    is an empty File. */
std::vector<juce::File> badFiles (const juce::File& source, const juce::File& folder);

/** Runs ffmpeg with the arguments, writing the output path last; false when it fails. */
bool runFfmpeg (const juce::StringArray& arguments, const juce::File& output);

/** The folder the fixtures live in. */
juce::File folder();

/** A picture as the ffmpeg command decodes a file: its time and the frame number in its bar code. */
struct ReferenceFrame
{
    double time;
    int frame;
};

/** Every picture of the file's video as the ffmpeg command decodes it (edit lists applied, in
    presentation order, each at its own time); empty when ffmpeg failed. Pictures must be
    320 × 180 or scale to it. */
std::vector<ReferenceFrame> referenceFrames (const juce::File& file);

/** Start times in seconds of the clicks in the file's sound as the ffmpeg command decodes it
    (edit lists applied), at the given sample rate; empty when ffmpeg failed. */
std::vector<double> referenceClicks (const juce::File& file, int sampleRate);

/** The frame number in a picture's bar code. */
int frameNumberIn (const juce::Image& image);

/** Start times in seconds of the clicks in a stretch of samples. */
std::vector<double> clickOnsets (const float* samples, int count, double sampleRate);

constexpr double firstClick = 0.25;
constexpr double clickSpacing = 0.5;
} // namespace MediaFixtures
