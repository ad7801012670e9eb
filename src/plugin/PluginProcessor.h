#pragma once

#include "analysis/CutAnalysis.h"
#include "analysis/Markers.h"
#include "engine/IVideoEngine.h"
#include "export/MovieExportJob.h"
#include "plugin/HostClock.h"
#include "plugin/PluginState.h"
#include "plugin/ScriptControl.h"
#include "plugin/TransportSync.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/**
    The plug-in as the host sees it: one stereo output, no input, no MIDI.

    Thread rules:
    - host audio thread: processBlock only; lock-free, allocates nothing, makes no system call.
    - message thread: timerCallback, loadVideo, createEditor and everything the editor does.
    - host's state and setup calls (any thread): getStateInformation, setStateInformation,
      prepareToPlay, releaseResources.
    releaseResources reaches the engine only through the message thread (it pauses it there).
    stateLock guards persistent, pendingLock guards the parked path; the two are never nested
    and never held across a call into the engine. Everything else shared is atomic.
*/
class VideoVstProcessor : public juce::AudioProcessor,
                          public juce::Timer,
                          public juce::VST3ClientExtensions,
                          private ScriptControl
{
public:
    /** Plays videos with this platform's engine. */
    VideoVstProcessor();

    /** Plays videos with the given engine (never null). */
    explicit VideoVstProcessor (std::unique_ptr<IVideoEngine> videoEngine);

    ~VideoVstProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    void timerCallback() override;

    /** Loads a file into the engine and arms the lock. Message thread. */
    bool loadVideo (const juce::String& path);

    /** Sets the lock point so that the video's first picture sits at the host time of its own
        start timecode (host time 0 for a video without one). False, changing nothing, while no
        video is loaded. Message thread. */
    bool spotToTimecode();

    /** Plays the video's sound track n (from 0; -1 for none) and keeps the choice with the
        project. Message thread. */
    void setSoundTrack (int track);

    /** Set when a loaded video lacks the project's sound track (its number from 1), so that
        the editor can say which one plays instead; the editor clears it. */
    std::atomic<int> missingSoundTrack { 0 };

    /** Starts finding the loaded video's shot cuts in the background (FIND CUTS); they are
        kept with the project once found. False while no video is loaded. Message thread. */
    bool findCuts();

    /** Stops finding cuts; what was found so far is not kept. Message thread. */
    void cancelFindingCuts() { cutAnalysis.cancel(); }

    /** The background search for cuts, for its progress. */
    const CutAnalysis& cutSearch() const { return cutAnalysis; }

    /** Why the last search for cuts failed; empty when it did not. Message thread. */
    juce::String cutSearchProblem;

    /** The cuts (and hits) as markers on the host's timeline, through the lock point. Message
        thread. */
    std::vector<Markers::Marker> markers() const;

    /** The header's text for the picture on show, in the saved readout. Message thread. */
    juce::String readoutNow() const;

    /** The script control for hosts of our own (see ScriptControl). */
    int32_t queryIAudioProcessor (const Steinberg::TUID queried, void** obj) override;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    PluginState::Persistent persistent;           // only under stateLock
    std::unique_ptr<IVideoEngine> engine;
    TransportSync transportSync;                  // message thread only
    std::atomic<bool> videoLoaded { false };
    juce::CriticalSection pendingLock;
    juce::String pendingPath;                     // only under pendingLock
    std::atomic<bool> fileMissing { false };
    juce::CriticalSection stateLock;
    std::atomic<bool> audioFlushPending { false };
    std::atomic<double> hostSeconds { 0.0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostPositionValid { false };
    std::atomic<bool> outOfRange { false };
    std::atomic<double> hostBpm { 0.0 };          // the play head's tempo, 0 when it gives none

    /** The anchor and length the audio thread maps its blocks through. */
    SharedTransportMap blockMap;

    /** The host's audio clock against the system clock, fed by every block. */
    HostClock hostClock;

    /** Where processBlock and the timer read the system clock; tests replace it. */
    HostClock::Nanos (*systemClock)() noexcept = &HostClock::systemNow;

    /** How long a fresh host clock estimate runs before the timer trusts it over the last
        block's position. */
    static constexpr double hostClockSettleSeconds = 0.25;

    /** What a movie export takes from the plug-in: the video playing and the lock point in
        force. False while no video is loaded. Message thread. */
    bool movieExportSource (juce::File& video, LockAnchor& lock) const;

    /** The movie being exported, if any: it runs on after the editor closes. */
    MovieExportJob movieExport;

private:
    int readout (char* utf8, int capacity) override;
    double videoSeconds() override;
    bool hasVideo() override { return videoLoaded.load(); }
    bool spot (double& startHostSeconds) override;
    bool findCuts (char* message, int capacity) override;
    int cutList (char* utf8, int capacity) override;
    bool exportMarkers (const char* path, char* message, int capacity) override;
    int addHit (const char* timecode, const char* name, char* message, int capacity) override;
    bool exportMovie (const char* movie, const char* score, double scoreStart, char* message, int capacity) override;

    /** The host's position now, between its blocks: the clock estimate once it has settled,
        the last block's position before that. Message thread. */
    double hostSecondsNow (bool playing, double& lockedPace);

    /** Pauses the engine on the message thread once the host has released the plug-in, so
        that a suspended plug-in stops decoding; nothing if the host prepared it again since. */
    struct SuspendPause : public juce::AsyncUpdater
    {
        explicit SuspendPause (VideoVstProcessor& p) : processor (p) {}
        void handleAsyncUpdate() override;
        VideoVstProcessor& processor;
    };

    /** Keeps what a finished search for cuts found, if it was for the video that plays. */
    void collectCuts();

    /** What queryIAudioProcessor hands out: each call carried out on the plug-in's message
        thread, which a host's own thread may not be (JUCE's VST3 client can run one of its own). */
    struct ScriptOnMessageThread;
    std::unique_ptr<ScriptOnMessageThread> scriptOnMessageThread;

    CutAnalysis cutAnalysis;
    SuspendPause suspendPause { *this };
    std::atomic<bool> suspended { false };
    juce::String loadedPath;    // message thread: the file the engine plays
    double pictureLead = 0.0;   // message thread: the lead the engine was last given
    int soundTrackGiven = 0;    // message thread: the sound track the engine was last given
    bool offlineSeen = false;   // audio thread
    bool clockSerialKnown = false;
    uint32_t clockSerialSeen = 0;
    HostClock::Nanos clockSerialSince = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VideoVstProcessor)
};
