// The FLV multiplexer's video frame list (filters/mux/vlqflvmx): the first
// input byte picks the mode (bit 0: per sample) and seeds the cut points;
// the rest is fed in pieces with times, the writer's removals in between,
// then drained. Every queued record's bytes are read back and its sizes
// checked.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "video_frame_list.h"

using vlqflvmx::CVideoFrameList;
using vlqflvmx::VideoAccessUnit;

namespace {

volatile uint32_t g_sink;

void Check(const VideoAccessUnit& v) {
  if (v.kind < 1 || v.kind > 3 || v.units < 1 || v.units > 2 || v.composition < 0) abort();
  uint32_t sum = 0;
  if (v.nals) {
    uint64_t size = 0;
    for (int i = 0; i < v.nal_count; ++i) {
      size += uint64_t(v.nals[i].length) + 4;
      for (uint32_t k = 0; k < v.nals[i].length; ++k) sum += v.nals[i].data[k];
    }
    if (size != v.size) abort();
  } else {
    for (uint32_t k = 0; k < v.size; ++k) sum += v.data[k];
  }
  g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  static CVideoFrameList* list = new CVideoFrameList;
  const bool per_sample = data[0] & 1;
  velkfuzz::Rng rng(data[0]);
  list->SetMode(per_sample, nullptr, 0);
  list->Reset();
  // Exact-size copy so a read past the input shows.
  std::vector<uint8_t> in(data + 1, data + size);
  size_t pos = 0;
  int64_t t = 1000;
  while (pos < in.size()) {
    const size_t n = std::min<size_t>(in.size() - pos, rng.Range(1, 4096));
    std::vector<uint8_t> piece(in.begin() + long(pos), in.begin() + long(pos + n));
    const bool valid = !rng.OneIn(4);
    list->Add(piece.data(), piece.size(), valid, rng.OneIn(16) ? 0 : t);
    t += int64_t(rng.Range(0, 700000));
    pos += n;
    if (rng.OneIn(3) && list->Count()) {
      Check(*list->Head());
      list->RemoveHead(rng.OneIn(4));
    }
    if (rng.OneIn(32)) list->ResetAccountingBase();
    (void)list->Stats();
  }
  list->Drain();
  for (size_t i = 0; i < list->Count(); ++i) Check(*list->At(i));
  const vlqflvmx::VideoListFormat f = list->Format();
  uint32_t sum = 0;
  for (size_t i = 0; i < f.param_sets_length; ++i) sum += f.param_sets[i];
  g_sink = sum;
  list->Clear();
  return 0;
}
