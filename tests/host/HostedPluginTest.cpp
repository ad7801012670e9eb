/*
 * Loads the built VST3 bundle through JUCE's VST3 hosting, as a DAW does, and checks what the host
 * sees: the description, the parameter and channel layout, silent output while no video is loaded,
 * and the saved state. pluginBytesOf peels the wrapper's XML and Base64 off a host state to reach
 * the plug-in's own binary XML, and xmlTextOf reads that as text. State tests therefore compare
 * the plug-in's own bytes while still going through the real wrapper. The last test copies a clip
 * into a fresh session folder, then moves or deletes it, and plays the restored plug-in through a
 * Transport while the message loop runs.
 */
#include "HostedPlayback.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The bundle path comes from the build as a macro; the identity test asserts that it is a
// directory before reading anything.
const juce::File bundle { TESSARINE_VST3_BUNDLE };

// Scans the bundle with JUCE's VST3 format and expects exactly one type in it. With none or
// several, it records a failure and returns an empty description, so instantiate then fails
// instead of picking one.
juce::PluginDescription describePlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.size() != 1)
    {
        ADD_FAILURE() << "expected one plug-in in " << bundle.getFullPathName() << ", found " << found.size();
        return {};
    }

    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> instantiate()
{
    juce::VST3PluginFormat format;
    juce::String error;
    // Every instance is created at 48 kHz with 512-sample blocks. A null instance fails the test
    // here with the format's error text, and callers still assert on it before using it.
    auto instance = format.createInstanceFromDescription (describePlugin(), 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

/** The host wrapper's state holds the plug-in's own bytes in Base64 under "IComponent",
    possibly followed by data of the wrapper's own; this returns just the plug-in's bytes. */
juce::MemoryBlock pluginBytesOf (const juce::MemoryBlock& hostState)
{
    // getXmlFromBinary gives null for bytes that are not JUCE binary XML, and that is reported
    // below in the same way as a wrong root tag.
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));

    if (wrapper == nullptr || ! wrapper->hasTagName ("VST3PluginState"))
    {
        ADD_FAILURE() << "host state is not a VST3PluginState";
        return {};
    }

    juce::MemoryBlock component;

    // A missing element and Base64 that does not decode are handled alike: a recorded failure and
    // an empty block.
    if (auto* element = wrapper->getChildByName ("IComponent"); element == nullptr
        || ! component.fromBase64Encoding (element->getAllSubText()))
    {
        ADD_FAILURE() << "no IComponent state";
        return {};
    }

    // The plug-in's bytes are JUCE binary XML: a four-byte tag, a little-endian 32-bit text
    // length, the UTF-8 text and a terminating zero byte, so 9 bytes is the smallest whole value.
    if (component.getSize() < 9 || juce::String (static_cast<const char*> (component.getData()), 4) != "VC2!")
    {
        ADD_FAILURE() << "the plug-in's state does not start with VC2!";
        return {};
    }

    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    // Example: a text length of 300 gives 8 header bytes + 300 + 1 terminator = 309 bytes. A
    // length larger than the block holds fails the check, and the copy is then cut to the block's
    // size.
    const auto ownSize = static_cast<size_t> (length) + 9;
    EXPECT_LE (ownSize, component.getSize());

    // Anything after the plug-in's own bytes belongs to the wrapper.
    return juce::MemoryBlock (component.getData(), juce::jmin (ownSize, component.getSize()));
}

juce::String xmlTextOf (const juce::MemoryBlock& pluginBytes)
{
    // Skips the 8-byte header and leaves out the terminating zero, so a 309-byte block yields 300
    // bytes of text.
    return juce::String::fromUTF8 (static_cast<const char*> (pluginBytes.getData()) + 8,
                                   static_cast<int> (pluginBytes.getSize()) - 9);
}
} // namespace

