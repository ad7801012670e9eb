/*
 * Tests that hits and the streamer length survive the processor's saved state, and that bad saved
 * entries are dropped or read as defaults. It also checks that placing a hit snaps it to the start
 * of its picture, that typed timecode finds the right frame, and that CSV export and import
 * round-trip. Project wraps a VideoVstProcessor built on a RecordingVideoEngine. Its edit and
 * persistent helpers hold the processor's stateLock around every touch of the persistent state,
 * while save and restore go through getStateInformation and setStateInformation. stateWithExtra
 * builds a state block by hand, so that malformed input can be fed to restore.
 */
#include "cues/HitTimecode.h"
#include "cues/Hits.h"
#include "cues/HitsCsv.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VideoTimecode.h"

#include "support/RecordingVideoEngine.h"

#include <gtest/gtest.h>

namespace
{
// One processor per test, so nothing saved or restored leaks between cases.
struct Project
{
    Project() : processor (std::make_unique<RecordingVideoEngine>()) {}

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (const juce::MemoryBlock& block) { processor.setStateInformation (block.getData(), (int) block.getSize()); }

    // Returns a copy taken under the lock, so a test compares a snapshot rather than state another
    // thread could be changing.
    PluginState::Persistent persistent()
    {
        const juce::ScopedLock lock (processor.stateLock);
        return processor.persistent;
    }

    // Runs change on the live persistent state while holding stateLock, the same lock persistent()
    // takes.
    template <typename Change>
    void edit (Change&& change)
    {
        const juce::ScopedLock lock (processor.stateLock);
        change (processor.persistent);
    }

