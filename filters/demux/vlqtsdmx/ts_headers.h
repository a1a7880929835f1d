// Elementary-stream header parsers of the program scan: the video probe
// (MPEG-1/2 video, AVS, H.264, HEVC) and the first audio frame header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlqtsdmx {

// Stream kinds.
enum StreamKind : int {
  kKindNone = 0,
  kKindMpegVideo = 1,
  kKindH264 = 2,
  kKindHevc = 3,
  kKindAvs = 4,
  kKindMpegAudio = 9,
  kKindAc3 = 10,
  kKindAac = 11,
};
inline bool IsVideoKind(int k) { return k >= 1 && k <= 4; }
inline bool IsAudioKind(int k) { return k >= 9 && k <= 11; }

struct StreamParams {
  int kind = 0;
  uint32_t profile = 0, level = 0;
  uint32_t width = 0, height = 0;
  uint32_t frame_rate = 0;  // frames per second x 1000, never 0 once found
  uint32_t bit_rate = 0;
  uint32_t aspect_x = 0, aspect_y = 0;
  uint32_t pels_x = 0, pels_y = 0;
  uint32_t progressive = 0;
};

// Collects one PES payload at a time and runs the parser of its kind.
class EsHeaderParser {
 public:
  static constexpr size_t kMaxBuffer = 0x400000;
  static constexpr size_t kMaxParamSets = 4096;
  static constexpr size_t kMaxParamSet = 1023;

  enum Push : int { kFound = 0, kTaken = 2, kBadInput = 3 };

  void SetKind(int kind);
  int Kind() const { return m_kind; }
  int PushPayload(const uint8_t* payload, size_t size, bool unit_start);
  // Runs the parser over what is buffered (the end of the stream).
  bool Finish();
  bool Found() const { return m_found; }
  const StreamParams& Params() const { return m_params; }
  // H.264: the SPS and PPS, each behind a 2-byte big-endian length.
  const std::vector<uint8_t>& ParamSets() const { return m_sets; }

  // The parsers over one buffer.
  bool ParseMpegVideoHeader(const uint8_t* p, size_t n);
  bool ParseAvsHeader(const uint8_t* p, size_t n);
  bool CollectAvcParameterSets(const uint8_t* p, size_t n);
  bool CollectHevcParameterSets(const uint8_t* p, size_t n);

 private:
  bool RunParser();
  bool AppendSet(const uint8_t* nal, size_t size);
  bool ParseAvcSps();
  bool ParseHevcVpsSps();
  void DropSets();

  int m_kind = 0;
  std::vector<uint8_t> m_buf;
  std::vector<uint8_t> m_sets;
  int m_count1 = 0;  // SPS (H.264) or VPS (HEVC) entries
  int m_count2 = 0;  // PPS (H.264) or SPS (HEVC) entries
  bool m_found = false;
  StreamParams m_params;
};

// Aspect and frame-rate rules of the scan, shared by the parsers.
void ReduceAspect(uint64_t x, uint64_t y, uint32_t* ax, uint32_t* ay);
// H.264 and H.265 sample aspect ratios of aspect_ratio_idc 1 to 16
// (false for the others; 0 counts as 1:1).
bool SampleAspect(uint32_t idc, uint32_t max_idc, uint32_t* w, uint32_t* h);

// The audio format of a stream from its first frame header.
struct AudioParams {
  bool found = false;
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<uint8_t> config;  // AAC AudioSpecificConfig
  uint32_t bytes_per_second = 0;  // AC-3: the nominal bit rate
  uint32_t frame_bytes = 0;       // AC-3: a sync frame
};
// Looks for the first ADTS, MPEG audio or AC-3 frame header in `size`
// bytes of elementary stream.
bool ReadAudioParams(int kind, const uint8_t* p, size_t size, AudioParams* out);

}  // namespace vlqtsdmx
