/*
 * scan creates the FFmpeg objects and hooks the Progress cancel flag in as the demuxer's interrupt
 * callback. It opens a decoder for the best video stream, with the loop filter skipped and other
 * streams discarded, then hands over to scanOpened. scanOpened reads packets and decodes every
 * frame of that stream, shrinking each one to a pictureWidth × pictureHeight grey picture through
 * sampleLuma, or swscale when that refuses. It numbers each picture from its timestamp and feeds
 * CutDetector, collecting cuts and updating progress. Demuxer owns every FFmpeg object and frees
 * it on each return path.
 */
#include "analysis/ffmpeg/CutScanner.h"

#include "analysis/CutDetector.h"
#include "engine/ffmpeg/MappedFrames.h"
#include "engine/ffmpeg/MediaFileOpen.h"
#include "plugin/VideoTimecode.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace CutScanner
{
namespace
{
struct Demuxer
{
    // Declared first so that it is destroyed last, after the destructor body has freed the
    // decoder.
    MappedFrames frameMemory;   // outlives decoder
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    ~Demuxer()
    {
        sws_freeContext (scaler);
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&decoder);
        avformat_close_input (&format);
    }
};

/** The small grey picture straight from the luma plane of a YUV or grey frame: each sample the
    mean of a grid of 6 × 6 samples spread over its part of the picture, which is all a
    comparison of pictures needs and a small part of the cost of scaling every sample. False
    for frames without such a plane (RGB), which are scaled instead. */
bool sampleLuma (const AVFrame& f, uint8_t* out)
{
    const auto* desc = av_pix_fmt_desc_get ((AVPixelFormat) f.format);

    // Formats flagged RGB, paletted, bitstream, hardware or big-endian are refused. So is a first
    // component that does not start plane 0, and a frame smaller than the output picture, which
    // would repeat samples.
    if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM
                                           | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE)) != 0
        || desc->nb_components < 1 || desc->comp[0].plane != 0 || desc->comp[0].offset != 0
        || f.width < pictureWidth || f.height < pictureHeight || f.data[0] == nullptr || f.linesize[0] <= 0)
        return false;

    const auto depth = desc->comp[0].depth;
    const auto step = desc->comp[0].step;

    // Accepted are 8-bit samples one byte apart, or 9–16 bit samples in 16-bit words shifted down
    // by depth − 8: a 10-bit 1020 becomes 255.
    if (! ((depth == 8 && step == 1) || (depth > 8 && depth <= 16 && step == 2)))
        return false;

    constexpr int grid = 6;

    for (int y = 0; y < pictureHeight; ++y)
    {
        for (int x = 0; x < pictureWidth; ++x)
        {
            int sum = 0;

            for (int gy = 0; gy < grid; ++gy)
            {
                // For output row y and grid row gy, the source row is (y × 6 + gy) × height / 216.
                // At height 1080, y 10 and gy 3 give 63 × 1080 / 216 = row 315.
                const auto row = f.data[0] + (size_t) ((y * grid + gy) * f.height / (pictureHeight * grid)) * (size_t) f.linesize[0];

                for (int gx = 0; gx < grid; ++gx)
                {
                    const auto column = (x * grid + gx) * f.width / (pictureWidth * grid);
                    sum += depth == 8 ? row[column]
                                      : (int) ((const uint16_t*) row)[column] >> (depth - 8);
                }
            }

            // 36 samples of at most 255 sum to 9180, well within int; dividing by 36 gives their
            // mean.
            out[y * pictureWidth + x] = (uint8_t) (sum / (grid * grid));
        }
    }

    return true;
}

int cancelled (void* opaque)
{
    // A nonzero return makes FFmpeg abandon the blocking open or read under way.
    return static_cast<const Progress*> (opaque)->cancel.load (std::memory_order_relaxed) ? 1 : 0;
}

/** This thread, and the threads it makes from now on, run only when nothing else wants to. */
void lowerThisThread()
{
    // The Linux thread id makes this nice value apply to this thread alone; 19 is the lowest
    // priority, and threads created from it later inherit it.
    setpriority (PRIO_PROCESS, (id_t) syscall (SYS_gettid), 19);
}

