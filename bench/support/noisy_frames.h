// Pictures for the encoder benchmarks: ffmpeg's moving testsrc2 pattern at
// 29.97 with temporal noise, so that rate control has work to do, written
// raw in one of ffmpeg's pixel formats and read into memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace velk::bench {

// Runs a shell command; what it printed on stdout.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Writes `frames` pictures of width x height in `pix_fmt` ("yuyv422",
// "nv12", "yuv420p") to `path`; with `out`, reads the `bytes` they take
// back into it. False when the file falls short.
inline bool NoisyFrames(const std::string& path, int width, int height, int frames, const char* pix_fmt,
                        size_t bytes = 0, std::vector<uint8_t>* out = nullptr) {
  Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=30000/1001 -vf noise=alls=12:allf=t -frames:v " + std::to_string(frames) +
        " -pix_fmt " + pix_fmt + " -f rawvideo '" + path + "'");
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = true;
  if (out) {
    out->resize(bytes);
    ok = fread(out->data(), 1, bytes, f) == bytes;
  }
  fclose(f);
  return ok;
}

}  // namespace velk::bench
