/*
 * Stresses the processor's saved-state reader, with a recording engine standing in for video. The
 * first test damages two genuine saved states a hundred thousand times and restores each into one
 * processor in turn. The second wraps hand-written hostile texts in the magic-and-length header
 * that mutate leaves intact, and restores each on a 256 KB stack, expecting it to be read or
 * refused whole. Both tests end by saving, reading into a fresh processor and saving again, and
 * expect identical bytes.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/SavedStateBytes.h"

#include "engine/VideoBookmark.h"
#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <pthread.h>
#include <string>

namespace
{
/** Damages a saved state the ways storage and hand-edited projects do. */
juce::MemoryBlock mutate (const juce::MemoryBlock& seed, juce::Random& random)
{
    // A copy, so each seed stays pristine across the thousands of iterations that reuse it.
    juce::MemoryBlock block (seed);
    // One to four edits stack up, so a later edit may act on a block an earlier one cut short or
    // grew.
    const int edits = 1 + random.nextInt (4);

    for (int e = 0; e < edits; ++e)
    {
        // Pointer and size are read again on each pass because earlier edits may resize or move
        // the block.
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        const auto size = static_cast<int> (block.getSize());

        switch (random.nextInt (8))
        {
            case 0: // flip a bit
                if (size > 0)
                    bytes[random.nextInt (size)] ^= static_cast<juce::uint8> (1 << random.nextInt (8));
                break;

            case 1: // overwrite a byte
                if (size > 0)
                    bytes[random.nextInt (size)] = static_cast<juce::uint8> (random.nextInt (256));
                break;

            case 2: // cut short
                // nextInt (size + 1) yields 0 to size, so the block may end up empty; the other
                // cases guard on size for that reason.
                block.setSize (static_cast<size_t> (random.nextInt (size + 1)));
                break;

            case 3: // grow with junk
            {
                const auto extra = static_cast<size_t> (random.nextInt (64));
                const auto oldSize = block.getSize();
                // setSize may move the data, so the junk is written through a fresh getData()
                // rather than the stale bytes pointer.
                block.setSize (oldSize + extra);

                for (size_t i = 0; i < extra; ++i)
                    static_cast<juce::uint8*> (block.getData())[oldSize + i] = static_cast<juce::uint8> (random.nextInt (256));
                break;
            }

            case 4: // a new length field
                if (size >= 8)
                {
                    // Bytes 4 to 7 hold the text length in the layout wrapText builds. For an
                    // undamaged block, size - 9 is the true length (8 header bytes and a trailing
                    // zero). At size 8 it wraps to 0xffffffff, which is -1 when read as a signed
                    // int.
                    const juce::uint32 choices[] = { 0u, 1u, static_cast<juce::uint32> (size - 9), static_cast<juce::uint32> (size),
                                                     0x7fffffffu, 0xffffffffu, static_cast<juce::uint32> (random.nextInt()) };
                    const auto length = choices[random.nextInt (7)];
                    std::memcpy (bytes + 4, &length, 4);
                }
                break;

            case 5: // remove a run of bytes from the text
                if (size > 9)
                {
                    // start runs from 8 to size - 2, so the header is never removed; count is
                    // clamped so the run ends at the block's end at most.
                    const int start = 8 + random.nextInt (size - 9);
                    const int count = juce::jmin (size - start, 1 + random.nextInt (16));
                    block.removeSection (static_cast<size_t> (start), static_cast<size_t> (count));
                }
                break;

            case 6: // insert markup characters
                if (size > 8)
                {
                    const char* snippets[] = { "<", ">", "\"", "=", "/>", "&amp;", "\xff\xfe", "<a>", "</params>" };
                    const auto* snippet = snippets[random.nextInt (9)];
                    // The position runs from 8 to size - 1, so the header stays whole.
                    block.insert (snippet, std::strlen (snippet), static_cast<size_t> (8 + random.nextInt (size - 8)));
                }
                break;

            default: // duplicate a run of bytes
                if (size > 9)
                {
                    const int start = 8 + random.nextInt (size - 9);
                    const int count = juce::jmin (size - start, 1 + random.nextInt (32));
                    // The run is copied first because insert may reallocate and invalidate bytes.
                    // Inserting it at its own start doubles it in place: "abc" becomes "abcabc".
                    juce::MemoryBlock run (bytes + start, static_cast<size_t> (count));
                    block.insert (run.getData(), run.getSize(), static_cast<size_t> (start));
                }
                break;
        }
    }

    return block;
}
} // namespace

