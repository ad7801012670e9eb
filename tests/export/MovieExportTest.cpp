/*
 * Tests MovieExport::run and MovieExportJob against fixture videos and click bounces that the
 * ffmpeg command makes. The first test walks a table of cases that vary the bounce's format, time
 * reference, lock point, typed start, container and kept sound. For each case it checks that the
 * written movie copies the source's picture packets and length, puts every score click where the
 * host timeline places it, and matches the bounce sample for sample in .mov. The other tests drive
 * failures: bad paths and unreadable bounces, a file-size limit that makes writes fail part way,
 * and a cancel from another thread. Each failure must end with no movie and no stray file in the
 * temporary folder.
 */
#include "export/MovieExport.h"
#include "export/MovieExportJob.h"

#include "ExportChecks.h"
#include "engine/ffmpeg/MediaFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <sys/resource.h>

using ExportChecks::Bounce;

namespace
{
// Six seconds of picture at 25 fps with B-frames (so its first decode time lies below 0), and
// sound of its own: clicks every half second from 0.25 s, as AAC or as PCM.
const MediaFixtures::Video withAac { "export-aac", ".mov", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "aac", 48000, 6.0 };
const MediaFixtures::Video withPcm { "export-pcm", ".mov", "-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p", 25, 1, "pcm", 44100, 6.0 };

constexpr double videoLength = 6.0;

// Records a non-fatal failure when the fixture is missing but still returns the file, so the
// caller's ASSERT on existsAsFile ends the case.
juce::File video (const MediaFixtures::Video& v)
{
    const auto file = MediaFixtures::make (v);
    EXPECT_TRUE (file.existsAsFile()) << "ffmpeg could not make " << v.name;
    return file;
}

// Same pattern as video(): the failure is recorded here and the caller's ASSERT stops the case.
juce::File bounce (const Bounce& b)
{
    const auto file = ExportChecks::makeBounce (b);
    EXPECT_TRUE (file.existsAsFile()) << "ffmpeg could not make a bounce";
    return file;
}

/** Where each of a bounce's clicks lands in the video, given its start on the host's timeline:
    the clicks that fall inside the picture. */
std::vector<double> expectedClicks (const Bounce& b, double hostStart, const LockAnchor& lock)
{
    // Each bounce click is shifted by videoTimeOf(hostStart, lock), the bounce's start in video
    // time. A shifted click that is negative, or that starts in the last 10 ms of the 6 s picture,
    // is not expected, because it falls outside the movie's sound.
    std::vector<double> times;

    for (const auto t : ExportChecks::clickTimes (b.seconds))
    {
        const auto inVideo = t + MovieExport::videoTimeOf (hostStart, lock);

        if (inVideo >= 0.0 && inVideo < videoLength - 0.01)
            times.push_back (inVideo);
    }

    return times;
}

void expectClicksAt (const std::vector<double>& expected, const std::vector<double>& found, double tolerance)
{
    // ASSERT rather than EXPECT, so that mismatched counts stop here before the loop indexes past
    // the shorter vector.
    ASSERT_EQ (found.size(), expected.size()) << "clicks found where none belong, or missing";

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (found[i], expected[i], tolerance) << "click " << i;
}

/** PCM: every sample of the score's track is the bounce's, moved by exactly the lead. */
void expectSampleExact (const juce::File& movie, const juce::File& bounceFile, double leadSeconds)
{
    int channels = 0, rate = 0, bounceChannels = 0, bounceRate = 0;
    const auto out = ExportChecks::soundSamples (movie, 0, channels, rate);
    const auto in = ExportChecks::soundSamples (bounceFile, 0, bounceChannels, bounceRate);
    ASSERT_EQ (rate, bounceRate);
    ASSERT_EQ (channels, bounceChannels);
    ASSERT_GT (channels, 0);

    // The lead is whole frames, rounded: for example 0.5 s at 48000 Hz gives 24000. Output frame f
    // must equal bounce frame f - lead, and frames that map before the bounce's start or past its
    // end must be zero. A negative lead therefore drops the bounce's opening frames.
    const auto lead = std::llround (leadSeconds * rate);
    const auto frames = (int64_t) out.size() / channels;
    // At 48 kHz the picture's 6 s is 288000 frames, so the score track must neither stop early nor
    // run past the picture.
    EXPECT_EQ (frames, std::llround (videoLength * rate)) << "the sound is not as long as the picture";

    int64_t wrong = 0, firstWrong = -1;

    for (int64_t f = 0; f < frames; ++f)
    {
        const auto from = f - lead;
        const auto belongs = from >= 0 && from < (int64_t) in.size() / channels;

        for (int c = 0; c < channels; ++c)
        {
            const auto expected = belongs ? in[(size_t) (from * channels + c)] : 0;

            // The counter goes up once per wrong sample, not per frame. The post-increment test
            // keeps firstWrong at the earliest wrong frame only.
            if (out[(size_t) (f * channels + c)] != expected && wrong++ == 0)
                firstWrong = f;
        }
    }

    EXPECT_EQ (wrong, 0) << "first wrong sample frame " << firstWrong;
}

// One export scenario. The score's format and time reference come from the Bounce, and the
// extension picks the container.
struct Case
{
    const char* what;
    const MediaFixtures::Video* source;
    Bounce score;
    const char* extension;
    LockAnchor lock;
    // When set, this is passed on as the request's typed start. In every case that sets it,
    // expectedHostStart equals it even when the bounce has a time reference.
    std::optional<double> typedStart;
    double expectedHostStart;   // where the bounce starts on the host's timeline
    // Maps to keptSoundTrack 0 (the video's first sound track) or -1 (none). When kept, the
    // video's sound is read back as the movie's sound track 1.
    bool keepSound;
};
} // namespace

