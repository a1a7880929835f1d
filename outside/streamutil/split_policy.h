// When an output that is written into a series of files starts its next
// file, and what that file is called.
#pragma once

#include <string>

#include "strmif.h"
#include "windows.h"

namespace velksplit {

// Name of output file `index` of a series: the base name itself for 0, else
// "<stem>_<index><extension>" ("C:\rec\a.ts" -> "C:\rec\a_1.ts").
std::u16string SplitFileName(const std::u16string& base, unsigned index);

class SplitPolicy {
 public:
  // 0 switches the limit off.
  void SetSizeLimit(ULONGLONG bytes) { m_sizeLimit = bytes; }
  void SetDuration(REFERENCE_TIME duration) { m_duration = duration > 0 ? duration : 0; }
  ULONGLONG SizeLimit() const { return m_sizeLimit; }
  REFERENCE_TIME Duration() const { return m_duration; }

  // Queues one split, at the next key frame.
  void Request() { m_requests++; }
  // Forgets the file in progress and the queued requests.
  void Reset();

  // A file began with a sample at `start` (hasTime false: no time known).
  void StartFile(bool hasTime, REFERENCE_TIME start);
  void Wrote(ULONGLONG bytes) { m_bytes += bytes; }
  ULONGLONG FileBytes() const { return m_bytes; }

  // True when the sample (size bytes, time t) should open the next file
  // instead of going into the current one; a queued request is used up.
  bool ShouldSplit(bool keyFrame, bool hasTime, REFERENCE_TIME t, ULONGLONG size);

 private:
  ULONGLONG m_sizeLimit = 0;
  REFERENCE_TIME m_duration = 0;
  unsigned m_requests = 0;
  bool m_started = false;
  bool m_startKnown = false;
  REFERENCE_TIME m_start = 0;
  ULONGLONG m_bytes = 0;
};

}  // namespace velksplit
