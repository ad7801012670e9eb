// How the FFmpeg player compares with ffmpeg's decode-only run and with mpv, as ratios measured
// in one run on 1080p25 H.264 + AAC files that it makes with the ffmpeg command:
//
//   tessarine_player_bench [seconds [parts]]     (default 60, parts "play,busy,seek,step,drag,load,heavy";
//                                                 "floor" adds libavcodec alone, set up in other ways)
//
// 1. CPU seconds to play the file at 1x with a tap taking the sound (no display), against
//    `ffmpeg -i FILE -f null -`, `ffmpeg -re` (the same decode at the pace of playback) and
//    `mpv --vo=null --ao=null FILE`, each in a child process measured with wait4; also the
//    children's peak resident memory. "busy" repeats it with the cores kept awake.
// 2. Exact-seek latency while stopped, random targets, keyframes every 50 and every 250 frames:
//    median and 95th percentile, against mpv's `seek <t> absolute+exact` over its IPC socket,
//    timed to its playback-restart event; then the same targets again (cached frames).
// 3. One-frame steps back and on from random parked positions (parked 2 s first, runs of 25),
//    against mpv's frame-back-step; and drags (a new stopped position every 16 to 33 ms at
//    0.5x to 4x either way): distinct pictures a second, the worst distance between picture and
//    playhead, and the time to the exact frame once the drag stops, against mpv given the same
//    moves as exact seeks.
// 4. Load to first picture, against mpv's loadfile to playback-restart.
// 5. "heavy": a 12 s 4K 59.94 HEVC 10-bit clip, which a small machine decodes slower than real
//    time, played at 1x from 2 s after 3 s parked there: distinct pictures a second and frames
//    the picture stands behind the clock at each 10 ms look once the first second of play is
//    over (median and worst), against mpv with its frame dropping on (--framedrop=decoder+vo),
//    timed from the moment it resumes. Our pictures are made at 900 x 506 as the editor asks.

#include "audio/tap/AudioTap.h"
#include "engine/PictureSource.h"
#include "engine/ffmpeg/FFmpegPlayer.h"
#include "engine/ffmpeg/PictureMemory.h"

#include <juce_core/juce_core.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

double since (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::File benchFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-player-bench");
    dir.createDirectory();
    return dir;
}

juce::File makeVideo (const juce::String& name, int keyframeInterval, double seconds)
{
    const auto file = benchFolder().getChildFile (name + "-" + juce::String (seconds) + ".mp4");

    if (file.existsAsFile())
        return file;

    std::printf ("making %s ...\n", file.getFullPathName().toRawUTF8());
    std::fflush (stdout);
    const auto partial = file.withFileExtension ("partial.mp4");
    juce::ChildProcess process;
    const juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y",
                                      "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=" + juce::String (seconds),
                                      "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + juce::String (seconds),
                                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                      "-g", juce::String (keyframeInterval), "-keyint_min", juce::String (keyframeInterval),
                                      "-c:a", "aac", "-b:a", "192k", "-f", "mp4", partial.getFullPathName() };

    if (! process.start (command, 0) || ! process.waitForProcessToFinish (3600 * 1000) || process.getExitCode() != 0)
        return {};

    partial.moveFileTo (file);
    return file;
}

struct ChildCost
{
    double cpuSeconds = 0.0;
    double wallSeconds = 0.0;
    double peakMegabytes = 0.0;
};

ChildCost runChild (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;

    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    pid_t pid = 0;
    ChildCost cost;

    if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage {};
        wait4 (pid, &status, 0, &usage);
        cost.wallSeconds = since (start);
        cost.cpuSeconds = (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1.0e-6
                          + (double) usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1.0e-6;
        cost.peakMegabytes = usage.ru_maxrss / 1024.0;
    }

    posix_spawn_file_actions_destroy (&actions);
    return cost;
}

/** A tap that takes the sound and drops it, as the plug-in's tap would take it. */
AudioTap::TapRef makeSinkTap()
{
    AudioTap::Callbacks callbacks;
    callbacks.process = [] (AudioTap::TapRef tap, int64_t frames, uint32_t, AudioTap::BufferList* list,
                            int64_t* framesOut, uint32_t*)
    {
        uint32_t flags = 0;
        AudioTap::getSourceAudio (tap, frames, list, &flags, nullptr, framesOut);
    };
    AudioTap::TapRef tap = nullptr;
    AudioTap::create (callbacks, &tap);
    return tap;
}

