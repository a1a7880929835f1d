// A memory DC over a top-down 32-bit DIB section, and pixel helpers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "testing.h"
#include "windows.h"

namespace gditest {

// A BITMAPINFO with room for a black and white colour table.
inline std::vector<BYTE> DibInfo(int w, int h, int bpp) {
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi->bmiHeader.biWidth = w;
  bi->bmiHeader.biHeight = h;
  bi->bmiHeader.biPlanes = 1;
  bi->bmiHeader.biBitCount = (WORD)bpp;
  RGBQUAD* pal = bi->bmiColors;
  pal[0] = RGBQUAD{0, 0, 0, 0};
  pal[1] = RGBQUAD{255, 255, 255, 0};
  return info;
}

// "left,top,right,bottom", for comparing boxes in one expectation.
inline std::string Box(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class Canvas {
 public:
  Canvas(int w, int h, int bpp = 32) : w_(w), h_(h) {
    dc_ = CreateCompatibleDC(nullptr);
    std::vector<BYTE> info = DibInfo(w, -h, bpp);
    bm_ = CreateDIBSection(dc_, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bm_);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bm_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bm_; }
  void clear(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, w_, h_};
    FillRect(dc_, &r, b);
    DeleteObject(b);
  }
  COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
  // Rows of '#' (colour c) and '.' (anything else).
  std::string picture(COLORREF c) const {
    std::string s;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) s += at(x, y) == c ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  // Bounding box of the pixels that differ from `bg` (right/bottom
  // exclusive); empty when there are none.
  RECT ink(COLORREF bg) const {
    RECT r{w_, h_, 0, 0};
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        if (at(x, y) != bg) {
          r.left = std::min<LONG>(r.left, x), r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1), r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bm_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace gditest
