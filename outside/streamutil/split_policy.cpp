/*
 * Names the files of a series and decides, sample by sample, when the next begins. StartFile must
 * come before ShouldSplit, which otherwise returns false; the byte count tested there comes from
 * Wrote.
 */
#include "split_policy.h"

namespace velksplit {

std::u16string SplitFileName(const std::u16string& base, unsigned index) {
  if (index == 0) return base;
  size_t sep = base.find_last_of(u"\\/");
  size_t dot = base.rfind(u'.');
  // A dot in a directory name or at the start of the file name begins no extension: ".ts" becomes
  // ".ts_1".
  if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep) ||
      dot == (sep == std::u16string::npos ? 0 : sep + 1))
    dot = base.size();
  std::string n = std::to_string(index);
  return base.substr(0, dot) + u"_" + std::u16string(n.begin(), n.end()) + base.substr(dot);
}

void SplitPolicy::Reset() {
  m_requests = 0;
  m_started = m_startKnown = false;
  m_start = 0;
  m_bytes = 0;
}

void SplitPolicy::StartFile(bool hasTime, REFERENCE_TIME start) {
  m_started = true;
  m_startKnown = hasTime;
  m_start = start;
  m_bytes = 0;
}

bool SplitPolicy::ShouldSplit(bool keyFrame, bool hasTime, REFERENCE_TIME t, ULONGLONG size) {
  if (!m_started) return false;
  if (!keyFrame) return false;
  if (m_requests) {
    m_requests--;
    return true;
  }
  // With a limit of 100 and 60 written, 40 more bytes fit and 41 split; an empty file never splits
  // on size.
  if (m_sizeLimit && m_bytes > 0 && m_bytes + size > m_sizeLimit) return true;
  if (m_duration && hasTime) {
    if (!m_startKnown) {
      // The file began without a time: measure from its first timed sample.
      m_startKnown = true;
      m_start = t;
      return false;
    }
    if (t - m_start >= m_duration) return true;
  }
  return false;
}

}  // namespace velksplit
