/*
 * Loads a VST3 bundle as a JUCE plug-in instance, builds a saved state for it that names a video,
 * and finds the ScriptControl interface on its component. restoreProjectWith chains the two state
 * builders. It first takes the plug-in's own state bytes, then wraps them for the host, and hands
 * the result to setStateInformation.
 */
#include "hosting/PluginHosting.h"

#include "engine/VideoBookmark.h"
#include "plugin/PluginState.h"

#include <pluginterfaces/vst/ivstcomponent.h>

namespace PluginHosting
{
std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::File& bundle, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    // Both an empty bundle and one with several types are refused, with the count in error.
    if (found.size() != 1)
    {
        error = "expected one plug-in in " + bundle.getFullPathName() + ", found " + juce::String (found.size());
        return {};
    }

    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

juce::MemoryBlock hostStateAround (const juce::MemoryBlock& pluginBytes)
{
    juce::XmlElement wrapper ("VST3PluginState");
    // The plug-in's bytes go base64-encoded under IComponent inside VST3PluginState, the XML that
    // a JUCE-hosted VST3 instance reads back in setStateInformation.
    wrapper.createNewChildElement ("IComponent")->addTextElement (pluginBytes.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (wrapper, state);
    return state;
}

juce::MemoryBlock pluginStateNaming (const juce::File& video, bool overlaysOn)
{
    // The parameter tree as the plug-in's AudioProcessorValueTreeState saves it, and the extra
    // state written by the plug-in's own code.
    juce::ValueTree tree ("params");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "mute" }, { "value", 0.0 } }), nullptr);

    PluginState::Persistent persistent;
    // Both times of the lock point are 0, so a host time maps to the same video time.
    persistent.anchor = LockAnchor { 0.0, 0.0 };
    persistent.bookmark = VideoBookmark::encode (video.getFullPathName());
    persistent.overlayTc = overlaysOn;
    persistent.overlayFrame = overlaysOn;
    PluginState::writeInto (tree, persistent);

    juce::MemoryBlock bytes;

    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, bytes);

    return bytes;
}

void restoreProjectWith (juce::AudioPluginInstance& plugin, const juce::File& video, bool overlaysOn)
{
    const auto state = hostStateAround (pluginStateNaming (video, overlaysOn));
    plugin.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

ScriptControl* scriptControlOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            void* found = nullptr;

            // A component that does not answer ScriptControl::iid leaves control null.
            if (auto* component = client.getIComponentPtr())
                if (component->queryInterface (ScriptControl::iid, &found) == Steinberg::kResultOk)
                    control = static_cast<ScriptControl*> (found);
        }

        ScriptControl* control = nullptr;
    };

    Visitor visitor;
    // visitVST3Client runs only for a VST3 instance, so for any other kind the result stays null.
    plugin.getExtensions (visitor);
    return visitor.control;
}
} // namespace PluginHosting
