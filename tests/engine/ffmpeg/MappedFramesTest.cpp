/*
 * Checks that decoding through MappedFrames gives exactly the pixels ffmpeg's own buffers give.
 * decodeAll decodes the best video stream of a file to its end and keeps a clone of each frame.
 * Only after the decoder and the MappedFrames have gone out of scope does it pack each clone into
 * one contiguous byte vector. The test makes each case's file with the ffmpeg command when it is
 * absent. It then decodes the file twice, once with memory installed on the decoder and once
 * without, and compares the two lists picture by picture.
 */
#include "engine/ffmpeg/MappedFrames.h"

#include "engine/ffmpeg/MediaFixtures.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using Picture = std::vector<uint8_t>;

/** Every picture of the file's video, each packed row after row and plane after plane (with a
    palette where the format has one). The pictures are held until the decoder and, with
    mapped, the MappedFrames have gone, as a frame cache may hold them. */
std::vector<Picture> decodeAll (const juce::File& file, bool mapped)
{
    std::vector<AVFrame*> frames;
    AVFormatContext* format = nullptr;

    // A file that will not open gives an empty list, which the size check in the test then
    // rejects.
    if (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return {};

    {
        // Its scope is this block, so it ends after the decoder is freed below and before the
        // clones in frames are packed and freed.
        MappedFrames memory;
        AVCodecContext* decoder = nullptr;
        auto* packet = av_packet_alloc();
        auto* frame = av_frame_alloc();
        // Stream info must be read before a stream is chosen; either failure leaves stream at -1,
        // so no decoder is made.
        const auto stream = avformat_find_stream_info (format, nullptr) >= 0
                                ? av_find_best_stream (format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                                : -1;
        const auto* codec = stream >= 0 ? avcodec_find_decoder (format->streams[stream]->codecpar->codec_id) : nullptr;

        // decoder is assigned inside the condition, so avcodec_free_context below sees whatever
        // was allocated, even when copying the parameters fails.
        if (codec != nullptr && (decoder = avcodec_alloc_context3 (codec)) != nullptr
            && avcodec_parameters_to_context (decoder, format->streams[stream]->codecpar) >= 0)
        {
#if defined(__SANITIZE_THREAD__)
            decoder->thread_count = 1;
#else
            // 0 lets libavcodec choose the thread count; under ThreadSanitizer one thread is used
            // instead.
            decoder->thread_count = 0;   // frame threads ask for buffers from their own threads
#endif
            // This is the only difference between the two decodes, and it comes before
            // avcodec_open2 opens the decoder.
            if (mapped)
                memory.install (*decoder);

            if (avcodec_open2 (decoder, codec, nullptr) >= 0)
            {
                const auto takeFrames = [&]
                {
                    // Takes every picture the decoder has ready; the loop ends when receive
                    // reports EAGAIN or end of stream.
                    while (avcodec_receive_frame (decoder, frame) >= 0)
                    {
                        // A clone references the same buffers, so the picture stays alive after
                        // frame is unreferenced.
                        frames.push_back (av_frame_clone (frame));
                        av_frame_unref (frame);
                    }
                };

                while (av_read_frame (format, packet) >= 0)
                {
                    // EAGAIN on send means the decoder's output is full: taking frames makes room,
                    // then the same packet is sent again.
                    if (packet->stream_index == stream)
                        while (avcodec_send_packet (decoder, packet) == AVERROR (EAGAIN))
                            takeFrames();

                    av_packet_unref (packet);
                    takeFrames();
                }

                // A null packet starts draining, so frames still held for reordering or by frame
                // threads come out.
                avcodec_send_packet (decoder, nullptr);
                takeFrames();
            }
        }

        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&decoder);
    }

    avformat_close_input (&format);
    std::vector<Picture> pictures;

    for (auto* f : frames)
    {
        const auto pixelFormat = (AVPixelFormat) f->format;
        // Alignment 1 means no row padding; a negative size from av_image_get_buffer_size becomes
        // an empty vector.
        Picture packed ((size_t) std::max (0, av_image_get_buffer_size (pixelFormat, f->width, f->height, 1)));

        // A failed copy leaves an empty picture, which the test's ASSERT_FALSE on empty then
        // reports.
        if (av_image_copy_to_buffer (packed.data(), (int) packed.size(), f->data, f->linesize, pixelFormat,
                                     f->width, f->height, 1) < 0)
            packed.clear();

        pictures.push_back (std::move (packed));
        av_frame_free (&f);
    }

    return pictures;
}

struct Case
{
    const char* name;
    const char* source;    // a lavfi source
    const char* codec;     // ffmpeg arguments for the video
    const char* container;
};

// Sizes that are no multiple of 16, several plane layouts and sample depths, a palette, and
// codecs that decode with frame threads and without.
const Case cases[] = {
    { "mapped-h264-420", "testsrc2=s=318x178:r=25:d=1", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "mp4" },
    { "mapped-h264-444-10bit", "testsrc2=s=161x91:r=25:d=0.6", "-c:v libx264 -preset veryfast -pix_fmt yuv444p10le", "mp4" },
    { "mapped-mjpeg-422", "testsrc2=s=321x181:r=25:d=0.6", "-c:v mjpeg -pix_fmt yuvj422p", "mov" },
    { "mapped-prores-10bit", "testsrc2=s=320x180:r=25:d=0.6", "-c:v prores_ks -pix_fmt yuv422p10le", "mov" },
    { "mapped-png-palette", "testsrc2=s=161x91:r=25:d=0.4", "-c:v png -pix_fmt pal8", "mov" },
};
} // namespace

TEST (MappedFrames, DecodedPicturesAreBitForBitThoseOfFFmpegsOwnBuffers)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = MediaFixtures::folder().getChildFile (juce::String (c.name) + "." + c.container);
        juce::StringArray arguments { "-f", "lavfi", "-i", c.source };
        arguments.addArray (juce::StringArray::fromTokens (c.codec, " ", ""));
        arguments.addArray ({ "-f", c.container });
        // A fixture that already exists is reused; otherwise it is made from the lavfi source with
        // the case's codec arguments.
        ASSERT_TRUE (file.existsAsFile() || MediaFixtures::runFfmpeg (arguments, file));

        const auto own = decodeAll (file, false);
        const auto mapped = decodeAll (file, true);
        ASSERT_GT (own.size(), 5u);
        ASSERT_EQ (own.size(), mapped.size());

        for (size_t i = 0; i < own.size(); ++i)
        {
            ASSERT_FALSE (own[i].empty());
            // EXPECT rather than ASSERT, so every mismatching index is reported, not just the
            // first.
            EXPECT_TRUE (own[i] == mapped[i]) << "picture " << i;
        }
    }
}
