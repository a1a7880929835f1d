// Pixel work of the video processor on top-down YUY2 frames (stride
// width * 2, even widths): geometry, filters, blending and the libswscale
// conversions.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

namespace velkvideoproc {

struct Frame {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> data;  // w * 2 * h bytes
  void Resize(int width, int height) {
    w = width;
    h = height;
    data.resize(size_t(width) * 2 * size_t(height));
  }
  uint8_t* Row(int y) { return data.data() + size_t(y) * size_t(w) * 2; }
  const uint8_t* Row(int y) const { return data.data() + size_t(y) * size_t(w) * 2; }
};

// A YUY2 picture by reference: a Frame's bytes or an input sample's.
struct FrameView {
  int w = 0;
  int h = 0;
  const uint8_t* data = nullptr;  // w * 2 * h bytes
  size_t size = 0;
  FrameView() = default;
  FrameView(const Frame& f) : w(f.w), h(f.h), data(f.data.data()), size(f.data.size()) {}  // NOLINT
  FrameView(int width, int height, const uint8_t* bytes)
      : w(width), h(height), data(bytes), size(size_t(width) * 2 * size_t(height)) {}
  const uint8_t* Row(int y) const { return data + size_t(y) * size_t(w) * 2; }
};

// A picture in any input layout, as libswscale reads it.
struct Picture {
  const uint8_t* planes[4] = {};
  int strides[4] = {};
  int w = 0;
  int h = 0;
  AVPixelFormat fmt = AV_PIX_FMT_NONE;
};

// One cached libswscale context (SWS_BICUBIC) per use.
class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;
  // src -> dst planes of dst format at (dw, dh); colour 0..3 picks the
  // YUV<->RGB matrix and range (see ConfigureCapture). False on failure.
  bool Scale(const Picture& src, uint8_t* const dst[4], const int dstStrides[4], int dw, int dh,
             AVPixelFormat dstFmt, int colour = 0);
  // src -> YUY2 frame of (dw, dh).
  bool ToYuy2(const Picture& src, Frame& dst, int dw, int dh);

 private:
  SwsContext* m_ctx = nullptr;
  int m_colour = -1;
};

Picture Yuy2Picture(const FrameView& f);

// Sub-rectangle (x even, w even) copied out.
void Crop(const FrameView& src, int x, int y, int w, int h, Frame& dst);
// Orientation codes 1..7 (velk_videoproc.h); dst gets the turned size.
void Orient(const Frame& src, int code, Frame& dst);
// Deinterlace modes 1..3, in place.
void Deinterlace(Frame& f, int mode);
// 1-2-1 horizontal luma smoothing.
void SmoothLuma(Frame& f);
// Unsharp luma, level 0..2.
void SharpenLuma(Frame& f, int level);
// Black frame.
void FillBlack(Frame& f);
// src placed with its top-left at (x, y) (x made even), clipped.
void Place(const Frame& src, Frame& dst, int x, int y);

// Blends straight-alpha BGRA pixels (w x h, stride bytes) with their
// top-left at (x, y); opacity 0..256 scales the alpha. Clipped to dst.
void BlendBgra(Frame& dst, const uint8_t* bgra, int w, int h, int stride, int x, int y, int opacity);
// A box of one colour.
void BlendBox(Frame& dst, int x, int y, int w, int h, uint32_t rgb, int opacity);
// A YUY2 picture over dst.
void BlendYuy2(Frame& dst, const Frame& src, int x, int y, int opacity);

// Opacity 0..256 of a transparency 0..100.
int OpacityOf(uint32_t transparency);
// BT.601 limited-range colour of 0x00RRGGBB.
void RgbToYuv(uint32_t rgb, uint8_t& y, uint8_t& u, uint8_t& v);

}  // namespace velkvideoproc
