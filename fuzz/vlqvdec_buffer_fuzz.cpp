// The MPEG video decoder's input side (filters/decoders/vlqvdec): samples
// cut from the input, each through the PES payload locator (video and
// subpicture ids) or taken whole, pushed into the elementary-stream buffer
// and consumed a start-code unit at a time as the engine would, with a
// time-stamp record per sample and the lookups at every unit.
// Each push is held to a byte-at-a-time model of the start-code stop.
// The last byte: bit 0 PES samples, bits 1-3 the sample size (16 << n
// bytes), bit 4 grows the buffer halfway, bit 5 drops records on consume.
#include <cstdint>
#include <cstdlib>

#include "es_buffer.h"

using namespace vlqvdec;

namespace {

void Check(const CEsInputBuffer& es) {
  if (es.Read() < es.Base() || es.Write() < es.Read() || size_t(es.Write() - es.Base()) > es.Capacity()) abort();
}

// The engine's step: the unit at the read position ends at the next start
// code after its own.
void ConsumeUnit(CEsInputBuffer& es, bool drop) {
  const BYTE* p = es.Read();
  const BYTE* end = es.Write();
  const BYTE* q = p + 3;
  while (q + 3 <= end && !(q[0] == 0 && q[1] == 0 && q[2] == 1)) ++q;
  if (q + 3 > end) return;
  LONGLONG t;
  es.TimeAt(p, &t);
  LONGLONG s, e;
  es.MediaTimeAt(p, &s, &e);
  if (es.Consume(q, drop) != S_OK) abort();
}

// The byte-at-a-time stop: bytes stored and the result, for `room` free.
struct Model {
  uint32_t state = 0xFFFFFFFFu;
  size_t Push(const BYTE* p, size_t n, size_t room, int* result) {
    const size_t m = n < room ? n : room;
    *result = 1;
    for (size_t i = 0; i < m; ++i) {
      state = (state << 8) | p[i];
      if ((state & 0xFFFFFF00u) == 0x100u && state != 0x1B5u && state != 0x1B2u) {
        state = 0xFFFFFFFFu;
        *result = 0;
        return i;
      }
    }
    return m;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t cfg = data[size - 1];
  const size_t n = size - 1;
  const bool pes = cfg & 1;
  const size_t piece = size_t(16) << ((cfg >> 1) & 7);
  const bool drop = cfg & 0x20;

  TimeStampList records;
  CEsInputBuffer es;
  if (es.Init(4096, 2048, &records) != S_OK) return 0;
  LONGLONG t = 0;
  Model model;
  for (size_t at = 0; at < n; at += piece) {
    const size_t len = n - at < piece ? n - at : piece;
    const BYTE* p = data + at;
    size_t m = len;
    if (pes) {
      const BYTE* payload = nullptr;
      size_t plen = 0;
      const BYTE id_mask = (at / piece) % 3 ? kVideoIdMask : kSubpictureIdMask;
      const BYTE id_value = (at / piece) % 3 ? kVideoIdValue : kSubpictureIdValue;
      if (LocatePesPayload(p, len, id_mask, id_value, &payload, &plen) != S_OK) continue;
      if (payload < p || payload + plen > p + len) abort();
      p = payload;
      m = plen;
    }
    CTimeStampRecord rec;
    rec.position = es.WriteOffset();
    rec.timed = at & 16;
    rec.time = t += 400000;
    records.push_back(rec);
    while (m > 0) {
      int result = 1, expected = 1;
      // The room the push will have once it compacts.
      const size_t used = size_t(es.Write() - es.Base()), consumed = size_t(es.Read() - es.Base());
      const size_t half = es.Capacity() / 2;
      size_t room = es.Capacity() - used;
      if (consumed > half || room < half) room = (room == 0 && consumed == 0) ? es.Capacity() : room + consumed;
      const size_t want = model.Push(p, m, room, &expected);
      const size_t stored = es.Push(p, m, &result);
      if (stored != want || (expected == 0 && result != 0)) abort();
      p += stored;
      m -= stored;
      Check(es);
      if (result != 0 && m == 0) break;
      if (es.Buffered() > 3) ConsumeUnit(es, drop);
      Check(es);
    }
    if ((cfg & 0x10) && at >= n / 2 && es.Capacity() < 65536) {
      if (es.Grow(65536, 32768) != S_OK) abort();
      Check(es);
    }
  }
  return 0;
}
