// The streaming types and codecs of the demo's options, the names of the
// library's result codes, and which codecs each type takes, as the library
// itself answers when asked.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "VelkStreamingAPI.h"

namespace streamdemo {

struct VideoCodec {
  const char* name;   // the option's value
  const char* label;  // in sentences
  DWORD bit;          // 0: no encoder
  DWORD bitrateId;    // 0: none
};
struct AudioCodec {
  const char* name;
  const char* label;
  DWORD bit;
  int32_t mpaLayer;  // 0: not MPEG audio
};

// The last entry of each is "none".
extern const VideoCodec kVideoCodecs[6];
extern const AudioCodec kAudioCodecs[6];
inline bool IsNone(const char* name) { return name[0] == 'n'; }

// "HLS", "RTMP", ...; "type N" for others.
std::string TypeName(DWORD type);

// "VLQ_NS_EC_INVALID_PARAM"; a code outside the table by number.
std::string ResultName(LONG result);
// The name and what the code tells in general: "VLQ_NS_EC_INVALID_PARAM, a
// value or combination the library refuses".
std::string Words(LONG result);

// The codecs each streaming type takes, found by configuring `probe` (an
// idle object whose configuration may change) with each of them alone.
struct TypeCodecs {
  std::vector<const VideoCodec*> video;
  std::vector<const AudioCodec*> audio;
};
std::vector<TypeCodecs> AskCodecs(VLQ_NS_HANDLE probe);

// The --help table of AskCodecs's answer.
void PrintCodecTable(FILE* out, const std::vector<TypeCodecs>& table);

// Why the library refused `video` with `audio` for `type` (either may be
// null for "none"): "codec H.265 is not offered for HLS; H.264 is".
std::string RefusalCause(const std::vector<TypeCodecs>& table, DWORD type, const VideoCodec* video,
                         const AudioCodec* audio);

}  // namespace streamdemo
