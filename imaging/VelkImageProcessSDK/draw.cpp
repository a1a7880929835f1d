// IImageDraw: shapes drawn with GDI on the canvas, their pen pixels copied
// into a copy of the current image, pushed as a new state.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "renderers.h"

namespace VelkImageProcessSDK {

namespace {

// The codes passed to RunOperation for the drawn shapes. They start after 110, the highest code in
// convert_ops.cpp, so the two lists do not overlap.
enum : int {
  kOpLine = 111,
  kOpRectangle = 112,
  kOpEllipse = 113,
  kOpBisector = 114,
  kOpPerpendicular = 115,
};

// A coordinate held to what a GDI call takes.
LONG ToCoord(double v) {
  constexpr double lo = std::numeric_limits<LONG>::min(), hi = std::numeric_limits<LONG>::max();
  // NaN would pass through clamp unchanged, and casting it to LONG is undefined.
  if (std::isnan(v)) return 0;
  // The clamp has to precede the cast, which is undefined for a double outside LONG's range. The
  // fraction is dropped toward zero: 2.5 gives 2 and -2.5 gives -2.
  return (LONG)std::clamp(std::trunc(v), lo, hi);
}

// Takes values worked out in 64 bits, so a coordinate pushed past either end of LONG stops there
// instead of wrapping round.
LONG ToCoord(int64_t v) {
  return (LONG)std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max());
}

// Keeps the low 16 bits, so the width lies in 0..65535: 0x10002 gives 2.
int PenWidth(DWORD penWidth) { return (int)(penWidth & 0xFFFF); }

// The end points of the perpendicular bisector of a and b across a w x h
// image; false when a equals b (nothing to draw).
bool BisectorEnds(POINT a, POINT b, int w, int h, POINT& from, POINT& to) {
  if (a.x == b.x && a.y == b.y) return false;
  // The sum of two LONGs may not fit a LONG, hence 64 bits. Halving truncates: x values 1 and 4
  // give 2.
  int64_t mx = ((int64_t)a.x + b.x) / 2, my = ((int64_t)a.y + b.y) / 2;
  // A level segment has a vertical bisector, for which the slope below would divide by zero.
  if (a.y == b.y) {
    from = POINT{ToCoord(mx), 0};
    to = POINT{ToCoord(mx), h - 1};
    return true;
  }
  // The bisector as y = k * x + c, through the midpoint. For a = (0, 0) and b = (4, 2) the
  // midpoint is (2, 1), k is -2 and c is 5.
  double k = a.x == b.x ? 0.0 : -((double)b.x - a.x) / ((double)b.y - a.y);
  double c = (double)my - (double)mx * k;
  POINT found[2] = {{0, 0}, {0, 0}};
  int n = 0;
  auto add = [&](double x, double y) {
    // The edges are tried in the order left, right, top, bottom, and the first two hits are kept.
    // In a 10 x 10 image the line y = -2x + 5 meets the left edge at (0, 5) and the top at x =
    // 2.5, stored as (2, 0).
    if (n < 2) found[n++] = POINT{ToCoord(x), ToCoord(y)};
  };
  const double right = w - 1, bottom = h - 1;
  if (c >= 0 && c <= bottom) add(0, c);
  double yr = right * k + c;
  if (yr >= 0 && yr <= bottom) add(right, yr);
  // A flat bisector has no single crossing with the top or bottom edge, and both formulas divide
  // by k.
  if (k != 0) {
    double xt = -c / k;
    if (xt >= 0 && xt <= right) add(xt, 0);
    double xb = (bottom - c) / k;
    if (xb >= 0 && xb <= right) add(xb, bottom);
  }
  from = found[0];
  to = found[1];
  return true;
}

// The foot of the perpendicular from a onto the line through b and c;
// false when b equals c (no line).
bool PerpendicularFoot(POINT a, POINT b, POINT c, POINT& foot) {
  if (b.x == c.x && b.y == c.y) return false;
  if (b.x == c.x) {
    foot = POINT{b.x, a.y};
  } else if (b.y == c.y) {
    foot = POINT{a.x, b.y};
  } else {
    // m is the slope of the line and o that of the perpendicular. They have opposite signs, so m -
    // o below cannot be zero; the two branches above keep out the slopes that would break this.
    double m = ((double)c.y - b.y) / ((double)c.x - b.x), o = -1.0 / m;
    // For a = (4, 0), b = (0, 0) and c = (4, 4), m is 1, o is -1 and the foot is (2, 2). As fx is
    // truncated first, fy is taken at that whole column.
    double fx = std::trunc((((double)a.y - a.x * o) - ((double)b.y - b.x * m)) / (m - o));
    double fy = (fx - a.x) * o + a.y;
    foot = POINT{ToCoord(fx), ToCoord(fy)};
  }
  return true;
}

}  // namespace

