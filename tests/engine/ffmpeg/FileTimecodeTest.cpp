/*
 * Checks the start timecode that VideoWorker::open reports for clips ffmpeg generates, some with
 * bytes of their timecode track rewritten afterwards. Each row of timecodeFiles names a clip, an
 * optional patch and the Start expected. The test makes the clip through MediaFixtures, applies
 * any patch to a copy in a temporary folder, opens the result, and compares its frame rate and
 * start timecode. The patches locate their bytes by a value that must occur exactly once in the
 * file, so a patch whose target cannot be pinned down fails instead of editing the wrong place.
 */
#include "MediaFixtures.h"

#include "engine/PictureSource.h"
#include "engine/ffmpeg/VideoWorker.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

using MediaFixtures::Video;

namespace Timecode
{
// Failures show the label and frame number read.
void PrintTo (const Start& start, std::ostream* out)
{
    *out << (start.isPresent() ? (fromFrameNumber (start.frame, start.base, start.dropFrame) + " (frame "
                                  + juce::String (start.frame) + " at " + juce::String (start.base) + ")")
                               : juce::String ("none"));
}
} // namespace Timecode

namespace
{
// Tiny silent clips; "-timecode" makes ffmpeg write a timecode track, "use_metadata_tags"
// without one a "timecode" tag of the container alone.
const Video dropFrame2997 { "tc-df2997", ".mov", "-c:v mpeg4 -q:v 5 -timecode 01:00:00;00", 30000, 1001, "", 0, 1.0 };
// The same drop-frame hour at 59.94. Its expected 215784 is 60 × 3600 = 216000 labels, less four
// dropped in each of the 54 minutes that are not multiples of ten (216 labels).
const Video dropFrame5994 { "tc-df5994", ".mov", "-c:v mpeg4 -q:v 5 -timecode 01:00:00;00", 60000, 1001, "", 0, 1.0 };
// 00:59:58:00 counted at a nominal 24 is 3598 × 24 = 86352 frames, which its row expects even
// though the pictures run at 24000/1001.
const Video prores23976 { "tc-prores", ".mov", "-c:v prores_ks -profile:v 0 -timecode 00:59:58:00", 24000, 1001, "", 0, 1.0 };
const Video mp4At25 { "tc-mp4-25", ".mp4", "-c:v mpeg4 -q:v 5 -timecode 10:00:00:00", 25, 1, "", 0, 1.0 };
// Carries both a timecode track and the container's tag, each at 10:00:00:00, so patching only the
// track shows which of the two the reader takes.
const Video trackAndTag { "tc-track-tag", ".mp4", "-c:v mpeg4 -q:v 5 -movflags use_metadata_tags -timecode 10:00:00:00", 25, 1, "", 0, 1.0 };
const Video noTimecode { "tc-none", ".mov", "-c:v mpeg4 -q:v 5", 25, 1, "", 0, 1.0 };
// -write_tmcd 0 leaves out the track, so only the metadata tag holds the timecode; the semicolon
// marks it as drop-frame.
const Video tagOnlyDropFrame { "tc-tag-df", ".mp4", "-c:v mpeg4 -q:v 5 -movflags use_metadata_tags -write_tmcd 0 -metadata timecode=01:00:00;00", 30000, 1001, "", 0, 1.0 };
// 25 hours is past a day, and its row expects no timecode.
const Video tagOnlyPastADay { "tc-tag-25h", ".mp4", "-c:v mpeg4 -q:v 5 -movflags use_metadata_tags -write_tmcd 0 -metadata timecode=25:00:00:00", 25, 1, "", 0, 1.0 };
const Video tagOnlyDropFrameAt25 { "tc-tag-df25", ".mp4", "-c:v mpeg4 -q:v 5 -movflags use_metadata_tags -write_tmcd 0 -metadata timecode=10:00:00;00", 25, 1, "", 0, 1.0 };

using Bytes = juce::MemoryBlock;

// Stores value with the most significant byte first. For example, 900000 (0x000DBBA0) becomes 00
// 0D BB A0. The position at must leave room for four bytes.
void writeBigEndian (Bytes& bytes, size_t at, uint32_t value)
{
    for (size_t b = 0; b < 4; ++b)
        bytes[at + b] = (char) (uint8_t) (value >> (24 - 8 * b));
}

/** Where the one occurrence of the bytes is; npos for none or several. */
size_t findOnce (const Bytes& bytes, const void* pattern, size_t length)
{
    // Stays npos when nothing matches. A second match returns npos at once, so an ambiguous
    // pattern is never patched.
    auto found = std::string::npos;
    const auto* data = static_cast<const char*> (bytes.getData());

    // The bound stops at the last window of full length, so a block shorter than the pattern
    // yields npos.
    for (size_t i = 0; i + length <= bytes.getSize(); ++i)
    {
        if (std::memcmp (data + i, pattern, length) != 0)
            continue;

        if (found != std::string::npos)
            return std::string::npos;

        found = i;
    }

    return found;
}

/** The timecode track's first sample: its frame number, found by its value. */
std::function<bool (Bytes&)> sampleFrame (uint32_t written, uint32_t replacement)
{
    // Captures both values by copy, so the returned patch can run long after this call has
    // returned.
    return [=] (Bytes& bytes)
    {
        const uint8_t pattern[] = { (uint8_t) (written >> 24), (uint8_t) (written >> 16), (uint8_t) (written >> 8), (uint8_t) written };
        // If the frame number also occurs elsewhere in the file, the search fails rather than
        // rewriting the wrong four bytes.
        const auto at = findOnce (bytes, pattern, sizeof (pattern));

        if (at == std::string::npos)
            return false;

        writeBigEndian (bytes, at, replacement);
        return true;
    };
}

/** The timecode sample description: flags, timescale, frame duration and number of frames. */
std::function<bool (Bytes&)> description (uint32_t flags, uint32_t timescale, uint32_t duration, uint8_t frames)
{
    return [=] (Bytes& bytes)
    {
        // 'tmcd', six reserved bytes and data reference 1, then four more reserved bytes.
        const uint8_t entry[] = { 't', 'm', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0 };
        // Matching the reserved zeros and the data reference index along with the four letters
        // aims the search at the sample entry itself.
        const auto at = findOnce (bytes, entry, sizeof (entry));

        if (at == std::string::npos)
            return false;

        // The fields follow the 16 matched bytes directly: flags at 16, timescale at 20, frame
        // duration at 24 and the one-byte frame count at 28. The drop-frame-at-25 row sets the
        // flags to 1.
        writeBigEndian (bytes, at + 16, flags);
        writeBigEndian (bytes, at + 20, timescale);
        writeBigEndian (bytes, at + 24, duration);
        bytes[at + 28] = (char) frames;
        return true;
    };
}

// One table row: which clip to use, how to alter it, and what start timecode opening it must
// report.
struct TimecodeFile
{
    const char* behaviour;
    // Refers to one of the namespace-scope clips above, which outlive the table.
    const Video& video;
    std::function<bool (Bytes&)> patch;   // empty: the file as ffmpeg wrote it
    // A default-constructed Start ({}) is what rows expecting no timecode compare against.
    Timecode::Start expected;
};

// Expected frames are counts at the nominal base. 01:00:00;00 drop-frame at 30 is 108000 less two
// labels in each of 54 minutes, giving 107892. 10:00:00:00 at 25 is 900000. A day at 25 is 86400 ×
// 25 = 2160000, which already reads as none.
const TimecodeFile timecodeFiles[] = {
    { "a drop-frame 29.97 reel starts at its track's frame", dropFrame2997, {}, { 107892, 30, true } },
    { "a drop-frame 59.94 reel drops four labels a minute", dropFrame5994, {}, { 215784, 60, true } },
    { "a 23.976 ProRes reel counts at 24", prores23976, {}, { 86352, 24, false } },
    { "an MPEG-4 file has a timecode track too", mp4At25, {}, { 900000, 25, false } },
    { "a file without timecode has none", noTimecode, {}, {} },
    { "a container's drop-frame tag counts when there is no track", tagOnlyDropFrame, {}, { 107892, 30, true } },
    { "a tag of 25 hours is none", tagOnlyPastADay, {}, {} },
    { "a drop-frame tag at 25 fps is none", tagOnlyDropFrameAt25, {}, {} },
    { "the track wins over the container's tag", trackAndTag, sampleFrame (900000, 250), { 250, 25, false } },
    { "a track frame beyond a day is none, not the tag", trackAndTag, sampleFrame (900000, 0x7FFFFFFF), {} },
    { "a track frame of exactly a day is none", mp4At25, sampleFrame (900000, 2160000), {} },
    { "a drop-frame track at 25 is none", mp4At25, description (1, 25, 1, 25), {} },
    { "a track counting at 29 is none", mp4At25, description (0, 29, 1, 29), {} },
    { "a track whose frames disagree with its rate is none", mp4At25, description (0, 24, 1, 25), {} },
    { "a 25 fps track on 29.97 pictures is none", dropFrame2997, description (0, 25, 1, 25), {} },
};
} // namespace

