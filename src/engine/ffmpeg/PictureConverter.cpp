#include "engine/ffmpeg/PictureConverter.h"

extern "C"
{
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace
{
// JUCE's RGB pixels, blue first in memory on this platform: libswscale's BGR24. A picture
// without alpha is copied onto the window's image instead of blended into it.
constexpr int bytesPerPixel = 3;
} // namespace

PictureConverter::~PictureConverter()
{
    sws_freeContext (context);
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

    context = sws_getCachedContext (context, frame.width, frame.height, (AVPixelFormat) frame.format,
                                    scaledWidth, scaledHeight, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);

    if (context == nullptr)
        return {};

    setColourDetails (frame);

    auto image = unusedImage (outputSize);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    if (rotation == 0)
    {
        uint8_t* planes[4] = { pixels.data, nullptr, nullptr, nullptr };
        int strides[4] = { pixels.lineStride, 0, 0, 0 };
        sws_scale (context, frame.data, frame.linesize, 0, frame.height, planes, strides);
        return image;
    }

    turned.resize ((size_t) scaledWidth * (size_t) scaledHeight * bytesPerPixel);
    uint8_t* planes[4] = { turned.data(), nullptr, nullptr, nullptr };
    int strides[4] = { scaledWidth * bytesPerPixel, 0, 0, 0 };
    sws_scale (context, frame.data, frame.linesize, 0, frame.height, planes, strides);

    for (int y = 0; y < outputSize.y; ++y)
    {
        auto* row = pixels.getLinePointer (y);

        for (int x = 0; x < outputSize.x; ++x)
        {
            int sx = 0, sy = 0;

            if (rotation == 90)       { sx = y;                   sy = scaledHeight - 1 - x; }
            else if (rotation == 270) { sx = scaledWidth - 1 - y; sy = x; }
            else                      { sx = scaledWidth - 1 - x; sy = scaledHeight - 1 - y; }

            std::memcpy (row + x * bytesPerPixel, turned.data() + ((size_t) sy * (size_t) scaledWidth + (size_t) sx) * bytesPerPixel,
                         bytesPerPixel);
        }
    }

    return image;
}

juce::Image PictureConverter::unusedImage (juce::Point<int> size)
{
    for (auto& made : recent)
        if (made.getReferenceCount() == 1 && made.getWidth() == size.x && made.getHeight() == size.y)
            return made;

    juce::Image image (juce::Image::RGB, size.x, size.y, false, juce::SoftwareImageType());

    // A display holds the current picture and maybe the one before; more are not needed.
    if (recent.size() >= 4)
        recent.erase (recent.begin());

    recent.push_back (image);
    return image;
}

void PictureConverter::setColourDetails (const AVFrame& frame)
{
    auto space = SWS_CS_ITU601;

    if (frame.colorspace == AVCOL_SPC_BT709
        || (frame.colorspace == AVCOL_SPC_UNSPECIFIED && frame.height > 576))
        space = SWS_CS_ITU709;
    else if (frame.colorspace == AVCOL_SPC_BT2020_NCL || frame.colorspace == AVCOL_SPC_BT2020_CL)
        space = SWS_CS_BT2020;

    const auto fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;

    if (context == detailsContext && space == detailsSpace && fullRange == detailsRange)
        return;

    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;

    if (sws_getColorspaceDetails (context, &inverse, &sourceRange, &table, &destinationRange,
                                  &brightness, &contrast, &saturation) >= 0)
    {
        // Formats that are full range by definition (yuvj*) keep what libswscale chose.
        sws_setColorspaceDetails (context, sws_getCoefficients (space), fullRange != 0 ? 1 : sourceRange,
                                  table, destinationRange, brightness, contrast, saturation);
    }

    detailsContext = context;
    detailsSpace = space;
    detailsRange = fullRange;
}
