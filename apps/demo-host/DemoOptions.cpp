/*
 * Turns the demo host's command-line words into a DemoOptions and holds the usage text printed for
 * --help. parse walks the words left to right: flags set booleans, and each valued option takes
 * the word after it, with paths resolved against the working folder. After the loop it checks that
 * options given together make sense and reports only the first broken pairing. defaultBundle picks
 * the plug-in used when no --plugin is given.
 */
#include "DemoOptions.h"

#include <cmath>

// Printed as it stands by --help, so it must stay in step with the option names parse accepts.
const char* const DemoOptions::usage =
    "usage: tessarine-demo-host [--video FILE] [--plugin BUNDLE] [--screenshot PNG [--after SECONDS]]\n"
    "                           [--quit-after SECONDS] [--report] [--spot] [--hit TIMECODE[=NAME]]...\n"
    "                           [--find-cuts [--export-markers FILE.mid|FILE.csv]]\n"
    "                           [--export-movie OUT --score AUDIO [--score-start SECONDS]]\n"
    "\n"
    "  --video FILE        the video to open (.mov, .mp4 or .m4v); it starts playing at once\n"
    "  --plugin BUNDLE     the Tessarine VST.vst3 bundle to host (default: ~/.vst3, else the build's)\n"
    "  --screenshot PNG    after --after seconds (default 5), saves the window to PNG and quits\n"
    "  --quit-after SECS   quits after that many seconds\n"
    "  --report            prints a line a second: host <s> video <s> readout <the header's readout>\n"
    "  --spot              spots the video to its own timecode (SPOT TO TIMECODE) and plays from\n"
    "                      the host time of its first picture\n"
    "  --find-cuts         finds the video's shot cuts, prints \"<frame from 0> <timecode>\" for\n"
    "                      each and \"cuts: N\", and quits\n"
    "  --export-markers F  with --find-cuts: writes the cuts as markers for a DAW (.mid or .csv)\n"
    "  --hit TC[=NAME]     puts a hit with a streamer and punch on the video's picture at timecode TC\n"
    "                      (as the header counts it), named NAME; give it once for every hit\n"
    "  --export-movie OUT  writes OUT (.mov: 24-bit PCM, .mp4 / .m4v: AAC) from the video's picture and\n"
    "                      the --score bounce laid where the host played it (the video starts at host\n"
    "                      time 0), then quits: 0 when the movie is written\n"
    "  --score AUDIO       the DAW's bounce of the score (WAV, Broadcast WAV, AIFF, FLAC)\n"
    "  --score-start SECS  the bounce's start on the host's timeline (default: its Broadcast WAV time\n"
    "                      reference, else the video's start)\n"
    "\n"
    "Keys: space plays and stops, Home goes to the start, the arrow keys step a second.\n";

namespace
{
/** A count of seconds above 0, or a negative number for anything else. */
double positiveSeconds (const juce::String& text)
{
    // Rejects signs, exponents and a second dot: "2.5" passes, while "-1", "1e3" and "1.2.3" fail.
    // A lone "." passes this test but parses as 0, which the next check turns into -1.
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return -1.0;

    const auto seconds = text.getDoubleValue();
    // Zero and malformed text both give -1, so a caller only has to test for 0 or below.
    return seconds > 0.0 ? seconds : -1.0;
}

/** A time in seconds, possibly 0 or below; false for anything else. */
bool timeInSeconds (const juce::String& text, double& seconds)
{
    // One leading minus is allowed. It is stripped only for the character test; the whole text is
    // parsed below so the sign is kept, e.g. "-1.5" gives -1.5.
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    // The digit test rejects "." and "-.", which would pass containsOnly.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789.") || ! digits.containsAnyOf ("0123456789")
        || digits.indexOfChar ('.') != digits.lastIndexOfChar ('.'))
        return false;

    // seconds is written only on success, so a failed parse leaves the caller's value (for
    // scoreStart, NaN) untouched.
    seconds = text.getDoubleValue();
    return true;
}
} // namespace

