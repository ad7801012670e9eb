#include "support/SyncHarness.h"

#include "engine/PictureSource.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace SyncHarness
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr double searchWindowSeconds = 0.1;
constexpr double scoreAfterSeconds = 0.05;
constexpr float onsetLevel = 0.2f;
constexpr double pictureSettleSeconds = 1.0;
constexpr double scrubSettleSeconds = 0.15;
constexpr double tickSeconds = 1.0 / 60.0;
constexpr double boundaryToleranceSeconds = 0.001;

// A device starts a moment after it is asked to; the ticks before it see no blocks yet.
constexpr double deviceStartLeadSeconds = 0.05;
constexpr double deviceRestartLeadSeconds = 0.02;

// Small enough that converting a picture on every tick's look costs next to nothing.
constexpr int lookWidth = 64;
constexpr int lookHeight = 36;

Clock::duration toDuration (double seconds)
{
    return std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
}

//==============================================================================
/** One block as the host will deliver it: everything the truth needs is decided here, before
    the run. */
struct PlannedBlock
{
    int segment = 0;            // the device restarts (a new segment) at each re-prepare
    int64_t segmentSample = 0;  // the block's first device sample within its segment
    int size = 0;
    double rate = 0.0;
    int64_t hostSample = 0;     // host position the block is rendered for
    bool playing = false;
    bool muted = false;
    bool prepareBefore = false; // the host re-prepares the processor before this block
    double deviceSeconds = 0.0; // device time at the block's start, across segments
    size_t recordStart = 0;     // where its left channel goes in the recording
};

struct PictureReset
{
    double deviceSeconds = 0.0;
    double settleSeconds = 0.0;
};

struct Plan
{
    std::vector<PlannedBlock> blocks;
    std::vector<PictureReset> pictureResets;   // in time order
    std::vector<double> segmentRates;
    int segments = 1;
    int maxBlock = 1;
    size_t totalSamples = 0;
};

Plan makePlan (const Scenario& scenario)
{
    using Kind = TransportEvent::Kind;

    Plan plan;
    plan.pictureResets.push_back ({ 0.0, pictureSettleSeconds });
    plan.segmentRates.push_back (scenario.sampleRate);

    auto rate = scenario.sampleRate;
    int64_t position = 0;
    bool playing = false, muted = false, prepareBefore = false;
    int segment = 0;
    int64_t segmentSample = 0;
    double segmentSeconds = 0.0;
    size_t nextEvent = 0, blockCount = 0;
    const auto videoZeroHost = scenario.anchor.hostTime - scenario.anchor.videoTime;

    for (;;)
    {
        const auto now = segmentSeconds + (double) segmentSample / rate;

        if (now >= scenario.seconds - 1.0e-9)
            break;

        while (nextEvent < scenario.script.size() && scenario.script[nextEvent].at <= now + 1.0e-9)
        {
            const auto& event = scenario.script[nextEvent++];

            switch (event.kind)
            {
                case Kind::start:
                    position = std::llround (event.value * rate);
                    playing = true;
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;

                case Kind::stop:
                    playing = false;
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;

                case Kind::locate:
                    position = std::llround (event.value * rate);
                    // Where the host stands before its first block is the start, not a move.
                    if (now > 0.0)
                        plan.pictureResets.push_back ({ now, playing ? pictureSettleSeconds : scrubSettleSeconds });
                    break;

                case Kind::mute:
                    muted = true;
                    break;

                case Kind::unmute:
                    muted = false;
                    break;

                case Kind::prepare:
                    // The host's position in seconds carries on; in samples it rescales.
                    position = std::llround ((double) position * event.value / rate);
                    rate = event.value;
                    ++segment;
                    segmentSeconds = now;
                    segmentSample = 0;
                    prepareBefore = true;
                    plan.segmentRates.push_back (rate);
                    plan.pictureResets.push_back ({ now, pictureSettleSeconds });
                    break;
            }
        }

        PlannedBlock block;
        block.segment = segment;
        block.segmentSample = segmentSample;
        block.size = juce::jmax (1, scenario.blockSizes[blockCount++ % scenario.blockSizes.size()]);
        block.rate = rate;
        block.hostSample = position;
        block.playing = playing;
        block.muted = muted;
        block.prepareBefore = prepareBefore;
        block.deviceSeconds = now;
        block.recordStart = plan.totalSamples;
        plan.blocks.push_back (block);
        prepareBefore = false;

        // Playing into the video from before its start settles the picture anew.
        const auto zeroSample = (int64_t) std::ceil (videoZeroHost * rate - 1.0e-9);

        if (playing && position < zeroSample && position + block.size > zeroSample)
            plan.pictureResets.push_back ({ now + (double) (zeroSample - position) / rate, pictureSettleSeconds });

        plan.maxBlock = juce::jmax (plan.maxBlock, block.size);
        plan.totalSamples += (size_t) block.size;
        segmentSample += block.size;

        if (playing)
            position += block.size;
    }

    plan.segments = segment + 1;
    return plan;
}

