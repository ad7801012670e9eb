/*
 * Plays a video in step with the host and exposes it to scripts. processBlock runs on the audio
 * thread: it clears the output, records the host's position, playing flag and tempo, feeds the
 * HostClock, maps the block onto the video through blockMap and reads the engine's sound for it.
 * timerCallback runs at 60 Hz on the message thread: it loads a path left by a restored state,
 * collects cut-search results, estimates the host's time between blocks and drives transportSync
 * and the engine from it. The two threads share only values they store and load, while the saved
 * fields in `persistent` are guarded by stateLock and the pending path by pendingLock. Script
 * calls arrive through ScriptOnMessageThread, which runs each of them on the message thread.
 */
#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/VideoBookmark.h"
#include "cues/HitTimecode.h"
#include "engine/VideoEngineFactory.h"
#include "plugin/SavedStateBytes.h"

namespace
{
// processBlock looks the parameter up by this ID; if no parameter has it, the block counts as not
// muted.
constexpr const char* muteParameterId = "mute";

/** Runs f on the message thread, waiting for it; at once when this is the message thread. */
template <typename Result, typename Function>
Result onMessageThread (Function&& f)
{
    // Getting the instance without creating one means that, where no message manager exists, f
    // simply runs on the calling thread.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();

    // On the message thread itself, f runs directly, because waiting for a call posted to its own
    // queue would never end.
    if (messages == nullptr || messages->isThisTheMessageThread())
        return f();

    // Result must be default-constructible; the lambda below overwrites it before
    // callFunctionOnMessageThread returns.
    Result result {};
    // The capturing lambda is wrapped in a std::function so that the capture-less callback below
    // can reach it through the void* argument. Its captures by reference stay valid because the
    // caller waits until it has run.
    std::function<void()> call = [&] { result = f(); };
    messages->callFunctionOnMessageThread ([] (void* c) -> void*
                                           {
                                               (*static_cast<std::function<void()>*> (c))();
                                               return nullptr;
                                           },
                                           &call);
    return result;
}
} // namespace

// This is the ScriptControl that queryIAudioProcessor hands to hosts. Each call is forwarded to
// the processor on the message thread, and the caller waits for the result, so scripts may call
// from any thread.
struct VideoVstProcessor::ScriptOnMessageThread final : ScriptControl
{
    explicit ScriptOnMessageThread (ScriptControl& processorControl) : target (processorControl) {}

    int readout (char* utf8, int capacity) override
    {
        return onMessageThread<int> ([&] { return target.readout (utf8, capacity); });
    }

    double videoSeconds() override { return onMessageThread<double> ([&] { return target.videoSeconds(); }); }
    // hasVideo is the one call answered on the calling thread, without a hop.
    bool hasVideo() override { return target.hasVideo(); }
    bool spot (double& hostSeconds) override { return onMessageThread<bool> ([&] { return target.spot (hostSeconds); }); }

    bool findCuts (char* message, int capacity) override
    {
        return onMessageThread<bool> ([&] { return target.findCuts (message, capacity); });
    }

    int cutList (char* utf8, int capacity) override
    {
        return onMessageThread<int> ([&] { return target.cutList (utf8, capacity); });
    }

    bool exportMarkers (const char* path, char* message, int capacity) override
    {
        return onMessageThread<bool> ([&] { return target.exportMarkers (path, message, capacity); });
    }

    int addHit (const char* timecode, const char* name, char* message, int capacity) override
    {
        return onMessageThread<int> ([&] { return target.addHit (timecode, name, message, capacity); });
    }

    bool exportMovie (const char* movie, const char* score, double scoreStart, char* message, int capacity) override
    {
        return onMessageThread<bool> ([&] { return target.exportMovie (movie, score, scoreStart, message, capacity); });
    }

    // The target is the processor that owns this wrapper through a unique_ptr, so the wrapper
    // cannot outlive it.
    ScriptControl& target;
};

VideoVstProcessor::VideoVstProcessor()
    : VideoVstProcessor (createVideoEngine())
{
}

