/*
 * Splits an MPEG video stream at its 00 00 01 prefixes and turns header units into plain structs.
 * FindPrefix does the scanning; the other finders and the part walk build on it. The header
 * readers take a pointer to the unit's start code and its length, read fields in bitstream order,
 * then let extension parts refine the base values. No state outlives a call except inside a
 * BitReader, whose overrun flag is tested after a group of reads, not after each one.
 */
#include "headers.h"

#include <cstring>

namespace mpegvideo {

// Takes bits from the top of each byte down. The position advances even past the end, and nothing
// here clears the overrun flag, so one late check covers all earlier reads.
uint32_t BitReader::Get(int bits) {
  uint32_t v = 0;
  for (int i = 0; i < bits; ++i) {
    size_t byte = m_pos >> 3;
    uint32_t bit = 0;
    if (byte < m_n) {
      bit = (m_p[byte] >> (7 - (m_pos & 7))) & 1;
    } else {
      m_overrun = true;
    }
    v = (v << 1) | bit;
    ++m_pos;
  }
  return v;
}

void BitReader::Skip(size_t bits) {
  m_pos += bits;
  // Landing exactly on the end is no overrun: with 2 bytes, position 16 gives 23 / 8 = 2, while 17
  // gives 3 and sets the flag.
  if ((m_pos + 7) / 8 > m_n) m_overrun = true;
}

const uint8_t* FindPrefix(const uint8_t* p, const uint8_t* end) {
  if (!p || !end || end - p < 3) return nullptr;
  const uint8_t* last = end - 3;
  while (p <= last) {
    const void* z = std::memchr(p + 2, 1, static_cast<size_t>(end - (p + 2)));
    if (!z) return nullptr;
    const uint8_t* one = static_cast<const uint8_t*>(z);
    if (one[-1] == 0 && one[-2] == 0) return one - 2;
    // This 1 byte cannot end a prefix, so the next candidate's third byte is the one right after
    // it.
    p = one - 1;
  }
  return nullptr;
}

const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = FindPrefix(p, end);
  // A prefix lacking its value byte ends the data, so no later one can exist.
  if (q && q + 3 >= end) return nullptr;
  return q;
}

const uint8_t* UnitEnd(const uint8_t* s, const uint8_t* end) {
  const uint8_t* q = s + 4;
  for (;;) {
    const uint8_t* next = FindPrefix(q, end);
    if (!next) return end;
    // A cut-off prefix stays outside the unit, since its value byte is unknown.
    if (next + 3 >= end) return next;
    if (next[3] != 0xB5 && next[3] != 0xB2) return next;
    q = next + 4;
  }
}

HeaderResult ReadSequence(const uint8_t* s, size_t n, EMPEGSequenceValues* v) {
  // The base fields take 62 bits, hence 8 bytes after the start code.
  if (n < 12 || s[0] != 0 || s[1] != 0 || s[2] != 1 || s[3] != 0xB3) return HeaderResult::Malformed;
  EMPEGSequenceValues out{};
  BitReader br(s + 4, n - 4);
  out.horizontal_size = br.Get(12);
  out.vertical_size = br.Get(12);
  out.aspect_ratio_information = br.Get(4);
  out.frame_rate_code = br.Get(4);
  out.bit_rate_value = br.Get(18);
  br.Get(1);  // marker
  out.vbv_buffer_size = br.Get(10);
  out.constrained_parameters_flag = br.Get(1);
  out.fMpeg1 = TRUE;
  out.progressive_sequence = 1;
  out.chroma_format = 1;
  if (br.Overrun()) return HeaderResult::Malformed;
  ForEachPart(s, s + n, [&](uint8_t code, const uint8_t* q, size_t len) {
    // Only the first sequence extension is merged; a second would OR its high bits into sizes
    // already extended.
    if (code != 0xB5 || len < 10 || (q[4] >> 4) != 1 || !out.fMpeg1) return;
    BitReader ext(q + 4, len - 4);
    ext.Get(4);
    out.profile_and_level_indication = ext.Get(8);
    out.progressive_sequence = ext.Get(1);
    out.chroma_format = ext.Get(2);
    uint32_t hext = ext.Get(2);
    uint32_t vext = ext.Get(2);
    uint32_t brext = ext.Get(12);
    ext.Get(1);
    uint32_t vbvext = ext.Get(8);
    ext.Get(1);  // low_delay
    out.frame_rate_extension_n = ext.Get(2);
    out.frame_rate_extension_d = ext.Get(5);
    if (ext.Overrun()) return;
    out.horizontal_size |= hext << 12;
    out.vertical_size |= vext << 12;
    out.bit_rate_value |= brext << 18;
    out.vbv_buffer_size |= vbvext << 10;
    out.fMpeg1 = FALSE;
  });
  // Tested after the merge because the low 12 bits may be zero: 4096 arrives as 0 with extension
  // bits 1.
  if (out.horizontal_size == 0 || out.vertical_size == 0) return HeaderResult::Malformed;
  if (!out.fMpeg1 && out.chroma_format == 0) return HeaderResult::Malformed;
  *v = out;
  // The values are already stored, so they reach the caller with TooLarge too, whereas Malformed
  // leaves *v untouched.
  if (static_cast<uint64_t>(out.horizontal_size) > EMPEG_MAX_WIDTH ||
      static_cast<uint64_t>(out.vertical_size) > EMPEG_MAX_HEIGHT)
    return HeaderResult::TooLarge;
  return HeaderResult::Ok;
}