//==============================================================================
class ModelPlayHead final : public juce::AudioPlayHead
{
public:
    int64_t samples = 0;
    double rate = 48000.0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setIsPlaying (playing);
        return info;
    }
};

struct Tick
{
    Clock::time_point at;
    int64_t block = -1;   // offline: the block being rendered
    double shown = 0.0;
    bool blank = true;
};

//==============================================================================
void scoreSound (const Scenario& scenario, const Plan& plan, const std::vector<float>& left,
                 double duration, Result& result)
{
    const auto& blocks = plan.blocks;
    const auto videoZeroHost = scenario.anchor.hostTime - scenario.anchor.videoTime;
    size_t first = 0;

    while (first < blocks.size())
    {
        if (! blocks[first].playing)
        {
            ++first;
            continue;
        }

        // A run: blocks that continue one another at one rate while playing.
        auto last = first;

        while (last + 1 < blocks.size())
        {
            const auto& a = blocks[last];
            const auto& b = blocks[last + 1];

            if (! b.playing || b.segment != a.segment || b.hostSample != a.hostSample + a.size)
                break;

            ++last;
        }

        const auto rate = blocks[first].rate;
        const auto runStart = blocks[first].hostSample;
        const auto runEnd = blocks[last].hostSample + blocks[last].size;
        const auto window = (int64_t) std::llround (searchWindowSeconds * rate);
        const auto settle = (int64_t) std::llround (scoreAfterSeconds * rate);

        std::vector<int64_t> resets { runStart };

        for (auto i = first + 1; i <= last; ++i)
            if (blocks[i - 1].muted && ! blocks[i].muted)
                resets.push_back (blocks[i].hostSample);

        const auto zeroSample = (int64_t) std::ceil (videoZeroHost * rate - 1.0e-9);

        if (zeroSample > runStart && zeroSample < runEnd)
            resets.push_back (zeroSample);

        std::sort (resets.begin(), resets.end());

        const auto blockAt = [&] (int64_t host)
        {
            auto lo = first, hi = last;

            while (lo < hi)
            {
                const auto mid = lo + (hi - lo + 1) / 2;

                if (blocks[mid].hostSample <= host)
                    lo = mid;
                else
                    hi = mid - 1;
            }

            return lo;
        };

        const auto heardThroughout = [&] (int64_t from, int64_t to)
        {
            for (auto i = blockAt (from); i <= last && blocks[i].hostSample < to; ++i)
                if (blocks[i].muted)
                    return false;

            return true;
        };

        const auto firstClick = (int64_t) std::ceil (((double) runStart / rate - videoZeroHost) / clickInterval - 1.0e-9);

        for (auto n = juce::jmax ((int64_t) 0, firstClick);; ++n)
        {
            const auto videoTime = (double) n * clickInterval;
            const auto hostSeconds = videoTime + videoZeroHost;
            const auto expected = (int64_t) std::llround (hostSeconds * rate);

            if (expected + window > runEnd || videoTime + searchWindowSeconds > duration)
                break;

            if (expected < runStart)
                continue;

            const auto reset = *std::prev (std::upper_bound (resets.begin(), resets.end(), expected));

            if (expected - reset < settle || ! heardThroughout (expected, expected + window))
                continue;

            const auto from = juce::jmax (runStart, expected - window);
            const auto base = blocks[first].recordStart;
            int64_t onset = -1;

            for (auto h = from; h < expected + window; ++h)
            {
                if (std::abs (left[base + (size_t) (h - runStart)]) > onsetLevel)
                {
                    onset = h;
                    break;
                }
            }

            Click click;
            click.hostSeconds = hostSeconds;
            click.found = onset >= 0;
            click.errorMs = click.found ? (double) (onset - expected) / rate * 1000.0 : 0.0;
            result.clicks.push_back (click);
        }

        first = last + 1;
    }

    std::vector<double> errors;

    for (const auto& click : result.clicks)
    {
        if (click.found)
            errors.push_back (click.errorMs);
        else
            ++result.missing;
    }

    result.found = (int) errors.size();

    if (! errors.empty())
    {
        std::sort (errors.begin(), errors.end());
        const auto middle = errors.size() / 2;
        result.errorMedianMs = errors.size() % 2 == 1 ? errors[middle] : 0.5 * (errors[middle - 1] + errors[middle]);

        for (const auto e : errors)
            result.errorMaxAbsMs = juce::jmax (result.errorMaxAbsMs, std::abs (e));
    }
}

