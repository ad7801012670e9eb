// What showing the picture costs, with the built bundle hosted the way a DAW hosts it (JUCE's
// VST3 hosting, this program's own copy of JUCE) and played at 1x on an X server:
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" tessarine_display_bench [seconds] [--bundle PATH]
//                                                                  [--only TEXT] [--rounds N]
//
// (default 60 seconds a run; PATH measures another build of "Tessarine VST.vst3"; TEXT keeps the
// runs whose name holds it, for profiling one of them; N rounds of every run, one table each,
// then the median, lowest and highest CPU ratio over the rounds). Runs:
//
//   - no editor, 1080p25 and 1080p59.94: the references, the same playback with no picture shown
//   - the editor (900 x 520) open on 1080p25, and on 1080p59.94
//   - 1080p25 in the detached picture window at full screen, reached as a user reaches it: the
//     pointer clicks the editor's detach button twice (through the XTEST extension)
//   - cues on and off in turn on one playback of 1080p59.94 in the open editor: slices with a
//     hit every 2 s and a 2 s streamer (always one on screen), and slices without hits, in the
//     same order as below, the project restored through the host at each change; the CPU with
//     cues against without (target: within 0.03)
//   - the editor opened and closed in turn on one playback, 1080p25 and 1080p59.94: slices of
//     5 s with and without the editor, in the order without-with-with-without repeated, so that
//     the machine's drift (a tenth and more from one minute to the next) falls out of the ratio
//     of their CPU; the seconds given are those of each state
//
// The host's message loop runs on this program's main thread, as in a DAW; the audio blocks
// run on a thread of their own at real-time pace, the play head advancing by their samples.
// Each run waits until the video plays (its sound comes out; with a view, a picture was shown),
// then measures for the given seconds:
//
//   - pictures shown against pictures in the file over the run (the difference: dropped);
//     the times come from the plug-in's presentation log, which the bench reads through the
//     bundle's exported tessarine_presentation_log after JUCE has loaded it
//   - the interval between pictures shown, median and 99th percentile, against the frame period
//   - the process's CPU time (getrusage) over the run, as a ratio of the same playback's CPU
//     with no editor open (target: at most 1.15 for the editor)
//
// The table goes to stdout in markdown.

#include "HostedPlayback.h"
#include "hosting/BareXServer.h"
#include "engine/VideoBookmark.h"
#include "plugin/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Xlib last: its macros (None, Bool, Status, True, False...) would break JUCE's headers.
#include <X11/Xlib.h>

namespace
{
using Clock = std::chrono::steady_clock;

double nowSeconds()
{
    return std::chrono::duration<double> (Clock::now().time_since_epoch()).count();
}

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

/** Each thread's user and system CPU in clock ticks, by thread id (from /proc). */
struct ThreadTimes
{
    juce::int64 user = 0, system = 0;
};

std::map<int, ThreadTimes> threadTimes()
{
    std::map<int, ThreadTimes> times;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // After the name in parentheses: state is field 3, utime 14 and stime 15.
        const auto stat = task.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 13)
            times[task.getFileName().getIntValue()] = { fields[11].getLargeIntValue(), fields[12].getLargeIntValue() };
    }

    return times;
}

