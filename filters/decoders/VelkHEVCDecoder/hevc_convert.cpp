/*
 * Turns a decoded picture into one of four 8-bit output layouts. CopyPlane packs the decoder's
 * rows without padding, PictureIsConvertible vets the planes, LayoutSize gives the buffer size and
 * ConvertPicture picks the converter. Each converter has two paths: Plain420 admits 8-bit 4:2:0
 * pictures to one that indexes the planes directly, and the rest go through Reader and ChromaAt,
 * which scale samples to 8 bits and clamp coordinates. ConvertPicture checks neither planes nor
 * buffer, so the caller has to take the earlier steps first.
 */
#include "hevc_convert.h"

#include <algorithm>
#include <cstring>

namespace VelkHEVCDecoder {

namespace {

// The per-sample helpers stay inline in instrumented builds too.
#define VELK_INLINE inline __attribute__((always_inline))

// A plane read as 8-bit samples, coordinates clamped into it.
class Reader {
 public:
  explicit Reader(const PlaneCopy& p)
      : m_d8(p.data.data()), m_w(p.width), m_h(p.height), m_bits(p.bits), m_wide(p.BytesPerSample() == 2) {}

  VELK_INLINE int Raw(int x, int y) const {
    // Clamping serves odd sizes: a 4:2:2 picture 5 rows high has 3 chroma rows of 4:2:0 output,
    // and the last one asks for rows 4 and 5, where 5 becomes 4.
    x = std::min(std::max(x, 0), m_w - 1);
    y = std::min(std::max(y, 0), m_h - 1);
    const size_t i = (size_t)y * m_w + x;
    if (!m_wide) return m_d8[i];
    return m_d8[2 * i] | (m_d8[2 * i + 1] << 8);
  }
  // One sample, shifted to 8 bits with rounding.
  VELK_INLINE int At(int x, int y) const { return To8(Raw(x, y)); }
  // The mean of two samples at 8 bits, rounded once.
  VELK_INLINE int Mean(int x0, int y0, int x1, int y1) const {
    // Adding before scaling avoids a second rounding. With 10-bit samples 1 and 2 the result is (3
    // + 4) >> 3 = 0, while scaling each first gives 0 and 1, whose rounded mean is 1. Depths up to
    // 7 branch off because bits - 8 would be a negative shift.
    const int sum = Raw(x0, y0) + Raw(x1, y1);
    if (m_bits <= 7) return std::min(255, ((sum << (8 - m_bits)) + 1) >> 1);
    return std::min(255, (sum + (1 << (m_bits - 8))) >> (m_bits - 7));
  }

 private:
  VELK_INLINE int To8(int v) const {
    if (m_bits == 8) return v;
    if (m_bits < 8) return std::min(255, v << (8 - m_bits));
    // The limit is needed at the top of the range: 10-bit 1023 gives (1023 + 2) >> 2 = 256. Depth
    // 8 has returned above, so bits - 9 is not negative here.
    return std::min(255, (v + (1 << (m_bits - 9))) >> (m_bits - 8));
  }
  const uint8_t* m_d8;
  int m_w, m_h, m_bits;
  bool m_wide;
};

// Chroma of one channel at the positions of a layout.
class ChromaAt {
 public:
  ChromaAt(const DecodedPicture& pic, int channel) : m_chroma(pic.chroma) {
    // A 4:0:0 picture has no chroma plane, so the vector stays empty; the lookups below then take
    // their default case, 128, and must not touch m_reader[0].
    if (m_chroma != kChroma400) m_reader.emplace_back(pic.plane[channel]);
  }
  // At a 4:2:0 output position (half width, half height).
  VELK_INLINE int For420(int cx, int cy) const {
    switch (m_chroma) {
      case kChroma420:
        return m_reader[0].At(cx, cy);
      case kChroma422:
        return m_reader[0].Mean(cx, 2 * cy, cx, 2 * cy + 1);
      case kChroma444:
        return m_reader[0].Mean(2 * cx, 2 * cy, 2 * cx, 2 * cy + 1);
      default:
        return 128;
    }
  }
  // At a 4:2:2 output position (half width, full height).
  VELK_INLINE int For422(int cx, int y) const {
    switch (m_chroma) {
      case kChroma420:
        return m_reader[0].At(cx, y / 2);
      case kChroma422:
        return m_reader[0].At(cx, y);
      case kChroma444:
        return m_reader[0].At(2 * cx, y);
      default:
        return 128;
    }
  }
  // The sample that covers luma pixel (x, y).
  VELK_INLINE int ForPixel(int x, int y) const {
    switch (m_chroma) {
      case kChroma420:
        return m_reader[0].At(x / 2, y / 2);
      case kChroma422:
        return m_reader[0].At(x / 2, y);
      case kChroma444:
        return m_reader[0].At(x, y);
      default:
        return 128;
    }
  }

