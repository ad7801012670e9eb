#pragma once

#include "engine/IVideoEngine.h"

#include <memory>

/** Makes the engine this platform plays videos with. Message thread. */
std::unique_ptr<IVideoEngine> createVideoEngine();
