// Helpers of the image processor's tests: small pictures made in memory,
// the processor's current image read back, an edit through the history,
// and the independent checkers (ImageMagick, DCMTK).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_processor.h"
#include "testing.h"

namespace imgtest {

using VelkImageProcessSDK::CImageProcessor;
using VelkImageProcessSDK::OwnedImage;

// A processor made by the export, released at the end of its scope.
struct ProcessorDeleter {
  void operator()(CImageProcessor* p) const { p->Release(); }
};
using ProcessorPtr = std::unique_ptr<CImageProcessor, ProcessorDeleter>;
inline ProcessorPtr NewProcessor() {
  return ProcessorPtr(static_cast<CImageProcessor*>(VelkCreateImageProcessor()));
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A test with its own runtime root, where its files go.
class FileTest : public velktest::RootTest {
 protected:
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
};

// A picture as 0xAARRGGBB values, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
  bool operator==(const Picture&) const = default;
};

inline Picture MakePicture(int w, int h, const std::function<uint32_t(int, int)>& colour) {
  Picture p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px.push_back(colour(x, y));
  return p;
}

// A picture where every pixel differs from its neighbours, opaque.
inline Picture Pattern(int w, int h) {
  return MakePicture(w, h, [](int x, int y) {
    return 0xFF000000u | uint32_t((x * 37 + y * 11) & 0xFF) << 16 | uint32_t((x * 5 + y * 53) & 0xFF) << 8 |
           uint32_t((x * 19 + y * 29 + 7) & 0xFF);
  });
}

// The picture as B, G, R, A bytes in memory (format 0).
inline std::vector<BYTE> Bgra(const Picture& p) {
  std::vector<BYTE> b;
  for (uint32_t v : p.px) {
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
    b.push_back(BYTE(v >> 16));
    b.push_back(BYTE(v >> 24));
  }
  return b;
}

// Loads the picture as a format 0 frame.
inline int Load(CVelkBaseImageProcessor& proc, const Picture& p) {
  std::vector<BYTE> bytes = Bgra(p);
  ImageBuffer buf{p.width, p.height, p.width * 4, VELK_IMAGE_FORMAT_BGRA32, bytes.data()};
  return proc.LoadImage(&buf, 0);
}

inline Picture FromBuffer(const ImageBuffer& b) {
  Picture p{b.width, b.height, {}};
  for (LONG y = 0; y < b.height; ++y) {
    const BYTE* row = b.pixels + int64_t(y) * b.stride;
    for (LONG x = 0; x < b.width; ++x) {
      const BYTE* q = row + x * 4;
      p.px.push_back(uint32_t(q[3]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0]);
    }
  }
  return p;
}

// The current image, read through the frame lock.
inline Picture Current(CVelkBaseImageProcessor& proc) {
  ImageBuffer b{};
  if (proc.LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b) != 0) return {};
  Picture p = FromBuffer(b);
  proc.UnlockFrame(&b);
  return p;
}

// An edit through the history: every colour byte inverted, alpha kept.
inline int Invert(CImageProcessor& proc, int code = 102) {
  return proc.RunOperation(code, [](const ImageBuffer& src, OwnedImage& out) {
    if (!out.Allocate(src.width, src.height)) return -6;
    for (LONG y = 0; y < src.height; ++y)
      for (LONG x = 0; x < src.width * 4; ++x) {
        const BYTE v = src.pixels[int64_t(y) * src.stride + x];
        out.buf.pixels[int64_t(y) * out.buf.stride + x] = (x % 4 == 3) ? v : BYTE(255 - v);
      }
    return 0;
  });
}

// An edit that fills the image with one value (distinct per step).
inline int Fill(CImageProcessor& proc, uint32_t value) {
  return proc.RunOperation(104, [value](const ImageBuffer& src, OwnedImage& out) {
    if (!out.Allocate(src.width, src.height)) return -6;
    auto* p = reinterpret_cast<uint32_t*>(out.buf.pixels);
    for (LONG i = 0; i < src.width * src.height; ++i) p[i] = value;
    return 0;
  });
}

inline Picture Inverted(const Picture& p) {
  Picture q = p;
  for (auto& v : q.px) v = (v & 0xFF000000u) | (~v & 0x00FFFFFFu);
  return q;
}

// Writes the picture as a binary PPM (its colours, no alpha), the
// reference the checkers compare with.
inline void WritePpm(const Picture& p, const std::string& path) {
  std::string s = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  for (uint32_t v : p.px) {
    s.push_back(char(v >> 16));
    s.push_back(char(v >> 8));
    s.push_back(char(v));
  }
  velktest::write_file(path, s);
}

// Reads a binary PPM (as dcm2pnm and ImageMagick write it).
inline Picture ReadPpm(const std::string& path) {
  const std::string s = velktest::read_file(path);
  int w = 0, h = 0, max = 0, used = 0;
  if (std::sscanf(s.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return {};
  const size_t off = size_t(used) + 1;
  if (s.size() < off + size_t(w) * size_t(h) * 3) return {};
  Picture p{w, h, {}};
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    const auto* q = reinterpret_cast<const unsigned char*>(s.data() + off + i * 3);
    p.px.push_back(0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
  }
  return p;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::string ImageMagick(const std::string& tool) {
  const std::string debian = "/usr/bin/" + tool;
  return velktest::file_exists(debian) ? debian : tool;
}

// ImageMagick's count of pixels that differ (-1 when it cannot tell).
inline long DifferentPixels(const std::string& a, const std::string& b) {
  const std::string out =
      velktest::run_capture(ImageMagick("compare") + " -metric AE " + Quote(a) + " " + Quote(b) + " null: 2>&1");
  char* end = nullptr;
  const double n = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? -1 : long(n);
}

// ImageMagick's "format width height" of a file.
inline std::string Identify(const std::string& path) {
  std::string out = velktest::run_capture(ImageMagick("identify") + " -format '%m %w %h' " + Quote(path) + " 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace imgtest
