// The library's encoding sessions: the platform's x264/x265 sessions.
#pragma once

#include "picture.h"
#include "gpu_session.h"

namespace VideoEncoderPL {

using velk::gpuenc::EmitFn;
using velk::gpuenc::OpenX264;
using velk::gpuenc::OpenX265;
using velk::gpuenc::Session;
using velk::gpuenc::SessionSettings;

}  // namespace VideoEncoderPL
