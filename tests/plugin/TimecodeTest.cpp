#include "plugin/Timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct TimecodeCase
{
    double seconds;
    double fps;
    const char* expected;
};

constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto inf = std::numeric_limits<double>::infinity();

const TimecodeCase timecodeCases[] = {
    { 0.0, 25.0, "00:00:00:00" },
    { 1.5, 25.0, "00:00:01:13" },       // 12.5 frames round up
    { 0.98, 25.0, "00:00:00:24" },      // 24.5 rounds to 25, the last frame is 24
    { 59.99, 30.0, "00:00:59:29" },
    { 3661.04, 29.97, "01:01:01:01" },  // no drop-frame form
    { 12.345, 23.976, "00:00:12:08" },
    { 0.5, 59.94, "00:00:00:30" },
    { 3599.999, 24.0, "00:59:59:23" },
    { 360000.0, 24.0, "100:00:00:00" }, // hours do not wrap
    { 90061.0, 0.0, "25:01:01" },
    { 1.5, 0.0, "00:00:01" },
    { 7.5, -1.0, "00:00:07" },
    { -5.0, 25.0, "00:00:00:00" },
    { nan, 25.0, "00:00:00:00" },
    { inf, 25.0, "00:00:00:00" },
    { -inf, 25.0, "00:00:00:00" },

    // Beyond the 32-bit whole-second count: the last second it holds, frame 0.
    { 2147483648.0, 25.0, "596523:14:07:00" },
    { 1.0e300, 25.0, "596523:14:07:00" },
    { 2147483647.5, 0.0, "596523:14:07" },

    // Rates with no valid frame above 0, and rates that are not numbers.
    { 10.9, 0.3, "00:00:10:00" },
    { 10.9, 1.0e-300, "00:00:10:00" },
    { 10.5, nan, "00:00:10" },
    { 10.5, inf, "00:00:10" },
    { 10.5, 1.0e300, "00:00:10:1000000000000000" }, // frame numbers are capped
};
} // namespace

TEST (Timecode, FormatsHoursMinutesSecondsAndFrames)
{
    for (const auto& c : timecodeCases)
    {
        SCOPED_TRACE (juce::String (c.seconds, 6) + " s at " + juce::String (c.fps, 6) + " fps");
        EXPECT_EQ (Timecode::format (c.seconds, c.fps), juce::String (c.expected));
    }
}