Result scanOpened (Demuxer& d, int stream, Progress& progress)
{
    Result result;
    const auto* st = d.format->streams[stream];
    const auto rate = av_guess_frame_rate (d.format, const_cast<AVStream*> (st), nullptr);
    // A rate that cannot be guessed gives 0, and numbering then falls back to the running count.
    // An unknown duration gives 0, which stops progress updates.
    const auto fps = rate.num > 0 && rate.den > 0 ? av_q2d (rate) : 0.0;
    const auto duration = d.format->duration > 0 ? (double) d.format->duration / AV_TIME_BASE : 0.0;
    const auto timeBase = av_q2d (st->time_base);

    CutDetector detector;
    std::vector<uint8_t> grey ((size_t) (pictureWidth * pictureHeight));
    int64_t count = 0;

    const auto take = [&] (AVFrame& f)
    {
        if (! sampleLuma (f, grey.data()))
        {
            d.scaler = sws_getCachedContext (d.scaler, f.width, f.height, (AVPixelFormat) f.format, pictureWidth,
                                             pictureHeight, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);

            // With no scaler the frame is skipped: it is neither counted nor given to the
            // detector.
            if (d.scaler == nullptr)
                return;

            uint8_t* planes[] = { grey.data() };
            const int strides[] = { pictureWidth };
            sws_scale (d.scaler, f.data, f.linesize, 0, f.height, planes, strides);
        }

        // Numbered as the player numbers the picture on show: from its time, at the rate.
        const auto pts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
        // A pts of 3003 in a 1/30000 time base is 0.1001 s. Without any timestamp, the count
        // divided by the rate (25 when unknown) stands in.
        const auto seconds = pts != AV_NOPTS_VALUE ? (double) pts * timeBase : (double) count / (fps > 0.0 ? fps : 25.0);
        const auto number = fps > 0.0 ? VideoTimecode::frameIndex (seconds, fps) : count;
        ++count;

        for (const auto cut : detector.add (grey.data(), pictureWidth, pictureHeight, number))
            result.cuts.push_back (cut);

        if (duration > 0.0)
            progress.fraction.store (juce::jlimit (0.0, 1.0, seconds / duration), std::memory_order_relaxed);
    };

    const auto drain = [&]
    {
        while (avcodec_receive_frame (d.decoder, d.frame) == 0)
        {
            take (*d.frame);
            av_frame_unref (d.frame);
        }
    };

    for (;;)
    {
        if (progress.cancel.load())
            return result;

        const auto read = av_read_frame (d.format, d.packet);

        if (read == AVERROR_EOF)
            break;

        if (read < 0)
        {
            // A read that fails because the interrupt callback fired is a cancel, so it reports no
            // error.
            if (progress.cancel.load())
                return result;

            result.error = "the video could not be read to its end";
            return result;
        }

        if (d.packet->stream_index == stream)
        {
            // A damaged packet is passed over, as a player would.
            avcodec_send_packet (d.decoder, d.packet);
            drain();
        }

        av_packet_unref (d.packet);
    }

    // A null packet puts the decoder into draining, so the frames it still holds come out in this
    // last drain.
    avcodec_send_packet (d.decoder, nullptr);
    drain();

    // Cuts among the last frames were waiting for look-ahead that will never come; finish decides
    // them now.
    for (const auto cut : detector.finish())
        result.cuts.push_back (cut);

    result.frames = count;
    result.finished = true;
    progress.fraction.store (1.0);
    return result;
}
} // namespace

Result scan (const juce::String& path, Progress& progress)
{
    try
    {
        // This is done first, so the decoder threads opened later inherit the low priority.
        lowerThisThread();

        Demuxer d;
        d.format = avformat_alloc_context();
        d.packet = av_packet_alloc();
        d.frame = av_frame_alloc();

        // The fields are finished, error, cuts and frames, in that order.
        if (d.format == nullptr || d.packet == nullptr || d.frame == nullptr)
            return { false, "out of memory", {}, 0 };

        // This is set before the open, so a cancel can also cut short opening and probing.
        d.format->interrupt_callback.callback = cancelled;
        d.format->interrupt_callback.opaque = &progress;

        if (MediaFileOpen::open (&d.format, path) < 0)
        {
            // The cleared pointer leaves the destructor nothing to close; when cancelled, the
            // error stays empty.
            d.format = nullptr;
            return { false, progress.cancel.load() ? juce::String() : juce::String ("the video could not be opened"), {}, 0 };
        }

        if (avformat_find_stream_info (d.format, nullptr) < 0)
            return { false, "the video could not be read", {}, 0 };

        const auto stream = av_find_best_stream (d.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);

        if (stream < 0)
            return { false, "the file has no video", {}, 0 };

        // Discarding every other stream lets the demuxer skip their packets.
        for (unsigned i = 0; i < d.format->nb_streams; ++i)
            d.format->streams[i]->discard = (int) i == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        const auto* parameters = d.format->streams[stream]->codecpar;
        const auto* codec = avcodec_find_decoder (parameters->codec_id);

        if (codec == nullptr || (d.decoder = avcodec_alloc_context3 (codec)) == nullptr
            || avcodec_parameters_to_context (d.decoder, parameters) < 0)
            return { false, "the video's codec cannot be decoded", {}, 0 };

        // Every frame is needed for exact cut frames, the loop filter's polish is not.
        d.decoder->skip_loop_filter = AVDISCARD_ALL;
        // This lets the decoder take speed shortcuts that are allowed to lower picture quality.
        d.decoder->flags2 |= AV_CODEC_FLAG2_FAST;
#if defined(__SANITIZE_THREAD__)
        d.decoder->thread_count = 1;
#else
        // 0 lets FFmpeg choose the thread count; 1 is used under ThreadSanitizer.
        d.decoder->thread_count = 0;
#endif
        d.frameMemory.install (*d.decoder);

        if (avcodec_open2 (d.decoder, codec, nullptr) < 0)
            return { false, "the video's codec cannot be decoded", {}, 0 };

        auto result = scanOpened (d, stream, progress);

        // A scan that was cancelled reports no error, whatever failure the stop caused.
        if (progress.cancel.load())
            result.error.clear();

        return result;
    }
    catch (...)
    {
        // Anything thrown, such as an allocation failure, becomes an error result here, so scan
        // itself never throws.
        return { false, "the scan stopped on an error", {}, 0 };
    }
}
} // namespace CutScanner
