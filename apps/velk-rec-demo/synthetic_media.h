// A generated moving pattern (YUY2) and a stereo sine tone (16-bit PCM),
// pushed into a recording object through the public API in time order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "VelkEncoderAPI.h"
#include "demo_media.h"

namespace velkrecdemo {

struct MediaFormat {
  DWORD width = 640;
  DWORD height = 480;
  DWORD framerate = 2997;  // frames per second x 100
  DWORD samplingRate = 48000;
  DWORD channels = 2;
  double toneHz = 1000.0;
};

// The demos' pattern and tone (demo_media.h) in this format.
inline void FillPattern(const MediaFormat& f, int frame, std::vector<BYTE>& out) {
  velkdemo::FillPattern(f.width, f.height, frame, out);
}
inline void FillTone(const MediaFormat& f, int64_t first, int count, std::vector<BYTE>& out) {
  velkdemo::FillTone(f.samplingRate, f.channels, f.toneHz, first, count, out);
}

// Pushes `frames` pictures and the audio of the same span, in time order,
// through `process` (VelkRECProcessInput). Audio goes in blocks of 1024
// samples; `video` / `audio` leave a kind out. Returns the first failure
// of the pushes, else 0.
template <class Process>
LONG PushMedia(Process process, VLQ_REC_HANDLE h, const MediaFormat& f, int frames, bool video = true,
               bool audio = true) {
  std::vector<BYTE> picture, block;
  const int64_t totalSamples = int64_t(frames) * f.samplingRate * 100 / f.framerate;
  int64_t samples = 0;
  for (int i = 0; i <= frames; ++i) {
    // Audio up to this picture's time (all of it after the last picture).
    const int64_t until = i < frames ? int64_t(i + 1) * f.samplingRate * 100 / f.framerate : totalSamples;
    while (audio && samples < until) {
      const int n = int(std::min<int64_t>(1024, totalSamples - samples));
      if (n <= 0) break;
      FillTone(f, samples, n, block);
      VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, samples * 10000000 / f.samplingRate, DWORD(block.size()), 0,
                          block.data()};
      if (LONG r = process(h, &s)) return r;
      samples += n;
    }
    if (video && i < frames) {
      FillPattern(f, i, picture);
      VLQ_REC_SAMPLE s = {1,
                          VLQ_REC_INPUTTYPE_RAWVIDEO,
                          int64_t(i) * 1000000000 / f.framerate,
                          DWORD(picture.size()),
                          f.width * 2,
                          picture.data()};
      if (LONG r = process(h, &s)) return r;
    }
  }
  return 0;
}

}  // namespace velkrecdemo
