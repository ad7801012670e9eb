#include "plugin/VideoTimecode.h"

#include <gtest/gtest.h>

namespace
{
constexpr double ntsc = 30000.0 / 1001.0;
constexpr double film = 24000.0 / 1001.0;

const Timecode::Start none;
const Timecode::Start hourDropFrame { 107892, 30, true };     // 01:00:00;00 at 29.97
const Timecode::Start hourNonDrop2997 { 108000, 30, false };  // 01:00:00:00 at 29.97
const Timecode::Start beforeTwoPop { 86352, 24, false };      // 00:59:58:00 at 23.976
const Timecode::Start tenHours25 { 900000, 25, false };       // 10:00:00:00 at 25
} // namespace

TEST (VideoTimecode, APictureReadsAsItsOwnTimecodeAndAVideoWithoutOneAsBefore)
{
    using Readout = VideoTimecode::Readout;

    struct ReadoutCase
    {
        Readout mode;
        double seconds, fps;
        Timecode::Start start;
        const char* expected;
    };

    const ReadoutCase cases[] = {
        // Without a timecode: the time as it always read (the nearest frame of the second).
        { Readout::timecode, 1.03, 25.0, none, "00:00:01:01" },
        { Readout::timecode, 3661.04, ntsc, none, "01:01:01:01" },

        // With one: the start plus the pictures since the first, each picture its own label.
        { Readout::timecode, 0.0, ntsc, hourDropFrame, "01:00:00;00" },
        { Readout::timecode, 1799 / ntsc, ntsc, hourDropFrame, "01:00:59;29" },
        { Readout::timecode, 1800 / ntsc, ntsc, hourDropFrame, "01:01:00;02" },
        { Readout::timecode, 1800 / ntsc - 1.0e-9, ntsc, hourDropFrame, "01:01:00;02" },   // a picture time's rounding
        { Readout::timecode, 1799.99 / ntsc, ntsc, hourDropFrame, "01:00:59;29" },
        { Readout::timecode, 108 / ntsc, ntsc, hourNonDrop2997, "01:00:03:18" },
        { Readout::timecode, 0.0, film, beforeTwoPop, "00:59:58:00" },
        { Readout::timecode, 48 / film, film, beforeTwoPop, "01:00:00:00" },
        { Readout::timecode, 1.03, 25.0, tenHours25, "10:00:01:00" },                     // within picture 25
        { Readout::timecode, -1.0, 25.0, tenHours25, "10:00:00:00" },

        // Feet and frames of 35 mm film count pictures from the first, timecode or not.
        { Readout::feetAndFrames, 0.0, 24.0, none, "0+00" },
        { Readout::feetAndFrames, 1972 / film, film, beforeTwoPop, "123+04" },
        { Readout::feetAndFrames, 15.5 / 24.0, 24.0, none, "0+15" },

        { Readout::seconds, 3.6004, 25.0, tenHours25, "3.600" },
        { Readout::seconds, -2.0, 25.0, none, "0.000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        EXPECT_EQ (VideoTimecode::readout (c.mode, c.seconds, c.fps, c.start), juce::String (c.expected));
    }
}

TEST (VideoTimecode, HostTimesAreWrittenTypedAndSpottedAsTheVideoCounts)
{
    struct HostCase
    {
        double seconds, fps;
        Timecode::Start start;
        const char* text;
    };

    // Each host time reads as the text, and the text typed back gives the time.
    const HostCase cases[] = {
        { 107892 / ntsc, ntsc, hourDropFrame, "01:00:00;00" },     // 3599.9964 s
        { 108000 / ntsc, ntsc, hourNonDrop2997, "01:00:00:00" },   // 3603.6 s
        { 3600.0, 25.0, tenHours25, "01:00:00:00" },
        { 86352 / film, film, beforeTwoPop, "00:59:58:00" },
        { 12.2, 25.0, none, "00:00:12:05" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (VideoTimecode::ofHostTime (c.seconds, c.fps, c.start), juce::String (c.text));
        EXPECT_NEAR (VideoTimecode::parseHostTime (c.text, c.fps, c.start), c.seconds, 1.0e-9);
    }

    // Short entries are the right-hand fields; a plain number is seconds; a label drop-frame
    // skips is read field by field.
    EXPECT_NEAR (VideoTimecode::parseHostTime ("1:00:00;00", ntsc, hourDropFrame), 107892 / ntsc, 1.0e-9);
    EXPECT_NEAR (VideoTimecode::parseHostTime ("12:05", 25.0, tenHours25), (12 * 25 + 5) / 25.0, 1.0e-9);
    EXPECT_NEAR (VideoTimecode::parseHostTime ("90", ntsc, hourDropFrame), 90.0, 1.0e-9);
    EXPECT_NEAR (VideoTimecode::parseHostTime ("00:01:00;00", ntsc, hourDropFrame), 60.0, 1.0e-9);

    // Spotting puts the first picture at the host time of the start timecode.
    EXPECT_NEAR (VideoTimecode::spotSeconds (ntsc, hourDropFrame), 3599.9964, 1.0e-9);
    EXPECT_NEAR (VideoTimecode::spotSeconds (ntsc, hourNonDrop2997), 3603.6, 1.0e-9);
    EXPECT_NEAR (VideoTimecode::spotSeconds (25.0, tenHours25), 36000.0, 1.0e-9);
    EXPECT_EQ (VideoTimecode::spotSeconds (25.0, none), 0.0);
    EXPECT_EQ (VideoTimecode::spotSeconds (0.0, tenHours25), 0.0);
}
