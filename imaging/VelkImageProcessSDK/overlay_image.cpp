// IImageOverlay::OverlayImage: a picture file decoded with GDI+, drawn into
// a 32-bit ARGB bitmap and blended into a copy of the current image.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "gdiplus.h"
#include "renderers.h"

namespace VelkImageProcessSDK {

namespace {

// Runs a picture overlay as one history operation: the current image is copied, the file is
// decoded into a packed pixel buffer, its visible part is worked out, and that part is blended
// into the copy. The decoded picture and its placement are kept as members of the renderer, so
// decoding must succeed before blending reads them. A non-zero result drops the copy and pushes no
// history state.
constexpr int kOpPicture = 117;

}  // namespace

// The sums are 64-bit so that x + pw and y + ph cannot overflow. With w = 100, xe = -6 and pw =
// 10, the last column m is 3, so 6 source columns are skipped and 4 are drawn from x0 = 0. An
// early return comes before visible is set, and Blend draws nothing without it.
Placement CImageOverlay::Place(int x, int y, int w, int h, int pw, int ph) {
  Placement p;
  const int64_t xe = EvenFloor(x), m = xe + pw - 1;
  if (!(xe < (int64_t)w - 1 && m > 0 && y <= h - 1 && (int64_t)y + ph - 1 >= 0)) return p;
  p.x0 = (int)std::max<int64_t>(xe, 0);
  p.y0 = std::max(y, 0);
  p.skipX = (int)std::max<int64_t>(-xe, 0);
  p.skipY = (int)std::max<int64_t>(-(int64_t)y, 0);
  int64_t vw = std::min<int64_t>(w, m + 1) - p.x0, vh = std::min<int64_t>(h, (int64_t)y + ph) - p.y0;
  // Only a width cut by an image edge is trimmed: w = 101, xe = 90 and pw = 20 leave 11 columns,
  // drawn as 10. A cut remainder of 3 or fewer is not drawn.
  if (vw != pw) {
    if (vw % 2 != 0) --vw;
    if (vw == 0 || vw == 2) return p;
  }
  p.width = (int)vw;
  p.height = (int)vh;
  p.visible = true;
  return p;
}

int CImageOverlay::Overlay(const WCHAR* path, POINT position, DWORD transparency, OwnedImage& result) {
  CAutoLock hold(&m_cs);
  // Size and position come before Decode, which ends by passing them to Place.
  TakeSize(result);
  Settings(position, transparency);
  int rc;
  if (!path) {
    rc = E_POINTER;
  } else {
    size_t n = 0;
    while (n < kMaxPath && path[n]) ++n;
    // A path the renderer cannot hold whole names no file it could read.
    if (n == 0 || n >= kMaxPath) {
      rc = 1;
    } else {
      std::copy_n(path, n, m_path);
      m_path[n] = 0;
      rc = Decode();
      if (rc == 0) Blend(result);
    }
  }
  return rc;
}

int CImageOverlay::Decode() {
  // Declared first so that it is destroyed last: GDI+ objects must be gone before GdiplusShutdown.
  GdiplusSession session;
  if (!session.ok()) return 1;
  try {
    std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromFile(m_path));
    if (!picture || picture->GetLastStatus() != Gdiplus::Ok) return 1;
    const UINT w0 = picture->GetWidth(), h0 = picture->GetHeight();
    if (w0 == 0 || h0 == 0 || w0 > INT_MAX || h0 > INT_MAX) return 1;
    // An odd width is rounded down, 101 to 100, and DrawImage scales the whole picture into it
    // instead of cutting a column. A picture one pixel wide fails.
    const int w = (int)w0 & ~1, h = (int)h0;
    if (w == 0) return 1;
    Gdiplus::Bitmap canvas(w, h, PixelFormat32bppARGB);
    if (canvas.GetLastStatus() != Gdiplus::Ok) return 1;
    {
      // The graphics object ends with this block, before LockBits needs the bitmap.
      Gdiplus::Graphics graphics(&canvas);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
      graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
      if (graphics.DrawImage(picture.get(), 0, 0, w, h) != Gdiplus::Ok) return 1;
    }
    Gdiplus::Rect all(0, 0, w, h);
    Gdiplus::BitmapData data{};
    if (canvas.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return 1;
    const size_t stride = (size_t)w * 4;
    m_picture.assign(stride * h, 0);
    for (int y = 0; y < h; ++y)
      memcpy(m_picture.data() + stride * y, static_cast<const BYTE*>(data.Scan0) + (ptrdiff_t)data.Stride * y, stride);
    canvas.UnlockBits(&data);
    m_pictureWidth = w;
    m_pictureHeight = h;
    m_pictureStride = (int)stride;
  } catch (const std::bad_alloc&) {
    m_picture.clear();
    m_pictureWidth = m_pictureHeight = m_pictureStride = 0;
    return -6;
  }
  m_place = Place(m_position.x, m_position.y, m_width, m_height, m_pictureWidth, m_pictureHeight);
  Weights();
  return 0;
}

void CImageOverlay::Blend(OwnedImage& result) const {
  if (!m_place.visible) return;
  const Placement& p = m_place;
  const int vw = std::min({p.width, m_width - p.x0, m_pictureWidth - p.skipX});
  const int vh = std::min({p.height, m_height - p.y0, m_pictureHeight - p.skipY});
  for (int i = 0; i < vh; ++i) {
    const BYTE* pic = m_picture.data() + (size_t)(p.skipY + i) * m_pictureStride + (size_t)p.skipX * 4;
    BYTE* px = result.buf.pixels + (size_t)(p.y0 + i) * result.buf.stride + (size_t)p.x0 * 4;
    for (int j = 0; j < vw; ++j, px += 4, pic += 4) {
      // The picture's alpha is not used; the image keeps its own.
      px[0] = BlendChannel(pic[0], m_overlayWeight, px[0], m_imageWeight);
      px[1] = BlendChannel(pic[1], m_overlayWeight, px[1], m_imageWeight);
      px[2] = BlendChannel(pic[2], m_overlayWeight, px[2], m_imageWeight);
    }
  }
}

// ---------------------------------------------------------------------------

int CImageProcessor::OverlayImage(const WCHAR* path, POINT position, DWORD transparency) {
  // The redo list is emptied before this body runs, so a failed overlay clears it too.
  return RunOperation(kOpPicture, [&](const ImageBuffer& src, OwnedImage& out) {
    int rc = CopyImage(src, out);
    if (rc != 0) return rc;
    if (!m_imageOverlay) return -6;
    return m_imageOverlay->Overlay(path, position, transparency, out);
  });
}

}  // namespace VelkImageProcessSDK