void scorePicture (const Scenario& scenario, const Plan& plan, const std::vector<Tick>& ticks,
                   const std::vector<Clock::time_point>& segmentStarts, int segmentsStarted,
                   double fps, double duration, Result& result)
{
    const auto& blocks = plan.blocks;

    for (const auto& tick : ticks)
    {
        size_t index = 0;
        double intoBlock = 0.0;

        if (scenario.offline)
        {
            if (tick.block < 0 || (size_t) tick.block >= blocks.size())
                continue;

            index = (size_t) tick.block;
        }
        else
        {
            // The device sample being heard at the tick's system time.
            auto segment = segmentsStarted - 1;

            while (segment >= 0 && tick.at < segmentStarts[(size_t) segment])
                --segment;

            if (segment < 0)
                continue;

            const auto segmentRate = plan.segmentRates[(size_t) segment];

            const auto sample = std::chrono::duration<double> (tick.at - segmentStarts[(size_t) segment]).count()
                                * segmentRate * scenario.clockRatio;
            const auto after = std::upper_bound (blocks.begin(), blocks.end(), std::make_pair (segment, sample),
                                                 [] (const std::pair<int, double>& value, const PlannedBlock& b)
                                                 {
                                                     return value.first < b.segment
                                                            || (value.first == b.segment && value.second < (double) b.segmentSample);
                                                 });

            if (after == blocks.begin())
                continue;

            index = (size_t) std::distance (blocks.begin(), after) - 1;
            const auto& b = blocks[index];

            // Between segments the device is silent while the host re-prepares.
            if (b.segment != segment || sample >= (double) (b.segmentSample + b.size))
                continue;

            intoBlock = sample - (double) b.segmentSample;
        }

        const auto& b = blocks[index];
        const auto hostSeconds = ((double) b.hostSample + (b.playing ? intoBlock : 0.0)) / b.rate;
        const auto deviceSeconds = b.deviceSeconds + intoBlock / b.rate;
        const auto videoTime = hostSeconds - scenario.anchor.hostTime + scenario.anchor.videoTime;

        if (videoTime < 0.0 || videoTime > duration)
            continue;

        const auto reset = std::upper_bound (plan.pictureResets.begin(), plan.pictureResets.end(), deviceSeconds,
                                             [] (double value, const PictureReset& r) { return value < r.deviceSeconds; });

        if (reset != plan.pictureResets.begin())
        {
            const auto& latest = *std::prev (reset);

            if (deviceSeconds - latest.deviceSeconds < latest.settleSeconds)
                continue;
        }

        ++result.pictureTicks;

        if (tick.blank)
        {
            ++result.pictureBlank;
            continue;
        }

        const auto shownFrame = (int64_t) std::floor (tick.shown * fps + 1.0e-3);
        const auto targetFrame = (int64_t) std::floor (videoTime * fps + 1.0e-6);
        auto off = shownFrame - targetFrame;

        // A picture cannot be judged closer than it takes to present: within a millisecond of
        // a frame boundary either neighbour is on time.
        const auto intoFrame = videoTime - (double) targetFrame / fps;

        if ((off == 1 && 1.0 / fps - intoFrame < boundaryToleranceSeconds)
            || (off == -1 && intoFrame < boundaryToleranceSeconds))
            off = 0;

        if (off == 0)
            ++result.pictureAtZero;
        else if (off > 0)
            ++result.pictureAhead;
        else
            ++result.pictureBehind;

        result.pictureMaxOff = (int) juce::jmax ((int64_t) result.pictureMaxOff, std::abs (off));
    }
}

