/*
 * Turns the plug-in's Persistent settings into properties of one child of the host's saved tree
 * and back, and builds the parameter layout. writeInto stores each field as a property and drops
 * the optional ones that hold their defaults. readFrom rebuilds a Persistent from whatever
 * properties are there, checking each value's form and range and falling back to defaults, so a
 * missing child, a missing property or damaged text still gives a usable state. The helpers in the
 * anonymous namespace are the text forms both directions share, so that each written value reads
 * back the same.
 */
#include "plugin/PluginState.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace PluginState
{
const juce::Identifier extraStateType { "videoVstExtra" };

namespace
{
// Property names inside the child; readFrom gives the default for any property it does not find
// under these names.
const juce::Identifier lockHostTimeKey { "lockHostTime" };
const juce::Identifier lockVideoTimeKey { "lockVideoTime" };
const juce::Identifier bookmarkKey { "bookmark" };
const juce::Identifier overlayTcKey { "overlayTc" };
const juce::Identifier overlayFrameKey { "overlayFrame" };
const juce::Identifier detBoundsKey { "detBounds" };
const juce::Identifier readoutKey { "readout" };
const juce::Identifier pictureOffsetKey { "pictureOffset" };
const juce::Identifier soundTrackKey { "soundTrack" };
const juce::Identifier cutsKey { "cuts" };
const juce::Identifier overlayCutKey { "overlayCut" };

/** Frame numbers separated by spaces; anything that is not one is left out. */
std::vector<juce::int64> cutsFrom (const juce::String& text)
{
    std::vector<juce::int64> frames;

    // A token is kept only if it is all ASCII digits and at most 12 long, so getLargeIntValue
    // cannot overflow; signs and other text are dropped. The cap counts valid tokens before
    // duplicates are removed, so the first maxCuts of them decide what is kept.
    for (const auto& token : juce::StringArray::fromTokens (text, " ", ""))
        if (token.isNotEmpty() && token.length() <= 12 && token.containsOnly ("0123456789") && frames.size() < maxCuts)
            frames.push_back (token.getLargeIntValue());

    // Sorted and made unique, so that "30 10 10" reads as 10 and 30.
    std::sort (frames.begin(), frames.end());
    frames.erase (std::unique (frames.begin(), frames.end()), frames.end());
    return frames;
}

// Writes frames in the form cutsFrom reads; an empty list gives an empty string, which still sets
// the property and so still marks the cuts as found.
juce::String cutsText (const std::vector<juce::int64>& frames)
{
    juce::StringArray tokens;

    for (const auto frame : frames)
        tokens.add (juce::String (frame));

    return tokens.joinIntoString (" ");
}

/** Saved as the track's number counted from 1, or "none". */
juce::var soundTrackValue (int track)
{
    // Track 0 is saved as 1 and track 2 as 3; -1, or any other negative, is saved as "none".
    return track < 0 ? juce::var ("none") : juce::var (track + 1);
}

int soundTrackFrom (const juce::var& value)
{
    const auto text = value.toString().trim();

    if (text == "none")
        return -1;

    // Anything else that is not one to three digits falls back to the first track; the length
    // check keeps getIntValue from overflowing.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 3)
        return 0;

    const auto number = text.getIntValue();
    // Example: "3" gives track 2, while "0" or "65" (above maxSoundTracks) give track 0.
    return number >= 1 && number <= maxSoundTracks ? number - 1 : 0;
}
const juce::Identifier streamerKey { "streamerLength" };

// Timecode, the default, has no name; writeInto removes the property for it, so the empty string
// is never written.
const char* readoutName (VideoTimecode::Readout mode)
{
    switch (mode)
    {
        case VideoTimecode::Readout::feetAndFrames: return "feet";
        case VideoTimecode::Readout::seconds:       return "seconds";
        case VideoTimecode::Readout::timecode:      break;
    }

    return "";
}

VideoTimecode::Readout readoutNamed (const juce::String& name)
{
    // Any other name, including an empty one, reads as timecode.
    for (auto mode : { VideoTimecode::Readout::feetAndFrames, VideoTimecode::Readout::seconds })
        if (name == readoutName (mode))
            return mode;

    return VideoTimecode::Readout::timecode;
}

/** A number written as text ("1.5", "-2"); nothing for anything else ("abc", "", "1.5x"). */
std::optional<double> numberIn (const juce::var& value)
{
    if (value.isDouble() || value.isInt() || value.isInt64())
        return static_cast<double> (value);

    const auto text = value.toString().trim();

    // Rejects text with other characters, such as "1.5x", and text with no digit at all, such as
    // "-" or ".".
    if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
        return std::nullopt;

    return text.getDoubleValue();
}

/** Sets a property, or takes it away when the value is its default. */
void setOrRemove (juce::ValueTree& child, const juce::Identifier& key, const juce::var& value, bool isDefault)
{
    // Removing instead of skipping matters because writeInto reuses an existing child: a setting
    // put back to its default would otherwise keep its older saved value.
    if (isDefault)
        child.removeProperty (key, nullptr);
    else
        child.setProperty (key, value, nullptr);
}
} // namespace

double validPictureOffset (double frames)
{
    // Example: 1.3 is 5.2 steps and rounds to 5, giving 1.25; -3.9 gives -4.0; 10.2 or NaN give 0,
    // while exactly 10 is kept.
    if (! std::isfinite (frames) || std::abs (frames) > maxPictureOffsetFrames)
        return 0.0;

    return std::round (frames / pictureOffsetStep) * pictureOffsetStep;
}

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
    setOrRemove (child, readoutKey, readoutName (p.readout), p.readout == VideoTimecode::Readout::timecode);
    setOrRemove (child, pictureOffsetKey, p.pictureOffsetFrames, p.pictureOffsetFrames == 0.0);
    setOrRemove (child, soundTrackKey, soundTrackValue (p.soundTrack), p.soundTrack == 0);
    // cutsFound decides the property, not the list: found-but-none is saved as an empty string and
    // never-searched as no property, which readFrom tells apart with hasProperty.
    setOrRemove (child, cutsKey, cutsText (p.cuts), ! p.cutsFound);
    setOrRemove (child, overlayCutKey, p.overlayCut, ! p.overlayCut);
    setOrRemove (child, streamerKey, p.streamerSeconds, p.streamerSeconds == Cues::defaultStreamerSeconds);
    Cues::writeInto (child, p.hits);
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
    p.readout = readoutNamed (child.getProperty (readoutKey, juce::String()).toString());
    // A picture offset saved as text or out of range goes through numberIn and validPictureOffset,
    // so "abc" or 50 read as 0.
    p.pictureOffsetFrames = validPictureOffset (numberIn (child.getProperty (pictureOffsetKey, 0.0)).value_or (0.0));
    p.soundTrack = soundTrackFrom (child.getProperty (soundTrackKey, juce::var()));
    p.overlayCut = static_cast<bool> (child.getProperty (overlayCutKey, false));
    p.cutsFound = child.hasProperty (cutsKey);
    p.cuts = cutsFrom (child.getProperty (cutsKey, juce::String()).toString());
    // A streamer length that is not a number falls back to the default before Cues checks its
    // range.
    p.streamerSeconds = Cues::validStreamerSeconds (numberIn (child.getProperty (streamerKey, Cues::defaultStreamerSeconds))
                                                        .value_or (Cues::defaultStreamerSeconds));
    p.hits = Cues::readFrom (child);
    return p;
}
} // namespace PluginState
