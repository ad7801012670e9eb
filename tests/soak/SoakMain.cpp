// A long session with the plug-in, as a composer's day gives it one: the host plays, and every
// few seconds something happens (a locate, mute or unmute, a stop and a start, the editor
// opened or closed, a new video loaded). It reports the process's memory (less the decoded
// pictures the frame caches hold on purpose) and, for every stretch between two events, where
// the video's clicks came out against the host's timeline.
//
//   tessarine_soak [--minutes N] [--seed S] [--malloc]
//
// With --malloc, every minute's row is followed by what malloc holds (its arenas, the bytes
// they took from the system, in use and free, and its own mmapped blocks) and how the resident
// memory splits into anonymous, file and shared pages: where memory that stays sits.
//
// Exits non-zero when a click is missing or off by more than a millisecond, when sound comes
// out while muted or stopped, or on any failure. Run it under Xvfb (the editor opens windows).

#include "editor/PluginEditor.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "engine/ffmpeg/PictureMemory.h"
#include "plugin/PluginProcessor.h"

#include "hosting/BareXServer.h"

#include <juce_events/juce_events.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The library is a plug-in, built without modal loops, so MessageManager::runDispatchLoopUntil
// is not there; this is the step that loop is made of (JUCE's own Linux message queue).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
/** Runs the message loop, with its timers and windows, for the given time. */
void runMessagesFor (double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double historySeconds = 40.0;   // longer than any stretch between events
constexpr double settleSeconds = 0.05;    // after a start or locate, as a host allows
constexpr double searchSeconds = 0.1;     // a click is looked for this far either side

const MediaFixtures::Video clips[] = {
    { "soak-h264", ".mp4", "-c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p", 25, 1, "aac", 48000, 30.0 },
    { "soak-mjpeg", ".mov", "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p", 30000, 1001, "pcm", 44100, 20.0 },
};

double residentMegabytes()
{
    long pages = 0, resident = 0;

    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (f);
    }

    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1048576.0;
}

double ownMegabytes()
{
    return residentMegabytes() - (double) PictureMemory::cachedBytes() / 1048576.0;
}

/** The process's resident kilobytes of one kind from /proc/self/status ("RssAnon:" and the like). */
long statusKilobytes (const char* field)
{
    long kilobytes = 0;

    if (auto* f = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        const auto length = std::strlen (field);

        while (std::fgets (line, sizeof (line), f) != nullptr)
            if (std::strncmp (line, field, length) == 0)
                kilobytes = std::atol (line + length);

        std::fclose (f);
    }

    return kilobytes;
}

/** One line on malloc's arenas and the kinds of resident memory. */
void printMallocState()
{
    int arenas = 0;
    char* text = nullptr;
    size_t length = 0;
    std::string perArena;

    if (auto* stream = open_memstream (&text, &length))
    {
        malloc_info (0, stream);
        std::fclose (stream);

        // Each arena's <heap> lists its free chunks' totals ("fast", "rest") and then the bytes it took from the system.
        for (auto* at = text; (at = std::strstr (at, "<heap nr=")) != nullptr; ++at)
        {
            ++arenas;
            const auto* end = std::strstr (at, "</heap>");
            double freeBytes = 0.0, systemBytes = 0.0;

            for (const auto* kind : { "<total type=\"fast\"", "<total type=\"rest\"" })
                if (const auto* total = std::strstr (at, kind); total != nullptr && total < end)
                    if (const auto* size = std::strstr (total, "size=\""))
                        freeBytes += std::atof (size + 6);

            if (const auto* system = std::strstr (at, "<system type=\"current\" size=\""); system != nullptr && system < end)
                systemBytes = std::atof (system + 29);

            char entry[64];
            std::snprintf (entry, sizeof (entry), " %.1f/%.1f", systemBytes / 1048576.0, freeBytes / 1048576.0);
            perArena += entry;
        }

        std::free (text);
    }

    const auto m = mallinfo2();
    const auto mb = [] (size_t bytes) { return (double) bytes / 1048576.0; };
    std::printf ("    malloc: %d arenas, %.1f MB from the system (%.1f in use, %.1f free, %.1f at the top), "
                 "%.1f MB mmapped in %zu blocks; resident: %.1f MB anonymous, %.1f file, %.1f shared\n",
                 arenas, mb (m.arena), mb (m.uordblks), mb (m.fordblks), mb (m.keepcost), mb (m.hblkhd), m.hblks,
                 (double) statusKilobytes ("RssAnon:") / 1024.0, (double) statusKilobytes ("RssFile:") / 1024.0,
                 (double) statusKilobytes ("RssShmem:") / 1024.0);
    std::printf ("    arenas (MB from the system/free):%s\n", perArena.c_str());
}