/** The child process that plays: load, tap, play for the given seconds. */
int playChild (const char* path, double seconds)
{
    auto player = createFFmpegPlayer();

    if (! player->load (path))
        return 1;

    auto* tap = makeSinkTap();
    auto* item = static_cast<AudioTap::Item*> (player->platformItem());
    item->setAudioTap (tap);
    player->setRate (1.0);
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    player->pause();
    item->setAudioTap (nullptr);
    player.reset();
    AudioTap::release (tap);
    return 0;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto at = std::min (values.size() - 1, (size_t) std::floor (p * (double) (values.size() - 1) + 0.5));
    return values[at];
}

//==============================================================================
/** mpv driven over its JSON IPC socket. */
class Mpv
{
public:
    explicit Mpv (const juce::String& file, const std::vector<std::string>& options = {})
    {
        socketPath = benchFolder().getChildFile ("mpv-" + juce::String (getpid()) + ".sock").getFullPathName().toStdString();
        ::unlink (socketPath.c_str());
        std::vector<std::string> arguments {
            "mpv", "--no-config", "--idle=yes", "--pause", "--vo=null", "--ao=null", "--hr-seek=yes",
            "--really-quiet", "--input-ipc-server=" + socketPath
        };
        arguments.insert (arguments.end(), options.begin(), options.end());
        arguments.push_back (file.toStdString());
        std::vector<char*> argv;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        posix_spawnp (&pid, "mpv", nullptr, nullptr, argv.data(), environ);

        const auto start = Clock::now();

        while (since (start) < 10.0)
        {
            fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);

            if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
                break;

            ::close (fd);
            fd = -1;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    ~Mpv()
    {
        if (fd >= 0)
        {
            send (R"({"command":["quit"]})");
            ::close (fd);
        }

        int status = 0;
        waitpid (pid, &status, 0);
        ::unlink (socketPath.c_str());
    }

    bool connected() const { return fd >= 0; }

    /** Asks for an exact seek; its end is the next playback-restart event. */
    void seekExact (double seconds)
    {
        send (R"({"command":["seek",)" + std::to_string (seconds) + R"(,"absolute+exact"]})");
    }

    void send (const std::string& json)
    {
        const auto line = json + "\n";
        [[maybe_unused]] const auto written = ::write (fd, line.data(), line.size());
    }

    /** A number property's value now; NaN when mpv has none (or does not answer). */
    double property (const std::string& name)
    {
        const auto id = std::to_string (++requests);
        send (R"({"command":["get_property",")" + name + R"("],"request_id":)" + id + "}");
        std::string line;

        while (readLine (line, 1.0))
        {
            if (line.find ("\"request_id\":" + id) == std::string::npos)
                continue;

            const auto data = line.find ("\"data\":");
            return data == std::string::npos ? std::nan ("") : std::atof (line.c_str() + data + 7);
        }

        return std::nan ("");
    }

    /** Waits for an event line; false on timeout. */
    bool waitFor (const std::string& event, double timeout = 30.0)
    {
        const auto start = Clock::now();
        const auto needle = "\"event\":\"" + event + "\"";
        std::string line;

        while (readLine (line, timeout - since (start)))
            if (line.find (needle) != std::string::npos)
                return true;

        return false;
    }

private:
    /** The next line mpv sends; false on timeout. */
    bool readLine (std::string& line, double timeout)
    {
        const auto start = Clock::now();

        for (;;)
        {
            const auto newline = pending.find ('\n');

            if (newline != std::string::npos)
            {
                line = pending.substr (0, newline);
                pending.erase (0, newline + 1);
                return true;
            }

            if (since (start) >= timeout)
                return false;

            // Wait for data no longer than the time left.
            pollfd readable { fd, POLLIN, 0 };
            const auto left = (int) std::ceil ((timeout - since (start)) * 1000.0);

            if (::poll (&readable, 1, std::max (0, left)) <= 0)
                return false;

            char buffer[4096];
            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

            if (got <= 0)
                return false;

            pending.append (buffer, (size_t) got);
        }
    }

    pid_t pid = 0;
    int requests = 0;
    int fd = -1;
    std::string socketPath;
    std::string pending;
};

//==============================================================================
constexpr double fps = 25.0;   // of the files this makes

struct SeekFigures
{
    double median = 0.0, p95 = 0.0, cachedMedian = 0.0, cachedP95 = 0.0;
};

std::vector<double> seekTargets (double duration)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<double> pick (1.0, duration - 1.0);
    std::vector<double> targets;

    for (int i = 0; i < 30; ++i)
        targets.push_back (std::round (pick (random) * 600.0) / 600.0);

    return targets;
}

/** The file loaded and paused, making pictures at the size the editor's display asks for, once
    its keyframe index is done (as it is within moments of a load). */
std::unique_ptr<FFmpegPlayer> pausedPlayerAtEditorSize (const juce::File& file)
{
    auto player = createFFmpegPlayer();
    player->load (file.getFullPathName());
    player->pause();
    player->pictureSource().setRequestedSize (900, 506);
    std::this_thread::sleep_for (std::chrono::seconds (2));
    return player;
}

