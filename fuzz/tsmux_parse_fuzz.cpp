// The TS multiplexer's elementary-stream reading (filters/mux/vlqtsmux):
// the access-unit splitter for each stream type it takes, the H.264
// picture-order parser over every unit, and the stream-level reader. The
// input's last byte picks the stream type.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ts_parse.h"

using namespace vlqtsmux;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  static const int kTypes[] = {27, 36, 2, 1, 27, 36, 0x0F, 0x81, 3, 4, 6, 0x11};
  const int type = kTypes[data[size - 1] % (sizeof kTypes / sizeof kTypes[0])];
  std::vector<uint8_t> in(data, data + size - 1);
  const uint8_t* p = in.data();
  const size_t n = in.size();

  std::vector<size_t> starts = SplitAccessUnits(type, p, n);
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] >= n) abort();  // a unit that starts outside the data
    if (i && starts[i] < starts[i - 1]) abort();  // units out of order
  }
  starts.push_back(n);
  CH264Parser parser;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    std::vector<uint8_t> unit(p + starts[i], p + starts[i + 1]);
    parser.ParseAccessUnit(unit.data(), unit.size());
  }
  CH264Parser whole;
  whole.ParseAccessUnit(p, n);

  std::vector<uint8_t> first(p, p + std::min<size_t>(n, 184));
  StreamLevel level = FindStreamLevel(type, first.data(), first.size());
  int64_t rate = 0, buffer = 0;
  if (level.found) LevelLimits(type, level, &rate, &buffer);
  level = FindStreamLevel(type, p, n);
  if (level.found) LevelLimits(type, level, &rate, &buffer);
  return 0;
}
