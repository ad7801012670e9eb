#pragma once

#include "engine/SoundTrack.h"
#include "plugin/Timecode.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/**
    A media player: loads one file at a time and shows, plays, pauses, seeks and times its
    picture. It makes no decisions of its own; the engine above it decides when to play, pause
    and seek.

    Thread rules: every member is called on the message thread. Implementations do their
    decoding on threads of their own and never block the caller for longer than a moment.
*/
class VideoPlayer
{
public:
    virtual ~VideoPlayer() = default;

    /** True when the file became the current item. False leaves the player exactly as it was,
        so a video already loaded keeps playing. Does not pause, seek or change the rate. */
    virtual bool load (const juce::String& path) = 0;

    virtual void pause() = 0;

    /** A rate above 0 plays at that speed, at once. */
    virtual void setRate (double rate) = 0;

    /** Exact reposition to the time rounded to the 1/600 s grid; never waits for the picture. */
    virtual void seek (double seconds) = 0;

    /** 0 when nothing is loaded; always finite. */
    virtual double currentTime() const = 0;

    /** 0 when nothing is loaded or the length is unknown. */
    virtual double duration() const = 0;

    virtual bool isLoaded() const = 0;

    /** Nominal frames per second of the last loaded file, 0 when unknown. */
    virtual double frameRate() const = 0;

    /** The picture source a display polls; the same pointer for the player's whole life. */
    virtual void* platformLayer() const = 0;

    /** The current item (an AudioTap::Item), new with every successful load; null before. */
    virtual void* platformItem() const = 0;

    /** The host's pace against the system clock (1.01 for an audio device 1 % fast): every
        rate is taken at this pace, so that rate 1 follows the host. 1 by default. */
    virtual void setPace (double pace) { juce::ignoreUnused (pace); }

    /** Moves the playing position to seconds now without a seek (no new picture is looked
        for, the sound carries on): a correction of a few milliseconds. */
    virtual void retime (double seconds) { juce::ignoreUnused (seconds); }

    /** Offline renders, which run far faster than real time: while on, the sound is made for
        the media time the host last asked for (demandSound) as fast as it is taken, whatever
        the clock does; off returns the sound to the clock. Any thread, lock-free. */
    virtual void setSoundOnDemand (bool onDemand) { juce::ignoreUnused (onDemand); }

    /** With the sound on demand: the host wants the sound from this media time on. Any thread,
        lock-free. */
    virtual void demandSound (double fromSeconds) { juce::ignoreUnused (fromSeconds); }

    /** The longest block the host reads the sound in, in seconds: the sound is handed over at
        least that far ahead of the clock (or of the demand). Any thread, lock-free. */
    virtual void setHostBlockSeconds (double seconds) { juce::ignoreUnused (seconds); }

    /** Seconds the picture is shown ahead of the playing position while playing (a display's
        delay made up for); while paused the picture is the position's own. The sound and
        currentTime do not move with it. Kept across loads; 0 by default. */
    virtual void setPictureLead (double seconds) { juce::ignoreUnused (seconds); }

    /** The media time whose picture shows now: currentTime, plus the picture lead while playing. */
    virtual double pictureTime() const { return currentTime(); }

    /** The media time of the picture actually on show, which trails pictureTime while a new
        picture is being decoded; pictureTime while there is none. */
    virtual double shownPictureTime() const { return pictureTime(); }

    /** The loaded file's sound tracks; none by default. */
    virtual std::vector<SoundTrack> soundTracks() const { return {}; }

    /** Which sound track plays, counted from 0 in soundTracks, or noSoundTrack: for the loaded
        file from now on (its sound starts again at the playing position), and for files loaded
        later. A file without that track plays its first. The new track is made ready before
        the old one stops; whenOldStopped, if given, runs between the old track's last sound
        and the new one's first. */
    virtual void setSoundTrack (int track, const std::function<void()>& whenOldStopped = nullptr)
    {
        juce::ignoreUnused (track, whenOldStopped);
    }

    /** The track the loaded file plays: an index into soundTracks, or noSoundTrack. */
    virtual int soundTrack() const { return 0; }

    static constexpr int noSoundTrack = -1;

    /** The loaded file's own timecode at its first picture; none (base 0) by default. */
    virtual Timecode::Start startTimecode() const { return {}; }
};
