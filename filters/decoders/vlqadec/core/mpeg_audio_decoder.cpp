#include "mpeg_audio_decoder.h"

#include <cstring>
#include <new>

namespace vlqadec {

struct MpegAudioDecoder::State {};

std::unique_ptr<MpegAudioDecoder> MpegAudioDecoder::Create(bool, bool) {
  State* s = new (std::nothrow) State;
  if (!s) return nullptr;
  return std::unique_ptr<MpegAudioDecoder>(new (std::nothrow) MpegAudioDecoder(s));
}

MpegAudioDecoder::MpegAudioDecoder(State* state) : m_state(state) {}
MpegAudioDecoder::~MpegAudioDecoder() { delete m_state; }

int32_t MpegAudioDecoder::Decode(MpegDecodeCall* call) {
  if (call->output && call->output_size > 0) std::memset(call->output, 0, size_t(call->output_size));
  call->written = 0;
  call->cut_short = false;
  call->status = kMpegOk;
  return call->status;
}

}  // namespace vlqadec
