#include "mpeg2_video.h"

#include "bitsaver.h"

namespace velkbits {

bool ReadMpeg2SequenceHeader(const uint8_t* p, size_t size, Mpeg2SequenceHeader* h) {
  if (!p || size < kMpeg2SequenceHeaderBytes) return false;
  CBitReader r(p, int32_t(kMpeg2SequenceHeaderBytes));
  Mpeg2SequenceHeader s;
  s.width = r.GetBits(12);
  s.height = r.GetBits(12);
  s.aspect = r.GetBits(4);
  s.frame_rate_code = r.GetBits(4);
  s.bit_rate = r.GetBits(18);
  r.SkipBits(1);  // marker
  s.vbv_buffer_size = r.GetBits(10);
  s.constrained = r.GetBit() != 0;
  s.intra_matrix = r.GetBit() != 0;
  if (!s.intra_matrix) s.non_intra_matrix = r.GetBit() != 0;
  *h = s;
  return true;
}

bool ReadMpeg2SequenceExtension(const uint8_t* p, size_t size, Mpeg2SequenceExtension* e) {
  if (!p || size < kMpeg2SequenceExtensionBytes || (p[0] >> 4) != 1) return false;
  CBitReader r(p, int32_t(kMpeg2SequenceExtensionBytes));
  r.SkipBits(4);  // extension id
  Mpeg2SequenceExtension x;
  x.profile_level = r.GetBits(8);
  x.progressive = r.GetBit() != 0;
  x.chroma_format = r.GetBits(2);
  x.width_ext = r.GetBits(2);
  x.height_ext = r.GetBits(2);
  x.bit_rate_ext = r.GetBits(12);
  r.SkipBits(1);  // marker
  x.vbv_ext = r.GetBits(8);
  x.low_delay = r.GetBit() != 0;
  x.frame_rate_n = r.GetBits(2);
  x.frame_rate_d = r.GetBits(5);
  *e = x;
  return true;
}

Mpeg2FrameRate Mpeg2FrameRateOf(uint32_t code) {
  static const Mpeg2FrameRate kRates[9] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                           {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  return code >= 1 && code <= 8 ? kRates[code] : Mpeg2FrameRate{};
}

uint32_t Mpeg2FrameRateX100(uint32_t code) {
  const Mpeg2FrameRate r = Mpeg2FrameRateOf(code);
  return r.den ? uint32_t(uint64_t(r.num) * 100 / r.den) : 0;
}

}  // namespace velkbits