TEST (MovieExport, TheScoreLandsWhereTheHostPlayedItUnderTheVideosOwnPicture)
{
    const TempFolder temp;

    // The lock point pairs host 10 s with the video's start, or host 20 s with video 2 s.
    const LockAnchor at10 { 10.0, 0.0 };
    const LockAnchor at20 { 20.0, 2.0 };

    // Without a typed start or time reference, expectedHostStart is the video's start on the host
    // timeline. That is 10.0 for at10, and 18.0 for at20 (host 20 s less video 2 s).
    const std::vector<Case> cases {
        { "PCM: a Broadcast WAV starting before the picture is cut off", &withAac, { ".wav", "pcm_s24le", 48000, 8.0, 9.35 }, ".mov", at10, {}, 9.35, false },
        { "PCM: a bounce without a time reference starts with the video", &withAac, { ".wav", "pcm_s16le", 44100, 3.0, -1.0 }, ".mov", at10, {}, 10.0, false },
        { "PCM: a lock point away from the video's start, a typed start, an AIFF, the video's own sound kept", &withAac, { ".aiff", "pcm_s24be", 48000, 5.0, -1.0 }, ".mov", at20, 19.0, 19.0, true },
        { "AAC: a Broadcast WAV starting after the picture leaves a gap of silence", &withAac, { ".wav", "pcm_s24le", 48000, 8.0, 11.337 }, ".mp4", at10, {}, 11.337, false },
        { "AAC: a typed start wins over the time reference", &withAac, { ".wav", "pcm_s16le", 48000, 4.0, 3.0 }, ".m4v", at10, 10.5, 10.5, false },
        { "AAC: a FLAC at 96 kHz, the video's PCM sound kept (encoded, as MPEG-4 takes no PCM)", &withPcm, { ".flac", "flac", 96000, 4.0, -1.0 }, ".mp4", at20, {}, 18.0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = video (*c.source);
        const auto score = bounce (c.score);
        ASSERT_TRUE (source.existsAsFile() && score.existsAsFile());

        MovieExport::Request request;
        request.video = source;
        request.score = score;
        request.destination = temp.get().getChildFile (juce::String ("movie") + c.extension);
        request.lock = c.lock;
        request.typedStart = c.typedStart;
        // Track 0 of the written movie is always the score, which is why every click check reads
        // sound track 0.
        request.keptSoundTrack = c.keepSound ? 0 : -1;

        MovieExport::Control control;
        const auto outcome = MovieExport::run (request, control);
        ASSERT_EQ (outcome.status, MovieExport::Status::written) << outcome.message;
        const auto& movie = request.destination;

        // Equal packet MD5s show the picture stream was copied rather than re-encoded.
        EXPECT_EQ (ExportChecks::pictureMd5 (movie), ExportChecks::pictureMd5 (source)) << "the picture is not the video's own";
        EXPECT_NEAR (ExportChecks::secondsOf (movie, ""), ExportChecks::secondsOf (source, "v:0"), 0.001);

        // Only the .mov cases are checked sample by sample, and they get the 0.1 ms click
        // tolerance. The .mp4 and .m4v cases get 1 ms, since their score sound is AAC (the last
        // case's comment says MPEG-4 takes no PCM).
        const auto pcm = juce::String (c.extension) == ".mov";
        const auto lead = MovieExport::videoTimeOf (c.expectedHostStart, c.lock);

        if (pcm)
            expectSampleExact (movie, score, lead);

        // clicksIn resamples to 48 kHz mono whatever the track's own rate, so the 44.1 kHz and 96
        // kHz bounces are measured on the same grid.
        expectClicksAt (expectedClicks (c.score, c.expectedHostStart, c.lock), ExportChecks::clicksIn (movie, 0, 48000), pcm ? 0.0001 : 0.001);

        if (c.keepSound)
        {
            std::vector<double> own;

            // Rebuilds the fixture's own click times (from MediaFixtures::firstClick, every
            // clickSpacing) with the same 10 ms end margin as expectedClicks.
            for (auto t = MediaFixtures::firstClick; t < videoLength - 0.01; t += MediaFixtures::clickSpacing)
                own.push_back (t);

            expectClicksAt (own, ExportChecks::clicksIn (movie, 1, 48000), 0.001);
        }

        // Exactly one visible entry, the movie, must remain. The ".*" count catches leftover
        // temporary files, whose names begin with a dot. The movie is then deleted so the next
        // case starts from an empty folder.
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories + juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << "a temporary file was left";
        movie.deleteFile();
    }
}

TEST (MovieExport, AnExportThatCannotFinishLeavesNoFileAndSaysWhy)
{
    const TempFolder temp;
    const auto source = video (withAac);
    const auto score = bounce ({ ".wav", "pcm_s24le", 48000, 8.0, 9.35 });
    ASSERT_TRUE (source.existsAsFile() && score.existsAsFile());

    const auto aFile = temp.write ("notes.txt", "notes");
    const auto textAsWav = temp.write ("text.wav", "these are notes, not a bounce\n");
    const auto emptyWav = temp.write ("empty.wav", {});

    struct Failure
    {
        const char* what;
        juce::File score;
        juce::File destination;
        std::vector<const char*> said;   // all in the message
    };

    // "/proc/movie.mov" is a folder the process cannot create files in on Linux. The three folder
    // cases must each be reported before any writing starts.
    const std::vector<Failure> failures {
        { "a folder that is a file", score, aFile.getChildFile ("movie.mov"), { "folder", "cannot be written" } },
        { "a folder that does not exist", score, temp.get().getChildFile ("gone/movie.mov"), { "folder", "does not exist" } },
        { "a folder no one may write to", score, juce::File ("/proc/movie.mov"), { "folder", "cannot be written" } },
        { "a missing bounce", temp.get().getChildFile ("missing.wav"), temp.get().getChildFile ("movie.mov"), { "missing.wav", "cannot be read" } },
        { "text named .wav", textAsWav, temp.get().getChildFile ("movie.mov"), { "text.wav", "cannot be read" } },
        { "an empty bounce", emptyWav, temp.get().getChildFile ("movie.mp4"), { "empty.wav", "cannot be read" } },
        { "a video given as the bounce", source, temp.get().getChildFile ("movie.mov"), { "cannot be read" } },
        { "a name that is no movie", score, temp.get().getChildFile ("movie.avi"), { ".mov, .mp4 or .m4v" } },
    };

    // A recursive snapshot compared after all failures, so no run may leave any file or folder
    // anywhere under the temporary folder, temporary names included.
    const auto before = temp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);

    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.what);
        MovieExport::Request request;
        request.video = source;
        request.score = f.score;
        request.destination = f.destination;
        request.lock = { 10.0, 0.0 };

        MovieExport::Control control;
        const auto outcome = MovieExport::run (request, control);
        EXPECT_EQ (outcome.status, MovieExport::Status::failed);
        EXPECT_FALSE (f.destination.exists());
        EXPECT_FALSE (outcome.message.containsChar ('\n'));

        for (const auto* word : f.said)
            EXPECT_TRUE (outcome.message.contains (word)) << "\"" << word << "\" not in: " << outcome.message;
    }

    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no), before);
}

