// Formats the AVI multiplexer tests record: 48 kHz stereo PCM and YUY2;
// and deterministic sample bytes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "amvideo.h"
#include "mmreg.h"

namespace avitest {

inline WAVEFORMATEX Pcm() {
  WAVEFORMATEX w{};
  w.wFormatTag = 1;
  w.nChannels = 2;
  w.nSamplesPerSec = 48000;
  w.wBitsPerSample = 16;
  w.nBlockAlign = 4;
  w.nAvgBytesPerSec = 192000;
  return w;
}

// period in 100-ns units.
inline VIDEOINFOHEADER Yuy2(int w, int h, REFERENCE_TIME period = 400000) {
  VIDEOINFOHEADER v{};
  v.AvgTimePerFrame = period;
  v.bmiHeader.biSize = 40;
  v.bmiHeader.biWidth = w;
  v.bmiHeader.biHeight = h;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 16;
  v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  v.bmiHeader.biSizeImage = DWORD(w * h * 2);
  return v;
}

// The bytes of sample n, `size` of them.
inline std::vector<uint8_t> Payload(uint32_t n, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 31 + n * 7 + (i >> 9));
  return v;
}

}  // namespace avitest