// The engine is injectable; the only bus is a stereo output, which is the layout
// isBusesLayoutSupported accepts.
VideoVstProcessor::VideoVstProcessor (std::unique_ptr<IVideoEngine> videoEngine)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "params", PluginState::createParameterLayout())
{
    jassert (videoEngine != nullptr);
    engine = std::move (videoEngine);
    // The cast selects the processor's ScriptControl base, so the wrapper forwards to the
    // processor's own implementations.
    scriptOnMessageThread = std::make_unique<ScriptOnMessageThread> (static_cast<ScriptControl&> (*this));
}

VideoVstProcessor::~VideoVstProcessor()
{
    // No tick may reach a half-destroyed processor.
    stopTimer();
}

const juce::String VideoVstProcessor::getName() const
{
    return "Tessarine VST";
}

juce::AudioProcessorEditor* VideoVstProcessor::createEditor()
{
    return new VideoVstEditor (*this);
}

bool VideoVstProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void VideoVstProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Clearing `suspended` first makes a SuspendPause update that is still queued from
    // releaseResources do nothing. Restarting the clock keeps its estimate invalid until the next
    // block arrives.
    suspended.store (false);
    engine->setMaximumBlockSize (maximumExpectedSamplesPerBlock);
    engine->prepareAudio (sampleRate);
    hostClock.restart();

    // Whatever the player made while no blocks came belongs to no block: it would play late.
    audioFlushPending.store (true);
    // The timer drives the video transport; releaseResources and the destructor stop it again.
    startTimerHz (60);
}

void VideoVstProcessor::releaseResources()
{
    stopTimer();
    hostClock.restart();

    // The last transport the engine heard may have been "playing": without the timer nothing
    // would stop it, and the player would decode on for a plug-in the host has put away.
    suspended.store (true);
    // The pause is posted asynchronously so that releaseResources may be called from any thread.
    // On the message thread it is carried out before returning.
    suspendPause.triggerAsyncUpdate();

    if (juce::MessageManager::existsAndIsCurrentThread())
        suspendPause.handleUpdateNowIfNeeded();
}

void VideoVstProcessor::SuspendPause::handleAsyncUpdate()
{
    // If prepareToPlay has run since the update was posted, or no video is loaded, nothing is
    // paused. Otherwise the engine is told to stop at its current time.
    if (! processor.suspended.load() || ! processor.videoLoaded.load())
        return;

    processor.engine->updateTransport (processor.engine->currentTime(), false, processor.outOfRange.load());
}

void VideoVstProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The output is cleared first, so every early return below leaves silence.
    buffer.clear();

    if (! videoLoaded.load())
        return;

    // A vDSO clock read, not a call into the kernel.
    const auto arrival = systemClock();

    // The engine hears about offline rendering only when the host's mode changes.
    if (const auto offline = isNonRealtime(); offline != offlineSeen)
    {
        offlineSeen = offline;
        engine->setOfflineRender (offline);
    }

    const auto numSamples = buffer.getNumSamples();
    const auto sampleRate = getSampleRate();
    bool gotPosition = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            // A host that gives no time in seconds reads as 0.
            const auto seconds = position->getTimeInSeconds().orFallback (0.0);
            hostSeconds.store (seconds);
            hostPlaying.store (position->getIsPlaying());
            hostBpm.store (position->getBpm().orFallback (0.0));
            gotPosition = true;

            // The host's own sample count is used when it gives one; otherwise seconds times rate,
            // clamped to ±1e15 so llround cannot overflow. For example, 2.5 s at 48 kHz gives
            // sample 120000. Because offlineSeen is passed, the clock holds its position rather
            // than fitting a line while the host renders offline.
            if (sampleRate > 0.0 && std::isfinite (seconds))
            {
                const auto samples = position->getTimeInSamples().orFallback (
                    (juce::int64) std::llround (juce::jlimit (-1.0e15, 1.0e15, seconds * sampleRate)));
                hostClock.blockArrived (samples, numSamples, sampleRate, position->getIsPlaying(), offlineSeen, arrival);
            }
        }
    }

    // The timer moves the transport only after a block has reported a position.
    hostPositionValid.store (gotPosition);

    const bool playing = hostPlaying.load();

    // A flush is carried out even in blocks that stay silent, so no stale sound survives a jump.
    // Offline the timer's seeks chase a host far ahead of real time; the sound made for the
    // blocks on demand must stay (its stamps keep stale sound out anyway).
    if (audioFlushPending.exchange (false) && ! offlineSeen)
        engine->flushAudioOnSeek();

    // Each block finds its own place in the video, from the audio thread alone.
    const auto block = blockMap.mapping().update ({ hostSeconds.load(), playing });

    // The block-level out-of-range check counts only when this block had a position; the timer's
    // result counts in every block.
    if (! playing || outOfRange.load() || (gotPosition && block.outOfRange) || buffer.getNumChannels() < 1)
        return;

    // The player keeps making sound while the host plays; taking it even when nobody hears
    // it keeps what is buffered from piling up and playing late once it is heard again.
    const auto* mute = parameters.getRawParameterValue (muteParameterId);
    // The sound is heard only when mute reads 0.5 or below and the buffer has at least two
    // channels.
    const bool heard = (mute == nullptr || mute->load() <= 0.5f) && buffer.getNumChannels() >= 2;

    // With a mono buffer both pointers name channel 0. Such a block is never heard and is cleared
    // below, but reading still drains the player. A video time of -1 tells the engine the block
    // has no host position.
    float* const channels[] = { buffer.getWritePointer (0), buffer.getWritePointer (juce::jmin (1, buffer.getNumChannels() - 1)) };
    engine->readAudioBlock (channels, 2, numSamples, gotPosition ? block.videoTime : -1.0);

    if (! heard)
        buffer.clear();
}