/**
    The host's audio thread: processBlock in real time, its output kept for the last
    historySeconds with the host position of every block.

    Thread rules: start and stop on the main thread; locate and setPlaying from any thread
    (they take effect at the next block); device() and the history below it may be read from
    any thread, as the audio thread only writes past it.
*/
class SoakHost final : public juce::AudioPlayHead
{
public:
    struct Block
    {
        int64_t device = 0, host = 0;
        bool playing = false;
    };

    explicit SoakHost (juce::AudioProcessor& p)
        : processor (p), output ((size_t) (historySeconds * sampleRate)), blocks (output.size() / blockSize)
    {
    }

    void start()
    {
        processor.setPlayHead (this);
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();

        processor.setPlayHead (nullptr);
    }

    void locate (double seconds) { locateTo.store (seconds); }
    void setPlaying (bool p) { playing.store (p); }
    int64_t device() const { return deviceSamples.load (std::memory_order_acquire); }

    float sampleAt (int64_t d) const { return output[(size_t) (d % (int64_t) output.size())]; }
    const Block& blockAt (int64_t d) const { return blocks[(size_t) ((d / blockSize) % (int64_t) blocks.size())]; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (current.host);
        info.setTimeInSeconds ((double) current.host / sampleRate);
        info.setIsPlaying (current.playing);
        return info;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto began = std::chrono::steady_clock::now();
        int64_t host = 0;

        while (running.load())
        {
            if (const auto to = locateTo.exchange (-1.0); to >= 0.0)
                host = (int64_t) std::llround (to * sampleRate);

            const auto d = device();
            current = { d, host, playing.load() };
            processor.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
                output[(size_t) ((d + i) % (int64_t) output.size())] = buffer.getSample (0, i);

            blocks[(size_t) ((d / blockSize) % (int64_t) blocks.size())] = current;
            host += current.playing ? blockSize : 0;
            deviceSamples.store (d + blockSize, std::memory_order_release);

            std::this_thread::sleep_until (began + std::chrono::nanoseconds ((int64_t) ((double) (d + blockSize) / sampleRate * 1.0e9)));
        }
    }

    juce::AudioProcessor& processor;
    std::vector<float> output;
    std::vector<Block> blocks;
    Block current;   // audio thread
    std::thread thread;
    std::atomic<bool> running { false }, playing { true };
    std::atomic<double> locateTo { -1.0 };
    std::atomic<int64_t> deviceSamples { 0 };
};

/** What one stretch between two events showed. */
struct Stretch
{
    int clicks = 0, missing = 0, loudWhileSilent = 0;
    double worstMs = 0.0;
    double firstMissingAt = -1.0;   // seconds from the start of the scored span
};

/** Scores device samples [from, to): each click the host's timeline puts there (the video
    starts at host time 0) is looked for in the output; while muted or stopped nothing may
    sound. */
