// The AC-3 decoding core: gathers bytes into sync frames, decodes each
// frame's six audio blocks and hands every finished 256-sample block to
// OutputBlock, by output slot, in double precision at the full-scale level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vlqadec {

// Channel numbers of a layout: 0 L, 1 C, 2 R, 3 SL (or the single surround),
// 4 SR, 5 LFE; 6 marks an empty slot.
enum Ac3Channel : int32_t { kChL = 0, kChC = 1, kChR = 2, kChSL = 3, kChSR = 4, kChLfe = 5, kChNone = 6 };

// A channel layout: the first nine words of the filter's output channel
// configuration.
struct Ac3Layout {
  int32_t mode = 2;         // acmod 0..7, plus 8 with LFE; 15 is 3/2 with LFE
  int32_t mix = 0;          // mix word: 0 for outputs; 1 for a Dolby Surround 2/0 stream
  int32_t channel_bits = 5; // bit n set for channel n
  int32_t slot_map[6] = {kChL, kChR, kChNone, kChNone, kChNone, kChNone};  // channel per slot
};

// What the core knows of the stream, refreshed after every frame header and
// every audio block.
struct Ac3StreamInfo {
  Ac3Layout layout;          // the stream's own layout, slots in coded order
  int32_t bsid = 0;
  int32_t frame_size = 0;    // bytes
  int32_t bit_rate = 0;      // bit/s
  int32_t sample_rate = 0;   // Hz
};

inline constexpr int kAc3BlockSamples = 256;
inline constexpr int kAc3Blocks = 6;
inline constexpr int kAc3MaxFrameBytes = 3840;

class Ac3BitstreamState;
class Ac3Mixer;

class PushDecoder {
 public:
  // `output` is the layout decoded to until the next SetOutputLayout.
  explicit PushDecoder(const Ac3Layout& output);
  virtual ~PushDecoder();
  PushDecoder(const PushDecoder&) = delete;
  PushDecoder& operator=(const PushDecoder&) = delete;

  // Back to the header search with empty buffers, mix levels and gains
  // reset. A derived Reset sets the output layout and full-scale level
  // first, then calls this.
  virtual void Reset();
  // Feeds stream bytes; every completed frame runs DecodeFrame.
  virtual void PushBytes(const uint8_t* data, size_t count);
  // Decodes the gathered frame: six OutputBlock calls. A frame failing its
  // CRC, and the blocks after one that fails to parse, come out silent.
  virtual void DecodeFrame();
  // Called once per block; BlockSamples(slot) holds the finished samples.
  virtual void OutputBlock();
  // Adds the lowest bins of the full-bandwidth rows into the LFE row.
  virtual void MixBlock();
  // Mixes, windows, scales and clips the transformed rows onto the output.
  virtual void RenderBlock();

  const Ac3StreamInfo& StreamInfo() const { return info_; }
  // 256 finished samples of an output slot (0..5), valid in OutputBlock.
  const double* BlockSamples(int slot) const;

  void SetOutputLayout(const Ac3Layout& layout);
  const Ac3Layout& OutputLayout() const;
  // The largest output sample value (32767 for 16-bit output).
  void SetFullScale(double level);

  // Per-frame results: blocks decoded from the last frame (0..6) and
  // whether its CRCs held.
  int DecodedBlocks() const { return decoded_blocks_; }
  bool FrameCrcOk() const { return crc_ok_; }
  // Skips the CRC check (fuzzing reaches the block parser with it off).
  void SetCrcCheck(bool on) { crc_check_ = on; }

  Ac3Mixer& Mixer() { return *mixer_; }
  const Ac3Mixer& Mixer() const { return *mixer_; }

 protected:
  // Hands out one silent block (buffers zeroed, overlap untouched).
  void OutputSilentBlock();

  alignas(16) uint8_t frame_[kAc3MaxFrameBytes];
  size_t write_pos_ = 0;
  size_t needed_end_ = 7;
  double* coeffs_ = nullptr;  // 6 x 256, 16-byte aligned
  double* second_ = nullptr;  // 6 x 256, 16-byte aligned
  std::unique_ptr<Ac3BitstreamState> bits_;
  std::unique_ptr<Ac3Mixer> mixer_;
  Ac3StreamInfo info_;
  int decoded_blocks_ = 0;
  bool crc_ok_ = true;
  bool crc_check_ = true;
};

}  // namespace vlqadec
