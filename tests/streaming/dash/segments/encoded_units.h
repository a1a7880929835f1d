// 5 s of 320x180 at 25 fps made by an ffmpeg encoder, as Annex B access
// units in decode order with their presentation times (ms), for the tests
// that push real encoder output through the publisher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DashUploader.h"
#include "testing.h"

namespace dashtest {

struct AccessUnit {
  uint32_t pts;
  std::string bytes;
};

struct Encoder {
  const char* name;
  std::string options;  // ffmpeg's encoder options
  const char* annexb;   // the bitstream filter to start codes
  const char* raw;      // ffmpeg's name of the elementary-stream format
  STREAM_MEDIA_TYPE type;
};
inline void PrintTo(const Encoder& e, std::ostream* os) { *os << e.name; }

// The encoder's units; `extra` goes before its options (e.g. "-threads 1"
// for output that does not vary from run to run).
inline std::vector<AccessUnit> EncodedUnits(const std::string& dir, const Encoder& e, const std::string& extra = "") {
  const std::string mkv = dir + "/" + e.name + ".mkv", raw = dir + "/" + e.name + ".es";
  velktest::run_capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 5 " + extra + " " +
                        e.options + " -pix_fmt yuv420p " + mkv + " && ffmpeg -v error -y -i " + mkv +
                        " -c copy -bsf:v " + e.annexb + " -f " + e.raw + " " + raw);
  std::istringstream crc(velktest::run_capture("ffmpeg -v error -i " + mkv + " -c copy -bsf:v " + e.annexb +
                                               " -f framecrc -"));
  const std::string data = velktest::read_file(raw);
  std::vector<AccessUnit> units;
  size_t at = 0;
  for (std::string line; std::getline(crc, line);) {
    if (line.empty() || line[0] == '#') continue;
    long dts, pts, duration, size;
    if (std::sscanf(line.c_str(), "0, %ld, %ld, %ld, %ld", &dts, &pts, &duration, &size) != 4) continue;
    if (at + size_t(size) > data.size()) break;
    units.push_back({uint32_t(pts), data.substr(at, size_t(size))});
    at += size_t(size);
  }
  return units;
}

}  // namespace dashtest
