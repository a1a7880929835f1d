/*
 * Bytes collect in frame_ until needed_end_ is reached, first for a 7-byte header and then for the
 * size read from it, and a full frame is decoded at once inside PushBytes. Each block's
 * coefficients are parsed into coeffs_, mixed, transformed together with second_ and rendered.
 * BlockSamples reads that same coeffs_ buffer, so OutputBlock has to take its samples before the
 * next block is parsed.
 */
#include "push_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ac3_bitstream.h"
#include "ac3_mixer.h"
#include "ac3_tables.h"

namespace vlqadec {

namespace {

// 12288 bytes, a multiple of the 16-byte alignment, as aligned_alloc requires of its size.
constexpr size_t kRowsBytes = 6 * kAc3BlockSamples * sizeof(double);

double* AllocRows() {
  auto* p = static_cast<double*>(std::aligned_alloc(16, kRowsBytes));
  std::memset(p, 0, kRowsBytes);
  return p;
}

}  // namespace

PushDecoder::PushDecoder(const Ac3Layout& output)
    : coeffs_(AllocRows()),
      second_(AllocRows()),
      bits_(std::make_unique<Ac3BitstreamState>()),
      mixer_(std::make_unique<Ac3Mixer>()) {
  std::memset(frame_, 0, sizeof frame_);
  mixer_->output = output;
  PushDecoder::Reset();
}

PushDecoder::~PushDecoder() {
  std::free(coeffs_);
  std::free(second_);
}

void PushDecoder::Reset() {
  write_pos_ = 0;
  needed_end_ = 7;
  std::memset(coeffs_, 0, kRowsBytes);
  std::memset(second_, 0, kRowsBytes);
  bits_->ResetMixLevels();
  mixer_->Reset();
}

void PushDecoder::PushBytes(const uint8_t* data, size_t count) {
  if (!data) return;
  for (;;) {
    const size_t take = std::min(count, needed_end_ - write_pos_);
    std::memcpy(frame_ + write_pos_, data, take);
    write_pos_ += take;
    data += take;
    count -= take;
    if (write_pos_ < needed_end_) return;
    if (needed_end_ == 7) {
      const int size = bits_->ParseSyncInfo(frame_);
      // 7 also marks the header search, so a frame size must exceed it; a size above
      // kAc3MaxFrameBytes would overrun frame_. A refused header loses just its first byte: with 6
      // bytes kept, the next pass adds one and tries again one byte further on.
      if (size <= 7 || size > kAc3MaxFrameBytes) {
        std::memmove(frame_, frame_ + 1, 6);
        write_pos_ = 6;
      } else {
        needed_end_ = size_t(size);
      }
      continue;
    }
    crc_ok_ = !crc_check_ || bits_->CheckCrc(frame_, needed_end_);
    if (crc_ok_) {
      bits_->ParseBsi(frame_, needed_end_);
      bits_->ExportStreamInfo(&info_);
    }
    DecodeFrame();
    write_pos_ = 0;
    needed_end_ = 7;
  }
}

void PushDecoder::DecodeFrame() {
  decoded_blocks_ = 0;
  if (!crc_ok_) {
    for (int b = 0; b < kAc3Blocks; ++b) OutputSilentBlock();
    return;
  }
  Ac3Mixer& m = *mixer_;
  Ac3Layout frame = info_.layout;
  const int nfull = ac3::kFullChannels[frame.mode & 7];
  // An output with LFE needs an LFE row even when the stream has none; it goes after the full
  // channels for MixBlock to fill. A 2/0 frame goes from mode 2 to 10 and channel_bits from 5 to
  // 37, and slot 2 becomes LFE. This changes the local copy, so info_ keeps the stream's own
  // layout.
  if ((m.output.mode & 8) && !(frame.mode & 8)) {
    frame.mode += 8;
    frame.channel_bits |= 1 << kChLfe;
    frame.slot_map[nfull] = kChLfe;
  }
  m.input = frame;
  // Centre and surround pass at unity when the output has such a channel; otherwise the stream's
  // own mix level applies.
  m.centre_level = (m.output.channel_bits >> kChC) & 1 ? 1.0 : bits_->centre_mix;
  m.surround_level = (m.output.channel_bits >> kChSR) & 1 ? 1.0 : bits_->surround_mix;
  m.lfe_level = 1.0;
  m.BuildMixMatrix();

  bool failed = false;
  for (int b = 0; b < kAc3Blocks; ++b) {
    if (failed) {
      OutputSilentBlock();
      continue;
    }
    // coeffs_ still holds the previous block's finished samples.
    std::memset(coeffs_, 0, kRowsBytes);
    std::memset(second_, 0, kRowsBytes);
    if (bits_->ParseAudioBlock(coeffs_) != 0) {
      failed = true;
      OutputSilentBlock();
      continue;
    }
    bits_->ExportStreamInfo(&info_);
    // Has to precede the transforms, since it adds up frequency bins.
    MixBlock();
    const Ac3Imdct& t = bits_->Imdct();
    for (int c = 0; c < nfull; ++c) {
      double* row = coeffs_ + c * kAc3BlockSamples;
      double* second = second_ + c * kAc3BlockSamples;
      if (bits_->BlockSwitch(c)) t.Imdct256(row, second);
      else t.Imdct512(row, second);
    }
    if (frame.mode & 8) t.Imdct512(coeffs_ + nfull * kAc3BlockSamples, second_ + nfull * kAc3BlockSamples);
    RenderBlock();
    OutputBlock();
    ++decoded_blocks_;
  }
}

void PushDecoder::OutputBlock() {}

void PushDecoder::MixBlock() {
  const Ac3Mixer& m = *mixer_;
  if (!(m.output.mode & 8)) return;
  const int nfull = ac3::kFullChannels[m.input.mode & 7];
  double* lfe = coeffs_ + nfull * kAc3BlockSamples;
  for (int c = 0; c < nfull; ++c) {
    const double* row = coeffs_ + c * kAc3BlockSamples;
    for (int k = 0; k < 4; ++k) lfe[k] += row[k];
  }
}

void PushDecoder::RenderBlock() {
  mixer_->dynamic_gain = bits_->dynamic_gain;
  mixer_->MixAndWindow(coeffs_, second_);
}

const double* PushDecoder::BlockSamples(int slot) const {
  return coeffs_ + std::clamp(slot, 0, 5) * kAc3BlockSamples;
}

void PushDecoder::SetOutputLayout(const Ac3Layout& layout) { mixer_->output = layout; }
const Ac3Layout& PushDecoder::OutputLayout() const { return mixer_->output; }
void PushDecoder::SetFullScale(double level) { mixer_->full_scale = level; }

void PushDecoder::OutputSilentBlock() {
  std::memset(coeffs_, 0, kRowsBytes);
  OutputBlock();
}

}  // namespace vlqadec
