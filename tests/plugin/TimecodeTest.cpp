/*
 * Checks Timecode's conversions against tables of expected text. format turns seconds and a rate
 * into a label, countingBase picks the nominal base a rate counts at, fromFrameNumber and
 * toFrameNumber convert between frame counts and labels with or without drop-frame, and
 * framesPerDay gives the count at which labels wrap. In the counting test, the base from
 * countingBase is passed to the other three calls, so they only ever see a base, not the raw rate.
 * Each table is run row by row under SCOPED_TRACE, so a failure names the row that caused it.
 */
#include "plugin/Timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace
{
// One row for format: the input seconds, the rate, and the exact label expected.
struct TimecodeCase
{
    double seconds;
    double fps;
    const char* expected;
};

// Feeds non-finite values as seconds (each expected to read as zero) and as rates (each expected
// to drop the frame field).
constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto inf = std::numeric_limits<double>::infinity();

// Worked row: 1.5 s at 25 fps is 1 whole second plus 0.5 × 25 = 12.5 frames, shown as frame 13. A
// rate of zero or below gives the three-field form with no frames.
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
        // Shows both inputs to six decimals, so a failing row can be found among the many that
        // share a rate.
        SCOPED_TRACE (juce::String (c.seconds, 6) + " s at " + juce::String (c.fps, 6) + " fps");
        EXPECT_EQ (Timecode::format (c.seconds, c.fps), juce::String (c.expected));
    }
}

//==============================================================================
namespace
{
// The exact fractional rates near 23.976, 29.97 and 59.94, so rate matching is tested on the real
// values rather than rounded ones.
constexpr double ntsc24 = 24000.0 / 1001.0, ntsc30 = 30000.0 / 1001.0, ntsc60 = 60000.0 / 1001.0;

// One row for the counting test: the rate, whether drop-frame counting is asked for, a frame count
// that may be negative or past one day, and its label.
struct CountingCase
{
    double fps;
    bool dropFrame;
    juce::int64 frame;
    const char* label;
};

// Frames outside one day wrap onto its labels; every label reads back as its frame in the day.
const CountingCase countingCases[] = {
    { ntsc24, false, 0, "00:00:00:00" },
    { ntsc24, false, 1439, "00:00:59:23" },
    { ntsc24, false, 1440, "00:01:00:00" },
    { ntsc24, false, 14400, "00:10:00:00" },
    { ntsc24, false, 86399, "00:59:59:23" },
    { ntsc24, false, 86400, "01:00:00:00" },
    { 24.0, false, 2073599, "23:59:59:23" },
    { 24.0, false, 2073600, "00:00:00:00" },
    { 24.0, false, -1, "23:59:59:23" },
    { 25.0, false, 1500, "00:01:00:00" },
    { 25.0, false, 90000, "01:00:00:00" },
    { 25.0, false, 900000, "10:00:00:00" },
    { 25.0, false, 2159999, "23:59:59:24" },
    { 25.0, false, 2160000 * 3 + 25, "00:00:01:00" },

    // 29.97 drop-frame: ;00 and ;01 skipped each minute, except every tenth.
    { ntsc30, true, 1799, "00:00:59;29" },
    { ntsc30, true, 1800, "00:01:00;02" },
    { ntsc30, true, 3597, "00:01:59;29" },
    { ntsc30, true, 3598, "00:02:00;02" },
    { ntsc30, true, 17981, "00:09:59;29" },
    { ntsc30, true, 17982, "00:10:00;00" },
    { ntsc30, true, 17983, "00:10:00;01" },
    { ntsc30, true, 19781, "00:10:59;29" },
    { ntsc30, true, 19782, "00:11:00;02" },
    { ntsc30, true, 107891, "00:59:59;29" },
    { ntsc30, true, 107892, "01:00:00;00" },
    { ntsc30, true, 2589407, "23:59:59;29" },
    { ntsc30, true, 2589408, "00:00:00;00" },
    { ntsc30, true, -1, "23:59:59;29" },
    { 30.0, true, 107892, "01:00:00;00" },
    { ntsc30, false, 1800, "00:01:00:00" },
    { ntsc30, false, 108000, "01:00:00:00" },
    { 30.0, false, 2591999, "23:59:59:29" },
    { 30.0, false, 2592000, "00:00:00:00" },

    { 48.0, false, 172800, "01:00:00:00" },
    { 50.0, false, 2999, "00:00:59:49" },
    { 50.0, false, 180000, "01:00:00:00" },
    { 50.0, false, -180000, "23:00:00:00" },

    // 59.94 drop-frame: ;00 to ;03 skipped.
    { ntsc60, true, 3599, "00:00:59;59" },
    { ntsc60, true, 3600, "00:01:00;04" },
    { ntsc60, true, 35963, "00:09:59;59" },
    { ntsc60, true, 35964, "00:10:00;00" },
    { ntsc60, true, 215784, "01:00:00;00" },
    { ntsc60, true, 5178815, "23:59:59;59" },
    { ntsc60, true, 5178816, "00:00:00;00" },
    { ntsc60, false, 216000, "01:00:00:00" },
    { 60.0, false, 3600, "00:01:00:00" },
    { 60.0, false, 5183999, "23:59:59:59" },
};
} // namespace

