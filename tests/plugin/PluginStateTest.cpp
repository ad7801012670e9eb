/*
 * Tests the processor's saved state: getStateInformation writes XML wrapped in JUCE's binary
 * header, holding the mute PARAM and a videoVstExtra element with the Persistent fields, and
 * setStateInformation reads it back. StateRig builds a processor around a RecordingVideoEngine,
 * whose call log shows what the processor asked the engine to do, and reads or writes persistent
 * and pendingPath under the processor's own locks. Helpers build wrapped blobs by hand, so the
 * tests cover round trips, conversion of odd attribute values, defaults, how a bookmark becomes a
 * pending path or the missing flag, restores while a video plays, and damaged bytes that must
 * change nothing.
 */
#include "plugin/PluginProcessor.h"

#include "engine/VideoBookmark.h"
#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
struct StateRig
{
    // engine is declared before processor, so it is set to nullptr first and then filled in by
    // makeEngine during processor's construction; in the opposite order its initializer would null
    // it afterwards.
    StateRig() : processor (makeEngine()) {}

    // Keeps a raw pointer before handing ownership to the processor, so the pointer lives exactly
    // as long as processor does.
    std::unique_ptr<IVideoEngine> makeEngine()
    {
        auto e = std::make_unique<RecordingVideoEngine>();
        engine = e.get();
        return e;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // The size goes through an int, as setStateInformation takes it.
    void restore (const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    // A copy taken under stateLock, the same lock the processor guards persistent with.
    PluginState::Persistent persistent()
    {
        const juce::ScopedLock lock (processor.stateLock);
        return processor.persistent;
    }

    void setPersistent (const PluginState::Persistent& p)
    {
        const juce::ScopedLock lock (processor.stateLock);
        processor.persistent = p;
    }

    // The path parked for loading, read under pendingLock; the round-trip test shows the load
    // happens on the next timerCallback.
    juce::String pendingPath()
    {
        const juce::ScopedLock lock (processor.pendingLock);
        return processor.pendingPath;
    }

    float mute() { return processor.parameters.getRawParameterValue ("mute")->load(); }

    RecordingVideoEngine* engine = nullptr;
    VideoVstProcessor processor;
};

/** The XML text inside JUCE's binary wrapper, after checking the wrapper's layout. */
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), juce::String ("VC2!"));

    // Layout: four magic bytes, a little-endian 32-bit text length, the UTF-8 text and one zero
    // byte, so the whole block is length + 9 bytes.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length + 9, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    return juce::String::fromUTF8 (bytes + 8, static_cast<int> (length));
}

// Builds that same layout by hand; MemoryOutputStream writes ints little-endian, and the length
// counts the text without its terminating zero.
juce::MemoryBlock wrapBytes (const char* text, size_t size)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (size));
    out.write (text, size);
    out.writeByte (0);
    out.flush();
    return block;
}

// The length is the UTF-8 byte count, not the character count, so non-ASCII text is measured
// correctly.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    return wrapBytes (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
}

// Passes raw C bytes straight to the stream without going through juce::String, for the
// malformed-encoding cases.
juce::MemoryBlock wrapBytes (const char* text)
{
    return wrapBytes (text, std::strlen (text));
}

// A minimal tree holding the mute value and a videoVstExtra element with the given attributes.
juce::MemoryBlock stateWithExtra (const juce::String& extraAttributes, const juce::String& muteValue = "0")
{
    return wrap ("<params><PARAM id=\"mute\" value=\"" + muteValue + "\"/><videoVstExtra "
                 + extraAttributes + "/></params>");
}

// Non-default values in every field expectSame compares, so a reset to defaults or a lost field
// shows up.
PluginState::Persistent samplePersistent (const juce::String& bookmark)
{
    PluginState::Persistent p;
    p.anchor = { 12.25, 0.5 };
    p.bookmark = bookmark;
    p.overlayTc = true;
    p.overlayFrame = false;
    p.detBounds = { 100, 80, 800, 450 };
    return p;
}

