// MPEG-1 and MPEG-2 (lower sampling frequencies) audio layer I and II
// decoder: one coded frame in, 16-bit interleaved stereo PCM out.
#pragma once

#include <cstdint>
#include <memory>

namespace vlqadec {

// Decode results.
inline constexpr int32_t kMpegOk = 0;
inline constexpr int32_t kMpegBadHeader = 2;  // a header value outside the tables: silence
inline constexpr int32_t kMpegNoLayer = 4;    // layer bits 0: silence

struct MpegDecodeCall {
  int32_t status = 0;
  const uint8_t* frame = nullptr;  // the frame's first byte (its header)
  int32_t length = 0;              // the frame's bytes
  uint8_t* output = nullptr;
  // Bytes of the output area the call fills: decoded pairs first, zeros
  // after them (a frame cut short, layer III, a header outside the tables).
  int32_t output_size = 0;
  // The filter's format-change count and output format; the decoder moves
  // them to a new rate or channel count after three frames that agree.
  // Each may be null.
  int32_t* format_change_count = nullptr;
  int32_t* current_channels = nullptr;
  int32_t* current_rate = nullptr;
  // Set by the call: bytes of decoded samples it wrote (the rest is zero)
  // and whether the frame ran past its end.
  int32_t written = 0;
  bool cut_short = false;
};

class MpegAudioDecoder {
 public:
  // Null when a buffer cannot be allocated. The flags select vectorised
  // inner loops; the results do not depend on them.
  static std::unique_ptr<MpegAudioDecoder> Create(bool sse2, bool mmx);
  ~MpegAudioDecoder();
  MpegAudioDecoder(const MpegAudioDecoder&) = delete;
  MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;

  // Decodes the one frame; returns the status (also in call->status).
  // Never throws: a frame whose content runs past its end stops there.
  int32_t Decode(MpegDecodeCall* call);

  struct State;

 private:
  explicit MpegAudioDecoder(State* state);
  State* m_state;
};

}  // namespace vlqadec
