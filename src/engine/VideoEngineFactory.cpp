#include "engine/VideoEngineFactory.h"

#include "engine/PlayerVideoEngine.h"
#include "engine/ffmpeg/FFmpegPlayer.h"

namespace
{
// Sound handed to the tap is heard only once the host reads it, on average half a host block
// plus the wait for the first read after a (re)start later; starting that much ahead of the
// clock puts it where the host's timeline has the picture. Measured with tessarine_sync_bench.
constexpr double soundLeadSeconds = 0.010;
} // namespace

std::unique_ptr<IVideoEngine> createVideoEngine()
{
    auto player = createFFmpegPlayer();
    player->setAudioLead (soundLeadSeconds);
    return std::make_unique<PlayerVideoEngine> (std::move (player));
}
