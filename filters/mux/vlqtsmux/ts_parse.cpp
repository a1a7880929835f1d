/*
 * Walks raw video bytes from start code to start code and pulls out only the header fields that
 * timing and buffering need. CH264Parser carries state from one access unit to the next: parameter
 * sets go into tables indexed by id, and a slice is read through them to reach its picture order,
 * so units must arrive in stream order. The remaining functions keep no state. SplitAccessUnits,
 * FindStreamLevel and LevelLimits look up the stream type's row and call the codec's own function
 * through it, and what a level reader finds is the input of the limits lookup.
 */
#include "ts_parse.h"

#include <algorithm>
#include <cstring>

#include "h264_params.h"
#include "h264_slice.h"
#include "hevc_params.h"
#include "mpeg2_video.h"
#include "nal_types.h"
#include "nal_units.h"
#include "start_code_scan.h"
#include "ts_stream_types.h"

namespace vlqtsmux {

CH264Parser::CH264Parser() = default;

// Reads the unescaped set in m_work, so ParseAccessUnit must fill that first. A refused SPS leaves
// whatever was stored earlier under the same id in force.
bool CH264Parser::ParseSps() {
  Sps s;
  const velkbits::H264SpsResult result = velkbits::ReadH264Sps(m_work.data(), m_work.size(), &s);
  // What follows frame_cropping_flag is not needed here.
  if (result == velkbits::H264SpsResult::kInvalid || !s.core_read) return false;
  // Colour planes coded apart and unequal bit depths are not taken.
  if (s.separate_colour_plane || s.bit_depth_luma != s.bit_depth_chroma) return false;
  s.valid = true;
  m_sps[s.id] = s;
  return true;
}

bool CH264Parser::ParsePps() {
  Pps p;
  if (!velkbits::ReadH264Pps(m_work.data(), m_work.size(), &p)) return false;
  // The SPS has to be stored before a PPS that names it, or the PPS is dropped. Slice groups are
  // refused as well.
  if (!m_sps[p.sps_id].valid || p.slice_groups_minus1 != 0) return false;
  p.valid = true;
  m_pps[p.id] = p;
  return true;
}

// The header is read in two steps because its layout depends on the parameter sets: ReadStart
// yields the PPS id, that PPS names the SPS, and only then can ReadRest go on to the picture order
// fields.
int CH264Parser::ParseSlice(const uint8_t* nal, size_t len) {
  velkbits::CH264SliceReader reader(nal, len);
  velkbits::H264SliceHeader h;
  if (reader.ReadStart(&h) != velkbits::H264SliceResult::kComplete) return -1;
  if (h.pps_id > 255 || !m_pps[h.pps_id].valid) return -1;
  const Pps& pps = m_pps[h.pps_id];
  const Sps& sps = m_sps[pps.sps_id];
  if (!sps.valid) return -1;
  reader.ReadRest(sps, pps, &h);
  if (!h.poc_read) return -1;
  // A B slice of a field-capable stream needs direct_8x8_inference.
  if (!sps.frame_mbs_only && h.Kind() == 1 && !sps.direct_8x8) return -1;
  // The counter keeps state between pictures, so this must run once per picture and in decoding
  // order.
  const int64_t value = m_poc.Next(sps, h);
  // Far outside any real picture order: not a value the caller can use.
  if (value < -(int64_t(1) << 29) || value > (int64_t(1) << 29)) return -1;
  // The switch to doubling is permanent for this parser. Values 0, 2, 4 pass unchanged; a first 3
  // returns 6, and a later 4 returns 8. The bound above keeps even a doubled value within 2^30, so
  // it fits an int.
  if (value > 0 && (value & 1) && m_multiplier == 1) m_multiplier = 2;
  return int(value * m_multiplier);
}

int CH264Parser::ParseAccessUnit(const uint8_t* data, size_t len) {
  namespace nal_type = velkbits::h264nal;
  if (!data) return -1;
  // The units between start codes, each found with its escaping checked
  // on the way: a slice is read only as far as its header, but the whole
  // unit must be soundly escaped all the same.
  size_t code = velkbits::ScanStartCode(data, len, 0);
  while (code < len) {
    const size_t nal = code + 3;
    if (nal >= len) break;
    bool sound = true;
    // The next start code is both the end of this unit and the start of the next turn. Zero bytes
    // before it are trimmed below, since they are padding or the first byte of a four-byte start
    // code.
    code = velkbits::ScanStartCode(data, len, nal, &sound);
    size_t end = code;
    while (end > nal && data[end - 1] == 0) end--;
    const size_t n = end - nal;
    if (n <= 3) continue;
    const int type = velkbits::H264NalType(data[nal]);
    if (velkbits::IsH264Slice(type)) {
      if (!sound) {
        if (type == nal_type::kSlice) return -1;
        continue;
      }
      if (type == nal_type::kSlice) return ParseSlice(data + nal, n);
      // The other slice types restart the picture order count without their header being read, so
      // no parameter set is needed here.
      m_poc.Reset();
      return 0;
    }
    if (type == nal_type::kSps || type == nal_type::kPps) {
      // Parameter sets that cannot be unescaped are skipped and the walk goes on to the slice.
      if (!velkbits::RemoveEmulationPrevention(data + nal, n, &m_work)) continue;
      if (type == nal_type::kSps)
        ParseSps();
      else
        ParsePps();
    }
  }
  // Parameter sets met on the way stay stored even though a unit without a usable slice gives -1.
  return -1;
}

// ---------------------------------------------------------------------------

UnitStart H264UnitStart(const uint8_t* data, size_t len, size_t nal) {
  UnitStart u;
  const int type = velkbits::H264NalType(data[nal]);
  u.vcl = velkbits::IsH264Vcl(type);
  // first_mb_in_slice 0 codes as a leading 1 bit.
  u.first_of_picture = u.vcl && nal + 1 < len && (data[nal + 1] & 0x80);
  u.opener = velkbits::OpensH264AccessUnit(type);
  return u;
}

UnitStart HevcUnitStart(const uint8_t* data, size_t len, size_t nal) {
  UnitStart u;
  namespace nal_type = velkbits::hevcnal;
  const int type = velkbits::HevcNalType(data[nal]);
  u.vcl = velkbits::IsHevcVcl(type);
  // An HEVC NAL header is two bytes long, so the first-slice flag is the top bit of the third
  // byte.
  u.first_of_picture = u.vcl && nal + 2 < len && (data[nal + 2] & 0x80);
  u.opener = type == nal_type::kAud || velkbits::IsHevcParameterSet(type) || type == nal_type::kPrefixSei;
  return u;
}

UnitStart MpegVideoUnitStart(const uint8_t* data, size_t, size_t nal) {
  UnitStart u;
  const uint8_t c = data[nal];
  // A picture start code counts as both coded data and a new picture; the slice codes after it get
  // no role and so never cause a cut.
  u.vcl = c == 0x00;
  u.first_of_picture = u.vcl;
  u.opener = c == 0xB3 || c == 0xB8;
  return u;
}

// A cut is made only when the first slice of another picture confirms it, but it is placed at the
// earliest opener since the last picture data. With a picture at 0, a delimiter at 900, an SPS at
// 910 and a new picture at 950, the cut is at 900. Openers before the first picture stay in the
// unit at 0, and those after the last picture stay in the last unit.
std::vector<size_t> SplitAccessUnits(int stream_type, const uint8_t* data, size_t len) {
  std::vector<size_t> starts{0};
  const TsStreamType* row = FindStreamType(TsMedia::kVideo, stream_type);
  if (!row || !row->unit_start) return starts;
  bool picture = false;  // a picture began in the current unit
  size_t pending_start = SIZE_MAX;  // non-VCL units that open the next unit
  velkbits::CNalScanner scan(data, len);
  velkbits::NalUnit unit;
  while (scan.Next(&unit)) {
    const size_t pos = unit.code, nal = unit.begin;
    if (nal >= len) break;
    // The binding follows the field order of UnitStart; as all three are bool, reordering them
    // there would compile and silently swap roles.
    const auto [vcl, first_of_picture, opener] = row->unit_start(data, len, nal);
    if (picture && opener && pending_start == SIZE_MAX) pending_start = pos;
    if (vcl && first_of_picture && picture) {
      starts.push_back(pending_start != SIZE_MAX ? pending_start : pos);
      pending_start = SIZE_MAX;
    }
    if (vcl) {
      picture = true;
      // A continuing slice shows that the opener lay inside the current picture, so it no longer
      // marks a boundary.
      if (!first_of_picture) pending_start = SIZE_MAX;
    }
  }
  return starts;
}

StreamLevel FindStreamLevel(int stream_type, const uint8_t* p, size_t len) {
  const TsStreamType* row = FindStreamType(TsMedia::kVideo, stream_type);
  return row && row->level ? row->level(p, len) : StreamLevel();
}

StreamLevel FindMpeg2VideoLevel(const uint8_t* p, size_t len) {
  StreamLevel s;
  // The first whole sequence header, and the first sequence extension
  // anywhere after it.
  for (size_t i = 0; (i = velkbits::FindStartCode(p, len, i)) + 4 + velkbits::kMpeg2SequenceHeaderBytes <= len; ++i) {
    if (p[i + 3] != velkbits::kMpegVideoSequenceCode) continue;
    velkbits::Mpeg2SequenceHeader h;
    velkbits::ReadMpeg2SequenceHeader(p + i + 4, len - i - 4, &h);
    uint32_t rate = h.bit_rate;
    uint32_t vbv = h.vbv_buffer_size;
    // The extension carries the high bits of both figures: those of the rate go above the header's
    // 18 bits, those of the buffer size above its 10.
    for (size_t j = i + 4 + velkbits::kMpeg2SequenceHeaderBytes;
         (j = velkbits::FindStartCode(p, len, j)) + 4 + velkbits::kMpeg2SequenceExtensionBytes <= len; ++j) {
      velkbits::Mpeg2SequenceExtension e;
      if (p[j + 3] != velkbits::kMpegVideoExtensionCode ||
          !velkbits::ReadMpeg2SequenceExtension(p + j + 4, len - j - 4, &e))
        continue;
      s.profile = int(e.profile_level);
      rate |= e.bit_rate_ext << 18;
      vbv |= e.vbv_ext << 10;
      s.found = true;
      break;
    }
    // The rate is coded in units of 400 bits/s and the buffer in units of 2048 bytes: 37500 gives
    // 15000000 bits/s, and 112 gives 229376 bytes. Without an extension these are still filled in,
    // but found stays false.
    s.bit_rate = rate * 400;
    s.vbv_size = vbv * 2048;
    s.level = s.profile;
    return s;
  }
  return s;
}

StreamLevel FindH264Level(const uint8_t* p, size_t len) {
  StreamLevel s;
  // An SPS behind a four-byte start code, with its profile and level bytes.
  for (size_t i = 0; (i = velkbits::FindStartCode(p, len, i)) + 7 <= len; ++i) {
    const uint8_t header = p[i + 3];
    // A three-byte start code is passed over, as is one at offset 0, which has no byte before it
    // to test.
    if (i == 0 || p[i - 1] || (header & 0x80) || velkbits::H264NalType(header) != velkbits::h264nal::kSps) continue;
    s.profile = p[i + 4];
    s.level = ((p[i + 5] & 0x10) && (p[i + 6] & 0x0C) == 0x0C) ? 14 : p[i + 6];
    s.found = true;
    return s;
  }
  return s;
}

StreamLevel FindHevcLevel(const uint8_t* p, size_t len) {
  StreamLevel s;
  std::vector<uint8_t> b;
  // Escape bytes are taken out first because they would shift the fixed position of the level
  // inside the VPS.
  velkbits::RemoveEmulationPrevention(p, len, &b, 160);
  for (size_t i = 0; i + 22 <= b.size(); ++i) {
    // A VPS header byte of layer 0.
    if (b[i] || b[i + 1] || b[i + 2] || b[i + 3] != 1 || b[i + 4] != velkbits::hevcnal::kVps << 1) continue;
    // HEVC codes a level as 30 times its number, so a third of it is ten times the level: 123
    // becomes 41, the form HevcLevelLimits looks up.
    s.level = velkbits::HevcVpsLevelIdc(b.data() + i + 4, b.size() - i - 4) / 3;
    s.found = true;
    return s;
  }
  return s;
}

// The outputs are left untouched when false is returned.
bool LevelLimits(int stream_type, const StreamLevel& s, int64_t* rate, int64_t* buffer) {
  const TsStreamType* row = FindStreamType(TsMedia::kVideo, stream_type);
  return row && row->buffer.limits && row->buffer.limits(s, rate, buffer);
}

bool Mpeg2VideoLevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer) {
  struct Row {
    int code;
    int64_t rate, buffer;
  };
  static const Row rows[] = {{0x14, 100000000, 12222464}, {0x16, 80000000, 9781248}, {0x18, 20000000, 2441216},
                             {0x44, 80000000, 9781248},   {0x46, 60000000, 7340032}, {0x48, 15000000, 1835008},
                             {0x4A, 4000000, 475136}};
  for (const Row& r : rows) {
    // The key is the combined profile and level byte held in profile, not the level field.
    if (r.code == s.profile) {
      *rate = r.rate;
      *buffer = r.buffer;
      return true;
    }
  }
  return false;
}

