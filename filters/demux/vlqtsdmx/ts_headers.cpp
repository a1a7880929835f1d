// Video header parsers of the program scan and the audio frame probe.
#include "ts_headers.h"

#include <algorithm>
#include <numeric>

#include "audio_headers.h"
#include "bitsaver.h"
#include "h264_params.h"
#include "hevc_params.h"
#include "mpeg2_video.h"
#include "nal_units.h"

namespace vlqtsdmx {

using velkbits::CBitOverrun;
using velkbits::CBitReader;

namespace {

constexpr uint32_t kPels = 2868;
// The vertical value that goes with kPels where no sample aspect is used: SetAspect43 and the HEVC
// default take it as it stands.
constexpr uint32_t kPels43 = 3128;

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint32_t kSar[17][2] = {{1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Frames per 1000 seconds, cut down to a whole number: 60000 over 1001 gives 59940. Zero stands
// for no rate, and the callers then put in a default.
uint32_t FrameRateX1000(uint32_t scale, uint32_t units) {
  if (!scale || !units) return 0;
  // A large time scale over a small tick does not fit: such a rate reads
  // as none.
  const float rate = float(scale) / float(units) * 1000.0f;
  // The bound is the largest float below 2^32. Converting a float that does not fit in uint32_t is
  // undefined, so the test has to come before the cast.
  return rate < 4294967040.0f ? uint32_t(rate) : 0;
}

// Display aspect of a picture and its sample aspect; pels for the media
// type.
void SetAspect(StreamParams* p, uint32_t sar_w, uint32_t sar_h) {
  // A ratio with a zero side would divide by zero below, so it counts as square samples.
  if (!sar_w || !sar_h) sar_w = sar_h = 1;
  // Width and height must already be the cropped ones. For example 720x576 with samples of 16:11
  // gives 11520:6336, which reduces to 20:11.
  ReduceAspect(uint64_t(p->width) * sar_w, uint64_t(p->height) * sar_h, &p->aspect_x, &p->aspect_y);
  p->pels_x = kPels;
  p->pels_y = uint32_t(uint64_t(kPels) * sar_w / sar_h);
}

void SetAspect43(StreamParams* p) {
  p->aspect_x = 4;
  p->aspect_y = 3;
  p->pels_x = kPels;
  p->pels_y = kPels43;
}

// The code picks a display aspect directly, without the picture size: 2 is 4:3, 3 is 16:9, and 8
// or more falls back to 4:3. Code 0 would give 0:0, but both callers turn down a header with
// aspect 0 before they get here.
void MpegAspect(uint32_t code, StreamParams* p) {
  static const uint32_t x[8] = {0, 1, 4, 16, 221, 16, 16, 16};
  static const uint32_t y[8] = {0, 1, 3, 9, 100, 9, 9, 9};
  if (code >= 8) {
    p->aspect_x = 4;
    p->aspect_y = 3;
  } else {
    p->aspect_x = x[code];
    p->aspect_y = y[code];
  }
}

// Rates are in thousandths, so code 4 is 29970. Codes outside 1 to 8 give 0 and never index the
// table.
uint32_t MpegFrameRate(uint32_t code) {
  static const uint32_t r[9] = {0, 23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
  return code >= 1 && code <= 8 ? r[code] : 0;
}

// Reads four bytes, so a caller must keep at least that many left; the scan loops do it with i + 3
// < n.
bool IsCode(const uint8_t* p, uint8_t code) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code; }

}  // namespace

// Brings the ratio to lowest terms. A zero on either side gives 4:3.
void ReduceAspect(uint64_t x, uint64_t y, uint32_t* ax, uint32_t* ay) {
  if (!x || !y) {
    *ax = 4;
    *ay = 3;
    return;
  }
  const uint64_t g = std::gcd(x, y);
  x /= g;
  y /= g;
  // Halving both sides keeps the ratio nearly the same until each fits 32 bits. The smaller side
  // can reach 0 on the way, which is why the results are raised to at least 1.
  while (x > 0xFFFFFFFFu || y > 0xFFFFFFFFu) {
    x >>= 1;
    y >>= 1;
  }
  *ax = uint32_t(x ? x : 1);
  *ay = uint32_t(y ? y : 1);
}

// max_idc lets each codec accept its own part of the table: H.264 passes 13, HEVC 16. The second
// test keeps the index inside the table whatever the caller passes. On false the outputs are left
// untouched. An idc of 0 succeeds as 1:1.
bool SampleAspect(uint32_t idc, uint32_t max_idc, uint32_t* w, uint32_t* h) {
  if (idc > max_idc || idc > 16) return false;
  *w = kSar[idc][0];
  *h = kSar[idc][1];
  return true;
}

// Starts over for a new stream. Buffered bytes and parameter sets must go along with the kind, or
// data of one codec would be parsed as another.
void EsHeaderParser::SetKind(int kind) {
  m_kind = kind;
  m_buf.clear();
  DropSets();
  m_found = false;
  m_params = StreamParams();
}

// The bytes and both counts are cleared together, because ParseHevcVpsSps uses m_count1 as an
// index into the entries stored in m_sets.
void EsHeaderParser::DropSets() {
  m_sets.clear();
  m_count1 = m_count2 = 0;
}

// Collects one unit at a time and parses it only when the next unit starts, so the parser sees it
// whole. On kFound the payload just passed in is not buffered.
int EsHeaderParser::PushPayload(const uint8_t* payload, size_t size, bool unit_start) {
  if (!payload || size == 0) return kBadInput;
  if (unit_start && !m_buf.empty()) {
    if (RunParser()) return kFound;
    // Only the raw bytes of the unit are dropped. Parameter sets already collected stay in m_sets,
    // so sets and the picture that needs them may lie in different units.
    m_buf.clear();
  }
  // When the unit grows past the limit, the older bytes give way and collection goes on from this
  // payload.
  if (m_buf.size() + size > kMaxBuffer) m_buf.clear();
  m_buf.insert(m_buf.end(), payload, payload + size);
  return kTaken;
}

// The last unit has no following start to trigger its parse, so the caller asks for it here at the
// end of the data.
bool EsHeaderParser::Finish() { return !m_buf.empty() && RunParser(); }

bool EsHeaderParser::RunParser() {
  const uint8_t* p = m_buf.data();
  const size_t n = m_buf.size();
  switch (m_kind) {
    case kKindMpegVideo:
      m_found = ParseMpegVideoHeader(p, n);
      break;
    case kKindAvs:
      m_found = ParseAvsHeader(p, n);
      break;
    case kKindH264:
      m_found = CollectAvcParameterSets(p, n);
      break;
    case kKindHevc:
      m_found = CollectHevcParameterSets(p, n);
      break;
    default:
      m_found = false;
  }
  return m_found;
}

// Stores a set as a two-byte big-endian length and its bytes: 300 bytes are preceded by 01 2C. The
// size must therefore fit 16 bits. When the list is full nothing is written, and the callers leave
// their count alone.
bool EsHeaderParser::AppendSet(const uint8_t* nal, size_t size) {
  if (m_sets.size() + 2 + size > kMaxParamSets) return false;
  m_sets.push_back(uint8_t(size >> 8));
  m_sets.push_back(uint8_t(size));
  m_sets.insert(m_sets.end(), nal, nal + size);
  return true;
}

// ---------------------------------------------------------------------------
// MPEG-1/2 video

bool EsHeaderParser::ParseMpegVideoHeader(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  // Counts over the whole buffer: after one header with bad values, no later header in the same
  // unit is accepted. The next unit starts again at zero.
  int invalid = 0;
  bool have = false;
  size_t seq = 0;
  for (size_t i = 0; i + 3 < n;) {
    if (IsCode(p + i, 0xB3)) {
      seq = i;
      have = true;
      i += 4;
      continue;
    }
    // A sequence header is only judged once a picture start code (0x00) follows it; until then its
    // position is just remembered.
    if (!IsCode(p + i, 0x00)) {
      ++i;
      continue;
    }
    if (have) {
      const uint8_t* s = p + seq;
      const size_t len = i - seq;
      velkbits::Mpeg2SequenceHeader h;
      // The header reaches the extension or the group after it; without
      // either, or with the extension cut short, it is read past its end.
      bool whole = len >= 4 + velkbits::kMpeg2SequenceHeaderBytes &&
                   velkbits::ReadMpeg2SequenceHeader(s + 4, len - 4, &h);
      velkbits::Mpeg2SequenceExtension e;
      bool ext = false, next = false, badExt = false;
      // Starts behind the fixed part of the header and steps bytewise over whatever lies between,
      // such as quantiser matrices, to the first group or extension code. A group code first means
      // there is no extension, and the values are then taken from the header alone.
      for (size_t k = 4 + velkbits::kMpeg2SequenceHeaderBytes; whole && k + 3 < len; ++k) {
        if (IsCode(s + k, 0xB8)) {
          next = true;
          break;
        }
        if (IsCode(s + k, 0xB5)) {
          next = true;
          if (len - k - 4 < velkbits::kMpeg2SequenceExtensionBytes) {
            whole = false;
          } else {
            ext = velkbits::ReadMpeg2SequenceExtension(s + k + 4, len - k - 4, &e);
            badExt = !ext;
          }
          break;
        }
      }
      if (!whole || !next) {
        have = false;  // the header is forgotten
        i += 4;
        continue;
      }
      if (!h.width || !h.height || !h.aspect || !h.frame_rate_code || h.frame_rate_code > 8 || badExt) ++invalid;
      if (!invalid) {
        StreamParams& r = m_params;
        r = StreamParams();
        r.kind = kKindMpegVideo;
        // The extension carries the bits above the low twelve: 3584 with an extension of 1 gives
        // 4096 + 3584 = 7680.
        r.width = h.width + (ext ? e.width_ext << 12 : 0);
        r.height = h.height + (ext ? e.height_ext << 12 : 0);
        if (ext) {
          // Profile is in bits 4 to 6 and level in the low four: 0x48 gives profile 4 and level 8.
          r.profile = (e.profile_level >> 4) & 7;
          r.level = e.profile_level & 15;
          r.progressive = e.progressive ? 1 : 0;
        }
        MpegAspect(h.aspect, &r);
        r.frame_rate = MpegFrameRate(h.frame_rate_code);
        // The field counts units of 400 bit/s, with the extension bits above the low 18: 37500
        // becomes 15000000. The sum is done in 64 bits and capped, since a full 30-bit value times
        // 400 does not fit 32 bits.
        r.bit_rate = uint32_t(std::min<uint64_t>((uint64_t(h.bit_rate) + (uint64_t(ext ? e.bit_rate_ext : 0) << 18)) * 400,
                                                 0xFFFFFFFFu));
        return true;
      }
    }
    i += 4;
  }
  return false;
}

// ---------------------------------------------------------------------------
// AVS

bool EsHeaderParser::ParseAvsHeader(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  int invalid = 0;
  bool have = false;
  size_t seq = 0;
  for (size_t i = 0; i + 3 < n;) {
    if (IsCode(p + i, 0xB0)) {
      seq = i;
      have = true;
      i += 4;
      continue;
    }
    // Here 0xB3 is the picture code that ends the wait, while 0xB0 opens the sequence header; in
    // the MPEG parser 0xB3 is the sequence header itself.
    if (!IsCode(p + i, 0xB3)) {
      ++i;
      continue;
    }
    if (have) {
      try {
        // The reader is limited to the bytes before the picture, so a header cut short raises an
        // overrun. The handler below then forgets the header and the scan goes on.
        CBitReader r(p + seq, int32_t(i - seq));
        if (r.GetBits(32) != 0x000001B0) CBitOverrun::Raise();
        r.SkipBits(17);
        const uint32_t w = r.GetBits(14), h = r.GetBits(14);
        r.SkipBits(2);
        const uint32_t precision = r.GetBits(3), aspect = r.GetBits(4), frc = r.GetBits(4);
        const uint32_t lower = r.GetBits(18);
        r.SkipBits(1);
        const uint32_t upper = r.GetBits(12);
        if (!w || !h || !precision || !aspect || !frc) ++invalid;
        if (!invalid) {
          StreamParams& s = m_params;
          s = StreamParams();
          s.kind = kKindAvs;
          s.width = w;
          s.height = h;
          MpegAspect(aspect, &s);
          // Nonzero codes outside the table are read as 25 frames per second instead of failing
          // the header.
          s.frame_rate = frc <= 8 ? MpegFrameRate(frc) : 25000;
          // The rate is split in two: 0x6400000 is 2^18 times 400, which puts the upper part above
          // the 18 lower bits in the same 400 bit/s units.
          s.bit_rate = uint32_t(std::min<uint64_t>(uint64_t(upper) * 0x6400000 + uint64_t(lower) * 400, 0xFFFFFFFFu));
          return true;
        }
      } catch (const CBitOverrun&) {
        have = false;
      }
    }
    i += 4;
  }
  return false;
}

// ---------------------------------------------------------------------------
// H.264

bool EsHeaderParser::CollectAvcParameterSets(const uint8_t* p, size_t n) {
  if (n < 11) return false;
  size_t code = velkbits::FindStartCode(p, n, 0);
  // A NAL unit that starts within the last ten bytes of the buffer is not looked at.
  while (code < n && code + 10 < n) {
    const size_t begin = code + 3;
    size_t next = velkbits::FindStartCode(p, n, begin);
    const size_t end = next;
    const uint8_t header = p[begin];
    const int type = header & 0x1F;
    const bool ref = (header & 0x60) != 0;
    size_t len = end - begin;
    while (len && p[begin + len - 1] == 0) --len;  // the zero of a four-byte start code
    if (type == 7 && ref) {
      // A new SPS after a PPS, or after more than 30 stored SPSs, closes the group collected so
      // far. That group is tried first; if it fails it is dropped and the new SPS opens the next
      // one.
      if (!m_sets.empty() && (m_count2 > 0 || m_count1 > 30)) {
        if (ParseAvcSps()) return true;
        DropSets();
      }
      if (len >= 5 && len <= kMaxParamSet && AppendSet(p + begin, len)) ++m_count1;
    } else if (type == 8 && ref) {
      // A PPS is taken only once an SPS is stored. This keeps an SPS as the first entry, which
      // ParseAvcSps relies on.
      if (!m_sets.empty() && len >= 1 && len <= kMaxParamSet && AppendSet(p + begin, len)) ++m_count2;
    } else if ((type == 5 && ref) || type == 1) {
      try {
        // Only the first two fields of the slice header are needed, so 64 bytes are plenty.
        CBitReader r(p + begin + 1, int32_t(std::min<size_t>(len - 1, 64)));
        const uint32_t first_mb = r.ReadUE();
        const uint32_t slice_type = r.ReadUE();
        // The first slice of an intra picture: types 2 and 7 are I, 4 and 9 are SI. The sets
        // collected before it are the ones it decodes with, so they are parsed now. If that fails
        // they are dropped and the rest of this unit is skipped.
        if (first_mb == 0 && (slice_type == 2 || slice_type == 4 || slice_type == 7 || slice_type == 9) &&
            !m_sets.empty()) {
          if (ParseAvcSps()) return true;
          DropSets();
          return false;
        }
      } catch (const CBitOverrun&) {
      }
    }
    code = next;
  }
  return false;
}

// Reads the first stored entry only; the PPSs serve to mark the end of a group and are not parsed.
bool EsHeaderParser::ParseAvcSps() {
  if (m_sets.size() < 2) return false;
  const size_t len = (size_t(m_sets[0]) << 8) | m_sets[1];
  if (len + 2 > m_sets.size()) return false;
  std::vector<uint8_t> rbsp;
  // The bit fields can only be read after the 0x03 bytes inserted against false start codes are
  // taken out.
  velkbits::RemoveEmulationPrevention(m_sets.data() + 2, len, &rbsp);
  velkbits::H264Sps sps;
  // A set cut short anywhere counts as not found.
  if (velkbits::ReadH264Sps(rbsp.data(), rbsp.size(), &sps) != velkbits::H264SpsResult::kComplete) return false;
  if (sps.log2_max_frame_num > 16 || (sps.poc_type == 0 && sps.log2_max_poc_lsb > 16)) return false;
  if (sps.width_mbs_minus1 == 0 || sps.height_map_units_minus1 == 0) return false;
  // Timing that is present but zero fails the whole set, whereas a set without timing gets the
  // default rate below.
  if (sps.timing && (!sps.units_in_tick || !sps.time_scale)) return false;
  StreamParams& r = m_params;
  r = StreamParams();
  r.kind = kKindH264;
  const uint64_t w = (uint64_t(sps.width_mbs_minus1) + 1) * 16;
  // Without frame_mbs_only a map unit covers 32 lines, and a crop step four lines instead of two.
  // For 1080 interlaced lines: 34 units give 1088, and a bottom crop of 2 removes 8.
  const uint64_t h = (uint64_t(sps.height_map_units_minus1) + 1) * (sps.frame_mbs_only ? 16 : 32);
  const uint64_t cw = uint64_t(sps.crop_left) + sps.crop_right, ch = uint64_t(sps.crop_top) + sps.crop_bottom;
  const uint64_t cropW = cw * 2, cropH = ch * (sps.frame_mbs_only ? 2 : 4);
  // Checked before the subtraction below, which would otherwise wrap or leave an empty picture.
  if (w > 0xFFFF || h > 0xFFFF || cropW >= w || cropH >= h) return false;
  r.width = uint32_t(w - cropW);
  r.height = uint32_t(h - cropH);
  uint32_t sw = 0, sh = 0;
  // Index 255 means the sample aspect is written out in the set. The width and height must be set
  // before SetAspect uses them.
  if (sps.aspect_info && sps.aspect_idc == 255) {
    SetAspect(&r, sps.sar_width, sps.sar_height);
  } else if (sps.aspect_info && SampleAspect(sps.aspect_idc, 13, &sw, &sh)) {
    SetAspect(&r, sw, sh);
  } else {
    SetAspect43(&r);
  }
  r.progressive = sps.frame_mbs_only ? 1 : 0;
  // time_scale counts fields: a frame is two ticks.
  r.frame_rate = sps.timing ? FrameRateX1000(sps.time_scale, sps.units_in_tick) / 2 : 30000;
  // The rate can still be 0 here, when it was too large to hold or was cut down to nothing.
  if (!r.frame_rate) r.frame_rate = 30000;
  return true;
}

// ---------------------------------------------------------------------------
// HEVC

bool EsHeaderParser::CollectHevcParameterSets(const uint8_t* p, size_t n) {
  if (n < 11) return false;
  size_t code = velkbits::FindStartCode(p, n, 0);
  while (code < n && code + 10 < n) {
    const size_t begin = code + 3;
    const size_t next = velkbits::FindStartCode(p, n, begin);
    size_t len = next - begin;
    while (len && p[begin + len - 1] == 0) --len;
    const int type = (p[begin] >> 1) & 0x3F;
    if (type == 32) {
      if (!m_sets.empty() && m_count2 > 0) {
        if (ParseHevcVpsSps()) return true;
        DropSets();
      }
      // A long run of VPSs without an SPS starts the list again, so it cannot fill up with them.
      if (m_count1 > 30 && m_count2 == 0) DropSets();
      if (len >= 5 && len <= kMaxParamSet && AppendSet(p + begin, len)) ++m_count1;
    } else if (type == 33) {
      // An SPS counts only after a VPS is stored, so the first entry is a VPS.
      if (!m_sets.empty() && len >= 1 && len <= kMaxParamSet && AppendSet(p + begin, len)) ++m_count2;
    }
    // One VPS and one SPS are enough, so nothing waits for a slice as the H.264 path does. On
    // failure both are dropped and the rest of the unit is left unread.
    if (m_count1 > 0 && m_count2 > 0) {
      if (ParseHevcVpsSps()) return true;
      DropSets();
      return false;
    }
    code = next;
  }
  return false;
}

bool EsHeaderParser::ParseHevcVpsSps() {
  // Entries: the VPS first, the SPS after every VPS.
  std::vector<std::pair<size_t, size_t>> entries;
  for (size_t pos = 0; pos + 2 <= m_sets.size();) {
    const size_t len = (size_t(m_sets[pos]) << 8) | m_sets[pos + 1];
    if (pos + 2 + len > m_sets.size()) break;
    entries.push_back({pos + 2, len});
    pos += 2 + len;
  }
  // Besides the VPSs there must be at least one more entry, or the index m_count1 below would run
  // past the end.
  if (entries.size() < 2 || int(entries.size()) <= m_count1) return false;
  std::vector<uint8_t> vps, sps_rbsp;
  velkbits::RemoveEmulationPrevention(m_sets.data() + entries[0].first, entries[0].second, &vps);
  // The VPSs fill entries 0 to m_count1 - 1, so this is the first SPS: with two VPSs it is entry
  // 2. Timing is taken from the first VPS.
  const auto& se = entries[size_t(m_count1)];
  velkbits::RemoveEmulationPrevention(m_sets.data() + se.first, se.second, &sps_rbsp);
  velkbits::HevcSps sps;
  if (velkbits::ReadHevcSps(sps_rbsp.data(), sps_rbsp.size(), &sps) != velkbits::HevcSpsResult::kComplete) return false;
  if (!sps.width || !sps.height) return false;
  StreamParams& r = m_params;
  r = StreamParams();
  r.kind = kKindHevc;
  r.width = sps.CroppedWidth();
  r.height = sps.CroppedHeight();
  if (!r.width || !r.height || r.width > 0xFFFF || r.height > 0xFFFF) return false;
  uint32_t sw = 0, sh = 0;
  if (sps.aspect_info && sps.aspect_idc == 255) {
    SetAspect(&r, sps.sar_width, sps.sar_height);
  } else if (sps.aspect_info && SampleAspect(sps.aspect_idc, 16, &sw, &sh)) {
    SetAspect(&r, sw, sh);
  } else {
    r.aspect_x = 16;
    r.aspect_y = 9;
    r.pels_x = kPels;
    r.pels_y = kPels43;
  }
  uint32_t units = 0, scale = 0;
  // The VPS's timing decides when it has one; the VUI's only without.
  if (velkbits::ReadHevcVpsTiming(vps.data(), vps.size(), &units, &scale)) {
    // Zero values in the VPS do not fall back to the VUI; they leave no rate, and the default of
    // 60000 applies.
    if (!scale || !units) units = scale = 0;
  } else if (sps.timing && sps.units_in_tick && sps.time_scale) {
    units = sps.units_in_tick;
    scale = sps.time_scale;
  }
  if (units && scale) {
    // A tick is a whole frame here, so the rate is not halved as for H.264: 90000 over 1500
    // reduces to 60 over 1 and gives 60000.
    const uint32_t g = std::gcd(units, scale);
    r.frame_rate = FrameRateX1000(scale / g, units / g);
  }
  if (!r.frame_rate) r.frame_rate = 60000;
  // Set for every HEVC stream, not read from it.
  r.progressive = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Audio

bool ReadAudioParams(int kind, const uint8_t* p, size_t size, AudioParams* out) {
  *out = AudioParams();
  // Tries each offset in turn, since the data may begin in the middle of a frame, and stops at the
  // first header that passes. Fewer than seven bytes left ends the search.
  for (size_t i = 0; i + 7 <= size; ++i) {
    if (p[i] != 0xFF && !(kind == kKindAc3 && p[i] == 0x0B)) continue;
    if (kind == kKindAac) {
      velkbits::AdtsHeader h;
      // A chance 0xFF in the payload can look like a sync, so a frame shorter than its own header
      // is turned down and the search moves on by one byte.
      if (!velkbits::ReadAdtsHeader(p + i, size - i, &h) || !h.sample_rate || h.frame_length < h.HeaderSize())
        continue;
      out->rate = h.sample_rate;
      // A channel configuration of 0 is reported as two channels, while the config bytes below
      // keep the 0.
      out->channels = uint32_t(h.channels ? h.channels : 2);
      const uint32_t aot = uint32_t(h.profile + 1);
      // The two-byte AudioSpecificConfig: five bits object type, four bits rate index, four bits
      // channels. AAC LC (2) at 48000 Hz (index 3) in stereo gives 0x1190, stored as 11 90.
      const uint16_t asc = uint16_t((aot << 11) | (uint32_t(h.sampling_index) << 7) | (uint32_t(h.channels & 15) << 3));
      out->config = {uint8_t(asc >> 8), uint8_t(asc)};
      out->found = true;
      return true;
    }
    if (kind == kKindAc3) {
      velkbits::Ac3Header h;
      if (!velkbits::ReadAc3Header(p + i, size - i, &h) || !h.sample_rate || !h.channels) continue;
      out->rate = h.sample_rate;
      out->channels = uint32_t(h.channels);
      // Kilobits per second times 1000 / 8: 448 becomes 56000 bytes.
      out->bytes_per_second = uint32_t(h.kbps) * 125;
      out->frame_bytes = h.frame_size;
      out->found = true;
      return true;
    }
    if (kind == kKindMpegAudio) {
      velkbits::MpegAudioHeader h;
      // This reader is given no length, so it depends on the loop to leave seven readable bytes at
      // this offset.
      if (!velkbits::ReadMpegAudioHeaderAny(p + i, &h) || !h.sample_rate) continue;
      out->rate = h.sample_rate;
      out->channels = uint32_t(h.Channels());
      out->found = true;
      return true;
    }
  }
  return false;
}

}  // namespace vlqtsdmx