Stretch score (const SoakHost& host, int64_t from, int64_t to, bool muted, double videoSeconds)
{
    Stretch s;
    const auto search = (int64_t) (searchSeconds * sampleRate);
    std::vector<float> window ((size_t) (2 * search));

    for (auto d = from - from % blockSize; d < to; d += blockSize)
    {
        const auto& block = host.blockAt (d);

        if (block.device != d)
            continue;   // overwritten: the history is shorter than the stretch

        if (muted || ! block.playing)
        {
            for (int i = 0; i < blockSize; ++i)
                s.loudWhileSilent += std::abs (host.sampleAt (d + i)) > 0.1f ? 1 : 0;

            continue;
        }

        // Clicks at 0.25 s of video time and every half second after.
        const auto startSeconds = (double) block.host / sampleRate;
        const auto endSeconds = (double) (block.host + blockSize) / sampleRate;

        for (auto k = std::ceil ((startSeconds - MediaFixtures::firstClick) / MediaFixtures::clickSpacing);; ++k)
        {
            const auto click = MediaFixtures::firstClick + k * MediaFixtures::clickSpacing;

            if (click >= endSeconds)
                break;

            const auto at = d + (int64_t) std::llround (click * sampleRate) - block.host;

            if (click > videoSeconds - 0.1 || at - search < from || at + search > to)
                continue;

            for (int64_t i = 0; i < 2 * search; ++i)
                window[(size_t) i] = host.sampleAt (at - search + i);

            const auto onsets = MediaFixtures::clickOnsets (window.data(), (int) window.size(), sampleRate);
            ++s.clicks;

            if (onsets.empty())
            {
                if (s.missing++ == 0)
                    s.firstMissingAt = (double) (at - from) / sampleRate;

                continue;
            }

            double best = 1.0e9;

            for (const auto onset : onsets)
                if (std::abs (onset - searchSeconds) < std::abs (best))
                    best = onset - searchSeconds;

            s.worstMs = std::max (s.worstMs, std::abs (best) * 1000.0);
        }
    }

    return s;
}

class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("Tessarine VST", juce::Colours::darkgrey, 0, true)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
};

