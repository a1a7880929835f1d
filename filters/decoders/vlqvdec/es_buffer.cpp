/*
 * Collects stream bytes in one linear block, pausing at start codes, and separately finds the
 * payload inside a packet sample. Push appends at m_write, unread bytes lie between m_read and
 * m_write, and Consume moves m_read forward. Time stamp records hold offsets from m_base, so code
 * that moves the bytes must shift the records too. Push, Consume and Grow can move the data, so
 * pointers into the buffer must be taken again after them.
 */
#include "es_buffer.h"

#include "start_code_scan.h"

#include <cstring>
#include <new>

namespace vlqvdec {

HRESULT CEsInputBuffer::Init(uint32_t size, int32_t unit, TimeStampList* records) {
  m_unit = unit;
  m_records = records;
  Free();
  m_block.reset(new (std::nothrow) BYTE[size ? size : 1]);
  if (!m_block) return E_OUTOFMEMORY;
  m_base = m_read = m_write = m_block.get();
  m_capacity = size;
  // All ones cannot form part of a 00 00 01 prefix, so bytes from before never complete a code.
  m_state = -1;
  return S_OK;
}

void CEsInputBuffer::Free() {
  m_block.reset();
  m_base = m_read = m_write = nullptr;
  m_capacity = 0;
}

void CEsInputBuffer::Reset() {
  m_state = -1;
  m_read = m_write = m_base;
}

void CEsInputBuffer::ShiftRecords(ptrdiff_t by) {
  if (!m_records) return;
  for (CTimeStampRecord& r : *m_records) r.position += by;
}

HRESULT CEsInputBuffer::Grow(uint32_t size, int32_t unit) {
  m_unit = unit;
  if (m_capacity >= size) return S_OK;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block) return E_OUTOFMEMORY;
  // Up to seven bytes already read go along, so the copy starts aligned.
  const ptrdiff_t from = m_base ? ((m_read - m_base) & ~ptrdiff_t(7)) : 0;
  // With 13 bytes read, `from` is 8 and read_at becomes 5, and the records move back by 8.
  const ptrdiff_t kept = m_base ? (m_write - m_base) - from : 0;
  const ptrdiff_t read_at = m_base ? (m_read - m_base) - from : 0;
  if (kept > 0) std::memcpy(block.get(), m_base + from, size_t(kept));
  ShiftRecords(-from);
  m_block = std::move(block);
  m_base = m_block.get();
  m_read = m_base + read_at;
  m_write = m_base + kept;
  m_capacity = size;
  return S_OK;
}

void CEsInputBuffer::Compact() {
  if (!m_base) return;
  const ptrdiff_t consumed = m_read - m_base;
  const ptrdiff_t free = ptrdiff_t(m_capacity) - (m_write - m_base);
  const ptrdiff_t half = ptrdiff_t(m_capacity / 2);
  // Moves data once more than half is consumed or less than half is free: at capacity 1000 with
  // 300 read and 700 written, the 400 unread bytes go to the front.
  if (consumed <= half && free >= half) return;
  // Full with nothing read: no unit fits, drop it.
  if (free == 0 && consumed == 0) m_read = m_write;
  const ptrdiff_t unread = m_write - m_read;
  const ptrdiff_t distance = m_read - m_base;
  if (distance == 0) return;
  if (unread > 0) std::memmove(m_base, m_read, size_t(unread));
  m_read = m_base;
  m_write = m_base + unread;
  ShiftRecords(-distance);
}

namespace {

bool Stops(uint32_t state) {
  return (state & 0xFFFFFF00u) == 0x00000100u && state != 0x000001B5u && state != 0x000001B2u;
}

}  // namespace

// Copies up to, but not including, the id byte of a start code that stops it, sets *result to 0
// and returns the count taken. The rest is to be pushed again from that id byte, which then passes
// because m_state is back to all ones. With *result 1, a count below length means the room ran out
// or there is no block.
size_t CEsInputBuffer::Push(const BYTE* bytes, size_t length, int* result) {
  *result = 1;
  if (!m_base) return 0;
  Compact();
  const size_t room = size_t(ptrdiff_t(m_capacity) - (m_write - m_base));
  const size_t n = length < room ? length : room;
  uint32_t state = uint32_t(m_state);
  size_t count = n;
  bool stopped = false;
  // A code that began in the bytes before: the state finds it in the first three.
  for (size_t i = 0; i < n && i < 3; ++i) {
    state = (state << 8) | bytes[i];
    if (Stops(state)) {
      count = i;
      stopped = true;
      break;
    }
  }
  // Codes wholly inside these bytes, found a block at a time.
  for (size_t from = 0; !stopped && n >= 4;) {
    const size_t k = velkbits::ScanStartCode(bytes, n, from);
    // A prefix whose id byte lies beyond these bytes is left to m_state and the next call.
    if (k + 3 >= n) break;
    if (bytes[k + 3] != 0xB5 && bytes[k + 3] != 0xB2) {
      count = k + 3;
      stopped = true;
      break;
    }
    from = k + 4;
  }
  std::memcpy(m_write, bytes, count);
  m_write += count;
  if (stopped) {
    m_state = -1;
    *result = 0;
    return count;
  }
  // Leaves the last four stream bytes in state. For n up to 3 the first loop has already shifted
  // them in behind the older ones.
  for (size_t i = n > 4 ? n - 4 : 3; i < n; ++i) state = (state << 8) | bytes[i];
  m_state = int32_t(state);
  // Ones above the B7 show that it is the sole byte since the state was reset; its prefix is
  // looked up in the buffer.
  if (state == 0xFFFFFFB7u && m_write - m_base > 4 && m_write[-4] == 0 && m_write[-3] == 0 && m_write[-2] == 1 &&
      m_write[-1] == 0xB7) {
    // A sequence end code arrived alone: nothing follows it to stop on.
    *result = 0;
  }
  return count;
}

