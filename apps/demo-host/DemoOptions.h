#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** What the demo host is asked to do on its command line. */
struct DemoOptions
{
    juce::File plugin;        // the VST3 bundle to load
    juce::File video;         // none when it is File()
    juce::File screenshot;    // none when it is File()
    double after = 5.0;       // seconds of play before the screenshot
    double quitAfter = 0.0;   // 0: runs until its window is closed
    bool report = false;      // one line a second on stdout: host time, video time, readout
    bool spot = false;        // spots the video to its own timecode and plays from there
    bool findCuts = false;    // finds the video's shot cuts, prints them and quits
    juce::File markers;       // with findCuts: where the markers go (.mid or .csv)
    juce::File exportMovie;   // the movie to write with --score, then quit; none when File()
    juce::File score;         // the bounce laid into it
    double scoreStart = std::numeric_limits<double>::quiet_NaN();   // host seconds; NaN: its own or the video's
    bool help = false;
    juce::StringArray hits;   // TIMECODE or TIMECODE=NAME, one a --hit

    /** The options in arguments (the program's name left out), paths taken from the working
        folder; bundle is the plug-in without --plugin. Sets error when the arguments make no
        sense. Pure apart from reading the working folder. */
    static DemoOptions parse (const juce::StringArray& arguments, const juce::File& bundle, juce::String& error);

    static const char* const usage;
};

/** ~/.vst3/Tessarine VST.vst3 when it is there, else the bundle in the build tree. */
juce::File defaultBundle();