int soak (double minutes, unsigned seed, bool mallocState)
{
    juce::File files[2];

    for (int i = 0; i < 2; ++i)
    {
        files[i] = MediaFixtures::make (clips[i]);

        if (! files[i].existsAsFile())
        {
            std::fprintf (stderr, "could not make the clip %s with ffmpeg\n", clips[i].name);
            return 2;
        }
    }

    auto processor = std::make_unique<VideoVstProcessor>();
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    int clip = 0;

    if (! processor->loadVideo (files[clip].getFullPathName()))
    {
        std::fprintf (stderr, "could not load %s\n", files[clip].getFullPathName().toRawUTF8());
        return 2;
    }

    auto* mute = processor->parameters.getParameter ("mute");
    SoakHost host (*processor);
    host.start();

    std::mt19937 random (seed);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    std::unique_ptr<EditorWindow> window;
    bool muted = false, playing = true;
    const auto began = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count(); };
    const auto baselineAt = std::min (60.0, minutes * 60.0 / 4.0);   // after the first minute, or a quarter of a short run
    double baseline = -1.0, peak = 0.0;
    const auto startMegabytes = ownMegabytes();

    int stretches = 0, clicks = 0, missing = 0, loudWhileSilent = 0, badStretches = 0;
    int events[6] = {};
    double worstMs = 0.0;
    int64_t stretchFrom = host.device();
    const char* lastEvent = "start";

    std::printf ("| Minute | Memory (MB, less picture caches) | Lowest in the minute (MB) | Picture caches (MB) | Stretches | Clicks | Missing | Worst error (ms) |\n");
    std::printf ("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    int lastMinute = 0;

    // What a moment shows depends on what is open and decoding then (the editor's window, a
    // load's two files); the lowest of each minute shows the trend without those.
    double minuteLow = 1.0e9;
    std::vector<double> minuteLows;

    while (elapsed() < minutes * 60.0)
    {
        // The host and the editor run as in a DAW until the next event.
        const auto until = elapsed() + uniform (2.0, 5.0);

        runMessagesFor (until - elapsed());

        // Score the stretch that ends here, from a moment after the event that began it.
        const auto stretchTo = host.device();
        const auto s = score (host, stretchFrom + (int64_t) (settleSeconds * sampleRate) + 2 * blockSize, stretchTo, muted,
                              processor->engine->duration());
        ++stretches;
        clicks += s.clicks;
        missing += s.missing;
        loudWhileSilent += s.loudWhileSilent;
        worstMs = std::max (worstMs, s.worstMs);

        if (s.missing > 0 || s.worstMs > 1.0 || s.loudWhileSilent > 0)
        {
            ++badStretches;
            std::printf ("stretch %d at %.1f s, after a %s: %d clicks, %d missing (the first %.3f s into the scored span), "
                         "worst %.2f ms, %d loud samples while %s\n",
                         stretches, elapsed(), lastEvent, s.clicks, s.missing, s.firstMissingAt, s.worstMs,
                         s.loudWhileSilent, muted ? "muted" : "stopped");
        }

        if (baseline < 0.0 && elapsed() >= baselineAt)
            baseline = ownMegabytes();

        peak = std::max (peak, ownMegabytes());
        minuteLow = std::min (minuteLow, ownMegabytes());

        if (const auto minute = (int) (elapsed() / 60.0); minute > lastMinute)
        {
            lastMinute = minute;
            minuteLows.push_back (minuteLow);
            std::printf ("| %d | %.1f | %.1f | %.1f | %d | %d | %d | %.2f |\n", minute, ownMegabytes(), minuteLow,
                         (double) PictureMemory::cachedBytes() / 1048576.0, stretches, clicks, missing, worstMs);
            minuteLow = 1.0e9;

            if (mallocState)
                printMallocState();

            std::fflush (stdout);
        }

        // The next event. A stopped or muted stretch always ends with the matching start or unmute.
        const auto duration = processor->engine->duration();
        auto kind = (int) uniform (0.0, 6.0);

        if (! playing)
            kind = 3;
        else if (muted)
            kind = 1;

        ++events[kind];
        const char* const eventNames[] = { "locate", "mute change", "editor open or close", "stop or start", "new load", "new load" };
        lastEvent = eventNames[kind];

        switch (kind)
        {
            case 0: host.locate (uniform (0.0, std::max (0.0, duration - 1.5))); break;
            case 1:
                muted = ! muted;
                mute->setValueNotifyingHost (muted ? 1.0f : 0.0f);
                break;
            case 2:
                if (window == nullptr)
                    window = std::make_unique<EditorWindow> (processor->createEditorIfNeeded());
                else
                    window.reset();
                break;
            case 3:
                playing = ! playing;
                host.setPlaying (playing);
                break;
            case 4:
            case 5:
                clip = 1 - clip;

                if (! processor->loadVideo (files[clip].getFullPathName()))
                {
                    std::fprintf (stderr, "could not load %s\n", files[clip].getFullPathName().toRawUTF8());
                    host.stop();
                    return 1;
                }

                host.locate (uniform (0.0, 5.0));
                break;
            default: break;
        }

        // Wait for the event to reach the audio thread before the next stretch begins.
        const auto asked = host.device();

        while (host.device() < asked + 2 * blockSize)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        stretchFrom = host.device();
    }

    host.stop();
    window.reset();
    processor->releaseResources();
    const auto endMegabytes = ownMegabytes();
    processor.reset();

    std::printf ("\nEvents: %d locates, %d mute changes, %d editor opens/closes, %d stops/starts, %d new loads\n",
                 events[0], events[1], events[2], events[3], events[4] + events[5]);
    std::printf ("Memory less picture caches: %.1f MB at start, %.1f MB after %.0f s, %.1f MB at the end, peak %.1f MB; "
                 "growth after %.0f s: %+.1f MB\n",
                 startMegabytes, baseline, baselineAt, endMegabytes, peak, baselineAt, endMegabytes - baseline);
    if (minuteLows.size() >= 3)
        std::printf ("Lowest memory of a minute: %.1f MB in minute 2, %.1f MB in minute %d: growth %+.1f MB\n",
                     minuteLows[1], minuteLows.back(), (int) minuteLows.size(), minuteLows.back() - minuteLows[1]);

    std::printf ("Sound: %d stretches, %d clicks scored, %d missing, worst error %.2f ms, %d loud samples while muted or "
                 "stopped, %d stretches out of bounds\n",
                 stretches, clicks, missing, worstMs, loudWhileSilent, badStretches);

    return badStretches == 0 && clicks > 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    double minutes = 30.0;
    unsigned seed = 20261213;
    bool mallocState = false;

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--malloc")
            mallocState = true;
        else if (i + 1 >= argc)
            break;
        else if (juce::String (argv[i]) == "--minutes")
            minutes = juce::String (argv[++i]).getDoubleValue();
        else if (juce::String (argv[i]) == "--seed")
            seed = (unsigned) juce::String (argv[++i]).getIntValue();
    }

    makeWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return soak (minutes, seed, mallocState);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "soak failed: %s\n", e.what());
        return 1;
    }
}