void VideoVstProcessor::timerCallback()
{
    {
        juce::String path;

        {
            // The path is taken and cleared under the lock, so each restored path is acted on at
            // most once.
            const juce::ScopedLock lock (pendingLock);
            path = pendingPath;
            pendingPath.clear();
        }

        // A restored state that names another file than the one playing (a host's undo, a
        // preset, a project reopened into this instance) plays that file, so that what is
        // saved next is what plays; the same file is not loaded again.
        if (path.isNotEmpty() && (! videoLoaded.load() || path != loadedPath))
            loadVideo (path);
    }

    // Cut results are collected on every tick, even before a video plays.
    collectCuts();

    if (! videoLoaded.load() || ! hostPositionValid.load())
        return;

    const auto playing = hostPlaying.load();
    double lockedPace = 0.0;
    // hostSecondsNow sets lockedPace to the clock's pace when it interpolates, and to 0 when it
    // falls back to the last block's position.
    const HostState host { hostSecondsNow (playing, lockedPace), playing };

    LockAnchor anchor;

    {
        // The anchor is copied under stateLock and used outside it. It is pushed to transportSync
        // and blockMap on every tick, so the audio thread maps against the anchor currently saved.
        const juce::ScopedLock lock (stateLock);
        anchor = persistent.anchor;
    }

    transportSync.setAnchor (anchor);
    blockMap.publish (anchor, transportSync.getDuration());
    const auto result = transportSync.update (host);
    // processBlock reads this flag to stay silent while the host is outside the video.
    outOfRange.store (result.outOfRange);

    // The offset is in frames, so it follows the rate of whichever video is loaded.
    double offsetFrames = 0.0;
    int track = 0;

    {
        const juce::ScopedLock lock (stateLock);
        offsetFrames = persistent.pictureOffsetFrames;
        track = persistent.soundTrack;
    }

    // A restored state may name another track of the video that plays on.
    if (track != soundTrackGiven)
    {
        soundTrackGiven = track;
        engine->setSoundTrack (track);
    }

    const auto fps = engine->frameRate();
    // The lead in seconds is frames divided by fps; for example, 2 frames at 25 fps give 0.08 s.
    // It is 0 while the frame rate is unknown, and the engine hears it only when it changes.
    const auto lead = fps > 0.0 ? offsetFrames / fps : 0.0;

    if (lead != pictureLead)
    {
        pictureLead = lead;
        engine->setPictureLead (lead);
    }

    engine->lockToHostClock (lockedPace);
    engine->updateTransport (result.videoTime, host.playing, result.outOfRange);

    // A seek by the engine sets a flush that the next audio block carries out.
    if (engine->consumeSeekFlag())
        audioFlushPending.store (true);
}