// The profile picks a factor that scales both columns of the level's row. Profile 100 at level 41
// gives 1500 * 50000 = 75000000 for the rate and 1500 * 62500 = 93750000 for the buffer. Rows are
// matched exactly, so a level between two rows returns false.
bool H264LevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer) {
  int64_t f = 0;
  switch (s.profile) {
    case 66: f = 1000; break;
    case 77: case 88: f = 1200; break;
    case 100: f = 1500; break;
    case 110: f = 3600; break;
    case 122: case 144: f = 4800; break;
    default: return false;
  }
  struct Row {
    int level;
    int64_t br, cpb;
  };
  static const Row rows[] = {{10, 64, 175},       {14, 128, 350},       {11, 192, 500},       {12, 384, 1000},
                             {13, 768, 2000},     {20, 2000, 2000},     {21, 4000, 4000},     {22, 4000, 4000},
                             {30, 10000, 10000},  {31, 14000, 14000},   {32, 20000, 20000},   {40, 20000, 25000},
                             {41, 50000, 62500},  {42, 50000, 62500},   {50, 135000, 135000}, {51, 240000, 240000},
                             {52, 240000, 240000}};
  for (const Row& r : rows) {
    if (r.level == s.level) {
      *rate = f * r.br;
      *buffer = f * r.cpb;
      return true;
    }
  }
  return false;
}

bool HevcLevelLimits(const StreamLevel& s, int64_t* rate, int64_t* buffer) {
  struct Row {
    int level;
    int64_t v;
  };
  static const Row rows[] = {{20, 1800000},  {21, 3600000},  {30, 7200000},  {31, 12000000},
                             {40, 14400000}, {41, 24000000}, {50, 30000000}, {51, 48000000},
                             {52, 72000000}, {60, 72000000}, {61, 144000000}, {62, 288000000}};
  // This level stands apart from the table because its rate and buffer differ, while each row
  // there holds one value for both.
  if (s.level == 10) {
    *rate = 153600;
    *buffer = 420000;
    return true;
  }
  for (const Row& r : rows) {
    if (r.level == s.level) {
      *rate = *buffer = r.v;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------

bool ParameterSetsToStartCodes(const uint8_t* p, size_t seq, std::vector<uint8_t>* sets) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < seq;) {
    if (seq - i < 2) return false;
    const size_t len = (size_t(p[i]) << 8) | p[i + 1];
    i += 2;
    if (len == 0 || len > seq - i) return false;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), p + i, p + i + len);
    i += len;
  }
  *sets = std::move(out);
  return true;
}

}  // namespace vlqtsmux
