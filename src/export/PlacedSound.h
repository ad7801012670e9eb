#pragma once

#include <juce_core/juce_core.h>

extern "C"
{
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

/**
    One sound track of a file laid on a movie's timeline: decoded, converted to what an encoder
    takes, with silence before it or its beginning cut off, and silence after it up to the
    movie's length. The score's bounce and, when the movie's container cannot carry it as it
    is, the video's own sound go through it.

    Thread rules: one thread at a time; it does nothing on its own.
*/
class PlacedSound
{
public:
    PlacedSound();
    ~PlacedSound();

    /** Opens the first sound track of a bounce (WAV, Broadcast WAV, AIFF, FLAC, ...). Returns
        the empty string, or why the file cannot be read. */
    juce::String openBounce (const juce::File& file);

    /** Opens the given sound track (counted among the sound tracks from 0) of a video file. */
    juce::String openVideoSound (const juce::File& file, int soundTrack);

    int sampleRate() const;
    const AVChannelLayout* layout() const;

    /** The Broadcast WAV time reference (the file's start on the host's timeline) in seconds;
        false when the file has none. */
    bool timeReference (double& seconds) const;

    /** How the samples come out: the encoder's format, rate and channels; lead samples of
        silence first (a negative lead cuts that many of the file's samples off), and samples
        up to total in all. Returns the empty string or what went wrong. */
    juce::String placeOn (AVSampleFormat format, int rate, const AVChannelLayout& channels, int64_t lead, int64_t total);

    /** Fills frame (its format, layout and nb_samples set, buffers allocated) with the next
        samples of the timeline; sets nb_samples to what it gave, 0 at the end. Returns 0 or a
        negative FFmpeg error. */
    int read (AVFrame& frame);

    /** Samples of the timeline given so far. */
    int64_t samplesGiven() const { return given; }

private:
    juce::String open (const juce::File& file, bool video, int soundTrack);
    int refill (int wanted);
    int convert (const AVFrame* input);

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    int stream = -1;
    int outputChannels = 0;
    AVSampleFormat outputFormat = AV_SAMPLE_FMT_NONE;
    int outputRate = 0;
    int64_t toSkip = 0;      // of the file's converted samples, still to cut off
    int64_t leadLeft = 0;    // of the silence before the file, still to give
    int64_t given = 0;
    int64_t total = 0;
    bool inputEnded = false;
    bool flushed = false;

    JUCE_DECLARE_NON_COPYABLE (PlacedSound)
};