double VideoVstProcessor::hostSecondsNow (bool playing, double& lockedPace)
{
    lockedPace = 0.0;
    const auto lastBlock = hostSeconds.load();
    const auto estimate = hostClock.snapshot();

    if (! playing || ! estimate.valid)
        return lastBlock;

    const auto now = systemClock();

    // A new restart serial marks a new line, and clockSerialSince records when it was first seen
    // here. Interpolation waits hostClockSettleSeconds from that moment.
    if (! clockSerialKnown || estimate.restartSerial != clockSerialSeen)
    {
        clockSerialKnown = true;
        clockSerialSeen = estimate.restartSerial;
        clockSerialSince = now;
    }

    // A fresh estimate has seen too few blocks to beat their own positions.
    if ((double) (now - clockSerialSince) * 1.0e-9 < hostClockSettleSeconds)
        return lastBlock;

    // The estimate follows the end of each block to its arrival; the host's position is the
    // block's start.
    const auto interpolated = estimate.blockStartSecondsAt (now);

    // A non-finite interpolation falls back to the last block's position and leaves the pace at 0.
    if (! std::isfinite (interpolated))
        return lastBlock;

    lockedPace = estimate.pace;
    return interpolated;
}

bool VideoVstProcessor::loadVideo (const juce::String& path)
{
    // If the engine refuses the file, nothing below runs: videoLoaded, loadedPath and the saved
    // bookmark all stay as they were.
    if (! engine->load (path))
        return false;

    // Cuts belong to their video: another one (not the same file found again, or a relinked
    // one whose old place is gone) starts without any, and a search for the old one stops.
    {
        juce::String oldBookmark;

        {
            const juce::ScopedLock lock (stateLock);
            oldBookmark = persistent.bookmark;
        }

        // Cuts are cleared only when the old bookmark resolves to a non-empty path other than the
        // new one.
        bool stale = false;
        const auto oldPath = oldBookmark.isNotEmpty() ? VideoBookmark::resolve (oldBookmark, stale) : juce::String();

        if (oldPath.isNotEmpty() && oldPath != path)
        {
            const juce::ScopedLock lock (stateLock);
            persistent.cuts.clear();
            persistent.cutsFound = false;
        }

        // A cut search still running on another path is cancelled.
        if (cutAnalysis.path() != path)
            cutAnalysis.cancel();
    }

    transportSync.setDuration (engine->duration());

    LockAnchor anchor;
    int track = 0;

    {
        const juce::ScopedLock lock (stateLock);
        anchor = persistent.anchor;
        track = persistent.soundTrack;
    }

    // The project's sound track, or the first where the video has no such track; then what
    // is saved next is what plays.
    engine->setSoundTrack (track);
    soundTrackGiven = track;

    // A saved track the video lacks is reported through missingSoundTrack as track + 1 and saved
    // as 0. For example, track 3 in a video with two tracks stores 4. Track -1 is never checked
    // here.
    if (track > 0 && track >= (int) engine->soundTracks().size())
    {
        missingSoundTrack.store (track + 1);
        const juce::ScopedLock lock (stateLock);
        persistent.soundTrack = 0;
    }

    transportSync.setAnchor (anchor);
    blockMap.publish (anchor, transportSync.getDuration());
    videoLoaded.store (true);
    fileMissing.store (false);
    // timerCallback and collectCuts compare paths against loadedPath to tell whether a file is the
    // one playing.
    loadedPath = path;

    {
        const juce::ScopedLock lock (stateLock);
        // The bookmark is re-encoded from the loaded path, so the next save names the file that
        // actually plays.
        persistent.bookmark = VideoBookmark::encode (path);
    }

    return true;
}

void VideoVstProcessor::setSoundTrack (int track)
{
    // The choice is clamped to -1 … maxSoundTracks - 1 and is both saved and given to the engine.
    const auto choice = juce::jlimit (-1, PluginState::maxSoundTracks - 1, track);

    {
        const juce::ScopedLock lock (stateLock);
        persistent.soundTrack = choice;
    }

    engine->setSoundTrack (choice);
    soundTrackGiven = choice;

    // The flush of what the old track left is carried out by the next block.
    if (engine->consumeSeekFlag())
        audioFlushPending.store (true);
}

// findCuts starts a search on the loaded file, returning false when none is loaded, and clears the
// previous problem text.
bool VideoVstProcessor::findCuts()
{
    if (! videoLoaded.load() || loadedPath.isEmpty())
        return false;

    cutSearchProblem.clear();
    return cutAnalysis.start (loadedPath);
}

