#pragma once

#include "engine/ffmpeg/SampleBuffer.h"
#include "engine/ffmpeg/MediaFileOpen.h"
#include "engine/ffmpeg/PlayerTestHook.h"

#include <utility>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>

/**
    The sound track of one file, decoded on demand to float stereo at the track's own rate into
    a buffer indexed by sample (sample index = media seconds × sampleRate, from the file's own
    timestamps, so codec priming and edit lists do not shift it).

    Thread rules: one thread only (the sound thread), which also opens it. quit, set from any
    thread, makes blocking reads and decoding give up.
*/
class SoundtrackDecoder
{
public:
    SoundtrackDecoder (const juce::String& filePath, int stream, const std::atomic<bool>& shouldQuit)
        : path (filePath), streamIndex (stream), quit (shouldQuit)
    {
    }

    ~SoundtrackDecoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        swr_free (&resampler);
        avcodec_free_context (&decoder);
        avformat_close_input (&format);
    }

    /** Opens the file and its sound track's decoder; false when either cannot be had. */
    bool open()
    {
        format = avformat_alloc_context();
        packet = av_packet_alloc();
        frame = av_frame_alloc();

        if (format == nullptr || packet == nullptr || frame == nullptr)
            return false;

        format->interrupt_callback.callback = [] (void* opaque) { return static_cast<SoundtrackDecoder*> (opaque)->quit.load() ? 1 : 0; };
        format->interrupt_callback.opaque = this;

        if (MediaFileOpen::open (&format, path) < 0)
        {
            format = nullptr;
            return false;
        }

        if (avformat_find_stream_info (format, nullptr) < 0 || streamIndex < 0
            || streamIndex >= (int) format->nb_streams)
            return false;

        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        const auto* stream = format->streams[streamIndex];
        const auto* codec = avcodec_find_decoder (stream->codecpar->codec_id);

        if (codec == nullptr || (decoder = avcodec_alloc_context3 (codec)) == nullptr
            || avcodec_parameters_to_context (decoder, stream->codecpar) < 0)
            return false;

        decoder->pkt_timebase = stream->time_base;

        if (avcodec_open2 (decoder, codec, nullptr) < 0 || decoder->sample_rate <= 0)
            return false;

        timeBase = stream->time_base;
        sampleRate = decoder->sample_rate;
        return true;
    }

    /** Moves the decoder so that sample index target comes out next. */
    void seekDecoder (int64_t target)
    {
        // Start a little early: the first packets after a seek lack their predecessors' overlap.
        const auto from = target - sampleRate / 5;
        const auto ts = av_rescale_q (std::max<int64_t> (0, from), AVRational { 1, sampleRate }, timeBase);

        if (av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);

        avcodec_flush_buffers (decoder);

        if (resampler != nullptr)
        {
            swr_close (resampler);
            swr_init (resampler);
        }

        decoded.reset (target);
        anchorPending = true;
        demuxEnded = false;
        decoderEnded = false;
        soughtFor = target;
    }

    bool makeResampler (const AVFrame& input)
    {
        swr_free (&resampler);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout inputLayout {};

        if (input.ch_layout.nb_channels > 0)
            av_channel_layout_copy (&inputLayout, &input.ch_layout);
        else
            av_channel_layout_default (&inputLayout, std::max (1, decoder->ch_layout.nb_channels));

        const auto status = swr_alloc_set_opts2 (&resampler, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate, &inputLayout,
                                                 (AVSampleFormat) input.format, input.sample_rate, 0, nullptr);
        const auto mono = inputLayout.nb_channels == 1;
        av_channel_layout_uninit (&inputLayout);
        resamplerFormat = input.format;
        resamplerRate = input.sample_rate;
        resamplerChannels = input.ch_layout.nb_channels;

        if (status < 0 || resampler == nullptr)
            return false;

        // Down to stereo as mixes are folded down: centre and surrounds 3 dB down, the LFE
        // left out, nothing scaled to fit (the samples are float). A mono track is heard at
        // its own level on both sides.
        av_opt_set_double (resampler, "center_mix_level", M_SQRT1_2, 0);
        av_opt_set_double (resampler, "surround_mix_level", M_SQRT1_2, 0);
        av_opt_set_double (resampler, "lfe_mix_level", 0.0, 0);

        if (mono)
        {
            const double bothSides[] = { 1.0, 1.0 };
            swr_set_matrix (resampler, bothSides, 1);
        }

        return swr_init (resampler) >= 0;
    }

    void takeDecodedFrame()
    {
        if (resampler == nullptr || frame->format != resamplerFormat || frame->sample_rate != resamplerRate
            || frame->ch_layout.nb_channels != resamplerChannels)
            if (! makeResampler (*frame))
                return;

        const auto pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;

        if (anchorPending)
        {
            if (pts == AV_NOPTS_VALUE)
                return;

            // The file's timestamps may be anything; sample indices stay far enough inside int64_t
            // that sums and differences of them cannot overflow.
            constexpr auto farthest = (int64_t) 1 << 62;
            decoded.reset (juce::jlimit (-farthest, farthest,
                                         av_rescale_q_rnd (pts, timeBase, AVRational { 1, sampleRate },
                                                           (AVRounding) (AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX))));
            anchorPending = false;
        }

        const auto room = swr_get_out_samples (resampler, frame->nb_samples);

        if (room <= 0)
            return;

        float* tail[2] {};
        decoded.reserveTail (room, tail);
        auto* out = reinterpret_cast<uint8_t**> (tail);
        const auto made = swr_convert (resampler, out, room, const_cast<const uint8_t**> (frame->extended_data),
                                       frame->nb_samples);

        if (made > 0)
            decoded.commit (made);

        // Before the target: decoded only to prime the decoder.
        decoded.dropBefore (soughtFor);
    }

    /** Decodes one packet's worth; false once the track has ended. */
    bool decodeMore()
    {
        for (;;)
        {
            if (quit)
                return false;

            const auto received = avcodec_receive_frame (decoder, frame);

            if (received == 0)
            {
                takeDecodedFrame();
                av_frame_unref (frame);
                continue;
            }

            if (received == AVERROR_EOF || received != AVERROR (EAGAIN))
            {
                decoderEnded = true;
                return false;
            }

            if (demuxEnded)
            {
                decoderEnded = true;
                return false;
            }

            const auto failure = hook.failedRead();
            const auto read = failure < 0 ? failure : av_read_frame (format, packet);

            if (read == AVERROR (EAGAIN))
                continue;

            // A read that fails (a network drive dropping) is not the end of the track: the
            // next look reads again from a seek to where the sound is wanted.
            if (read < 0 && read != AVERROR_EOF && ! quit)
            {
                readFailed = true;
                return false;
            }

            if (read < 0)
            {
                demuxEnded = true;
                avcodec_send_packet (decoder, nullptr);
                continue;
            }

            if (packet->stream_index == streamIndex)
                avcodec_send_packet (decoder, packet);

            av_packet_unref (packet);
            return true;
        }
    }

    /** Makes the decoded buffer start at from and reach at least to (unless the track ends). */
    void ensureDecoded (int64_t from, int64_t to)
    {
        // Forward by a little: decode on and drop. Backward or far: seek.
        const auto nearby = from >= soughtFor && from <= std::max (decoded.end(), soughtFor) + sampleRate / 2;

        if (! nearby || std::exchange (readFailed, false))
            seekDecoder (from);

        soughtFor = std::max (soughtFor, from);
        decoded.dropBefore (from);

        while (decoded.end() < to && ! decoderEnded && decodeMore())
        {
        }
    }

    int sampleRate = 0;
    SampleBuffer decoded;
    bool decoderEnded = false;
    PlayerTestHook hook;   // for tests: set before the sound thread starts

    SoundtrackDecoder (const SoundtrackDecoder&) = delete;
    SoundtrackDecoder& operator= (const SoundtrackDecoder&) = delete;

private:
    const juce::String path;
    const int streamIndex;
    const std::atomic<bool>& quit;

    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerFormat = -1, resamplerRate = 0, resamplerChannels = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVRational timeBase { 1, 1 };

    bool anchorPending = true;
    bool demuxEnded = false;
    bool readFailed = false;
    int64_t soughtFor = 0;
};
