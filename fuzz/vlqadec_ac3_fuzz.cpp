// The audio decoder's AC-3 core (filters/decoders/vlqadec/ac3): any bytes
// through PushDecoder::PushBytes. The last byte: bit 0 checks the CRCs
// (off, the block parser meets every byte), bits 1-2 the output layout
// (stereo, 3/2 with LFE, mono, 3/2), bit 3 pushes the bytes in pieces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "push_decoder.h"

namespace {

vlqadec::Ac3Layout Layout(int pick) {
  static const vlqadec::Ac3Layout kLayouts[4] = {
      {2, 0, 5, {0, 2, 6, 6, 6, 6}},
      {15, 0, 63, {0, 2, 1, 5, 3, 4}},
      {1, 0, 2, {1, 6, 6, 6, 6, 6}},
      {7, 0, 31, {0, 2, 1, 3, 4, 6}},
  };
  return kLayouts[pick & 3];
}

class Decoder : public vlqadec::PushDecoder {
 public:
  explicit Decoder(const vlqadec::Ac3Layout& out) : PushDecoder(out) {}
  void OutputBlock() override {
    for (int s = 0; s < 6; ++s) {
      const double* p = BlockSamples(s);
      for (int n = 0; n < vlqadec::kAc3BlockSamples; ++n) {
        if (!(std::fabs(p[n]) <= 32767.0)) std::abort();  // clipped and finite
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  const uint8_t cfg = data[size - 1];
  --size;
  Decoder d(Layout(cfg >> 1));
  d.SetFullScale(32767.0);
  d.Reset();
  d.SetCrcCheck(cfg & 1);
  if (!(cfg & 8)) {
    d.PushBytes(data, size);
    return 0;
  }
  velkfuzz::Rng rng(uint64_t(cfg) * 0x9E37u + size);
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(size - at, rng.Range(1, 900));
    d.PushBytes(data + at, n);
    at += n;
  }
  return 0;
}
