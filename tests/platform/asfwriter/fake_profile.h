// A small in-memory profile for driving the writer without the runtime:
// streams with a media type, names, bit rate, buffer window, language and
// the video settings, read back through the profile interfaces.
#pragma once

#include <string>
#include <vector>

#include "dshowasf.h"
#include "streams.h"

namespace asfwtest {

struct FakeStreamSpec {
  WORD number = 1;
  std::u16string name;
  std::u16string connection;
  std::u16string language;
  DWORD bitrate = 0;
  DWORD bufferWindow = 0;
  LONGLONG keySpacing = 0;
  DWORD quality = 0;
  CMediaType mt;
  // Cut the format block to this many bytes (-1: keep it whole).
  int formatBytes = -1;
};

// A profile holding the streams (one reference for the caller).
IWMProfile* MakeFakeProfile(const std::vector<FakeStreamSpec>& streams);

// Media types of profile streams.
CMediaType CodecVideoType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME frameTime, DWORD bitrate);
CMediaType CodecAudioType(WORD tag, DWORD rate, WORD channels, DWORD bytesPerSec, WORD blockAlign);
CMediaType RawVideoType(const GUID& subtype, WORD bits, DWORD compression, LONG width, LONG height,
                        REFERENCE_TIME frameTime);
CMediaType PcmType(DWORD rate, WORD channels, WORD bits);

}  // namespace asfwtest
