#pragma once

#include "engine/PictureSource.h"
#include "engine/ffmpeg/PictureConverter.h"
#include "engine/ffmpeg/StreamTime.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;

/**
    Makes a decoded frame the picture source's current picture. While a display looks, the
    frame is converted at once to the size it asks for; while none does, the frame is published
    deferred, so that a picture nobody looks at costs no conversion, and the first reader to
    ask converts it.

    While playing, the frames decoded after the one shown are handed over ahead of their time
    (presentNext), and whoever reads the source makes each current when it is due.

    Thread rules: the player thread only. A deferred picture (shown or handed over) is made on a
    reader's thread from its own copy of the frame, with the converter they share taken under
    its lock; the player thread lets go of that lock before it publishes, because a reader
    making a deferred picture holds the source's lock while it takes the converter's.
*/
class PicturePresenter
{
public:
    explicit PicturePresenter (PictureSource& source) : pictures (source) {}

    /** The picture's size on screen and its display rotation, once the file is open. */
    void setPicture (juce::Point<int> natural, int rotationDegrees)
    {
        naturalSize = natural;
        rotation = rotationDegrees;
    }

    /** Whether the frame at pts is the one last presented. */
    bool isShowing (int64_t pts) const { return pts == shownPts; }

    /** The time of the frame last presented; noTime before the first. */
    int64_t shownTime() const { return shownPts; }

    /** Whether the frame at pts is the one last presented, at the size now asked for. */
    bool isUpToDate (int64_t pts) const { return pts == shownPts && pictures.requestedSize() == shownRequest; }

    /** The picture shown stays, but counts as no frame's: the next present replaces it even
        with a frame of the same time (the exact picture in place of a rough one). */
    void forgetShown() { shownPts = StreamTime::noTime; }

    /** Publishes the frame at pts, which shows at media time seconds. */
    void present (const AVFrame& frame, int64_t pts, double seconds);

    /** Hands over the frame at pts as a picture to come after those handed over already, shown
        once isDue says so (see PictureSource::publishNext); converted now while a display
        looks. False when the source has as many waiting as it takes. */
    bool presentNext (const AVFrame& frame, int64_t pts, double seconds, PictureSource::IsDue isDue);

    /** The last frame handed over that still waits; noTime for none. */
    int64_t lastHandedOver() const { return handedOver.empty() ? StreamTime::noTime : handedOver.back(); }

    void withdrawNext();

    /** Takes note of the pictures handed over that a reader has made current meanwhile. */
    void catchUpWithSource();

private:
    PictureSource& pictures;
    std::shared_ptr<SharedConverter> converter = std::make_shared<SharedConverter>();
    juce::Point<int> naturalSize;
    int rotation = 0;

    /** The frame as an image of the size asked for, or as a maker of one while nobody looks. */
    PictureSource::MakeImage imageMaker (const AVFrame& frame, juce::Point<int> request);

    int64_t shownPts = StreamTime::noTime;
    juce::Point<int> shownRequest;
    std::vector<int64_t> handedOver;   // frames waiting in the source, in order
    juce::Point<int> handedOverRequest;
};