void VideoVstProcessor::collectCuts()
{
    // A result is dropped when it belongs to a file no longer loaded. An unfinished result keeps
    // the existing cuts and only sets the problem text.
    auto found = cutAnalysis.takeResult();

    if (! found.has_value() || cutAnalysis.path() != loadedPath)
        return;

    if (! found->finished)
    {
        cutSearchProblem = "Cuts not found: " + found->error;
        return;
    }

    const juce::ScopedLock lock (stateLock);
    persistent.cuts.assign (found->cuts.begin(), found->cuts.end());
    persistent.cutsFound = true;
}

// Each marker's host time is anchor.hostTime + videoTime - anchor.videoTime. With anchor (10 s, 0
// s), cut frame 50 at 25 fps is video 2 s, so host 12 s. The list is empty when fps is not
// positive, and that includes NaN.
std::vector<Markers::Marker> VideoVstProcessor::markers() const
{
    std::vector<Markers::Marker> list;
    const auto fps = engine->frameRate();
    const auto start = engine->startTimecode();

    if (! (fps > 0.0))
        return list;

    const juce::ScopedLock lock (stateLock);

    const auto hostTimeOf = [this] (double videoTime) { return persistent.anchor.hostTime + videoTime - persistent.anchor.videoTime; };

    for (const auto frame : persistent.cuts)
    {
        const auto videoTime = (double) frame / fps;
        list.push_back ({ hostTimeOf (videoTime), VideoTimecode::ofPicture (videoTime, fps, start), "cut", {} });
    }

    for (const auto& hit : persistent.hits)
        list.push_back ({ hostTimeOf (hit.videoTime), VideoTimecode::ofPicture (hit.videoTime, fps, start),
                          "hit", hit.name });

    return list;
}

namespace
{
void copyMessage (const juce::String& text, char* message, int capacity)
{
    // copyToUTF8 writes at most capacity bytes including the terminator, so long text is cut
    // short.
    if (message != nullptr && capacity > 0)
        text.copyToUTF8 (message, (size_t) capacity);
}
} // namespace

bool VideoVstProcessor::findCuts (char* message, int capacity)
{
    if (! findCuts())
    {
        copyMessage ("no video is loaded", message, capacity);
        return false;
    }

    // This blocks the calling thread until the search ends; success means it left no problem text.
    cutAnalysis.waitUntilDone();
    collectCuts();
    copyMessage (cutSearchProblem, message, capacity);
    return cutSearchProblem.isEmpty();
}

int VideoVstProcessor::cutList (char* utf8, int capacity)
{
    juce::String text;
    const auto fps = engine->frameRate();
    const auto start = engine->startTimecode();
    std::vector<juce::int64> cuts;

    {
        const juce::ScopedLock lock (stateLock);
        cuts = persistent.cuts;
    }

    for (const auto frame : cuts)
        text << juce::String (frame) << " " << VideoTimecode::ofPicture (fps > 0.0 ? (double) frame / fps : 0.0, fps, start) << "\n";

    // The return value is the full UTF-8 length, not the bytes copied, so a caller can tell that
    // the text was cut and ask again with more room.
    copyMessage (text, utf8, capacity);
    return (int) text.getNumBytesAsUTF8();
}

bool VideoVstProcessor::exportMarkers (const char* path, char* message, int capacity)
{
    const auto problem = Markers::write (markers(), juce::File (juce::String::fromUTF8 (path)));
    copyMessage (problem, message, capacity);
    return problem.isEmpty();
}

bool VideoVstProcessor::spotToTimecode()
{
    if (! videoLoaded.load())
        return false;

    const auto hostTime = VideoTimecode::spotSeconds (engine->frameRate(), engine->startTimecode());
    const juce::ScopedLock lock (stateLock);
    // Spotting places video time 0 at the host time given by the start timecode.
    persistent.anchor = LockAnchor { hostTime, 0.0 };
    return true;
}

