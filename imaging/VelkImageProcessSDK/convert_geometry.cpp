// Geometry kernels: clip, scale, flip, rotate.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gdiplus.h"
#include "image_kernels.h"

namespace VelkImageProcessSDK {

namespace {

inline uint32_t LoadPixel(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void StorePixel(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

ImageRect ClampClipRect(ImageRect rect, LONG width, LONG height) {
  ImageRect r = rect;
  r.x = std::clamp<LONG>(r.x, 0, std::max<LONG>(width - 1, 0));
  r.y = std::clamp<LONG>(r.y, 0, std::max<LONG>(height - 1, 0));
  r.width = std::clamp<LONG>(r.width, 0, width - r.x);
  r.height = std::clamp<LONG>(r.height, 0, height - r.y);
  return r;
}

void ClipPlane(const BYTE* src, LONG srcWidth, const ImageRect& rect, BYTE* dst) {
  const size_t srcStride = (size_t)srcWidth * 4, rowBytes = (size_t)rect.width * 4;
  if (rowBytes == 0) return;
  for (LONG y = 0; y < rect.height; ++y)
    std::memcpy(dst + rowBytes * y, src + srcStride * (rect.y + y) + (size_t)rect.x * 4, rowBytes);
}

bool ScalePlane(const BYTE* src, LONG width, LONG height, BYTE* dst, LONG newWidth, LONG newHeight) {
  using namespace Gdiplus;
  if (width <= 0 || height <= 0 || newWidth <= 0 || newHeight <= 0) return false;
  // The rows as a bottom-up picture: GDI+ sees it upside down, and the rows
  // read back last first turn it the right way up again.
  const INT stride = (INT)width * 4;
  Bitmap from((INT)width, (INT)height, -stride, PixelFormat32bppRGB,
              const_cast<BYTE*>(src) + (ptrdiff_t)stride * (height - 1));
  Bitmap to((INT)newWidth, (INT)newHeight, PixelFormat32bppRGB);
  if (from.GetLastStatus() != Ok || to.GetLastStatus() != Ok) return false;
  {
    Graphics g(&to);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.SetCompositingMode(CompositingModeSourceCopy);
    if (g.DrawImage(&from, Rect(0, 0, (INT)newWidth, (INT)newHeight)) != Ok) return false;
  }
  const INT dstStride = (INT)newWidth * 4;
  BitmapData data{};
  data.Stride = -dstStride;
  data.Scan0 = dst + (ptrdiff_t)dstStride * (newHeight - 1);
  Rect all(0, 0, (INT)newWidth, (INT)newHeight);
  if (to.LockBits(&all, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, &data) != Ok)
    return false;
  to.UnlockBits(&data);
  // Opaque whatever the resampler made of the edges.
  for (size_t i = 3; i < (size_t)dstStride * newHeight; i += 4) dst[i] = 255;
  return true;
}

bool FlipPlane(const BYTE* src, LONG width, LONG height, WORD mode, BYTE* dst) {
  if (mode > 2) return false;
  if (width <= 0 || height <= 0) return true;  // an empty picture: nothing to move
  const size_t stride = (size_t)width * 4;
  for (LONG y = 0; y < height; ++y) {
    const LONG sy = mode == 1 ? y : height - 1 - y;
    const BYTE* s = src + stride * sy;
    BYTE* d = dst + stride * y;
    if (mode == 2) {
      std::memcpy(d, s, stride);
      continue;
    }
    for (LONG x = 0; x < width; ++x) StorePixel(d + (size_t)x * 4, LoadPixel(s + (size_t)(width - 1 - x) * 4));
  }
  return true;
}

bool RotatePlane(const BYTE* src, LONG width, LONG height, int angle, BYTE* dst) {
  if (angle != 90 && angle != 270) return false;
  // The result is `height` wide and `width` tall. Source pixel (sx, sy)
  // goes to (height - 1 - sy, sx) for 90 and to (sy, width - 1 - sx) for 270.
  const size_t srcStride = (size_t)width * 4, dstStride = (size_t)height * 4;
  auto move = [&](LONG sx, LONG sy) {
    const LONG dx = angle == 90 ? height - 1 - sy : sy, dy = angle == 90 ? sx : width - 1 - sx;
    StorePixel(dst + dstStride * dy + (size_t)dx * 4, LoadPixel(src + srcStride * sy + (size_t)sx * 4));
  };
  LONG fullRows = 0, fullCols = 0;
#if defined(__SSE2__)
  // Blocks of 4 x 4 pixels turned by a transpose: for 90 the rows enter
  // bottom first, for 270 the transposed rows leave in reverse order.
  fullRows = height & ~3;
  fullCols = width & ~3;
  auto load = [](const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // Bands of 64 source columns, so that the 64 result rows they fill stay
  // in cache while the band is read top to bottom.
  constexpr LONG kBand = 64;
  for (LONG band = 0; band < fullCols; band += kBand) {
    const LONG bandEnd = std::min(fullCols, band + kBand);
    for (LONG sy = 0; sy < fullRows; sy += 4) {
      const BYTE* s = src + srcStride * sy;
      for (LONG sx = band; sx < bandEnd; sx += 4) {
        const BYTE* p = s + (size_t)sx * 4;
        __m128i r0 = load(p), r1 = load(p + srcStride), r2 = load(p + 2 * srcStride), r3 = load(p + 3 * srcStride);
        if (angle == 90) std::swap(r0, r3), std::swap(r1, r2);
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                                 _mm_unpackhi_epi64(t2, t3)};
        for (int i = 0; i < 4; ++i) {
          const LONG dx = angle == 90 ? height - 4 - sy : sy, dy = angle == 90 ? sx + i : width - 1 - sx - i;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + dstStride * dy + (size_t)dx * 4), cols[i]);
        }
      }
    }
  }
#endif
  // What the blocks left: the last columns of every row, the last rows.
  for (LONG sy = 0; sy < height; ++sy)
    for (LONG sx = sy < fullRows ? fullCols : 0; sx < width; ++sx) move(sx, sy);
  return true;
}

}  // namespace VelkImageProcessSDK