TEST (SavedState, SurvivesAHundredThousandDamagedStates)
{
    TempFolder folder;
    // A real file, so the bookmark encodes a path that exists.
    const auto clip = folder.write ("clip.mov");

    // Each seed comes from getStateInformation on its own processor, so it is a genuine saved
    // state rather than hand-built bytes.
    auto makeSeed = [] (const PluginState::Persistent& p, bool mute)
    {
        VideoVstProcessor source (std::make_unique<RecordingVideoEngine>());
        source.persistent = p;
        source.parameters.getParameter ("mute")->setValueNotifyingHost (mute ? 1.0f : 0.0f);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };

    // Every persistent field gets a non-default value, including a negative bounds x.
    PluginState::Persistent full;
    full.anchor = { 3723.5, 1.25 };
    full.bookmark = VideoBookmark::encode (clip.getFullPathName());
    full.overlayTc = true;
    full.overlayFrame = true;
    full.detBounds = { -1920, 40, 1280, 720 };

    const juce::MemoryBlock seeds[] = { makeSeed ({}, false), makeSeed (full, true) };

    // One processor for all iterations: each restore starts from whatever the previous damaged
    // state left.
    VideoVstProcessor processor (std::make_unique<RecordingVideoEngine>());
    // A fixed seed repeats the same damage on every run, so a failure reproduces.
    juce::Random random (20261212);

    for (int i = 0; i < 100000; ++i)
    {
        const auto blob = mutate (seeds[i % 2], random);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    // Whatever was restored, the processor still saves a state that reads back.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    VideoVstProcessor reader (std::make_unique<RecordingVideoEngine>());
    reader.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    juce::MemoryBlock again;
    reader.getStateInformation (again);
    // Save and read must reach a fixed point: a fresh reader saves exactly the bytes it was given.
    EXPECT_EQ (again, saved);
}

namespace
{
/** Runs work on a thread with a 256 KB stack, smaller than any host's: a recursion that a
    hostile state could drive deep crashes here first. */
void runOnSmallStack (const std::function<void()>& work)
{
    pthread_attr_t attributes;
    // An ASSERT here returns from this void function, skipping the thread.
    ASSERT_EQ (pthread_attr_init (&attributes), 0);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, 256 * 1024), 0);

    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create takes.
    auto body = [] (void* context) -> void*
    {
        (*static_cast<const std::function<void()>*> (context))();
        return nullptr;
    };

    // The const_cast is needed only for pthread's void* argument; the body reads the function as
    // const.
    ASSERT_EQ (pthread_create (&thread, &attributes, body, const_cast<std::function<void()>*> (&work)), 0);
    // Joining before returning keeps work, and everything it captures by reference, alive while
    // the thread runs.
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

juce::MemoryBlock wrapText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Layout: magic int, text length without the terminator, text, a zero byte. For "<a/>" that is
    // 13 bytes with a length field of 4.
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    // Flushing puts every written byte into block before it is returned.
    out.flush();
    return block;
}

std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    // One reservation up front, since some cases build multi-megabyte strings.
    text.reserve (piece.size() * times);

    for (size_t i = 0; i < times; ++i)
        text += piece;

    return text;
}

std::string attributes (int count)
{
    std::string text;

    // The names k0, k1 and so on are all distinct, so count is the number of different attributes,
    // none duplicated.
    for (int i = 0; i < count; ++i)
        text += "k" + std::to_string (i) + "=\"1\" ";

    return text;
}

std::string nested (size_t depth)
{
    // nested (2) gives "<params><PARAM id=\"mute\" value=\"1\"/><a><a></a></a></params>", with
    // params adding one level above the a elements.
    return "<params><PARAM id=\"mute\" value=\"1\"/>" + repeated ("<a>", depth) + repeated ("</a>", depth) + "</params>";
}
} // namespace

