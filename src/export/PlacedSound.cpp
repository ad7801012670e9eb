/*
 * Decodes one audio stream of a file and lays it on a timeline of fixed length in an encoder's
 * format. open picks the stream and opens its decoder. placeOn then sets up the resampler, the
 * FIFO and the counts of leading silence and skipped samples. read fills each frame first with
 * leftover leading silence, then from the FIFO, then with trailing silence until total samples are
 * given. refill decodes packets into the FIFO through convert, which first drops the toSkip
 * samples at the file's start.
 */
#include "export/PlacedSound.h"

#include "engine/ffmpeg/MediaFileOpen.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cinttypes>

namespace
{
// What a bounce may be: the sound files FFmpeg reads, from the local disk only.
constexpr const char* bounceDemuxers = "wav,w64,aiff,flac,caf";

/** Pointers into a frame's (or buffers') samples, offset by a number of samples. */
void offsetPointers (uint8_t* const* data, AVSampleFormat format, int channels, int offset, uint8_t** pointers)
{
    const auto bytes = av_get_bytes_per_sample (format);

    // Planar formats keep one plane per channel, so the offset is samples times bytes. Interleaved
    // formats keep every channel in data[0], so the channel count multiplies in too: S32 stereo at
    // offset 100 is 800 bytes in.
    if (av_sample_fmt_is_planar (format))
    {
        for (int c = 0; c < channels; ++c)
            pointers[c] = data[c] + (size_t) offset * (size_t) bytes;
    }
    else
    {
        pointers[0] = data[0] + (size_t) offset * (size_t) bytes * (size_t) channels;
    }
}
} // namespace

PlacedSound::PlacedSound() = default;

PlacedSound::~PlacedSound()
{
    if (fifo != nullptr)
        av_audio_fifo_free (fifo);

    swr_free (&resampler);
    av_frame_free (&decoded);
    av_packet_free (&packet);
    avcodec_free_context (&decoder);
    avformat_close_input (&format);
}

juce::String PlacedSound::openBounce (const juce::File& file)
{
    return open (file, false, 0);
}

juce::String PlacedSound::openVideoSound (const juce::File& file, int soundTrack)
{
    return open (file, true, soundTrack);
}

juce::String PlacedSound::open (const juce::File& file, bool video, int soundTrack)
{
    if (! file.existsAsFile())
        return "it does not exist";

    int status = 0;

    if (video)
    {
        // Video files go through MediaFileOpen. Bounces are opened with whitelists, so only the
        // demuxers in bounceDemuxers and only local files are accepted.
        status = MediaFileOpen::open (&format, file.getFullPathName());
    }
    else
    {
        AVDictionary* options = nullptr;
        av_dict_set (&options, "format_whitelist", bounceDemuxers, 0);
        av_dict_set (&options, "protocol_whitelist", "file", 0);
        status = avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, &options);
        av_dict_free (&options);
    }

    if (status < 0 || avformat_find_stream_info (format, nullptr) < 0)
        return "it is not a sound file FFmpeg reads";

    // sounds counts audio streams only and is compared before it increments. With streams video,
    // audio, audio, a soundTrack of 1 picks index 2. A soundTrack past the last one, or negative,
    // leaves stream at -1.
    for (unsigned i = 0, sounds = 0; i < format->nb_streams; ++i)
    {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (int) sounds++ == soundTrack)
        {
            stream = (int) i;
            break;
        }
    }

    if (stream < 0)
        return "it has no sound";

    const auto* parameters = format->streams[stream]->codecpar;
    const auto* codec = avcodec_find_decoder (parameters->codec_id);
    decoder = avcodec_alloc_context3 (codec);

    if (codec == nullptr || decoder == nullptr || avcodec_parameters_to_context (decoder, parameters) < 0
        || avcodec_open2 (decoder, codec, nullptr) < 0 || decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
        return "its sound cannot be decoded";

    // A layout the file does not name is taken as the usual one for its number of channels.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    {
        const auto channels = decoder->ch_layout.nb_channels;
        av_channel_layout_uninit (&decoder->ch_layout);
        av_channel_layout_default (&decoder->ch_layout, channels);
    }

    packet = av_packet_alloc();
    decoded = av_frame_alloc();

    if (packet == nullptr || decoded == nullptr)
        throw std::bad_alloc();

    return {};
}

int PlacedSound::sampleRate() const
{
    return decoder != nullptr ? decoder->sample_rate : 0;
}

const AVChannelLayout* PlacedSound::layout() const
{
    return decoder != nullptr ? &decoder->ch_layout : nullptr;
}

bool PlacedSound::timeReference (double& seconds) const
{
    // The wav demuxer gives the bext chunk's TimeReference (samples since midnight) as text.
    const auto* entry = format != nullptr ? av_dict_get (format->metadata, "time_reference", nullptr, 0) : nullptr;

    if (entry == nullptr || stream < 0 || format->streams[stream]->codecpar->sample_rate <= 0)
        return false;

    uint64_t samples = 0;

    // Parsed as an unsigned 64-bit count: 172800000 samples at 48000 Hz gives 3600 seconds.
    if (std::sscanf (entry->value, "%" SCNu64, &samples) != 1)
        return false;

    seconds = (double) samples / format->streams[stream]->codecpar->sample_rate;
    return true;
}

