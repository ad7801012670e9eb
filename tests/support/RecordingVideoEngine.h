#pragma once

#include "engine/IVideoEngine.h"
#include "engine/PictureSource.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

/**
    An engine that does what a test tells it and writes down every call.

    Message-thread calls go to a text log; the audio-thread calls (flushAudioOnSeek,
    readAudioBlock) go to a fixed array of one-letter events so that they allocate nothing:
    'F' for a flush, 'R' for a read.
*/
class RecordingVideoEngine final : public IVideoEngine
{
public:
    // What the engine answers.
    bool loadSucceeds = true;
    double durationValue = 60.0;
    double fpsValue = 25.0;
    double now = 0.0;
    bool seekFlag = false;
    float audioValue = 0.25f;
    Timecode::Start start;            // the video's own timecode
    double leadGiven = 0.0;           // the last setPictureLead

    // The picture a display shows; tests publish into it.
    PictureSource pictures;

    // What was called.
    std::vector<std::string> calls;
    std::array<char, 256> audioEvents {};
    std::atomic<int> audioEventCount { 0 };
    int lastReadChannels = 0;
    int lastReadSamples = 0;
    double lastVideoTime = 0.0;
    double lastReadVideoTime = 0.0;   // what the last audio block asked for
    double lockedPace = -1.0;         // the last lockToHostClock, -1 before any

    bool load (const juce::String& path) override
    {
        calls.push_back ("load " + path.toStdString());

        if (loadSucceeds)
            loaded = true;

        return loadSucceeds;
    }

    double duration() const override { return loaded ? durationValue : 0.0; }
    double frameRate() const override { return loaded ? fpsValue : 0.0; }
    bool isLoaded() const override { return loaded; }
    double currentTime() const override { return now; }

    void updateTransport (double videoTime, bool playing, bool outOfRange) override
    {
        lastVideoTime = videoTime;
        calls.push_back ("update " + juce::String (videoTime, 3).toStdString()
                         + (playing ? " playing" : " stopped")
                         + (outOfRange ? " out" : " in"));
    }

    void lockToHostClock (double pace) override { lockedPace = pace; }
    Timecode::Start startTimecode() const override { return loaded ? start : Timecode::Start {}; }
    void setPictureLead (double seconds) override { leadGiven = seconds; }

    int readAudioBlock (float* const* channels, int numChannels, int numSamples, double videoTime) override
    {
        lastReadVideoTime = videoTime;
        noteAudio ('R');
        lastReadChannels = numChannels;
        lastReadSamples = numSamples;

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] = audioValue;

        return numSamples;
    }

    void prepareAudio (double sampleRate) override
    {
        calls.push_back ("prepareAudio " + juce::String (sampleRate, 0).toStdString());
    }

    void* platformLayer() const override { return const_cast<PictureSource*> (&pictures); }

    bool consumeSeekFlag() override
    {
        calls.push_back ("consumeSeekFlag");
        const bool was = seekFlag;
        seekFlag = false;
        return was;
    }

    void flushAudioOnSeek() override { noteAudio ('F'); }

    std::string audioLog() const
    {
        return std::string (audioEvents.data(), static_cast<size_t> (audioEventCount.load()));
    }

    void clearLogs()
    {
        calls.clear();
        audioEventCount = 0;
    }

private:
    void noteAudio (char event)
    {
        const auto index = audioEventCount.load();

        if (index < static_cast<int> (audioEvents.size()))
        {
            audioEvents[static_cast<size_t> (index)] = event;
            audioEventCount = index + 1;
        }
    }

    bool loaded = false;
};