void addDifference (std::map<int, ThreadTimes>& into, const std::map<int, ThreadTimes>& before, const std::map<int, ThreadTimes>& after)
{
    for (const auto& [tid, t] : after)
    {
        const auto earlier = before.find (tid);
        const auto base = earlier != before.end() ? earlier->second : ThreadTimes {};
        into[tid].user += t.user - base.user;
        into[tid].system += t.system - base.system;
    }
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until done() (checked every 50 ms) or until boundMs passed. */
template <typename Condition>
bool runMessageLoopUntil (Condition done, int boundMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (boundMs);

    while (! done())
    {
        if (Clock::now() >= deadline)
            return false;

        runMessageLoop (50);
    }

    return true;
}

//==============================================================================
/** The plug-in's presentation log, found in the loaded bundle. Main thread only. */
class PresentationLogReader
{
public:
    ~PresentationLogReader()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    /** Finds the log in the bundle's shared object, which JUCE must have loaded already (the
        handle taken here keeps it loaded between plug-in instances). */
    bool attach (const juce::File& bundle, juce::String& error)
    {
        if (handle != nullptr)
            return true;

        const auto objects = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");

        if (objects.size() != 1)
        {
            error = "expected one shared object in " + bundle.getFullPathName();
            return false;
        }

        handle = dlopen (objects[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);

        if (handle == nullptr)
        {
            error = objects[0].getFullPathName() + " is not loaded";
            return false;
        }

        readLog = reinterpret_cast<ReadFunction> (dlsym (handle, "tessarine_presentation_log"));
        resetLog = reinterpret_cast<ResetFunction> (dlsym (handle, "tessarine_presentation_log_reset"));

        if (readLog == nullptr || resetLog == nullptr)
        {
            error = "the bundle exports no presentation log";
            return false;
        }

        return true;
    }

    void reset() { resetLog(); }

    std::vector<double> times()
    {
        std::vector<double> result (capacity);
        result.resize ((size_t) juce::jmax (0, readLog (result.data(), (int) capacity)));
        return result;
    }

private:
    using ReadFunction = int (*) (double*, int);
    using ResetFunction = void (*)();
    static constexpr size_t capacity = 16384;

    void* handle = nullptr;
    ReadFunction readLog = nullptr;
    ResetFunction resetLog = nullptr;
};

//==============================================================================
/** The X server as a user's eye: looks at the windows on the screen. Main thread only. */
class XScreen
{
public:
    XScreen() : display (XOpenDisplay (nullptr)) {}

    ~XScreen()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** The areas of the mapped windows at the top of the screen's window tree, bottom first. */
    std::vector<juce::Rectangle<int>> topLevelWindows()
    {
        std::vector<juce::Rectangle<int>> areas;
        ::Window root = DefaultRootWindow (display), rootReturn = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, root, &rootReturn, &parent, &children, &count) == 0)
            return areas;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                areas.emplace_back (attributes.x, attributes.y, attributes.width, attributes.height);
        }

        if (children != nullptr)
            XFree (children);

        return areas;
    }

    /** Whether a mapped window lies over the whole screen. */
    bool aWindowCovers (juce::Rectangle<int> screen)
    {
        const auto areas = topLevelWindows();
        return std::any_of (areas.begin(), areas.end(), [screen] (auto area) { return area.contains (screen); });
    }

private:
    ::Display* display = nullptr;
};

//==============================================================================

/** Where a click lands on the editor's detach button: the last control of the bar (44 px
    wide, 12 px in from the right edge), in the middle of the bar's 48 px. */
juce::Point<int> detachButtonOf (const juce::Component& editor)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto scale = display != nullptr ? display->scale : 1.0;
    const auto area = HostedPlayback::physicalScreenBoundsOf (editor);
    return { area.getRight() - juce::roundToInt ((12 + 22) * scale), area.getBottom() - juce::roundToInt (24 * scale) };
}

//==============================================================================
enum class View
{
    none,
    editor,
    fullScreen,
    alternating,  // the editor opened and closed in turn, measured against itself
    cuesInTurn    // the editor open, its cues on and off in turn, measured against itself
};

/** The host's state of a project naming video, locked at 0, with a hit every 2 s (and the 2 s
    streamer, so one always crosses the picture) or none, made as the plug-in makes it. */
juce::MemoryBlock projectWithCues (const juce::File& video, double seconds, bool withHits)
{
    juce::ValueTree tree ("params");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "mute" }, { "value", 0.0 } }), nullptr);

    PluginState::Persistent p;
    p.bookmark = VideoBookmark::encode (video.getFullPathName());

    for (double t = 2.0; withHits && t < seconds; t += 2.0)
        p.hits.push_back ({ t, {}, Cues::Kind::streamerAndPunch, Cues::Colour::white });

    PluginState::writeInto (tree, p);
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), bytes);
    return PluginHosting::hostStateAround (bytes);
}

