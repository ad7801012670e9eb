/*
 * Runs the demo host executable as a child process, the way a user would from a shell, and checks
 * how it exits and what it writes. runDemoHost copies the environment (optionally without
 * DISPLAY), sends stdout to a temporary file and stderr through a pipe, and returns both with the
 * exit code or signal. The tests cover refused input (a non-zero exit and one stderr line naming
 * the problem), a screenshot of the editor whose middle must be lit, spotting a drop-frame reel to
 * its timecode, finding cuts and exporting them as MIDI and CSV markers, and exporting the movie
 * with the score. Clips and reels are made by ffmpeg under a shared temporary folder, and the reel
 * is only made when it is missing.
 */
#include "HostedPlayback.h"

#include "../support/ShotsReel.h"
#include "../export/ExportChecks.h"
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, copied for the child so that one variable can be left out.
extern char** environ;

namespace
{
const juce::File demoHost { TESSARINE_DEMO_HOST };
const juce::File bundle { TESSARINE_VST3_BUNDLE };
const juce::File screenshotFolder { TESSARINE_SCREENSHOT_FOLDER };

// When the spawn fails, started stays false. When the child neither exits nor is killed by a
// signal, exitCode stays -1 and signal stays 0.
struct Run
{
    bool started = false;
    int exitCode = -1;     // when it exited
    int signal = 0;        // when a signal ended it
    std::string errors;    // all it wrote to stderr
    std::string output;    // all it wrote to stdout
};

/** Runs the demo host with arguments, as a user runs it from a shell (with or without the X
    display), and waits for it to end. */
Run runDemoHost (const std::vector<std::string>& arguments, bool withDisplay = true)
{
    Run run;
    int pipeEnds[2];

    // Without a pipe nothing is spawned, and the caller sees started == false.
    if (pipe (pipeEnds) != 0)
        return run;

    std::vector<std::string> environment;

    // Only entries starting with exactly "DISPLAY=" are dropped, so a variable such as
    // WAYLAND_DISPLAY is still passed on.
    for (auto** variable = environ; *variable != nullptr; ++variable)
        if (withDisplay || std::strncmp (*variable, "DISPLAY=", 8) != 0)
            environment.emplace_back (*variable);

    const auto program = demoHost.getFullPathName().toStdString();
    // posix_spawn takes non-const char pointers. These point into program and arguments, which
    // outlive the spawn call.
    std::vector<char*> argv { const_cast<char*> (program.c_str()) };

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    std::vector<char*> envp;

    // Each pointer is into a string in environment, which must not change until posix_spawn has
    // returned.
    for (auto& variable : environment)
        envp.push_back (variable.data());

    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto outputFile = juce::File::createTempFile (".out");
    const auto outputPath = outputFile.getFullPathName().toStdString();
    // stdout goes to a file, so only the stderr pipe has to be drained. The child therefore cannot
    // stall on a full stdout pipe while this loop reads stderr.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    // After dup2 the child closes both original pipe ends, keeping only its stderr copy of the
    // write end.
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);

    pid_t child = 0;
    run.started = posix_spawn (&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    // The parent closes its write end so that read returns 0 once the child closes stderr. Without
    // this, the loop below would never see end of file.
    close (pipeEnds[1]);

    char buffer[4096];

    // Reads until end of file, retrying reads cut short by a signal and stopping on any other
    // error.
    for (ssize_t got; run.started && (got = read (pipeEnds[0], buffer, sizeof (buffer))) != 0;)
        if (got > 0)
            run.errors.append (buffer, (size_t) got);
        else if (errno != EINTR)
            break;

    close (pipeEnds[0]);

    if (! run.started)
        return run;

    int status = 0;

    // Retries waitpid when a signal interrupts it.
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        run.signal = WTERMSIG (status);

    // stdout is read only after the child has ended, so the file holds everything it wrote. The
    // file is deleted afterwards.
    run.output = outputFile.loadFileAsString().toStdString();
    outputFile.deleteFile();
    return run;
}

juce::File clipFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-host-fixtures");
}

juce::File playableClip()
{
    juce::String error;
    // Longer than the test plays it: after its end the editor shows no picture.
    const auto clip = HostedPlayback::makeClip (clipFolder(), { 640, 360, 25, 1, 20.0, true }, error);
    EXPECT_TRUE (clip.existsAsFile()) << error.toStdString();
    return clip;
}