SeekFigures ourSeeks (const juce::File& file)
{
    auto player = pausedPlayerAtEditorSize (file);
    auto& pictures = player->pictureSource();
    const auto targets = seekTargets (player->duration());
    SeekFigures figures;

    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<double> latencies;

        for (const auto target : targets)
        {
            const auto frame = (int64_t) std::llround (target * 600.0) * 25 / 600;
            const auto frameTime = (double) frame / 25.0;
            const auto start = Clock::now();
            player->seek (target);

            while (std::abs (pictures.current().time - frameTime) > 1.0e-9 && since (start) < 10.0)
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            latencies.push_back (since (start));

            if (latencies.back() > 5.0)
                std::printf ("  seek to %.4f (frame %lld) not shown: showing %.4f\n", target, (long long) frame,
                             pictures.current().time);
        }

        (pass == 0 ? figures.median : figures.cachedMedian) = percentile (latencies, 0.5);
        (pass == 0 ? figures.p95 : figures.cachedP95) = percentile (latencies, 0.95);
    }

    return figures;
}

/** The floor under both players: libavcodec alone, seeking the demuxer to the keyframe before
    each target and decoding until the target's frame comes out (non-reference frames before
    it skipped, the decoder's own frame threads: threads 0 lets libavcodec choose), with no
    picture made of it. drainAtTarget ends the stream right after the target's packet, so the
    frame comes out without waiting for the packets the frame threads and the reordering would
    otherwise take in first (a decoder a player could then not decode on with). */