struct Scenario
{
    juce::String name;
    juce::File clip;
    double fps;
    View view;
    int reference;   // index of the run without a picture for the same clip; -1 for itself
};

struct Figures
{
    juce::String problem;            // empty when the run went through
    double wallSeconds = 0.0;
    double hostSeconds = 0.0;
    juce::int64 framesInFile = 0;
    juce::int64 presented = 0;
    double medianMs = 0.0;
    double p99Ms = 0.0;
    double cpu = 0.0;
    double cpuWithout = 0.0;         // alternating runs: the slices without the editor
};

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto rank = (size_t) juce::jlimit (0.0, (double) values.size() - 1.0, std::ceil (p * (double) values.size()) - 1.0);
    return values[rank];
}

class Bench
{
public:
    Bench (juce::File bundleToHost, int secondsPerRun)
        : bundle (std::move (bundleToHost)), seconds (secondsPerRun)
    {
    }

    Figures run (const Scenario& scenario)
    {
        if (scenario.view == View::alternating || scenario.view == View::cuesInTurn)
            return runAlternating (scenario);

        Figures figures;
        juce::String error;
        auto plugin = hostPlaying (scenario, error);

        if (plugin == nullptr)
            return fail (figures, error);

        HostedPlayback::Transport transport (*plugin, 48000.0, 512);
        std::unique_ptr<HostedPlayback::HostWindow> window;
        log.reset();
        transport.start();

        if (scenario.view != View::none)
        {
            auto* editor = plugin->createEditorIfNeeded();

            if (editor == nullptr)
                error = "the plug-in made no editor";
            else
                window = std::make_unique<HostedPlayback::HostWindow> (editor, juce::Point<int> { 1000, 500 });   // clear of the middle, where the picture's own window opens
        }

        if (error.isEmpty())
            error = startPlaying (scenario, transport, window.get());

        if (error.isEmpty())
        {
            log.reset();
            const auto cpuBefore = cpuSeconds();
            const auto hostBefore = transport.secondsPlayed();
            const auto start = nowSeconds();

            runMessageLoop (seconds * 1000);

            const auto end = nowSeconds();
            const auto hostAfter = transport.secondsPlayed();
            figures.cpu = cpuSeconds() - cpuBefore;
            figures.wallSeconds = end - start;
            figures.hostSeconds = hostAfter - hostBefore;
            figures.framesInFile = (juce::int64) std::floor (hostAfter * scenario.fps) - (juce::int64) std::floor (hostBefore * scenario.fps);

            std::vector<double> shown;

            for (auto t : log.times())
                if (t >= start && t <= end)
                    shown.push_back (t);

            figures.presented = (juce::int64) shown.size();
            std::vector<double> intervals;

            for (size_t i = 1; i < shown.size(); ++i)
                intervals.push_back ((shown[i] - shown[i - 1]) * 1000.0);

            figures.medianMs = percentile (intervals, 0.5);
            figures.p99Ms = percentile (intervals, 0.99);
        }

        return finish (figures, error, transport, std::move (window), std::move (plugin));
    }

private:
    /** Plays once, opening the editor for every other slice: the CPU with and without it come
        from slices a few seconds apart. Pictures and intervals count within the slices shown. */
    Figures runAlternating (const Scenario& scenario)
    {
        constexpr int sliceSeconds = 5;
        constexpr int settleMs = 1500;   // past opening (the first pictures) or closing (the last ones made)
        const auto pairs = juce::jmax (1, seconds / sliceSeconds);

        Figures figures;
        juce::String error;
        auto plugin = hostPlaying (scenario, error);

        if (plugin == nullptr)
            return fail (figures, error);

        HostedPlayback::Transport transport (*plugin, 48000.0, 512);
        std::unique_ptr<HostedPlayback::HostWindow> window;
        transport.start();

        if (! runMessageLoopUntil ([&] { return transport.heardSound(); }, 30000))
            error = "the video did not start playing";

        // Cues in turn: the editor stays open; what changes is whether the project has hits.
        const bool cues = scenario.view == View::cuesInTurn;
        const auto length = juce::jmax (180.0, 2.5 * seconds + 30.0);
        bool hitsOn = false;

        if (cues && error.isEmpty())
        {
            if (auto* editor = plugin->createEditorIfNeeded())
                window = std::make_unique<HostedPlayback::HostWindow> (editor, juce::Point<int> { 1000, 500 });
            else
                error = "the plug-in made no editor";
        }

        std::vector<double> intervals;
        std::map<int, ThreadTimes> threadsWith, threadsWithout;

        for (int slice = 0; slice < 2 * pairs && error.isEmpty(); ++slice)
        {
            // without, with, with, without, without, with...
            const bool withEditor = (slice % 4 == 1 || slice % 4 == 2);

            if (cues)
            {
                if (withEditor != hitsOn)
                {
                    hitsOn = withEditor;
                    const auto state = projectWithCues (scenario.clip, length, hitsOn);
                    plugin->setStateInformation (state.getData(), (int) state.getSize());
                    runMessageLoop (settleMs);
                }
            }
            else if (withEditor && window == nullptr)
            {
                log.reset();
                auto* editor = plugin->createEditorIfNeeded();

                if (editor == nullptr)
                {
                    error = "the plug-in made no editor";
                    break;
                }

                window = std::make_unique<HostedPlayback::HostWindow> (editor, juce::Point<int> { 1000, 500 });

                if (! runMessageLoopUntil ([&] { return ! log.times().empty(); }, 30000))
                {
                    error = "no picture was shown";
                    break;
                }

                runMessageLoop (settleMs);
            }
            else if (! withEditor && window != nullptr)
            {
                window.reset();
                runMessageLoop (settleMs);
            }

            log.reset();
            const auto threadsBefore = threadTimes();
            const auto cpuBefore = cpuSeconds();
            const auto hostBefore = transport.secondsPlayed();
            const auto start = nowSeconds();

            runMessageLoop (sliceSeconds * 1000);
            addDifference (withEditor ? threadsWith : threadsWithout, threadsBefore, threadTimes());

            const auto end = nowSeconds();
            const auto hostAfter = transport.secondsPlayed();
            const auto cpu = cpuSeconds() - cpuBefore;
            std::fprintf (stderr, "slice %d %s: %.3f s CPU\n", slice, withEditor ? "with" : "without", cpu);

            if (! withEditor)
            {
                figures.cpuWithout += cpu;
                continue;
            }

            figures.cpu += cpu;
            figures.wallSeconds += end - start;
            figures.hostSeconds += hostAfter - hostBefore;
            figures.framesInFile += (juce::int64) std::floor (hostAfter * scenario.fps) - (juce::int64) std::floor (hostBefore * scenario.fps);

            std::vector<double> shown;

            for (auto t : log.times())
                if (t >= start && t <= end)
                    shown.push_back (t);

            figures.presented += (juce::int64) shown.size();

            for (size_t i = 1; i < shown.size(); ++i)
                intervals.push_back ((shown[i] - shown[i - 1]) * 1000.0);
        }

        figures.medianMs = percentile (intervals, 0.5);
        figures.p99Ms = percentile (intervals, 0.99);

        // Where the difference goes, thread by thread (the message thread is the process's id).
        std::fprintf (stderr, "%s: CPU ticks by thread, with / without the editor (user+system)\n", scenario.name.toRawUTF8());

        for (const auto& [tid, with] : threadsWith)
        {
            const auto without = threadsWithout[tid];

            if (with.user + with.system + without.user + without.system > 0)
                std::fprintf (stderr, "  %7d%s: %lld+%lld / %lld+%lld\n", tid, tid == (int) getpid() ? " (message thread)" : "",
                              (long long) with.user, (long long) with.system, (long long) without.user, (long long) without.system);
        }

        return finish (figures, error, transport, std::move (window), std::move (plugin));
    }

