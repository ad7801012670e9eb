#include "engine/ffmpeg/PlaneScaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

TEST (HalvePlane, EveryPixelIsTheMeanOfItsTwoByTwoBlock)
{
    // Noise, so that a pixel taken from the wrong place shows, at widths that end in each of
    // the vector steps and in the pixels after the last whole step. Buffers are exactly as
    // large as they must be, so reads and writes past them show under the address sanitizer.
    struct Case
    {
        int width, height;
    };

    const Case cases[] = { { 960, 540 }, { 480, 270 }, { 33, 3 }, { 31, 2 }, { 16, 1 }, { 7, 5 }, { 101, 4 } };
    std::mt19937 random (11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        const auto sourceStride = 2 * c.width + 3;
        std::vector<uint8_t> source ((size_t) (sourceStride * (2 * c.height - 1) + 2 * c.width));

        for (auto& pixel : source)
            pixel = (uint8_t) random();

        std::vector<uint8_t> destination ((size_t) (c.width * c.height));
        halvePlane (source.data(), sourceStride, destination.data(), c.width, c.width, c.height);

        int wrong = 0;

        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
            {
                const auto* top = source.data() + 2 * y * sourceStride + 2 * x;
                const auto mean = (top[0] + top[1] + top[sourceStride] + top[sourceStride + 1]) / 4.0;

                // Rounded up once per pair of rows and once per pair of columns on the way:
                // within a step.
                if (std::abs (destination[(size_t) (y * c.width + x)] - mean) > 1.0)
                    ++wrong;
            }

        EXPECT_EQ (wrong, 0);
    }
}

TEST (PlaneShrinker, RampsComeOutWhereEachPixelCentreFallsAtEverySizeItTakes)
{
    if (! PlaneShrinker::isAvailable())
        GTEST_SKIP() << "no SSSE3 on this processor";

    // A ramp rising by one a pixel (by a quarter on the widest plane) comes out as the value at
    // the centre of each destination pixel: a pixel taken from the wrong column or row, a block
    // gathered from the wrong place or a tail left out shows as an error of a whole step.
    // Buffers are exactly as large as their strides say, so reads and writes past them show
    // under the address sanitizer; strides equal to the width leave no room for whole blocks.
    struct Case
    {
        int sourceWidth, sourceHeight, width, height, sourcePadding;
        double slope;
    };

    const Case cases[] = {
        { 250, 200, 200, 160, 0, 1.0 },    // four fifths
        { 250, 200, 126, 101, 14, 1.0 },   // just over half
        { 250, 200, 125, 100, 0, 1.0 },    // exactly half
        { 240, 180, 239, 179, 32, 1.0 },   // just under the same size
        { 240, 180, 240, 180, 0, 1.0 },    // the same size
        { 201, 137, 101, 69, 5, 1.0 },     // odd sizes, the chroma of a 4:2:0 picture
        { 15, 9, 11, 5, 0, 1.0 },          // narrower than one block
        { 960, 540, 746, 420, 0, 0.25 },   // a halved 1080p picture into the editor
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sourceWidth << " x " << c.sourceHeight << " -> " << c.width << " x " << c.height);
        ASSERT_TRUE (PlaneShrinker::canShrink (c.sourceWidth, c.sourceHeight, c.width, c.height));

        const auto sourceStride = c.sourceWidth + c.sourcePadding;
        const auto stride = (c.width + 7) / 8 * 8;

        for (const auto across : { true, false })
        {
            SCOPED_TRACE (across ? "rising across" : "rising down");
            std::vector<uint8_t> source ((size_t) (sourceStride * c.sourceHeight));

            for (int y = 0; y < c.sourceHeight; ++y)
                for (int x = 0; x < c.sourceWidth; ++x)
                    source[(size_t) (y * sourceStride + x)] = (uint8_t) std::lround ((across ? x : y) * c.slope);

            std::vector<uint8_t> destination ((size_t) (stride * c.height));
            PlaneShrinker shrinker;

            // Twice: the second call reuses what the first set up.
            for (int pass = 0; pass < 2; ++pass)
            {
                shrinker.shrink (source.data(), sourceStride, c.sourceWidth, c.sourceHeight, destination.data(), stride, c.width, c.height);

                double worst = 0.0;
                int worstAt = -1;

                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x)
                    {
                        const auto i = across ? x : y;
                        const auto count = across ? c.width : c.height;
                        const auto sourceCount = across ? c.sourceWidth : c.sourceHeight;
                        const auto centre = std::clamp ((i + 0.5) * sourceCount / count - 0.5, 0.0, sourceCount - 1.0);
                        const auto error = std::abs (destination[(size_t) (y * stride + x)] - centre * c.slope);

                        if (error > worst)
                        {
                            worst = error;
                            worstAt = i;
                        }
                    }

                // Half a step for the output's rounding (and a hair for weights in 64ths); a
                // ramp rising by less than one a pixel was rounded on the way in as well.
                EXPECT_LE (worst, c.slope < 1.0 ? 1.02 : 0.52) << "at " << worstAt;
            }
        }
    }
}

TEST (PlaneShrinker, TakesOnlyWhatShrinksByAtMostHalf)
{
    struct Case
    {
        int sourceWidth, sourceHeight, width, height;
        bool takes;
    };

    const Case cases[] = {
        { 960, 540, 746, 420, true },
        { 960, 540, 480, 270, true },
        { 960, 540, 479, 270, false },   // less than half across
        { 960, 540, 480, 269, false },   // less than half down
        { 960, 540, 961, 420, false },   // wider
        { 960, 540, 0, 420, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PlaneShrinker::canShrink (c.sourceWidth, c.sourceHeight, c.width, c.height), c.takes)
            << c.sourceWidth << " x " << c.sourceHeight << " -> " << c.width << " x " << c.height;
}
