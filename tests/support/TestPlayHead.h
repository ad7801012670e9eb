#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A host play head whose answer a test sets; counts how often it was asked. */
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    bool hasPosition = true;
    bool hasTime = true;
    double seconds = 0.0;
    bool playing = false;
    mutable int queries = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;

        if (! hasPosition)
            return {};

        PositionInfo info;

        if (hasTime)
            info.setTimeInSeconds (seconds);

        info.setIsPlaying (playing);
        return info;
    }
};
