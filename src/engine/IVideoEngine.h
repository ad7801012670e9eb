#pragma once

#include "engine/SoundTrack.h"
#include "plugin/Timecode.h"

#include <juce_graphics/juce_graphics.h>

/**
    The seam between the plug-in's logic and a media player: loads a file, follows the host's
    transport and hands the video's sound to the host's audio thread.

    Thread rules:
    - message thread: load, duration, frameRate, isLoaded, currentTime, lockToHostClock, updateTransport,
      consumeSeekFlag, platformLayer, getCurrentFrame; never concurrently with one another.
    - host audio thread: readAudioBlock, flushAudioOnSeek and setOfflineRender, concurrently
      with the message thread; lock-free and allocation-free, except that readAudioBlock may
      wait while the host renders offline.
    - prepareAudio and setMaximumBlockSize: the host's prepare call, while the audio thread is
      not pulling audio.
*/
class IVideoEngine
{
public:
    virtual ~IVideoEngine() = default;

    /** True when the file is now this engine's video; false leaves everything as it was. */
    virtual bool load (const juce::String& path) = 0;

    /** Length in seconds, 0 when unknown. */
    virtual double duration() const = 0;

    /** Nominal frames per second, 0 when unknown or before any load. */
    virtual double frameRate() const = 0;

    /** True once a file has been loaded; a later failed load leaves it true. */
    virtual bool isLoaded() const = 0;

    /** Playback position in seconds; always finite, 0 when nothing is loaded. */
    virtual double currentTime() const = 0;

    /** Where the video should be now, whether the host plays, and whether that lies outside it. */
    virtual void updateTransport (double videoTime, bool playing, bool outOfRange) = 0;

    /** Fills numSamples of every channel with the video's sound from videoTime (the video time
        of the block's first sample) on, and returns how many came from the video. A videoTime
        below 0 or not a number plays the buffered sound in order. */
    virtual int readAudioBlock (float* const* channels, int numChannels, int numSamples, double videoTime) = 0;

    /** The host's clock as the processor estimates it, given before each updateTransport: its
        pace against the system clock, or 0 while there is no settled estimate. While locked
        and playing, the video's clock runs at the host's pace and is kept on the given video
        time, so that the follow rule above it rarely needs to act. The default ignores it. */
    virtual void lockToHostClock (double pace) { juce::ignoreUnused (pace); }

    /** Whether the host renders offline (faster than real time, isNonRealtime()): then
        readAudioBlock may wait for the sound of its block, up to maxOfflineWaitSeconds, and
        never for a video without sound. Host audio thread, lock-free; the default ignores it. */
    virtual void setOfflineRender (bool offline) { juce::ignoreUnused (offline); }

    /** The longest an offline block waits for its sound before it gives up and stays silent. */
    static constexpr double maxOfflineWaitSeconds = 2.0;

    /** The host's sample rate in Hz. */
    virtual void prepareAudio (double sampleRate) = 0;

    /** The most samples the host says it puts in one block, given just before prepareAudio: the
        sound is kept that far ahead of the clock, so that a block of that size finds all of its
        sound. The default ignores it. */
    virtual void setMaximumBlockSize (int samples) { juce::ignoreUnused (samples); }

    /** The picture source a display shows; the same pointer for the engine's whole life. */
    virtual void* platformLayer() const = 0;

    /** Whether the video was repositioned since the previous call; clears the flag. */
    virtual bool consumeSeekFlag() = 0;

    /** Drops the sound buffered before a reposition. */
    virtual void flushAudioOnSeek() = 0;

    /** Seconds the picture is shown ahead of the host while it plays, to make up for a
        display's own delay; stopped, the picture is always the host's own frame. The sound
        does not move with it. Message thread; the default ignores it. */
    virtual void setPictureLead (double seconds) { juce::ignoreUnused (seconds); }

    /** The video time whose picture shows now: currentTime, plus the picture lead while
        playing. Message thread. */
    virtual double pictureTime() const { return currentTime(); }

    /** The video time of the picture actually on show (it trails pictureTime while a picture
        is being decoded), so that what is written about a picture is that picture's. Message
        thread. */
    virtual double shownPictureTime() const { return pictureTime(); }

    /** The loaded video's own timecode at its first picture; none (base 0) by default. */
    virtual Timecode::Start startTimecode() const { return {}; }

    /** The loaded video's sound tracks; none by default. Message thread. */
    virtual std::vector<SoundTrack> soundTracks() const { return {}; }

    /** Plays sound track n (counted from 0 in soundTracks; -1 for none) from now on, for this
        video and the next: its sound is heard from the next blocks at the host's position, and
        nothing of the track before (the next consumeSeekFlag asks for the flush). A video
        without that track plays its first. Message thread; the default ignores it. */
    virtual void setSoundTrack (int track) { juce::ignoreUnused (track); }

    /** The track the loaded video plays (-1: none). Message thread. */
    virtual int soundTrack() const { return 0; }

    /** Optional copy of the current picture; the default has none and leaves image untouched. */
    virtual bool getCurrentFrame (juce::Image& image)
    {
        juce::ignoreUnused (image);
        return false;
    }
};
