// The audio decoder's E-AC-3 path: the input cut into frames at the sizes
// their own headers give (or at random sizes), each through the CRC
// check, the header reader and libavcodec into a buffer of exactly the
// largest frame output. The last byte chooses how the frames are cut and
// whether their closing CRC words are made to check.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crc16.h"
#include "eac3_decoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.knob);
  static vlqadec::Eac3Decoder* decoder = new vlqadec::Eac3Decoder;  // one context, as in a filter
  if (!decoder->ok()) abort();
  std::vector<uint8_t> out(vlqadec::kEac3MaxOutput);
  const std::vector<uint8_t>& b = in.bytes;
  for (size_t off = 0; off < b.size();) {
    size_t n = b.size() - off;
    vlqadec::Eac3FrameHeader h;
    if (!(in.knob & 1) && vlqadec::ParseEac3FrameHeader(&b[off], n, &h)) {
      n = std::min(n, size_t(h.frame_size));
    } else {
      n = std::min<size_t>(n, rng.Range(1, 4096));
    }
    std::vector<uint8_t> frame(b.begin() + ptrdiff_t(off), b.begin() + ptrdiff_t(off + n));
    if ((in.knob & 2) && frame.size() >= 4) {
      const uint16_t crc = vlqadec::Crc16(frame.data() + 2, frame.size() - 4);
      frame[frame.size() - 2] = uint8_t(crc >> 8);
      frame[frame.size() - 1] = uint8_t(crc);
    }
    const int32_t r = decoder->Decode(frame.data(), frame.size(), out.data());
    const vlqadec::Eac3FrameHeader& last = decoder->header();
    if (r != vlqadec::kEac3FrameError && (r < 0 || size_t(r) > out.size() || r != last.channels * last.blocks * 512))
      abort();
    off += n;
  }
  return 0;
}
