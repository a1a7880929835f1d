#include "stream_type.h"

#include <cstring>

namespace velkasync {

namespace {

constexpr size_t kTsPacket = 188;
constexpr size_t kTsPacketsChecked = 4;

bool is_transport(const BYTE* p, size_t n) {
  // At least two packets, and every packet start seen has the sync byte.
  if (n < kTsPacket + 1) return false;
  for (size_t i = 0; i < kTsPacketsChecked && i * kTsPacket < n; i++)
    if (p[i * kTsPacket] != 0x47) return false;
  return true;
}

bool tag_at(const BYTE* p, size_t n, size_t at, const char* tag) {
  return n >= at + 4 && memcmp(p + at, tag, 4) == 0;
}

}  // namespace

GUID GuessStreamSubtype(const BYTE* p, size_t n) {
  if (!p) return MEDIASUBTYPE_NULL;
  if (is_transport(p, n)) return MEDIASUBTYPE_MPEG2_TRANSPORT;
  if (n >= 5 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
    // The pack header's first bits: '01' for MPEG-2, '0010' for MPEG-1.
    if ((p[4] & 0xC0) == 0x40) return MEDIASUBTYPE_MPEG2_PROGRAM;
    if ((p[4] & 0xF0) == 0x20) return MEDIASUBTYPE_MPEG1System;
    return MEDIASUBTYPE_NULL;
  }
  if (tag_at(p, n, 0, "RIFF")) {
    if (tag_at(p, n, 8, "AVI ")) return MEDIASUBTYPE_Avi;
    if (tag_at(p, n, 8, "WAVE")) return MEDIASUBTYPE_WAVE;
  }
  return MEDIASUBTYPE_NULL;
}

}  // namespace velkasync
