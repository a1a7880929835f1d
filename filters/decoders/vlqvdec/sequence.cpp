/*
 * Turns the bytes of an MPEG sequence header into the numbers that size and describe the decoder's
 * pictures. ParseSequenceHeader reads the raw fields into a SequenceValues, RecordFromHeader
 * derives a SequenceRecord from them, and ChangeFlags compares that fresh record with the one
 * stored before it is replaced. Mpeg1Defaults and Mpeg2Defaults give complete records where no
 * header has been parsed. No function keeps state between calls, and products that could pass 32
 * bits are formed in 64 bits and then clamped or refused.
 */
#include "sequence.h"

#include "mpeg2_video.h"

namespace vlqvdec {

namespace {

// 100-ns frame durations of frame-rate codes 1 to 8.
constexpr LONGLONG kDurations[16] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666,
                                     0, 0,      0,      0,      0,      0,      0};
// Y pels per metre over X pels per metre, times 1e6, by aspect code.
constexpr int32_t kPelAspect[16] = {0,      393700, 265156, 276810, 299802, 317125, 332164, 351770,
                                    369093, 386416, 403739, 421062, 442912, 455707, 473030, 0};

// Computes a * b / c rounded to nearest: half the divisor is added with the sign of the quotient,
// because integer division cuts toward zero. For 417083 * 9 / 1000 this is (3753747 + 500) / 1000
// = 3754. A zero divisor or a result outside 32 bits gives -1.
int32_t MulDiv32(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  const int64_t r = (a * b + (((a * b) < 0) != (c < 0) ? -c / 2 : c / 2)) / c;
  return r > INT32_MAX || r < INT32_MIN ? -1 : int32_t(r);
}

// Codes 5 to 7 are read as 16:9 and codes 8 and up as 4:3, so an unexpected code still yields a
// usable, nonzero ratio. The ratio 2.21:1 is kept in whole numbers as 221:100.
void AspectTerms(uint32_t code, int32_t* x, int32_t* y) {
  switch (code) {
    case 0:
    case 1:
      *x = 1, *y = 1;
      break;
    case 2:
      *x = 4, *y = 3;
      break;
    case 3:
    case 5:
    case 6:
    case 7:
      *x = 16, *y = 9;
      break;
    case 4:
      *x = 221, *y = 100;
      break;
    default:
      *x = 4, *y = 3;
      break;
  }
}

// Reads four bytes without a length, so the caller must have checked the size first.
bool IsCode(const BYTE* p, BYTE id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

}  // namespace

bool ParseSequenceHeader(const BYTE* p, size_t size, SequenceValues* v) {
  // The order of the tests matters: the size is known to cover the whole header before IsCode
  // looks at the bytes.
  if (!p || size < velkbits::kMpeg2SequenceHeaderCodedBytes || !IsCode(p, velkbits::kMpegVideoSequenceCode))
    return false;
  velkbits::Mpeg2SequenceHeader h;
  if (!velkbits::ReadMpeg2SequenceHeader(p + 4, size - 4, &h)) return false;
  // The values are gathered in a local and copied out only at the end, so a refused header leaves
  // the caller's `v` untouched.
  SequenceValues out;
  out.horizontal_size = h.width;
  out.vertical_size = h.height;
  out.aspect_ratio_information = h.aspect;
  out.frame_rate_code = h.frame_rate_code;
  out.bit_rate_value = h.bit_rate;
  out.vbv_buffer_size = h.vbv_buffer_size;
  out.constrained_parameters = h.constrained;
  // These three values describe MPEG-1 and hold until a sequence extension proves the stream to be
  // MPEG-2.
  out.progressive_sequence = true;
  out.chroma_format = 1;
  out.mpeg1 = true;
  // The sequence extension, when one follows before the next other start code.
  for (size_t i = velkbits::kMpeg2SequenceHeaderCodedBytes; i + 4 <= size; ++i) {
    // Start codes can begin at any byte, so the search moves one byte at a time; the loop bound
    // keeps p[i + 3] inside the buffer.
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    if (p[i + 3] == velkbits::kMpegVideoExtensionCode) {
      velkbits::Mpeg2SequenceExtension e;
      if (velkbits::ReadMpeg2SequenceExtension(p + i + 4, size - i - 4, &e)) {
        // The extension carries the high bits of fields whose low bits came from the header: 12
        // low bits for the sizes, 18 for the bit rate, 10 for the VBV size. A width of 5000
        // arrives as 904 in the header and 1 here, since 1 << 12 is 4096.
        out.horizontal_size |= e.width_ext << 12;
        out.vertical_size |= e.height_ext << 12;
        out.bit_rate_value |= e.bit_rate_ext << 18;
        out.vbv_buffer_size |= e.vbv_ext << 10;
        out.frame_rate_extension_n = e.frame_rate_n;
        out.frame_rate_extension_d = e.frame_rate_d;
        out.progressive_sequence = e.progressive;
        out.chroma_format = e.chroma_format;
        out.mpeg1 = false;
        break;
      }
      // An extension that does not read as a sequence extension is passed over, and a later one
      // may still match.
      continue;
    }
    // User data (B2) may stand before the extension and is skipped. Another start code ends the
    // search, and the values stay those of MPEG-1.
    if (p[i + 3] != 0xB2) break;
  }
  *v = out;
  return true;
}

// The 4095 added before the low bits are cleared rounds the sum up to a multiple of 4096. For 720
// x 576, W x H is 414720 and the sum is 1244160 + 4095 + 1620 + 11520 = 1261395, which becomes
// 1257472.
uint64_t FrameSlotBytes(uint32_t width, uint32_t height) {
  const uint64_t w = (uint64_t(width) + 15) & ~uint64_t(15);
  const uint64_t h = (uint64_t(height) + 31) & ~uint64_t(31);
  return (3 * w * h + 4095 + w * h / 256 + 16 * w) & ~uint64_t(4095);
}

namespace {

// Fields not set here keep the zeros of their initialisers, among them the pels per metre, control
// flags and pan-scan.
SequenceRecord Defaults(int32_t w, int32_t h, int32_t slot, int32_t vbv, int32_t rate, int32_t ax, int32_t ay,
                        int32_t progressive, int32_t chroma, int32_t mpeg1) {
  SequenceRecord r;
  r.coded_width = r.output_width = w;
  r.coded_height = r.output_height = h;
  r.frame_slot_size = slot;
  r.frame_slot_count = kFrameSlotCount;
  r.vbv_bytes = vbv;
  // 400000 units of 100 ns are 40 ms, or 25 pictures a second; the 3600 ticks below are the same
  // 40 ms at 90 kHz.
  r.avg_time_per_frame = 400000;
  r.frame_ticks = 3600;
  r.bit_rate = rate;
  r.aspect_x = ax;
  r.aspect_y = ay;
  r.progressive = progressive;
  r.chroma_code = chroma;
  r.mpeg1 = mpeg1;
  return r;
}

}  // namespace

SequenceRecord Mpeg1Defaults() { return Defaults(352, 288, 107520, 40960, 1152000, 4, 3, 1, 1, 1); }

SequenceRecord Mpeg2Defaults(DWORD level) {
  switch (level) {
    case 1:
      return Defaults(352, 288, 107520, 229376, 5000000, 16, 9, 0, 0, 0);
    case 3:
      return Defaults(1440, 1152, 1690560, 229376, 5000000, 16, 9, 0, 0, 0);
    case 4:
      return Defaults(1920, 1152, 2251200, 229376, 5000000, 16, 9, 0, 0, 0);
    default:
      return Defaults(720, 576, 428288, 229376, 5000000, 16, 9, 0, 0, 0);
  }
}

// The extension multiplies the frame rate by (n + 1) / (d + 1), so the duration is scaled by the
// inverse. Code 5 with n = 1 and d = 0 gives 1 * 333333 / 2 = 166666. The mask keeps the index
// within the table, and a zero entry stays zero.
LONGLONG FrameDuration(uint32_t code, uint32_t ext_n, uint32_t ext_d) {
  return LONGLONG(ext_d + 1) * kDurations[code & 15] / LONGLONG(ext_n + 1);
}

// Constrained streams are capped at 40960 bytes and others raised to at least 65536. A coded 20
// gives 40960, kept when constrained and raised to 65536 when not; a coded 112 gives 229376, cut
// to 40960 or kept.
int32_t VbvBytes(const SequenceValues& v) {
  int64_t bytes = int64_t(v.vbv_buffer_size) * 2048;
  if (v.constrained_parameters) {
    if (bytes > 40960) bytes = 40960;
  } else if (bytes < 65536) {
    bytes = 65536;
  }
  return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

SequenceRecord RecordFromHeader(const SequenceValues& v, DWORD reduction, LONGLONG previous_duration, int dpi_x) {
  SequenceRecord r;
  r.coded_width = int32_t((v.horizontal_size + 15) & ~15u);
  r.coded_height = int32_t(v.vertical_size);
  // The width is halved before it is rounded up to 16, so 720 becomes 360 and then 368. The height
  // below is halved without rounding, 576 to 288.
  r.output_width = int32_t(((v.horizontal_size >> ((reduction >> 1) & 1)) + 15) & ~15u);
  r.output_height = int32_t(v.vertical_size >> (reduction & 1));
  // The slot is sized for the full picture, whatever the reduction asks for.
  const uint64_t slot = FrameSlotBytes(v.horizontal_size, v.vertical_size);
  r.frame_slot_size = slot > INT32_MAX ? INT32_MAX : int32_t(slot);
  r.frame_slot_count = kFrameSlotCount;
  LONGLONG d = FrameDuration(v.frame_rate_code, v.frame_rate_extension_n, v.frame_rate_extension_d);
  // A code without a rate keeps the duration there was.
  if (d <= 0) d = previous_duration > 0 ? previous_duration : 400000;
  r.avg_time_per_frame = d;
  // Converts 100-ns units to 90 kHz ticks: 333667 * 9 / 1000 rounds to 3003.
  r.frame_ticks = MulDiv32(d, 9, 1000);
  // Variable rate is stored as 0. The product is taken in 64 bits because a value with its
  // extension bits times 400 can pass 32 bits.
  const uint64_t rate = v.bit_rate_value == 0x3FFFF ? 0 : uint64_t(v.bit_rate_value) * 400;
  r.bit_rate = rate > INT32_MAX ? INT32_MAX : int32_t(rate);
  // Dots per inch become dots per metre at 39.37 inches to the metre: 96 gives 3779.52, rounded to
  // 3780.
  r.x_pels_per_metre = MulDiv32(dpi_x, 3937, 100);
  r.y_pels_per_metre = MulDiv32(r.x_pels_per_metre, kPelAspect[v.aspect_ratio_information & 15], 1000000);
  AspectTerms(v.aspect_ratio_information & 15, &r.aspect_x, &r.aspect_y);
  r.vbv_bytes = VbvBytes(v);
  r.progressive = v.progressive_sequence ? 1 : 0;
  r.chroma_code = v.mpeg1 ? 1 : int32_t(v.chroma_format);
  r.mpeg1 = v.mpeg1 ? 1 : 0;
  return r;
}

// Compares the fresh record field by field with the stored one. Growth in either dimension wins
// over shrinking in the other: going from 720 x 576 to 1280 x 480 sets only kChangeLarger.
uint32_t ChangeFlags(const SequenceRecord& stored, const SequenceValues& v, const SequenceRecord& fresh) {
  uint32_t f = 0;
  if (fresh.coded_width > stored.coded_width || fresh.coded_height > stored.coded_height)
    f |= kChangeLarger;
  else if (fresh.coded_width < stored.coded_width || fresh.coded_height < stored.coded_height)
    f |= kChangeSmaller;
  if (fresh.avg_time_per_frame != stored.avg_time_per_frame) f |= kChangeDuration;
  if (fresh.aspect_x != stored.aspect_x || fresh.aspect_y != stored.aspect_y) f |= kChangeAspect;
  const int64_t raw = int64_t(v.vbv_buffer_size) * 2048;
  if (v.constrained_parameters) {
    if ((raw > 40960 ? 40960 : raw) != stored.vbv_bytes) f |= kChangeVbv;
  } else if (raw > 63488 && raw != 65536 && raw != stored.vbv_bytes) {
    f |= kChangeVbv;
  }
  if (fresh.mpeg1 != stored.mpeg1) f |= kChangeMpeg1;
  if (fresh.bit_rate != stored.bit_rate) f |= kChangeBitRate;
  if (fresh.progressive != stored.progressive) f |= kChangeProgressive;
  return f;
}

// Takes 64-bit sizes so that a large value is refused rather than cut down to one that fits.
bool PictureSizeAccepted(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureWidth && height <= kMaxPictureHeight;
}

}  // namespace vlqvdec