 private:
  int m_chroma;
  std::vector<Reader> m_reader;
};

// The direct paths read chroma without clamping, so both chroma planes must have exactly the
// rounded-up half size: luma 5 x 3 needs chroma 3 x 2. A 4:2:0 picture with other sizes still
// converts, through the clamping readers.
bool Plain420(const DecodedPicture& pic) {
  const PlaneCopy& y = pic.plane[0];
  if (pic.chroma != kChroma420 || y.bits != 8) return false;
  for (int c = 1; c < 3; ++c) {
    const PlaneCopy& p = pic.plane[c];
    if (p.bits != 8 || p.width != (y.width + 1) / 2 || p.height != (y.height + 1) / 2) return false;
  }
  return true;
}

void WriteLuma(const DecodedPicture& pic, uint8_t* out) {
  const PlaneCopy& y = pic.plane[0];
  if (y.bits == 8) {
    std::memcpy(out, y.data.data(), (size_t)y.width * y.height);
    return;
  }
  const Reader r(y);
  for (int row = 0; row < y.height; ++row)
    for (int x = 0; x < y.width; ++x) *out++ = (uint8_t)r.At(x, row);
}

// Writes luma, then chroma at half size rounded up. For 5 x 3, luma takes 15 bytes and each chroma
// plane 3 * 2 = 6. The planar form has Cr at 15 and Cb at 21, since YV12 stores Cr first; the
// interleaved form has Cb, Cr pairs from 15 on.
void Convert420(const DecodedPicture& pic, bool interleaved, uint8_t* out) {
  const int w = pic.plane[0].width, h = pic.plane[0].height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  WriteLuma(pic, out);
  uint8_t* c = out + (size_t)w * h;
  if (Plain420(pic)) {
    const uint8_t* cb = pic.plane[1].data.data();
    const uint8_t* cr = pic.plane[2].data.data();
    if (!interleaved) {
      std::memcpy(c, cr, (size_t)cw * ch);
      std::memcpy(c + (size_t)cw * ch, cb, (size_t)cw * ch);
      return;
    }
    for (size_t i = 0, n = (size_t)cw * ch; i < n; ++i) {
      c[2 * i] = cb[i];
      c[2 * i + 1] = cr[i];
    }
    return;
  }
  const ChromaAt cb(pic, 1), cr(pic, 2);
  if (interleaved) {
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        *c++ = (uint8_t)cb.For420(x, y);
        *c++ = (uint8_t)cr.For420(x, y);
      }
    return;
  }
  uint8_t* v = c;
  uint8_t* u = c + (size_t)cw * ch;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      *v++ = (uint8_t)cr.For420(x, y);
      *u++ = (uint8_t)cb.For420(x, y);
    }
}

