// How long another thread's allocations stall while this plug-in loads and lets go of videos,
// in a process whose heap is as large and fragmented as a DAW's full of samples, against the
// process-wide heap trim (malloc_trim) as the reference, measured in the same run.
//
//   tessarine_allocation_stall_bench [gigabytes] [loads]
//
// A DAW's threads outnumber malloc's arenas many times over, so another plug-in's thread shares
// an arena with the heap's fragments; that is set up here with one arena for the whole process
// (GLIBC_TUNABLES=glibc.malloc.arena_max=1, which the program sets for itself and restarts).

#include "engine/ffmpeg/FFmpegPlayer.h"

#include <juce_core/juce_core.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** Fills about the given bytes with blocks of 64 B to 8 KB and frees every other one. */
std::vector<void*> fragmentHeap (size_t bytes)
{
    std::vector<void*> all, kept;
    unsigned seed = 12345u;
    size_t total = 0;

    while (total < bytes)
    {
        seed = seed * 1103515245u + 12345u;
        const auto size = 64 + (seed >> 8) % 8000;
        auto* p = std::malloc (size);
        std::memset (p, 1, size);
        all.push_back (p);
        total += size;
    }

    for (size_t i = 0; i < all.size(); ++i)
    {
        if (i % 2 == 0)
            std::free (all[i]);
        else
            kept.push_back (all[i]);
    }

    return kept;
}

/** The worst time another thread's allocation (too large for malloc's per-thread cache) took
    while work ran, in milliseconds. */
double worstStallDuring (const std::function<void()>& work)
{
    std::atomic<bool> stop { false };
    double worst = 0.0;

    std::thread other ([&]
    {
        long n = 0;

        while (! stop.load())
        {
            const auto start = Clock::now();
            auto* p = static_cast<volatile char*> (std::malloc (4096 + (size_t) (n++ % 7) * 1000));
            p[0] = 1;
            std::free ((void*) p);
            worst = std::max (worst, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    work();
    stop = true;
    other.join();
    return worst;
}

juce::File makeClip()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-stall-clip.mp4");

    if (file.existsAsFile())
        return file;

    juce::ChildProcess ffmpeg;
    const juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:d=10",
                                   "-f", "lavfi", "-i", "sine=d=10", "-c:v", "libx264", "-preset", "veryfast",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", file.getFullPathName() };

    if (! ffmpeg.start (args) || ! ffmpeg.waitForProcessToFinish (120000) || ffmpeg.getExitCode() != 0)
        return {};

    return file;
}
} // namespace

int main (int argc, char** argv)
{
    if (std::getenv ("GLIBC_TUNABLES") == nullptr)
    {
        setenv ("GLIBC_TUNABLES", "glibc.malloc.arena_max=1", 1);
        execv ("/proc/self/exe", argv);
        std::perror ("execv");
        return 1;
    }

    const auto gigabytes = argc > 1 ? std::atof (argv[1]) : 2.0;
    const auto loads = argc > 2 ? std::atoi (argv[2]) : 5;
    const auto clip = makeClip();

    if (! clip.existsAsFile())
    {
        std::fprintf (stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }

    std::printf ("Fragmenting %.1f GB of heap...\n", gigabytes);
    std::fflush (stdout);
    auto kept = fragmentHeap ((size_t) (gigabytes * (double) (1ull << 30)));

    const juce::ScopedJuceInitialiser_GUI juce;
    FFmpegPlayer player;

    std::printf ("| Round | Another thread's worst allocation while %d loads play and go (ms) | While the heap is trimmed once (ms) | Trim took (ms) |\n", loads);
    std::printf ("|---:|---:|---:|---:|\n");

    for (int round = 1; round <= 3; ++round)
    {
        const auto loading = worstStallDuring ([&]
        {
            for (int i = 0; i < loads; ++i)
            {
                player.load (clip.getFullPathName());
                player.setRate (1.0);
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
            }
        });

        double trimMs = 0.0;
        const auto trimming = worstStallDuring ([&]
        {
            const auto start = Clock::now();
            malloc_trim (0);
            trimMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        });

        std::printf ("| %d | %.2f | %.2f | %.0f |\n", round, loading, trimming, trimMs);
        std::fflush (stdout);

        // The trim handed the free pages back; fragment again for the next round.
        for (auto* p : kept)
            std::free (p);

        kept = fragmentHeap ((size_t) (gigabytes * (double) (1ull << 30)));
    }

    for (auto* p : kept)
        std::free (p);

    return 0;
}
