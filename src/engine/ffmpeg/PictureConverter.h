#pragma once

#include "engine/ffmpeg/PlaneScaling.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;
struct SwsContext;

/** Turns decoded frames into images ready to draw: scaled (libswscale; a picture made smaller
    is shrunk in its own format first, by halving and PlaneShrinker where they apply, and
    converted after), converted to opaque four-byte pixels in shared memory (makeOpaqueImage:
    drawn by copying, not blending) and turned by the display rotation. An image it made before
    is written again only when nobody but the converter holds it any more, which spares a fresh
    allocation (and the kernel clearing its pages) for every frame, and lets a window server
    keep the few segments the pictures lie in attached.

    Thread rules: one thread at a time (see SharedConverter); the images it returns may go to
    any thread.
*/
class PictureConverter
{
public:
    /** sharedMemory false: the pictures lie in this process's own memory, where a memory
        checker sees every byte written. */
    explicit PictureConverter (bool sharedMemory = true) : shared (sharedMemory) {}

    /** The frame at outputSize, turned clockwise by rotation degrees (0, 90, 180 or 270). An
        invalid image when libswscale cannot convert the frame. */
    juce::Image convert (const AVFrame& frame, juce::Point<int> outputSize, int rotation);

    PictureConverter (const PictureConverter&) = delete;
    PictureConverter& operator= (const PictureConverter&) = delete;

private:
    /** A libswscale context, made again only when what it converts changes, and the colour
        details set on it (-1: none yet). */
    struct Scaler
    {
        ~Scaler();
        SwsContext* prepare (int sourceWidth, int sourceHeight, int sourceFormat, int width, int height, int format, int flags);

        SwsContext* context = nullptr;
        std::array<int, 7> made {};
        int detailsSpace = -1;
        int detailsRange = -1;
    };

    bool scale (const AVFrame& frame, int width, int height, uint8_t* destination, int stride);
    juce::Image unusedImage (juce::Point<int> size);
    static void setColourDetails (Scaler& scaler, const AVFrame& frame, int fullRange);

    /** Memory for a picture in a planar format, kept while the size and format stay. */
    struct Planes
    {
        bool planesFor (int format, int width, int height, uint8_t* planes[4], int strides[4]);

        struct FreeWithAv
        {
            void operator() (uint8_t* p) const;
        };

        std::unique_ptr<uint8_t, FreeWithAv> memory;
        juce::Point<int> size;
        int madeFormat = -1;
    };

    PlaneShrinker planeShrinkers[3];   // each plane made smaller, when it shrinks by less than half
    Scaler converter;   // to JUCE's RGB
    Scaler shrinker;    // made smaller in the frame's own format, before converting
    Planes halved;      // a picture averaged 2 x 2, before shrinking
    Planes shrunk;      // the shrunk picture, before converting
    std::vector<uint8_t> turned;
    std::vector<juce::Image> recent;
    const bool shared;
};

/** The converter the player thread and deferred pictures (made on a reader's thread) share.

    Thread rules: any thread, holding lock while it uses converter.
*/
struct SharedConverter
{
    std::mutex lock;
    PictureConverter converter;
};