    VideoVstProcessor processor;
};

// Used only in failure messages: skips the first 8 bytes of the saved block and drops its last
// byte, leaving the text between them.
juce::String xmlOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Wraps a params tree with one PARAM and a videoVstExtra element carrying the given attributes and
// children, then stores it with JUCE's copyXmlToBinary so that restore reads it as a saved state.
juce::MemoryBlock stateWithExtra (const juce::String& extraAttributes, const juce::String& extraChildren)
{
    const auto xml = juce::parseXML ("<params><PARAM id=\"mute\" value=\"0\"/><videoVstExtra " + extraAttributes + ">"
                                     + extraChildren + "</videoVstExtra></params>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// The defaults, streamerAndPunch and white, are also what a saved hit with an unknown kind or
// colour reads back as (see the malformed cases).
Cues::Hit hitAt (double seconds, const juce::String& name = {}, Cues::Kind kind = Cues::Kind::streamerAndPunch,
                 Cues::Colour colour = Cues::Colour::white)
{
    Cues::Hit hit;
    hit.videoTime = seconds;
    hit.name = name;
    hit.kind = kind;
    hit.colour = colour;
    return hit;
}
} // namespace

//==============================================================================
TEST (HitsSaved, AProjectWithoutHitsSavesTheBytesItAlwaysSaved)
{
    // The bytes a project that never had hits saves; the edited project must come back to exactly
    // these.
    Project fresh;
    const auto before = fresh.save();

    // Hits put on and taken off again, and a streamer length set back to its default.
    Project used;
    used.edit ([] (PluginState::Persistent& p)
    {
        p.hits.push_back (hitAt (5.0, "door"));
        p.streamerSeconds = 3.0;
    });
    // Proves the edit reached the saved bytes, so the later equality is not trivially true.
    EXPECT_NE (used.save(), before);

    used.edit ([] (PluginState::Persistent& p)
    {
        p.hits.clear();
        p.streamerSeconds = Cues::defaultStreamerSeconds;
    });
    // With the hits cleared and the streamer back at its default, the saved bytes match the fresh
    // project's: nothing is written for them.
    EXPECT_EQ (used.save(), before) << xmlOf (used.save());
}

TEST (HitsSaved, HitsAndTheStreamerLengthComeBackAsTheyWereSavedAndSaveAgainUnchanged)
{
    Project source;
    // Names with a comma, quotes, angle brackets, an ampersand and UTF-8 bytes check that XML
    // escaping round-trips, and each hit uses a different kind and colour.
    const Cues::HitList hits { hitAt (1.0, "cut"),
                               hitAt (4.96, "door, \"slam\" <loud> & fast", Cues::Kind::punch, Cues::Colour::red),
                               hitAt (7.5, juce::String::fromUTF8 ("Schl\xc3\xbcssel"), Cues::Kind::flutter5, Cues::Colour::cyan),
                               hitAt (12.0, {}, Cues::Kind::streamer, Cues::Colour::magenta) };
    source.edit ([&] (PluginState::Persistent& p)
    {
        p.hits = hits;
        p.streamerSeconds = 3.5;
    });

    const auto saved = source.save();
    Project reopened;
    reopened.restore (saved);
    EXPECT_EQ (reopened.persistent().hits, hits);
    EXPECT_EQ (reopened.persistent().streamerSeconds, 3.5);

    // The restored tree keeps the hits it came with; saving replaces them rather than adding.
    EXPECT_EQ (reopened.save(), saved) << xmlOf (reopened.save());
    // Dropping one hit and reopening the saved state must leave one fewer; if saving added to the
    // restored hits instead of replacing them, the count would stay the same.
    reopened.edit ([] (PluginState::Persistent& p) { p.hits.erase (p.hits.begin()); });
    reopened.restore (reopened.save());
    EXPECT_EQ (reopened.persistent().hits.size(), hits.size() - 1);
}

TEST (HitsSaved, MalformedEntriesAreDroppedOrReadAsDefaultsAndNothingElseIsLost)
{
    struct Case
    {
        const char* name;
        const char* attributes;
        const char* children;
        Cues::HitList hits;
        double streamer;
    };

    // Where no streamerLength is given, the expected value is 2.0. Out-of-range lengths are
    // clamped, for example 9 reads as 4.0 and 0.2 as 1.0, and 2.7 reads as 2.5. Of two hits at the
    // same time, the first one listed is kept.
    const Case cases[] = {
        { "a time that is no number", "", R"(<hit time="soon"/><hit time="2"/>)", { hitAt (2.0) }, 2.0 },
        { "no time at all", "", R"(<hit name="x"/>)", {}, 2.0 },
        { "negative, infinite and not-a-number times", "", R"(<hit time="-1"/><hit time="1e999"/><hit time="nan"/>)", {}, 2.0 },
        { "an unknown kind and colour read as the defaults", "", R"(<hit time="3" name="a" kind="explosion" colour="plaid"/>)",
          { hitAt (3.0, "a") }, 2.0 },
        { "kinds and colours in any case", "", R"(<hit time="3" kind="FLUTTER7" colour="Green"/>)",
          { hitAt (3.0, {}, Cues::Kind::flutter7, Cues::Colour::green) }, 2.0 },
        { "unsorted entries are sorted", "", R"(<hit time="9" name="b"/><hit time="1.5" name="a"/>)",
          { hitAt (1.5, "a"), hitAt (9.0, "b") }, 2.0 },
        { "the same time twice is one hit", "", R"(<hit time="4" name="first"/><hit time="4" name="second"/>)",
          { hitAt (4.0, "first") }, 2.0 },
        { "other children are ignored", "", R"(<marker time="1"/><hit time="2"/>)", { hitAt (2.0) }, 2.0 },
        { "a streamer longer than 4 s", R"(streamerLength="9")", "", {}, 4.0 },
        { "a streamer shorter than 1 s", R"(streamerLength="0.2")", "", {}, 1.0 },
        { "a streamer length that is no number", R"(streamerLength="long")", "", {}, 2.0 },
        { "a streamer length off its step", R"(streamerLength="2.7")", "", {}, 2.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Project project;
        // lockHostTime and overlayTc are set in every case, to show that a bad hit or length loses
        // none of the other saved values.
        project.restore (stateWithExtra (juce::String ("lockHostTime=\"12\" overlayTc=\"1\" ") + c.attributes, c.children));

        const auto p = project.persistent();
        EXPECT_EQ (p.hits, c.hits);
        EXPECT_EQ (p.streamerSeconds, c.streamer);
        EXPECT_EQ (p.anchor.hostTime, 12.0);
        EXPECT_TRUE (p.overlayTc);
    }
}

//==============================================================================
TEST (HitPlacing, AHitSitsOnItsPictureOncePerPictureAndNeverOutsideTheVideo)
{
    // At 25 fps a 10 s video has pictures 0 to 249, so 9.96 s (picture 249) fits and 10.0 s
    // (picture 250) does not.
    constexpr double fps = 25.0, duration = 10.0;
    Cues::HitList hits;

    EXPECT_EQ (Cues::place (hits, hitAt (5.03, "door"), fps, duration), Cues::Placed::added);
    EXPECT_EQ (hits[0].videoTime, 5.0);   // the start of picture 125

    EXPECT_EQ (Cues::place (hits, hitAt (1.0, "cut"), fps, duration), Cues::Placed::added);
    EXPECT_EQ (Cues::place (hits, hitAt (9.96, "end"), fps, duration), Cues::Placed::added);
    // The list stays sorted by time: "cut" at 1.0 s comes first even though it was placed second.
    EXPECT_EQ (hits.size(), 3u);
    EXPECT_EQ (hits[0].name, "cut");
    EXPECT_EQ (hits[2].name, "end");

    // Another time on picture 125 merges: its kind and colour, the old name when it brings none.
    EXPECT_EQ (Cues::place (hits, hitAt (5.039, {}, Cues::Kind::flutter3, Cues::Colour::red), fps, duration), Cues::Placed::merged);
    EXPECT_EQ (hits.size(), 3u);
    // The merge keeps the first placement's time of 5.0 s and its name, and takes the new kind and
    // colour.
    EXPECT_EQ (hits[1], hitAt (5.0, "door", Cues::Kind::flutter3, Cues::Colour::red));

    struct Refusal
    {
        double seconds, fps;
        Cues::Placed placed;
    };

    // -0.04 s falls on picture -1; 10.0 s and 12.0 s fall past the last picture; NaN has no
    // picture; an fps of 0 means there is no video to place on.
    const Refusal refusals[] = { { -0.04, fps, Cues::Placed::outside },
                                 { 10.0, fps, Cues::Placed::outside },
                                 { 12.0, fps, Cues::Placed::outside },
                                 { std::numeric_limits<double>::quiet_NaN(), fps, Cues::Placed::outside },
                                 { 3.0, 0.0, Cues::Placed::noVideo } };

    for (const auto& r : refusals)
    {
        SCOPED_TRACE (r.seconds);
        EXPECT_EQ (Cues::place (hits, hitAt (r.seconds), r.fps, duration), r.placed);
        // Each refusal reason must have a message to show.
        EXPECT_FALSE (Cues::refusalText (r.placed, "tc").isEmpty());
    }

    // None of the refused placements changed the list.
    EXPECT_EQ (hits.size(), 3u);
}

TEST (HitTimecode, TypedTimecodeFindsThePictureTheHeaderLabelsSo)
{
    struct Case
    {
        const char* name;
        double fps;
        Timecode::Start start;
        const char* typed;
        std::optional<juce::int64> frame;
    };

    // Drop-frame skips the labels ;00 and ;01 as minute 1 begins.
    const auto dropFrameStart = Timecode::toFrameNumber ("00:00:59;28", 30, true).value_or (0);

    // Worked cases: plain seconds 5.5 at 25 fps is 137.5 pictures and lands on 137. In the
    // drop-frame case the start is 00:00:59;28, and the next labels are ;29, 01:00;02, so the
    // typed label is 2 frames in. The 23.976 case counts its start as 01:00:00:00, so 10 s and 12
    // frames at 24 labels a second is 252. The 59.94 drop-frame case crosses no minute, so 5 s is
    // 300.
    const Case cases[] = {
        { "a video without timecode counts from 0", 25.0, {}, "00:00:05:00", 125 },
        { "plain seconds", 25.0, {}, "5.5", 137 },
        { "the video's own timecode", 25.0, { 90000, 25, false }, "01:00:05:00", 125 },
        { "a short entry is the label's right-hand fields", 25.0, { 90000, 25, false }, "01:00:05:00", 125 },
        { "drop-frame across a minute", 30000.0 / 1001.0, { dropFrameStart, 30, true }, "00:01:00;02", 2 },
        { "23.976 at 24 a second", 24000.0 / 1001.0, { 24 * 3600, 24, false }, "01:00:10:12", 252 },
        { "59.94 drop-frame", 60000.0 / 1001.0, { 0, 60, true }, "00:00:05;00", 300 },
        { "words", 25.0, {}, "soon", std::nullopt },
        { "nothing", 25.0, {}, "  ", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto time = HitTimecode::parse (c.typed, c.fps, c.start);
        // A parse that fails where a frame is expected, or succeeds where none is, stops the case
        // here.
        ASSERT_EQ (time.has_value(), c.frame.has_value());

        if (! time.has_value())
            continue;

        EXPECT_EQ (VideoTimecode::frameIndex (*time, c.fps), *c.frame);

        // What the list shows of a hit there (at its picture's start) types back to the same picture.
        const auto label = HitTimecode::of ((double) *c.frame / c.fps, c.fps, c.start);
        // value_or (-1.0) makes a label that fails to parse miss the frame instead of passing.
        EXPECT_EQ (VideoTimecode::frameIndex (HitTimecode::parse (label, c.fps, c.start).value_or (-1.0), c.fps), *c.frame) << label;
    }
}

TEST (HitsCsv, ExportedHitsImportAsTheyWereAndMergeByPicture)
{
    // 29.97 drop-frame with a start labelled 01:00:00;00. The lock anchor's host time of 100 s
    // puts host second 103 at video time 3 s.
    constexpr double fps = 30000.0 / 1001.0, duration = 60.0;
    const Timecode::Start start { 107892, 30, true };   // 01:00:00;00
    const LockAnchor anchor { 100.0, 0.0 };

    Cues::HitList hits;
    // 60 pictures after the start is two seconds of labels, hence 01:00:02;00 in the text below.
    Cues::place (hits, hitAt (60.0 / fps, "door, slam", Cues::Kind::punch, Cues::Colour::yellow), fps, duration);
    Cues::place (hits, hitAt (12.345, "the \"cut\""), fps, duration);
    Cues::place (hits, hitAt (40.0, {}, Cues::Kind::flutter7, Cues::Colour::green), fps, duration);

    const auto text = HitsCsv::write (hits, fps, start, anchor);
    EXPECT_TRUE (text.startsWith ("timecode,host_seconds,name,kind,colour\n"));
    EXPECT_TRUE (text.contains ("01:00:02;00,")) << text;
    // The name with a comma is written in quotes, so it stays one field.
    EXPECT_TRUE (text.contains (",\"door, slam\",punch,yellow")) << text;

    Cues::HitList imported;
    // Importing into an empty list adds every exported row.
    const auto first = HitsCsv::read (text, imported, fps, start, anchor, duration);
    EXPECT_EQ (imported, hits);
    EXPECT_EQ (first.added, 3);
    EXPECT_EQ (first.refused, 0);

    // Again, with a line that only gives host seconds, one past the end and one with no time.
    const auto more = text + ",103.0,from seconds,,\n,200,too late,,\nwhenever,,nothing,,\n";
    const auto second = HitsCsv::read (more, imported, fps, start, anchor, duration);
    // The three exported rows fall on pictures already in the list, so they merge instead of
    // adding.
    EXPECT_EQ (second.merged, 3);
    EXPECT_EQ (second.added, 1);
    EXPECT_EQ (second.refused, 2);
    ASSERT_EQ (imported.size(), 4u);
    EXPECT_EQ (imported[1].name, "from seconds");
    EXPECT_EQ (VideoTimecode::frameIndex (imported[1].videoTime, fps), VideoTimecode::frameIndex (3.0, fps));
}
