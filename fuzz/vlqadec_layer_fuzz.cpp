// The audio decoder's MPEG audio layer I and II decoder (filters/
// decoders/vlqadec/core): the input as one frame, then the frames the
// probe and finder cut from it, through one decoder object. The last
// byte: bit 0 the processor flags, bits 1-2 the output area's size (4608,
// 1536, 0, or the input's length), bit 3 sets a layer II sync over the
// first two bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "mpeg_audio_decoder.h"
#include "stream_probe.h"

namespace {

constexpr size_t kGuard = 16;

void Decode(vlqadec::MpegAudioDecoder* d, vlqadec::StreamFields* s, const uint8_t* frame, size_t length,
            int32_t output_size) {
  // Exactly the frame's bytes, so a read past its end is seen.
  std::vector<uint8_t> copy(frame, frame + length);
  std::vector<uint8_t> out(size_t(output_size) + kGuard, 0xA5);
  vlqadec::MpegDecodeCall call;
  call.frame = copy.data();
  call.length = int32_t(length);
  call.output = out.data();
  call.output_size = output_size;
  call.format_change_count = &s->format_change_count;
  call.current_channels = &s->current_channels;
  call.current_rate = &s->current_rate;
  const int32_t status = d->Decode(&call);
  if (status != call.status || (status != 0 && status != 2 && status != 4)) abort();
  if (call.written < 0 || call.written > output_size) abort();
  for (size_t i = size_t(call.written); i < size_t(output_size); ++i)
    if (out[i]) abort();
  for (size_t i = 0; i < kGuard; ++i)
    if (out[size_t(output_size) + i] != 0xA5) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  std::vector<uint8_t>& bytes = in.bytes;
  if ((in.knob & 8) && bytes.size() >= 2) {
    bytes[0] = 0xFF;
    bytes[1] = 0xFD;
  }
  const int sizes[4] = {4608, 1536, 0, int(bytes.size() < 4608 ? bytes.size() : 4608)};
  const int32_t output_size = sizes[(in.knob >> 1) & 3];
  auto decoder = vlqadec::MpegAudioDecoder::Create(in.knob & 1, in.knob & 1);
  if (!decoder) return 0;

  vlqadec::StreamFields s;
  Decode(decoder.get(), &s, bytes.data(), bytes.size(), output_size);

  const int32_t entry = vlqadec::Probe(&s, bytes.data(), bytes.size());
  if (entry < 0 || s.layer == 0) return 0;
  size_t pos = size_t(entry);
  for (int frames = 0; frames < 200 && pos < bytes.size(); ++frames) {
    const size_t window = std::min(bytes.size() - pos, size_t(s.frame_size) + 16);
    int32_t start = -1, end = -1;
    if (!vlqadec::FindFrame(&s, bytes.data() + pos, window, s.frame_size, &start, &end)) {
      if (end == vlqadec::kFrameSizeGrew) continue;
      if (start < 0) break;
      // The last frame, or a damaged one: decode what is there.
      Decode(decoder.get(), &s, bytes.data() + pos + size_t(start), window - size_t(start), s.output_size);
      pos += size_t(start) + 1;
      continue;
    }
    Decode(decoder.get(), &s, bytes.data() + pos + size_t(start), size_t(end - start), s.output_size);
    pos += size_t(end);
  }
  return 0;
}