juce::String describe (const std::exception& e)
{
    return juce::String ("exception: ") + e.what();
}

//==============================================================================
/** The host side of one run: an audio thread that delivers the planned blocks, and this
    thread as the message thread. */
class Runner
{
public:
    Runner (const Scenario& s, const Plan& p, VideoVstProcessor& proc, ModelPlayHead& head, std::vector<float>& out)
        : scenario (s), plan (p), processor (proc), playHead (head), left (out),
          segmentStarts ((size_t) p.segments, Clock::time_point::max())
    {
    }

    void play (PictureSource* pictures, std::vector<Tick>& ticks, Result& result)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            segmentStarts[0] = Clock::now() + toDuration (deviceStartLeadSeconds);
        }

        const auto started = Clock::now();
        std::thread audio ([this] { audioThread(); });

        try
        {
            messageThread (pictures, ticks);
        }
        catch (const std::exception& e)
        {
            result.failure = describe (e);
        }
        catch (...)
        {
            result.failure = "unknown exception on the message thread";
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            abort = true;
        }

        wake.notify_all();
        audio.join();

        result.wallSeconds = std::chrono::duration<double> (Clock::now() - started).count();
        result.blocks = blocksDone;
        result.lateBlocks = lateBlocks;
        result.maxLatenessMs = maxLateness * 1000.0;

        if (result.failure.isEmpty())
            result.failure = audioFailure;
    }

    const std::vector<Clock::time_point>& starts() const { return segmentStarts; }
    int segmentsStarted() const { return startedSegments; }

