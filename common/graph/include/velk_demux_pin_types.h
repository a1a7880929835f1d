// The media types the libraries' graphs give the transport-stream
// demultiplexer's H.264 and AAC output pins. The values are fixed: the
// sinks downstream take the real ones from the stream itself.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <mmreg.h>

#include <cstring>

namespace velk {

// H.264 at 640 x 480, 4:3, 29.97 frames/s. The sequence header
// (cbSequenceHeader and the bytes after it) is the caller's.
inline void FillH264DemuxInfo(MPEG2VIDEOINFO& info) {
  info.hdr.rcSource = {0, 0, 640, 480};
  info.hdr.dwBitRate = 4000000;
  info.hdr.AvgTimePerFrame = 333667;
  info.hdr.dwPictAspectRatioX = 4;
  info.hdr.dwPictAspectRatioY = 3;
  info.hdr.bmiHeader.biSize = 40;
  info.hdr.bmiHeader.biWidth = 640;
  info.hdr.bmiHeader.biHeight = 480;
  info.hdr.bmiHeader.biXPelsPerMeter = 2000;
  info.hdr.bmiHeader.biYPelsPerMeter = 53031;
  info.dwStartTimeCode = 0x6F498;
  info.dwProfile = 2;
  info.dwLevel = 2;
}

// The H.264 type around `bytes` bytes of MPEG2VIDEOINFO at `format`.
inline AM_MEDIA_TYPE H264DemuxPinType(BYTE* format, ULONG bytes) {
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_H264;
  mt.formattype = FORMAT_MPEG2Video;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  mt.cbFormat = bytes;
  mt.pbFormat = format;
  return mt;
}

// The WAVEFORMATEX with the two bytes of AudioSpecificConfig behind it.
static_assert(sizeof(WAVEFORMATEX) == 18);
constexpr size_t kAacDemuxFormatBytes = sizeof(WAVEFORMATEX) + 2;

// ADTS frames: AAC-LC, 48 kHz, stereo, written into `format`, which the
// type points to.
inline AM_MEDIA_TYPE AacDemuxPinType(BYTE (&format)[kAacDemuxFormatBytes]) {
  WAVEFORMATEX wfx = {};
  wfx.wFormatTag = 0x00FF;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 48000;
  wfx.nAvgBytesPerSec = 192000;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  wfx.cbSize = 2;
  std::memset(format, 0, sizeof(format));
  std::memcpy(format, &wfx, sizeof(wfx));
  format[sizeof(WAVEFORMATEX)] = 0x11;
  format[sizeof(WAVEFORMATEX) + 1] = 0x90;

  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_RAW_AAC1;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = ULONG(sizeof(format));
  mt.pbFormat = format;
  return mt;
}

}  // namespace velk