HRESULT CEsInputBuffer::Consume(const BYTE* position, bool drop) {
  if (!m_base || position > m_write || position < m_base) return E_FAIL;
  m_read = m_base + (position - m_base);
  if (drop && m_records) {
    // Records are compared before Compact changes the offsets; one exactly at the new read
    // position stays.
    const ptrdiff_t at = m_read - m_base;
    while (!m_records->empty() && m_records->front().position < at) m_records->pop_front();
  }
  Compact();
  return S_OK;
}

// Takes the last timed record at or before the picture, relying on rising positions: with timed
// records at 0 and 100, a picture at 80 gets the first one's time. *time is untouched when none
// fits.
bool CEsInputBuffer::TimeAt(const BYTE* picture, LONGLONG* time) const {
  if (!m_records || !m_base) return false;
  const ptrdiff_t at = picture - m_base;
  bool found = false;
  for (const CTimeStampRecord& r : *m_records) {
    if (r.position > at) break;
    if (r.timed) {
      *time = r.time;
      found = true;
    }
  }
  return found;
}

bool CEsInputBuffer::MediaTimeAt(const BYTE* picture, LONGLONG* start, LONGLONG* stop) const {
  if (!m_records || !m_base) return false;
  const ptrdiff_t at = picture - m_base;
  bool found = false;
  // The same walk as TimeAt with its own condition, so the two can answer from different records.
  for (const CTimeStampRecord& r : *m_records) {
    if (r.position > at) break;
    if (r.media_start != kNoMediaTime) {
      *start = r.media_start;
      *stop = r.media_stop;
      found = true;
    }
  }
  return found;
}

// ---------------------------------------------------------------------------

namespace {

bool IsStreamCode(const BYTE* p, const BYTE* end, BYTE mask, BYTE value) {
  return end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & mask) == value;
}

// The first matching 00 00 01 id at or after p, or end.
const BYTE* NextStreamCode(const BYTE* p, const BYTE* end, BYTE mask, BYTE value) {
  for (; end - p >= 4; ++p) {
    if (IsStreamCode(p, end, mask, value)) return p;
  }
  return end;
}

}  // namespace

HRESULT LocatePesPayload(const BYTE* sample, size_t n, BYTE id_mask, BYTE id_value, const BYTE** payload,
                         size_t* length) {
  *payload = nullptr;
  *length = 0;
  if (!sample) return E_INVALIDARG;
  const BYTE* const end = sample + n;
  const BYTE* q = sample;
  if (n >= 4 && q[0] == 0 && q[1] == 0 && q[2] == 1 && q[3] == 0xBA) {
    if (n < 14) return E_INVALIDARG;
    // Skips whatever stands between the 14-byte pack header and the first matching packet. If
    // there is none, the result is an empty payload with S_OK.
    q = NextStreamCode(sample + 14, end, id_mask, id_value);
  }
  const BYTE* start = q;
  ptrdiff_t L = 0;
  if (IsStreamCode(q, end, id_mask, id_value)) {
    if (end - q < 6) return E_INVALIDARG;
    L = (ptrdiff_t(q[4]) << 8) | q[5];
    const BYTE* h = q + 6;
    // Clipped to the bytes present, so h + L below cannot pass the end of the sample.
    if (L > end - h) L = end - h;
    if (end - h >= 1 && (h[0] & 0xC0) == 0x80) {
      if (end - h < 3) return E_INVALIDARG;
      // h[2] counts the header bytes that follow it: a value of 5 puts the payload at h + 8.
      start = h + 3 + h[2];
    } else {
      // MPEG-1 header: stuffing bytes, an optional two-byte buffer field, then 5 or 10 bytes of
      // time stamps or a single 0x0F.
      const BYTE* c = h;
      while (c < end && (*c & 0x80)) ++c;
      if (c >= end) return E_INVALIDARG;
      if ((*c & 0xC0) == 0x40) {
        c += 2;
        if (c >= end) return E_INVALIDARG;
      }
      if ((*c & 0xF1) == 0x21)
        start = c + 5;
      else if ((*c & 0xF1) == 0x31)
        start = c + 10;
      else if (*c == 0x0F)
        start = c + 1;
      else
        return E_INVALIDARG;
    }
    if (start > end) return E_INVALIDARG;
    if (L != 0 && size_t(L) != n) {
      const BYTE* stop = h + L;
      if (stop < start) return E_INVALIDARG;
      *payload = start;
      *length = size_t(stop - start);
      return S_OK;
    }
  }
  // Reached when the packet length is 0 or no matching packet header was found: the payload runs
  // to the next matching code or the end.
  const BYTE* stop = NextStreamCode(start, end, id_mask, id_value);
  *payload = start;
  *length = size_t(stop - start);
  return S_OK;
}

}  // namespace vlqvdec
