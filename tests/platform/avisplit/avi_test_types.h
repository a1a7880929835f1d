// The formats the AVI tests write: YUY2 video at 25 fps, 48 kHz stereo
// 16-bit PCM.
#pragma once

#include <amvideo.h>
#include <mmreg.h>

namespace avisplittest {

inline VIDEOINFOHEADER Yuy2Info(int width, int height) {
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = 400000;
  BITMAPINFOHEADER& b = vih.bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = 16;
  b.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  b.biSizeImage = DWORD(width * height * 2);
  return vih;
}

inline WAVEFORMATEX Pcm48kStereo() {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = 192000;
  return wfx;
}

}  // namespace avisplittest
