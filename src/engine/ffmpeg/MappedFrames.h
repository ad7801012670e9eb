#pragma once

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <mutex>

/**
    The memory of one decoder's pictures, mapped from the system rather than taken from malloc.

    A file's pictures come and go by the hundred, from whichever of FFmpeg's threads decodes
    them. From malloc they land in the arenas of threads that end with the file and leave holes
    there that stay part of the process after the file has gone; handing those back
    (malloc_trim) would stall the host's other threads. Mapped memory goes back to the system
    as soon as the last picture made in it goes, and never touches the host's heap.

    Buffers of one layout are kept and reused while the decoder runs (an AVBufferPool); a new
    picture size or format starts a new pool, the old one going with its last picture. The
    layout is FFmpeg's own (avcodec_align_dimensions2, its stride alignment, padding after
    each plane), so decoders see what avcodec_default_get_buffer2 would give them. Hardware
    frames, codecs that cannot decode into given memory (no AV_CODEC_CAP_DR1) and anything
    but video keep FFmpeg's buffers.

    Thread rules: install on the thread that opens the decoder, before avcodec_open2. FFmpeg
    then asks for buffers from its decoding threads (one at a time; a lock makes sure). It must
    outlive the codec context; the pictures may outlive both.
*/
class MappedFrames
{
public:
    MappedFrames() = default;
    ~MappedFrames();

    MappedFrames (const MappedFrames&) = delete;
    MappedFrames& operator= (const MappedFrames&) = delete;

    /** Makes the decoder take its pictures' memory from here (through its opaque pointer). */
    void install (AVCodecContext& decoder);

private:
    static int getBuffer (AVCodecContext* decoder, AVFrame* frame, int flags);
    bool fill (const AVCodecContext& decoder, AVFrame& frame);
    bool layOut (const AVCodecContext& decoder, const AVFrame& frame);

    std::mutex lock;
    AVBufferPool* pool = nullptr;
    int format = -1, width = 0, height = 0;   // what the pool's buffers are laid out for
    int planes = 0;
    int lineSizes[4] = {};
    size_t offsets[4] = {};   // where each plane starts in a buffer
};
