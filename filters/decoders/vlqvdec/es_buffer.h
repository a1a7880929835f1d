// The elementary-stream buffer the engine decodes from: sample bytes
// collected up to (not including) the next start code, one time-stamp
// record per input sample bound to where its bytes entered, and the PES
// payload locator that cuts a sample's payload out first.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace vlqvdec {

inline constexpr LONGLONG kNoMediaTime = INT64_MAX;

// One input sample's times. `position` is the offset from the buffer's base
// at which the sample's bytes began to enter; the buffer moves it with its
// data.
struct CTimeStampRecord {
  LONGLONG time = 0;
  bool timed = false;
  LONGLONG media_start = kNoMediaTime;
  LONGLONG media_stop = kNoMediaTime;
  ptrdiff_t position = 0;
};
using TimeStampList = std::list<CTimeStampRecord>;

class CEsInputBuffer {
 public:
  // Allocates `size` bytes (E_OUTOFMEMORY) and empties the buffer.
  HRESULT Init(uint32_t size, int32_t unit, TimeStampList* records);
  void Reset();
  // Makes room for `size` bytes, keeping the unread data and the records'
  // places (E_OUTOFMEMORY leaves the buffer as it was).
  HRESULT Grow(uint32_t size, int32_t unit);
  // Stores up to `length` bytes, stopping before a start code other than
  // user data and extension; *result is 0 when the engine should run (a
  // start code stopped the copy, or a lone sequence end code came in) and
  // 1 when everything offered was stored. The count stored.
  size_t Push(const BYTE* bytes, size_t length, int* result);
  // Moves the read position to `position`; with `drop` the records that
  // lie wholly before it go. E_FAIL (nothing changed) outside the data.
  HRESULT Consume(const BYTE* position, bool drop);

  // The time of the last timed record at or before `picture`; false when
  // there is none.
  bool TimeAt(const BYTE* picture, LONGLONG* time) const;
  bool MediaTimeAt(const BYTE* picture, LONGLONG* start, LONGLONG* stop) const;

  const BYTE* Base() const { return m_base; }
  const BYTE* Read() const { return m_read; }
  const BYTE* Write() const { return m_write; }
  BYTE* MutableRead() { return m_read; }
  size_t Buffered() const { return size_t(m_write - m_read); }
  uint32_t Capacity() const { return m_capacity; }
  int32_t Unit() const { return m_unit; }
  int32_t State() const { return m_state; }
  ptrdiff_t WriteOffset() const { return m_write - m_base; }
  bool Allocated() const { return m_base != nullptr; }
  void Free();

 private:
  void Compact();
  void ShiftRecords(ptrdiff_t by);

  int32_t m_state = -1;
  uint32_t m_capacity = 0;
  std::unique_ptr<BYTE[]> m_block;
  BYTE* m_base = nullptr;
  BYTE* m_read = nullptr;
  BYTE* m_write = nullptr;
  int32_t m_unit = 0;
  TimeStampList* m_records = nullptr;
};

// Stream-id tests of the locator.
inline constexpr BYTE kVideoIdMask = 0xF0, kVideoIdValue = 0xE0;
inline constexpr BYTE kSubpictureIdMask = 0xFF, kSubpictureIdValue = 0xBD;

// The one payload of a PES sample of `n` bytes (pack header allowed in
// front): S_OK with its place, E_INVALIDARG when the header is not one or
// its payload lies outside the sample.
HRESULT LocatePesPayload(const BYTE* sample, size_t n, BYTE id_mask, BYTE id_value, const BYTE** payload,
                         size_t* length);

}  // namespace vlqvdec
