#include "plugin/PluginState.h"

#include <cmath>

namespace PluginState
{
const juce::Identifier extraStateType { "videoVstExtra" };

namespace
{
const juce::Identifier lockHostTimeKey { "lockHostTime" };
const juce::Identifier lockVideoTimeKey { "lockVideoTime" };
const juce::Identifier bookmarkKey { "bookmark" };
const juce::Identifier overlayTcKey { "overlayTc" };
const juce::Identifier overlayFrameKey { "overlayFrame" };
const juce::Identifier detBoundsKey { "detBounds" };
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mute", 1 },
                                                            "Mute Video Audio",
                                                            false));
    return layout;
}

void writeInto (juce::ValueTree& state, const Persistent& p)
{
    auto child = state.getOrCreateChildWithName (extraStateType, nullptr);
    child.setProperty (lockHostTimeKey, juce::var (p.anchor.hostTime), nullptr);
    child.setProperty (lockVideoTimeKey, juce::var (p.anchor.videoTime), nullptr);
    child.setProperty (bookmarkKey, juce::var (p.bookmark), nullptr);
    child.setProperty (overlayTcKey, juce::var (p.overlayTc), nullptr);
    child.setProperty (overlayFrameKey, juce::var (p.overlayFrame), nullptr);
    child.setProperty (detBoundsKey, p.detBounds.toString(), nullptr);
}

Persistent readFrom (const juce::ValueTree& state)
{
    Persistent p;
    const auto child = state.getChildWithName (extraStateType);

    if (! child.isValid())
        return p;

    // Text such as "nan" or "inf" reads as a number no timeline can be mapped through.
    const auto finiteOrZero = [] (double value) { return std::isfinite (value) ? value : 0.0; };
    p.anchor.hostTime = finiteOrZero (static_cast<double> (child.getProperty (lockHostTimeKey, 0.0)));
    p.anchor.videoTime = finiteOrZero (static_cast<double> (child.getProperty (lockVideoTimeKey, 0.0)));
    p.bookmark = child.getProperty (bookmarkKey, juce::String()).toString();
    p.overlayTc = static_cast<bool> (child.getProperty (overlayTcKey, false));
    p.overlayFrame = static_cast<bool> (child.getProperty (overlayFrameKey, false));
    p.detBounds = juce::Rectangle<int>::fromString (child.getProperty (detBoundsKey, "0 0 0 0").toString());
    return p;
}
} // namespace PluginState
