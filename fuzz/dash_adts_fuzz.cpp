// The DASH AAC track writer's ADTS walk: every frame found must lie inside
// the input, after the one before it, with its payload inside its frame;
// the writer itself then packs the same bytes into samples.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DashUploader.h"
#include "dash_packer.h"
#include "mp4_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> in(data, data + size);  // exact bounds for the sanitizer
  size_t last_end = 0;
  for (const dash::AdtsFrame& f : dash::WalkAdts(in.data(), in.size())) {
    if (f.payload < last_end + 7 || f.payload_size == 0 || f.payload + f.payload_size > in.size()) abort();
    if (f.object_type < 1 || f.object_type > 4 || f.samples < 1024 || f.samples > 4096) abort();
    last_end = f.payload + f.payload_size;
  }
  // No output path: the writer makes samples but writes no file.
  dash::CDashUploader publisher;
  dash::CMpegDashAacPacker packer(&publisher, 0, false);
  packer.PushAccessUnit(in.data(), long(in.size()), 0);
  std::vector<dash::DashFrame*> frames;
  packer.TakeFrames(frames);
  size_t total = 0;
  for (dash::DashFrame* f : frames) {
    if (f->nSize <= 0 || f->nSize > f->nCapacity) abort();
    total += size_t(f->nSize);
    delete f;
  }
  if (total > in.size()) abort();
  return 0;
}
