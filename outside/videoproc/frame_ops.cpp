/*
 * Converts, turns, filters and blends YUY2 frames, where the four bytes Y0 U Y1 V carry two
 * pixels. As a pair shares its chroma, the functions that copy a sub-rectangle round x and width
 * down to even, and the per-pixel blenders reach chroma through px & ~1. Placing and blending clip
 * with ClipBox before they touch a row, so positions may lie partly or wholly outside the frame.
 * Scaler keeps its libswscale context and the last colour setting from call to call.
 */
#include "frame_ops.h"

#include <algorithm>
#include <cstring>

namespace velkvideoproc {

namespace {

inline uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Weighted average with a in 0..256: 0 keeps d, 256 gives exactly s, and 128 rounds. For d = 100,
// s = 200, a = 64 the result is 125.
inline void Mix(uint8_t& d, int s, int a) { d = uint8_t((d * (256 - a) + s * a + 128) >> 8); }

// Clips a w x h box at (x, y) to the frame; false when nothing is left.
bool ClipBox(const Frame& f, int& x, int& y, int& w, int& h, int& sx, int& sy) {
  // sx and sy tell how far into the source the visible part starts. For x = -10 and w = 50 this
  // gives sx = 10, w = 40, x = 0; x must be zeroed last because the other two steps read it.
  sx = sy = 0;
  if (x < 0) sx = -x, w += x, x = 0;
  if (y < 0) sy = -y, h += y, y = 0;
  // A box wholly past the right or bottom edge ends with a zero or negative size here, which makes
  // the result false.
  w = std::min(w, f.w - x);
  h = std::min(h, f.h - y);
  return w > 0 && h > 0;
}

bool IsRgb(AVPixelFormat f) {
  return f == AV_PIX_FMT_BGR24 || f == AV_PIX_FMT_BGRA || f == AV_PIX_FMT_BGR0 || f == AV_PIX_FMT_RGB24;
}

}  // namespace

Scaler::~Scaler() { sws_freeContext(m_ctx); }

bool Scaler::Scale(const Picture& src, uint8_t* const dst[4], const int dstStrides[4], int dw, int dh,
                   AVPixelFormat dstFmt, int colour) {
  if (src.w <= 0 || src.h <= 0 || dw <= 0 || dh <= 0) return false;
  SwsContext* before = m_ctx;
  // Returns the same context while sizes and formats match, otherwise frees it and makes another,
  // so the old pointer must be replaced even when the result is null.
  m_ctx = sws_getCachedContext(m_ctx, src.w, src.h, src.fmt, dw, dh, dstFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_ctx) return false;
  // -1 equals no colour 0..3, so the next conversion between RGB and YUV sets its matrix again.
  if (m_ctx != before) m_colour = -1;
  const bool srcRgb = IsRgb(src.fmt), dstRgb = IsRgb(dstFmt);
  // Only a change between RGB and YUV needs a matrix. Bit 0 of colour picks BT.709 over BT.601 and
  // values from 2 mean full range, so 3 is full-range BT.709.
  if (srcRgb != dstRgb && colour != m_colour) {
    // RGB is full range; the YUV side is limited (0, 1) or full (2, 3).
    const int* table = sws_getCoefficients((colour & 1) ? SWS_CS_ITU709 : SWS_CS_ITU601);
    int *invTable = nullptr, *tbl = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Read first so that brightness, contrast and saturation go back unchanged while tables and
    // ranges are replaced.
    if (sws_getColorspaceDetails(m_ctx, &invTable, &srcRange, &tbl, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
      const int yuvRange = colour >= 2 ? 1 : 0;
      sws_setColorspaceDetails(m_ctx, table, srcRgb ? 1 : yuvRange, table, dstRgb ? 1 : yuvRange, brightness,
                               contrast, saturation);
    }
    m_colour = colour;
  }
  // sws_scale returns the number of rows written; fewer than dh counts as failure.
  return sws_scale(m_ctx, src.planes, src.strides, 0, src.h, dst, dstStrides) == dh;
}

// dst is resized before the conversion, so src must not point into dst, and after false dst has
// the new size without a finished picture.
bool Scaler::ToYuy2(const Picture& src, Frame& dst, int dw, int dh) {
  dst.Resize(dw, dh);
  uint8_t* planes[4] = {dst.data.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {dw * 2, 0, 0, 0};
  return Scale(src, planes, strides, dw, dh, AV_PIX_FMT_YUYV422);
}

// Only the pointer is taken over, so the viewed bytes must outlive the Picture.
Picture Yuy2Picture(const FrameView& f) {
  Picture p;
  p.planes[0] = f.data;
  p.strides[0] = f.w * 2;
  p.w = f.w;
  p.h = f.h;
  p.fmt = AV_PIX_FMT_YUYV422;
  return p;
}

void Crop(const FrameView& src, int x, int y, int w, int h, Frame& dst) {
  // x = 5, w = 7 becomes x = 4, w = 6. Only the right and bottom edges are clipped below, so x and
  // y must not be negative; a box starting past those edges gives an empty frame.
  x &= ~1;
  w &= ~1;
  w = std::min(w, src.w - x);
  h = std::min(h, src.h - y);
  dst.Resize(std::max(w, 0), std::max(h, 0));
  for (int r = 0; r < dst.h; r++) memcpy(dst.Row(r), src.Row(y + r) + x * 2, size_t(dst.w) * 2);
}

// Walks the output and looks up the source pixel for each position, so src and dst must be
// different frames. Codes from 4 up swap width and height.
void Orient(const Frame& src, int code, Frame& dst) {
  const bool turn = code >= 4;
  int dw = turn ? src.h : src.w;
  const int dh = turn ? src.w : src.h;
  // A turned frame takes its width from the source height, which may be odd: 5 rows give 4
  // columns.
  dw &= ~1;
  dst.Resize(dw, dh);
  const int W = src.w, H = src.h;
  for (int y = 0; y < dh; y++) {
    uint8_t* out = dst.Row(y);
    for (int x = 0; x < dw; x++) {
      int sx, sy;
      switch (code) {
        case 1: sx = W - 1 - x, sy = y; break;
        case 2: sx = x, sy = H - 1 - y; break;
        case 3: sx = W - 1 - x, sy = H - 1 - y; break;
        // With a 4 x 2 source, output (0, 0) comes from (0, 1), the bottom left pixel.
        case 4: sx = y, sy = H - 1 - x; break;       // 90 clockwise
        case 5: sx = y, sy = x; break;               // transpose
        case 6: sx = W - 1 - y, sy = H - 1 - x; break;
        case 7: sx = W - 1 - y, sy = x; break;       // 90 anticlockwise
        default: sx = x, sy = y; break;
      }
      // px is the start of the source pair: for sx = 5 it is byte 8 of the row, and the odd luma
      // lies two bytes on.
      const uint8_t* px = src.Row(sy) + (sx & ~1) * 2;
      out[x * 2] = px[(sx & 1) ? 2 : 0];
      // Chroma of the pair from the source pixel of its first luma.
      if (!(x & 1)) {
        out[x * 2 + 1] = px[1];
        out[x * 2 + 3] = px[3];
      }
    }
  }
}

void Deinterlace(Frame& f, int mode) {
  const size_t line = size_t(f.w) * 2;
  if (f.h < 2 || mode <= 0) return;
  if (mode == 1) {
    // The row above is already filtered when a row is worked on, so its original bytes are kept
    // here. The first row serves as its own upper neighbour, and the last row stays unfiltered.
    std::vector<uint8_t> saved(f.Row(0), f.Row(0) + line);
    uint8_t* prev = saved.data();
    for (int y = 0; y < f.h - 1; y++) {
      uint8_t* cur = f.Row(y);
      const uint8_t* next = f.Row(y + 1);
      for (size_t i = 0; i < line; i++) {
        const uint8_t c = cur[i];
        cur[i] = uint8_t((prev[i] + 2 * c + next[i] + 2) >> 2);
        prev[i] = c;
      }
    }
  } else if (mode == 2) {
    // Each odd row becomes a copy of the even row above it, so only one field is left.
    for (int y = 1; y < f.h; y += 2) memcpy(f.Row(y), f.Row(y - 1), line);
  } else {
    for (int y = 1; y < f.h; y += 2) {
      uint8_t* cur = f.Row(y);
      const uint8_t* up = f.Row(y - 1);
      // With an even height the last odd row has nothing below and becomes a copy of the row
      // above.
      const uint8_t* down = y + 1 < f.h ? f.Row(y + 1) : up;
      for (size_t i = 0; i < line; i++) cur[i] = uint8_t((up[i] + down[i] + 1) >> 1);
    }
  }
}

void SmoothLuma(Frame& f) {
  for (int y = 0; y < f.h; y++) {
    uint8_t* r = f.Row(y);
    // prev carries the unfiltered left luma, since the one in the row is already overwritten. At
    // both ends the pixel stands in for its missing neighbour.
    int prev = r[0];
    for (int x = 0; x < f.w; x++) {
      const int c = r[x * 2];
      const int next = x + 1 < f.w ? r[x * 2 + 2] : c;
      r[x * 2] = uint8_t((prev + 2 * c + next + 2) >> 2);
      prev = c;
    }
  }
}

void SharpenLuma(Frame& f, int level) {
  const int k = 1 + std::clamp(level, 0, 2);  // quarters of the detail added
  for (int y = 0; y < f.h; y++) {
    uint8_t* r = f.Row(y);
    int prev = r[0];
    for (int x = 0; x < f.w; x++) {
      const int c = r[x * 2];
      const int next = x + 1 < f.w ? r[x * 2 + 2] : c;
      const int blur = (prev + 2 * c + next + 2) >> 2;
      // For neighbours of 100 around c = 120, blur is 110; levels 0, 1 and 2 then give 125, 130
      // and 135.
      r[x * 2] = Clamp8(c + ((c - blur) * k) / 2);
      prev = c;
    }
  }
}

void FillBlack(Frame& f) {
  // Luma 16 with chroma 128 is black in limited range.
  for (size_t i = 0; i + 1 < f.data.size(); i += 2) f.data[i] = 16, f.data[i + 1] = 128;
}

void Place(const Frame& src, Frame& dst, int x, int y) {
  // An even x also makes sx even when x is negative (-5 becomes -6, so sx = 6), and the copy then
  // starts on a whole pair on both sides.
  x &= ~1;
  int w = src.w, h = src.h, sx, sy;
  if (!ClipBox(dst, x, y, w, h, sx, sy)) return;
  sx &= ~1;
  w &= ~1;
  for (int r = 0; r < h; r++) memcpy(dst.Row(y + r) + x * 2, src.Row(sy + r) + sx * 2, size_t(w) * 2);
}

// 0 gives 256, 25 gives 192, and 100 or more gives 0.
int OpacityOf(uint32_t transparency) { return transparency >= 100 ? 0 : int(256 - transparency * 256 / 100); }

void RgbToYuv(uint32_t rgb, uint8_t& y, uint8_t& u, uint8_t& v) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Coefficients are scaled by 256. White gives 219 + 16 = 235; for greys the chroma weights
  // cancel out and leave 128.
  y = Clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  u = Clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  v = Clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

void BlendBgra(Frame& dst, const uint8_t* bgra, int w, int h, int stride, int x, int y, int opacity) {
  int sx, sy;
  if (opacity <= 0 || !ClipBox(dst, x, y, w, h, sx, sy)) return;
  for (int r = 0; r < h; r++) {
    const uint8_t* s = bgra + size_t(sy + r) * size_t(stride) + size_t(sx) * 4;
    uint8_t* d = dst.Row(y + r);
    for (int c = 0; c < w; c++, s += 4) {
      // Pixel alpha and overall opacity combine to at most 255; alpha 255 at opacity 128 gives
      // 128.
      const int a = (s[3] * opacity + 128) >> 8;
      if (!a) continue;
      uint8_t Y, U, V;
      RgbToYuv(uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0], Y, U, V);
      const int px = x + c;
      Mix(d[px * 2], Y, a);
      // Each pixel moves its pair's chroma by half its weight.
      Mix(d[(px & ~1) * 2 + 1], U, a / 2);
      Mix(d[(px & ~1) * 2 + 3], V, a / 2);
    }
  }
}

void BlendBox(Frame& dst, int x, int y, int w, int h, uint32_t rgb, int opacity) {
  int sx, sy;
  if (opacity <= 0 || !ClipBox(dst, x, y, w, h, sx, sy)) return;
  uint8_t Y, U, V;
  RgbToYuv(rgb, Y, U, V);
  for (int r = 0; r < h; r++) {
    uint8_t* d = dst.Row(y + r);
    for (int c = 0; c < w; c++) {
      const int px = x + c;
      Mix(d[px * 2], Y, opacity);
      Mix(d[(px & ~1) * 2 + 1], U, opacity / 2);
      Mix(d[(px & ~1) * 2 + 3], V, opacity / 2);
    }
  }
}

void BlendYuy2(Frame& dst, const Frame& src, int x, int y, int opacity) {
  x &= ~1;
  int w = src.w, h = src.h, sx, sy;
  if (opacity <= 0 || !ClipBox(dst, x, y, w, h, sx, sy)) return;
  sx &= ~1;
  w &= ~1;
  for (int r = 0; r < h; r++) {
    const uint8_t* s = src.Row(sy + r) + sx * 2;
    uint8_t* d = dst.Row(y + r) + x * 2;
    if (opacity >= 256) {
      memcpy(d, s, size_t(w) * 2);
    } else {
      // All bytes can be mixed alike because x and sx are even, so luma meets luma and U meets U.
      for (int i = 0; i < w * 2; i++) Mix(d[i], s[i], opacity);
    }
  }
}

}  // namespace velkvideoproc