// error is only ever set, never cleared; the options come back even when it is set, partly filled
// up to the bad word.
DemoOptions DemoOptions::parse (const juce::StringArray& arguments, const juce::File& bundle, juce::String& error)
{
    DemoOptions options;
    options.plugin = bundle;
    // after has a default of 5.0, so a flag is the only way to tell whether --after was actually
    // given.
    bool afterGiven = false;
    // Relative paths name files under this folder; an absolute path is taken as it is.
    const auto here = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];

        // Parsing goes on after --help, so a bad word anywhere still gives an error, and the
        // caller reports that error instead of showing the usage.
        if (name == "--help" || name == "-h")
        {
            options.help = true;
            continue;
        }

        if (name == "--report" || name == "--spot" || name == "--find-cuts")
        {
            (name == "--report" ? options.report : name == "--spot" ? options.spot : options.findCuts) = true;
            continue;
        }

        // Any word that is neither a flag nor one of these valued options stops parsing at once.
        if (! juce::StringArray { "--video", "--plugin", "--screenshot", "--after", "--quit-after", "--export-markers", "--hit",
                                  "--export-movie", "--score", "--score-start" }.contains (name))
        {
            error = "unknown argument \"" + name + "\" (see --help)";
            return options;
        }

        // Only a missing or empty next word is refused; a following word such as "--spot" is taken
        // as the value.
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
        {
            error = name + " needs a value (see --help)";
            return options;
        }

        // The pre-increment uses up the value, so the loop does not read it again as an option
        // name.
        const auto& value = arguments[++i];

        if (name == "--video")
            options.video = here.getChildFile (value);
        else if (name == "--plugin")
            options.plugin = here.getChildFile (value);
        else if (name == "--screenshot")
            options.screenshot = here.getChildFile (value);
        else if (name == "--export-markers")
            options.markers = here.getChildFile (value);
        else if (name == "--hit")
        {
            // Only the part before the first "=" is checked, and it may contain the separators : ;
            // . or ,. For example, "00:00:05:00=Door" checks "00:00:05:00". The name is free text.
            const auto timecode = value.upToFirstOccurrenceOf ("=", false, false).trim();

            if (timecode.isEmpty() || ! timecode.containsOnly ("0123456789:;.,") || ! timecode.containsAnyOf ("0123456789"))
            {
                error = "--hit needs a timecode such as 00:00:05:00, optionally =NAME, not \"" + value + "\"";
                return options;
            }

            // The whole word is stored, name included; it is split again when the hit is placed.
            options.hits.add (value);
        }
        else if (name == "--export-movie")
            options.exportMovie = here.getChildFile (value);
        else if (name == "--score")
            options.score = here.getChildFile (value);
        else if (name == "--score-start")
        {
            if (! timeInSeconds (value, options.scoreStart))
            {
                error = "--score-start needs a number of seconds, not \"" + value + "\"";
                return options;
            }
        }
        else
        {
            // Only --after and --quit-after are left at this point. A later occurrence of either
            // overrides an earlier one.
            const auto seconds = positiveSeconds (value);

            if (seconds <= 0.0)
            {
                error = name + " needs a number of seconds above 0, not \"" + value + "\"";
                return options;
            }

            if (name == "--after")
            {
                options.after = seconds;
                afterGiven = true;
            }
            else
            {
                options.quitAfter = seconds;
            }
        }
    }

    // The rules are tested in this order and only the first one broken is reported. A scoreStart
    // that is not NaN means --score-start was given.
    if (afterGiven && options.screenshot == juce::File())
        error = "--after goes with --screenshot (see --help)";
    else if (options.spot && options.video == juce::File())
        error = "--spot goes with --video (see --help)";
    else if (options.findCuts && options.video == juce::File())
        error = "--find-cuts goes with --video (see --help)";
    else if (options.markers != juce::File() && ! options.findCuts)
        error = "--export-markers goes with --find-cuts (see --help)";
    else if (! options.hits.isEmpty() && options.video == juce::File())
        error = "--hit goes with --video (see --help)";
    else if (options.exportMovie != juce::File() && (options.video == juce::File() || options.score == juce::File()))
        error = "--export-movie needs --video and --score (see --help)";
    else if (options.exportMovie == juce::File() && (options.score != juce::File() || ! std::isnan (options.scoreStart)))
        error = "--score and --score-start go with --export-movie (see --help)";

    return options;
}

// The bundle installed in the home folder wins over the build tree's bundle, which is named by
// TESSARINE_VST3_BUNDLE.
juce::File defaultBundle()
{
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                               .getChildFile (".vst3/Tessarine VST.vst3");

    // A VST3 bundle is a folder, so a plain file at that path falls back to the build's bundle.
    return installed.isDirectory() ? installed : juce::File (TESSARINE_VST3_BUNDLE);
}