int CopyImage(const ImageBuffer& src, OwnedImage& out) {
  if (!out.Allocate(src.width, src.height)) return -6;
  // Both sides step by their own stride, so padding in the source rows is not copied.
  const size_t row = (size_t)src.width * 4;
  for (LONG y = 0; y < src.height; ++y)
    memcpy(out.buf.pixels + (size_t)y * out.buf.stride, src.pixels + (size_t)y * src.stride, row);
  return 0;
}

// Render and Composite size their loops and buffers from these members, so Draw calls this before
// either.
void CRenderer::TakeSize(const OwnedImage& result) {
  if (m_width != result.buf.width || m_height != result.buf.height) {
    m_width = result.buf.width;
    m_height = result.buf.height;
  }
}

// A positive biHeight is what makes the rows run bottom up. The fields left at zero include
// biSizeImage, which BI_RGB allows.
BITMAPINFOHEADER BottomUpHeader(int width, int height, int bits) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = (WORD)bits;
  h.biCompression = BI_RGB;
  return h;
}

// ---------------------------------------------------------------------------
// CDrawCanvas

int CDrawCanvas::Draw(Shape shape, POINT a, POINT b, int penWidth, COLORREF colour, OwnedImage& result) {
  // The colours, size and mask are members shared by Render and Composite, so the lock is held
  // until compositing ends.
  CAutoLock hold(&m_cs);
  TakeSize(result);
  m_colour = colour & 0xFFFFFF;
  m_red = GetRValue(m_colour);
  m_green = GetGValue(m_colour);
  m_blue = GetBValue(m_colour);
  // The complement differs from the pen colour in each channel, since no whole number equals 255
  // minus itself. Unpainted pixels therefore cannot pass for the outline: red (255, 0, 0) gets the
  // key (0, 255, 255).
  m_key = RGB(255 - m_red, 255 - m_green, 255 - m_blue);
  bool drawn = Render(shape, a, b, penWidth);
  if (drawn) Composite(result);
  return drawn ? 0 : -6;
}

bool CDrawCanvas::Render(Shape shape, POINT a, POINT b, int penWidth) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = dc ? CreateBitmap(m_width, m_height, 1, 32, nullptr) : nullptr;
  HBRUSH brush = CreateSolidBrush(m_key);
  HPEN pen = CreatePen(PS_SOLID, penWidth, m_colour);
  bool ok = false;
  if (dc && bitmap && brush && pen) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // The key colour fills the bitmap and stays selected, so closed shapes
    // are filled with it and only their outline carries the colour.
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    PatBlt(dc, 0, 0, m_width, m_height, PATCOPY);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    switch (shape) {
      case Shape::Line:
        MoveToEx(dc, a.x, a.y, nullptr);
        LineTo(dc, b.x, b.y);
        break;
      case Shape::Rectangle: Rectangle(dc, a.x, a.y, b.x, b.y); break;
      case Shape::Ellipse: Ellipse(dc, a.x, a.y, b.x, b.y); break;
    }
    // The old objects go back first because GDI does not delete a pen or brush still selected, and
    // GetDIBits needs the bitmap out of the DC.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldBitmap);

    // DIB rows are padded to 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    m_maskStride = ((m_width * 24 + 31) / 32) * 4;
    try {
      m_mask.assign((size_t)m_maskStride * m_height, 0);
      BITMAPINFO info{};
      info.bmiHeader = BottomUpHeader(m_width, m_height, 24);
      // GetDIBits returns the number of rows copied; fewer than the full height counts as failure.
      ok = GetDIBits(dc, bitmap, 0, (UINT)m_height, m_mask.data(), &info, DIB_RGB_COLORS) == m_height;
    } catch (const std::bad_alloc&) {
      m_mask.clear();
    }
  }
  if (pen) DeleteObject(pen);
  if (brush) DeleteObject(brush);
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  return ok;
}

