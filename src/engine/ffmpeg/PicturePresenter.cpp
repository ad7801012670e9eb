#include "engine/ffmpeg/PicturePresenter.h"

extern "C"
{
#include <libavutil/frame.h>
}

#include <mutex>
#include <utility>

void PicturePresenter::present (const AVFrame& frame, int64_t pts, double seconds)
{
    shownPts = pts;
    const auto request = pictures.requestedSize();
    shownRequest = request;

    if (! pictures.isWatched())
    {
        std::shared_ptr<AVFrame> held (av_frame_clone (&frame), [] (AVFrame* f) { av_frame_free (&f); });

        if (held != nullptr)
        {
            pictures.publishDeferred ([held, shared = converter, natural = naturalSize, turn = rotation] (juce::Point<int> asked)
            {
                const std::lock_guard<std::mutex> lock (shared->lock);
                return shared->converter.convert (*held, PictureSource::fitInside (natural, asked), turn);
            }, seconds);
            return;
        }
    }

    juce::Image image;

    {
        // Released before publishing: a reader making a deferred picture holds the
        // source's lock while it takes this one.
        const std::lock_guard<std::mutex> lock (converter->lock);
        image = converter->converter.convert (frame, PictureSource::fitInside (naturalSize, request), rotation);
    }

    if (image.isValid())
        pictures.publish (std::move (image), seconds);
}