// Reads only the scanned description, without creating an instance.
TEST (HostedPlugin, HostSeesTheProductsIdentity)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    const auto d = describePlugin();

    EXPECT_EQ (d.name, juce::String ("Tessarine VST"));
    EXPECT_EQ (d.manufacturerName, juce::String ("Quorvane"));
    EXPECT_EQ (d.category, juce::String ("Instrument|Synth"));
    EXPECT_EQ (d.version, juce::String ("1.0.2"));
    EXPECT_EQ (d.pluginFormatName, juce::String ("VST3"));
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (HostedPlugin, HasOneMuteParameterAndAStereoOutput)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin->acceptsMidi());

    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 1);

    // JUCE's VST3 client may add its own bypass parameter; ours is the one named here.
    int found = 0;

    for (auto* p : params)
        if (p->getName (100) == "Mute Video Audio")
        {
            ++found;
            // A fresh instance starts unmuted, and the parameter must be automatable for a host to
            // record it.
            EXPECT_EQ (p->getValue(), 0.0f);
            EXPECT_TRUE (p->isAutomatable());
        }

    EXPECT_EQ (found, 1);
}

TEST (HostedPlugin, OutputIsSilentBeforeAnyVideo)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Each block is filled with 0.7 first, so a plug-in that left its input untouched would show a
    // magnitude of 0.7. Twenty blocks of 512 cover about 0.21 s at 48 kHz.
    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, 512);

        plugin->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f) << "block " << block;
    }

    plugin->releaseResources();
}

TEST (HostedPlugin, SavesTheDefaultStateInItsOwnFormat)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto own = pluginBytesOf (hostState);

    // The text is compared exactly, including the single space after the declaration and the order
    // of attributes, so any change to the default state or to how it is written fails here.
    EXPECT_EQ (xmlTextOf (own),
               juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <params><PARAM id=\"mute\" value=\"0.0\"/>"
                             "<videoVstExtra lockHostTime=\"0.0\" lockVideoTime=\"0.0\" bookmark=\"\" overlayTc=\"0\""
                             " overlayFrame=\"0\" detBounds=\"0 0 0 0\"/></params>"));
}

TEST (HostedPlugin, StateRestoredThroughTheHostComesBackByteIdentical)
{
    // Plug-in bytes with every field away from its default, made as the plug-in makes them. The
    // reference names no file, so nothing is loaded and the state stays exactly as restored.
    juce::ValueTree tree ("params");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "mute" }, { "value", 1.0 } }), nullptr);
    tree.appendChild (juce::ValueTree ("videoVstExtra", { { "lockHostTime", 12.5 },
                                                          { "lockVideoTime", 0.25 },
                                                          { "bookmark", "VFZSRgE=" },
                                                          { "overlayTc", true },
                                                          { "overlayFrame", true },
                                                          { "detBounds", "40 60 800 450" } }),
                      nullptr);
    // crafted holds plug-in bytes only; hostStateAround wraps them the way a host's saved state
    // holds them before setStateInformation sees them.
    juce::MemoryBlock crafted;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), crafted);

    auto first = instantiate();
    ASSERT_NE (first, nullptr);
    const auto restored = PluginHosting::hostStateAround (crafted);
    first->setStateInformation (restored.getData(), static_cast<int> (restored.getSize()));

    juce::MemoryBlock firstState;
    first->getStateInformation (firstState);
    // The first round trip runs plug-in bytes, wrapper, plug-in, wrapper. On a mismatch the XML
    // text is printed to show which field changed.
    EXPECT_EQ (pluginBytesOf (firstState), crafted) << xmlTextOf (pluginBytesOf (firstState));

    // The mute parameter reached the host's side of the wrapper too.
    for (auto* p : first->getParameters())
    {
        if (p->getName (100) == "Mute Video Audio")
        {
            EXPECT_EQ (p->getValue(), 1.0f);
        }
    }

    auto second = instantiate();
    ASSERT_NE (second, nullptr);
    // The second instance gets the first one's whole host state, wrapper data included, so a state
    // the host itself saved must also restore unchanged.
    second->setStateInformation (firstState.getData(), static_cast<int> (firstState.getSize()));

    juce::MemoryBlock secondState;
    second->getStateInformation (secondState);
    EXPECT_EQ (pluginBytesOf (secondState), crafted) << xmlTextOf (pluginBytesOf (secondState));
}

