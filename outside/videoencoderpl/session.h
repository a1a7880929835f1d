// One encoding session of the library's object over a codec library: x264
// for H.264, x265 for HEVC. Every access unit it gives out starts with an
// access unit delimiter and every key frame is an IDR picture with its
// parameter sets in front.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "picture.h"
#include "velk_encoder_config.h"

namespace VideoEncoderPL {

struct SessionSettings {
  int codec = 1;  // HW_CODEC_*
  int width = 0, height = 0;
  int fpsNum = 30, fpsDen = 1;
  int profile = 89;  // 66, 77, 89 (H.264)
  int level = 52;    // level_idc; 52: the encoder chooses
  int gop = 30;      // frames from one IDR picture to the next
  int bFrames = 2;
  int rcMode = 1;  // 1 average, 2 variable (peak bounded), 3 constant
  int avgKbps = 3000;
  int maxKbps = 6000;
  bool interlaced = false;
  int sarWidth = 1, sarHeight = 1;
  const char* preset = "veryfast";
  int refFrames = 2;
  int bitDepth = 8;
  bool chroma422 = false;
  HdrSetting hdr{};
  int threads = 0;  // 0: as many as the machine's processors call for
};

// One encoded access unit (Annex B) and its presentation time.
using EmitFn = std::function<void(const uint8_t* data, size_t size, int64_t pts)>;

class Session {
 public:
  virtual ~Session() = default;
  // Encodes `picture` at `pts` (null: takes one held-back picture out).
  // Returns the number of access units given to `emit`, negative on failure.
  virtual int Encode(PlanarPicture* picture, int64_t pts, const EmitFn& emit) = 0;
  // Pictures still held back.
  virtual int Delayed() = 0;
};

// Null when the codec library refuses the settings.
std::unique_ptr<Session> OpenX264(const SessionSettings& s);
std::unique_ptr<Session> OpenX265(const SessionSettings& s);

}  // namespace VideoEncoderPL
