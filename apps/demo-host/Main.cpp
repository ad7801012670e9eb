/*
 * Runs the demo host. run parses the arguments and checks the bundle, the video and the display
 * before JUCE starts, then hands over to DemoApplication. initialise loads the plug-in, restores a
 * project that names the video and makes the transport. With --export-movie it exports without a
 * window or sound. Otherwise it opens the audio and the window and sets timers for finding cuts,
 * spotting, playing, the report, the screenshot, quitting and placing hits. Timers wait on the
 * plug-in's script control until the video is loaded. shutdown takes things down from the timers
 * to the plug-in. The exit code is 2 for bad arguments, 1 for other failures and 0 otherwise.
 */
#include "DemoOptions.h"
#include "DemoWindow.h"
#include "HostTransport.h"
#include "InputChecks.h"
#include "ScreenGrab.h"

#include "hosting/PluginHosting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// Read on the command line before JUCE starts; the application reads them in initialise.
DemoOptions options;
// Filled in by checkVideo; when there is no video, or the file gives no length or rate, the
// fallbacks below are used.
InputChecks::VideoFacts videoFacts;

/** Every failure is one line on stderr, so that a script can show it as it is. */
void report (const juce::String& problem)
{
    // Carriage returns and line feeds each become a space, so a message never breaks across lines.
    std::cerr << "tessarine-demo-host: " << problem.replaceCharacters ("\r\n", "  ") << std::endl;
}

constexpr double lengthWithoutVideo = 60.0;
constexpr double fpsWithoutVideo = 25.0;

/** The window as the X server shows it, the hosted editor's own window included. */
juce::Image imageOf (const juce::Component& window)
{
    // Screen bounds are logical units; multiplying by the display's scale gives X pixels, e.g.
    // scale 2 turns 800×600 into 1600×1200.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto scale = display != nullptr ? display->scale : 1.0;
    const auto area = (window.getScreenBounds().toDouble() * scale).toNearestInt();
    const auto grab = ScreenGrab::of (area.getX(), area.getY(), area.getWidth(), area.getHeight());

    // A failed grab has no width, and the empty Image it returns is reported by the caller as
    // unreadable pixels.
    if (grab.width <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, grab.width, grab.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    // grab.argb holds the pixels row by row, so pixel (x, y) is at y × width + x.
    for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x)
            pixels.setPixelColour (x, y, juce::Colour (grab.argb[(size_t) (y * grab.width + x)]));

    return image;
}

/** Calls what it is given at an interval, on the message thread. */
struct Ticker final : juce::Timer
{
    explicit Ticker (std::function<void()> onTick) : tick (std::move (onTick)) {}
    void timerCallback() override { tick(); }
    std::function<void()> tick;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream writes at the end of an existing file, so an older file is removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    // False when the file cannot be opened or the PNG cannot be written.
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

class DemoApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tessarine Demo Host"; }
    const juce::String getApplicationVersion() override { return TESSARINE_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        juce::String error;
        // instantiate fills in error when it returns null.
        plugin = PluginHosting::instantiate (options.plugin, error);

        if (plugin == nullptr)
        {
            fail ("could not load the plug-in from \"" + options.plugin.getFullPathName() + "\": " + error);
            // fail only queues the quit, so each failing path must return; shutdown copes with
            // members that were never made.
            return;
        }

        const auto hasVideo = options.video != juce::File();

        // As a DAW opens a project that names the video.
        if (hasVideo)
            PluginHosting::restoreProjectWith (*plugin, options.video);

        // Made before AudioOutput, which prepares it and drives it.
        transport = std::make_unique<HostTransport> (*plugin);

        if (options.exportMovie != juce::File())
        {
            // Prepared as a host does before it plays, with no device: the plug-in loads the
            // project's video on its first tick after this.
            transport->prepare (48000.0, 512);
            // No AudioOutput and no window are made on this path, so render is never called.
            exportWhenLoaded();
            return;
        }

        audio = std::make_unique<AudioOutput> (*transport);

        // From here on, the window owns the editor, which is why the window is deleted before the
        // plug-in.
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
        {
            fail ("the plug-in made no editor");
            return;
        }

        // A video that gives no length or rate falls back to 60 seconds at 25 fps.
        const auto length = videoFacts.seconds > 0.0 ? videoFacts.seconds : lengthWithoutVideo;
        const auto fps = videoFacts.fps > 0.0 ? videoFacts.fps : fpsWithoutVideo;
        window = std::make_unique<DemoWindow> (editor, *transport, audio->describe(), length, fps);

        // Fetched here for the window path; the export path fetches it in exportWhenLoaded.
        control = PluginHosting::scriptControlOf (*plugin);

        // Checked before any timer can use control; the hit placer fetches its own control and
        // only reports when there is none.
        if ((options.report || options.spot || options.findCuts) && control == nullptr)
        {
            fail ("the plug-in answers no script control (--report, --spot and --find-cuts need this build's plug-in)");
            return;
        }

        // --find-cuts wins over --spot, and --spot over plain playing; without a video nothing
        // plays until space is pressed.
        if (options.findCuts)
            whenLoaded ([this] { findCutsAndQuit(); });
        else if (options.spot)
            spotWhenLoaded();
        else if (hasVideo)
            transport->requestPlaying (true);

        if (options.report)
        {
            reporter = std::make_unique<Ticker> ([this] { printReport(); });
            reporter->startTimer (1000);
        }

        if (options.screenshot != juce::File())
            juce::Timer::callAfterDelay (juce::roundToInt (options.after * 1000.0), [this] { saveScreenshotAndQuit(); });

        if (options.quitAfter > 0.0)
            juce::Timer::callAfterDelay (juce::roundToInt (options.quitAfter * 1000.0), [this] { quit(); });

        if (! options.hits.isEmpty())
            hitPlacer = std::make_unique<HitPlacer> (*plugin, options.hits);
    }

