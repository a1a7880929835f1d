/*
 * Turns one packed or semi-planar input picture into separate Y, U and V planes of 8 or 10 bits.
 * Allocate checks the format and sizes the planes; Convert then picks the sample type from the
 * stored depth, and ConvertTo fills the planes by input kind. Convert checks nothing itself, so it
 * needs a successful Allocate first and a source without line padding, as long as
 * InputPictureBytes gives.
 */
#include "picture.h"

#include "velk_videoencoderpl.h"

namespace VideoEncoderPL {

namespace {

// A sample of 8 bits, or of 16 bits from P010, to the target depth.
template <class T>
T From8(uint8_t v, int depth) {
  // Shifts without filling the low bits: at depth 10, 235 becomes 940 and 255 becomes 1020.
  return T(depth > 8 ? v << (depth - 8) : v);
}
template <class T>
T From16(uint16_t v, int depth) {
  const int shift = 16 - depth;
  // Rounding can overshoot the range, hence the clamp below: at depth 10, 65535 gives (65535 + 32)
  // >> 6 = 1024, which is cut to 1023.
  const unsigned rounded = (unsigned(v) + (1u << (shift - 1))) >> shift;
  const unsigned top = (1u << depth) - 1;
  return T(rounded > top ? top : rounded);
}

uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

size_t InputPictureBytes(int32_t kind, int32_t width, int32_t height) {
  const size_t pixels = size_t(width) * size_t(height);
  switch (kind) {
    case HW_INPUT_NV12: return pixels * 3 / 2;
    case HW_INPUT_YUY2: return pixels * 2;
    case HW_INPUT_P010: return pixels * 3;
    default: return 0;
  }
}

bool PlanarPicture::Allocate(const PlanarFormat& f) {
  // Refusals come before any member is written, so a refused call keeps the previous format and
  // planes. Even sizes are needed because chroma is halved.
  if (f.width <= 0 || f.height <= 0 || (f.width & 1) || (f.height & 1)) return false;
  if (f.kind != HW_INPUT_NV12 && f.kind != HW_INPUT_YUY2 && f.kind != HW_INPUT_P010) return false;
  if (f.chroma422 && f.kind != HW_INPUT_YUY2) return false;
  if (f.bitDepth != 8 && f.bitDepth != 10) return false;
  m_format = f;
  const int bytes = f.bitDepth > 8 ? 2 : 1;
  const int chromaLines = f.chroma422 ? f.height : f.height / 2;
  // Strides are in bytes and unpadded, which ConvertTo relies on when it indexes by width: 1920
  // samples at depth 10 take 3840 bytes of luma and 1920 per chroma line.
  m_stride[0] = f.width * bytes;
  m_stride[1] = m_stride[2] = f.width / 2 * bytes;
  m_planes[0].assign(size_t(m_stride[0]) * size_t(f.height), 0);
  m_planes[1].assign(size_t(m_stride[1]) * size_t(chromaLines), 0);
  m_planes[2].assign(size_t(m_stride[2]) * size_t(chromaLines), 0);
  return true;
}

void PlanarPicture::Convert(const uint8_t* src) {
  if (m_format.bitDepth > 8)
    ConvertTo<uint16_t>(src);
  else
    ConvertTo<uint8_t>(src);
}

template <class T>
void PlanarPicture::ConvertTo(const uint8_t* src) {
  const int w = m_format.width, h = m_format.height, cw = w / 2, depth = m_format.bitDepth;
  T* y = reinterpret_cast<T*>(m_planes[0].data());
  T* u = reinterpret_cast<T*>(m_planes[1].data());
  T* v = reinterpret_cast<T*>(m_planes[2].data());
  switch (m_format.kind) {
    case HW_INPUT_YUY2: {
      const size_t line = size_t(w) * 2;
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = src + size_t(r) * line;
        for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = From8<T>(s[2 * x], depth);
      }
      if (m_format.chroma422) {
        for (int r = 0; r < h; ++r) {
          const uint8_t* s = src + size_t(r) * line;
          for (int x = 0; x < cw; ++x) {
            u[size_t(r) * cw + x] = From8<T>(s[4 * x + 1], depth);
            v[size_t(r) * cw + x] = From8<T>(s[4 * x + 3], depth);
          }
        }
      } else {
        for (int r = 0; r < h / 2; ++r) {
          const uint8_t* a = src + size_t(2 * r) * line;
          const uint8_t* b = a + line;
          for (int x = 0; x < cw; ++x) {
            // Each output line averages two input lines, halves rounding up: 100 and 101 give 101.
            u[size_t(r) * cw + x] = From8<T>(uint8_t((a[4 * x + 1] + b[4 * x + 1] + 1) >> 1), depth);
            v[size_t(r) * cw + x] = From8<T>(uint8_t((a[4 * x + 3] + b[4 * x + 3] + 1) >> 1), depth);
          }
        }
      }
      break;
    }
    case HW_INPUT_NV12: {
      for (size_t i = 0; i < size_t(w) * h; ++i) y[i] = From8<T>(src[i], depth);
      const uint8_t* c = src + size_t(w) * h;
      for (size_t i = 0; i < size_t(cw) * (h / 2); ++i) {
        u[i] = From8<T>(c[2 * i], depth);
        v[i] = From8<T>(c[2 * i + 1], depth);
      }
      break;
    }
    case HW_INPUT_P010: {
      for (size_t i = 0; i < size_t(w) * h; ++i) y[i] = From16<T>(Load16(src + 2 * i), depth);
      const uint8_t* c = src + size_t(w) * h * 2;
      for (size_t i = 0; i < size_t(cw) * (h / 2); ++i) {
        // Each chroma pair takes four bytes, U first.
        u[i] = From16<T>(Load16(c + 4 * i), depth);
        v[i] = From16<T>(Load16(c + 4 * i + 2), depth);
      }
      break;
    }
  }
}

}  // namespace VideoEncoderPL