/** A sound-only .mp4 made by the ffmpeg command; File() when ffmpeg fails. */
juce::File soundOnlyFile (const juce::File& folder)
{
    const auto file = folder.getChildFile ("sound-only.mp4");
    juce::ChildProcess ffmpeg;

    // lavfi's sine source for 1 s, encoded as AAC into an .mp4 with no video stream. A failure to
    // start, a run past 60 s or a non-zero exit all give File().
    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1",
                                            "-c:a", "aac", file.getFullPathName() },
                        0)
        || ! ffmpeg.waitForProcessToFinish (60000) || ffmpeg.getExitCode() != 0)
        return {};

    return file;
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace

TEST (DemoHost, RefusesBadInputWithOneLineNamingTheProblem)
{
    const TempFolder temp;
    const auto clip = playableClip();
    ASSERT_TRUE (clip.existsAsFile());

    const auto empty = temp.write ("empty.mp4", {});
    const auto text = temp.write ("notes.mp4", "these are notes, not a video\n");
    const auto soundOnly = soundOnlyFile (temp.get());
    ASSERT_TRUE (soundOnly.existsAsFile());
    const auto folder = temp.get().getChildFile ("x.mov");
    const auto emptyBundle = temp.get().getChildFile ("Empty.vst3");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (emptyBundle.createDirectory());

    const auto missingBundle = temp.get().getChildFile ("Missing.vst3");
    const auto missingVideo = temp.get().getChildFile ("missing.mov");

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        bool withDisplay;
        std::vector<std::string> named;   // all in the line
    };

    // The screenshot case gives no --plugin, so the only fault left to name is --after. In the
    // last case the text file notes.mp4 is passed as the score, so the message must name it.
    const std::vector<Case> cases {
        { "a missing bundle", { "--plugin", path (missingBundle) }, true, { "no plug-in bundle", path (missingBundle) } },
        { "a folder that holds no plug-in", { "--plugin", path (emptyBundle) }, true, { "could not load", path (emptyBundle) } },
        { "a missing video", { "--plugin", path (bundle), "--video", path (missingVideo) }, true, { "no video file", path (missingVideo) } },
        { "a zero-byte video", { "--plugin", path (bundle), "--video", path (empty) }, true, { "empty", path (empty) } },
        { "a text file named .mp4", { "--plugin", path (bundle), "--video", path (text) }, true, { "FFmpeg cannot read", path (text) } },
        { "a file with sound and no picture", { "--plugin", path (bundle), "--video", path (soundOnly) }, true, { "no video stream", path (soundOnly) } },
        { "a folder named .mov", { "--plugin", path (bundle), "--video", path (folder) }, true, { "is a folder", path (folder) } },
        { "no X display", { "--plugin", path (bundle), "--video", path (clip) }, false, { "DISPLAY is not set" } },
        { "an unknown option", { "--plugin", path (bundle), "--loop" }, true, { "--loop" } },
        { "spotting without a video", { "--plugin", path (bundle), "--spot" }, true, { "--spot", "--video" } },
        { "a screenshot delay that is no number", { "--screenshot", path (temp.get().getChildFile ("x.png")), "--after", "soon" }, true, { "--after", "soon" } },
        { "a hit that is no timecode", { "--plugin", path (bundle), "--video", path (clip), "--hit", "soon=Door" }, true, { "--hit", "soon=Door" } },
        { "a hit without a video", { "--plugin", path (bundle), "--hit", "00:00:01:00" }, true, { "--hit", "--video" } },
        { "an export without a score", { "--plugin", path (bundle), "--video", path (clip), "--export-movie", path (temp.get().getChildFile ("m.mov")) }, true, { "--export-movie", "--score" } },
        { "a score start that is no number", { "--plugin", path (bundle), "--video", path (clip), "--export-movie", path (temp.get().getChildFile ("m.mov")), "--score", path (text), "--score-start", "1:00" }, true, { "--score-start", "1:00" } },
        { "an unreadable score", { "--plugin", path (bundle), "--video", path (clip), "--export-movie", path (temp.get().getChildFile ("m.mov")), "--score", path (text) }, true, { "notes.mp4", "cannot be read" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runDemoHost (c.arguments, c.withDisplay);
        ASSERT_TRUE (run.started);

        EXPECT_EQ (run.signal, 0) << "ended by signal " << run.signal;
        EXPECT_NE (run.exitCode, 0);
        // A non-zero code that is not -1 means the host exited by itself rather than never being
        // waited for.
        EXPECT_NE (run.exitCode, -1);

        // Checked first, so that size() - 1 below cannot wrap around on an empty string.
        ASSERT_FALSE (run.errors.empty());
        // The first newline must be the last character, so stderr is exactly one line ending in a
        // newline.
        EXPECT_EQ (run.errors.find ('\n'), run.errors.size() - 1) << "not one line:\n" << run.errors;

        for (const auto& word : c.named)
            EXPECT_NE (run.errors.find (word), std::string::npos) << "\"" << word << "\" not in: " << run.errors;
    }
}

TEST (DemoHost, PlaysAClipAndSavesAScreenshotOfTheEditorShowingIt)
{
    const auto clip = playableClip();
    ASSERT_TRUE (clip.existsAsFile());
    ASSERT_TRUE (screenshotFolder.createDirectory());

    const auto png = screenshotFolder.getChildFile ("demo-host.png");
    // Deleting the old picture first keeps a stale screenshot from passing.
    png.deleteFile();

    const auto run = runDemoHost ({ "--plugin", path (bundle), "--video", path (clip), "--screenshot", path (png), "--after", "4" });
    std::cout << "[ screenshot ] " << path (png) << std::endl;
    ASSERT_TRUE (run.started);
    EXPECT_EQ (run.signal, 0);
    EXPECT_EQ (run.exitCode, 0) << run.errors;

    const auto shot = juce::PNGImageFormat::loadFrom (png);
    ASSERT_TRUE (shot.isValid()) << "no picture in " << path (png);

    // The window is at least the editor's smallest size over the transport bar.
    EXPECT_GE (shot.getWidth(), 840);
    EXPECT_GE (shot.getHeight(), 400);

    // The middle of the window lies in the editor's picture, whatever its size: the moving
    // colour pattern lights most of it, an editor without a picture leaves it dark.
    const auto middle = shot.getBounds().reduced (shot.getWidth() / 3, shot.getHeight() / 3);
    EXPECT_GE (HostedPlayback::litShare (shot, middle), 0.25) << "the picture area stayed black";
}

TEST (DemoHost, SpotsADropFrameReelToItsTimecodeAndReportsWhatItShows)
{
    // A reel whose timecode starts at 01:00:00;00, drop-frame at 29.97 fps.
    const auto reel = clipFolder().getChildFile ("reel-df-0100.mov");

    // The reel is kept in clipFolder() and only made when missing, so later runs reuse it.
    if (! reel.existsAsFile())
    {
        clipFolder().createDirectory();
        juce::ChildProcess ffmpeg;
        // testsrc2 at 30000/1001 fps for 8 s, with the container's timecode set to start at
        // drop-frame 01:00:00;00.
        ASSERT_TRUE (ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                       "testsrc2=size=320x180:rate=30000/1001", "-t", "8", "-c:v", "libx264",
                                                       "-pix_fmt", "yuv420p", "-timecode", "01:00:00;00", reel.getFullPathName() },
                                   0));
        ASSERT_TRUE (ffmpeg.waitForProcessToFinish (60000));
        ASSERT_EQ (ffmpeg.getExitCode(), 0u);
    }

    const auto run = runDemoHost ({ "--plugin", path (bundle), "--video", path (reel), "--spot", "--report", "--quit-after", "3.6" });
    ASSERT_TRUE (run.started);
    EXPECT_EQ (run.signal, 0);
    EXPECT_EQ (run.exitCode, 0) << run.errors;

    // 01:00:00;00 drop-frame is frame 107892, host time 3599.9964 s: the host plays from there,
    // the picture on the host's time, the readout counting drop-frame from 01:00:00;00.
    const auto spotted = 107892.0 * 1001.0 / 30000.0;
    // Each report line must be six space-separated words: "host", its time, "video", its time,
    // "readout", and the timecode.
    const auto lines = juce::StringArray::fromLines (juce::String (run.output).trim());
    ASSERT_GE (lines.size(), 2) << run.output;

    for (const auto& line : lines)
    {
        SCOPED_TRACE (line);
        const auto words = juce::StringArray::fromTokens (line, " ", "");
        ASSERT_EQ (words.size(), 6);
        ASSERT_EQ (words[0], "host");
        ASSERT_EQ (words[2], "video");
        ASSERT_EQ (words[4], "readout");

        const auto host = words[1].getDoubleValue();
        const auto video = words[3].getDoubleValue();
        const auto& readout = words[5];

        EXPECT_GE (host, spotted);
        // The video time is the host time minus the spotted start, within 0.1 s.
        EXPECT_NEAR (host - spotted, video, 0.1);
        EXPECT_TRUE (readout.matchesWildcard ("01:00:0?;??", false));
        // Characters 6–7 are the seconds field. For example, video 2.4 s must show 01:00:02;xx.
        // With --quit-after 3.6, the single "?" in the pattern is enough for that digit.
        EXPECT_EQ (readout.substring (6, 8).getIntValue(), (int) std::floor (video));
    }
}