    /** The plug-in hosted, with the scenario's clip in its project, prepared to play; null
        with error set when that failed. */
    std::unique_ptr<juce::AudioPluginInstance> hostPlaying (const Scenario& scenario, juce::String& error)
    {
        auto plugin = PluginHosting::instantiate (bundle, error);

        if (plugin == nullptr || ! log.attach (bundle, error))
            return {};

        PluginHosting::restoreProjectWith (*plugin, scenario.clip);
        plugin->prepareToPlay (48000.0, 512);
        return plugin;
    }

    /** Stops the transport and lets go of the window and the plug-in, in that order. */
    static Figures finish (Figures figures, juce::String error, HostedPlayback::Transport& transport,
                           std::unique_ptr<HostedPlayback::HostWindow> window, std::unique_ptr<juce::AudioPluginInstance> plugin)
    {
        transport.stop();

        if (transport.failed())
            error = "the audio thread stopped on an exception";

        window.reset();
        plugin->releaseResources();
        plugin.reset();
        runMessageLoop (300);

        return error.isEmpty() ? figures : fail (figures, error);
    }

    static Figures fail (Figures figures, const juce::String& problem)
    {
        figures.problem = problem;
        return figures;
    }

    /** Waits for the video to play (and show), and for the full screen the scenario asks for;
        the empty string when it does. */
    juce::String startPlaying (const Scenario& scenario, const HostedPlayback::Transport& transport, HostedPlayback::HostWindow* window)
    {
        constexpr int startBoundMs = 30000;

        if (! runMessageLoopUntil ([&] { return transport.heardSound(); }, startBoundMs))
            return "the video did not start playing";

        if (scenario.view != View::none && ! runMessageLoopUntil ([&] { return ! log.times().empty(); }, startBoundMs))
            return "no picture was shown (is PresentationLog::notePresented called when a picture is painted?)";

        if (scenario.view == View::fullScreen)
        {
            if (! pointer.canClick())
                return "the X server has no XTEST extension";

            const auto screen = HostedPlayback::physicalScreenArea();
            const auto button = detachButtonOf (*window->getContentComponent());
            const auto before = xScreen.topLevelWindows();

            pointer.click (button);

            if (! runMessageLoopUntil ([&] { return xScreen.topLevelWindows().size() > before.size(); }, 10000))
                return "the detach button opened no window (" + describeMiss (button, before, *window->getContentComponent()) + ")";

            pointer.click (button);

            if (! runMessageLoopUntil ([&] { return xScreen.aWindowCovers (screen); }, 10000))
                return "the detached window did not go full screen";
        }

        // Past the load's and the window's first moments.
        runMessageLoop (2000);
        return {};
    }

