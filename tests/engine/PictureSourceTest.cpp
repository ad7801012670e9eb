/*
 * Tests PictureSource, which holds the picture on show and hands it to whoever asks. It covers the
 * static size helpers first, then the instance. Each publish or blank gives a new serial number,
 * and copies taken earlier keep their own pixels. A deferred picture is made only on the first
 * current() call, at the requested size. Pictures handed over ahead with publishNext wait until
 * their due test passes, at most maxWaiting of them, and any plain publish or withdrawNext drops
 * them.
 */
#include "engine/PictureSource.h"

#include <gtest/gtest.h>

#include <atomic>

TEST (PictureSource, NaturalSizeHonoursSampleAspectAndQuarterTurns)
{
    struct Case
    {
        int width, height, sarNum, sarDen, rotation;
        juce::Point<int> expected;
    };

    // Width is scaled by the sample aspect and quarter turns swap the sides. For example, 720x576
    // at 16:15 gives 720*16/15 = 768 wide. 320x180 at 2:1 turned 270 becomes 640x180 and then
    // 180x640. A 0:0 aspect counts as square, and -90 acts like 90.
    const Case cases[] = {
        { 320, 180, 1, 1, 0, { 320, 180 } },   { 720, 576, 16, 15, 0, { 768, 576 } },
        { 320, 180, 0, 0, 0, { 320, 180 } },   { 320, 180, 1, 1, 90, { 180, 320 } },
        { 320, 180, 2, 1, 270, { 180, 640 } }, { 320, 180, 1, 1, 180, { 320, 180 } },
        { 320, 180, 1, 1, -90, { 180, 320 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PictureSource::naturalSize (c.width, c.height, c.sarNum, c.sarDen, c.rotation), c.expected)
            << c.width << "x" << c.height << " sar " << c.sarNum << ":" << c.sarDen << " turned " << c.rotation;
}

TEST (PictureSource, FittingKeepsTheAspectInsideTheRequest)
{
    struct Case
    {
        juce::Point<int> natural, request, expected;
    };

    // One scale fits both sides. For 1920x1080 in 960x960 it is 0.5, giving 960x540. A request of
    // 3840x4000 enlarges by 2. For 180x320 in 90x90 the scale is 90/320, so the width is 50.6 and
    // comes out as 51. An empty request, or one with a zero side, keeps the natural size.
    const Case cases[] = {
        { { 1920, 1080 }, {}, { 1920, 1080 } },          { { 1920, 1080 }, { 960, 960 }, { 960, 540 } },
        { { 1920, 1080 }, { 4000, 1080 }, { 1920, 1080 } }, { { 1920, 1080 }, { 3840, 4000 }, { 3840, 2160 } },
        { { 180, 320 }, { 90, 90 }, { 51, 90 } },         { { 1920, 1080 }, { 1, 1 }, { 1, 1 } },
        { { 1920, 1080 }, { 0, 500 }, { 1920, 1080 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PictureSource::fitInside (c.natural, c.request), c.expected)
            << c.natural.toString() << " in " << c.request.toString();
}

TEST (PictureSource, EveryPictureIsFreshAndOldCopiesStayIntact)
{
    PictureSource source;
    EXPECT_TRUE (source.isBlank());

    juce::Image red (juce::Image::ARGB, 4, 4, true);
    red.clear (red.getBounds(), juce::Colours::red);
    source.publish (red, 1.5);

    const auto shown = source.current();
    EXPECT_EQ (shown.time, 1.5);
    EXPECT_EQ (shown.serial, source.serial());

    juce::Image blue (juce::Image::ARGB, 4, 4, true);
    blue.clear (blue.getBounds(), juce::Colours::blue);
    source.publish (blue, 2.0);

    // The serial changes with each publish, so a display can tell a new picture from the one it
    // holds.
    EXPECT_NE (source.serial(), shown.serial);
    EXPECT_EQ (shown.image.getPixelAt (1, 1), juce::Colours::red);
    EXPECT_EQ (source.current().image.getPixelAt (1, 1), juce::Colours::blue);

    const auto beforeBlank = source.serial();
    source.blank();
    EXPECT_TRUE (source.isBlank());
    EXPECT_NE (source.serial(), beforeBlank);
    // The copy taken before two later changes still shows red, so publishing and blanking leave
    // earlier images untouched.
    EXPECT_EQ (shown.image.getPixelAt (1, 1), juce::Colours::red);
}

TEST (PictureSource, RequestedSizeIsKept)
{
    PictureSource source;
    EXPECT_EQ (source.requestedSize(), juce::Point<int> ());
    source.setRequestedSize (1280, 720);
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (1280, 720));
    source.setRequestedSize (-5, 10);
    // A negative side is clamped to 0, which leaves that side unrequested.
    EXPECT_EQ (source.requestedSize(), juce::Point<int> (0, 10));
}

TEST (PictureSource, DeferredPictureIsMadeOnceWhenFirstAskedAtTheRequestedSize)
{
    PictureSource source;
    EXPECT_FALSE (source.isWatched());

    int made = 0;
    juce::Point<int> askedFor;
    auto make = [&] (juce::Point<int> asked)
    {
        ++made;
        askedFor = asked;
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        image.clear (image.getBounds(), juce::Colours::green);
        return image;
    };

    source.publishDeferred (make, 3.0);
    EXPECT_FALSE (source.isBlank());
    EXPECT_FALSE (source.isWatched());   // publishing is no look
    EXPECT_EQ (made, 0);

    // A display polling the serial number counts as watching.
    const auto serial = source.serial();
    EXPECT_TRUE (source.isWatched());

    // The size is set before the first current() call, so make receives 640x360.
    source.setRequestedSize (640, 360);
    const auto first = source.current();
    const auto second = source.current();
    EXPECT_EQ (made, 1);
    EXPECT_EQ (askedFor, juce::Point<int> (640, 360));
    EXPECT_EQ (first.serial, serial);
    EXPECT_EQ (first.time, 3.0);
    EXPECT_EQ (second.image.getPixelAt (1, 1), juce::Colours::green);

    // A picture replaced before anyone asked is never made.
    source.publishDeferred (make, 4.0);
    juce::Image red (juce::Image::ARGB, 4, 4, true);
    red.clear (red.getBounds(), juce::Colours::red);
    source.publish (red, 5.0);
    EXPECT_EQ (source.current().image.getPixelAt (1, 1), juce::Colours::red);
    source.publishDeferred (make, 6.0);
    source.blank();
    EXPECT_TRUE (source.isBlank());
    EXPECT_EQ (made, 1);
}

TEST (PictureSource, PicturesHandedOverAheadBecomeCurrentInTurnWhenDueAndGoWithAnyPublish)
{
    PictureSource source;
    source.publish (juce::Image (juce::Image::RGB, 4, 4, true), 1.0);

    // A clock the test moves by hand: a picture is due once the clock reaches its time.
    std::atomic<double> clock { 1.0 };
    const auto handOver = [&source, &clock] (double time)
    {
        return source.publishNext ([] (juce::Point<int>) { return juce::Image (juce::Image::RGB, 4, 4, true); }, time,
                                   [&clock, time] { return clock.load() >= time; });
    };

    // Frames are 0.04 s apart, so with i counted from 0 the first one falls at 1.04.
    const auto frameTime = [] (size_t i) { return 1.0 + 0.04 * (double) (i + 1); };

    for (size_t i = 0; i < PictureSource::maxWaiting; ++i)
        EXPECT_TRUE (handOver (frameTime (i)));

    // Once maxWaiting pictures are queued, publishNext refuses more and returns false.
    EXPECT_FALSE (handOver (frameTime (PictureSource::maxWaiting))) << "no more than " << PictureSource::maxWaiting << " wait";

    const auto serialBefore = source.serial();
    EXPECT_EQ (source.current().time, 1.0);
    // Nothing is due yet at clock 1.0, so current() keeps the old picture and leaves the serial
    // alone.
    EXPECT_EQ (source.serial(), serialBefore);

    // Looked at late: the latest due goes straight up, those passed never show.
    const auto last = frameTime (PictureSource::maxWaiting - 1);
    clock = last + 0.01;
    // Reading the serial on its own promotes the latest due picture and empties the queue.
    EXPECT_NE (source.serial(), serialBefore);
    EXPECT_EQ (source.currentTime(), last);
    EXPECT_EQ (source.waitingPictures(), 0u);

    // Looked at on time: each in turn.
    EXPECT_TRUE (handOver (last + 0.04));
    EXPECT_TRUE (handOver (last + 0.08));
    // At last + 0.05 only the first of the two is due, so one stays waiting.
    clock = last + 0.05;
    EXPECT_EQ (source.current().time, last + 0.04);
    EXPECT_TRUE (source.current().image.isValid());
    EXPECT_EQ (source.waitingPictures(), 1u);

    // A picture published now (a seek, a stop) withdraws what was handed over.
    source.publish (juce::Image (juce::Image::RGB, 4, 4, true), 3.0);
    // The clock moves back to 2.0, yet the queue stays empty, because the publish already cleared
    // it.
    clock = 2.0;
    EXPECT_EQ (source.waitingPictures(), 0u);
    EXPECT_EQ (source.current().time, 3.0);

    EXPECT_TRUE (handOver (3.04));
    source.withdrawNext();
    // The clock passes 3.04, but the withdrawn picture never shows.
    clock = 4.0;
    EXPECT_EQ (source.current().time, 3.0);
}
