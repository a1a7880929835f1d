// testsrc2 pictures for video graph tests: raw YUY2 frames ffmpeg makes
// once into a fixture folder beside the test programs (their script:
// FrameScript in pushed_sink.h).
// Header-only; link velk_testing and velk_dshow_testing.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "probe.h"
#include "pushed_sink.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace velktest {

// `count` testsrc2 frames of width x height at 25 fps in YUY2, kept as
// `name` in the folder `folder` beside the programs' folder; fewer when
// ffmpeg failed.
inline std::vector<std::vector<BYTE>> Yuy2Testsrc2(const std::string& folder, const std::string& name, int width,
                                                   int height, int count) {
  const std::string dir = bin_dir() + "/../" + folder;
  mkdir(dir.c_str(), 0755);
  const std::string path = FfmpegFixture(dir, name, "yuy2",
                                         "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                                             std::to_string(height) + ":rate=25 -frames:v " + std::to_string(count) +
                                             " -pix_fmt yuyv422 -f rawvideo");
  const std::string bytes = read_file(path);
  const size_t frame = size_t(width) * size_t(height) * 2;
  std::vector<std::vector<BYTE>> out;
  for (size_t at = 0; frame && at + frame <= bytes.size(); at += frame)
    out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + frame));
  return out;
}

}  // namespace velktest