TEST (FileTimecode, AFileStartsAtItsOwnTimecodeAndNonsenseReadsAsNoneButStillLoads)
{
    TempFolder temp;

    for (const auto& c : timecodeFiles)
    {
        // Names the row in any failure, since every row runs inside this one test.
        SCOPED_TRACE (c.behaviour);
        auto file = MediaFixtures::make (c.video);
        ASSERT_TRUE (file.existsAsFile()) << "ffmpeg could not make " << c.video.name;

        // Patched rows edit a copy held in memory and open that copy; the clip MediaFixtures made
        // is left as written.
        if (c.patch)
        {
            Bytes bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            // A false return means the patch could not find its bytes, not that the reader
            // misbehaved.
            ASSERT_TRUE (c.patch (bytes)) << "the timecode bytes are not where they were expected";
            // The copy keeps the clip's extension. Because a name not yet in use is chosen, one
            // row's patched copy never replaces another's.
            file = temp.get().getNonexistentChildFile ("patched", c.video.extension, false);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        PictureSource pictures;
        MediaInfo info;
        const auto worker = VideoWorker::open (file.getFullPathName(), pictures, 10.0, info);
        // Even a rejected timecode must not stop the file from opening; only startTimecode
        // reflects the rejection.
        ASSERT_NE (worker, nullptr);
        // The picture rate must come from the video and not from the timecode description, so rows
        // that rewrite the timescale still expect the clip's own fps().
        EXPECT_NEAR (info.frameRate, c.video.fps(), 1.0e-6);
        EXPECT_EQ (info.startTimecode, c.expected);
    }
}
