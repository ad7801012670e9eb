#include "engine/ffmpeg/PictureConverter.h"

#include "engine/OpaqueImage.h"
#include "engine/ffmpeg/PlaneScaling.h"

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <utility>

namespace
{
// Four bytes a pixel, blue first in memory: JUCE's ARGB on this platform and X's true-colour
// windows, so that a display takes rows as they are (in shared memory, the window server takes
// them with no copy at all); the picture is opaque, so it is copied onto the window instead of
// blended. Converting to four bytes is also faster than to three.
constexpr int bytesPerPixel = 4;
constexpr auto pictureFormat = AV_PIX_FMT_BGR0;

// Rows of the shrunk picture start on boundaries the scaler's vector code likes.
constexpr int alignment = 32;

// libswscale's vector code writes whole blocks of pixels (8 or more), so a row whose width is
// not a multiple of the block runs past its end (over the start of the next row, which may
// already be written), and past the end of the picture on the last row. Every buffer it writes
// has room after each row and after the last.
constexpr int blockPixels = 32;
constexpr size_t trailingBytes = 1024;

/** The frame's format without the range some old formats carry (yuvj*, full range by
    definition): libswscale takes those only by turning them into their plain twin, so a
    context asked for one never matches the one it made. The range goes separately. */
AVPixelFormat withoutRange (AVPixelFormat format)
{
    constexpr std::pair<AVPixelFormat, AVPixelFormat> twins[] { { AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P },
                                                                { AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P },
                                                                { AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P },
                                                                { AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P },
                                                                { AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P } };

    for (const auto& [withRange, plain] : twins)
        if (format == withRange)
            return plain;

    return format;
}

/** 1 for full range (flagged so, or a yuvj* format), 0 for limited. */
int rangeOf (const AVFrame& frame)
{
    const auto format = (AVPixelFormat) frame.format;
    return frame.color_range == AVCOL_RANGE_JPEG || withoutRange (format) != format ? 1 : 0;
}

int paddedRowBytes (int width)
{
    return ((juce::jmax (1, width) + blockPixels - 1) / blockPixels) * blockPixels * bytesPerPixel;
}

/** Full alpha in every pixel of a row of four-byte pixels. */
void makeRowOpaque (uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x)
        row[4 * x + 3] = 0xff;
}
} // namespace

PictureConverter::Scaler::~Scaler()
{
    sws_freeContext (context);
}

SwsContext* PictureConverter::Scaler::prepare (int sourceWidth, int sourceHeight, int sourceFormat,
                                               int width, int height, int format, int flags)
{
    // Compared here rather than by sws_getCachedContext, so that a context made again (maybe
    // at the same address) is known to be new and gets its colour details.
    const std::array<int, 7> wanted { sourceWidth, sourceHeight, sourceFormat, width, height, format, flags };

    if (context != nullptr && wanted == made)
        return context;

    sws_freeContext (context);
    context = sws_getContext (sourceWidth, sourceHeight, (AVPixelFormat) sourceFormat, width, height,
                              (AVPixelFormat) format, flags, nullptr, nullptr, nullptr);
    made = wanted;
    detailsSpace = -1;
    detailsRange = -1;
    return context;
}

juce::Image PictureConverter::convert (const AVFrame& frame, juce::Point<int> outputSize, int rotation)
{
    const auto quarterTurn = rotation == 90 || rotation == 270;

    // libswscale's vector code writes rows of an even number of pixels; an odd width costs
    // three to four times as much, so the picture gives up one column instead.
    auto& rowLength = quarterTurn ? outputSize.y : outputSize.x;

    if (rowLength > 1)
        rowLength &= ~1;

    const auto scaledWidth = quarterTurn ? outputSize.y : outputSize.x;
    const auto scaledHeight = quarterTurn ? outputSize.x : outputSize.y;

    auto image = unusedImage (outputSize);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    if (rotation == 0)
        return scale (frame, scaledWidth, scaledHeight, pixels.data, pixels.lineStride) ? image : juce::Image();

    const auto turnedStride = paddedRowBytes (scaledWidth);
    turned.resize ((size_t) turnedStride * (size_t) scaledHeight + trailingBytes);

    if (! scale (frame, scaledWidth, scaledHeight, turned.data(), turnedStride))
        return {};

    for (int y = 0; y < outputSize.y; ++y)
    {
        auto* row = pixels.getLinePointer (y);

        for (int x = 0; x < outputSize.x; ++x)
        {
            int sx = 0, sy = 0;

            if (rotation == 90)       { sx = y;                   sy = scaledHeight - 1 - x; }
            else if (rotation == 270) { sx = scaledWidth - 1 - y; sy = x; }
            else                      { sx = scaledWidth - 1 - x; sy = scaledHeight - 1 - y; }

            std::memcpy (row + x * bytesPerPixel, turned.data() + (size_t) sy * (size_t) turnedStride + (size_t) sx * bytesPerPixel,
                         bytesPerPixel);
        }
    }

    return image;
}