TEST (HostedPlugin, AProjectReopensWithAVideoThatMovedAndKeepsTheReferenceToOneThatIsGone)
{
    struct Fate
    {
        const char* name;
        const char* movedTo;   // nullptr: deleted
        bool plays;
    };

    // Two fates leave the clip close to its first place, where the plug-in can find it and play
    // it; the third deletes it, so no sound is expected.
    const Fate fates[] = {
        { "renamed in place", "project/picture/clip v2.mp4", true },
        { "moved into a sibling folder", "project/old picture/clip.mp4", true },
        { "gone", nullptr, false },
    };

    juce::String error;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-hosted-moves");
    // The clip is 320×180 at 25/1 fps, 3 s long, without frame numbers. Because it lives in a
    // fixed temp folder, later runs reuse it instead of calling ffmpeg again.
    const auto made = HostedPlayback::makeClip (folder, { 320, 180, 25, 1, 3.0, false }, error);
    ASSERT_TRUE (made.existsAsFile()) << error;

    for (const auto& fate : fates)
    {
        SCOPED_TRACE (fate.name);
        // Each fate gets a new session folder beside the cached clip, so the moves and deletions
        // of an earlier fate cannot affect this one.
        const auto root = folder.getNonexistentChildFile ("session", {}, false);
        const auto clip = root.getChildFile ("project/picture/clip.mp4");
        clip.getParentDirectory().createDirectory();
        ASSERT_TRUE (made.copyFileTo (clip));
        // The project bytes name the clip at its first place; the file is moved or deleted only
        // afterwards, as when a project is reopened on a changed disk.
        const auto project = PluginHosting::pluginStateNaming (clip);

        if (fate.movedTo != nullptr)
        {
            const auto to = root.getChildFile (fate.movedTo);
            to.getParentDirectory().createDirectory();
            ASSERT_TRUE (clip.moveFileTo (to));
        }
        else
        {
            ASSERT_TRUE (clip.deleteFile());
        }

        auto plugin = instantiate();
        ASSERT_NE (plugin, nullptr);
        const auto restored = PluginHosting::hostStateAround (project);
        plugin->setStateInformation (restored.getData(), static_cast<int> (restored.getSize()));
        plugin->prepareToPlay (48000.0, 512);

        // The plug-in loads on its timer; the host plays meanwhile.
        {
            // The 2.5 s cycle stays inside the 3 s clip. The 1.5 s of message loop lets the
            // plug-in's timer load the video while blocks play, so heardSound shows whether the
            // load found the file.
            HostedPlayback::Transport transport (*plugin, 48000.0, 512, 2.5);
            transport.start();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
            transport.stop();
            EXPECT_EQ (transport.heardSound(), fate.plays);
            EXPECT_FALSE (transport.failed());
        }

        plugin->releaseResources();

        // A moved video's new place is what the project saves; a gone one's reference stays
        // as it was, for a later RELINK. Either way the saved project reopens byte for byte.
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        const auto savedBytes = pluginBytesOf (saved);

        if (fate.plays)
            EXPECT_NE (savedBytes, project);
        else
            EXPECT_EQ (savedBytes, project) << xmlTextOf (savedBytes);

        auto second = instantiate();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        // The reopened instance also gets 200 ms for its timer before its state is read, so a save
        // made after its own load attempt must still match.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        juce::MemoryBlock secondState;
        second->getStateInformation (secondState);
        EXPECT_EQ (pluginBytesOf (secondState), savedBytes) << xmlTextOf (pluginBytesOf (secondState));

        // Both instances are released before the session folder is deleted.
        second.reset();
        plugin.reset();
        root.deleteRecursively();
    }
}
