// The HEVC SPS reader and the VPS level (common/bitstream): every type-33
// unit of the Annex B input, and the whole input as one RBSP, are read;
// what a set accepts must lie in the bounds the reader promises.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hevc_params.h"
#include "nal_types.h"
#include "nal_units.h"

namespace {

volatile uint32_t g_sink;

void Read(const uint8_t* rbsp, size_t size) {
  velkbits::HevcSps s;
  const velkbits::HevcSpsResult r = velkbits::ReadHevcSps(rbsp, size, &s);
  if (r == velkbits::HevcSpsResult::kInvalid) return;
  if (s.max_sub_layers_minus1 > 6 || s.id > 15 || s.chroma_format > 3) abort();
  if (s.bit_depth_luma > 16 || s.bit_depth_chroma > 16 || s.log2_max_poc_lsb > 16) abort();
  for (uint32_t v : s.max_dec_pic_buffering_minus1)
    if (v > 15) abort();
  if (s.log2_min_cb_minus3 + s.log2_diff_max_min_cb > 3 || s.num_short_term_sets > 64) abort();
  if (r == velkbits::HevcSpsResult::kComplete && (!s.size_read || !s.ordering_read || !s.blocks_read)) abort();
  if (s.vui_read && !s.timing_read) abort();
  g_sink = s.CroppedWidth() + s.CroppedHeight() + s.min_spatial_segmentation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Read(data, size);
  g_sink = uint32_t(velkbits::HevcVpsLevelIdc(data, size));
  velkbits::CNalScanner scan(data, size);
  velkbits::NalUnit nal;
  std::vector<uint8_t> rbsp;
  while (scan.Next(&nal)) {
    if (nal.end <= nal.begin) continue;
    const int type = velkbits::HevcNalType(data[nal.begin]);
    if (type != velkbits::hevcnal::kSps && type != velkbits::hevcnal::kVps) continue;
    velkbits::RemoveEmulationPrevention(data + nal.begin, nal.end - nal.begin, &rbsp);
    if (type == velkbits::hevcnal::kSps)
      Read(rbsp.data(), rbsp.size());
    else
      g_sink = uint32_t(velkbits::HevcVpsLevelIdc(rbsp.data(), rbsp.size()));
  }
  return 0;
}