// Compares only these six fields; readout, picture offset, sound track and cuts are checked
// separately.
void expectSame (const PluginState::Persistent& a, const PluginState::Persistent& b)
{
    EXPECT_EQ (a.anchor.hostTime, b.anchor.hostTime);
    EXPECT_EQ (a.anchor.videoTime, b.anchor.videoTime);
    EXPECT_EQ (a.bookmark, b.bookmark);
    EXPECT_EQ (a.overlayTc, b.overlayTc);
    EXPECT_EQ (a.overlayFrame, b.overlayFrame);
    EXPECT_EQ (a.detBounds, b.detBounds);
}
} // namespace

// The processor exposes exactly one parameter, a bool with the id, name, version hint and default
// shown here.
TEST (SavedState, MuteIsTheOneBoolParameter)
{
    StateRig rig;
    const auto& params = rig.processor.getParameters();
    ASSERT_EQ (params.size(), 1);

    auto* mute = dynamic_cast<juce::AudioParameterBool*> (params[0]);
    ASSERT_NE (mute, nullptr);
    EXPECT_EQ (mute->getParameterID(), juce::String ("mute"));
    EXPECT_EQ (mute->getName (100), juce::String ("Mute Video Audio"));
    EXPECT_EQ (mute->getVersionHint(), 1);
    EXPECT_FALSE (mute->get());
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (mute)->getDefaultValue(), 0.0f);
}

// The saved text must be a single line holding both elements with their default values.
TEST (SavedState, FreshInstanceSavesTheDefaultsAsOneLineOfXml)
{
    StateRig rig;
    const auto text = xmlTextOf (rig.save());

    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<PARAM id=\"mute\" value=\"0.0\"/>")) << text;
    EXPECT_TRUE (text.contains ("<videoVstExtra lockHostTime=\"0.0\" lockVideoTime=\"0.0\" bookmark=\"\""
                                " overlayTc=\"0\" overlayFrame=\"0\" detBounds=\"0 0 0 0\"/>")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("params"));
    EXPECT_EQ (xml->getNumChildElements(), 2);
}

// The extra element appears in the saved text but must not be added to the live parameter tree.
TEST (SavedState, SavingLeavesTheLiveTreeAlone)
{
    StateRig rig;
    rig.save();
    EXPECT_FALSE (rig.processor.parameters.state.getChildWithName ("videoVstExtra").isValid());
}

// Restoring resolves the bookmark into a pending path without touching the engine; only
// prepareToPlay, the timer tick and releaseResources produce the three logged calls, in that
// order.
TEST (SavedState, RoundTripReproducesEverythingAndLoadsTheVideoOnTheFirstTick)
{
    TempFolder folder;
    const auto clip = folder.write ("scene 12/clip.mov");

    StateRig source;
    const auto saved = samplePersistent (VideoBookmark::encode (clip.getFullPathName()));
    source.setPersistent (saved);
    source.processor.parameters.getParameter ("mute")->setValueNotifyingHost (1.0f);

    StateRig target;
    target.restore (source.save());

    expectSame (target.persistent(), saved);
    EXPECT_EQ (target.mute(), 1.0f);
    EXPECT_EQ (target.pendingPath(), clip.getFullPathName());
    EXPECT_FALSE (target.processor.fileMissing.load());
    EXPECT_TRUE (target.engine->calls.empty());

    target.processor.prepareToPlay (48000.0, 512);
    target.processor.timerCallback();
    target.processor.releaseResources();

    // Loaded on the tick, then paused as the host released the plug-in.
    EXPECT_EQ (target.engine->calls, (std::vector<std::string> { "prepareAudio 48000",
                                                                 "load " + clip.getFullPathName().toStdString(),
                                                                 "update 0.000 stopped in" }));
    EXPECT_TRUE (target.processor.videoLoaded.load());
    // The restored anchor reaches the transport sync as well as the persistent copy.
    EXPECT_EQ (target.processor.transportSync.getAnchor().hostTime, 12.25);

    bool stale = true;
    EXPECT_EQ (VideoBookmark::resolve (target.persistent().bookmark, stale), clip.getFullPathName());
    EXPECT_FALSE (stale);
}

