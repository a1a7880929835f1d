// What the writer takes from a Windows Media profile: one description per
// stream, read through the profile's own interfaces.
#pragma once

#include <string>
#include <vector>

#include "dshowasf.h"
#include "streams.h"

namespace velkasfwriter {

enum class StreamKind { CodecVideo, RawVideo, CodecAudio, Pcm };

struct StreamDesc {
  StreamKind kind = StreamKind::CodecVideo;
  WORD number = 0;
  std::u16string name;        // stream name
  std::u16string connection;  // connection (input) name
  std::u16string language;    // RFC 1766 tag, empty when none
  DWORD bitrate = 0;          // bit/s
  DWORD bufferWindow = 0;     // ms
  CMediaType mt;              // the stream's media type
  // Video: picture size, frame time (100 ns), key-frame spacing (100 ns),
  // quality (0-100), and for raw video the bitmap's own fields.
  LONG width = 0;
  LONG height = 0;  // as the bitmap header gives it (negative: top-down)
  REFERENCE_TIME frameTime = 0;
  LONGLONG keySpacing = 0;
  DWORD quality = 0;
  // Quality-based variable bit rate: the stream's "_VBRQUALITY" (0-100),
  // 0 when the stream is not coded that way.
  DWORD vbrQuality = 0;
  // Bit-rate variable rate with a peak: "_RMAX" (bit/s) and "_BMAX" (ms),
  // 0 when not set.
  DWORD peakBitrate = 0;
  DWORD peakWindow = 0;
  WORD bitCount = 0;
  DWORD compression = 0;
  DWORD imageSize = 0;
  // Audio: the wave format's main fields.
  WORD formatTag = 0;
  WORD channels = 0;
  DWORD sampleRate = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 0;

  // The pin name: the connection name, else the stream name.
  std::u16string PinName() const { return connection.empty() ? name : connection; }
};

// The video header of a FORMAT_VideoInfo type, null when the type is not
// one or its block is short.
const VIDEOINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt);
// The wave format of a FORMAT_WaveFormatEx type, null when short.
const WAVEFORMATEX* WaveHeader(const AM_MEDIA_TYPE& mt);

// Reads one stream; NS_E_INVALID_INPUT_FORMAT for a stream the writer
// cannot write (neither a Windows Media codec it has nor raw video or PCM).
HRESULT ReadStreamDesc(IWMStreamConfig* pConfig, StreamDesc* pDesc);
// Every stream of the profile, in the profile's order.
HRESULT ReadProfileStreams(IWMProfile* pProfile, std::vector<StreamDesc>* pStreams);

}  // namespace velkasfwriter
