#pragma once

#include <cstring>

/**
    What a host of our own (the demo host, the integration tests) may ask of a loaded plug-in in
    its process, for scripts that check the plug-in without reading pixels. Reached through the
    plug-in's VST3 component: queryInterface with iid gives a pointer to it.

    Not a COM object: it counts no references and must not be released; it lives as long as the
    plug-in instance. The plug-in and the asking host must be built by the same compiler.

    Thread rules: the host's message thread only.
*/
struct ScriptControl
{
    static constexpr char iid[16] = { 'T', 'e', 's', 's', 'a', 'r', 'i', 'n', 'e', 'S', 'c', 'r', 'i', 'p', 't', '1' };

    static bool isIid (const char* id) { return id != nullptr && std::memcmp (id, iid, sizeof (iid)) == 0; }

    /** The header's readout as drawn (as it would be drawn while no editor is open), as UTF-8
        with a terminating zero, cut to capacity; returns the text's length in bytes. */
    virtual int readout (char* utf8, int capacity) = 0;

    /** The video time of the picture on show, in seconds; 0 before any video. */
    virtual double videoSeconds() = 0;

    /** Whether a video is loaded (a restored project's video loads on the plug-in's first
        timer tick after the host prepares it). */
    virtual bool hasVideo() = 0;

    /** What SPOT TO TIMECODE does: the lock point puts the first picture at the host time of
        the video's own start timecode, which goes into hostSeconds. False, changing nothing,
        while no video is loaded. */
    virtual bool spot (double& hostSeconds) = 0;

    /** FIND CUTS, waited for; false with the problem in message (UTF-8, cut to capacity). */
    virtual bool findCuts (char* message, int capacity) = 0;

    /** The cuts found, one line each: "<frame number from 0> <timecode as the header counts>";
        returns the text's length in bytes (it is cut to capacity). */
    virtual int cutList (char* utf8, int capacity) = 0;

    /** Writes the cuts and hits as markers, a .mid or .csv file; false with the problem in
        message. */
    virtual bool exportMarkers (const char* path, char* message, int capacity) = 0;

    /** Puts a hit on the picture that timecode (UTF-8, as the header counts) names, called name
        (UTF-8; null or empty for none). 1 when the project has a hit there now; 0 when it is
        refused, -1 while no video is loaded yet (a restored project's video loads on the
        plug-in's first timer tick after the host prepares it), with the reason written into
        message as UTF-8 with a terminating zero, cut to capacity. */
    virtual int addHit (const char* timecode, const char* name, char* message, int capacity) = 0;
    /** EXPORT MOVIE, waiting until it ends: the video playing with the bounce score laid where
        the host played it, written to movie (.mov, .mp4 or .m4v). The bounce starts at
        scoreStart on the host's timeline; NaN: at its Broadcast WAV time reference, else with
        the video. True when the movie is written; message gets one line (UTF-8, cut to
        capacity) saying what was written or what went wrong. */
    virtual bool exportMovie (const char* movie, const char* score, double scoreStart, char* message, int capacity) = 0;

protected:
    ~ScriptControl() = default;
};
