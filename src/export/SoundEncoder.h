#pragma once

#include "export/PlacedSound.h"

#include <juce_core/juce_core.h>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

/**
    One sound track of the movie being written: a PlacedSound encoded as 24-bit PCM or as AAC
    at 320 kb/s, its packets handed to the muxer in time with the picture's.

    The AAC encoder starts each track with its priming delay: its first packet's time is below
    0 by initial_padding samples, which the muxer writes as an edit list, so that players start
    with the first real sample where it belongs.

    Thread rules: the exporting thread only.
*/
class SoundEncoder
{
public:
    enum class Kind
    {
        pcm24,
        aac320
    };

    SoundEncoder();
    ~SoundEncoder();

    /** Makes the encoder and the movie's stream for sound (already opened, not yet placed),
        which is then placed at lead samples of the movie's timeline, seconds long. Call before
        the movie's header is written. Returns the empty string or what went wrong. */
    juce::String open (Kind kind, AVFormatContext& movie, PlacedSound& sound, double lead, double seconds);

    /** Encodes and writes what lies before the given time of the movie. Returns 0 or a negative
        FFmpeg error. */
    int writeUntil (double seconds);

    /** Encodes and writes the rest, the encoder's held-back packets included. */
    int finish();

    AVStream* stream() const { return out; }

private:
    int encode (const AVFrame* frame);

    AVFormatContext* movie = nullptr;
    PlacedSound* source = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* out = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int frameSamples = 0;
    int64_t nextSample = 0;
    bool ended = false;

    JUCE_DECLARE_NON_COPYABLE (SoundEncoder)
};