TEST (Timecode, FrameNumbersAndLabelsCountAlikeAcrossMinutesHoursAndTheDay)
{
    for (const auto& c : countingCases)
    {
        // The base is derived first, so 29.97 and 30.0 both count at base 30 and give the same
        // drop-frame labels.
        const auto base = Timecode::countingBase (c.fps);
        SCOPED_TRACE (juce::String (c.frame) + " at " + juce::String (c.fps, 3) + (c.dropFrame ? " DF" : " NDF"));

        EXPECT_EQ (Timecode::fromFrameNumber (c.frame, base, c.dropFrame), juce::String (c.label));

        // The day length depends on drop-frame: 29.97 drop-frame wraps at 2589408 frames, where
        // plain 30 wraps at 2592000.
        const auto day = Timecode::framesPerDay (base, c.dropFrame);
        const auto read = Timecode::toFrameNumber (c.label, base, c.dropFrame);
        // Stops this test on an empty result before the next line dereferences it.
        ASSERT_TRUE (read.has_value());
        // Folds any frame count into [0, day). For example, frame -1 at 24 fps with day 2073600:
        // -1 % day is -1, adding day gives 2073599, and % day keeps 2073599, which is the frame
        // "23:59:59:23" reads back as.
        EXPECT_EQ (*read, (c.frame % day + day) % day);
    }
}

TEST (Timecode, RatesCountAtTheirNominalBaseAndOthersAtNone)
{
    // Rates near a nominal base count at that base (25.05 at 25, 59.95 at 60). Rates off every
    // base, and rates that are zero, negative, NaN or infinite, give 0.
    const std::pair<double, int> rates[] = {
        { ntsc24, 24 }, { 24.0, 24 }, { 25.0, 25 }, { ntsc30, 30 }, { 30.0, 30 }, { 48000.0 / 1001.0, 48 },
        { 48.0, 48 }, { 50.0, 50 }, { ntsc60, 60 }, { 60.0, 60 }, { 25.05, 25 }, { 59.95, 60 },
        { 23.0, 0 }, { 24.5, 0 }, { 29.5, 0 }, { 15.0, 0 }, { 120.0, 0 }, { 0.0, 0 }, { -30.0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 },
    };

    for (const auto& [fps, base] : rates)
        EXPECT_EQ (Timecode::countingBase (fps), base) << fps;

    // Drop-frame counting exists only at bases 30 and 60. Asking for it at any other base, or at
    // no base, is expected to give an empty label.
    for (const auto b : { 24, 25, 48, 50, 0 })
    {
        EXPECT_FALSE (Timecode::hasDropFrame (b));
        EXPECT_EQ (Timecode::fromFrameNumber (0, b, true), juce::String());
    }
}

TEST (Timecode, LabelsTakeAnyFrameSeparatorWhateverTheCounting)
{
    for (const auto* text : { "01:00:00;00", "01:00:00:00", "01:00:00.00", "01:00:00,00" })
    {
        // Any of ';', ':', '.' or ',' before the frames is accepted. One hour reads as 108000
        // frames plain but 107892 drop-frame: two frames skipped in each of the 54 minutes that
        // are not a tenth minute gives 108 fewer.
        EXPECT_EQ (Timecode::toFrameNumber (text, 30, true), std::optional<juce::int64> (107892)) << text;
        EXPECT_EQ (Timecode::toFrameNumber (text, 30, false), std::optional<juce::int64> (108000)) << text;
    }
}

namespace
{
// Text, base and drop-frame flag for which toFrameNumber is expected to give no value.
struct NonsenseCase
{
    const char* text;
    int base;
    bool dropFrame;
};

// Rows cover fields past their limits, labels that drop-frame skips, a missing base, wrong or
// empty fields, ';' outside the frame separator, signs, surrounding spaces, non-decimal digits,
// overflow and a non-ASCII digit.
const NonsenseCase nonsenseLabels[] = {
    { "24:00:00:00", 25, false },
    { "00:60:00:00", 25, false },
    { "00:00:60:00", 25, false },
    { "00:00:00:25", 25, false },
    { "00:00:00;30", 30, true },
    { "00:01:00;00", 30, true },   // skipped by drop-frame
    { "00:01:00;01", 30, true },
    { "00:09:00;01", 30, true },
    { "00:01:00;03", 60, true },
    { "01:00:00:00", 0, false },   // no base
    { "01:00:00:00", 25, true },   // no drop-frame counting at 25
    { "", 25, false },
    { ":::", 25, false },
    { "01:00:00", 25, false },
    { "01:00:00:00:00", 25, false },
    { "01::00:00", 25, false },
    { "01:00:00:", 25, false },
    { ":00:00:00", 25, false },
    { "01;00:00:00", 30, true },
    { "01:00;00;00", 30, true },
    { "-1:00:00:00", 25, false },
    { "+1:00:00:00", 25, false },
    { "01:00:00:-1", 25, false },
    { " 01:00:00:00", 25, false },
    { "01:00:00:00 ", 25, false },
    { "01:00:00:00x", 25, false },
    { "01:00:00:0a", 25, false },
    { "0x1:00:00:00", 25, false },
    { "01:00:00:1e1", 25, false },
    { "99999999999999999999:00:00:00", 25, false },
    { "\xef\xbc\x90" "1:00:00:00", 25, false },   // a full-width digit
    { "hello", 25, false },
};
} // namespace

TEST (Timecode, TextThatIsNotALabelHasNoFrameNumber)
{
    // The text is decoded as UTF-8, so the full-width digit reaches the parser as one character
    // rather than as raw bytes.
    for (const auto& c : nonsenseLabels)
        EXPECT_FALSE (Timecode::toFrameNumber (juce::String::fromUTF8 (c.text), c.base, c.dropFrame).has_value())
            << c.text << " at " << c.base << (c.dropFrame ? " DF" : "");
}
