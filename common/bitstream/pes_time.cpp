/*
 * Packs a 33-bit time into the five-byte PES layout and reads it back: a 4-bit prefix, then groups
 * of 3, 15 and 15 bits, each followed by a marker bit of 1.
 */
#include "pes_time.h"

#include "bitsaver.h"

namespace velkbits {

void PutMarkedTime(CBitSaver& w, uint64_t v) {
  w.PutBits(uint32_t(v >> 30) & 7, 3);
  w.PutBits(1, 1);
  w.PutBits(uint32_t(v >> 15) & 0x7FFF, 15);
  w.PutBits(1, 1);
  w.PutBits(uint32_t(v) & 0x7FFF, 15);
  w.PutBits(1, 1);
}

void PutPesTimeStamp(CBitSaver& w, int prefix, int64_t t90) {
  w.PutBits(uint32_t(prefix), 4);
  // The time wraps at 2^33, and a negative one wraps too: -1 becomes 2^33 - 1.
  PutMarkedTime(w, uint64_t(t90) % (uint64_t(1) << 33));
}

void WritePesTimeStamp(uint8_t* out, int prefix, int64_t t90) {
  CBitSaver w(out);
  PutPesTimeStamp(w, prefix, t90);
  w.FlushBits();
}

uint64_t ReadPesTimeStamp(const uint8_t* p) {
  // The masks and the last shift drop prefix and markers unchecked.
  return (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
         (uint64_t(p[3]) << 7) | (uint64_t(p[4]) >> 1);
}

}  // namespace velkbits