    /** What the screen and the editor looked like when a click on the detach button opened
        nothing. */
    juce::String describeMiss (juce::Point<int> click, const std::vector<juce::Rectangle<int>>& before, const juce::Component& editor)
    {
        juce::String text;
        text << "clicked at " << click.toString() << ", editor at " << HostedPlayback::physicalScreenBoundsOf (editor).toString()
             << "; windows before:";

        for (auto area : before)
            text << " [" << area.toString() << "]";

        text << "; after:";

        for (auto area : xScreen.topLevelWindows())
            text << " [" << area.toString() << "]";

        text << "; controls:";

        for (auto* child : editor.getChildren())
            if (child->getName().isNotEmpty())
                text << " " << child->getName() << (child->isVisible() ? "" : " hidden") << (child->isEnabled() ? "" : " disabled")
                     << " [" << HostedPlayback::physicalScreenBoundsOf (*child).toString() << "]";

        return text;
    }

    juce::File bundle;
    int seconds;
    PresentationLogReader log;
    XScreen xScreen;
    HostedPlayback::Pointer pointer;
};

juce::String formatted (double value, int decimals)
{
    return juce::String (value, decimals);
}

/** A run's CPU against playback with no display, or 0 when there is nothing to compare. */
double cpuRatio (const Scenario& s, const std::vector<Figures>& results, size_t index)
{
    const auto& f = results[index];

    if (f.problem.isNotEmpty())
        return 0.0;

    if (s.view == View::alternating || s.view == View::cuesInTurn)
        return f.cpuWithout > 0.0 ? f.cpu / f.cpuWithout : 0.0;

    const auto& reference = s.reference >= 0 ? results[(size_t) s.reference] : f;
    return reference.problem.isEmpty() && reference.cpu > 0.0 ? f.cpu / reference.cpu : 0.0;
}

