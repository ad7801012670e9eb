#pragma once

#include "engine/PictureSource.h"
#include "engine/VideoPlayer.h"
#include "support/FakePlayerItem.h"

#include <memory>
#include <string>
#include <vector>

/** A player that records what it is told, for tests of the logic above a player. Loads only
    names ending in ".mov"; each load makes a new item, without sound when the name has "silent". */
class FakeVideoPlayer : public VideoPlayer
{
public:
    struct Call
    {
        std::string what;   // "pause", "rate", "seek", "load"
        double value = 0.0;

        bool operator== (const Call& other) const { return what == other.what && value == other.value; }
    };

    bool load (const juce::String& path) override
    {
        calls.push_back ({ "load", 0.0 });

        if (! path.endsWith (".mov"))
            return false;

        loaded = true;
        current = std::make_shared<FakePlayerItem> (! path.contains ("silent"));
        return true;
    }

    void pause() override { calls.push_back ({ "pause", 0.0 }); }
    void setRate (double rate) override { calls.push_back ({ "rate", rate }); }
    void seek (double seconds) override { calls.push_back ({ "seek", seconds }); }

    // The host clock lock, kept apart from calls: the engine sets the pace on every tick.
    void setPace (double p) override { pace = p; }
    void retime (double seconds) override { retimes.push_back (seconds); now = seconds; }
    double currentTime() const override { return now; }
    double duration() const override { return length; }
    bool isLoaded() const override { return loaded; }
    double frameRate() const override { return fps; }
    void* platformLayer() const override { return const_cast<PictureSource*> (&pictures); }
    void* platformItem() const override { return static_cast<AudioTap::Item*> (current.get()); }

    std::vector<Call> calls;
    double pace = 1.0;
    std::vector<double> retimes;
    double now = 0.0;
    double length = 0.0;
    double fps = 25.0;
    bool loaded = false;
    std::shared_ptr<FakePlayerItem> current;
    PictureSource pictures;
};
