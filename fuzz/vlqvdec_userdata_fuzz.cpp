// The MPEG video decoder's caption readers (filters/decoders/vlqvdec): one
// user data unit (from its 00 00 01 B2) through the GA94 pairs and
// records, the SCTE-20 pairs in either mode and the 02-09 walk, and the
// kind and GOP-packet tests. The first byte is the SCTE-20 mode (0
// undecided, 1 off, 2 on); the rest is the unit, copied to a buffer of
// its exact size so any read past it is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "captions.h"

using namespace vlqvdec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  int mode = int(data[0] % 3) - 1;
  const size_t n = size - 1;
  std::unique_ptr<BYTE[]> unit(new BYTE[n ? n : 1]);
  if (n) std::memcpy(unit.get(), data + 1, n);
  const BYTE* d = unit.get();
  bool is_0209 = false;
  (void)PictureCaptionKind(d, n, &is_0209);
  (void)IsGopCaptionPacket(d, n);
  std::vector<CaptionPair> pairs;
  std::vector<CaptionRecord> records;
  Ga94Pairs(d, n, &pairs);
  Ga94Records(d, n, &records);
  Scte20Pairs(d, n, &mode, &pairs);
  Pairs0209(d, n, &pairs);
  // Each construct, bit pair or block gives at most one pair per 2 bytes.
  if (pairs.size() > n + 1 || records.size() > n) __builtin_trap();
  return 0;
}
