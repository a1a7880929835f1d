// The DASH writers' parameter-set and slice readers: the last input byte
// picks H.264 (even) or H.265 (odd); the bytes before it is split at 00 00 01 into NAL units, each
// read as the writers would (first SPS and PPS kept, slices typed), and the
// codec strings are built from what was parsed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dash_codec.h"
#include "nal_units.h"

using namespace dash;

namespace {

volatile size_t g_sink;

void Check(const std::string& codec, const char* prefix) {
  if (codec.compare(0, 5, prefix) != 0 || codec.size() > 40) abort();
  g_sink = codec.size();
}

void CheckKind(PictureKind k) {
  if (k < PICTURE_KIND_B || k > PICTURE_KIND_OTHER) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const bool hevc = data[size - 1] & 1;
  const uint8_t* p = data;
  const size_t n = size - 1;

  H264SpsInfo sps4;
  H265SpsInfo sps5;
  H265PpsInfo pps5;
  bool have_sps = false, have_pps = false;
  velkbits::CNalScanner scan(p, n);
  velkbits::NalUnit nal;
  while (scan.Next(&nal)) {
    if (nal.end <= nal.begin) continue;
    const uint8_t* u = p + nal.begin;
    const size_t len = nal.end - nal.begin;
    if (!hevc) {
      const int type = u[0] & 0x1F;
      if (type == 7 && !have_sps) {
        have_sps = true;
        if (!ParseH264Sps(u, len, sps4) && (sps4.width || sps4.profile_idc)) abort();
        if (sps4.width > 0xFFFF || sps4.height > 0xFFFF) abort();
        Check(H264CodecString(sps4), "avc1.");
      }
      if ((type == 1 || type == 5) && have_sps) CheckKind(ReadH264SliceType(u, len));
      continue;
    }
    const int type = (u[0] >> 1) & 0x3F;
    if (type == 33 && !have_sps) {
      have_sps = true;
      if (!ParseH265Sps(u, len, sps5) && (sps5.width || sps5.general_level_idc)) abort();
      if (sps5.width > 0xFFFF || sps5.height > 0xFFFF) abort();
      Check(H265CodecString(sps5), "hvc1.");
    }
    if (type == 34 && !have_pps) {
      have_pps = true;
      ParseH265Pps(u, len, pps5);
      if (pps5.num_extra_slice_header_bits > 7) abort();
      const HevcConfigValues v = MakeHevcConfigValues(sps5, pps5);
      if (v.parallelismType > 3) abort();
    }
    if ((type <= 9 || (type >= 16 && type <= 21)) && have_sps) {
      bool dependent = false;
      CheckKind(ReadH265SliceType(u, len, sps5, pps5, &dependent));
    }
  }
  return 0;
}
