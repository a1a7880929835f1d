/*
 * Cuts an Annex B byte stream into access units. The start code scan gives offsets, and each range
 * between two offsets is one NAL unit. Both splitters gather these ranges in a current unit and
 * close it when a NAL that opens the next picture arrives after a slice. Bytes before the first
 * start code are dropped.
 */
#include "access_units.h"

namespace velktest {

namespace {

// Offsets of the start codes (a leading zero byte included).
std::vector<size_t> StartCodes(const std::string& es) {
  std::vector<size_t> starts;
  // The bound leaves a byte after the 1 for the NAL header, so a start code that ends the stream
  // is not listed.
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      // For 00 00 00 01 at offset 0 the match is at i = 1 and 0 is recorded.
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  return starts;
}

}  // namespace

std::vector<std::vector<uint8_t>> SplitHevcAccessUnits(const std::string& es) {
  const std::vector<size_t> starts = StartCodes(es);
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> cur;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : es.size();
    size_t h = b;
    while (es[h] == 0) ++h;
    ++h;
    // Byte h + 2, the first after the two-byte header, is read below, so shorter NALs are left
    // out.
    if (h + 2 >= e) continue;
    const int type = (static_cast<uint8_t>(es[h]) >> 1) & 0x3f;
    const bool slice = type <= 21;
    const bool first = slice && (static_cast<uint8_t>(es[h + 2]) & 0x80);
    if (has_slice && ((type >= 32 && type <= 35) || type == 39 || first)) {
      units.push_back(std::move(cur));
      cur.clear();
      has_slice = false;
    }
    cur.insert(cur.end(), es.begin() + b, es.begin() + e);
    has_slice = has_slice || slice;
  }
  if (!cur.empty()) units.push_back(std::move(cur));
  return units;
}

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::string& es) {
  const std::vector<size_t> starts = StartCodes(es);
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> cur;
  bool has_slice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : es.size();
    size_t h = b;
    while (es[h] == 0) ++h;
    ++h;  // past the 1 of the start code
    if (h >= e) continue;
    const int type = es[h] & 0x1f;
    const bool slice = type == 1 || type == 5;
    // first_mb_in_slice is Exp-Golomb coded, where 0 is the single bit 1, so a set top bit after
    // the header means 0.
    const bool first_mb0 = slice && h + 1 < e && (static_cast<uint8_t>(es[h + 1]) & 0x80);
    if (has_slice && ((type >= 6 && type <= 9) || first_mb0)) {
      units.push_back(std::move(cur));
      cur.clear();
      has_slice = false;
    }
    cur.insert(cur.end(), es.begin() + b, es.begin() + e);
    has_slice = has_slice || slice;
  }
  if (!cur.empty()) units.push_back(std::move(cur));
  return units;
}

}  // namespace velktest
