// The H.264 sample scan and SPS reader (common/bitstream) and the bit reader
// under them. The input is one Annex B sample: it is
// scanned whole, every NAL unit of type 7 in it goes to the SPS reader,
// and the bit reader walks it with a pattern of reads the bytes choose.
#include <cstdint>
#include <vector>

#include "bitsaver.h"
#include "h264_scan.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;
using velkbits::H264ScanSample;
using velkbits::H264ParseSps;
using velkbits::H264ParseContext;
using velkbits::H264SampleInfo;

namespace {

void DriveReader(const uint8_t* data, size_t size) {
  if (size < 2) return;
  CBitReader r(data + 1, int32_t(size - 1));
  uint32_t ops = data[0] * 2654435761u;
  try {
    for (int i = 0; i < 4096 && r.BitsLeft() > 0; ++i) {
      switch (ops & 3) {
        case 0: r.ReadUE(); break;
        case 1: r.ReadSE(); break;
        case 2: r.GetBits(int(r.PeekBits(5)) + 1); break;
        case 3:
          if (ops & 4) r.SkipBytes(r.GetBits(2));
          else r.SkipBits(r.GetBits(7));
          break;
      }
      (void)r.GetCurPtr();
      ops = ops * 1103515245u + 12345u + r.GetBitPos();
    }
  } catch (const CBitOverrun&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // An exact-size copy, so a read past the end is seen.
  std::vector<uint8_t> sample(data, data + size);
  {
    H264ParseContext ctx;
    H264SampleInfo info{0, 0, 640, 480};
    H264ScanSample(&ctx, sample.data(), int32_t(sample.size()), &info);
  }
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] || data[i + 1] || data[i + 2] != 1 || (data[i + 3] & 0x1F) != 7) continue;
    size_t end = i + 3;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) ++end;
    if (end + 2 >= size) end = size;
    std::vector<uint8_t> nal(data + i + 3, data + end);
    H264ParseContext ctx;
    H264ParseSps(&ctx, nal.data(), int32_t(nal.size()));
  }
  {
    H264ParseContext ctx;
    H264ParseSps(&ctx, sample.data(), int32_t(sample.size()));
  }
  DriveReader(sample.data(), sample.size());
  return 0;
}
