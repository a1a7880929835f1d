// A generated moving pattern (YUY2) and a stereo sine tone (16-bit PCM),
// pushed into a recording object through the public API in time order.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "VelkEncoderAPI.h"

namespace velkrecdemo {

struct MediaFormat {
  DWORD width = 640;
  DWORD height = 480;
  DWORD framerate = 2997;  // frames per second x 100
  DWORD samplingRate = 48000;
  DWORD channels = 2;
  double toneHz = 1000.0;
};

// One YUY2 picture: diagonal luma bands and a bright square that move
// with the frame number, chroma varying across the picture.
inline void FillPattern(const MediaFormat& f, int frame, std::vector<BYTE>& out) {
  out.resize(size_t(f.width) * f.height * 2);
  const int square = int(f.height / 4);
  const int sx = int((frame * 8) % (f.width > DWORD(square) ? f.width - square : 1));
  const int sy = int(f.height / 3);
  for (DWORD y = 0; y < f.height; ++y) {
    BYTE* row = out.data() + size_t(y) * f.width * 2;
    const bool inRows = int(y) >= sy && int(y) < sy + square;
    for (DWORD x = 0; x < f.width; x += 2) {
      const bool inSquare = inRows && int(x) >= sx && int(x) < sx + square;
      const BYTE luma = inSquare ? 235 : BYTE(16 + ((x + y + DWORD(frame) * 4) / 8 % 2) * 96 + (y * 64 / f.height));
      row[x * 2 + 0] = luma;
      row[x * 2 + 1] = BYTE(64 + x * 128 / f.width);
      row[x * 2 + 2] = luma;
      row[x * 2 + 3] = BYTE(64 + y * 128 / f.height);
    }
  }
}

// `count` interleaved 16-bit samples per channel of the tone, starting at
// sample `first`.
inline void FillTone(const MediaFormat& f, int64_t first, int count, std::vector<BYTE>& out) {
  out.resize(size_t(count) * f.channels * 2);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < count; ++i) {
    const double t = double(first + i) / f.samplingRate;
    const int16_t v = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * f.toneHz * t)));
    for (DWORD c = 0; c < f.channels; ++c) s[size_t(i) * f.channels + c] = v;
  }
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