SeekFigures bareDecoderSeeks (const juce::File& file, int threads = 0, bool drainAtTarget = false)
{
    SeekFigures figures;
    AVFormatContext* format = nullptr;

    if (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return figures;

    avformat_find_stream_info (format, nullptr);
    const auto streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    auto* stream = format->streams[streamIndex];
    const auto* codec = avcodec_find_decoder (stream->codecpar->codec_id);
    auto* decoder = avcodec_alloc_context3 (codec);
    avcodec_parameters_to_context (decoder, stream->codecpar);
    decoder->thread_count = threads;
    avcodec_open2 (decoder, codec, nullptr);
    auto* packet = av_packet_alloc();
    auto* frame = av_frame_alloc();
    std::vector<double> latencies;

    for (const auto target : seekTargets (30.0))
    {
        const auto ts = av_rescale_q ((int64_t) std::floor (target * fps + 1.0e-9), AVRational { 1, (int) fps }, stream->time_base);
        const auto start = Clock::now();
        av_seek_frame (format, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers (decoder);
        auto drained = false;

        for (auto done = false; ! done;)
        {
            const auto received = avcodec_receive_frame (decoder, frame);

            if (received == 0)
            {
                done = frame->best_effort_timestamp >= ts;
                av_frame_unref (frame);
                continue;
            }

            if (received == AVERROR_EOF)
                break;

            if (drained)
                continue;

            if (av_read_frame (format, packet) < 0)
            {
                avcodec_send_packet (decoder, nullptr);

                if (avcodec_receive_frame (decoder, frame) != 0)
                    break;

                av_frame_unref (frame);
                continue;
            }

            if (packet->stream_index == streamIndex)
            {
                decoder->skip_frame = packet->pts < ts && (packet->flags & AV_PKT_FLAG_KEY) == 0 ? AVDISCARD_NONREF
                                                                                                 : AVDISCARD_DEFAULT;
                avcodec_send_packet (decoder, packet);

                if (drainAtTarget && packet->pts == ts)
                {
                    avcodec_send_packet (decoder, nullptr);
                    drained = true;
                }
            }

            av_packet_unref (packet);
        }

        latencies.push_back (since (start));
    }

    av_frame_free (&frame);
    av_packet_free (&packet);
    avcodec_free_context (&decoder);
    avformat_close_input (&format);
    figures.median = percentile (latencies, 0.5);
    figures.p95 = percentile (latencies, 0.95);
    return figures;
}

SeekFigures mpvSeeks (const juce::File& file, double duration)
{
    Mpv mpv (file.getFullPathName());
    SeekFigures figures;

    if (! mpv.connected() || ! mpv.waitFor ("playback-restart"))
        return figures;

    std::vector<double> latencies;

    for (const auto target : seekTargets (duration))
    {
        const auto start = Clock::now();
        mpv.seekExact (target);
        mpv.waitFor ("playback-restart");
        latencies.push_back (since (start));
    }

    figures.median = percentile (latencies, 0.5);
    figures.p95 = percentile (latencies, 0.95);
    return figures;
}

//==============================================================================
// Frame steps and drags while stopped, with the picture asked for at an editor's size and
// read as a display reads it (the reader converts a deferred picture).

double frameTime (int64_t frame) { return (double) frame / fps; }

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1.0e-6;
}

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

/** Seeks and waits until the exact frame is the current picture; the seconds that took. */
double seekAndWait (FFmpegPlayer& player, int64_t frame)
{
    auto& pictures = player.pictureSource();
    const auto start = Clock::now();
    player.seek (frameTime (frame));

    while (std::abs (pictures.current().time - frameTime (frame)) > 1.0e-9 && since (start) < 10.0)
        std::this_thread::sleep_for (std::chrono::microseconds (100));

    return since (start);
}

struct StepFigures
{
    double backMedian = 0.0, backP95 = 0.0, onMedian = 0.0, onP95 = 0.0;
};

std::vector<int64_t> parkedFrames (double duration)
{
    std::mt19937 random (11);
    std::uniform_int_distribution<int64_t> pick ((int64_t) (3 * fps), (int64_t) ((duration - 3.0) * fps));
    std::vector<int64_t> frames;

    for (int i = 0; i < 4; ++i)
        frames.push_back (pick (random));

    return frames;
}

/** From random parked positions (parked 2 s first): 25 single-frame steps back, parked again,
    25 steps on, a tenth of a second apart. */
StepFigures ourSteps (const juce::File& file)
{
    auto player = pausedPlayerAtEditorSize (file);
    std::vector<double> back, on;

    for (const auto parked : parkedFrames (player->duration()))
    {
        for (const auto direction : { -1, 1 })
        {
            seekAndWait (*player, parked);
            std::this_thread::sleep_for (std::chrono::seconds (2));

            for (int step = 1; step <= 25; ++step)
            {
                (direction < 0 ? back : on).push_back (seekAndWait (*player, parked + direction * step));
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
        }
    }

    // Parked with the neighbourhood decoded: what the process spends doing nothing.
    seekAndWait (*player, parkedFrames (player->duration()).front());
    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for (std::chrono::seconds (5));
    const auto parkedCpu = (processCpuSeconds() - cpuBefore) / 5.0;
    std::printf ("  parked 5 s after its neighbourhood was decoded: %.2f %% of a core; decoded pictures held %.0f MB\n",
                 parkedCpu * 100.0, (double) PictureMemory::cachedBytes() / 1048576.0);

    return { percentile (back, 0.5), percentile (back, 0.95), percentile (on, 0.5), percentile (on, 0.95) };
}

/** mpv's frame-back-step from the same parked positions, timed to its playback-restart. */
StepFigures mpvSteps (const juce::File& file, double duration)
{
    Mpv mpv (file.getFullPathName());
    StepFigures figures;

    if (! mpv.connected() || ! mpv.waitFor ("playback-restart"))
        return figures;

    std::vector<double> back;

    for (const auto parked : parkedFrames (duration))
    {
        mpv.seekExact (frameTime (parked));
        mpv.waitFor ("playback-restart");
        std::this_thread::sleep_for (std::chrono::seconds (2));

        for (int step = 1; step <= 25; ++step)
        {
            const auto start = Clock::now();
            mpv.send (R"({"command":["frame-back-step"]})");
            mpv.waitFor ("playback-restart");
            back.push_back (since (start));
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }

    figures.backMedian = percentile (back, 0.5);
    figures.backP95 = percentile (back, 0.95);
    return figures;
}

struct DragFigures
{
    double picturesPerSecond = 0.0;   // distinct pictures a display polling at 60 Hz saw
    double worstBehind = 0.0;         // seconds between the picture and the playhead, at most
    double settle = 0.0;              // from the last move to the exact frame
};

/** The host sweeps the playhead while stopped: a new position every 16 to 33 ms at the given
    speed for 2 s, then stops. */
DragFigures ourDrag (FFmpegPlayer& player, int64_t from, double speed)
{
    auto& pictures = player.pictureSource();
    seekAndWait (player, from);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    std::mt19937 random (3);
    std::uniform_int_distribution<int> gap (16, 33);
    DragFigures figures;
    const auto start = Clock::now();
    auto position = frameTime (from);
    auto nextMove = 0.0, nextLook = 0.0;
    auto lastSeen = -1.0;
    int distinct = 0;

    while (since (start) < 2.0)
    {
        const auto now = since (start);

        if (now >= nextMove)
        {
            position = frameTime (from) + speed * now;
            player.seek (std::round (position * 600.0) / 600.0);
            nextMove = now + gap (random) / 1000.0;
        }

        if (now >= nextLook)
        {
            const auto shown = pictures.current().time;

            if (shown != lastSeen)
            {
                ++distinct;
                lastSeen = shown;
            }

            figures.worstBehind = std::max (figures.worstBehind, std::abs (shown - position));
            nextLook = now + 1.0 / 60.0;
        }

        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    figures.picturesPerSecond = distinct / 2.0;
    const auto last = (int64_t) std::floor (std::round (position * 600.0) / 600.0 * fps + 1.0e-9);
    figures.settle = seekAndWait (player, last);
    return figures;
}

/** mpv given the same moves as exact seeks: how many it completes a second, and the last one's
    time to its playback-restart. */
DragFigures mpvDrag (Mpv& mpv, int64_t from, double speed)
{
    mpv.seekExact (frameTime (from));
    mpv.waitFor ("playback-restart");
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    std::mt19937 random (3);
    std::uniform_int_distribution<int> gap (16, 33);
    DragFigures figures;
    const auto start = Clock::now();
    int restarts = 0;

    while (since (start) < 2.0)
    {
        const auto position = frameTime (from) + speed * since (start);
        mpv.seekExact (position);
        const auto wait = gap (random) / 1000.0;

        if (mpv.waitFor ("playback-restart", wait))
            ++restarts;
    }

    figures.picturesPerSecond = restarts / 2.0;

    // Let the seeks still under way finish, so the last one is timed on its own.
    while (mpv.waitFor ("playback-restart", 0.5))
    {
    }

    const auto settleStart = Clock::now();
    mpv.seekExact (frameTime (from) + speed * 2.0);
    mpv.waitFor ("playback-restart");
    figures.settle = since (settleStart);
    return figures;
}

void compareDrags (const juce::File& file)
{
    auto player = createFFmpegPlayer();
    player->load (file.getFullPathName());
    player->pause();
    player->pictureSource().setRequestedSize (900, 506);
    std::this_thread::sleep_for (std::chrono::seconds (2));
    Mpv mpv (file.getFullPathName());
    const auto mpvReady = mpv.connected() && mpv.waitFor ("playback-restart");
    const auto middle = (int64_t) (player->duration() * fps / 2);

    std::printf ("  %-16s %12s %12s %12s   %12s %12s\n", "speed", "pictures/s", "worst (ms)", "settle (ms)",
                 "mpv seeks/s", "mpv settle");

    for (const auto speed : { 0.5, 1.0, 2.0, 4.0, -0.5, -1.0, -2.0, -4.0 })
    {
        const auto mine = ourDrag (*player, middle, speed);
        const auto theirs = mpvReady ? mpvDrag (mpv, middle, speed) : DragFigures {};
        std::printf ("  %-16s %12.1f %12.0f %12.1f   %12.1f %12.1f\n",
                     (juce::String (speed, 1) + "x").toRawUTF8(), mine.picturesPerSecond, mine.worstBehind * 1e3,
                     mine.settle * 1e3, theirs.picturesPerSecond, theirs.settle * 1e3);
    }
}

double ourFirstPicture (const juce::File& file)
{
    std::vector<double> times;

    for (int i = 0; i < 7; ++i)
    {
        auto player = createFFmpegPlayer();
        const auto start = Clock::now();
        player->load (file.getFullPathName());

        while (! player->pictureSource().current().image.isValid() && since (start) < 10.0)
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        times.push_back (since (start));
    }

    return percentile (times, 0.5);
}

double mpvFirstPicture (const juce::File& file)
{
    Mpv mpv ({});
    std::vector<double> times;

    if (! mpv.connected())
        return 0.0;

    for (int i = 0; i < 7; ++i)
    {
        const auto start = Clock::now();
        mpv.send (R"({"command":["loadfile",")" + file.getFullPathName().toStdString() + R"("]})");
        mpv.waitFor ("playback-restart");
        times.push_back (since (start));
    }

    return percentile (times, 0.5);
}

/** Keeps every core busy at the lowest priority until destroyed. */
class IdleSpinners
{
public:
    IdleSpinners()
    {
        const std::vector<std::string> arguments { "nice", "-n", "19", "sh", "-c", "while :; do :; done" };
        std::vector<char*> argv;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);

        for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
        {
            pid_t pid = 0;

            if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
                pids.push_back (pid);
        }
    }

    ~IdleSpinners()
    {
        for (auto pid : pids)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            waitpid (pid, &status, 0);
        }
    }

private:
    std::vector<pid_t> pids;
};

/** CPU time and peak memory of playing against decoding flat out, decoding at the pace of
    playback (ffmpeg -re) and mpv. A thread that sleeps between frames pays for waking up again
    (on virtual machines especially, where an idle core is handed back to the host), so a
    player costs more per frame than a flat-out decode; with busy set, idle spinners at the
    lowest priority keep the cores awake, which shows the decoding work alone. */
void comparePlaying (const std::string& self, const std::string& path, double seconds, bool busy)
{
    std::unique_ptr<IdleSpinners> spinners;

    if (busy)
        spinners = std::make_unique<IdleSpinners>();

    const auto length = std::to_string (seconds);
    std::printf ("\nPlaying %.0f s of 1080p25 H.264 + AAC%s (CPU seconds, peak MB)\n", seconds,
                 busy ? ", cores kept awake by idle spinners" : "");
    const auto ours = runChild ({ self, "--play", path, length });
    const auto decodeOnly = runChild ({ "ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-" });
    const auto paced = runChild ({ "ffmpeg", "-nostdin", "-v", "error", "-re", "-i", path, "-f", "null", "-" });
    const auto mpv = runChild ({ "mpv", "--no-config", "--vo=null", "--ao=null", "--really-quiet", path });
    std::printf ("  player             cpu %7.2f s  wall %6.1f s  peak %7.1f MB\n", ours.cpuSeconds, ours.wallSeconds, ours.peakMegabytes);
    std::printf ("  ffmpeg -f null     cpu %7.2f s  wall %6.1f s  peak %7.1f MB\n", decodeOnly.cpuSeconds, decodeOnly.wallSeconds, decodeOnly.peakMegabytes);
    std::printf ("  ffmpeg -re         cpu %7.2f s  wall %6.1f s  peak %7.1f MB\n", paced.cpuSeconds, paced.wallSeconds, paced.peakMegabytes);
    std::printf ("  mpv null outputs   cpu %7.2f s  wall %6.1f s  peak %7.1f MB\n", mpv.cpuSeconds, mpv.wallSeconds, mpv.peakMegabytes);
    std::printf ("  ratios: cpu / ffmpeg %.2f (target <= 1.15), cpu / ffmpeg -re %.2f, cpu / mpv %.2f (target < 1), memory / mpv %.2f (target <= 1.5)\n",
                 ours.cpuSeconds / decodeOnly.cpuSeconds, ours.cpuSeconds / paced.cpuSeconds,
                 ours.cpuSeconds / mpv.cpuSeconds, ours.peakMegabytes / mpv.peakMegabytes);
}

//==============================================================================
// Playing a file this machine decodes slower than real time: a 4K 59.94 HEVC 10-bit clip.

juce::File makeHeavyVideo()
{
    const auto file = benchFolder().getChildFile ("hevc10-2160p5994.mp4");

    if (file.existsAsFile())
        return file;

    std::printf ("making %s ...\n", file.getFullPathName().toRawUTF8());
    const auto partial = file.withFileExtension ("partial.mp4");
    juce::ChildProcess process;
    const juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                      "-i", "testsrc2=size=3840x2160:rate=60000/1001", "-t", "12",
                                      "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                                      "-x265-params", "log-level=error", "-f", "mp4", partial.getFullPathName() };

    if (! process.start (command, 0) || ! process.waitForProcessToFinish (3600 * 1000) || process.getExitCode() != 0)
        return {};

    partial.moveFileTo (file);
    return file;
}

/** What a picture that cannot keep up looks like, sampled every 10 ms once the first second of
    play is over: distinct pictures a second, and frames between the shown picture and the frame
    the clock is on. */
struct HeavyFigures
{
    double picturesPerSecond = 0.0;
    double medianBehind = 0.0;
    double worstBehind = 0.0;
    double onFramePercent = 0.0;
    double worstBehindFirstSecond = std::nan ("");   // the player's own, sampled from the start
};

HeavyFigures heavyFigures (const std::vector<std::pair<double, double>>& samples, double frameRate, double seconds)
{
    HeavyFigures figures;
    std::vector<double> behind;
    auto last = std::nan ("");
    int changes = 0, onFrame = 0;

    for (const auto& [clock, shown] : samples)
    {
        if (! std::isfinite (shown))
            continue;

        if (shown != last)
            ++changes;

        last = shown;
        const auto frames = std::floor (clock * frameRate + 1.0e-6) - std::floor (shown * frameRate + 1.0e-6);
        behind.push_back (frames);
        onFrame += frames == 0.0 ? 1 : 0;
    }

    figures.picturesPerSecond = changes / seconds;
    figures.medianBehind = percentile (behind, 0.5);
    figures.worstBehind = behind.empty() ? 0.0 : *std::max_element (behind.begin(), behind.end());
    figures.onFramePercent = behind.empty() ? 0.0 : 100.0 * onFrame / (double) behind.size();
    return figures;
}

constexpr double heavyFrom = 2.0, heavyParked = 3.0, heavySettle = 1.0, heavySeconds = 8.0;

/** Played parkedSeconds after the locate: 3 s, the frames around the playhead all decoded
    meanwhile; half a second, those after it decoded (a host playing right after a locate); or
    1.2 s, the decoder on its way back from the keyframe for the frames before the playhead. */
HeavyFigures ourHeavy (const juce::File& file, double parkedSeconds)
{
    auto player = pausedPlayerAtEditorSize (file);
    auto& pictures = player->pictureSource();
    player->seek (heavyFrom);

    while (std::abs (pictures.current().time - heavyFrom) > 0.02)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // Parked a moment, as a host is between a locate and play: the frames around the
    // playhead are decoded meanwhile.
    std::this_thread::sleep_for (std::chrono::duration<double> (parkedSeconds));
    player->setRate (1.0);
    const auto start = Clock::now();
    std::vector<std::pair<double, double>> samples, firstSecond;

    while (since (start) < heavySettle + heavySeconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto shown = pictures.current().time;
        (since (start) >= heavySettle ? samples : firstSecond).emplace_back (player->currentTime(), shown);
    }

    auto figures = heavyFigures (samples, player->frameRate(), heavySeconds);
    figures.worstBehindFirstSecond = heavyFigures (firstSecond, player->frameRate(), heavySettle).worstBehind;
    return figures;
}

/** mpv with its frame dropping on, timed against the system clock from the moment it resumes. */
HeavyFigures mpvHeavy (const juce::File& file, double frameRate)
{
    Mpv mpv (file.getFullPathName(), { "--framedrop=decoder+vo" });

    if (! mpv.connected() || ! mpv.waitFor ("playback-restart"))
        return {};

    mpv.seekExact (heavyFrom);
    mpv.waitFor ("playback-restart");
    std::this_thread::sleep_for (std::chrono::duration<double> (heavyParked));
    mpv.send (R"({"command":["set_property","pause",false]})");

    // mpv's clock starts when it has resumed, which its answers show only as the picture
    // moving on: the clock is taken to start at the first look that sees a later picture.
    auto start = Clock::now();
    const auto resumed = start;

    while (! (mpv.property ("time-pos") > heavyFrom + 0.001) && since (resumed) < 10.0)
        start = Clock::now();

    std::vector<std::pair<double, double>> samples;

    while (since (start) < heavySettle + heavySeconds)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const auto clock = heavyFrom + 1.0 / frameRate + since (start);
        const auto shown = mpv.property ("time-pos");

        if (since (start) >= heavySettle)
            samples.emplace_back (clock, shown);
    }

    return heavyFigures (samples, frameRate, heavySeconds);
}

void compareHeavy()
{
    const auto file = makeHeavyVideo();

    if (! file.existsAsFile())
    {
        std::printf ("could not make the heavy video\n");
        return;
    }

    std::printf ("\nPlaying 4K 59.94 HEVC 10-bit at 1x from %.0f s, slower to decode than real time here "
                 "(sampled every 10 ms after the first second)\n", heavyFrom);
    std::printf ("  %-22s %12s %16s %15s %12s %22s\n", "", "pictures/s", "frames behind:", "median  worst", "on frame %",
                 "worst in the 1st s");
    const auto print = [] (const char* name, const HeavyFigures& f)
    {
        std::printf ("  %-22s %12.1f %16s %6.0f %6.0f %12.1f %22.0f\n", name, f.picturesPerSecond, "", f.medianBehind,
                     f.worstBehind, f.onFramePercent, f.worstBehindFirstSecond);
    };

    const auto mine = ourHeavy (file, heavyParked);
    print ("player, 3 s parked", mine);
    print ("player, 0.5 s parked", ourHeavy (file, 0.5));
    print ("player, 1.2 s parked", ourHeavy (file, 1.2));
    const auto theirs = mpvHeavy (file, 60000.0 / 1001.0);
    print ("mpv, frames dropped", theirs);
    std::printf ("  ratios: pictures/s / mpv %.2f, worst behind / mpv %.2f\n",
                 mine.picturesPerSecond / std::max (0.001, theirs.picturesPerSecond),
                 mine.worstBehind / std::max (1.0, theirs.worstBehind));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--play") == 0)
        return playChild (argv[2], std::atof (argv[3]));

    std::setvbuf (stdout, nullptr, _IOLBF, 0);   // each line as it comes, also into a file
    const auto seconds = argc > 1 ? std::max (5.0, std::atof (argv[1])) : 60.0;
    const juce::String parts = argc > 2 ? argv[2] : "play,busy,seek,step,drag,load,heavy";

    if (parts == "heavy")
    {
        compareHeavy();
        return 0;
    }

    const auto playFile = makeVideo ("h264-1080p25-g50", 50, seconds);
    const auto longGopFile = makeVideo ("h264-1080p25-g250", 250, 30.0);
    const auto shortGopFile = makeVideo ("h264-1080p25-g50", 50, 30.0);

    if (! playFile.existsAsFile() || ! longGopFile.existsAsFile() || ! shortGopFile.existsAsFile())
    {
        std::printf ("could not make the test videos\n");
        return 1;
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto path = playFile.getFullPathName().toStdString();

    if (parts.contains ("play"))
        comparePlaying (self, path, seconds, false);

    if (parts.contains ("busy"))
        comparePlaying (self, path, seconds, true);

    if (parts.contains ("seek"))
    for (const auto& file : { shortGopFile, longGopFile })
    {
        std::printf ("\nStopped exact seeks, %s (milliseconds)\n", file.getFileName().toRawUTF8());
        const auto mine = ourSeeks (file);
        const auto theirs = mpvSeeks (file, 30.0);
        const auto bare = bareDecoderSeeks (file);
        std::printf ("  player   median %7.1f  p95 %7.1f   cached median %6.2f  p95 %6.2f\n", mine.median * 1e3,
                     mine.p95 * 1e3, mine.cachedMedian * 1e3, mine.cachedP95 * 1e3);
        std::printf ("  mpv      median %7.1f  p95 %7.1f\n", theirs.median * 1e3, theirs.p95 * 1e3);
        std::printf ("  libavcodec alone, decoding from the keyframe: median %7.1f  p95 %7.1f   (player / it %.2f)\n",
                     bare.median * 1e3, bare.p95 * 1e3, mine.median / bare.median);
        std::printf ("  ratios: median / mpv %.2f (target <= 0.7), cached / uncached median %.3f (target <= 0.1)\n",
                     mine.median / theirs.median, mine.cachedMedian / mine.median);
    }

    // How far the decoder itself can go: libavcodec alone with other thread counts, and with
    // the stream ended right after the target, against mpv in the same run.
    if (parts.contains ("floor"))
    for (const auto& file : { shortGopFile, longGopFile })
    {
        std::printf ("\nlibavcodec alone, exact seeks from the keyframe, %s (milliseconds)\n", file.getFileName().toRawUTF8());
        const auto theirs = mpvSeeks (file, 30.0);
        const auto automatic = bareDecoderSeeks (file);
        std::printf ("  mpv                              median %7.1f\n", theirs.median * 1e3);

        const struct { const char* name; int threads; bool drain; } variants[] {
            { "threads chosen by libavcodec", 0, false }, { "one thread", 1, false }, { "six threads", 6, false },
            { "chosen, drained at the target", 0, true }, { "six, drained at the target", 6, true }
        };

        for (const auto& variant : variants)
        {
            const auto figures = variant.threads == 0 && ! variant.drain ? automatic
                                                                         : bareDecoderSeeks (file, variant.threads, variant.drain);
            std::printf ("  %-32s median %7.1f  p95 %7.1f   / chosen %.2f   / mpv %.2f\n", variant.name, figures.median * 1e3,
                         figures.p95 * 1e3, figures.median / automatic.median, figures.median / theirs.median);
        }
    }

    if (parts.contains ("step"))
    for (const auto& file : { shortGopFile, longGopFile })
    {
        std::printf ("\nOne-frame steps while parked, %s (milliseconds; 900 x 506 pictures)\n", file.getFileName().toRawUTF8());
        const auto mine = ourSteps (file);
        const auto theirs = mpvSteps (file, 30.0);
        std::printf ("  player   back median %6.1f  p95 %6.1f   on median %6.1f  p95 %6.1f   (targets <= 5, <= 15)\n",
                     mine.backMedian * 1e3, mine.backP95 * 1e3, mine.onMedian * 1e3, mine.onP95 * 1e3);
        std::printf ("  mpv      back median %6.1f  p95 %6.1f   (frame-back-step)\n", theirs.backMedian * 1e3, theirs.backP95 * 1e3);
        std::printf ("  ratios: back median / mpv %.3f\n", mine.backMedian / theirs.backMedian);
    }

    if (parts.contains ("drag"))
    for (const auto& file : { shortGopFile, longGopFile })
    {
        std::printf ("\nDragging while stopped, 2 s sweeps, a move every 16 to 33 ms, %s\n", file.getFileName().toRawUTF8());
        compareDrags (file);
    }

    if (parts.contains ("step") || parts.contains ("drag"))
        std::printf ("\nPeak resident memory of this process so far: %.0f MB\n", peakResidentMegabytes());

    if (parts.contains ("heavy"))
        compareHeavy();

    if (! parts.contains ("load"))
        return 0;

    std::printf ("\nLoad to first picture, 1080p (milliseconds, median of 7)\n");
    const auto myLoad = ourFirstPicture (shortGopFile);
    const auto theirLoad = mpvFirstPicture (shortGopFile);
    std::printf ("  player %.1f   mpv %.1f   ratio %.2f (target <= 1)\n", myLoad * 1e3, theirLoad * 1e3, myLoad / theirLoad);
    return 0;
}
