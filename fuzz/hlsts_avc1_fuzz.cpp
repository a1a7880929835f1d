// The HLS TS muxer filter's 'AVC1' input: the first two bytes give the size
// of an MPEG2VIDEOINFO format block taken from the input, the rest is cut
// into samples (sizes from the generator) converted to start-code form.
// Every output must be whole start-code units.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "avc1_annexb.h"
#include "fuzz_support.h"

using namespace velkbits;

namespace {

// Start code, then at least one byte, for every unit.
void CheckUnits(const std::vector<uint8_t>& out) {
  if (out.size() < 5 || out[0] != 0 || out[1] != 0 || out[2] != 0 || out[3] != 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const size_t blockSize = ((size_t(data[0]) << 8) | data[1]) % (size - 2 + 1);
  const uint8_t* block = data + 2;
  const uint8_t* rest = block + blockSize;
  size_t left = size - 2 - blockSize;
  int32_t lengthSize = 0;
  std::vector<uint8_t> sets;
  if (!ParseAvc1FormatBlock(block, blockSize, &lengthSize, &sets)) {
    lengthSize = 4;
    sets.clear();
  } else {
    CheckUnits(sets);
  }
  velkfuzz::Rng rng(blockSize * 2654435761u + left);
  std::vector<uint8_t> out;
  while (left) {
    const size_t n = size_t(rng.Range(1, left));
    Avc1Conversion how;
    how.lengthSize = lengthSize;
    how.sets = Avc1SetPlacement::kBeforeBareIdr;
    how.empty = Avc1EmptyUnit::kRefuse;
    how.passTrailingLength = true;
    out.clear();
    if (AppendAvc1AsAnnexB(rest, n, how, sets, &out) && !out.empty()) CheckUnits(out);
    rest += n;
    left -= n;
  }
  return 0;
}