TEST (SavedState, HostileStatesAreRefusedOrReadSafelyOnASmallStack)
{
    struct HostileCase
    {
        const char* name;
        std::string text;
        // An accepted text sets mute to 1 and replaces the sentinel bookmark; a refused one leaves
        // mute at 0 and the sentinels untouched.
        bool accepted;   // read as a state; otherwise refused with everything kept
    };

    // The element is left open, so each case appends its attributes and closes it with
    // "/></params>".
    const std::string extra = "<params><PARAM id=\"mute\" value=\"1\"/><videoVstExtra ";

    // The depth and attribute cases sit on either side of the SavedStateBytes limits, pinning
    // where acceptance turns to refusal.
    const HostileCase cases[] = {
        { "elements nested 50,000 deep", nested (50000), false },
        { "elements nested just past what is read", nested (SavedStateBytes::maxDepth), false },
        { "elements nested as deep as is read", nested (SavedStateBytes::maxDepth - 2), true },
        { "an entity defined by itself", "<!DOCTYPE params [<!ENTITY a \"&a;&a;\">]><params a=\"&a;\"/>", false },
        { "a harmless document type", "<!DOCTYPE params><params><PARAM id=\"mute\" value=\"1\"/></params>", false },
        { "a start tag that never ends", "<params><PARAM id=\"mute\" value=\"1\"/><" + repeated ("a", 100000), false },
        { "a comment hiding 50,000 open tags", "<params><!--" + repeated ("<a>", 50000) + "--><PARAM id=\"mute\" value=\"1\"/></params>", true },
        { "a 4 MB reference", extra + "bookmark=\"" + repeated ("QUFB", 1 << 20) + "\"/></params>", true },
        { "a 9 MB attribute", extra + "x=\"" + repeated ("A", 9 << 20) + "\"/></params>", false },
        { "200,000 sibling elements", "<params><PARAM id=\"mute\" value=\"1\"/>" + repeated ("<b/>", 200000) + "</params>", true },
        { "50,000 attributes", extra + attributes (50000) + "/></params>", false },
        // Less the plug-in's own, which saving adds.
        { "as many attributes as are read", extra + attributes (SavedStateBytes::maxAttributes - 16) + "/></params>", true },
        { "numbers no timeline holds", extra + "lockHostTime=\"nan\" lockVideoTime=\"-inf\" detBounds=\"0 0 60000 60000\" overlayTc=\"1e999\"/></params>", true },
        { "numbers past every type", extra + "lockHostTime=\"1e308\" lockVideoTime=\"-1e308\" detBounds=\"-2147483648 2147483647 -1 99999999999\"/></params>", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VideoVstProcessor processor (std::make_unique<RecordingVideoEngine>());

        {
            // Sentinels are set under stateLock before the restore, so a refusal can be told apart
            // from a state that was read.
            const juce::ScopedLock lock (processor.stateLock);
            processor.persistent.bookmark = "kept";
            processor.persistent.anchor = { 5.0, 1.0 };
        }

        const auto blob = wrapText (c.text);
        // The restore runs on the small stack, so a reader recursing with element depth would
        // overflow it.
        runOnSmallStack ([&] { processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); });

        PluginState::Persistent after;

        {
            const juce::ScopedLock lock (processor.stateLock);
            after = processor.persistent;
        }

        EXPECT_EQ (processor.parameters.getRawParameterValue ("mute")->load(), c.accepted ? 1.0f : 0.0f);
        EXPECT_EQ (after.bookmark == "kept", ! c.accepted);
        // Even NaN, infinity or 1e308 in the text must leave anchor times finite.
        EXPECT_TRUE (std::isfinite (after.anchor.hostTime));
        EXPECT_TRUE (std::isfinite (after.anchor.videoTime));

        // Whatever was read saves and reads back, on the small stack too.
        juce::MemoryBlock saved;
        // Saving also runs on the small stack, since it walks whatever was restored.
        runOnSmallStack ([&] { processor.getStateInformation (saved); });
        VideoVstProcessor reader (std::make_unique<RecordingVideoEngine>());
        runOnSmallStack ([&] { reader.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); });
        juce::MemoryBlock again;
        reader.getStateInformation (again);
        EXPECT_EQ (again, saved);
    }
}