TEST (DemoHost, FindsTheCutsOfAReelAndWritesThemAsMarkersADawReads)
{
    const auto reel = ShotsReel::make (clipFolder());
    ASSERT_TRUE (reel.existsAsFile());
    const TempFolder temp;
    const auto mid = temp.get().getChildFile ("cuts.mid");
    const auto csv = temp.get().getChildFile ("cuts.csv");

    // The host runs once per marker format. Its stdout must be the same both times, whatever the
    // file's extension.
    for (const auto& markers : { mid, csv })
    {
        const auto run = runDemoHost ({ "--plugin", path (bundle), "--video", path (reel), "--find-cuts", "--export-markers", path (markers) });
        ASSERT_TRUE (run.started);
        EXPECT_EQ (run.signal, 0);
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        // One line a cut, its frame and timecode (the reel has none of its own: 25 fps from 0).
        EXPECT_EQ (run.output, "50 00:00:02:00\n100 00:00:04:00\n225 00:00:09:00\n275 00:00:11:00\n350 00:00:14:00\ncuts: 5\n");
    }

    // Read back as a DAW reads it: every marker at its cut's host time within a millisecond.
    juce::FileInputStream in (mid);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    file.convertTimestampTicksToSeconds();
    std::vector<double> times;

    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* event : *file.getTrack (t))
            if (event->message.isTextMetaEvent() && event->message.getMetaEventType() == 6)
                times.push_back (event->message.getTimeStamp());

    ASSERT_EQ (times.size(), ShotsReel::hardCuts.size());

    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR (times[i], (double) ShotsReel::hardCuts[i] / 25.0, 0.001);

    const auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trimEnd());
    // The header plus one row per cut gives six lines. The first row shows the seconds with six
    // decimals and an empty name.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], "timecode,host seconds,kind,name");
    EXPECT_EQ (lines[1], "00:00:02:00,2.000000,cut,");
}

