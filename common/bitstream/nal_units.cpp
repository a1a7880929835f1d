/*
 * Finds the start codes that separate NAL units in a byte stream and converts unit contents. The
 * buffer scanner rests on NextStartCode, which rests on FindStartCode; both return the buffer size
 * when there is no further code. The piecewise search instead remembers a code cut off at the end
 * of one piece and finishes it in the next, so pieces must arrive in stream order.
 */
#include "nal_units.h"

#include "avc1_annexb.h"
#include "bitsaver.h"

namespace velkbits {

size_t FindStartCode(const uint8_t* p, size_t size, size_t from, size_t* resume) {
  size_t i = from;
  while (i + 3 <= size) {
    // A third byte above 1 rules out a code at any of the three positions.
    if (p[i + 2] > 1) {
      i += 3;
    } else if (p[i + 1] != 0 || p[i] != 0 || p[i + 2] != 1) {
      ++i;
    } else {
      return i;
    }
  }
  // At most two bytes from here on are unchecked, so a caller with more data can go on from this
  // position.
  if (resume) *resume = i;
  return size;
}

size_t NextStartCode(const uint8_t* p, size_t size, size_t from, size_t* code_len) {
  const size_t i = FindStartCode(p, size, from);
  if (i >= size) {
    *code_len = 0;
    return size;
  }
  // A zero before the code makes it the four-byte form, but only if that zero lies at or after
  // `from`; otherwise it belongs to what the caller has already consumed.
  if (i > from && p[i - 1] == 0) {
    *code_len = 4;
    return i - 1;
  }
  *code_len = 3;
  return i;
}

void SeekStartCode(CBitReader& r) {
  r.ByteAlign();
  const size_t at = r.GetBytePos();
  const size_t size = size_t(r.GetEnd() - r.GetStart());
  const size_t code = FindStartCode(r.GetStart(), size, at);
  if (code >= size) CBitOverrun::Raise();
  r.SkipBytes(uint32_t(code - at));
}

CNalScanner::CNalScanner(const uint8_t* p, size_t size) : m_p(p), m_size(size) {
  m_code = p ? NextStartCode(p, size, 0, &m_codeLen) : size;
}

bool CNalScanner::Next(NalUnit* nal) {
  if (m_code >= m_size) return false;
  const size_t begin = m_code + m_codeLen;
  if (begin >= m_size) return false;
  size_t next_len = 0;
  const size_t next = NextStartCode(m_p, m_size, begin, &next_len);
  size_t end = next;
  // Zeros before the next code are padding and are cut: in 65 00 00 00 00 01 the unit is just 65.
  // The last unit keeps its trailing zeros, and two adjacent codes give an empty unit.
  if (next < m_size) {
    while (end > begin && m_p[end - 1] == 0) --end;
  }
  *nal = NalUnit{m_code, begin, end, next >= m_size};
  m_code = next;
  m_codeLen = next_len;
  return true;
}

bool CStartCodeSearch::Next(const uint8_t* p, size_t n, size_t* pos, Code* code) {
  size_t at = *pos;
  if (at >= n) return false;
  if (m_zeros) {
    // The run the last piece ended in goes on here.
    if (!m_one) {
      const size_t from = at;
      while (at < n && p[at] == 0) ++at;
      m_zeros += at - from;
      if (at == n) {
        m_carried = true;
        *pos = n;
        return false;
      }
      // With 00 00 held from the last piece, a piece starting 01 65 completes the code here and
      // reports position 1, the byte after it.
      const bool one = p[at] == 1 && m_zeros >= 2;
      ++at;
      if (!one) {
        Hold(0, 0, false, false);  // the run ended without a code
        *pos = at;
        return Next(p, n, pos, code);
      }
      // The code is complete but the byte after it is not here yet, so the report waits for the
      // next piece.
      if (at == n) {
        Hold(0, m_zeros, true, true);
        *pos = n;
        return false;
      }
    }
    Hold(0, 0, false, false);
    *code = Code{at, 0, true};
    *pos = at + 1;
    return true;
  }
  const size_t hit = FindStartCode(p, n, at);
  if (hit < n) {
    size_t start = hit;
    while (start > at && p[start - 1] == 0) --start;
    if (hit + 3 < n) {
      *code = Code{hit + 3, start, false};
      *pos = hit + 4;
      return true;
    }
    Hold(start, hit + 2 - start, true, false);
    *pos = n;
    return false;
  }
  // A run of zeros at the end may be the start of a code.
  size_t start = n;
  while (start > at && p[start - 1] == 0) --start;
  if (start < n) Hold(start, n - start, false, false);
  *pos = n;
  return false;
}

bool RemoveEmulationPrevention(const uint8_t* nal, size_t size, std::vector<uint8_t>* out, size_t limit) {
  out->clear();
  out->reserve(size < limit ? size : limit);
  bool sound = true;
  int zeros = 0;
  for (size_t i = 0; i < size && out->size() < limit; ++i) {
    const uint8_t b = nal[i];
    if (zeros >= 2 && b == 3) {
      // 00 00 03 01 becomes 00 00 01. A 3 followed by a byte above 3 is still dropped, but makes
      // the result false; a 3 at the very end is accepted.
      if (i + 1 < size && nal[i + 1] > 3) sound = false;
      zeros = 0;
      continue;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return sound;
}

bool AppendLengthPrefixedAsAnnexB(const uint8_t* p, size_t size, int length_size, bool skip_empty,
                                  std::vector<uint8_t>* out) {
  Avc1Conversion how;
  how.lengthSize = length_size;
  how.empty = skip_empty ? Avc1EmptyUnit::kSkip : Avc1EmptyUnit::kBareStartCode;
  return AppendAvc1AsAnnexB(p, size, how, {}, out);
}

}  // namespace velkbits
