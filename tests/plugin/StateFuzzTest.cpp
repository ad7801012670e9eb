#include "plugin/PluginProcessor.h"

#include "engine/VideoBookmark.h"
#include "support/RecordingVideoEngine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
/** Damages a saved state the ways storage and hand-edited projects do. */
juce::MemoryBlock mutate (const juce::MemoryBlock& seed, juce::Random& random)
{
    juce::MemoryBlock block (seed);
    const int edits = 1 + random.nextInt (4);

    for (int e = 0; e < edits; ++e)
    {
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
                block.setSize (static_cast<size_t> (random.nextInt (size + 1)));
                break;

            case 3: // grow with junk
            {
                const auto extra = static_cast<size_t> (random.nextInt (64));
                const auto oldSize = block.getSize();
                block.setSize (oldSize + extra);

                for (size_t i = 0; i < extra; ++i)
                    static_cast<juce::uint8*> (block.getData())[oldSize + i] = static_cast<juce::uint8> (random.nextInt (256));
                break;
            }

            case 4: // a new length field
                if (size >= 8)
                {
                    const juce::uint32 choices[] = { 0u, 1u, static_cast<juce::uint32> (size - 9), static_cast<juce::uint32> (size),
                                                     0x7fffffffu, 0xffffffffu, static_cast<juce::uint32> (random.nextInt()) };
                    const auto length = choices[random.nextInt (7)];
                    std::memcpy (bytes + 4, &length, 4);
                }
                break;

            case 5: // remove a run of bytes from the text
                if (size > 9)
                {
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
                    block.insert (snippet, std::strlen (snippet), static_cast<size_t> (8 + random.nextInt (size - 8)));
                }
                break;

            default: // duplicate a run of bytes
                if (size > 9)
                {
                    const int start = 8 + random.nextInt (size - 9);
                    const int count = juce::jmin (size - start, 1 + random.nextInt (32));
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
    const auto clip = folder.write ("clip.mov");

    auto makeSeed = [] (const PluginState::Persistent& p, bool mute)
    {
        VideoVstProcessor source (std::make_unique<RecordingVideoEngine>());
        source.persistent = p;
        source.parameters.getParameter ("mute")->setValueNotifyingHost (mute ? 1.0f : 0.0f);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };

    PluginState::Persistent full;
    full.anchor = { 3723.5, 1.25 };
    full.bookmark = VideoBookmark::encode (clip.getFullPathName());
    full.overlayTc = true;
    full.overlayFrame = true;
    full.detBounds = { -1920, 40, 1280, 720 };

    const juce::MemoryBlock seeds[] = { makeSeed ({}, false), makeSeed (full, true) };

    VideoVstProcessor processor (std::make_unique<RecordingVideoEngine>());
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
    EXPECT_EQ (again, saved);
}
