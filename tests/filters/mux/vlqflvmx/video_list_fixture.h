// H.264 fixtures for the video frame list, made once per test binary with
// ffmpeg/libx264: each clip as ffmpeg muxes it into FLV (the reference for
// frames, key flags, NAL units and composition times) and as the Annex B
// byte stream ffmpeg extracts from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video_frame_list.h"

namespace flvvidtest {

struct RefFrame {
  int64_t dts_ms = 0;
  int64_t cts_ms = 0;
  bool key = false;
  std::vector<std::vector<uint8_t>> nals;  // as ffmpeg wrote them
};

struct Clip {
  std::string name;
  std::vector<uint8_t> annexb;
  std::vector<RefFrame> frames;
  std::vector<uint8_t> sps, pps;  // from ffmpeg's sequence header
  int width = 0, height = 0;
};

// The clips: "plain" (no B-frames, AUDs, GOP 15), "bframes" (two B-frames
// without AUDs), "mbaff" (interlaced). Empty when ffmpeg is missing.
const Clip* GetClip(const std::string& name);

// The NAL units of a record, each without trailing zero bytes; types 7 and
// 8 left out when skip_params.
std::vector<std::vector<uint8_t>> RecordNals(const vlqflvmx::VideoAccessUnit& v, bool skip_params);

// Offsets of each access unit delimiter's start code (00 00 00 01 09).
std::vector<size_t> AudOffsets(const std::vector<uint8_t>& s);

// Hand-made streams: a baseline SPS with the fields the tests vary, a PPS,
// and slices with their header and a few payload bytes.
struct SpsFields {
  uint32_t width_mbs_minus1 = 9;
  uint32_t height_mbs_minus1 = 7;
  uint32_t log2_frame_num_minus4 = 0;
  uint32_t poc_type = 2;  // 0: 8-bit pic_order_cnt_lsb
  bool frame_mbs_only = true;
  bool timing = true;
  uint32_t units_in_tick = 1;
  uint32_t time_scale = 50;
  uint32_t crop_right = 0;
  bool hrd = false;  // NAL HRD with 24-bit delays
};
std::vector<uint8_t> MakeSps(const SpsFields& f);
std::vector<uint8_t> MakePps();

struct SliceFields {
  bool idr = false;
  int ref = 2;            // nal_ref_idc
  uint32_t slice_type = 5;  // P (7 for I)
  uint32_t frame_num = 0;
  bool field = false;     // with a field-coded SPS
  bool bottom = false;
  uint32_t poc_lsb = 0;   // with picture order type 0
};
std::vector<uint8_t> MakeSlice(const SpsFields& sps, const SliceFields& s);
// The same for a progressive frame of the default SPS.
std::vector<uint8_t> MakeSlice(bool idr, uint32_t frame_num);
// SPS, PPS, then an IDR and P frames.
std::vector<uint8_t> MakeStream(const SpsFields& f, int frames);

// Fixed-seed generator for cut points.
struct Lcg {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
};

}  // namespace flvvidtest