    void shutdown() override
    {
        // The timers go first, so no callback reaches control or the transport while they are
        // taken down.
        reporter.reset();
        spotter.reset();
        hitPlacer.reset();
        audio.reset();    // no block runs from here on
        window.reset();   // the editor goes before its plug-in

        if (transport != nullptr)
            transport->release();   // prepared without a device by --export-movie

        transport.reset();
        // The plug-in goes last, since the transport's destructor still calls the plug-in's
        // setPlayHead.
        plugin.reset();
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    void fail (const juce::String& problem)
    {
        report (problem);
        // Exit code 1; quit only posts a request, so the caller goes on to its return.
        setApplicationReturnValue (1);
        quit();
    }

    /** The plug-in loads a project's video on its first tick after the host prepared it. */
    void whenLoaded (std::function<void()> then)
    {
        // The deadline is 10000 ms from now on the high-resolution counter.
        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        // Polls hasVideo every 20 ms, which is up to 500 polls before giving up.
        spotter = std::make_unique<Ticker> ([this, giveUpAt, then]
        {
            if (! control->hasVideo())
            {
                if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
                {
                    // The timer is stopped first, so the failure is reported only once.
                    spotter->stopTimer();
                    fail ("the plug-in did not load the video within 10 seconds");
                }

                return;
            }

            // The timer is stopped before then runs, so then runs only once.
            spotter->stopTimer();
            then();
        });

        spotter->startTimer (20);
    }

    void spotWhenLoaded()
    {
        whenLoaded ([this]
        {
            double hostSeconds = 0.0;

            if (! control->spot (hostSeconds))
            {
                fail ("the plug-in could not spot the video");
                return;
            }

            // Seconds become samples at the current rate: 3600.0 seconds at 48000 Hz is sample
            // 172800000. render applies the jump before the play request in the same block.
            transport->requestJumpTo (std::llround (hostSeconds * transport->sampleRate()));
            transport->requestPlaying (true);
        });
    }

    void findCutsAndQuit()
    {
        char message[512] = {};

        if (! control->findCuts (message, (int) sizeof (message)))
        {
            fail (juce::String::fromUTF8 (message));
            return;
        }

        // The first call, with no buffer, returns the length; the second fills a buffer one byte
        // longer for the terminator, e.g. 41 bytes for 40.
        const auto length = control->cutList (nullptr, 0);
        std::vector<char> list ((size_t) length + 1);
        control->cutList (list.data(), (int) list.size());
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (list.data()).trimEnd());
        // fromLines on empty text gives one empty line, and that counts as no cuts.
        const auto count = lines.size() == 1 && lines[0].isEmpty() ? 0 : lines.size();

        for (int i = 0; i < count; ++i)
            std::cout << lines[i] << "\n";

        std::cout << "cuts: " << count << std::endl;

        // Markers are written only after the cuts have been printed.
        if (options.markers != juce::File()
            && ! control->exportMarkers (options.markers.getFullPathName().toRawUTF8(), message, (int) sizeof (message)))
        {
            fail (juce::String::fromUTF8 (message));
            return;
        }

        quit();
    }

