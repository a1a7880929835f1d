#include "push_decoder.h"

#include <cstdlib>
#include <cstring>

#include "ac3_bitstream.h"
#include "ac3_mixer.h"

namespace vlqadec {

Ac3BitstreamState::Ac3BitstreamState() = default;
int Ac3BitstreamState::ParseSyncInfo(const uint8_t*) { return 0; }
void Ac3BitstreamState::ResetMixLevels() { centre_mix = surround_mix = dynamic_gain = 1.0; }

Ac3Mixer::Ac3Mixer() { overlap_ = static_cast<double*>(std::aligned_alloc(16, 6 * 256 * sizeof(double))); Reset(); }
Ac3Mixer::~Ac3Mixer() { std::free(overlap_); }
void Ac3Mixer::Reset() { std::memset(overlap_, 0, 6 * 256 * sizeof(double)); gain = 4.5; auto_gain = false; dynamic_gain = 1.0; }
void Ac3Mixer::BuildMixMatrix() {}
void Ac3Mixer::MixAndWindow(double*, const double*) {}

PushDecoder::PushDecoder(const Ac3Layout& output)
    : bits_(std::make_unique<Ac3BitstreamState>()), mixer_(std::make_unique<Ac3Mixer>()) {
  coeffs_ = static_cast<double*>(std::aligned_alloc(16, 6 * 256 * sizeof(double)));
  second_ = static_cast<double*>(std::aligned_alloc(16, 6 * 256 * sizeof(double)));
  std::memset(frame_, 0, sizeof frame_);
  mixer_->output = output;
  Reset();
}

PushDecoder::~PushDecoder() {
  std::free(coeffs_);
  std::free(second_);
}

void PushDecoder::Reset() {
  write_pos_ = 0;
  needed_end_ = 7;
  std::memset(coeffs_, 0, 6 * 256 * sizeof(double));
  std::memset(second_, 0, 6 * 256 * sizeof(double));
  bits_->ResetMixLevels();
  mixer_->Reset();
}

void PushDecoder::PushBytes(const uint8_t*, size_t) {}
void PushDecoder::DecodeFrame() {}
void PushDecoder::OutputBlock() {}
void PushDecoder::MixBlock() {}
void PushDecoder::RenderBlock() {}

const double* PushDecoder::BlockSamples(int slot) const { return coeffs_ + (slot >= 0 && slot < 6 ? slot : 0) * 256; }
void PushDecoder::SetOutputLayout(const Ac3Layout& layout) { mixer_->output = layout; }
const Ac3Layout& PushDecoder::OutputLayout() const { return mixer_->output; }
void PushDecoder::SetFullScale(double level) { mixer_->full_scale = level; }

void PushDecoder::OutputSilentBlock() {
  std::memset(coeffs_, 0, 6 * 256 * sizeof(double));
  OutputBlock();
}

}  // namespace vlqadec
