// What the FLV multiplexer's frame lists hand to its writer: the record of
// each queued frame, the statistics the start and buffering rules read and
// the stream format the header units are built from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlqflvmx {

// "No time" of the lists' time fields (100-ns units).
constexpr int64_t kNoTime = -100000000;

// Video access-unit kinds.
enum VideoKind : int { kVideoUndecided = 0, kVideoKey = 1, kVideoP = 2, kVideoB = 3 };

// Audio kinds (also the FLV writer's frame-descriptor kinds).
enum AudioKind : int {
  kAudioMpeg = 10,  // MPEG-1/2/2.5 audio, layers I to III
  kAudioAc3 = 11,   // AC-3 or E-AC-3 (never written)
  kAudioAacRaw = 12,
  kAudioAacLatm = 13,
  kAudioAacAdts = 14,
};

// One NAL unit of an access unit: its header byte and its length.
struct NalEntry {
  uint8_t* data;
  uint32_t length;
};

struct VideoAccessUnit {
  uint8_t* data = nullptr;    // first byte
  NalEntry* nals = nullptr;   // null in per-sample mode (data already length-prefixed)
  uint32_t size = 0;          // per-sample: data length; byte stream: sum of NAL length + 4
  int64_t line_time = 0;      // decoding time on the list's time line (100 ns)
  int64_t time = 0;           // input sample time (100 ns)
  int64_t composition = 0;    // presentation minus decoding time (100 ns), >= 0
  int kind = kVideoUndecided;
  int nal_count = 0;
  int nal_ref_idc = 0;
  int units = 0;              // 2 for a frame, 1 for a field
  int poc = 0;                // picture order count
};

struct VideoListStats {
  int head_kind = 0;          // 0 when empty
  int64_t units = 0;
  int64_t count = 0;          // access units queued
  int64_t duration = 0;       // end time - head time (100 ns)
  int64_t head_time = 0;
  int64_t bytes = 0;
};

struct VideoListFormat {
  int kind = 2;                // H.264
  int64_t field_duration = 0;  // D (100 ns); 0 while unknown
  int64_t time_scale = 30;     // S
  int64_t ticks = 1;           // N
  // Stored parameter sets: entries {16-bit big-endian length, NAL unit},
  // the SPS first, then the PPS.
  const uint8_t* param_sets = nullptr;
  int sps_count = 0;
  int pps_count = 0;
  size_t sps_bytes = 0;        // bytes of the SPS entries (each length + 2)
  size_t param_sets_length = 0;
  int width = 0;
  int height = 0;
  int profile_idc = 0;
  int level_idc = 0;
  int compatibility = 0;       // the SPS constraint-flags byte
  bool byte_stream = true;
};

struct AudioFrameRecord {
  uint8_t* data = nullptr;     // first byte of the frame (payload, without ADTS header)
  int32_t length = 0;
  int64_t computed_time = 0;   // 100 ns
  int64_t time = 0;            // the time a tag is stamped with (100 ns)
};

struct AudioListStats {
  int64_t count = 0;
  int64_t duration = 0;        // end time - head time (100 ns)
  int64_t head_time = 0;
  int64_t bytes = 0;
};

struct AudioListFormat {
  int kind = kAudioAacRaw;
  int64_t frame_duration = 0;  // 100 ns; 0 while unknown
  int frame_size = 0;
  int bit_rate = 0;            // bit/s
  int bitrate_index = 0;
  int sampling_index = 0;
  int mode = 0;                // MPEG audio channel mode (3 = single channel)
  int layer = 0;
  int samples_per_frame = 0;
  int sample_rate = 0;
  int channels = 0;            // from the stream headers; 0 when they carry none
  const uint8_t* config = nullptr;  // AudioSpecificConfig, or the first frame header
  size_t config_length = 0;
};

}  // namespace vlqflvmx
