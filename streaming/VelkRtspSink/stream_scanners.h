// The two cutters between the sink's input pins and the RTSP server: the
// H.264 one collects an Annex B byte stream into access units, the AAC one
// takes whole ADTS frames out of its samples. Both keep the bytes they
// cannot pass on yet in a bounded carry-over buffer and hand every unit to
// a push function, so they run without a graph or a server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkrtspsink {

// A cut unit: its bytes and its time stamp in milliseconds.
using PushUnit = std::function<void(const uint8_t* data, size_t length, uint32_t ms)>;

// The carry-over never holds more than one of the server's unit rings.
constexpr size_t kMaxCarryBytes = 16u * 1024 * 1024;
// Times in 100 ns units; a jump of more than 100 s resets the clocks.
constexpr int64_t kTimeJump = 1000000000;

// One sample as the cutters see it.
struct SampleBytes {
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool hasTimes = false;  // start and stop were set
  int64_t start = 0;
  int64_t stop = 0;
};

// H.264 access units. A unit starts at an access unit delimiter
// (00 00 00 01 09 or 00 00 01 09); once a delimiter has been seen only
// delimiters cut and bytes before the first are dropped. Until then units
// are cut where the standard starts a new one after a slice: at the first
// slice of a picture (type 1 or 5 with first_mb_in_slice 0) or at an SEI,
// a parameter set or NAL types 14 to 18; a unit is passed on when it holds
// a slice. Each unit leaves when the start of the next is seen, timed by
// the sample it starts in: that sample's start, advanced over its span in
// proportion to the unit's offset in it (a unit per sample keeps the
// sample's start). Timing by the bytes passed on instead would give a
// small picture before a large IDR picture nearly the IDR's time.
class VideoAccessUnitCutter {
 public:
  // False when the carry-over cannot grow.
  bool Receive(const SampleBytes& sample, const PushUnit& push);
  // Forgets the unit time and the last start time (the graph stopped).
  void ClearTimes() {
    m_unitTime = 0;
    m_unitTimed = false;
    m_lastStart = 0;
  }
  // Forgets the last start time (a new segment).
  void ClearLastStart() { m_lastStart = 0; }

  size_t carried() const { return m_buffer.size(); }
  int64_t unitTime() const { return m_unitTime; }
  int64_t lastStart() const { return m_lastStart; }
  bool delimited() const { return m_delimited; }
  // Times the carry-over went over its bound and was dropped.
  uint32_t drops() const { return m_drops; }

 private:
  enum class Unit : uint8_t { kJunk, kDelimited, kNal };
  // Appends within the bound; false when memory ran out.
  bool Append(const uint8_t* data, size_t length);
  // Cuts what the buffer holds; `sample` is the one just appended, from
  // position `begin` on.
  void Scan(const PushUnit& push, const SampleBytes& sample, size_t begin);

  std::vector<uint8_t> m_buffer;
  size_t m_scanFrom = 0;      // start codes before this are taken into account
  Unit m_unit = Unit::kJunk;  // how the unit at the buffer's start began
  bool m_unitHasSlice = false;
  bool m_delimited = false;
  int64_t m_unitTime = 0;
  bool m_unitTimed = false;  // the unit time came from a sample
  int64_t m_lastStart = 0;
  uint32_t m_drops = 0;
};

// ADTS frames, one per push; the frames of one sample share its time.
class AdtsFrameCutter {
 public:
  // The sample's times: the last time follows a later start, or one more
  // than 100 s earlier.
  void NoteTime(const SampleBytes& sample);
  // Cuts the sample (behind the carry-over); false when the carry-over
  // cannot grow.
  bool Cut(const SampleBytes& sample, const PushUnit& push);
  void ClearTime() { m_lastTime = 0; }

  size_t carried() const { return m_buffer.size(); }
  int64_t lastTime() const { return m_lastTime; }
  uint32_t drops() const { return m_drops; }

 private:
  // The frames of [data, data + length); the count of bytes consumed.
  size_t Frames(const uint8_t* data, size_t length, const PushUnit& push) const;

  std::vector<uint8_t> m_buffer;
  int64_t m_lastTime = 0;
  uint32_t m_drops = 0;
};

}  // namespace velkrtspsink
