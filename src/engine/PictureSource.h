#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/**
    The picture a player shows, for a display to poll: the current picture as an image ready to
    draw, a serial number that changes with every new picture, and the presentation time of that
    picture. A display asks for an output size in pixels and the player scales its pictures to
    fit inside it, so that painting is a plain blit; with no request the pictures keep their
    natural display size. It lives as long as the player, across loads and displays.

    A published image is never written into while anybody else holds it, so a copy taken by
    current() stays valid and unchanged for as long as the caller keeps it.

    While playing, a player can hand over the picture that comes next before its time, with a
    test of whether its time has come: whoever reads then makes it current, on their own
    thread, so a picture is shown on time even while the player's thread is busy decoding.

    Making an image costs a colour conversion of every frame, which is wasted while no display
    looks. So a player asks isWatched(): while a display has looked lately it publishes images
    as it goes; otherwise it publishes the picture deferred, and the first reader to ask for it
    has the image made then, on its own thread, once.

    Thread rules: every member may be called on any thread. publish, publishDeferred, blank and
    the next picture's members come from the player's threads, current, serial and
    setRequestedSize from displays; the picture record is copied under a lock (a reference
    count, never pixels; a deferred picture is made under it, once, and the next picture's test
    runs under it), serial, the requested size and the last look are atomics. Nothing here is
    meant for a real-time thread.
*/
class PictureSource
{
public:
    struct Picture
    {
        juce::Image image;      // null while blank
        uint64_t serial = 0;
        double time = 0.0;      // presentation time in seconds
    };

    /** The current picture, made now if it was published deferred. Counts as a look. */
    Picture current() const;

    /** Changes with every publish and blank. Counts as a look: a display polling it keeps
        the player making images as it goes. */
    uint64_t serial() const;

    bool isBlank() const;

    /** The presentation time of the current picture, without making its image (not a look);
        nothing while blank. */
    std::optional<double> currentTime() const;

    /** Whether a display polled, read a picture or asked for a size within the last second. */
    bool isWatched() const;

    /** Asks for pictures that fit inside width × height pixels; 0 × 0 asks for natural size.
        Counts as a look. */
    void setRequestedSize (int width, int height);
    juce::Point<int> requestedSize() const;

    /** Producer side: makes image the current picture, shown at time seconds. */
    void publish (juce::Image image, double time);

    /** Makes a picture's image from the size requested at the time it is asked for. */
    using MakeImage = std::function<juce::Image (juce::Point<int> requestedSize)>;

    /** Producer side: makes the picture shown at time seconds current, its image made by make
        when somebody first asks for it. */
    void publishDeferred (MakeImage make, double time);

    /** Producer side: nothing to show. */
    void blank();

    /** Whether the picture to come next is due: asked by readers, under the source's lock, so
        it must be quick and take no lock of the player's. */
    using IsDue = std::function<bool()>;

    /** The most pictures handed over ahead of their time: enough to ride out a slow picture of
        twice a frame's time. Each holds a decoded frame or an image, and holding four cost a
        tenth more CPU time in playback with the editor open than holding two. */
    static constexpr size_t maxWaiting = 2;

    /** Producer side: a picture to come, after those handed over before it, shown at time
        seconds, made current by the first look once isDue says so (a later one due as well
        goes straight to it). Refused (false) with maxWaiting already waiting. Any publish or
        blank withdraws them all. */
    bool publishNext (MakeImage make, double time, IsDue isDue);

    /** Producer side: the pictures to come are not to be shown after all. */
    void withdrawNext();

    /** How many pictures handed over are still waiting for their time. */
    size_t waitingPictures() const;

    /** The display size of a coded picture: its width scaled by the sample aspect ratio (when
        both terms are above 0), width and height swapped for a quarter turn. */
    static juce::Point<int> naturalSize (int codedWidth, int codedHeight, int sarNum, int sarDen,
                                         int rotationDegrees);

    /** The largest size of natural's aspect inside requested (at least 1 × 1); natural itself
        when nothing is requested. */
    static juce::Point<int> fitInside (juce::Point<int> natural, juce::Point<int> requested);

private:
    void noteLook() const;
    void publishLocked (juce::Image image, double time) const;
    void showNextIfDue() const;   // under the lock

    juce::CriticalSection lock;
    mutable Picture picture;
    mutable MakeImage deferred;
    struct Waiting
    {
        MakeImage make;   // the image, made when it becomes current
        double time = 0.0;
        IsDue isDue;
    };

    mutable std::vector<Waiting> waiting;   // in the order they show
    mutable std::atomic<bool> anyWaiting { false };
    mutable std::atomic<uint64_t> serialNumber { 0 };
    std::atomic<int64_t> requested { 0 };
    mutable std::atomic<uint32_t> lastLook { 0 };   // juce::Time::getMillisecondCounter(), 0 for never
};
