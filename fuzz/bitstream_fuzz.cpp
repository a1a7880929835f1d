// The bitstream toolkit (common/bitstream): start codes found whole and in
// pieces, NAL units walked, emulation prevention removed, H.264 parameter
// sets and the HEVC level read, ADTS, MPEG audio and AC-3 headers at every
// offset, PES time stamps and the CRC. The last byte picks the piece size
// and the length size of the length-prefixed rewrite.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_headers.h"
#include "crc32_mpeg.h"
#include "fuzz_support.h"
#include "h264_params.h"
#include "hevc_params.h"
#include "nal_units.h"
#include "pes_time.h"

using namespace velkbits;

namespace {

void ReadUnits(const uint8_t* p, size_t n) {
  CNalScanner scan(p, n);
  NalUnit u;
  size_t last_end = 0;
  std::vector<uint8_t> rbsp;
  while (scan.Next(&u)) {
    if (u.begin > u.end || u.end > n || u.code < last_end || u.begin < u.code + 3) abort();
    last_end = u.end;
    const size_t len = u.end - u.begin;
    RemoveEmulationPrevention(p + u.begin, len, &rbsp);
    if (rbsp.size() > len) abort();
    if (len == 0) continue;
    H264Sps sps;
    const H264SpsResult r = ReadH264Sps(rbsp.data(), rbsp.size(), &sps);
    if (r == H264SpsResult::kComplete && !sps.core_read) abort();
    if (sps.core_read && (sps.id > 31 || sps.log2_max_frame_num > 16 || sps.offset_for_ref_frame.size() > 255)) abort();
    (void)sps.Width();
    (void)sps.Height();
    H264Pps pps;
    if (ReadH264Pps(rbsp.data(), rbsp.size(), &pps) && (pps.id > 255 || pps.sps_id > 31)) abort();
    (void)HevcVpsLevelIdc(rbsp.data(), rbsp.size());
  }
}

// Every start code of a scan in pieces is one of the whole scan's.
void ScanInPieces(const uint8_t* p, size_t n, velkfuzz::Rng& rng, size_t max_piece) {
  std::vector<size_t> whole, pieces;
  for (size_t i = 0; (i = FindStartCode(p, n, i)) < n; i += 3) whole.push_back(i);
  size_t at = 0, end = 0;
  while (end < n) {
    end = std::min(n, end + size_t(rng.Range(1, max_piece)));
    for (;;) {
      size_t resume = 0;
      const size_t i = FindStartCode(p, end, at, &resume);
      if (i >= end) {
        if (resume < at || resume > end) abort();
        at = resume;
        break;
      }
      pieces.push_back(i);
      at = i + 3;
    }
  }
  if (pieces != whole) abort();
}

void Run(const uint8_t* p, size_t n, uint8_t knob) {
  ReadUnits(p, n);
  velkfuzz::Rng rng(knob);
  ScanInPieces(p, n, rng, knob & 1 ? 7 : 600);

  std::vector<uint8_t> annexb;
  if (AppendLengthPrefixedAsAnnexB(p, n, 1 + (knob >> 1) % 4, knob & 0x20, &annexb)) ReadUnits(annexb.data(), annexb.size());

  for (size_t i = 0; i + 7 <= n; ++i) {
    AdtsHeader a;
    if (ReadAdtsHeader(p + i, n - i, &a) && (a.frame_length > 8191 || a.blocks < 1 || a.blocks > 4)) abort();
  }
  for (size_t i = 0; i + 4 <= n; ++i) {
    MpegAudioHeader m;
    if (ReadMpegAudioHeader(p + i, &m) && (m.FrameSize() == 0 || m.FrameSize() > 2881)) abort();
  }
  for (size_t i = 0; i + 2 <= n; ++i) {
    Ac3Header h;
    if (ReadAc3Header(p + i, n - i, &h) &&
        (h.frame_size < 128 || h.frame_size > 3840 || h.channels < 1 || h.channels > 6 || h.sample_rate == 0))
      abort();
  }
  for (size_t i = 0; i + 5 <= n; i += 5) {
    const uint64_t t = ReadPesTimeStamp(p + i);
    uint8_t out[5];
    WritePesTimeStamp(out, p[i] >> 4, int64_t(t));
    if (ReadPesTimeStamp(out) != t) abort();
  }
  (void)Crc32Mpeg(p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (in.Read(data, size)) Run(in.bytes.data(), in.bytes.size(), in.knob);
  return 0;
}