private:
    void audioThread()
    {
        try
        {
            deliverBlocks();
        }
        catch (const std::exception& e)
        {
            audioFailure = describe (e);
        }
        catch (...)
        {
            audioFailure = "unknown exception on the audio thread";
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            audioDone = true;
        }

        wake.notify_all();
    }

    void deliverBlocks()
    {
        juce::AudioBuffer<float> buffer (2, plan.maxBlock);
        juce::MidiBuffer midi;
        auto* mute = processor.parameters.getParameter ("mute");
        bool muted = false;
        Clock::time_point segmentStart;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            segmentStart = segmentStarts[0];
        }

        for (size_t i = 0; i < plan.blocks.size(); ++i)
        {
            const auto& b = plan.blocks[i];

            if (b.prepareBefore)
            {
                // A host stops calling while it re-prepares, then restarts the device.
                std::unique_lock<std::mutex> lock (mutex);
                prepareWanted = b.segment;
                prepareRate = b.rate;
                wake.notify_all();
                wake.wait (lock, [&] { return prepareDone >= b.segment || abort; });

                if (abort)
                    return;

                segmentStart = segmentStarts[(size_t) b.segment];
            }
            else if (abort.load())
            {
                return;
            }

            if (! scenario.offline)
            {
                const auto due = segmentStart + toDuration ((double) b.segmentSample / (b.rate * scenario.clockRatio));
                std::this_thread::sleep_until (due);
                const auto lateness = std::chrono::duration<double> (Clock::now() - due).count();
                maxLateness = juce::jmax (maxLateness, lateness);

                if (lateness > (double) b.size / b.rate)
                    ++lateBlocks;
            }

            // Automation arrives with the block it belongs to.
            if (mute != nullptr && b.muted != muted)
            {
                mute->setValueNotifyingHost (b.muted ? 1.0f : 0.0f);
                muted = b.muted;
            }

            playHead.samples = b.hostSample;
            playHead.rate = b.rate;
            playHead.playing = b.playing;
            currentBlock.store ((int64_t) i, std::memory_order_release);

            buffer.setSize (2, b.size, false, false, true);
            processor.processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + b.size, left.begin() + (long) b.recordStart);
            ++blocksDone;
        }

        currentBlock.store ((int64_t) plan.blocks.size(), std::memory_order_release);
    }

    void messageThread (PictureSource* pictures, std::vector<Tick>& ticks)
    {
        auto nextTick = Clock::now();
        const auto tick = toDuration (tickSeconds);

        for (;;)
        {
            bool finished = false;
            int wanted = -1;
            double rate = 0.0;

            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait_until (lock, nextTick, [this] { return audioDone || prepareWanted > prepareDone; });
                finished = audioDone;

                if (prepareWanted > prepareDone)
                {
                    wanted = prepareWanted;
                    rate = prepareRate;
                }
            }

            if (finished)
                return;

            if (wanted >= 0)
            {
                // As a VST3 host re-prepares: deactivate, set the rate, activate.
                processor.releaseResources();
                processor.setRateAndBufferSizeDetails (rate, plan.maxBlock);
                processor.prepareToPlay (rate, plan.maxBlock);
                processor.stopTimer();

                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    segmentStarts[(size_t) wanted] = Clock::now() + toDuration (deviceRestartLeadSeconds);
                    startedSegments = wanted + 1;
                    prepareDone = wanted;
                }

                wake.notify_all();
                continue;
            }

            const auto now = Clock::now();

            if (now < nextTick)
                continue;

            processor.timerCallback();

            Tick t;
            t.block = currentBlock.load (std::memory_order_acquire);
            const auto before = Clock::now();

            if (pictures != nullptr)
            {
                const auto picture = pictures->current();
                t.blank = ! picture.image.isValid();
                t.shown = picture.time;
            }

            const auto after = Clock::now();
            t.at = before + (after - before) / 2;
            ticks.push_back (t);

            // A tick that ran late is not made up with a burst of ticks.
            nextTick += tick;

            if (nextTick < after)
                nextTick = after + tick;
        }
    }

    const Scenario& scenario;
    const Plan& plan;
    VideoVstProcessor& processor;
    ModelPlayHead& playHead;
    std::vector<float>& left;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Clock::time_point> segmentStarts;   // under mutex while the audio thread runs
    int startedSegments = 1;
    int prepareWanted = 0;
    int prepareDone = 0;
    double prepareRate = 0.0;
    bool audioDone = false;
    std::atomic<bool> abort { false };   // set under mutex, so that waiters see it

    std::atomic<int64_t> currentBlock { -1 };

    // Audio thread only until it is joined.
    juce::String audioFailure;
    int blocksDone = 0;
    int lateBlocks = 0;
    double maxLateness = 0.0;
};

Result runOrThrow (const Scenario& scenario, const juce::File& video)
{
    Result result;

    if (scenario.blockSizes.empty() || scenario.sampleRate <= 0.0 || scenario.clockRatio <= 0.0)
    {
        result.failure = "the scenario has no blocks, rate or clock";
        return result;
    }

    const auto plan = makePlan (scenario);
    std::vector<float> left (plan.totalSamples, 0.0f);
    std::vector<Tick> ticks;
    ticks.reserve ((size_t) (scenario.seconds / scenario.clockRatio / tickSeconds) + 600);

    // The play head outlives the processor that points at it.
    ModelPlayHead playHead;
    playHead.rate = scenario.sampleRate;
    auto processor = std::make_unique<VideoVstProcessor>();
    processor->setPlayHead (&playHead);
    processor->setNonRealtime (scenario.offline);
    processor->setRateAndBufferSizeDetails (scenario.sampleRate, plan.maxBlock);
    processor->prepareToPlay (scenario.sampleRate, plan.maxBlock);
    processor->stopTimer();   // this thread stands in for the message thread and ticks it itself

    {
        const juce::ScopedLock lock (processor->stateLock);
        processor->persistent.anchor = scenario.anchor;
    }

    if (! processor->loadVideo (video.getFullPathName()))
    {
        result.failure = "cannot load " + video.getFullPathName();
        processor->setPlayHead (nullptr);
        return result;
    }

    const auto fps = processor->engine->frameRate();
    const auto duration = processor->engine->duration();
    auto* pictures = static_cast<PictureSource*> (processor->engine->platformLayer());

    if (pictures != nullptr)
        pictures->setRequestedSize (lookWidth, lookHeight);

    Runner runner (scenario, plan, *processor, playHead, left);
    runner.play (pictures, ticks, result);

    // The audio thread has been joined: nothing calls the processor any more.
    processor->releaseResources();
    processor->setPlayHead (nullptr);
    processor.reset();

    result.ticks = (int) ticks.size();

    if (result.failure.isNotEmpty())
        return result;

    scoreSound (scenario, plan, left, duration, result);

    if (fps > 0.0)
        scorePicture (scenario, plan, ticks, runner.starts(), runner.segmentsStarted(), fps, duration, result);

    result.completed = true;
    return result;
}
} // namespace

