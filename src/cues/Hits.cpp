/*
 * Maps hit kinds and colours to saved keys, shown labels and drawing colours, and moves a hit list
 * into and out of "hit" children of a ValueTree. kindFrom and colourFrom read text back by
 * matching it against keyOf and labelOf through sameText. writeInto and readFrom are each other's
 * inverse: written times go back through timeIn, and kinds and colours through the text lookups.
 * hasStreamer, hasPunch and flutterCount tell the cue geometry what each kind draws.
 */
#include "cues/Hits.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Cues
{
namespace
{
// These are the property and child names of the saved form; renaming one makes trees written under
// the old name read without those values.
const juce::Identifier hitType { "hit" };
const juce::Identifier timeKey { "time" };
const juce::Identifier nameKey { "name" };
const juce::Identifier kindKey { "kind" };
const juce::Identifier colourKey { "colour" };

bool sameText (const juce::String& text, const juce::String& key)
{
    // Both sides lose every space and the text is trimmed, then compared ignoring case, so "
    // Flutter 5 " matches the key "flutter5" and "streamer + punch" matches "streamer+punch".
    return text.trim().removeCharacters (" ").equalsIgnoreCase (key.removeCharacters (" "));
}

/** A time written as a plain number; nothing for other text ("soon", "", "nan", "1e999"). */
std::optional<double> timeIn (const juce::var& value)
{
    double t = 0.0;

    // Numeric vars are taken as they are; only text goes through the character check below.
    if (value.isDouble() || value.isInt() || value.isInt64())
    {
        t = static_cast<double> (value);
    }
    else
    {
        const auto text = value.toString().trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
            return std::nullopt;

        // "1e999" passes the character check but reads as infinity, which the finite test below
        // refuses.
        t = text.getDoubleValue();
    }

    if (! std::isfinite (t) || t < 0.0)
        return std::nullopt;

    return t;
}

bool earlier (const Hit& a, const Hit& b) { return a.videoTime < b.videoTime; }
} // namespace

double validStreamerSeconds (double seconds)
{
    if (! std::isfinite (seconds))
        return defaultStreamerSeconds;

    // 2.3 s gives 4.6 steps, rounded to 5, so 2.5 s; 0.2 s rounds to 0 and is raised to 1 s; 10 s
    // is cut to 4 s.
    const auto stepped = std::round (seconds / streamerStep) * streamerStep;
    return juce::jlimit (minStreamerSeconds, maxStreamerSeconds, stepped);
}

juce::String keyOf (Kind kind)
{
    switch (kind)
    {
        case Kind::punch:            return "punch";
        case Kind::streamer:         return "streamer";
        case Kind::flutter3:         return "flutter3";
        case Kind::flutter5:         return "flutter5";
        case Kind::flutter7:         return "flutter7";
        // The default kind's case breaks out, so it, and any value outside the enum, gets the key
        // after the switch.
        case Kind::streamerAndPunch: break;
    }

    return "streamer+punch";
}

juce::String keyOf (Colour colour)
{
    switch (colour)
    {
        case Colour::yellow:  return "yellow";
        case Colour::red:     return "red";
        case Colour::green:   return "green";
        case Colour::cyan:    return "cyan";
        case Colour::magenta: return "magenta";
        case Colour::white:   break;
    }

    return "white";
}

juce::String labelOf (Kind kind)
{
    switch (kind)
    {
        case Kind::punch:            return "PUNCH";
        case Kind::streamer:         return "STREAMER";
        case Kind::flutter3:         return "FLUTTER 3";
        case Kind::flutter5:         return "FLUTTER 5";
        case Kind::flutter7:         return "FLUTTER 7";
        case Kind::streamerAndPunch: break;
    }

    return "STREAMER + PUNCH";
}

juce::String labelOf (Colour colour)
{
    // Labels are the keys upper-cased, which is why colourFrom only needs to compare keys.
    return keyOf (colour).toUpperCase();
}

bool kindFrom (const juce::String& text, Kind& kind)
{
    // kindFrom tries each kind's key and then its label. On no match kind is left untouched, which
    // lets readFrom keep a hit's default.
    for (auto k : allKinds)
    {
        if (sameText (text, keyOf (k)) || sameText (text, labelOf (k)))
        {
            kind = k;
            return true;
        }
    }

    return false;
}

bool colourFrom (const juce::String& text, Colour& colour)
{
    for (auto c : allColours)
    {
        if (sameText (text, keyOf (c)))
        {
            colour = c;
            return true;
        }
    }

    return false;
}

juce::Colour colourValue (Colour colour)
{
    switch (colour)
    {
        case Colour::yellow:  return juce::Colour (0xFFFFE033);
        case Colour::red:     return juce::Colour (0xFFFF3B30);
        case Colour::green:   return juce::Colour (0xFF34E05A);
        case Colour::cyan:    return juce::Colour (0xFF30D5FF);
        case Colour::magenta: return juce::Colour (0xFFFF40D0);
        case Colour::white:   break;
    }

    return juce::Colour (0xFFFFFFFF);
}

bool hasStreamer (Kind kind)
{
    return kind == Kind::streamerAndPunch || kind == Kind::streamer;
}

bool hasPunch (Kind kind)
{
    return kind == Kind::streamerAndPunch || kind == Kind::punch;
}

int flutterCount (Kind kind)
{
    switch (kind)
    {
        case Kind::flutter3: return 3;
        case Kind::flutter5: return 5;
        case Kind::flutter7: return 7;
        case Kind::streamerAndPunch:
        case Kind::punch:
        case Kind::streamer: break;
    }

    return 0;
}

void writeInto (juce::ValueTree& extra, const HitList& hits)
{
    // A tree restored from a project keeps the hits it came with; they are replaced, not added to.
    for (int i = extra.getNumChildren(); --i >= 0;)
        if (extra.getChild (i).hasType (hitType))
            extra.removeChild (i, nullptr);

    // Times are stored as doubles, and kinds and colours by their keys, so readFrom can read back
    // each value written here.
    for (const auto& hit : hits)
        extra.appendChild (juce::ValueTree (hitType, { { timeKey, hit.videoTime },
                                                       { nameKey, hit.name },
                                                       { kindKey, keyOf (hit.kind) },
                                                       { colourKey, keyOf (hit.colour) } }),
                           nullptr);
}

HitList readFrom (const juce::ValueTree& extra)
{
    HitList hits;

    for (const auto& child : extra)
    {
        // Past maxHits the remaining children are skipped, so an oversized tree still loads its
        // first 2000 usable hits.
        if (! child.hasType (hitType) || hits.size() >= maxHits)
            continue;

        const auto time = timeIn (child.getProperty (timeKey));

        if (! time.has_value())
            continue;

        Hit hit;
        hit.videoTime = *time;
        hit.name = child.getProperty (nameKey).toString();
        // The results are ignored on purpose: unknown text leaves the Hit defaults,
        // streamerAndPunch and white.
        kindFrom (child.getProperty (kindKey).toString(), hit.kind);
        colourFrom (child.getProperty (colourKey).toString(), hit.colour);
        hits.push_back (hit);
    }

    // stable_sort keeps the saved order among equal times, so the unique below keeps the first of
    // each set of identical times.
    std::stable_sort (hits.begin(), hits.end(), earlier);

    // Without the video's rate, only hits at the very same time are known to share a picture.
    hits.erase (std::unique (hits.begin(), hits.end(), [] (const Hit& a, const Hit& b) { return a.videoTime == b.videoTime; }),
                hits.end());
    return hits;
}
} // namespace Cues