bool PictureConverter::scale (const AVFrame& frame, int width, int height, uint8_t* destination, int stride)
{
    const auto range = rangeOf (frame);
    const auto format = withoutRange ((AVPixelFormat) frame.format);
    const auto smaller = width < frame.width && height < frame.height;
    uint8_t* rgb[4] = { destination, nullptr, nullptr, nullptr };
    int rgbStrides[4] = { stride, 0, 0, 0 };

    // Made smaller, 8-bit 4:2:0 pictures (most of what cameras and editors deliver) are scaled
    // as they are and then converted: the scaler's colour conversion is the slow part of a
    // one-pass scale, and on a picture a quarter of the size the unscaled converter's vector
    // code does it in a fraction of the time.
    if (smaller && format == AV_PIX_FMT_YUV420P)
    {
        const uint8_t* const* source = frame.data;
        const int* sourceStrides = frame.linesize;
        auto sourceWidth = frame.width;
        auto sourceHeight = frame.height;
        uint8_t* halfPlanes[4] {};
        int halfStrides[4] {};

        // Half the size or less: each 2 x 2 block is averaged first, in a fraction of the
        // time the scaler takes to read the whole picture (sizes in 4s keep the planes aligned).
        if (width * 2 <= frame.width && height * 2 <= frame.height && frame.width % 4 == 0 && frame.height % 4 == 0)
        {
            sourceWidth = frame.width / 2;
            sourceHeight = frame.height / 2;

            if (! halved.planesFor (format, sourceWidth, sourceHeight, halfPlanes, halfStrides))
                return false;

            for (int plane = 0; plane < 3; ++plane)
            {
                const auto chroma = plane > 0;
                halvePlane (frame.data[plane], frame.linesize[plane], halfPlanes[plane], halfStrides[plane],
                            chroma ? sourceWidth / 2 : sourceWidth, chroma ? sourceHeight / 2 : sourceHeight);
            }

            source = halfPlanes;
            sourceStrides = halfStrides;
        }

        auto* convert = converter.prepare (width, height, format, width, height, pictureFormat, SWS_BILINEAR);
        uint8_t* planes[4] {};
        int strides[4] {};

        if (convert == nullptr || ! shrunk.planesFor (format, width, height, planes, strides))
            return false;

        // What is left to shrink is less than half: bilinear, in a fraction of the time
        // libswscale's general scaler takes. Beyond that, its area averaging.
        if (PlaneShrinker::isAvailable() && PlaneShrinker::canShrink (sourceWidth, sourceHeight, width, height))
        {
            for (int plane = 0; plane < 3; ++plane)
            {
                const auto shift = plane > 0 ? 1 : 0;
                const auto ceilHalf = [shift] (int n) { return (n + shift) >> shift; };
                planeShrinkers[plane].shrink (source[plane], sourceStrides[plane], ceilHalf (sourceWidth), ceilHalf (sourceHeight),
                                              planes[plane], strides[plane], ceilHalf (width), ceilHalf (height));
            }
        }
        else
        {
            auto* shrink = shrinker.prepare (sourceWidth, sourceHeight, format, width, height, format, SWS_AREA);

            if (shrink == nullptr)
                return false;

            sws_scale (shrink, source, sourceStrides, 0, sourceHeight, planes, strides);
        }

        // The colour details are the frame's; the shrunk picture carries none of its own.
        setColourDetails (converter, frame, range);
        sws_scale (convert, planes, strides, 0, height, rgb, rgbStrides);
        return true;
    }

    auto* convert = converter.prepare (frame.width, frame.height, format, width, height, pictureFormat, SWS_BILINEAR);

    if (convert == nullptr)
        return false;

    setColourDetails (converter, frame, range);
    sws_scale (convert, frame.data, frame.linesize, 0, frame.height, rgb, rgbStrides);

    // libswscale carries a source's alpha into the fourth byte; the picture shows opaque.
    if (const auto* description = av_pix_fmt_desc_get (format); description != nullptr && (description->flags & AV_PIX_FMT_FLAG_ALPHA) != 0)
        for (int y = 0; y < height; ++y)
            makeRowOpaque (destination + (size_t) y * (size_t) stride, width);

    return true;
}

juce::Image PictureConverter::unusedImage (juce::Point<int> size)
{
    for (auto& made : recent)
        if (made.getReferenceCount() == 1 && made.getWidth() == size.x && made.getHeight() == size.y)
            return made;

    auto image = makeOpaqueImage (size.x, size.y, blockPixels, trailingBytes, shared);

    // A display holds the current picture and maybe the one before; more are not needed.
    if (recent.size() >= 4)
        recent.erase (recent.begin());

    recent.push_back (image);
    return image;
}

void PictureConverter::setColourDetails (Scaler& scaler, const AVFrame& frame, int fullRange)
{
    auto space = SWS_CS_ITU601;

    if (frame.colorspace == AVCOL_SPC_BT709
        || (frame.colorspace == AVCOL_SPC_UNSPECIFIED && frame.height > 576))
        space = SWS_CS_ITU709;
    else if (frame.colorspace == AVCOL_SPC_BT2020_NCL || frame.colorspace == AVCOL_SPC_BT2020_CL)
        space = SWS_CS_BT2020;

    if (space == scaler.detailsSpace && fullRange == scaler.detailsRange)
        return;

    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;

    if (sws_getColorspaceDetails (scaler.context, &inverse, &sourceRange, &table, &destinationRange,
                                  &brightness, &contrast, &saturation) >= 0)
    {
        sws_setColorspaceDetails (scaler.context, sws_getCoefficients (space), fullRange,
                                  table, destinationRange, brightness, contrast, saturation);
    }

    scaler.detailsSpace = space;
    scaler.detailsRange = fullRange;
}

bool PictureConverter::Planes::planesFor (int format, int width, int height, uint8_t* planes[4], int strides[4])
{
    if (size != juce::Point<int> { width, height } || madeFormat != format)
    {
        memory.reset();
        const auto bytes = av_image_get_buffer_size ((AVPixelFormat) format, width, height, alignment);

        if (bytes < 0)
            return false;

        memory.reset ((uint8_t*) av_malloc ((size_t) bytes + trailingBytes));

        if (memory == nullptr)
            return false;

        size = { width, height };
        madeFormat = format;
    }

    return av_image_fill_arrays (planes, strides, memory.get(), (AVPixelFormat) format, width, height, alignment) >= 0;
}

void PictureConverter::Planes::FreeWithAv::operator() (uint8_t* p) const
{
    av_free (p);
}