TEST (DemoHost, ExportsTheVideoWithTheScoreWhereTheHostPlayedIt)
{
    const TempFolder temp;
    const auto clip = playableClip();
    ASSERT_TRUE (clip.existsAsFile());

    // The demo host puts the video's start at host time 0, so a host time is a video time.
    const ExportChecks::Bounce bounce { ".wav", "pcm_s24le", 48000, 6.0, 1.337 };
    const auto score = ExportChecks::makeBounce (bounce);
    ASSERT_TRUE (score.existsAsFile());

    struct Case
    {
        const char* movie;
        // When empty, the host takes the bounce's Broadcast WAV time reference of 1.337 s.
        std::vector<std::string> start;   // --score-start, or nothing for the bounce's own time
        double hostStart;
        double tolerance;
    };

    // The .mp4 case gets a 1 ms tolerance, the .mov case 0.1 ms. A 6 s bounce starting at 1.337 s
    // or 2.5 s ends well inside the clip, so every click must be found.
    const std::vector<Case> cases {
        { "own-time.mp4", {}, 1.337, 0.001 },
        { "typed.mov", { "--score-start", "2.5" }, 2.5, 0.0001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.movie);
        const auto movie = temp.get().getChildFile (c.movie);
        std::vector<std::string> arguments { "--plugin", path (bundle), "--video", path (clip), "--export-movie", path (movie),
                                             "--score", path (score) };
        // --score-start goes after --score only when the case gives it.
        arguments.insert (arguments.end(), c.start.begin(), c.start.end());

        const auto run = runDemoHost (arguments);
        ASSERT_TRUE (run.started);
        EXPECT_EQ (run.signal, 0);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        ASSERT_TRUE (movie.existsAsFile());

        EXPECT_EQ (ExportChecks::pictureMd5 (movie), ExportChecks::pictureMd5 (clip));
        EXPECT_NEAR (ExportChecks::secondsOf (movie, ""), ExportChecks::secondsOf (clip, "v:0"), 0.001);

        const auto found = ExportChecks::clicksIn (movie, 0, 48000);
        const auto times = ExportChecks::clickTimes (bounce.seconds);
        ASSERT_EQ (found.size(), times.size());

        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR (found[i], times[i] + c.hostStart, c.tolerance) << "click " << i;
    }
}