const juce::String notRun ("not run");

void printTable (const std::vector<Scenario>& scenarios, const std::vector<Figures>& results, int seconds)
{
    std::printf ("\n| Run | Pictures in file | Shown | Dropped | Interval median (ms) | Interval p99 (ms) | Frame period (ms) | CPU (s) | CPU / no display |\n");
    std::printf ("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");

    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        const auto& s = scenarios[i];
        const auto& f = results[i];

        if (f.problem == notRun)
            continue;

        if (f.problem.isNotEmpty())
        {
            std::printf ("| %s | failed: %s | | | | | | | |\n", s.name.toRawUTF8(), f.problem.toRawUTF8());
            continue;
        }

        const auto period = 1000.0 / s.fps;
        const bool shown = s.view != View::none;
        const auto cpu = cpuRatio (s, results, i);
        const auto ratio = cpu > 0.0 ? formatted (cpu, 3) : juce::String ("n/a");

        std::printf ("| %s | %lld | %s | %s | %s | %s | %s | %s | %s |\n",
                     s.name.toRawUTF8(),
                     (long long) f.framesInFile,
                     shown ? juce::String (f.presented).toRawUTF8() : "-",
                     shown ? juce::String (f.framesInFile - f.presented).toRawUTF8() : "-",
                     shown ? formatted (f.medianMs, 1).toRawUTF8() : "-",
                     shown ? formatted (f.p99Ms, 1).toRawUTF8() : "-",
                     formatted (period, 2).toRawUTF8(),
                     formatted (f.cpu, 2).toRawUTF8(),
                     ratio.toRawUTF8());
    }

    std::printf ("\n%d s a run at 1x, 48 kHz, 512-sample blocks; %d cores. CPU is the whole process's (getrusage), "
                 "measured in the same run as its reference; target for the editor: CPU / no display <= 1.15.\n",
                 seconds, juce::SystemStats::getNumCpus());
}
void printRatios (const std::vector<Scenario>& scenarios, const std::vector<std::vector<Figures>>& rounds)
{
    std::printf ("\n| Run | CPU / no display, median of %d rounds | lowest | highest |\n|---|---:|---:|---:|\n", (int) rounds.size());

    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        const auto& s = scenarios[i];

        if (s.reference < 0 && s.view != View::alternating && s.view != View::cuesInTurn)
            continue;

        std::vector<double> ratios;

        for (const auto& results : rounds)
            if (const auto ratio = cpuRatio (s, results, i); ratio > 0.0)
                ratios.push_back (ratio);

        if (ratios.empty())
            continue;

        std::sort (ratios.begin(), ratios.end());
        const auto median = ratios.size() % 2 == 1 ? ratios[ratios.size() / 2]
                                                   : 0.5 * (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]);

        std::printf ("| %s | %s | %s | %s |\n", s.name.toRawUTF8(), formatted (median, 3).toRawUTF8(),
                     formatted (ratios.front(), 3).toRawUTF8(), formatted (ratios.back(), 3).toRawUTF8());
    }
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 60;
    juce::File bundle { TESSARINE_VST3_BUNDLE };
    juce::String only;
    int roundCount = 1;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--bundle" && i + 1 < argc)
            bundle = juce::File (juce::String (argv[++i]));
        else if (argument == "--only" && i + 1 < argc)
            only = juce::String (argv[++i]);
        else if (argument == "--rounds" && i + 1 < argc)
            roundCount = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (argument.containsOnly ("0123456789") && argument.getIntValue() > 0)
            seconds = argument.getIntValue();
        else
        {
            std::fprintf (stderr, "usage: tessarine_display_bench [seconds] [--bundle PATH] [--only TEXT] [--rounds N]\n");
            return 2;
        }
    }

    makeWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juceGui;

    // Long enough for the start and the measured runs (those opening and closing the editor
    // play for twice the seconds and more), and the same file for every length up to a minute,
    // so that files made once serve later runs.
    const auto clipSeconds = juce::jmax (180.0, 2.5 * seconds + 30.0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-display-bench");

    std::printf ("making the clips (once) in %s ...\n", folder.getFullPathName().toRawUTF8());
    std::fflush (stdout);

    juce::String error;
    const auto clip25 = HostedPlayback::makeClip (folder, { 1920, 1080, 25, 1, clipSeconds, false }, error);
    const auto clip5994 = HostedPlayback::makeClip (folder, { 1920, 1080, 60000, 1001, clipSeconds, false }, error);

    if (! clip25.existsAsFile() || ! clip5994.existsAsFile())
    {
        std::fprintf (stderr, "could not make the clips: %s\n", error.toRawUTF8());
        return 1;
    }

    const double fps5994 = 60000.0 / 1001.0;
    const std::vector<Scenario> scenarios {
        { "1080p25, no editor", clip25, 25.0, View::none, -1 },
        { "1080p25, editor 900 x 520", clip25, 25.0, View::editor, 0 },
        { "1080p25, detached full screen 1920 x 1080", clip25, 25.0, View::fullScreen, 0 },
        { "1080p59.94, no editor", clip5994, fps5994, View::none, -1 },
        { "1080p59.94, editor 900 x 520", clip5994, fps5994, View::editor, 3 },
        { "1080p25, editor opened and closed in turn (900 x 520)", clip25, 25.0, View::alternating, -1 },
        { "1080p59.94, editor opened and closed in turn (900 x 520)", clip5994, fps5994, View::alternating, -1 },
        { "1080p59.94, editor with a streamer always on screen, cues on and off in turn", clip5994, fps5994, View::cuesInTurn, -1 },
    };

    Bench bench (bundle, seconds);
    std::vector<std::vector<Figures>> rounds;

    // Rounds run every case in turn, so that each ratio compares runs made close together
    // (this machine's speed drifts by ten per cent and more from minute to minute).
    for (int round = 0; round < roundCount; ++round)
    {
        auto& results = rounds.emplace_back();

        for (const auto& scenario : scenarios)
        {
            if (! scenario.name.contains (only))
            {
                Figures skipped;
                skipped.problem = notRun;
                results.push_back (skipped);
                continue;
            }

            std::printf ("round %d: running %s (%d s) ...\n", round + 1, scenario.name.toRawUTF8(), seconds);
            std::fflush (stdout);
            results.push_back (bench.run (scenario));
        }
    }

    std::printf ("\nhosting %s\n", bundle.getFullPathName().toRawUTF8());

    for (const auto& results : rounds)
        printTable (scenarios, results, seconds);

    if (roundCount > 1)
        printRatios (scenarios, rounds);

    const auto failed = std::any_of (rounds.begin(), rounds.end(), [] (const std::vector<Figures>& results)
    {
        return std::any_of (results.begin(), results.end(), [] (const Figures& f) { return f.problem.isNotEmpty() && f.problem != notRun; });
    });
    return failed ? 1 : 0;
}
