// Why a start failed, as far as the demo can find out on its own: a filter
// the configuration needs that cannot be created (mostly a module not
// registered), a port another program holds, a sink this SDK has not.
#pragma once

#include <string>

#include "codecs.h"

namespace streamdemo {

// `video` and `audio` null for none; `listenPort` the port the stream's own
// server listens on, 0 when it has none. Empty when no cause was found.
std::string StartFailureCause(DWORD type, const VideoCodec* video, const AudioCodec* audio, int listenPort);

}  // namespace streamdemo
