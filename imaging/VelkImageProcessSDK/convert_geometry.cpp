// Geometry kernels: clip, scale, flip, rotate.
#include <algorithm>
#include <cstring>
#include <memory>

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
  // Result: `height` wide, `width` tall. Tiles keep both sides in cache.
  const LONG dw = height, dh = width;
  const size_t srcStride = (size_t)width * 4, dstStride = (size_t)dw * 4;
  constexpr LONG kTile = 32;
  for (LONG ty = 0; ty < dh; ty += kTile) {
    const LONG yEnd = std::min(dh, ty + kTile);
    for (LONG tx = 0; tx < dw; tx += kTile) {
      const LONG xEnd = std::min(dw, tx + kTile);
      for (LONG y = ty; y < yEnd; ++y) {
        BYTE* d = dst + dstStride * y;
        if (angle == 90) {
          // (x, y) <- (y, height - 1 - x)
          const BYTE* s = src + (size_t)y * 4;
          for (LONG x = tx; x < xEnd; ++x) StorePixel(d + (size_t)x * 4, LoadPixel(s + srcStride * (height - 1 - x)));
        } else {
          // (x, y) <- (width - 1 - y, x)
          const BYTE* s = src + (size_t)(width - 1 - y) * 4;
          for (LONG x = tx; x < xEnd; ++x) StorePixel(d + (size_t)x * 4, LoadPixel(s + srcStride * x));
        }
      }
    }
  }
  return true;
}

}  // namespace VelkImageProcessSDK
