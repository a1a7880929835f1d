// The E-AC-3 frame path: one AC-3 or E-AC-3 sync frame at a time through
// libavcodec's decoder, every coded channel, written as interleaved 16-bit
// PCM in the stream's coded order (L, C, R, SL, SR as present, then LFE).
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace vlqadec {

inline constexpr int kEac3BlockSamples = 256;
inline constexpr int kEac3MaxChannels = 6;
// Bytes of the largest frame output: 6 channels, 6 blocks, 256 samples.
inline constexpr size_t kEac3MaxOutput = 18432;
// DecodeEac3Frame's answer for a frame with any error.
inline constexpr int32_t kEac3FrameError = 1;

// The header fields of the last frame whose header parsed.
struct Eac3FrameHeader {
  int32_t bsid = 0;
  int32_t strmtyp = 0;
  int32_t substreamid = 0;
  int32_t fscod = 0;
  int32_t frame_size = 0;  // bytes
  int32_t blocks = 0;      // 1, 2, 3 or 6
  int32_t sample_rate = 0;
  int32_t acmod = 0;
  int32_t lfeon = 0;
  int32_t channels = 0;    // full-bandwidth channels plus LFE
};

// The decoder context and what the adapter keeps between frames.
struct Eac3DecoderState {
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  Eac3FrameHeader header;  // channel and block count of failed frames
  // The most recent block of every coded channel, repeated by a frame that
  // fails (silence before the first block).
  int16_t last_block[kEac3MaxChannels][kEac3BlockSamples] = {};
  int16_t planes[kEac3MaxChannels][6 * kEac3BlockSamples] = {};  // one frame by coded channel
};

// Opens the decoder; false when libavcodec has none or it cannot open.
bool InitEac3Decoder(Eac3DecoderState* state);
void ReleaseEac3Decoder(Eac3DecoderState* state);

// Decodes `length` bytes starting at a sync word into `output` (at least
// kEac3MaxOutput bytes): channels x blocks x 512 bytes on success, else
// kEac3FrameError with every block a repeat of the most recent one. With a
// slot map (per output place the channel that fills it, 0 L .. 5 LFE) of
// as many places as the frame has channels, the samples go out in that
// order; otherwise in coded order.
int32_t DecodeEac3Frame(const uint8_t* frame, size_t length, uint8_t* output, Eac3DecoderState* state,
                        const int32_t* slots = nullptr, int slot_count = 0);

// Reads an AC-3 (bsid up to 10) or E-AC-3 (11 to 16) header; false for a
// bad header and for what the path does not decode: dependent or reserved
// E-AC-3 frames, substreams other than 0 and the reduced-rate code.
bool ParseEac3FrameHeader(const uint8_t* frame, size_t length, Eac3FrameHeader* header);

// The coded-order position of channel `channel` (0 L, 1 C, 2 R, 3 SL or the
// single surround, 4 SR, 5 LFE) in a frame of `acmod` and `lfeon`; -1 when
// the frame has no such channel.
int CodedPosition(int acmod, int lfeon, int channel);

// The decoder context as a member: opened with its owner, closed with it.
class Eac3Decoder {
 public:
  Eac3Decoder() { ok_ = InitEac3Decoder(&state_); }
  ~Eac3Decoder() { ReleaseEac3Decoder(&state_); }
  Eac3Decoder(const Eac3Decoder&) = delete;
  Eac3Decoder& operator=(const Eac3Decoder&) = delete;

  bool ok() const { return ok_; }
  int32_t Decode(const uint8_t* frame, size_t length, uint8_t* output, const int32_t* slots = nullptr,
                 int slot_count = 0) {
    return DecodeEac3Frame(frame, length, output, &state_, slots, slot_count);
  }
  const Eac3FrameHeader& header() const { return state_.header; }

 private:
  Eac3DecoderState state_;
  bool ok_ = false;
};

}  // namespace vlqadec
