/*
 * Sorts user data units by the signature bytes after the start code and pulls caption bytes out of
 * them. PictureCaptionKind tells which reader fits; each reader checks a signature or a minimum
 * length again and appends to `out` without clearing it. Nothing is kept between calls except the
 * SCTE-20 mode, which the caller owns and passes back in.
 */
#include "captions.h"

namespace vlqvdec {

namespace {

// Swaps nibbles, then bit pairs, then single bits, which mirrors the byte: 0x01 becomes 0x10, then
// 0x40, then 0x80.
BYTE Reverse(BYTE b) {
  b = BYTE((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = BYTE((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return BYTE((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Big-endian bits of [d, d + n) from bit `pos`; reads past the end give 0,
// callers check the room first.
struct Bits {
  const BYTE* d;
  size_t n;
  size_t pos;
  size_t Left() const { return pos < 8 * n ? 8 * n - pos : 0; }
  unsigned Take(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      const size_t byte = pos >> 3;
      const unsigned bit = byte < n ? (d[byte] >> (7 - (pos & 7))) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }
};

// Stricter than PictureCaptionKind, which does not test bit 0x40 of d[9]; a unit can count as GA94
// there and still give no pairs or records.
bool Ga94Header(const BYTE* d, size_t n) {
  return n > 10 && d[4] == 'G' && d[5] == 'A' && d[6] == '9' && d[7] == '4' && d[8] == 3 && (d[9] & 0x40);
}

}  // namespace

bool IsGopCaptionPacket(const BYTE* d, size_t n) { return d && n > 8 && d[4] == 'C' && d[5] == 'C'; }

DWORD PictureCaptionKind(const BYTE* d, size_t n, bool* is_0209) {
  if (is_0209) *is_0209 = false;
  if (!d || n < 4) return kCaptionNone;
  if (n > 10 && d[4] == 'G' && d[5] == 'A' && d[6] == '9' && d[7] == '4' && d[8] == 3) return kCaptionGa94;
  if (n > 10 && d[4] == 3 && (d[5] == 0x81 || d[5] == 0x01)) return kCaptionScte20;
  if (n > 7 && d[4] == 2 && d[5] == 9) {
    if (is_0209) *is_0209 = true;
    return kCaption0209;
  }
  return kCaptionNone;
}

void Ga94Pairs(const BYTE* d, size_t n, std::vector<CaptionPair>* out) {
  if (!d || !Ga94Header(d, n)) return;
  const size_t count = d[9] & 0x1F;
  // Triples start at byte 11, and a further byte must follow each one: the first ends at byte 13
  // but needs n to be at least 15.
  for (size_t i = 0; i < count && 3 * i + 14 < n; ++i) {
    const BYTE* c = d + 11 + 3 * i;
    if (!(c[0] & 0x04)) continue;
    const int type = c[0] & 3;
    if (type == 1) continue;
    if (type >= 2) break;
    out->push_back({c[1], c[2]});
  }
}

void Ga94Records(const BYTE* d, size_t n, std::vector<CaptionRecord>* out) {
  if (!d || !Ga94Header(d, n)) return;
  const size_t count = d[9] & 0x1F;
  for (size_t i = 0; i < count && 3 * i + 14 < n; ++i) {
    const BYTE* c = d + 11 + 3 * i;
    if (!(c[0] & 0x04)) continue;
    const BYTE type = BYTE(c[0] & 3);
    if (type == 1) continue;
    out->push_back({type, c[1], c[2], kRecordData});
  }
}

void Scte20Pairs(const BYTE* d, size_t n, int* single_pair, std::vector<CaptionPair>* out) {
  if (!d || n < 10) return;
  Bits b{d, n, 6 * 8};
  const unsigned count = b.Take(5);
  if (count == 0) return;
  if (*single_pair < 0) {
    // Peeks through a copy, so b still stands at the first pair for the loop below. With fewer
    // than 25 bits left the mode stays undecided for a later unit.
    Bits probe = b;
    if (probe.Left() >= 9 + 16) {
      probe.Take(9);
      const BYTE first = Reverse(BYTE(probe.Take(8)));
      const BYTE second = Reverse(BYTE(probe.Take(8)));
      *single_pair = first == 0x80 && second == 0x80 ? 1 : 0;
    }
  }
  const unsigned pairs = *single_pair == 1 ? 1u : count;
  // A pair is 26 bits: priority, field, line offset, two bytes, marker.
  for (unsigned i = 0; i < pairs && b.Left() >= 26; ++i) {
    b.Take(9);
    const BYTE first = Reverse(BYTE(b.Take(8)));
    const BYTE second = Reverse(BYTE(b.Take(8)));
    b.Take(1);
    out->push_back({first, second});
  }
}

void Pairs0209(const BYTE* d, size_t n, std::vector<CaptionPair>* out) {
  if (!d || n <= 7 || d[4] != 2 || d[5] != 9) return;
  static const BYTE kTypes[4] = {9, 9, 10, 10};
  size_t at = 4;
  for (BYTE expected : kTypes) {
    if (at + 1 >= n) break;
    // An absent type leaves `at` in place, so the same block is tried against the next expected
    // type.
    if (d[at + 1] != expected) continue;
    const size_t len = d[at];
    if (len >= 1 && len <= 5) {
      for (size_t taken = 0; taken < len && at + 3 + taken < n; taken += 2)
        out->push_back({d[at + 2 + taken], d[at + 3 + taken]});
    }
    at += len + 1;
  }
}

}  // namespace vlqvdec