juce::String PlacedSound::placeOn (AVSampleFormat sampleFormat, int rate, const AVChannelLayout& channels, int64_t lead, int64_t totalSamples)
{
    if (decoder == nullptr)
        return "it is not open";

    // FFmpeg 5.1 takes the output layout by a pointer to non-const; it only reads it.
    const auto status = swr_alloc_set_opts2 (&resampler, const_cast<AVChannelLayout*> (&channels), sampleFormat, rate, &decoder->ch_layout,
                                             decoder->sample_fmt, decoder->sample_rate, 0, nullptr);

    if (status < 0 || swr_init (resampler) < 0)
        return "its sound cannot be converted";

    outputFormat = sampleFormat;
    outputRate = rate;
    outputChannels = channels.nb_channels;
    // 8192 is only the starting capacity; av_audio_fifo_write grows the FIFO as needed.
    fifo = av_audio_fifo_alloc (sampleFormat, outputChannels, 8192);

    if (fifo == nullptr)
        throw std::bad_alloc();

    // Lead is in output-rate samples, so trimming happens after resampling. Lead 4800 gives
    // leadLeft 4800 and toSkip 0, while lead -4800 gives leadLeft 0 and toSkip 4800.
    leadLeft = std::max<int64_t> (lead, 0);
    toSkip = std::max<int64_t> (-lead, 0);
    total = totalSamples;
    return {};
}

int PlacedSound::read (AVFrame& frame)
{
    // The frame's capacity is clipped to what the timeline still owes. With total 10000, given
    // 8192 and capacity 4096, wanted is 1808, and the next call gets 0, which marks the end.
    const auto wanted = (int) std::min<int64_t> (frame.nb_samples, total - given);

    if (wanted <= 0)
    {
        frame.nb_samples = 0;
        return 0;
    }

    uint8_t* at[AV_NUM_DATA_POINTERS] = {};
    // With leadLeft 1000 and wanted 4096, the first 1000 samples are silent and the file fills the
    // other 3096.
    const auto silence = (int) std::min<int64_t> (wanted, leadLeft);

    if (silence > 0)
        av_samples_set_silence (frame.extended_data, 0, silence, outputChannels, outputFormat);

    leadLeft -= silence;
    auto filled = silence;

    if (filled < wanted)
    {
        if (const auto status = refill (wanted - filled); status < 0)
            return status;

        // Once the file is drained, refill can return with fewer samples than asked for. The FIFO
        // read therefore takes what there is and starts after the silence already written.
        const auto fromFile = std::min (wanted - filled, av_audio_fifo_size (fifo));
        offsetPointers (frame.extended_data, outputFormat, outputChannels, filled, at);

        if (fromFile > 0 && av_audio_fifo_read (fifo, reinterpret_cast<void**> (at), fromFile) != fromFile)
            return AVERROR_BUG;

        filled += fromFile;
    }

    // After the file's end, silence up to the movie's.
    if (filled < wanted)
        av_samples_set_silence (frame.extended_data, filled, wanted - filled, outputChannels, outputFormat);

    frame.nb_samples = wanted;
    given += wanted;
    return 0;
}

int PlacedSound::refill (int wanted)
{
    // Each pass reads at most one packet, then takes every frame the decoder has ready. The loop
    // stops when the FIFO holds wanted samples or decoder and resampler are both drained.
    while (av_audio_fifo_size (fifo) < wanted && ! flushed)
    {
        if (! inputEnded)
        {
            const auto status = av_read_frame (format, packet);

            if (status == AVERROR_EOF)
            {
                inputEnded = true;
                // A null packet puts the decoder into draining, so its held frames come out,
                // followed by AVERROR_EOF.
                avcodec_send_packet (decoder, nullptr);
            }
            else if (status < 0)
            {
                return status;
            }
            else
            {
                // Packets of other streams are dropped unsent. Each packet is unreferenced so the
                // next av_read_frame can reuse it.
                const auto sent = packet->stream_index == stream ? avcodec_send_packet (decoder, packet) : 0;
                av_packet_unref (packet);

                if (sent < 0)
                    return sent;
            }
        }

        for (;;)
        {
            const auto status = avcodec_receive_frame (decoder, decoded);

            if (status == AVERROR (EAGAIN))
                break;

            if (status == AVERROR_EOF)
            {
                // What the resampler still holds, then nothing more.
                if (const auto rest = convert (nullptr); rest < 0)
                    return rest;

                flushed = true;
                break;
            }

            if (status < 0)
                return status;

            const auto converted = convert (decoded);
            av_frame_unref (decoded);

            if (converted < 0)
                return converted;
        }
    }

    return 0;
}

int PlacedSound::convert (const AVFrame* input)
{
    const auto inputSamples = input != nullptr ? input->nb_samples : 0;
    // room bounds the output for this input plus what the resampler still buffers; a flush asks
    // for that rest alone. A room of 0 returns 0 with nothing to do.
    const auto room = swr_get_out_samples (resampler, inputSamples);

    if (room <= 0)
        return room;

    uint8_t** buffers = nullptr;

    if (av_samples_alloc_array_and_samples (&buffers, nullptr, outputChannels, room, outputFormat, 0) < 0)
        throw std::bad_alloc();

    auto count = swr_convert (resampler, buffers, room,
                              input != nullptr ? const_cast<const uint8_t**> (input->extended_data) : nullptr, inputSamples);

    if (count > 0)
    {
        // The file's start that lies before the picture is cut off here.
        const auto skipped = (int) std::min<int64_t> (toSkip, count);
        toSkip -= skipped;
        uint8_t* at[AV_NUM_DATA_POINTERS] = {};
        offsetPointers (buffers, outputFormat, outputChannels, skipped, at);

        if (count > skipped && av_audio_fifo_write (fifo, reinterpret_cast<void**> (at), count - skipped) < count - skipped)
            count = AVERROR (ENOMEM);
    }

    av_freep (&buffers[0]);
    av_freep (&buffers);
    // On success count is a sample count, which becomes 0 here, so only errors pass through.
    return std::min (count, 0);
}
