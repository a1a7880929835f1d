#include "stream_scanners.h"

#include <cstdio>
#include <new>

#include "debugapi.h"
#include "nal_units.h"

namespace velkrtspsink {

namespace {

void LogDrop(const char* what, size_t carried, size_t incoming) {
  char line[160];
  std::snprintf(line, sizeof line, "VelkRtspSink: %s carry-over of %zu bytes dropped (%zu more would pass %zu)\n", what,
                carried, incoming, kMaxCarryBytes);
  OutputDebugStringA(line);
}

bool StartsNewUnit(int type) { return type == 6 || type == 7 || type == 8 || (type >= 14 && type <= 18); }

// The time of the byte `offset` into a sample: its start advanced in
// proportion over the sample's span, kept from overflowing on wild times.
int64_t TimeInSample(const SampleBytes& sample, size_t offset) {
  if (offset == 0 || sample.length == 0) return sample.start;
  const __int128 step = (static_cast<__int128>(sample.stop) - sample.start) * static_cast<__int128>(offset) /
                        static_cast<__int128>(sample.length);
  return static_cast<int64_t>(sample.start + step);
}

}  // namespace

// ---- VideoAccessUnitCutter ----

bool VideoAccessUnitCutter::Receive(const SampleBytes& sample, const PushUnit& push) {
  if (sample.hasTimes) {
    if (!m_unitTimed) m_unitTime = sample.start;
    m_unitTimed = true;
    if (static_cast<__int128>(m_unitTime) - sample.stop > kTimeJump)
      m_unitTime = sample.start > sample.stop ? 0 : sample.start;
    m_lastStart = sample.start;
  } else {
    m_lastStart = 0;
  }
  const size_t length = sample.data ? sample.length : 0;
  if (!Append(sample.data, length)) return false;
  if (m_buffer.size() <= 5) return true;
  // Where this sample's bytes begin in the buffer (all of it when the
  // carry-over was just dropped).
  const size_t begin = m_buffer.size() >= length ? m_buffer.size() - length : 0;
  Scan(push, sample, begin);
  return true;
}

bool VideoAccessUnitCutter::Append(const uint8_t* data, size_t length) {
  if (length == 0) return true;
  if (m_buffer.size() + length > kMaxCarryBytes) {
    LogDrop("video", m_buffer.size(), length);
    ++m_drops;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_scanFrom = 0;
    m_unit = Unit::kJunk;
    m_unitHasSlice = false;
    if (length > kMaxCarryBytes) return true;  // the sample alone is too big: it goes too
  }
  try {
    m_buffer.insert(m_buffer.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void VideoAccessUnitCutter::Scan(const PushUnit& push, const SampleBytes& sample, size_t begin) {
  const uint8_t* b = m_buffer.data();
  const size_t n = m_buffer.size();
  size_t unitStart = 0;
  size_t j = m_scanFrom;
  for (;;) {
    size_t resume = 0;
    const size_t hit = velkbits::FindStartCode(b, n, j, &resume);
    if (hit == n) {
      // A start code may still begin where the search stopped.
      m_scanFrom = resume;
      break;
    }
    j = hit;
    // The header byte and the byte after it decide.
    if (j + 4 >= n) {
      m_scanFrom = j;
      break;
    }
    const size_t at = (j > unitStart && b[j - 1] == 0) ? j - 1 : j;
    const uint8_t header = b[j + 3];
    const int type = header & 0x1f;
    const bool slice = type == 1 || type == 5;
    const bool delimiter = header == 0x09;
    bool cuts;
    if (delimiter)
      cuts = true;
    else if (m_delimited)
      cuts = false;
    else if (m_unit == Unit::kJunk)
      cuts = true;
    else
      cuts = m_unitHasSlice && ((slice && (b[j + 4] & 0x80)) || StartsNewUnit(type));
    if (cuts) {
      if (at > unitStart) {
        const bool whole = m_unit == Unit::kDelimited || (m_unit == Unit::kNal && m_unitHasSlice);
        if (whole && push) push(b + unitStart, at - unitStart, static_cast<uint32_t>(m_unitTime / 10000));
      }
      // The new unit takes the time of the byte it starts at; a start code
      // that began in the carry-over counts from this sample's start.
      if (sample.hasTimes) m_unitTime = TimeInSample(sample, at > begin ? at - begin : 0);
      unitStart = at;
      m_unit = delimiter ? Unit::kDelimited : Unit::kNal;
      m_unitHasSlice = false;
      if (delimiter) m_delimited = true;
    }
    if (slice) m_unitHasSlice = true;
    j += 3;
  }
  if (unitStart > 0) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(unitStart));
    m_scanFrom -= unitStart;
  }
}

// ---- AdtsFrameCutter ----

void AdtsFrameCutter::NoteTime(const SampleBytes& sample) {
  if (!sample.hasTimes) return;
  if (sample.start > m_lastTime || static_cast<__int128>(m_lastTime) - sample.start > kTimeJump)
    m_lastTime = sample.start;
}

bool AdtsFrameCutter::Cut(const SampleBytes& sample, const PushUnit& push) {
  const uint8_t* data = sample.data;
  const size_t length = data ? sample.length : 0;
  if (length == 0) return true;
  if (!m_buffer.empty()) {
    if (m_buffer.size() + length <= kMaxCarryBytes) {
      try {
        m_buffer.insert(m_buffer.end(), data, data + length);
      } catch (const std::bad_alloc&) {
        return false;
      }
      const size_t used = Frames(m_buffer.data(), m_buffer.size(), push);
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(used));
      return true;
    }
    LogDrop("audio", m_buffer.size(), length);
    ++m_drops;
    m_buffer.clear();
    m_buffer.shrink_to_fit();
  }
  const size_t used = Frames(data, length, push);
  try {
    m_buffer.assign(data + used, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

size_t AdtsFrameCutter::Frames(const uint8_t* p, size_t n, const PushUnit& push) const {
  const uint32_t ms = static_cast<uint32_t>(m_lastTime / 10000);
  size_t at = 0;
  while (n - at > 7) {
    if (p[at] != 0xFF || (p[at + 1] & 0xF0) != 0xF0) {
      ++at;
      continue;
    }
    const size_t frame = (size_t(p[at + 3] & 0x03) << 11) | (size_t(p[at + 4]) << 3) | (p[at + 5] >> 5);
    // The header alone is 7 bytes, 9 with its CRC: a shorter frame is no
    // frame.
    const size_t header = (p[at + 1] & 0x01) ? 7 : 9;
    if (frame < header) {
      ++at;
      continue;
    }
    if (n - at < frame) break;
    if (push) push(p + at, frame, ms);
    at += frame;
  }
  return at;
}

}  // namespace velkrtspsink
