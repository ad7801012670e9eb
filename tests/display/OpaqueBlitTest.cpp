/*
 * Tests blitOpaquePicture against JUCE's own drawImageAt. When it returns true, the target must
 * match drawImageAt pixel for pixel. When it returns false, the target must be untouched, so that
 * the caller can draw the usual way. noisePicture gives random opaque pixels, canvas gives an 80 ×
 * 60 target of one colour, and differences counts the pixels that do not match.
 */
#include "display/juce/OpaqueBlit.h"
#include "engine/OpaqueImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
/** Three bytes a pixel (JUCE's RGB) or four (what the player makes). */
juce::Image noisePicture (int width, int height, bool fourBytes = false)
{
    // Three-byte pictures come from JUCE's RGB format; four-byte ones come from makeOpaqueImage.
    auto picture = fourBytes ? makeOpaqueImage (width, height) : juce::Image (juce::Image::RGB, width, height, false);
    // Seeded from the size, so each case draws the same noise on every run.
    std::mt19937 random ((unsigned) (width * 1000 + height));

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint32) random() | 0xff000000u));

    return picture;
}

juce::Image canvas (juce::Image::PixelFormat format = juce::Image::ARGB)
{
    juce::Image image (format, 80, 60, false);
    image.clear (image.getBounds(), juce::Colour (0xff123456));
    return image;
}

int differences (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;

    return count;
}
} // namespace

TEST (OpaqueBlit, CopiesExactlyWhatDrawingTheImageWouldWhereverItTakesThePicture)
{
    // Noise, so that a pixel from the wrong place shows; pictures narrower than a step and
    // with rows that end where the copy's last whole step would read past them.
    struct Case
    {
        const char* name;
        juce::Point<int> size, topLeft;
        std::function<void (juce::Graphics&)> setUp;
    };

    // The cases move the origin, clip to a rectangle list, and hang the picture off every edge.
    // They also use pictures only a few pixels wide, so that row ends and partial steps are
    // exercised.
    const Case cases[] = {
        { "whole image", { 37, 23 }, { 10, 7 }, [] (juce::Graphics&) {} },
        { "origin moved", { 37, 23 }, { 10, 7 }, [] (juce::Graphics& g) { g.setOrigin (5, 3); } },
        { "clipped to two rectangles", { 64, 40 }, { 4, 6 }, [] (juce::Graphics& g)
          {
              juce::RectangleList<int> clip;
              clip.add ({ 0, 30, 20, 10 });
              clip.add ({ 50, 36, 30, 12 });
              g.reduceClipRegion (clip);
          } },
        { "partly off the right and bottom", { 37, 23 }, { 60, 50 }, [] (juce::Graphics&) {} },
        { "partly off the left and top", { 37, 23 }, { -5, -4 }, [] (juce::Graphics&) {} },
        { "narrower than a step", { 5, 3 }, { 1, 1 }, [] (juce::Graphics&) {} },
        { "one step and a bit", { 7, 2 }, { 0, 0 }, [] (juce::Graphics&) {} },
    };

    for (const auto fourBytes : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (fourBytes ? ", four bytes a pixel" : ", three bytes a pixel"));
            const auto picture = noisePicture (c.size.x, c.size.y, fourBytes);

            auto expected = canvas();
            {
                juce::Graphics g (expected);
                // The same setUp on both targets, so the only difference between them is the
                // drawing path.
                c.setUp (g);
                g.drawImageAt (picture, c.topLeft.x, c.topLeft.y);
            }

            auto copied = canvas();
            {
                juce::Graphics g (copied);
                c.setUp (g);
                // Every case here must be taken by the copy path; a false return would leave the
                // comparison testing nothing.
                ASSERT_TRUE (blitOpaquePicture (g, picture, c.topLeft));
            }

            EXPECT_EQ (differences (copied, expected), 0);
        }
    }
}

TEST (OpaqueBlit, LeavesToDrawImageWhatItCannotCopyAsItIs)
{
    struct Case
    {
        const char* name;
        juce::Image::PixelFormat target, picture;
        std::function<void (juce::Graphics&)> setUp;
    };

    // Each case is one thing the copy path refuses: a transform, a path clip, partial opacity, a
    // target without alpha, or a picture whose format may carry alpha.
    const Case cases[] = {
        { "scaled", juce::Image::ARGB, juce::Image::RGB, [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (2.0f)); } },
        { "clipped to a path", juce::Image::ARGB, juce::Image::RGB, [] (juce::Graphics& g)
          {
              juce::Path oval;
              oval.addEllipse (0.0f, 0.0f, 50.0f, 40.0f);
              g.reduceClipRegion (oval);
          } },
        { "half opaque", juce::Image::ARGB, juce::Image::RGB, [] (juce::Graphics& g) { g.setOpacity (0.5f); } },
        { "onto an image without alpha", juce::Image::RGB, juce::Image::RGB, [] (juce::Graphics&) {} },
        { "a picture that may have alpha", juce::Image::ARGB, juce::Image::ARGB, [] (juce::Graphics&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same noise converted to the picture format under test.
        const auto picture = noisePicture (20, 10).convertedToFormat (c.picture);
        const auto untouched = canvas (c.target);
        auto target = untouched.createCopy();
        {
            juce::Graphics g (target);
            c.setUp (g);
            EXPECT_FALSE (blitOpaquePicture (g, picture, { 3, 4 }));
        }

        // A refusal draws nothing at all, so the caller's own drawImage starts from an unchanged
        // target.
        EXPECT_EQ (differences (target, untouched), 0);
    }
}
