/*
 * Replaces the decoder's get_buffer2, so that each picture's planes come from one mmap'd block
 * drawn from an AVBufferPool. getBuffer hands anything this code does not handle to FFmpeg's
 * default. Otherwise fill has layOut build a new pool when the format or size changes, then points
 * the frame's planes into a pooled buffer at the computed offsets. Each block is unmapped through
 * unmapBuffer, with its mapped length carried in the opaque pointer. The mutex serialises fill and
 * layOut, which share the pool and layout fields.
 */
#include "engine/ffmpeg/MappedFrames.h"

extern "C"
{
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace
{
// Plane starts are aligned for the widest vector loads FFmpeg makes (AVX-512), and every
// plane is followed by room for the bytes decoders may read or write past its end.
constexpr size_t planeAlignment = 64;
constexpr size_t planePadding = AV_INPUT_BUFFER_PADDING_SIZE + planeAlignment;

size_t roundUp (size_t bytes, size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

void unmapBuffer (void* length, uint8_t* data)
{
    munmap (data, (size_t) reinterpret_cast<uintptr_t> (length));
}

AVBufferRef* mapBuffer (void*, size_t size)
{
    // mmap works in whole pages, so the mapped length is rounded up, while the buffer reports the
    // requested size. E.g. 5000 bytes on 4096-byte pages maps 8192.
    const auto length = roundUp (size, (size_t) sysconf (_SC_PAGESIZE));
    auto* memory = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (memory == MAP_FAILED)
        return nullptr;

    auto* buffer = av_buffer_create (static_cast<uint8_t*> (memory), size, unmapBuffer,
                                     reinterpret_cast<void*> ((uintptr_t) length), 0);

    // No free callback owns the mapping yet, so it is released here.
    if (buffer == nullptr)
        munmap (memory, length);

    return buffer;
}
} // namespace

MappedFrames::~MappedFrames()
{
    // Buffers still out (pictures in a cache) keep the pool until they come back.
    av_buffer_pool_uninit (&pool);
}

void MappedFrames::install (AVCodecContext& decoder)
{
    // getBuffer finds this object through opaque, so the context's opaque must not be used for
    // anything else.
    decoder.opaque = this;
    decoder.get_buffer2 = getBuffer;
}

int MappedFrames::getBuffer (AVCodecContext* decoder, AVFrame* frame, int flags)
{
    auto* self = static_cast<MappedFrames*> (decoder->opaque);
    const auto* description = av_pix_fmt_desc_get ((AVPixelFormat) frame->format);

    if (self == nullptr || description == nullptr || (description->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0
        || decoder->hw_frames_ctx != nullptr || decoder->codec_type != AVMEDIA_TYPE_VIDEO
        || decoder->codec == nullptr || (decoder->codec->capabilities & AV_CODEC_CAP_DR1) == 0)
        return avcodec_default_get_buffer2 (decoder, frame, flags);

    return self->fill (*decoder, *frame) ? 0 : AVERROR (ENOMEM);
}

bool MappedFrames::fill (const AVCodecContext& decoder, AVFrame& frame)
{
    const std::lock_guard<std::mutex> hold (lock);

    // The pool is remade only when the format or dimensions differ from those it was laid out for;
    // otherwise its buffers are reused.
    if (pool == nullptr || frame.format != format || frame.width != width || frame.height != height)
        if (! layOut (decoder, frame))
            return false;

    auto* buffer = av_buffer_pool_get (pool);

    if (buffer == nullptr)
        return false;

    // One buffer holds every plane, so buf[0] keeps the whole block alive for as long as any
    // reference to the frame does.
    frame.buf[0] = buffer;

    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
    {
        const auto used = i < planes;
        frame.data[i] = used ? buffer->data + offsets[i] : nullptr;
        frame.linesize[i] = used ? lineSizes[i] : 0;
    }

    frame.extended_data = frame.data;
    return true;
}

bool MappedFrames::layOut (const AVCodecContext& decoder, const AVFrame& frame)
{
    // As avcodec_default_get_buffer2 does: the dimensions the codec needs, then a width whose
    // line sizes all meet the stride alignment.
    const auto pixelFormat = (AVPixelFormat) frame.format;
    auto w = frame.width, h = frame.height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2 (const_cast<AVCodecContext*> (&decoder), &w, &h, strideAlign);
    int lines[4] = {};

    for (;;)
    {
        if (w <= 0 || w > (1 << 20) || av_image_fill_linesizes (lines, pixelFormat, w) < 0)
            return false;

        auto unaligned = 0;

        for (int i = 0; i < 4; ++i)
            unaligned |= strideAlign[i] > 0 ? lines[i] % strideAlign[i] : 0;

        if (unaligned == 0)
            break;

        // w & ~(w - 1) is w's lowest set bit; adding it carries into a higher bit, so w becomes
        // divisible by a larger power of two each round. E.g. 1080 becomes 1088, then 1152.
        w += w & ~(w - 1);
    }

    const ptrdiff_t strides[4] = { lines[0], lines[1], lines[2], lines[3] };
    size_t sizes[4] = {};

    if (av_image_fill_plane_sizes (sizes, pixelFormat, h, strides) < 0)
        return false;

    size_t bytes = 0;
    int count = 0;

    // Planes go one after another, each start a multiple of 64 with padding after it; the loop
    // stops at the first empty plane.
    for (; count < 4 && sizes[count] > 0; ++count)
    {
        offsets[count] = bytes;
        bytes = roundUp (bytes + sizes[count] + planePadding, planeAlignment);
    }

    if (count == 0)
        return false;

    av_buffer_pool_uninit (&pool);
    // When init fails, pool stays null, so the next frame lays out again.
    pool = av_buffer_pool_init2 (bytes, nullptr, mapBuffer, nullptr);

    if (pool == nullptr)
        return false;

    planes = count;

    for (int i = 0; i < 4; ++i)
        lineSizes[i] = i < count ? lines[i] : 0;

    // The frame's own dimensions are stored, not the aligned ones, because fill compares against
    // the frame's.
    format = frame.format;
    width = frame.width;
    height = frame.height;
    return true;
}
