/*
 * Cuts a stream in two passes: the first records where each start code begins, the second appends
 * whole NAL units to a current unit and closes it when a boundary type follows a slice.
 */
#include "access_units.h"

namespace velktest {

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::string& es) {
  std::vector<size_t> starts;  // offsets of start codes
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      // A zero just before 00 00 01 belongs to a four-byte start code, so the offset moves back by
      // one.
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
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
    // Exp-Golomb codes 0 as a single 1 bit, so a set top bit after the NAL header means macroblock
    // 0.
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
