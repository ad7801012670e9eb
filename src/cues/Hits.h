#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

/**
    Hit points: the moments on the picture the music must hit, each with the cue that leads
    into it. A hit is kept as video time (the start of its picture), so that it moves with the
    picture when the lock point moves.

    Pure data and functions; safe on any thread. The project's list lives in the processor's
    saved record, under its state lock.
*/
namespace Cues
{
/** What is drawn for a hit. */
enum class Kind
{
    streamerAndPunch,
    punch,
    streamer,
    flutter3,
    flutter5,
    flutter7
};

/** The cue colours: picture colours that read on any footage, not the interface's. */
enum class Colour
{
    white,
    yellow,
    red,
    green,
    cyan,
    magenta
};

struct Hit
{
    double videoTime = 0.0;   // seconds on the video
    juce::String name;
    Kind kind = Kind::streamerAndPunch;
    Colour colour = Colour::white;

    bool operator== (const Hit& o) const { return videoTime == o.videoTime && name == o.name && kind == o.kind && colour == o.colour; }
    bool operator!= (const Hit& o) const { return ! operator== (o); }
};

using HitList = std::vector<Hit>;

constexpr Kind allKinds[] = { Kind::streamerAndPunch, Kind::punch, Kind::streamer, Kind::flutter3, Kind::flutter5, Kind::flutter7 };
constexpr Colour allColours[] = { Colour::white, Colour::yellow, Colour::red, Colour::green, Colour::cyan, Colour::magenta };

/** Streamer length, one setting for the project. */
constexpr double defaultStreamerSeconds = 2.0;
constexpr double minStreamerSeconds = 1.0;
constexpr double maxStreamerSeconds = 4.0;
constexpr double streamerStep = 0.5;

/** A length within 1–4 s on its step; the default for anything that is not a number. */
double validStreamerSeconds (double seconds);

/** More than any score has; a saved list is cut there so that a damaged project still opens. */
constexpr size_t maxHits = 2000;

/** The key a kind or colour is saved and exported as ("streamer+punch", "flutter5", "red"). */
juce::String keyOf (Kind kind);
juce::String keyOf (Colour colour);

/** What the hits list shows ("STREAMER + PUNCH", "FLUTTER 5", "RED"). */
juce::String labelOf (Kind kind);
juce::String labelOf (Colour colour);

/** A kind or colour from its key or label, any case; false for other text. */
bool kindFrom (const juce::String& text, Kind& kind);
bool colourFrom (const juce::String& text, Colour& colour);

juce::Colour colourValue (Colour colour);

bool hasStreamer (Kind kind);
bool hasPunch (Kind kind);      // a single punch on the hit
int flutterCount (Kind kind);   // punches of a flutter, 0 for the other kinds

/** What placing a hit did. */
enum class Placed
{
    added,
    merged,     // a hit on the same picture took the new one's kind, colour and (when given) name
    outside,    // before the first picture or past the last: refused
    noVideo,    // no frame rate to find its picture: refused
    full        // maxHits reached: refused
};

/** Puts a hit on the picture of its time (its time becomes that picture's start), keeping the
    list sorted and one hit a picture. duration 0 is an unknown length (only negative times are
    outside then). */
Placed place (HitList& hits, Hit hit, double fps, double duration);

/** The sentence the editor shows for a refusal; empty for added and merged. */
juce::String refusalText (Placed placed, const juce::String& timecode);

/** The hit's index on a picture, -1 for none. */
int indexOnPicture (const HitList& hits, juce::int64 frame, double fps);

/** Saved form: one "hit" child per hit in extra (replacing those there). */
void writeInto (juce::ValueTree& extra, const HitList& hits);

/** The saved hits of extra, sorted; entries without a usable time are dropped, an unknown kind
    or colour reads as the default. */
HitList readFrom (const juce::ValueTree& extra);
} // namespace Cues
