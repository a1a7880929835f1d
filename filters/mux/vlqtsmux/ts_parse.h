// What the TS multiplexer reads out of its elementary streams: the H.264
// picture order of every access unit, access-unit boundaries, and the
// profile and level that set the decoder buffer model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "h264_params.h"
#include "h264_poc.h"

namespace vlqtsmux {

class CH264Parser {
 public:
  CH264Parser();
  // Picture order value of the access unit: 0 for an IDR unit, the POC of
  // its first slice (doubled once an odd value showed the stream counts
  // one per frame), -1 when no slice header could be read.
  int ParseAccessUnit(const uint8_t* data, size_t len);

 private:
  struct Sps : velkbits::H264Sps {
    bool valid = false;
  };
  struct Pps : velkbits::H264Pps {
    bool valid = false;
  };

  bool ParseSps();
  bool ParsePps();
  int ParseSlice(const uint8_t* nal, size_t len);

  std::vector<uint8_t> m_work;  // the parameter set being read, unescaped
  Sps m_sps[32];
  Pps m_pps[256];
  velkbits::CH264PocCounter m_poc;
  int m_multiplier = 1;
};

// Byte offsets where access units start in `data` (the first is 0): for
// H.264 at an access-unit delimiter or at the first NAL unit that begins a
// new picture; for HEVC likewise; for MPEG video at a sequence header, GOP
// header or picture start that follows a picture. One unit for a type
// without an access-unit reader.
std::vector<size_t> SplitAccessUnits(int stream_type, const uint8_t* data, size_t len);

// The role of the unit after a start code when access units are cut: a
// picture's coded data, the first of a picture, or a unit that opens the
// next access unit when it follows a picture.
struct UnitStart {
  bool vcl = false;
  bool first_of_picture = false;
  bool opener = false;
};
// Each video type's reader of the unit at `nal` (just past its start code).
UnitStart H264UnitStart(const uint8_t* data, size_t len, size_t nal);
UnitStart HevcUnitStart(const uint8_t* data, size_t len, size_t nal);
UnitStart MpegVideoUnitStart(const uint8_t* data, size_t len, size_t nal);

// Buffer-model figures from a stream header in the first packet's payload.
struct StreamLevel {
  bool found = false;
  int profile = 0;  // MPEG-2: profile_and_level_indication
  int level = 0;
  uint32_t bit_rate = 0;  // MPEG-2 only, bits/s
  uint32_t vbv_size = 0;  // MPEG-2 only, bytes
};
StreamLevel FindStreamLevel(int stream_type, const uint8_t* payload, size_t len);
// Each video type's level reader: a sequence header with its extension, an
// H.264 SPS, an HEVC VPS.
StreamLevel FindMpeg2VideoLevel(const uint8_t* p, size_t len);
StreamLevel FindH264Level(const uint8_t* p, size_t len);
StreamLevel FindHevcLevel(const uint8_t* p, size_t len);

// Parameter sets stored each after a 16-bit length (an 'AVC1' format
// block's sequence header) to start-code form; false when malformed.
bool ParameterSetsToStartCodes(const uint8_t* seq, size_t len, std::vector<uint8_t>* sets);

// R_L (bits/s) and B_L of the level tables; false when not in them.
bool LevelLimits(int stream_type, const StreamLevel& s, int64_t* rate, int64_t* buffer);
bool Mpeg2VideoLevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer);
bool H264LevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer);
bool HevcLevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer);

}  // namespace vlqtsmux