//==============================================================================
ClipCache::ClipCache()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("tessarine-sync-clips", {}, false))
{
    folder.createDirectory();
}

ClipCache::~ClipCache()
{
    folder.deleteRecursively();
}

juce::File ClipCache::get (double seconds, int width, int height, juce::String& error)
{
    const auto file = folder.getChildFile ("clicks-" + juce::String (seconds, 1) + "s-" + juce::String (width)
                                           + "x" + juce::String (height) + ".mp4");

    if (file.existsAsFile())
        return file;

    // A 2 ms burst of 3 kHz at every multiple of the click interval.
    const auto clicks = juce::String ("aevalsrc='if(lt(mod(t\\,") + juce::String (clickInterval)
                        + ")\\,0.002)\\,0.8*sin(2*PI*3000*t)\\,0)':s=48000:c=stereo";

    juce::StringArray args { "ffmpeg", "-v", "error", "-y",
                             "-f", "lavfi", "-i", "testsrc2=size=" + juce::String (width) + "x" + juce::String (height) + ":rate=25",
                             "-f", "lavfi", "-i", clicks,
                             "-t", juce::String (seconds),
                             "-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-b:a", "192k",
                             file.getFullPathName() };

    // Long clips take a while to encode; a stuck ffmpeg does not hold the run forever.
    const auto timeoutMs = (juce::uint32) (60000.0 + seconds * 1000.0);
    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (args))
    {
        error = "cannot start ffmpeg";
        return {};
    }

    if (! ffmpeg.waitForProcessToFinish ((int) timeoutMs))
    {
        ffmpeg.kill();
        error = "ffmpeg took too long over " + file.getFileName();
        file.deleteFile();
        return {};
    }

    if (ffmpeg.getExitCode() != 0 || ! file.existsAsFile())
    {
        error = "ffmpeg could not make " + file.getFileName() + ": " + ffmpeg.readAllProcessOutput().trim();
        file.deleteFile();
        return {};
    }

    return file;
}

//==============================================================================
juce::String Scenario::blocksLabel() const
{
    if (blockSizes.size() == 1)
        return juce::String (blockSizes.front());

    return "varying";
}

juce::String Scenario::clockLabel() const
{
    if (offline)
        return "offline";

    auto text = juce::String (clockRatio, 4);

    // "1.0000" reads better as "1.0", "0.9950" as "0.995".
    while (text.endsWithChar ('0') && ! text.endsWith (".0"))
        text = text.dropLastCharacters (1);

    return text;
}

double Result::pictureAtZeroPercent() const
{
    return pictureTicks > 0 ? 100.0 * pictureAtZero / pictureTicks : std::numeric_limits<double>::quiet_NaN();
}

Result run (const Scenario& scenario, const juce::File& video)
{
    try
    {
        return runOrThrow (scenario, video);
    }
    catch (const std::exception& e)
    {
        Result result;
        result.failure = describe (e);
        return result;
    }
    catch (...)
    {
        Result result;
        result.failure = "unknown exception";
        return result;
    }
}
} // namespace SyncHarness