void ConvertYuy2(const DecodedPicture& pic, uint8_t* out) {
  const int w = pic.plane[0].width, h = pic.plane[0].height;
  const size_t row_bytes = LayoutRowBytes(kLayoutYUY2, w);
  const int pairs = (w + 1) / 2;
  if (Plain420(pic)) {
    const uint8_t* ys = pic.plane[0].data.data();
    const int cw = pic.plane[1].width;
    for (int y = 0; y < h; ++y) {
      const uint8_t* yr = ys + (size_t)y * w;
      const uint8_t* cb = pic.plane[1].data.data() + (size_t)(y / 2) * cw;
      const uint8_t* cr = pic.plane[2].data.data() + (size_t)(y / 2) * cw;
      uint8_t* o = out + (size_t)y * row_bytes;
      int k = 0;
      // Handles complete pairs only. At width 5 it runs for k = 0 and 1, and the step after it
      // fills the third group, as pairs is 3 and the row 12 bytes.
      for (; 2 * k + 1 < w; ++k) {
        o[4 * k] = yr[2 * k];
        o[4 * k + 1] = cb[k];
        o[4 * k + 2] = yr[2 * k + 1];
        o[4 * k + 3] = cr[k];
      }
      if (k < pairs) {  // odd width: the last pixel twice
        o[4 * k] = o[4 * k + 2] = yr[2 * k];
        o[4 * k + 1] = cb[k];
        o[4 * k + 3] = cr[k];
      }
    }
    return;
  }
  const Reader luma(pic.plane[0]);
  const ChromaAt cb(pic, 1), cr(pic, 2);
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out + (size_t)y * row_bytes;
    for (int k = 0; k < pairs; ++k) {
      o[4 * k] = (uint8_t)luma.At(2 * k, y);
      o[4 * k + 1] = (uint8_t)cb.For422(k, y);
      o[4 * k + 2] = (uint8_t)luma.At(2 * k + 1 < w ? 2 * k + 1 : 2 * k, y);
      o[4 * k + 3] = (uint8_t)cr.For422(k, y);
    }
  }
}

// Cuts the fraction off instead of rounding, so 134.55 becomes 134.
VELK_INLINE uint8_t Clamp255(double x) { return (uint8_t)std::min(255, std::max(0, (int)x)); }

// Blue depends on Y and Cb only, red on Y and Cr only: both are looked up,
// computed once with the same expression as green.
struct BlueRed {
  uint8_t blue[256][256];  // [cb][y]
  uint8_t red[256][256];   // [cr][y]
  BlueRed() {
    for (int c = 0; c < 256; ++c)
      for (int y = 0; y < 256; ++y) {
        const double d = c - 128;
        blue[c][y] = Clamp255(y + 1.779 * d);
        red[c][y] = Clamp255(y + 1.4075 * d);
      }
  }
};
// Built on first use. The language initializes a local static once even when several threads
// arrive together, which matters because two workers convert at the same time.
const BlueRed& Tables() {
  static const BlueRed tables;
  return tables;
}

// The indices must be 0..255. Y 100, Cb 28, Cr 128 give blue 0 (100 - 177.9 is limited), green 134
// (100 + 34.55, cut) and red 100.
VELK_INLINE void Bgra(const BlueRed& t, int y, int cb, int cr, uint8_t* bgra) {
  const double u = cb - 128, v = cr - 128;
  bgra[0] = t.blue[cb][y];
  bgra[1] = Clamp255(y - 0.3455 * u - 0.7169 * v);
  bgra[2] = t.red[cr][y];
  bgra[3] = 255;
}

