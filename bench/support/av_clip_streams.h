// The streams of an AvClip (MakeAvClip's 1280x720 H.264 and 48 kHz mono
// AAC) as libavformat's muxers are told them.
#pragma once

#include "lavf_mux.h"

namespace velk::bench {

inline LavfStream AvClipVideo(int fps) {
  LavfStream s;
  s.width = 1280;
  s.height = 720;
  s.frame_rate = {fps, 1};
  return s;
}

inline LavfStream AvClipAudio() {
  LavfStream s;
  s.type = AVMEDIA_TYPE_AUDIO;
  s.codec = AV_CODEC_ID_AAC;
  s.sample_rate = 48000;
  s.channels = 1;
  return s;
}

}  // namespace velk::bench
