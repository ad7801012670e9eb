#include "DemoOptions.h"

const char* const DemoOptions::usage =
    "usage: tessarine-demo-host [--video FILE] [--plugin BUNDLE] [--screenshot PNG [--after SECONDS]]\n"
    "                           [--quit-after SECONDS] [--hit TIMECODE[=NAME]]...\n"
    "\n"
    "  --video FILE        the video to open (.mov, .mp4 or .m4v); it starts playing at once\n"
    "  --plugin BUNDLE     the Tessarine VST.vst3 bundle to host (default: ~/.vst3, else the build's)\n"
    "  --screenshot PNG    after --after seconds (default 5), saves the window to PNG and quits\n"
    "  --quit-after SECS   quits after that many seconds\n"
    "  --hit TC[=NAME]     puts a hit with a streamer and punch on the video's picture at timecode TC\n"
    "                      (as the header counts it), named NAME; give it once for every hit\n"
    "\n"
    "Keys: space plays and stops, Home goes to the start, the arrow keys step a second.\n";

namespace
{
/** A count of seconds above 0, or a negative number for anything else. */
double positiveSeconds (const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return -1.0;

    const auto seconds = text.getDoubleValue();
    return seconds > 0.0 ? seconds : -1.0;
}
} // namespace

DemoOptions DemoOptions::parse (const juce::StringArray& arguments, const juce::File& bundle, juce::String& error)
{
    DemoOptions options;
    options.plugin = bundle;
    bool afterGiven = false;
    const auto here = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& name = arguments[i];

        if (name == "--help" || name == "-h")
        {
            options.help = true;
            continue;
        }

        if (! juce::StringArray { "--video", "--plugin", "--screenshot", "--after", "--quit-after", "--hit" }.contains (name))
        {
            error = "unknown argument \"" + name + "\" (see --help)";
            return options;
        }

        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
        {
            error = name + " needs a value (see --help)";
            return options;
        }

        const auto& value = arguments[++i];

        if (name == "--video")
            options.video = here.getChildFile (value);
        else if (name == "--plugin")
            options.plugin = here.getChildFile (value);
        else if (name == "--screenshot")
            options.screenshot = here.getChildFile (value);
        else if (name == "--hit")
        {
            const auto timecode = value.upToFirstOccurrenceOf ("=", false, false).trim();

            if (timecode.isEmpty() || ! timecode.containsOnly ("0123456789:;.,") || ! timecode.containsAnyOf ("0123456789"))
            {
                error = "--hit needs a timecode such as 00:00:05:00, optionally =NAME, not \"" + value + "\"";
                return options;
            }

            options.hits.add (value);
        }
        else
        {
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

    if (afterGiven && options.screenshot == juce::File())
        error = "--after goes with --screenshot (see --help)";
    else if (! options.hits.isEmpty() && options.video == juce::File())
        error = "--hit goes with --video (see --help)";

    return options;
}

juce::File defaultBundle()
{
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                               .getChildFile (".vst3/Tessarine VST.vst3");

    return installed.isDirectory() ? installed : juce::File (TESSARINE_VST3_BUNDLE);
}