void ConvertRgb32(const DecodedPicture& pic, uint8_t* out) {
  const int w = pic.plane[0].width, h = pic.plane[0].height;
  const BlueRed& t = Tables();
  if (Plain420(pic)) {
    const int cw = pic.plane[1].width;
    for (int y = 0; y < h; ++y) {
      const uint8_t* yr = pic.plane[0].data.data() + (size_t)y * w;
      const uint8_t* cb = pic.plane[1].data.data() + (size_t)(y / 2) * cw;
      const uint8_t* cr = pic.plane[2].data.data() + (size_t)(y / 2) * cw;
      uint8_t* o = out + (size_t)(h - 1 - y) * w * 4;
      for (int x = 0; x < w; ++x) Bgra(t, yr[x], cb[x / 2], cr[x / 2], o + 4 * x);
    }
    return;
  }
  const Reader luma(pic.plane[0]);
  const ChromaAt cb(pic, 1), cr(pic, 2);
  for (int y = 0; y < h; ++y) {
    // Bottom-up: the picture's top row is the buffer's last.
    uint8_t* o = out + (size_t)(h - 1 - y) * w * 4;
    for (int x = 0; x < w; ++x) Bgra(t, luma.At(x, y), cb.ForPixel(x, y), cr.ForPixel(x, y), o + 4 * x);
  }
}

}  // namespace

bool CopyPlane(const PlaneView& view, PlaneCopy* out) {
  if (!view.data || view.width <= 0 || view.height <= 0 || view.bits <= 0 || view.bits > 16) return false;
  const int bps = view.bits > 8 ? 2 : 1;
  const size_t row = (size_t)view.width * bps;
  // Rejects a negative stride before the cast to size_t would turn it into a huge value. Row
  // padding is left behind, because the readers expect row y at y * width samples.
  if (view.stride < 0 || (size_t)view.stride < row) return false;
  out->width = view.width;
  out->height = view.height;
  out->bits = view.bits;
  out->data.resize(row * view.height);
  for (int y = 0; y < view.height; ++y)
    std::memcpy(out->data.data() + row * y, view.data + (size_t)view.stride * y, row);
  return true;
}

// Each plane is checked on its own; chroma sizes are not compared with luma. Reads stay inside
// mismatched planes because Plain420 refuses them and Reader clamps. The data size must be exact,
// since WriteLuma copies width * height bytes unchecked.
bool PictureIsConvertible(const DecodedPicture& pic) {
  const int planes = pic.chroma == kChroma400 ? 1 : 3;
  if (pic.chroma < kChroma400 || pic.chroma > kChroma444) return false;
  for (int c = 0; c < planes; ++c) {
    const PlaneCopy& p = pic.plane[c];
    if (p.width <= 0 || p.height <= 0 || p.bits <= 0 || p.bits > 16) return false;
    if (p.data.size() != (size_t)p.width * p.height * p.BytesPerSample()) return false;
  }
  return true;
}

size_t LayoutRowBytes(int layout, int width) {
  switch (layout) {
    case kLayoutYUY2:
      return (size_t)(width + 1) / 2 * 4;
    case kLayoutRGB32:
      return (size_t)width * 4;
    default:
      return (size_t)width;  // the luma rows of the planar layouts
  }
}

size_t LayoutSize(int layout, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  switch (layout) {
    case kLayoutNV12:
    case kLayoutYV12:
      return (size_t)width * height + 2 * ((size_t)(width + 1) / 2) * ((size_t)(height + 1) / 2);
    default:
      return LayoutRowBytes(layout, width) * height;
  }
}

void ConvertPicture(const DecodedPicture& pic, int layout, uint8_t* out) {
  switch (layout) {
    case kLayoutYV12:
      Convert420(pic, false, out);
      break;
    case kLayoutYUY2:
      ConvertYuy2(pic, out);
      break;
    case kLayoutRGB32:
      ConvertRgb32(pic, out);
      break;
    default:
      Convert420(pic, true, out);
      break;
  }
}

void YuvToBgra(int y, int cb, int cr, uint8_t* bgra) {
  // The tables have 256 entries per index, so values outside 8 bits are limited first.
  Bgra(Tables(), std::clamp(y, 0, 255), std::clamp(cb, 0, 255), std::clamp(cr, 0, 255), bgra);
}

}  // namespace VelkHEVCDecoder
