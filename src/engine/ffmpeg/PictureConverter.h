#pragma once

#include <juce_graphics/juce_graphics.h>

#include <mutex>
#include <vector>

struct AVFrame;
struct SwsContext;

/** Turns decoded frames into images ready to draw: scaled (libswscale), converted to JUCE's
    RGB (opaque: drawn by copying, not blending) and turned by the display rotation. An image it made before is written again only when
    nobody but the converter holds it any more, which spares a fresh allocation (and the kernel
    clearing its pages) for every frame.

    Thread rules: one thread at a time (see SharedConverter); the images it returns may go to
    any thread.
*/
class PictureConverter
{
public:
    PictureConverter() = default;
    ~PictureConverter();

    /** The frame at outputSize, turned clockwise by rotation degrees (0, 90, 180 or 270). An
        invalid image when libswscale cannot convert the frame. */
    juce::Image convert (const AVFrame& frame, juce::Point<int> outputSize, int rotation);

    PictureConverter (const PictureConverter&) = delete;
    PictureConverter& operator= (const PictureConverter&) = delete;

private:
    juce::Image unusedImage (juce::Point<int> size);
    void setColourDetails (const AVFrame& frame);

    SwsContext* context = nullptr;
    const SwsContext* detailsContext = nullptr;
    int detailsSpace = -1;
    int detailsRange = -1;
    std::vector<uint8_t> turned;
    std::vector<juce::Image> recent;
};

/** The converter the player thread and deferred pictures (made on a reader's thread) share.

    Thread rules: any thread, holding lock while it uses converter.
*/
struct SharedConverter
{
    std::mutex lock;
    PictureConverter converter;
};
