// The FLV multiplexer's audio frame list (filters/mux/vlqflvmx): bytes fed
// in pieces in every mode, with times that go on, jump and are missing,
// while records are read whole and removed as a writer would, and the
// list drained, cleared and reset. The last byte: bits 0-1 the mode, bit 2
// a configuration from the media type, bits 3-7 the generator's seed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_frame_list.h"
#include "fuzz_support.h"

using namespace vlqflvmx;

namespace {

volatile uint8_t g_sink;

// Every byte of every queued record, and the list's own totals.
void Check(const CAudioFrameList& list) {
  int64_t bytes = 0;
  uint8_t x = 0;
  for (size_t i = 0; i < list.Count(); ++i) {
    const AudioFrameRecord* r = list.At(i);
    if (!r || !r->data || r->length <= 0 || r->length > 0x200000) abort();
    for (int32_t k = 0; k < r->length; ++k) x ^= r->data[k];
    bytes += r->length;
  }
  g_sink = x;
  const AudioListStats s = list.Stats();
  if (s.count != int64_t(list.Count()) || s.bytes != bytes) abort();
  const AudioListFormat f = list.Format();
  if (f.config_length && !f.config) abort();
  for (size_t k = 0; k < f.config_length; ++k) x ^= f.config[k];
  g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::Rng rng(in.knob >> 3);
  static CAudioFrameList list;
  list.Reset();
  const uint8_t asc[2] = {0x11, 0x90};
  list.SetMode(in.knob & 3, (in.knob & 4) ? asc : nullptr, (in.knob & 4) ? 2 : 0);
  int64_t t = 10000000;
  size_t at = 0;
  while (at < in.bytes.size()) {
    const size_t n = std::min<size_t>(in.bytes.size() - at, 1 + rng.Range(0, rng.OneIn(4) ? 4000 : 600));
    // Each piece in a buffer of its own size, so a read past it shows.
    std::vector<uint8_t> piece(in.bytes.begin() + long(at), in.bytes.begin() + long(at + n));
    const bool valid = !rng.OneIn(3);
    if (rng.OneIn(16)) t -= int64_t(rng.Range(0, 200000000));
    else t += int64_t(rng.Range(0, 400000));
    list.Add(piece.data(), piece.size(), valid, t);
    at += n;
    Check(list);
    const uint64_t action = rng.Range(0, 31);
    if (action < 20) {
      while (list.Count() > action) list.RemoveHead(action & 1);
    } else if (action == 20) {
      list.Clear();
    } else if (action == 21) {
      list.ResetAccountingBase();
    } else if (action == 22) {
      list.Drain();
    }
    Check(list);
  }
  list.Drain();
  Check(list);
  return 0;
}
