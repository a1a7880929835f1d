// Helpers of the colour library tests: frames of random samples, a
// converter holder, the reference YUV to RGB model, and ffmpeg runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "testing.h"
#include "vlqcolor.h"

namespace colortest {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// 16-bit samples with random values in the low 10 bits (shift 0) or the
// high 10 bits (shift 6).
inline std::vector<uint8_t> RandomSamples10(size_t count, uint32_t seed, int shift) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t s = uint16_t((rng() & 0x3FF) << shift);
    std::memcpy(&v[2 * i], &s, 2);
  }
  return v;
}

// Random 10-bit samples packed as v210 rows of `stride` bytes (padding 0).
inline std::vector<uint8_t> RandomV210(int w, int h, int stride, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(stride) * h, 0);
  const int words = (w + 5) / 6 * 4;
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < words && 4 * i + 4 <= stride; ++i) {
      const uint32_t word = (rng() & 0x3FF) | (rng() & 0x3FF) << 10 | (rng() & 0x3FF) << 20;
      std::memcpy(&v[size_t(r) * stride + 4 * i], &word, 4);
    }
  return v;
}

inline uint16_t Get16(const std::vector<uint8_t>& b, size_t byteOffset) {
  uint16_t s;
  std::memcpy(&s, &b[byteOffset], 2);
  return s;
}

// A converter that frees itself.
class Converter {
 public:
  Converter() = default;
  ~Converter() { FreeColorFormatConverter(p_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  int32_t Create(CColorSpaceCfg& cfg) {
    FreeColorFormatConverter(p_);
    p_ = nullptr;
    return CreateColorFormatConverter(cfg, &p_);
  }
  CVideoColorFormatConverter* operator->() { return p_; }
  CVideoColorFormatConverter* get() { return p_; }

 private:
  CVideoColorFormatConverter* p_ = nullptr;
};

inline CColorSpaceCfg Cfg(int in, int out, int w, int h, int threads = 1, int scale = 1) {
  CColorSpaceCfg c;
  c.eInputType = in;
  c.eOutputType = out;
  c.nWidth = w;
  c.nHeight = h;
  c.nThreads = threads;
  c.nScale = scale;
  return c;
}

// Converts `in` with a fresh converter; the output buffer is `outSize`
// bytes prefilled with `fill`.
inline std::vector<uint8_t> ConvertFrame(CColorSpaceCfg cfg, const std::vector<uint8_t>& in, size_t outSize,
                                         uint8_t fill = 0xA5) {
  Converter c;
  EXPECT_EQ(0, c.Create(cfg));
  std::vector<uint8_t> src(in), out(outSize, fill);
  if (c.get()) {
    EXPECT_EQ(0, c->Convert(src.data(), out.data()));
  }
  return out;
}

// The plain integer model of YUV to RGB: bytes B, G, R.
struct Bgr {
  uint8_t b, g, r;
};
inline Bgr ModelPixel(int y, int u, int v, bool bt709) {
  const int c = y - 16, d = u - 128, e = v - 128, t = 298 * c + 128;
  auto cl = [](int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); };
  if (bt709) return {cl((t + 541 * d) >> 8), cl((t - 55 * d - 136 * e) >> 8), cl((t + 459 * e) >> 8)};
  return {cl((t + 516 * d) >> 8), cl((t - 100 * d - 208 * e) >> 8), cl((t + 409 * e) >> 8)};
}

// A scratch folder for ffmpeg's files.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vlqcolor-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs ffmpeg quietly; the text of its errors (empty on success).
inline std::string Ffmpeg(const std::string& args) {
  return velktest::run_capture("ffmpeg -nostdin -v error -y " + args + " 2>&1");
}

}  // namespace colortest
