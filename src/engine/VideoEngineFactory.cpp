#include "engine/VideoEngineFactory.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
/** Stands in where no player is available: every load fails and the output stays silent. */
class UnavailableVideoEngine final : public IVideoEngine
{
public:
    bool load (const juce::String&) override { return false; }
    double duration() const override { return 0.0; }
    double frameRate() const override { return 0.0; }
    bool isLoaded() const override { return false; }
    double currentTime() const override { return 0.0; }
    void updateTransport (double, bool, bool) override {}

    int readAudioBlock (float* const* channels, int numChannels, int numSamples) override
    {
        if (channels == nullptr || numSamples <= 0)
            return 0;

        for (int ch = 0; ch < numChannels; ++ch)
            if (channels[ch] != nullptr)
                juce::FloatVectorOperations::clear (channels[ch], numSamples);

        return 0;
    }

    void prepareAudio (double) override {}
    void* platformLayer() const override { return nullptr; }
    bool consumeSeekFlag() override { return false; }
    void flushAudioOnSeek() override {}
};
} // namespace

std::unique_ptr<IVideoEngine> createVideoEngine()
{
    return std::make_unique<UnavailableVideoEngine>();
}
