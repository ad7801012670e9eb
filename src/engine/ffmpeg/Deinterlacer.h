#pragma once

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

/**
    Weaves the two fields of interlaced pictures into whole ones (libavfilter's bwdif, one
    picture out for each picture in, each at its own time), so that motion shows without
    combing. It looks one picture ahead: a picture comes out once the next one went in, or
    once the stream is drained.

    A picture it cannot take (a format the filter does not know, a failing graph) turns it
    off for good: pictures then pass through as they are.

    Thread rules: one thread only (the player thread that decodes).
*/
class Deinterlacer
{
public:
    Deinterlacer() = default;
    ~Deinterlacer();

    /** Hands over the picture's data and properties (frame is left empty); its pts is its
        time in the given time base. False when the picture should be used as it is. */
    bool push (AVFrame& frame, AVRational timeBase);

    /** The stream has ended: what is held comes out. */
    void drain();

    /** Moves the next finished picture into frame, its pts back in the time base it went in
        with; false when none is ready. */
    bool pull (AVFrame& frame);

    /** Forgets the pictures held (before the decoder moves elsewhere in the stream). */
    void reset();

    bool isOn() const { return ! failed; }
    bool isDrained() const { return drained; }

    Deinterlacer (const Deinterlacer&) = delete;
    Deinterlacer& operator= (const Deinterlacer&) = delete;

private:
    bool build (const AVFrame& frame, AVRational timeBase);

    struct AVFilterGraph* graph = nullptr;
    struct AVFilterContext* source = nullptr;
    struct AVFilterContext* sink = nullptr;
    int width = 0, height = 0, format = -1;
    AVRational streamTimeBase { 1, 1 };
    bool failed = false;
    bool drained = false;
};
