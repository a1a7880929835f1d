/*
 * Turns a raw input picture into three separate planes of 8-bit or 10-bit samples, averaging
 * chroma where the target has fewer chroma samples than the input. Allocate checks the format,
 * sizes the planes and sets the strides; Convert then picks the sample type from the bit depth and
 * hands over to ConvertTo, which fills those planes and allocates nothing. Allocate must therefore
 * succeed before Convert runs. WrapNV12 bypasses both by borrowing the caller's two planes, and a
 * non-null first wrapped pointer makes the accessors return those instead.
 */
#include "gpu_picture.h"

namespace velk::gpuenc {

namespace {

// A sample of 8 bits, or of 16 bits from P010, to the target depth.
template <class T>
T From8(int v, int depth) {
  // Widening is a plain shift, so limited-range levels stay in place: 235 becomes 940 at 10 bits.
  return T(depth > 8 ? v << (depth - 8) : v);
}
template <class T>
T From16(uint16_t v, int depth) {
  // Rounds to nearest, then clamps, because rounding can pass the top: at depth 8, 0xFFFF gives
  // (65535 + 128) >> 8 = 256, which would wrap to 0 in a byte.
  const int shift = 16 - depth;
  const unsigned rounded = (unsigned(v) + (1u << (shift - 1))) >> shift;
  const unsigned top = (1u << depth) - 1;
  return T(rounded > top ? top : rounded);
}

// Little-endian, read byte by byte so that `p` needs no alignment.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// BT.601 limited range, 8 fractional bits.
int RgbToY(int r, int g, int b) { return (66 * r + 129 * g + 25 * b + 128 + (16 << 8)) >> 8; }
// The 128 << 8 bias is added before the shift and keeps the sum positive: the lowest case, r = g =
// 255 and b = 0, gives 4336 >> 8 = 16. The weights add up to zero, so greys land on 128.
int RgbToU(int r, int g, int b) { return (-38 * r - 74 * g + 112 * b + 128 + (128 << 8)) >> 8; }
int RgbToV(int r, int g, int b) { return (112 * r - 94 * g - 18 * b + 128 + (128 << 8)) >> 8; }

}  // namespace

// Allocate takes the 0 of the default case as its test for an unknown kind.
size_t InputRowBytes(int32_t kind, int32_t width) {
  switch (kind) {
    case kInputNV12: case kInputYUV444: return size_t(width);
    case kInputYUY2: case kInputP010: return size_t(width) * 2;
    case kInputARGB: return size_t(width) * 4;
    default: return 0;
  }
}

size_t InputPictureBytes(int32_t kind, int32_t width, int32_t height) {
  // Widened before multiplying, so large pictures do not overflow 32-bit arithmetic.
  const size_t pixels = size_t(width) * size_t(height);
  switch (kind) {
    case kInputNV12: return pixels * 3 / 2;
    case kInputYUY2: return pixels * 2;
    case kInputP010: return pixels * 3;
    case kInputARGB: return pixels * 4;
    case kInputYUV444: return pixels * 3;
    default: return 0;
  }
}

bool PlanarPicture::Allocate(const PlanarFormat& f) {
  // An earlier wrap ends even when the format is refused; the old format and planes are replaced
  // only once the checks below have passed.
  m_wrapped[0] = nullptr;
  // Chroma is halved by plain division below, so both sizes must be even.
  if (f.width <= 0 || f.height <= 0 || (f.width & 1) || (f.height & 1)) return false;
  if (InputRowBytes(f.kind, f.width) == 0) return false;
  if (f.chroma422 && f.kind != kInputYUY2) return false;
  if (f.chroma444 && f.kind != kInputARGB && f.kind != kInputYUV444) return false;
  if (f.chroma422 && f.chroma444) return false;
  if (f.bitDepth != 8 && f.bitDepth != 10) return false;
  m_format = f;
  const int bytes = f.bitDepth > 8 ? 2 : 1;
  // For 1920x1080 at 10 bits in 4:2:0: luma stride 3840, chroma stride 1920, 540 chroma lines.
  const int chromaLines = f.chroma422 || f.chroma444 ? f.height : f.height / 2;
  const int chromaWidth = f.chroma444 ? f.width : f.width / 2;
  m_stride[0] = f.width * bytes;
  m_stride[1] = m_stride[2] = chromaWidth * bytes;
  // Rows carry no padding, which ConvertTo relies on when it indexes by r * w. Reassigning may
  // move the buffers, so pointers taken from plane() earlier must not be kept.
  m_planes[0].assign(size_t(m_stride[0]) * size_t(f.height), 0);
  m_planes[1].assign(size_t(m_stride[1]) * size_t(chromaLines), 0);
  m_planes[2].assign(size_t(m_stride[2]) * size_t(chromaLines), 0);
  return true;
}

// Nothing is copied or owned: the caller's memory must stay valid while the picture is in use.
// Both planes share one pitch, and plane(2) is null while wrapped.
void PlanarPicture::WrapNV12(uint8_t* luma, uint8_t* chroma, int pitch) {
  m_wrapped[0] = luma;
  m_wrapped[1] = chroma;
  m_wrapped[2] = nullptr;
  m_wrappedPitch = pitch;
}

void PlanarPicture::Convert(const uint8_t* src, size_t pitch) {
  m_wrapped[0] = nullptr;
  if (pitch == 0) pitch = InputRowBytes(m_format.kind, m_format.width);
  if (m_format.bitDepth > 8)
    ConvertTo<uint16_t>(src, pitch);
  else
    ConvertTo<uint8_t>(src, pitch);
}

template <class T>
void PlanarPicture::ConvertTo(const uint8_t* src, size_t pitch) {
  const int w = m_format.width, h = m_format.height, depth = m_format.bitDepth;
  // Chroma samples per line, recovered from the byte stride: w for 4:4:4, w / 2 otherwise.
  const int cw = m_stride[1] / int(sizeof(T));
  T* y = reinterpret_cast<T*>(m_planes[0].data());
  T* u = reinterpret_cast<T*>(m_planes[1].data());
  T* v = reinterpret_cast<T*>(m_planes[2].data());
  // `r` may run past the picture height, which is how the planes that follow luma are reached.
  auto row = [&](int r) { return src + size_t(r) * pitch; };
  switch (m_format.kind) {
    case kInputYUY2: {
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = row(r);
        // Each 4 bytes hold Y0 U Y1 V for two pixels: luma sits at even offsets, U at 4x + 1 and V
        // at 4x + 3.
        for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = From8<T>(s[2 * x], depth);
      }
      if (m_format.chroma422) {
        for (int r = 0; r < h; ++r) {
          const uint8_t* s = row(r);
          for (int x = 0; x < cw; ++x) {
            u[size_t(r) * cw + x] = From8<T>(s[4 * x + 1], depth);
            v[size_t(r) * cw + x] = From8<T>(s[4 * x + 3], depth);
          }
        }
      } else {
        for (int r = 0; r < h / 2; ++r) {
          const uint8_t* a = row(2 * r);
          const uint8_t* b = row(2 * r + 1);
          for (int x = 0; x < cw; ++x) {
            // Each pair of lines is averaged with halves rounded up: 100 and 103 give 204 >> 1 =
            // 102.
            u[size_t(r) * cw + x] = From8<T>((a[4 * x + 1] + b[4 * x + 1] + 1) >> 1, depth);
            v[size_t(r) * cw + x] = From8<T>((a[4 * x + 3] + b[4 * x + 3] + 1) >> 1, depth);
          }
        }
      }
      break;
    }
    case kInputNV12: {
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = From8<T>(row(r)[x], depth);
      for (int r = 0; r < h / 2; ++r) {
        // The interleaved chroma starts right after `h` luma rows at the same pitch.
        const uint8_t* c = row(h + r);
        for (int x = 0; x < cw; ++x) {
          u[size_t(r) * cw + x] = From8<T>(c[2 * x], depth);
          v[size_t(r) * cw + x] = From8<T>(c[2 * x + 1], depth);
        }
      }
      break;
    }
    case kInputP010: {
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = From16<T>(Load16(row(r) + 2 * x), depth);
      for (int r = 0; r < h / 2; ++r) {
        const uint8_t* c = row(h + r);
        for (int x = 0; x < cw; ++x) {
          // A chroma pair takes 4 bytes: 16 bits of U, then 16 bits of V.
          u[size_t(r) * cw + x] = From16<T>(Load16(c + 4 * x), depth);
          v[size_t(r) * cw + x] = From16<T>(Load16(c + 4 * x + 2), depth);
        }
      }
      break;
    }
    case kInputYUV444: {
      for (int p = 0; p < 3; ++p) {
        T* dst = p == 0 ? y : p == 1 ? u : v;
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x) dst[size_t(r) * w + x] = From8<T>(row(p * h + r)[x], depth);
      }
      break;
    }
    case kInputARGB: {
      for (int r = 0; r < h; ++r) {
        const uint8_t* s = row(r);
        for (int x = 0; x < w; ++x) {
          const uint8_t* px = s + 4 * x;
          y[size_t(r) * w + x] = From8<T>(RgbToY(px[2], px[1], px[0]), depth);
          if (m_format.chroma444) {
            u[size_t(r) * w + x] = From8<T>(RgbToU(px[2], px[1], px[0]), depth);
            v[size_t(r) * w + x] = From8<T>(RgbToV(px[2], px[1], px[0]), depth);
          }
        }
      }
      if (!m_format.chroma444) {
        for (int r = 0; r < h / 2; ++r) {
          const uint8_t* a = row(2 * r);
          const uint8_t* b = row(2 * r + 1);
          for (int x = 0; x < cw; ++x) {
            int rs = 0, gs = 0, bs = 0;
            // The 2x2 block behind one chroma sample: 8 bytes cover two pixels, on two lines. RGB
            // is averaged first and converted once; alpha is not read.
            for (const uint8_t* px : {a + 8 * x, a + 8 * x + 4, b + 8 * x, b + 8 * x + 4}) {
              bs += px[0];
              gs += px[1];
              rs += px[2];
            }
            // Adding 2 rounds to nearest: a sum of 43 gives 45 >> 2 = 11.
            rs = (rs + 2) >> 2, gs = (gs + 2) >> 2, bs = (bs + 2) >> 2;
            u[size_t(r) * cw + x] = From8<T>(RgbToU(rs, gs, bs), depth);
            v[size_t(r) * cw + x] = From8<T>(RgbToV(rs, gs, bs), depth);
          }
        }
      }
      break;
    }
  }
}

}  // namespace velk::gpuenc
