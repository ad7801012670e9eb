#include "engine/ffmpeg/PictureConverter.h"

#include "engine/OpaqueImage.h"

extern "C"
{
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace
{
struct Yuv
{
    int y, u, v;
};

/** A picture whose left half is one colour and right half another, in the frame's format. */
std::unique_ptr<AVFrame, void (*) (AVFrame*)> twoColourFrame (AVPixelFormat format, int width, int height,
                                                              AVColorSpace space, AVColorRange range, Yuv left, Yuv right)
{
    std::unique_ptr<AVFrame, void (*) (AVFrame*)> frame (av_frame_alloc(), [] (AVFrame* f) { av_frame_free (&f); });
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->colorspace = space;
    frame->color_range = range;

    if (av_frame_get_buffer (frame.get(), 0) < 0)
        return frame;

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = (uint8_t) (x < width / 2 ? left.y : right.y);

    for (int y = 0; y < (height + 1) / 2; ++y)
        for (int x = 0; x < (width + 1) / 2; ++x)
        {
            const auto& c = x < width / 4 ? left : right;
            frame->data[1][y * frame->linesize[1] + x] = (uint8_t) c.u;
            frame->data[2][y * frame->linesize[2] + x] = (uint8_t) c.v;
        }

    // A source with alpha is see-through everywhere: the picture must not be.
    if (frame->data[3] != nullptr)
        for (int y = 0; y < height; ++y)
            std::fill_n (frame->data[3] + y * frame->linesize[3], width, (uint8_t) 0);

    return frame;
}

bool near (juce::Colour c, int r, int g, int b, int tolerance = 8)
{
    return c.getAlpha() == 255 && std::abs (c.getRed() - r) <= tolerance && std::abs (c.getGreen() - g) <= tolerance
        && std::abs (c.getBlue() - b) <= tolerance;
}
} // namespace

TEST (PictureConverter, PicturesKeepTheirColoursAndShapeWhetherShrunkOrNot)
{
    // Red on the left, blue on the right, in each colour matrix and range, opaque; shrunk
    // (scaled in its own format, then converted) and at its own size, at widths that are not a multiple of
    // the scaler's blocks of pixels (whose rows run past their ends).
    constexpr Yuv red709 { 63, 102, 240 }, blue709 { 32, 240, 118 };
    constexpr Yuv red601 { 81, 90, 240 }, blue601 { 41, 240, 110 };
    constexpr Yuv red709Full { 54, 99, 255 }, blue709Full { 18, 255, 116 };

    struct Case
    {
        const char* name;
        AVPixelFormat format;
        AVColorSpace space;
        AVColorRange range;
        Yuv left, right;
        juce::Point<int> source, request, expected;
        int rotation;
    };

    const Case cases[] = {
        { "1080p into the editor", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 1920, 1080 }, { 746, 420 }, { 746, 420 }, 0 },
        { "unflagged HD is BT.709", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, red709, blue709, { 1280, 720 }, { 302, 170 }, { 302, 170 }, 0 },
        { "a little smaller, not halved", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 1920, 1080 }, { 1202, 676 }, { 1202, 676 }, 0 },
        { "SD is BT.601", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, red601, blue601, { 720, 576 }, { 358, 202 }, { 358, 202 }, 0 },
        { "full range", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, red709Full, blue709Full, { 1920, 1080 }, { 854, 480 }, { 854, 480 }, 0 },
        { "full range at its own size", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, red709Full, blue709Full, { 854, 480 }, { 854, 480 }, { 854, 480 }, 0 },
        { "full range flagged on a limited format", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, red709Full, blue709Full, { 1920, 1080 }, { 426, 240 }, { 426, 240 }, 0 },
        { "own size", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 854, 480 }, { 854, 480 }, { 854, 480 }, 0 },
        { "made bigger", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 640, 360 }, { 1138, 640 }, { 1138, 640 }, 0 },
        { "odd width loses a column", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 1920, 1080 }, { 163, 92 }, { 162, 92 }, 0 },
        { "a source with alpha", AV_PIX_FMT_YUVA420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 1920, 1080 }, { 746, 420 }, { 746, 420 }, 0 },
        { "half turn", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, red709, blue709, { 1920, 1080 }, { 746, 420 }, { 746, 420 }, 180 },
    };

    // In the process's own memory too, where a memory checker sees any write past the rows.
    for (const auto sharedMemory : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (sharedMemory ? ", shared memory" : ", own memory"));
            const auto frame = twoColourFrame (c.format, c.source.x, c.source.y, c.space, c.range, c.left, c.right);
            ASSERT_NE (frame->data[0], nullptr);

            PictureConverter converter (sharedMemory);

            // Twice: the second picture reuses the first one's memory once nobody holds it.
            for (int pass = 0; pass < 2; ++pass)
            {
                const auto image = converter.convert (*frame, c.request, c.rotation);
                ASSERT_TRUE (image.isValid());
                ASSERT_EQ (image.getWidth(), c.expected.x);
                ASSERT_EQ (image.getHeight(), c.expected.y);
                EXPECT_TRUE (isOpaqueImage (image));
                EXPECT_EQ (sharedPixelsOf (image).segmentId >= 0, sharedMemory);

                const auto w = image.getWidth();
                const auto h = image.getHeight();
                const auto redOnLeft = c.rotation != 180;

                // Every row, at both ends, a quarter in from them and just either side of the
                // middle: no row's start is written over by the row before it, nothing shifted.
                int wrong = 0;

                for (int y = 0; y < h; ++y)
                    for (auto x : { 0, w / 4, w / 2 - 4, w / 2 + 3, w - 1 - w / 4, w - 1 })
                    {
                        const auto left = x < w / 2;
                        const auto expectRed = left == redOnLeft;

                        if (! (expectRed ? near (image.getPixelAt (x, y), 255, 0, 0) : near (image.getPixelAt (x, y), 0, 0, 255)))
                            ++wrong;
                    }

                EXPECT_EQ (wrong, 0) << "pixel at the top left: " << image.getPixelAt (0, 0).toDisplayString (false)
                                     << ", top right: " << image.getPixelAt (w - 1, 0).toDisplayString (false);
            }
        }
    }
}