// Each rig starts from samplePersistent("x"), so a field the attributes leave out must fall back
// to its default rather than keep the old value; the bookmark empties for the same reason.
TEST (SavedState, RestoredValuesAreConvertedWithoutError)
{
    struct ConversionCase
    {
        const char* name;
        const char* attributes;
        LockAnchor anchor;
        bool overlayTc, overlayFrame;
        juce::Rectangle<int> bounds;
    };

    const ConversionCase cases[] = {
        { "bounds with commas", "detBounds=\"10,20,300,200\"", {}, false, false, { 10, 20, 300, 200 } },
        { "bounds that are not numbers", "detBounds=\"garbage\"", {}, false, false, {} },
        { "bounds missing values", "detBounds=\"7 8\"", {}, false, false, { 7, 8, 0, 0 } },
        { "times that are not numbers", "lockHostTime=\"soon\" lockVideoTime=\"x\"", {}, false, false, {} },
        { "negative times stay", "lockHostTime=\"-3.5\" lockVideoTime=\"2\"", { -3.5, 2.0 }, false, false, {} },
        { "switches as numbers", "overlayTc=\"1\" overlayFrame=\"0\"", {}, true, false, {} },
        { "switches as words", "overlayTc=\"true\" overlayFrame=\"bogus\"", {}, true, false, {} },
        { "no attributes at all", "", {}, false, false, {} },
        { "unknown attributes are ignored", "colour=\"red\" overlayFrame=\"1\"", {}, false, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StateRig rig;
        rig.setPersistent (samplePersistent ("x"));
        rig.restore (stateWithExtra (c.attributes));

        const auto p = rig.persistent();
        EXPECT_EQ (p.anchor.hostTime, c.anchor.hostTime);
        EXPECT_EQ (p.anchor.videoTime, c.anchor.videoTime);
        EXPECT_EQ (p.overlayTc, c.overlayTc);
        EXPECT_EQ (p.overlayFrame, c.overlayFrame);
        EXPECT_EQ (p.detBounds, c.bounds);
        EXPECT_TRUE (p.bookmark.isEmpty());
    }
}

TEST (SavedState, ReadoutPictureOffsetAndSoundTrackAreSavedOnlyWhenSetAndNonsenseReadsAsTheDefault)
{
    using Readout = VideoTimecode::Readout;

    // Set, saved and restored; then back at their defaults, the project saves what a fresh one
    // does, also when the restored tree carried them (the live tree keeps what it was given).
    {
        StateRig source;
        auto p = source.persistent();
        p.readout = Readout::seconds;
        p.pictureOffsetFrames = -1.5;
        p.soundTrack = 2;
        p.overlayCut = true;
        p.cutsFound = true;
        p.cuts = { 25, 75 };
        source.setPersistent (p);

        const auto text = xmlTextOf (source.save());
        // soundTrack 2 is written as "3": the saved attribute is one higher than the stored index,
        // matching the table below where "2" reads back as 1.
        EXPECT_TRUE (text.contains ("readout=\"seconds\" pictureOffset=\"-1.5\" soundTrack=\"3\"")) << text;

        StateRig target;
        target.restore (source.save());
        EXPECT_EQ (target.persistent().readout, Readout::seconds);
        EXPECT_EQ (target.persistent().pictureOffsetFrames, -1.5);
        EXPECT_EQ (target.persistent().soundTrack, 2);
        EXPECT_TRUE (target.persistent().overlayCut);
        EXPECT_EQ (target.persistent().cuts, (std::vector<juce::int64> { 25, 75 }));

        auto back = target.persistent();
        back.readout = Readout::timecode;
        back.pictureOffsetFrames = 0.0;
        back.soundTrack = 0;
        back.overlayCut = false;
        back.cutsFound = false;
        back.cuts.clear();
        target.setPersistent (back);

        StateRig fresh;
        // With every optional field back at its default, none of them is written, so the text
        // equals a fresh instance's.
        EXPECT_EQ (xmlTextOf (target.save()), xmlTextOf (fresh.save()));
    }

    struct SettingCase
    {
        const char* attributes;
        Readout readout;
        double offset;
        // Defaults let most rows give just attributes, readout and offset.
        int soundTrack = 0;
        bool cutsFound = false;
        std::vector<juce::int64> cuts = {};
    };

    // Reading rules as the rows show: readout matches only exact lowercase words, the picture
    // offset snaps to quarter frames and must lie within ±10, soundTrack accepts whole numbers 1
    // to 64 or "none" for -1, and cuts are sorted with duplicates and unreadable entries dropped,
    // so the last row keeps only 5.
    const SettingCase cases[] = {
        { "readout=\"feet\"", Readout::feetAndFrames, 0.0 },
        { "readout=\"seconds\" pictureOffset=\"2\"", Readout::seconds, 2.0 },
        { "readout=\"SECONDS\"", Readout::timecode, 0.0 },
        { "readout=\"\"", Readout::timecode, 0.0 },
        { "pictureOffset=\"-10\"", Readout::timecode, -10.0 },
        { "pictureOffset=\"1.3\"", Readout::timecode, 1.25 },      // onto the quarter-frame step
        { "pictureOffset=\"1e1\"", Readout::timecode, 10.0 },
        { "pictureOffset=\"10.25\"", Readout::timecode, 0.0 },     // out of range
        { "pictureOffset=\"nan\"", Readout::timecode, 0.0 },
        { "pictureOffset=\"inf\"", Readout::timecode, 0.0 },
        { "pictureOffset=\"2 frames\"", Readout::timecode, 0.0 },
        { "pictureOffset=\"\"", Readout::timecode, 0.0 },
        { "pictureOffset=\"1e400\"", Readout::timecode, 0.0 },
        { "soundTrack=\"2\"", Readout::timecode, 0.0, 1 },
        { "soundTrack=\"none\"", Readout::timecode, 0.0, -1 },
        { "soundTrack=\"64\"", Readout::timecode, 0.0, 63 },
        { "soundTrack=\"65\"", Readout::timecode, 0.0, 0 },
        { "soundTrack=\"0\"", Readout::timecode, 0.0, 0 },
        { "soundTrack=\"-1\"", Readout::timecode, 0.0, 0 },
        { "soundTrack=\"2.5\"", Readout::timecode, 0.0, 0 },
        { "soundTrack=\"two\"", Readout::timecode, 0.0, 0 },
        { "cuts=\"100 50 250\"", Readout::timecode, 0.0, 0, true, { 50, 100, 250 } },
        { "cuts=\"\"", Readout::timecode, 0.0, 0, true, {} },                     // searched, none found
        { "cuts=\"x 5 -3 5 1e3 12345678901234\"", Readout::timecode, 0.0, 0, true, { 5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        StateRig rig;
        rig.restore (stateWithExtra (c.attributes));
        EXPECT_EQ (rig.persistent().readout, c.readout);
        EXPECT_EQ (rig.persistent().pictureOffsetFrames, c.offset);
        EXPECT_EQ (rig.persistent().soundTrack, c.soundTrack);
        EXPECT_EQ (rig.persistent().cutsFound, c.cutsFound);
        EXPECT_EQ (rig.persistent().cuts, c.cuts);
    }
}

// A tree without videoVstExtra resets every persistent field but still reads mute.
TEST (SavedState, TreeWithoutExtraStateResetsToDefaults)
{
    StateRig rig;
    rig.setPersistent (samplePersistent ("something"));
    rig.restore (wrap ("<params><PARAM id=\"mute\" value=\"1\"/></params>"));

    expectSame (rig.persistent(), {});
    EXPECT_EQ (rig.mute(), 1.0f);
    EXPECT_FALSE (rig.processor.fileMissing.load());
}

// An empty bookmark leaves the loaded video, the engine and the missing flag as they were, while
// the other attributes still apply.
TEST (SavedState, EmptyReferenceKeepsTheLoadedVideoAndTheMissingFlag)
{
    for (const bool missingBefore : { false, true })
    {
        SCOPED_TRACE (missingBefore ? "missing flag set" : "missing flag clear");
        StateRig rig;
        ASSERT_TRUE (rig.processor.loadVideo ("/videos/playing.mov"));
        rig.processor.fileMissing = missingBefore;
        rig.engine->clearLogs();

        rig.restore (stateWithExtra ("lockHostTime=\"4\" bookmark=\"\""));

        EXPECT_EQ (rig.processor.fileMissing.load(), missingBefore);
        EXPECT_TRUE (rig.pendingPath().isEmpty());
        EXPECT_TRUE (rig.processor.videoLoaded.load());
        EXPECT_TRUE (rig.engine->calls.empty());
        EXPECT_EQ (rig.persistent().anchor.hostTime, 4.0);

        // The next save stores the empty reference until a video is loaded again.
        EXPECT_TRUE (xmlTextOf (rig.save()).contains ("bookmark=\"\""));
    }
}

// A present file gives a pending path and clears the flag; a deleted file or a string that is not
// a bookmark raises the flag and parks nothing, yet the bookmark text is kept as given.
TEST (SavedState, ReferenceDecidesBetweenParkedPathAndMissingFile)
{
    TempFolder folder;
    const auto present = folder.write ("present.mov");
    const auto deleted = folder.write ("deleted.mov");
    const auto presentRef = VideoBookmark::encode (present.getFullPathName());
    const auto deletedRef = VideoBookmark::encode (deleted.getFullPathName());
    ASSERT_TRUE (deleted.deleteFile());

    struct ReferenceCase
    {
        const char* name;
        juce::String bookmark;
        bool missingBefore;
        juce::String expectedPending;
        bool expectedMissing;
    };

    const ReferenceCase cases[] = {
        { "file present clears the flag", presentRef, true, present.getFullPathName(), false },
        { "file deleted raises the flag", deletedRef, false, {}, true },
        { "plain path is no reference", present.getFullPathName(), false, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StateRig rig;
        rig.processor.fileMissing = c.missingBefore;
        rig.restore (stateWithExtra ("bookmark=\"" + c.bookmark + "\""));

        EXPECT_EQ (rig.pendingPath(), c.expectedPending);
        EXPECT_EQ (rig.processor.fileMissing.load(), c.expectedMissing);
        EXPECT_EQ (rig.persistent().bookmark, c.bookmark);
    }
}

TEST (SavedState, AStateRestoredWhileAVideoPlaysPlaysTheVideoItNames)
{
    TempFolder folder;
    const auto playing = folder.write ("playing.mov");
    const auto other = folder.write ("other.mov");

    StateRig rig;
    ASSERT_TRUE (rig.processor.loadVideo (playing.getFullPathName()));
    rig.engine->clearLogs();

    // A host's undo or preset naming the file that plays changes the state, not the video.
    const auto same = samplePersistent (VideoBookmark::encode (playing.getFullPathName()));
    StateRig sameSource;
    sameSource.setPersistent (same);
    rig.restore (sameSource.save());
    rig.processor.timerCallback();

    expectSame (rig.persistent(), same);
    // Naming the file already playing must not load it again.
    EXPECT_EQ (std::count (rig.engine->calls.begin(), rig.engine->calls.end(),
                           "load " + playing.getFullPathName().toStdString()), 0);

    // One naming another file plays that file, so the next save holds what plays.
    rig.engine->clearLogs();
    const auto restored = samplePersistent (VideoBookmark::encode (other.getFullPathName()));
    StateRig source;
    source.setPersistent (restored);
    rig.restore (source.save());
    rig.processor.timerCallback();

    ASSERT_FALSE (rig.engine->calls.empty());
    EXPECT_EQ (rig.engine->calls.front(), "load " + other.getFullPathName().toStdString());

    auto saved = rig.persistent();
    bool stale = false;
    EXPECT_EQ (VideoBookmark::resolve (saved.bookmark, stale), other.getFullPathName());
    // The saved bookmark may be a fresh encoding of the same file, so it is checked by resolving
    // and then replaced before comparing the other fields.
    saved.bookmark = restored.bookmark;
    expectSame (saved, restored);
}

TEST (SavedState, BytesTheReaderRejectsChangeNothing)
{
    TempFolder folder;
    const auto clip = folder.write ("clip.mov");
    const auto good = stateWithExtra ("lockHostTime=\"99\" bookmark=\""
                                      + VideoBookmark::encode (clip.getFullPathName()) + "\"", "1");

    // Overwrites the length word at bytes 4 to 7, stored little-endian whatever the machine's byte
    // order.
    auto withLength = [&good] (juce::uint32 length)
    {
        auto block = good;
        static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return block;
    };

    // A copy of the first size bytes only.
    auto truncated = [&good] (size_t size)
    {
        return juce::MemoryBlock (good.getData(), size);
    };

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    struct RejectCase
    {
        const char* name;
        juce::MemoryBlock bytes;
    };

    // Each row breaks one part of the wrapper or the text: size, length word, magic, XML syntax or
    // UTF-8 encoding.
    const RejectCase cases[] = {
        { "empty", {} },
        { "header only", truncated (8) },
        { "cut in the middle of the text", truncated (good.getSize() / 2) },
        { "cut after the text but declaring more", withLength (static_cast<juce::uint32> (good.getSize())) },
        { "wrong magic", wrongMagic },
        { "zero length", withLength (0) },
        { "length far beyond the data", withLength (0x7fffffff) },
        { "not XML", wrap ("this is not xml") },
        { "unterminated XML", wrap ("<params><PARAM id=\"mute\"") },
        { "a cut multi-byte character", wrapBytes ("<params><PARAM id=\"mute\" value=\"1\"/>\xe2\x82</params>") },
        { "a stray continuation byte", wrapBytes ("<params><PARAM id=\"mute\" value=\"1\"/>\x80</params>") },
        { "an overlong encoding", wrapBytes ("<params><PARAM id=\"mute\" value=\"1\"/>\xc0\xbc</params>") },
        { "an encoded surrogate", wrapBytes ("<params><PARAM id=\"mute\" value=\"1\"/>\xed\xa0\x80</params>") },
        { "a multi-byte character at the very end", wrapBytes ("<params><PARAM id=\"mute\" value=\"1\"/></params>\xf0\x9f") },
    };

    // Every rig starts with mute 0, the missing flag set and the "kept" state; a rejected restore
    // must leave all three exactly so, and park no path.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StateRig rig;
        const auto before = samplePersistent ("kept");
        rig.setPersistent (before);
        rig.processor.fileMissing = true;

        rig.restore (c.bytes);

        expectSame (rig.persistent(), before);
        EXPECT_EQ (rig.mute(), 0.0f);
        EXPECT_TRUE (rig.processor.fileMissing.load());
        EXPECT_TRUE (rig.pendingPath().isEmpty());
    }

    // The same blob undamaged is accepted, so the cases above fail for the reason they name.
    StateRig control;
    control.restore (good);
    EXPECT_EQ (control.mute(), 1.0f);
    EXPECT_EQ (control.persistent().anchor.hostTime, 99.0);

    // Well-formed text beyond ASCII is accepted.
    StateRig unicode;
    // Well-formed multi-byte UTF-8 in an unknown attribute must not stop the rest of the tree from
    // being read.
    unicode.restore (stateWithExtra (juce::String::fromUTF8 ("note=\"sc\xc3\xa8ne \xe2\x9c\x93 \xf0\x9f\x8e\xac\" lockHostTime=\"7\""), "1"));
    EXPECT_EQ (unicode.mute(), 1.0f);
    EXPECT_EQ (unicode.persistent().anchor.hostTime, 7.0);
}

// A null pointer with a nonzero size must leave the state untouched.
TEST (SavedState, NullDataChangesNothing)
{
    StateRig rig;
    rig.setPersistent (samplePersistent ("kept"));
    rig.processor.setStateInformation (nullptr, 100);
    expectSame (rig.persistent(), samplePersistent ("kept"));
}

// Reloading the video the bookmark names keeps its cuts; loading another one clears both the cuts
// and the flag saying they were searched.
TEST (SavedState, CutsStayWithTheirVideoAndGoWhenAnotherIsLoaded)
{
    TempFolder folder;
    const auto reel = folder.write ("reel1.mov");
    const auto other = folder.write ("reel2.mov");

    StateRig rig;
    auto p = rig.persistent();
    p.bookmark = VideoBookmark::encode (reel.getFullPathName());
    p.cutsFound = true;
    p.cuts = { 50, 100 };
    rig.setPersistent (p);

    // The project's own video, found again: its cuts stay.
    ASSERT_TRUE (rig.processor.loadVideo (reel.getFullPathName()));
    EXPECT_EQ (rig.persistent().cuts, (std::vector<juce::int64> { 50, 100 }));

    // Another video: none until they are found for it.
    ASSERT_TRUE (rig.processor.loadVideo (other.getFullPathName()));
    EXPECT_FALSE (rig.persistent().cutsFound);
    EXPECT_TRUE (rig.persistent().cuts.empty());
}
