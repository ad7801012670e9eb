/*
 * Makes JUCE software ARGB images whose pixels start opaque black, with each row padded to a
 * multiple of a pixel count and optional spare bytes after the last row. When asked, the pixels go
 * into a System V shared memory segment, and into the heap when the system refuses one. The
 * storage is owned through a shared_ptr so that sharedPixelsOf can hand out the segment id
 * together with a weak token that expires with the pixels. isOpaqueImage recognises these images
 * by their pixel data's dynamic type.
 */
#include "engine/OpaqueImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace
{
constexpr int bytesPerPixel = 4;

/** Pixel memory in a System V shared memory segment, or in this process's heap when the
    system refuses one. */
class PixelMemory
{
public:
    // With shareable set, a failure of shmget or shmat leaves shared null and segmentId at -1, so
    // the heap block below is used instead.
    PixelMemory (size_t size, bool shareable)
    {
        if (shareable)
        {
            segmentId = shmget (IPC_PRIVATE, size, IPC_CREAT | 0600);

            if (segmentId >= 0)
            {
                auto* attached = shmat (segmentId, nullptr, 0);

                // Marked for removal at once: the segment goes when every process that attached
                // it has let go, even if this one dies first.
                shmctl (segmentId, IPC_RMID, nullptr);

                // shmat reports failure as (void*) -1, not as null; segmentId is reset so that
                // shared() reports no segment.
                if (attached != reinterpret_cast<void*> (-1))
                    shared = static_cast<uint8_t*> (attached);
                else
                    segmentId = -1;
            }
        }

        if (shared == nullptr)
            own.malloc (size);
    }

    // Only the attachment is undone; the removal mark set at creation lets the system free the
    // segment once the last attachment goes.
    ~PixelMemory()
    {
        if (shared != nullptr)
            shmdt (shared);
    }

    uint8_t* data() const { return shared != nullptr ? shared : own.get(); }

    int segmentId = -1;

private:
    uint8_t* shared = nullptr;
    juce::HeapBlock<uint8_t> own;

    JUCE_DECLARE_NON_COPYABLE (PixelMemory)
};

/** JUCE's software ARGB image with its own row stride, promised opaque. */
class OpaquePixelData final : public juce::ImagePixelData
{
public:
    // The stride is the width rounded up to a multiple of rowPixels, in bytes: w 10 with rowPixels
    // 8 gives (17 / 8) * 8 * 4 = 64. A width or height of 0 still gets one pixel and one row.
    OpaquePixelData (int w, int h, int rowPixels, size_t trailing, bool shareable)
        : ImagePixelData (juce::Image::ARGB, w, h),
          lineStride (((juce::jmax (1, w) + rowPixels - 1) / rowPixels) * rowPixels * bytesPerPixel),
          bytes ((size_t) lineStride * (size_t) juce::jmax (1, h) + trailing),
          memory (std::make_shared<PixelMemory> (bytes, shareable)),
          pixels (memory->data())
    {
        // Opaque black: zero in blue, green and red, 255 in alpha.
        auto* words = reinterpret_cast<uint32_t*> (pixels);

        // The fill covers padding and trailing bytes as well, in whole four-byte words.
        for (size_t i = 0; i < bytes / bytesPerPixel; ++i)
            words[i] = 0xff000000u;
    }

    // A heap image gives an empty record; otherwise the weak token comes from the shared_ptr to
    // the storage.
    SharedPixels shared() const
    {
        if (memory->segmentId < 0)
            return {};

        return { memory->segmentId, memory };
    }

    // Listeners are told before the renderer is made, since drawing through it changes the pixels.
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    // Example: x 2, y 3 and stride 64 give offset 8 + 192 = 200. size runs from there to the end
    // of the last row and leaves out the trailing bytes.
    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * bytesPerPixel + (size_t) y * (size_t) lineStride;
        bitmap.data = pixels + offset;
        bitmap.size = (size_t) height * (size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = bytesPerPixel;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    // The stride in pixels is already a multiple, so the copy keeps the same stride and trailing
    // count. It always lives in the heap, so it has no segment.
    ImagePixelData::Ptr clone() override
    {
        auto* copy = new OpaquePixelData (width, height, lineStride / bytesPerPixel, bytes - (size_t) lineStride * (size_t) height, false);
        std::memcpy (copy->pixels, pixels, bytes);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    const int lineStride;
    const size_t bytes;
    const std::shared_ptr<PixelMemory> memory;   // its weak references tell whoever attached it when it goes
    uint8_t* const pixels;
};
} // namespace

// rowPixels of 0 or less is taken as 1, meaning no padding.
juce::Image makeOpaqueImage (int width, int height, int rowPixels, size_t trailingBytes, bool shareable)
{
    return juce::Image (new OpaquePixelData (width, height, juce::jmax (1, rowPixels), trailingBytes, shareable));
}

bool isOpaqueImage (const juce::Image& image)
{
    if (! image.isValid())
        return false;

    // RGB images count by their format; ARGB images count only when made here.
    return image.getFormat() == juce::Image::RGB || dynamic_cast<const OpaquePixelData*> (image.getPixelData()) != nullptr;
}

SharedPixels sharedPixelsOf (const juce::Image& image)
{
    if (const auto* data = dynamic_cast<const OpaquePixelData*> (image.getPixelData()))
        return data->shared();

    return {};
}