void CDrawCanvas::Composite(OwnedImage& result) const {
  for (int y = 0; y < m_height; ++y) {
    // The mask is bottom up and the image top down: with height 4, image row 0 reads mask row 3.
    const BYTE* mask = m_mask.data() + (size_t)(m_height - 1 - y) * m_maskStride;
    BYTE* row = result.buf.pixels + (size_t)y * result.buf.stride;
    for (int x = 0; x < m_width; ++x, mask += 3, row += 4) {
      // Only exact matches are copied, and the alpha byte row[3] keeps its source value.
      if (mask[0] == m_blue && mask[1] == m_green && mask[2] == m_red) {
        row[0] = m_blue;
        row[1] = m_green;
        row[2] = m_red;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// IImageDraw

namespace {

// The frame every shape shares: the result starts as a copy of the source;
// `draw` false means nothing to draw (an unchanged copy).
int DrawOnCanvas(CDrawCanvas* canvas, const ImageBuffer& src, OwnedImage& out, bool draw,
                 CDrawCanvas::Shape shape, POINT a, POINT b, DWORD penWidth, COLORREF colour) {
  int rc = CopyImage(src, out);
  if (rc != 0) return rc;
  // Tested before `draw`, so a missing canvas gives -6 even when there is nothing to draw.
  if (!canvas) return -6;
  if (!draw) return 0;
  return canvas->Draw(shape, a, b, PenWidth(penWidth), colour, out);
}

}  // namespace

int CImageProcessor::DrawLine(POINT p1, POINT p2, DWORD penWidth, COLORREF colour) {
  return RunOperation(kOpLine, [&](const ImageBuffer& src, OwnedImage& out) {
    return DrawOnCanvas(m_canvas.get(), src, out, true, CDrawCanvas::Shape::Line, p1, p2, penWidth, colour);
  });
}

int CImageProcessor::DrawRectangle(const RECT* rect, DWORD penWidth, COLORREF colour) {
  return RunOperation(kOpRectangle, [&](const ImageBuffer& src, OwnedImage& out) {
    // Refused before the image is copied.
    if (!rect) return -4;
    POINT tl{rect->left, rect->top}, br{ToCoord((int64_t)rect->right - 1), ToCoord((int64_t)rect->bottom - 1)};
    return DrawOnCanvas(m_canvas.get(), src, out, true, CDrawCanvas::Shape::Rectangle, tl, br, penWidth, colour);
  });
}

int CImageProcessor::DrawEllipse(POINT centre, int radius, DWORD penWidth, COLORREF colour) {
  return RunOperation(kOpEllipse, [&](const ImageBuffer& src, OwnedImage& out) {
    // The box sits one pixel up and to the left of the centre.
    POINT tl{ToCoord((int64_t)centre.x - radius - 1), ToCoord((int64_t)centre.y - radius - 1)};
    // Centre (50, 50) with radius 10 gives the box (39, 39) to (59, 59).
    POINT br{ToCoord((int64_t)centre.x + radius - 1), ToCoord((int64_t)centre.y + radius - 1)};
    return DrawOnCanvas(m_canvas.get(), src, out, true, CDrawCanvas::Shape::Ellipse, tl, br, penWidth, colour);
  });
}

int CImageProcessor::DrawBisector(POINT a, POINT b, DWORD penWidth, COLORREF colour) {
  return RunOperation(kOpBisector, [&](const ImageBuffer& src, OwnedImage& out) {
    POINT from{0, 0}, to{0, 0};
    // The ends depend on the image size, known only once RunOperation supplies src.
    bool draw = BisectorEnds(a, b, src.width, src.height, from, to);
    return DrawOnCanvas(m_canvas.get(), src, out, draw, CDrawCanvas::Shape::Line, from, to, penWidth, colour);
  });
}

int CImageProcessor::DrawPerpendicular(POINT a, POINT b, POINT c, DWORD penWidth, COLORREF colour) {
  return RunOperation(kOpPerpendicular, [&](const ImageBuffer& src, OwnedImage& out) {
    POINT foot{0, 0};
    // The foot may fall outside the segment from b to c, or outside the image, where GDI clips the
    // line.
    bool draw = PerpendicularFoot(a, b, c, foot);
    return DrawOnCanvas(m_canvas.get(), src, out, draw, CDrawCanvas::Shape::Line, a, foot, penWidth, colour);
  });
}

}  // namespace VelkImageProcessSDK