TEST (MovieExport, ADiskThatFillsUpHalfWayEndsWithNoRoomAndNoFile)
{
    const TempFolder temp;
    const auto source = video (withAac);
    const auto score = bounce ({ ".wav", "pcm_s24le", 48000, 8.0, 9.35 });
    ASSERT_TRUE (source.existsAsFile() && score.existsAsFile());

    MovieExport::Request request;
    request.video = source;
    request.score = score;
    request.destination = temp.get().getChildFile ("movie.mov");
    request.lock = { 10.0, 0.0 };

    // A limit on the size of the files this process writes fails the writes half way, as a
    // full disk does; the signal it would send is ignored, as the export writes from a thread.
    const auto limitedExport = [&request]
    {
        // Saves the current limit and SIGXFSZ handler so they can be restored after the export.
        rlimit old {};
        getrlimit (RLIMIT_FSIZE, &old);
        // SIGXFSZ's default action ends the process. Ignoring it makes a write past the limit fail
        // with an error that the export must report.
        const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit drops, to 600 KiB, and the hard limit is kept. That is why setting
        // the old limit back afterwards is allowed.
        limit.rlim_cur = 600 * 1024;
        setrlimit (RLIMIT_FSIZE, &limit);

        MovieExport::Control control;
        auto outcome = MovieExport::run (request, control);

        // The limit is restored before the signal handler, and both are restored before any EXPECT
        // runs, so the checks and later tests write normally.
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
        return outcome;
    };

    const auto outcome = limitedExport();
    EXPECT_EQ (outcome.status, MovieExport::Status::failed);
    EXPECT_TRUE (outcome.message.contains ("no room left")) << outcome.message;
    // Nothing may remain, neither the movie nor its temporary file.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

TEST (MovieExport, CancellingHalfWayOffTheCallingThreadLeavesNoFile)
{
    const TempFolder temp;
    const auto source = video (withAac);
    const auto score = bounce ({ ".wav", "pcm_s24le", 48000, 8.0, 9.35 });
    ASSERT_TRUE (source.existsAsFile() && score.existsAsFile());

    for (const auto* name : { "movie.mov", "movie.mp4" })
    {
        SCOPED_TRACE (name);
        MovieExport::Request request;
        request.video = source;
        request.score = score;
        request.destination = temp.get().getChildFile (name);
        request.lock = { 10.0, 0.0 };
        // Keeping the video's sound means both the .mov and .mp4 runs do more than copy the score
        // alone.
        request.keptSoundTrack = 0;

        // The export waits half way until the test has cancelled it.
        std::mutex lock;
        std::condition_variable changed;
        bool halfWay = false, cancelled = false;
        bool temporaryWhileRunning = false;

        MovieExportJob job;
        // Until progress reaches 0.5 the callback returns at once. The first call at or past 0.5
        // records whether exactly one hidden ".exporting" file exists and signals halfWay. Every
        // such call then blocks until cancelled is set, so the export cannot get beyond that point
        // before job.cancel() has been called.
        job.onProgress = [&] (double done)
        {
            if (done < 0.5)
                return;

            std::unique_lock<std::mutex> hold (lock);

            if (! halfWay)
            {
                temporaryWhileRunning = temp.get().getNumberOfChildFiles (juce::File::findFiles, ".*.exporting") == 1;
                halfWay = true;
                changed.notify_all();
            }

            changed.wait (hold, [&] { return cancelled; });
        };

        ASSERT_TRUE (job.start (request));
        // A second start while the first export runs must be refused, leaving only one export
        // writing.
        EXPECT_FALSE (job.start (request)) << "a second export started while one runs";

        {
            std::unique_lock<std::mutex> hold (lock);
            // The wait predicate guards against a notify that arrives before this thread starts
            // waiting.
            changed.wait (hold, [&] { return halfWay; });
            EXPECT_TRUE (job.isRunning());
            EXPECT_GE (job.progress(), 0.5);
            // cancel() is called before cancelled is set under the lock, so when the callback
            // wakes, the cancel request is already in place.
            job.cancel();
            cancelled = true;
            changed.notify_all();
        }

        // Only after waitForEnd may the folder be checked, since the temporary file is removed on
        // the job's thread.
        job.waitForEnd();
        // value_or turns a missing outcome into a default Outcome, so the status check fails
        // instead of the optional being dereferenced.
        const auto outcome = job.takeOutcome().value_or (MovieExport::Outcome {});
        EXPECT_EQ (outcome.status, MovieExport::Status::cancelled) << outcome.message;
        EXPECT_TRUE (temporaryWhileRunning) << "the movie was not written under a temporary name";
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
        // A second takeOutcome must be empty, because the first call takes the outcome.
        EXPECT_FALSE (job.takeOutcome().has_value()) << "the outcome is given once";
    }
}