    /** --export-movie: the plug-in's own export, once it has loaded the project's video; no
        window, no sound. */
    void exportWhenLoaded()
    {
        // initialise returned before it fetches control on the window path, so it is fetched here.
        control = PluginHosting::scriptControlOf (*plugin);

        if (control == nullptr)
        {
            fail ("the plug-in answers no script control (--export-movie needs this build's plug-in)");
            return;
        }

        whenLoaded ([this]
        {
            char message[1024] = {};
            const auto movie = options.exportMovie.getFullPathName();
            const auto score = options.score.getFullPathName();

            // scoreStart is passed on as parsed, NaN when --score-start was not given.
            if (! control->exportMovie (movie.toRawUTF8(), score.toRawUTF8(), options.scoreStart, message, (int) sizeof (message)))
            {
                fail (juce::String::fromUTF8 (message));
                return;
            }

            // On success the plug-in's message goes to stdout.
            std::cout << message << std::endl;
            quit();
        });
    }

    void printReport()
    {
        char readout[64] = {};
        control->readout (readout, (int) sizeof (readout));
        // For example, 240000 samples at 48000 Hz prints host 5.000.
        const auto host = (double) transport->samplePosition() / transport->sampleRate();

        std::cout << "host " << juce::String (host, 3) << " video " << juce::String (control->videoSeconds(), 3)
                  << " readout " << readout << std::endl;
    }

    void saveScreenshotAndQuit()
    {
        // Nothing can be grabbed once the window has been deleted.
        if (window == nullptr)
            return;

        const auto image = imageOf (*window);

        if (! image.isValid())
            fail ("could not read the window's pixels from the X server");
        else if (! writePng (image, options.screenshot))
            fail ("could not write \"" + options.screenshot.getFullPathName() + "\"");
        else
            quit();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostTransport> transport;
    std::unique_ptr<AudioOutput> audio;
    std::unique_ptr<DemoWindow> window;
    ScriptControl* control = nullptr;   // the plug-in's; lives as long as it
    std::unique_ptr<Ticker> spotter;
    std::unique_ptr<Ticker> reporter;

    /** Puts the --hit hits on the video once the plug-in has loaded it; one line on stderr for
        each it refuses, and the host plays on. */
    struct HitPlacer final : juce::Timer
    {
        HitPlacer (juce::AudioPluginInstance& plugin, juce::StringArray hitsToPlace)
            : control (PluginHosting::scriptControlOf (plugin)), hits (std::move (hitsToPlace))
        {
            // Without a control, the problem is reported once, the timer never starts and the host
            // goes on running.
            if (control == nullptr)
                report ("the plug-in takes no hits from this host (no script control)");
            else
                startTimer (50);
        }

        void timerCallback() override
        {
            // Bounded: a video that never loads has been reported already.
            if (++ticks > 600)
            {
                stopTimer();
                return;
            }

            while (! hits.isEmpty())
            {
                const auto timecode = hits[0].upToFirstOccurrenceOf ("=", false, false).trim();
                // The name is empty when the word has no "=".
                const auto name = hits[0].fromFirstOccurrenceOf ("=", false, false);
                char message[256] = {};
                // A negative result means the video is not loaded, 0 means the hit was refused and
                // message says why, and any other value means it was placed.
                const auto placed = control->addHit (timecode.toRawUTF8(), name.toRawUTF8(), message, (int) sizeof (message));

                if (placed < 0)
                    return;   // the video is not loaded yet

                if (placed == 0)
                    report ("--hit " + hits[0] + ": " + juce::String::fromUTF8 (message));

                // Refused and placed hits are both dropped, so each hit is tried until the plug-in
                // gives an answer.
                hits.remove (0);
            }

            // Reached once every hit has an answer.
            stopTimer();
        }

        ScriptControl* control;
        juce::StringArray hits;
        int ticks = 0;
    };

    std::unique_ptr<HitPlacer> hitPlacer;
};

namespace
{
int run (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    juce::String problem;
    // defaultBundle is worked out even when --plugin will replace it.
    options = DemoOptions::parse (arguments, defaultBundle(), problem);

    if (problem.isNotEmpty())
    {
        report (problem);
        return 2;
    }

    if (options.help)
    {
        std::cout << DemoOptions::usage;
        return 0;
    }

    problem = InputChecks::checkBundle (options.plugin);

    // The video is checked only when the bundle passed, so only the first problem is reported.
    if (problem.isEmpty() && options.video != juce::File())
        problem = InputChecks::checkVideo (options.video, videoFacts);

    // JUCE's GUI would stop the process without a word when it finds no display.
    if (problem.isEmpty())
        problem = InputChecks::checkDisplay();

    if (problem.isNotEmpty())
    {
        report (problem);
        return 1;
    }

    // The factory is set by hand so that the checks above run before JUCE's own main starts the
    // GUI.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new DemoApplication(); };
    // JUCE's main takes const char**, so argv is cast to match.
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
} // namespace

int main (int argc, char* argv[])
{
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        report (juce::String ("stopped on an error: ") + e.what());
    }
    catch (...)
    {
        report ("stopped on an unknown error");
    }

    // Reached only when an exception escaped run; the exit code is 1.
    return 1;
}
