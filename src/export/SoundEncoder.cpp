/*
 * Encodes one PlacedSound into a sound stream of a movie being written. open picks the rate and
 * layout, opens the encoder, adds the stream and places the sound in the encoder's format.
 * writeUntil pulls frame-sized chunks up to a given time, so sound can be written in step with the
 * picture. finish writes the rest and flushes the encoder. encode rescales each packet to the
 * stream's time base and hands it to av_interleaved_write_frame.
 */
#include "export/SoundEncoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

namespace
{
constexpr int pcmFrameSamples = 4096;
constexpr int64_t aacBitRate = 320000;
constexpr int fallbackRate = 48000;

bool rateSupported (const AVCodec& codec, int rate)
{
    // A codec that lists no rates is taken to accept any.
    if (codec.supported_samplerates == nullptr)
        return true;

    for (auto* r = codec.supported_samplerates; *r != 0; ++r)
        if (*r == rate)
            return true;

    return false;
}

/** The file's own channels where the encoder takes them; stereo otherwise. */
void chooseLayout (const AVCodec& codec, const AVChannelLayout& file, AVChannelLayout& chosen)
{
    // Up to 8 channels go through as they are (a frame has 8 planes at most).
    bool taken = file.nb_channels <= 2 || (file.nb_channels <= AV_NUM_DATA_POINTERS && codec.ch_layouts == nullptr);

    for (auto* l = codec.ch_layouts; ! taken && l != nullptr && l->nb_channels != 0; ++l)
        taken = av_channel_layout_compare (l, &file) == 0;

    if (taken)
        av_channel_layout_copy (&chosen, &file);
    else
        av_channel_layout_default (&chosen, 2);
}
} // namespace

SoundEncoder::SoundEncoder() = default;

SoundEncoder::~SoundEncoder()
{
    av_packet_free (&packet);
    av_frame_free (&frame);
    avcodec_free_context (&encoder);
}

juce::String SoundEncoder::open (Kind kind, AVFormatContext& movieContext, PlacedSound& sound, double lead, double seconds)
{
    movie = &movieContext;
    source = &sound;

    const auto* codec = avcodec_find_encoder (kind == Kind::pcm24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_AAC);
    encoder = codec != nullptr ? avcodec_alloc_context3 (codec) : nullptr;
    packet = av_packet_alloc();
    frame = av_frame_alloc();

    if (codec == nullptr)
        return "this build of FFmpeg has no encoder for the sound";

    if (encoder == nullptr || packet == nullptr || frame == nullptr)
        throw std::bad_alloc();

    // If the encoder rejects the file's rate, 48000 is used and the PlacedSound resamples to it.
    const auto rate = rateSupported (*codec, sound.sampleRate()) ? sound.sampleRate() : fallbackRate;
    chooseLayout (*codec, *sound.layout(), encoder->ch_layout);
    encoder->sample_rate = rate;
    encoder->time_base = { 1, rate };
    encoder->sample_fmt = kind == Kind::pcm24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_FLTP;

    if (kind == Kind::aac320)
        encoder->bit_rate = aacBitRate;

    if ((movie->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (avcodec_open2 (encoder, codec, nullptr) < 0)
        return "the sound encoder did not start";

    out = avformat_new_stream (movie, nullptr);

    if (out == nullptr || avcodec_parameters_from_context (out->codecpar, encoder) < 0)
        throw std::bad_alloc();

    out->time_base = encoder->time_base;
    // An encoder with a fixed frame_size gets frames of exactly that size; PCM reports none, so
    // 4096 is used.
    frameSamples = encoder->frame_size > 0 ? encoder->frame_size : pcmFrameSamples;

    // At 48000 Hz, a lead of 0.5 s becomes 24000 samples of silence, and -0.5 s cuts 24000 samples
    // off the file's start.
    const auto problem = sound.placeOn (encoder->sample_fmt, rate, encoder->ch_layout, std::llround (lead * rate),
                                        std::llround (seconds * rate));

    if (problem.isNotEmpty())
        return problem;

    frame->format = encoder->sample_fmt;
    frame->sample_rate = rate;
    frame->nb_samples = frameSamples;

    if (av_channel_layout_copy (&frame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer (frame, 0) < 0)
        throw std::bad_alloc();

    return {};
}

int SoundEncoder::writeUntil (double seconds)
{
    const auto until = std::llround (seconds * encoder->sample_rate);

    while (! ended && nextSample < until)
    {
        // The encoder may still hold the buffers from the last send, so they are made writable
        // before reuse.
        if (const auto status = av_frame_make_writable (frame); status < 0)
            return status;

        frame->nb_samples = frameSamples;

        if (const auto status = source->read (*frame); status < 0)
            return status;

        if (frame->nb_samples == 0)
        {
            ended = true;
            break;
        }

        // pts counts samples in the 1/rate time base: after two 1024-sample frames, the next
        // starts at 2048.
        frame->pts = nextSample;
        nextSample += frame->nb_samples;

        if (const auto status = encode (frame); status < 0)
            return status;
    }

    return 0;
}

int SoundEncoder::finish()
{
    // Past any movie's end: the placed sound stops at the movie's length.
    if (const auto status = writeUntil (1.0e9); status < 0)
        return status;

    return encode (nullptr);
}

int SoundEncoder::encode (const AVFrame* input)
{
    auto status = avcodec_send_frame (encoder, input);

    while (status >= 0)
    {
        status = avcodec_receive_packet (encoder, packet);

        // EAGAIN means the encoder wants more input, and EOF follows a null flush; neither is an
        // error.
        if (status == AVERROR (EAGAIN) || status == AVERROR_EOF)
            return 0;

        if (status < 0)
            break;

        av_packet_rescale_ts (packet, encoder->time_base, out->time_base);
        packet->stream_index = out->index;
        status = av_interleaved_write_frame (movie, packet);
    }

    return status;
}