juce::String VideoVstProcessor::readoutNow() const
{
    // With the editor open, scripts read exactly the text the header shows.
    if (auto* editor = dynamic_cast<VideoVstEditor*> (getActiveEditor()))
        return editor->headerBar().getTimecode();

    if (! engine->isLoaded())
        return "00:00:00:00";

    auto mode = VideoTimecode::Readout::timecode;

    {
        const juce::ScopedLock lock (stateLock);
        mode = persistent.readout;
    }

    const auto start = engine->startTimecode();
    // The shown picture time is used when the video has a start timecode or the mode is not
    // timecode; otherwise the engine's picture time is used.
    const auto time = start.isPresent() || mode != VideoTimecode::Readout::timecode ? engine->shownPictureTime()
                                                                                    : engine->pictureTime();
    return VideoTimecode::readout (mode, time, engine->frameRate(), start);
}

int VideoVstProcessor::readout (char* utf8, int capacity)
{
    const auto text = readoutNow();

    if (utf8 != nullptr && capacity > 0)
        text.copyToUTF8 (utf8, (size_t) capacity);

    // As with cutList, the full length is returned even when the buffer was too small.
    return (int) text.getNumBytesAsUTF8();
}

bool VideoVstProcessor::spot (double& startHostSeconds)
{
    if (! spotToTimecode())
        return false;

    const juce::ScopedLock lock (stateLock);
    // The anchor's host time is read back under the same lock that spotToTimecode released, so
    // another thread could change it in between.
    startHostSeconds = persistent.anchor.hostTime;
    return true;
}

double VideoVstProcessor::videoSeconds()
{
    return engine->isLoaded() ? engine->shownPictureTime() : 0.0;
}

int VideoVstProcessor::addHit (const char* timecode, const char* name, char* message, int capacity)
{
    const auto fps = engine->frameRate();
    const auto start = engine->startTimecode();
    const auto duration = engine->duration();
    auto placed = Cues::Placed::noVideo;
    // The refusal text for "no video" stays the message when nothing is loaded or timecode is
    // null.
    juce::String refusal = Cues::refusalText (placed, {});

    if (videoLoaded.load() && timecode != nullptr)
    {
        const juce::ScopedLock lock (stateLock);
        placed = HitTimecode::placeAt (persistent.hits, juce::String::fromUTF8 (timecode),
                                       name != nullptr ? juce::String::fromUTF8 (name) : juce::String(),
                                       fps, start, duration, refusal);
    }

    if (message != nullptr && capacity > 0)
        refusal.copyToUTF8 (message, (size_t) capacity);

    // The result is 1 when the hit was added or merged, -1 when there was no video or no timecode,
    // and 0 when HitTimecode refused it.
    return placed == Cues::Placed::added || placed == Cues::Placed::merged ? 1 : placed == Cues::Placed::noVideo ? -1 : 0;
}

int32_t VideoVstProcessor::queryIAudioProcessor (const Steinberg::TUID queried, void** obj)
{
    if (ScriptControl::isIid (queried))
    {
        *obj = static_cast<ScriptControl*> (scriptOnMessageThread.get());
        return 0;   // kResultOk
    }

    return juce::VST3ClientExtensions::queryIAudioProcessor (queried, obj);
}

void VideoVstProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    {
        const juce::ScopedLock lock (stateLock);
        // The persistent fields are written into the parameter tree under stateLock, so one XML
        // blob carries both.
        PluginState::writeInto (state, persistent);
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VideoVstProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Bytes are checked before any XML parsing; rejected or unparsable data changes nothing.
    if (data == nullptr || sizeInBytes <= 0 || ! SavedStateBytes::isSafeToParse (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    parameters.replaceState (tree);

    juce::String bookmark;

    {
        const juce::ScopedLock lock (stateLock);
        // The whole persistent state is replaced, including anchor, cuts and hits.
        persistent = PluginState::readFrom (tree);
        bookmark = persistent.bookmark;
    }

    // With no bookmark, fileMissing keeps its previous value and nothing is queued.
    if (bookmark.isEmpty())
        return;

    bool stale = false;
    const auto path = VideoBookmark::resolve (bookmark, stale);

    if (path.isNotEmpty())
    {
        const juce::ScopedLock lock (pendingLock);
        // The file is not loaded here; timerCallback loads it on the message thread.
        pendingPath = path;
        fileMissing.store (false);
    }
    else
    {
        // A bookmark that resolves to no path marks the file missing.
        fileMissing.store (true);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE calls this to make each plug-in instance, which gets the factory's engine.
    return new VideoVstProcessor();
}
