/*
 * Packs and unpacks the fixed fields of MPEG-2 sequence headers and sequence extensions, and maps
 * frame rate codes to fractions. The readers expect bytes that begin just after the four-byte
 * start code, while the writers put that start code out themselves. Writers check field widths,
 * matrix pointers and room before the first byte goes out, and return the size written or 0.
 * Readers fill a local struct and copy it out at the end, so a refusal leaves the caller's struct
 * as it was.
 */
#include "mpeg2_video.h"

#include "bitsaver.h"

namespace velkbits {

namespace {

bool Fits(uint32_t v, int bits) { return v < (1u << bits); }

void PutStartCode(CBitSaver& w, uint8_t code) {
  w.PutBits(0x000001, 24);
  w.PutBits(code, 8);
}

}  // namespace

// The header writer sends a matrix in the order given, so the order here is the order in the
// stream.
const uint8_t kMpeg4DefaultNonIntraMatrix[64] = {
    0x10, 0x11, 0x11, 0x12, 0x12, 0x12, 0x13, 0x13, 0x13, 0x13, 0x14, 0x14, 0x14, 0x14, 0x14, 0x15,
    0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17, 0x17, 0x17, 0x17,
    0x17, 0x17, 0x17, 0x17, 0x18, 0x18, 0x18, 0x19, 0x18, 0x18, 0x18, 0x19, 0x1A, 0x1A, 0x1A, 0x1A,
    0x19, 0x1B, 0x1B, 0x1B, 0x1B, 0x1B, 0x1C, 0x1C, 0x1C, 0x1C, 0x1E, 0x1E, 0x1E, 0x1F, 0x1F, 0x21};

bool ReadMpeg2SequenceHeader(const uint8_t* p, size_t size, Mpeg2SequenceHeader* h) {
  if (!p || size < kMpeg2SequenceHeaderBytes) return false;
  CBitReader r(p, int32_t(kMpeg2SequenceHeaderBytes));
  Mpeg2SequenceHeader s;
  s.width = r.GetBits(12);
  s.height = r.GetBits(12);
  s.aspect = r.GetBits(4);
  s.frame_rate_code = r.GetBits(4);
  s.bit_rate = r.GetBits(18);
  r.SkipBits(1);  // marker
  s.vbv_buffer_size = r.GetBits(10);
  s.constrained = r.GetBit() != 0;
  s.intra_matrix = r.GetBit() != 0;
  // With an intra matrix its 64 bytes stand between the two flags, so the second flag is not read
  // and non_intra_matrix keeps its initial value.
  if (!s.intra_matrix) s.non_intra_matrix = r.GetBit() != 0;
  *h = s;
  return true;
}

size_t WriteMpeg2SequenceHeader(const Mpeg2SequenceHeader& h, const uint8_t* intra, const uint8_t* non_intra,
                                uint8_t* out, size_t room) {
  if (!Fits(h.width, 12) || !Fits(h.height, 12) || !Fits(h.aspect, 4) || !Fits(h.frame_rate_code, 4) ||
      !Fits(h.bit_rate, 18) || !Fits(h.vbv_buffer_size, 10))
    return 0;
  // A set flag announces 64 bytes, so one without its matrix is refused.
  if ((h.intra_matrix && !intra) || (h.non_intra_matrix && !non_intra)) return 0;
  const size_t size = kMpeg2SequenceHeaderCodedBytes + (h.intra_matrix ? 64 : 0) + (h.non_intra_matrix ? 64 : 0);
  if (!out || room < size) return 0;
  CBitSaver w(out, room);
  PutStartCode(w, kMpegVideoSequenceCode);
  w.PutBits(h.width, 12);
  w.PutBits(h.height, 12);
  w.PutBits(h.aspect, 4);
  w.PutBits(h.frame_rate_code, 4);
  w.PutBits(h.bit_rate, 18);
  w.PutBits(1, 1);  // marker
  w.PutBits(h.vbv_buffer_size, 10);
  w.PutBits(h.constrained, 1);
  w.PutBits(h.intra_matrix, 1);
  // The matrix starts 95 bits in, one bit short of a byte boundary, so it goes through the bit
  // writer; the flag after it restores the alignment.
  if (h.intra_matrix)
    for (int i = 0; i < 64; ++i) w.PutBits(intra[i], 8);
  w.PutBits(h.non_intra_matrix, 1);
  w.FlushBits();
  if (h.non_intra_matrix) w.PutBytes(non_intra, 64);  // byte-aligned here
  return size;
}

size_t WriteMpeg2SequenceExtension(const Mpeg2SequenceExtension& e, uint8_t* out, size_t room) {
  if (!Fits(e.profile_level, 8) || !Fits(e.chroma_format, 2) || !Fits(e.width_ext, 2) || !Fits(e.height_ext, 2) ||
      !Fits(e.bit_rate_ext, 12) || !Fits(e.vbv_ext, 8) || !Fits(e.frame_rate_n, 2) || !Fits(e.frame_rate_d, 5))
    return 0;
  if (!out || room < kMpeg2SequenceExtensionCodedBytes) return 0;
  CBitSaver w(out, room);
  PutStartCode(w, kMpegVideoExtensionCode);
  w.PutBits(1, 4);  // sequence extension id
  w.PutBits(e.profile_level, 8);
  w.PutBits(e.progressive, 1);
  w.PutBits(e.chroma_format, 2);
  w.PutBits(e.width_ext, 2);
  w.PutBits(e.height_ext, 2);
  w.PutBits(e.bit_rate_ext, 12);
  w.PutBits(1, 1);  // marker
  w.PutBits(e.vbv_ext, 8);
  w.PutBits(e.low_delay, 1);
  w.PutBits(e.frame_rate_n, 2);
  w.PutBits(e.frame_rate_d, 5);
  w.FlushBits();
  return kMpeg2SequenceExtensionCodedBytes;
}

size_t WriteCardMpeg2SequenceHeader(uint32_t width, uint32_t height, uint8_t* out, size_t room) {
  Mpeg2SequenceHeader h;
  h.width = width;
  h.height = height;
  h.aspect = 2;           // 4:3
  h.frame_rate_code = 4;  // 29.97
  // Counted in units of 400 bit/s: 37500 * 400 = 15,000,000 bit/s.
  h.bit_rate = 37500;
  h.vbv_buffer_size = 112;
  h.non_intra_matrix = true;
  Mpeg2SequenceExtension e;
  e.profile_level = 0x48;
  e.chroma_format = 1;
  // Room for both parts is checked first, so a short buffer is left untouched instead of holding a
  // header without its extension.
  if (!out || room < kCardMpeg2SequenceBytes) return 0;
  const size_t n = WriteMpeg2SequenceHeader(h, nullptr, kMpeg4DefaultNonIntraMatrix, out, room);
  // Fails for a width or height above 4095, which needs more than the header's 12 bits.
  if (!n) return 0;
  return n + WriteMpeg2SequenceExtension(e, out + n, room - n);
}

bool ReadMpeg2SequenceExtension(const uint8_t* p, size_t size, Mpeg2SequenceExtension* e) {
  // The top four bits name the kind of extension; other kinds share the start code and are
  // refused.
  if (!p || size < kMpeg2SequenceExtensionBytes || (p[0] >> 4) != 1) return false;
  CBitReader r(p, int32_t(kMpeg2SequenceExtensionBytes));
  r.SkipBits(4);  // extension id
  Mpeg2SequenceExtension x;
  x.profile_level = r.GetBits(8);
  x.progressive = r.GetBit() != 0;
  x.chroma_format = r.GetBits(2);
  x.width_ext = r.GetBits(2);
  x.height_ext = r.GetBits(2);
  x.bit_rate_ext = r.GetBits(12);
  r.SkipBits(1);  // marker
  x.vbv_ext = r.GetBits(8);
  x.low_delay = r.GetBit() != 0;
  x.frame_rate_n = r.GetBits(2);
  x.frame_rate_d = r.GetBits(5);
  *e = x;
  return true;
}

Mpeg2FrameRate Mpeg2FrameRateOf(uint32_t code) {
  static const Mpeg2FrameRate kRates[9] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                           {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  return code >= 1 && code <= 8 ? kRates[code] : Mpeg2FrameRate{};
}

uint32_t Mpeg2FrameRateX100(uint32_t code) {
  const Mpeg2FrameRate r = Mpeg2FrameRateOf(code);
  // Cut, not rounded: code 4 gives 30000 * 100 / 1001 = 2997. A zero denominator gives 0 instead
  // of a division by zero.
  return r.den ? uint32_t(uint64_t(r.num) * 100 / r.den) : 0;
}

}  // namespace velkbits
