// The stream types the TS multiplexer carries, one row each: the media types
// its pins take, the PMT entry, the PES stream id, and for video the parsers
// that cut access units, read the level and set the decoder buffer model.
// Adding a stream type is a row here plus, for video, its parsers in
// ts_parse.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "ksmedia.h"
#include "ts_packet.h"
#include "ts_parse.h"
#include "uuids.h"

namespace vlqtsmux {

// Which inputs carry a stream type.
enum class TsMedia { kVideo, kAudio, kTeletext };

// The media of an input (StreamKind).
constexpr TsMedia MediaOf(int kind) {
  return kind == kVideo ? TsMedia::kVideo : kind == kTeletext ? TsMedia::kTeletext : TsMedia::kAudio;
}

// PES stream ids.
constexpr uint8_t kVideoStreamId = 0xE0;
constexpr uint8_t kAudioStreamId = 0xC0;
constexpr uint8_t kPrivateStream1 = 0xBD;

// Where a video unit's presentation time comes from.
enum class PtsFrom {
  kInput,  // the input time, snapped to the frame grid
  kPictureOrder,  // the H.264 picture order read by CH264Parser
  kTemporalReference,  // the MPEG-2 temporal reference within its GOP
};

// The role of the unit at a start code (offset `nal`, just past the start
// code) when access units are cut.
using UnitStartReader = UnitStart (*)(const uint8_t* data, size_t len, size_t nal);
// Buffer-model figures from a stream header.
using LevelReader = StreamLevel (*)(const uint8_t* payload, size_t len);
// R_L (bits/s) and B_L of a level; false when not in the tables.
using LevelTable = bool (*)(const StreamLevel& s, int64_t* rate, int64_t* buffer);

// The decoder buffer model of a video type.
struct BufferModel {
  LevelTable limits = nullptr;
  // Taken when a stream's level is outside the tables, so it is still
  // written.
  StreamLevel largest;
  // A multiplex stage after the transport buffer, sized from the VBV
  // figures of the sequence header.
  bool vbv_stages = false;
};

struct TsStreamType {
  int stream_type = 0;  // PMT stream_type
  TsMedia media = TsMedia::kVideo;
  GUID major = GUID_NULL;
  GUID subtypes[2] = {GUID_NULL, GUID_NULL};  // media subtypes carried as this type
  uint8_t stream_id = 0;  // PES stream_id
  std::span<const uint8_t> descriptors;  // PMT elementary-stream descriptors
  // Video only.
  UnitStartReader unit_start = nullptr;
  LevelReader level = nullptr;
  BufferModel buffer;
  PtsFrom pts_from = PtsFrom::kInput;
};

inline constexpr uint8_t kAc3Descriptor[] = {0x6A, 0x01, 0x00};
inline constexpr uint8_t kTeletextDescriptor[] = {0x56, 0x05, 0x65, 0x6E, 0x67, 0x10, 0x01};  // "eng", initial page

// Pins register the media types in this order. A video row names all its
// parsers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // rows leave out what does not apply
inline constexpr TsStreamType kStreamTypes[] = {
    {.stream_type = 27,  // H.264
     .media = TsMedia::kVideo,
     .major = MEDIATYPE_Video,
     .subtypes = {MEDIASUBTYPE_H264, MEDIASUBTYPE_AVC1},
     .stream_id = kVideoStreamId,
     .unit_start = H264UnitStart,
     .level = FindH264Level,
     .buffer = {.limits = H264LevelLimits, .largest = {.profile = 122, .level = 52}},
     .pts_from = PtsFrom::kPictureOrder},
    {.stream_type = 2,  // MPEG-2 video
     .media = TsMedia::kVideo,
     .major = MEDIATYPE_Video,
     .subtypes = {MEDIASUBTYPE_MPEG2_VIDEO},
     .stream_id = kVideoStreamId,
     .unit_start = MpegVideoUnitStart,
     .level = FindMpeg2VideoLevel,
     .buffer = {.limits = Mpeg2VideoLevelLimits, .largest = {.profile = 0x14}, .vbv_stages = true},
     .pts_from = PtsFrom::kTemporalReference},
    {.stream_type = 36,  // HEVC
     .media = TsMedia::kVideo,
     .major = MEDIATYPE_Video,
     .subtypes = {MEDIASUBTYPE_HEVC},
     .stream_id = kVideoStreamId,
     .unit_start = HevcUnitStart,
     .level = FindHevcLevel,
     .buffer = {.limits = HevcLevelLimits, .largest = {.level = 62}}},
    {.stream_type = 15,  // AAC in ADTS
     .media = TsMedia::kAudio,
     .major = MEDIATYPE_Audio,
     .subtypes = {MEDIASUBTYPE_RAW_AAC1},
     .stream_id = kAudioStreamId},
    {.stream_type = 6,  // AC-3 in private data
     .media = TsMedia::kAudio,
     .major = MEDIATYPE_Audio,
     .subtypes = {MEDIASUBTYPE_DOLBY_AC3},
     .stream_id = kPrivateStream1,
     .descriptors = kAc3Descriptor},
    {.stream_type = 131,  // LPCM
     .media = TsMedia::kAudio,
     .major = MEDIATYPE_Audio,
     .subtypes = {MEDIASUBTYPE_DVD_LPCM_AUDIO},
     .stream_id = kAudioStreamId},
    {.stream_type = 4,  // MPEG-2 audio
     .media = TsMedia::kAudio,
     .major = MEDIATYPE_Audio,
     .subtypes = {MEDIASUBTYPE_MPEG2_AUDIO},
     .stream_id = kAudioStreamId},
    {.stream_type = 3,  // MPEG-1 audio
     .media = TsMedia::kAudio,
     .major = MEDIATYPE_Audio,
     .subtypes = {MEDIASUBTYPE_MPEG1AudioPayload, MEDIASUBTYPE_MPEG1Payload},
     .stream_id = kAudioStreamId},
    {.stream_type = 6,  // EBU teletext in private data
     .media = TsMedia::kTeletext,
     .major = MEDIATYPE_VBI,
     .subtypes = {KSDATAFORMAT_SUBTYPE_TELETEXT},
     .stream_id = kPrivateStream1,
     .descriptors = kTeletextDescriptor},
};
#pragma GCC diagnostic pop

// The row of a stream type on inputs of this media; null when none.
constexpr const TsStreamType* FindStreamType(TsMedia media, int stream_type) {
  for (const TsStreamType& t : kStreamTypes) {
    if (t.media == media && t.stream_type == stream_type) return &t;
  }
  return nullptr;
}

// An unused subtype slot.
constexpr bool IsNullGuid(const GUID& g) {
  if (g.Data1 || g.Data2 || g.Data3) return false;
  for (unsigned char b : g.Data4) {
    if (b) return false;
  }
  return true;
}

// The row whose media types hold this one; null when none.
const TsStreamType* FindStreamType(TsMedia media, const GUID& major, const GUID& subtype);

// The one teletext row.
constexpr const TsStreamType& TeletextStreamType() {
  for (const TsStreamType& t : kStreamTypes) {
    if (t.media == TsMedia::kTeletext) return t;
  }
  return kStreamTypes[0];
}

}  // namespace vlqtsmux
