// The H.264 picture layer (common/bitstream): the input is an Annex B
// stream whose parameter sets are read into tables, and whose slices are
// read by the slice-header reader with the sets their pps id names and
// counted by the picture-order counter. The last byte's bits mark which
// pictures carry memory_management_control_operation 5.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "h264_params.h"
#include "h264_poc.h"
#include "h264_slice.h"
#include "nal_types.h"
#include "nal_units.h"

namespace {

// Written with each count so the compiler can't drop the call as unused.
volatile int64_t g_sink;

// One slot for each id, 0 to 31 for an sps and 0 to 255 for a pps. A slot means something only
// while its flag is set.
struct Tables {
  velkbits::H264Sps sps[32];
  bool have_sps[32] = {};
  velkbits::H264Pps pps[256];
  bool have_pps[256] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const uint8_t marks = data[size - 1];
  const size_t n = size - 1;
  // Kept between inputs, so clearing the flags below is what stops a set from an earlier input
  // being used in this one.
  static Tables* tables = new Tables;
  Tables& t = *tables;
  for (bool& b : t.have_sps) b = false;
  for (bool& b : t.have_pps) b = false;
  velkbits::CH264PocCounter counter;
  int pictures = 0;
  velkbits::CNalScanner scan(data, n);
  velkbits::NalUnit nal;
  std::vector<uint8_t> rbsp;
  while (scan.Next(&nal)) {
    // An empty unit has no header byte for u[0] to read.
    if (nal.end <= nal.begin) continue;
    const uint8_t* u = data + nal.begin;
    const size_t len = nal.end - nal.begin;
    const int type = velkbits::H264NalType(u[0]);
    if (type == velkbits::h264nal::kSps || type == velkbits::h264nal::kPps) {
      velkbits::RemoveEmulationPrevention(u, len, &rbsp);
      if (type == velkbits::h264nal::kSps) {
        velkbits::H264Sps s;
        // A result short of complete is still stored if core_read is set, so slices can also meet
        // partly read sets.
        if (velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &s) != velkbits::H264SpsResult::kInvalid && s.core_read) {
          t.sps[s.id] = s;
          t.have_sps[s.id] = true;
        }
      } else {
        velkbits::H264Pps p;
        if (velkbits::ReadH264Pps(rbsp.data(), rbsp.size(), &p)) {
          // Checked before p.id is used as an index here and p.sps_id at slice time.
          if (p.id > 255 || p.sps_id > 31) abort();
          t.pps[p.id] = p;
          t.have_pps[p.id] = true;
        }
      }
      continue;
    }
    velkbits::CH264SliceReader reader(u, len);
    velkbits::H264SliceHeader h;
    const velkbits::H264SliceResult start = reader.ReadStart(&h);
    if (start != velkbits::H264SliceResult::kComplete) {
      // For a unit type with a slice header, kInvalid is accepted only when slice_type is above 9.
      if (start == velkbits::H264SliceResult::kInvalid && velkbits::HasH264SliceHeader(type) && h.slice_type <= 9)
        abort();
      continue;
    }
    if (h.slice_type > 9 || !velkbits::HasH264SliceHeader(type)) abort();
    // The order matters: the id is bounded before it indexes have_pps, and the pps must be present
    // before its sps_id is followed. Sets are looked up for each slice, so a resent id takes
    // effect from the next slice.
    if (h.pps_id > 255 || !t.have_pps[h.pps_id] || !t.have_sps[t.pps[h.pps_id].sps_id]) continue;
    const velkbits::H264Pps& pps = t.pps[h.pps_id];
    const velkbits::H264Sps& sps = t.sps[pps.sps_id];
    reader.ReadRest(sps, pps, &h);
    // The value must fit its field width: at 4 bits, 15 >> 4 is 0 and passes, while 16 >> 4 is 1
    // and aborts.
    if (h.frame_num >> sps.log2_max_frame_num) abort();
    if (sps.poc_type == 0 && (h.poc_lsb >> sps.log2_max_poc_lsb)) abort();
    if (h.colour_plane_id > 3 || (h.bottom && !h.field)) abort();
    if (!h.poc_read) continue;
    // The reader and the one-call form agree.
    velkbits::H264SliceHeader again;
    velkbits::ReadH264SliceHeader(u, len, sps, pps, &again);
    if (again.frame_num != h.frame_num || again.poc_lsb != h.poc_lsb || again.delta_poc[0] != h.delta_poc[0] ||
        again.delta_poc[1] != h.delta_poc[1] || again.delta_poc_bottom != h.delta_poc_bottom)
      abort();
    // The count goes up for every slice that gets here and wraps at eight: marks of 5 picks slices
    // 0, 2, 8, 10 and so on. A mark on a slice with nal_ref_idc 0 is used up without effect.
    const bool mmco5 = (marks >> (pictures++ & 7)) & 1;
    g_sink = counter.Next(sps, h, mmco5 && h.nal_ref_idc != 0);
  }
  return 0;
}
