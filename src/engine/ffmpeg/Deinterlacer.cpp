/*
 * Runs each interlaced picture through a buffer, bwdif and buffersink filter graph, which is
 * rebuilt whenever the picture's size or format changes. A graph that cannot be built or fed turns
 * the deinterlacer off for good. Callers push a picture, then pull whatever has come out; drain
 * releases the picture held back at the stream's end.
 */
#include "engine/ffmpeg/Deinterlacer.h"

extern "C"
{
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

Deinterlacer::~Deinterlacer()
{
    reset();
}

// Frees the graph, which owns the filter contexts, so source and sink only need forgetting. failed
// is kept, so a deinterlacer that is off stays off.
void Deinterlacer::reset()
{
    avfilter_graph_free (&graph);
    source = nullptr;
    sink = nullptr;
    drained = false;
}

bool Deinterlacer::build (const AVFrame& frame, AVRational timeBase)
{
    reset();
    graph = avfilter_graph_alloc();

    if (graph == nullptr)
        return false;

    // One thread: the decoder already keeps the machine's cores busy.
    graph->nb_threads = 1;

    const auto* pixelFormat = av_get_pix_fmt_name ((AVPixelFormat) frame.format);

    if (pixelFormat == nullptr)
        return false;

    // The buffer source's description; an aspect ratio with 0 in either part is passed as 1/1.
    char arguments[256];
    std::snprintf (arguments, sizeof (arguments), "video_size=%dx%d:pix_fmt=%s:time_base=%d/%d:pixel_aspect=%d/%d",
                   frame.width, frame.height, pixelFormat, timeBase.num, timeBase.den,
                   frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio.num : 1,
                   frame.sample_aspect_ratio.den > 0 ? frame.sample_aspect_ratio.den : 1);

    // send_frame: a picture out for each picture in; the field order comes from each picture.
    if (avfilter_graph_create_filter (&source, avfilter_get_by_name ("buffer"), "in", arguments, nullptr, graph) < 0
        || avfilter_graph_create_filter (&sink, avfilter_get_by_name ("buffersink"), "out", nullptr, nullptr, graph) < 0)
        return false;

    AVFilterContext* weave = nullptr;

    if (avfilter_graph_create_filter (&weave, avfilter_get_by_name ("bwdif"), "bwdif", "mode=send_frame:parity=auto:deint=all",
                                      nullptr, graph)
            < 0
        || avfilter_link (source, 0, weave, 0) < 0 || avfilter_link (weave, 0, sink, 0) < 0
        || avfilter_graph_config (graph, nullptr) < 0)
        return false;

    // Remembered so that push can tell when a picture needs a new graph.
    width = frame.width;
    height = frame.height;
    format = frame.format;
    streamTimeBase = timeBase;
    return true;
}

bool Deinterlacer::push (AVFrame& frame, AVRational timeBase)
{
    if (failed)
        return false;

    if (graph == nullptr || frame.width != width || frame.height != height || frame.format != format)
    {
        if (! build (frame, timeBase))
        {
            reset();
            failed = true;
            return false;
        }
    }

    // With KEEP_REF the source takes its own reference, so the caller's frame is emptied below
    // rather than by this call.
    if (av_buffersrc_add_frame_flags (source, &frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    {
        reset();
        failed = true;
        return false;
    }

    av_frame_unref (&frame);
    return true;
}

void Deinterlacer::drain()
{
    // The end-of-stream marker is sent once; if sending it fails, the graph is dropped and pull
    // finds nothing.
    if (source != nullptr && ! drained)
        if (av_buffersrc_add_frame_flags (source, nullptr, 0) < 0)
            reset();

    drained = true;
}

bool Deinterlacer::pull (AVFrame& frame)
{
    if (sink == nullptr || av_buffersink_get_frame (sink, &frame) < 0)
        return false;

    // The filter counts in fields (half the stream's time base): back to the stream's.
    if (frame.pts != AV_NOPTS_VALUE)
        frame.pts = av_rescale_q (frame.pts, av_buffersink_get_time_base (sink), streamTimeBase);

    return true;
}
