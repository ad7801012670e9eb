#include "engine/VideoEngineFactory.h"

#include "engine/PlayerVideoEngine.h"
#include "engine/ffmpeg/FFmpegPlayer.h"

std::unique_ptr<IVideoEngine> createVideoEngine()
{
    // The sound is read by its media time, so it needs no head start on the clock.
    return std::make_unique<PlayerVideoEngine> (createFFmpegPlayer());
}
