// A processor holding a small solid image, reached through the public
// interfaces only, and a copy of its current image to look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "VelkImageProcessor.h"
#include "testing.h"

namespace drawtest {

// B, G, R, A bytes of one pixel.
struct Bgra {
  BYTE b, g, r, a;
  bool operator==(const Bgra& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

inline Bgra FromColour(COLORREF c, BYTE alpha) { return Bgra{GetBValue(c), GetGValue(c), GetRValue(c), alpha}; }

// A copy of an image's pixels, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<Bgra> pixels;
  Bgra at(int x, int y) const { return pixels[(size_t)y * width + x]; }
  Bgra& at(int x, int y) { return pixels[(size_t)y * width + x]; }
  bool operator==(const Picture& o) const {
    return width == o.width && height == o.height &&
           std::memcmp(pixels.data(), o.pixels.data(), pixels.size() * sizeof(Bgra)) == 0;
  }
  // Rows of '#' where the pixel equals `c` and '.' elsewhere.
  std::string map(const Bgra& c) const {
    std::string s;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) s += at(x, y) == c ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  // How many pixels differ from `o` (same size).
  int changed(const Picture& o) const {
    int n = 0;
    for (size_t i = 0; i < pixels.size(); ++i) n += !(pixels[i] == o.pixels[i]);
    return n;
  }
};

inline Picture Solid(int w, int h, Bgra c) {
  Picture p;
  p.width = w, p.height = h;
  p.pixels.assign((size_t)w * h, c);
  return p;
}

class Processor {
 public:
  Processor() : p_(VelkCreateImageProcessor()) {
    if (p_) {
      void* out = nullptr;
      if (p_->GetInterface(1, &out) == 0) overlay_ = static_cast<IImageOverlay*>(out);
      if (p_->GetInterface(2, &out) == 0) measure_ = static_cast<IImageMeasure*>(out);
      if (p_->GetInterface(3, &out) == 0) draw_ = static_cast<IImageDraw*>(out);
    }
  }
  ~Processor() {
    if (p_) p_->Release();
  }
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  bool ok() const { return p_ && overlay_ && measure_ && draw_; }
  CVelkBaseImageProcessor* base() { return p_; }
  IImageDraw* draw() { return draw_; }
  IImageOverlay* overlay() { return overlay_; }
  IImageMeasure* measure() { return measure_; }

  int Load(const Picture& pic) {
    ImageBuffer b{pic.width, pic.height, pic.width * 4, VELK_IMAGE_FORMAT_BGRA32,
                  reinterpret_cast<BYTE*>(const_cast<Bgra*>(pic.pixels.data()))};
    return p_->LoadImage(&b, 0);
  }

  // The current image, copied out under the frame lock.
  Picture Current() {
    Picture pic;
    ImageBuffer b{};
    if (p_->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b) != 0) return pic;
    pic.width = b.width, pic.height = b.height;
    pic.pixels.resize((size_t)b.width * b.height);
    for (int y = 0; y < b.height; ++y)
      std::memcpy(&pic.pixels[(size_t)y * b.width], b.pixels + (size_t)y * b.stride, (size_t)b.width * 4);
    p_->UnlockFrame(&b);
    return pic;
  }

  // How many states Undo can step back through (they are redone after).
  int Depth() {
    int n = 0;
    while (p_->Undo() == 0) ++n;
    for (int i = 0; i < n; ++i) p_->Redo();
    return n;
  }

 private:
  CVelkBaseImageProcessor* p_;
  IImageOverlay* overlay_ = nullptr;
  IImageMeasure* measure_ = nullptr;
  IImageDraw* draw_ = nullptr;
};

}  // namespace drawtest