GopInfo ReadGop(const uint8_t* s, size_t n) {
  GopInfo g;
  BitReader br(s + 4, n > 4 ? n - 4 : 0);
  br.Get(25);  // time code
  g.closed = br.Get(1) != 0;
  g.brokenLink = br.Get(1) != 0;
  // A header cut short reports both flags false rather than a partial pair.
  if (br.Overrun()) g = GopInfo{};
  return g;
}

bool ReadPicture(const uint8_t* s, size_t n, PictureInfo* info) {
  if (n < 6) return false;
  BitReader br(s + 4, n - 4);
  br.Get(10);  // temporal_reference
  PictureInfo pi;
  pi.type = static_cast<int>(br.Get(3));
  br.Get(16);  // vbv_delay
  if (pi.type == 2 || pi.type == 3) {
    br.Get(1);
    // This header carries one code per direction, copied to both components; a coding extension
    // replaces all four.
    pi.fCode[0][0] = pi.fCode[0][1] = static_cast<int>(br.Get(3));
  }
  if (pi.type == 3) {
    br.Get(1);
    pi.fCode[1][0] = pi.fCode[1][1] = static_cast<int>(br.Get(3));
  }
  if (br.Overrun()) return false;
  ForEachPart(s, s + n, [&](uint8_t code, const uint8_t* q, size_t len) {
    if (code != 0xB5 || len < 9 || (q[4] >> 4) != 8 || pi.extension) return;
    BitReader ext(q + 4, len - 4);
    ext.Get(4);
    int f[2][2];
    for (auto& dir : f)
      for (int& c : dir) c = static_cast<int>(ext.Get(4));
    ext.Get(2);  // intra_dc_precision
    int structure = static_cast<int>(ext.Get(2));
    bool tff = ext.Get(1) != 0;
    ext.Get(1);  // frame_pred_frame_dct
    bool concealment = ext.Get(1) != 0;
    ext.Get(3);
    bool rff = ext.Get(1) != 0;
    ext.Get(1);  // chroma_420_type
    bool progressive = ext.Get(1) != 0;
    // Fields go to locals first, so a short extension leaves pi unchanged.
    if (ext.Overrun()) return;
    pi.structure = structure;
    pi.topFieldFirst = tff;
    pi.repeatFirstField = rff;
    pi.progressiveFrame = progressive;
    pi.extension = true;
    pi.concealmentVectors = concealment;
    std::memcpy(pi.fCode, f, sizeof f);
  });
  *info = pi;
  return true;
}

// Directions left at the default 15 fail the range, so a picture passes only if the codes it needs
// were read.
bool MotionCodesValid(const PictureInfo& info, bool mpeg1) {
  const int top = mpeg1 ? 7 : 9;
  auto ok = [&](int dir) { return info.fCode[dir][0] >= 1 && info.fCode[dir][0] <= top && info.fCode[dir][1] >= 1 &&
                                  info.fCode[dir][1] <= top; };
  if (info.type == 2) return ok(0);
  if (info.type == 3) return ok(0) && ok(1);
  if (info.type == 1 && info.concealmentVectors) return ok(0);
  return true;
}

// Widening before rounding keeps large sizes from wrapping. For 720 x 576 the sum without 4095 is
// 1257300, which rounds up to 1257472.
uint64_t FrameSlotBytes(uint32_t width, uint32_t height) {
  uint64_t w = (static_cast<uint64_t>(width) + 15) & ~uint64_t{15};
  uint64_t h = (static_cast<uint64_t>(height) + 31) & ~uint64_t{31};
  return (3 * w * h + 4095 + w * h / 256 + 16 * w) & ~uint64_t{4095};
}

}  // namespace mpegvideo
