/*
 * Publishes decoded frames to the picture source: converted at once while the source is watched,
 * or otherwise as a deferred maker that holds its own clone of the frame. present replaces the
 * current picture and clears handedOver. presentNext appends to handedOver, and catchUpWithSource
 * trims that list by comparing it with the count still waiting in the source.
 */
#include "engine/ffmpeg/PicturePresenter.h"

extern "C"
{
#include <libavutil/frame.h>
}

#include <algorithm>
#include <mutex>
#include <utility>

PictureSource::MakeImage PicturePresenter::imageMaker (const AVFrame& frame, juce::Point<int> request)
{
    if (! pictures.isWatched())
    {
        // av_frame_clone takes a new reference to the frame's data, and the deleter frees it when
        // the last copy of the maker goes. If cloning fails, the code below converts the frame now
        // instead.
        std::shared_ptr<AVFrame> held (av_frame_clone (&frame), [] (AVFrame* f) { av_frame_free (&f); });

        if (held != nullptr)
        {
            // Size and rotation are copied by value, so a maker run later on a reader's thread
            // uses the values current when it was made.
            return [held, shared = converter, natural = naturalSize, turn = rotation] (juce::Point<int> asked)
            {
                const std::lock_guard<std::mutex> lock (shared->lock);
                return shared->converter.convert (*held, PictureSource::fitInside (natural, asked), turn);
            };
        }
    }

    juce::Image image;

    {
        // Released before publishing: a reader making a deferred picture holds the
        // source's lock while it takes this one.
        const std::lock_guard<std::mutex> lock (converter->lock);
        image = converter->converter.convert (frame, PictureSource::fitInside (naturalSize, request), rotation);
    }

    // An invalid image gives an empty maker. present answers it by withdrawing the pictures handed
    // over, and presentNext by returning false.
    if (! image.isValid())
        return {};

    return [image] (juce::Point<int>) { return image; };
}

void PicturePresenter::present (const AVFrame& frame, int64_t pts, double seconds)
{
    shownPts = pts;
    handedOver.clear();   // the publish below withdraws them
    const auto request = pictures.requestedSize();
    shownRequest = request;
    auto make = imageMaker (frame, request);

    if (make == nullptr)
    {
        pictures.withdrawNext();
        return;
    }

    if (pictures.isWatched())
        pictures.publish (make (request), seconds);
    else
        pictures.publishDeferred (std::move (make), seconds);
}

bool PicturePresenter::presentNext (const AVFrame& frame, int64_t pts, double seconds, PictureSource::IsDue isDue)
{
    // Asked before converting: the source takes no more.
    if (handedOver.size() >= PictureSource::maxWaiting)
        return false;

    const auto request = pictures.requestedSize();
    auto make = imageMaker (frame, request);

    if (make == nullptr || ! pictures.publishNext (std::move (make), seconds, std::move (isDue)))
        return false;

    handedOver.push_back (pts);
    handedOverRequest = request;
    return true;
}

void PicturePresenter::withdrawNext()
{
    if (handedOver.empty())
        return;

    handedOver.clear();
    pictures.withdrawNext();
}

void PicturePresenter::catchUpWithSource()
{
    if (handedOver.empty())
        return;

    // The source still holds the last waitingPictures of those handed over, and the ones before
    // them were made current. For example, with 3 handed over and 1 waiting, shown is 2, shownPts
    // becomes handedOver[1] and two entries are erased. std::min keeps the subtraction from going
    // below zero.
    const auto shown = handedOver.size() - std::min (handedOver.size(), pictures.waitingPictures());

    if (shown == 0)
        return;

    shownPts = handedOver[shown - 1];
    shownRequest = handedOverRequest;
    handedOver.erase (handedOver.begin(), handedOver.begin() + (std::ptrdiff_t) shown);
}
