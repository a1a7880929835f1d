// Pens, brushes and the shapes, rasterised without smoothing: a line leaves
// out its last point, a box leaves out its right column and bottom row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "graphics/gdi_internal.h"

using namespace velk::gdi;

namespace {

struct Target {
  std::shared_ptr<DC> dc;
  Surface* s = nullptr;
  Pen pen;
  Brush brush;
};

// The DC with its pen and brush; false for a bad handle.
bool target(HDC hdc, Target& t) {
  t.dc = find_dc(hdc);
  if (!t.dc) return false;
  t.s = t.dc->surface.get();
  if (auto p = find(t.dc->st.pen, Kind::Pen)) t.pen = p->pen;
  if (auto b = find(t.dc->st.brush, Kind::Brush)) t.brush = b->brush;
  return true;
}

bool pen_visible(const Pen& p) { return p.style != PS_NULL; }

// One-pixel line from a to b without b: the pixels Bresenham's walk visits,
// in closed form so that only the steps over the surface are taken (a line
// with far-away ends costs no more than one across the surface). Along the
// major axis step i goes to minor offset floor((2 * minor * i + major) /
// (2 * major)).
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The steps i in [0, n) whose major coordinate p0 + s * i lies in [0, size).
void steps_inside(int64_t p0, int s, int64_t n, int size, int64_t& first, int64_t& last) {
  if (s > 0) {
    first = std::max<int64_t>(0, -p0);
    last = std::min<int64_t>(n - 1, size - 1 - p0);
  } else {
    first = std::max<int64_t>(0, p0 - (size - 1));
    last = std::min<int64_t>(n - 1, p0);
  }
}

void thin_line(Surface& s, int x0, int y0, int x1, int y1, COLORREF c) {
  int64_t adx = std::llabs((int64_t)x1 - x0), ady = std::llabs((int64_t)y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t first, last;
  if (adx >= ady) {
    if (adx == 0) return;
    steps_inside(x0, sx, adx, s.width, first, last);
    for (int64_t i = first; i <= last; ++i) {
      int64_t y = y0 + sy * floor_div(2 * ady * i + adx, 2 * adx);
      if (y >= 0 && y < s.height) s.put((int)(x0 + sx * i), (int)y, c);
    }
  } else {
    steps_inside(y0, sy, ady, s.height, first, last);
    for (int64_t i = first; i <= last; ++i) {
      int64_t x = x0 + sx * floor_div(2 * adx * i + ady, 2 * ady);
      if (x >= 0 && x < s.width) s.put((int)x, (int)(y0 + sy * i), c);
    }
  }
}

// A pen of width w along a to b with round ends: the pixels whose centre
// lies closer than w / 2 to the segment (even widths sample half a pixel
// off, so a width of 2 covers two rows).
void wide_line(Surface& s, int x0, int y0, int x1, int y1, int w, COLORREF c) {
  double o = (w % 2 == 0) ? 0.5 : 0.0, r = w / 2.0;
  int minx = (int)std::max<int64_t>(0, (int64_t)std::min(x0, x1) - w);
  int maxx = (int)std::min<int64_t>(s.width - 1, (int64_t)std::max(x0, x1) + w);
  int miny = (int)std::max<int64_t>(0, (int64_t)std::min(y0, y1) - w);
  int maxy = (int)std::min<int64_t>(s.height - 1, (int64_t)std::max(y0, y1) + w);
  double vx = (double)x1 - x0, vy = (double)y1 - y0, len2 = vx * vx + vy * vy;
  for (int y = miny; y <= maxy; ++y) {
    for (int x = minx; x <= maxx; ++x) {
      double px = x + o - (double)x0, py = y + o - (double)y0;
      double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
      double ex = px - t * vx, ey = py - t * vy;
      if (ex * ex + ey * ey < r * r) s.put(x, y, c);
    }
  }
}

void fill_box(Surface& s, int l, int t, int r, int b, COLORREF c) {
  for (int y = std::max(t, 0); y < std::min(b, s.height); ++y) s.fill_span(l, r, y, c);
}

void order(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

// Pixel (x, y) inside the ellipse of centre (cx, cy) and radii rx, ry (half
// a pixel added, so the box's edge pixels belong to it).
bool in_ellipse(double cx, double cy, double rx, double ry, int x, int y) {
  if (rx < 0 || ry < 0) return false;
  double dx = (x - cx) / (rx + 0.5), dy = (y - cy) / (ry + 0.5);
  return dx * dx + dy * dy < 1.0;
}

}  // namespace

EXTERN_C HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = std::make_shared<Object>();
  o->kind = Kind::Pen;
  o->pen.style = style & 0xF;
  o->pen.width = std::max(1, width);
  o->pen.color = color & 0xFFFFFF;
  return (HPEN)add(o);
}

EXTERN_C HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto o = std::make_shared<Object>();
  o->kind = Kind::Brush;
  o->brush.color = color & 0xFFFFFF;
  return (HBRUSH)add(o);
}

namespace {

template <typename F>
auto with_dc(HDC hdc, F f, decltype(f(std::declval<DC&>())) fail) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto dc = find_dc(hdc);
  return dc ? f(*dc) : fail;
}

}  // namespace

EXTERN_C COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) {
  return with_dc(hdc, [&](DC& d) { return std::exchange(d.st.text, c & 0xFFFFFF); }, CLR_INVALID);
}
EXTERN_C COLORREF WINAPI GetTextColor(HDC hdc) {
  return with_dc(hdc, [](DC& d) { return d.st.text; }, CLR_INVALID);
}
EXTERN_C COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
  return with_dc(hdc, [&](DC& d) { return std::exchange(d.st.bk, c & 0xFFFFFF); }, CLR_INVALID);
}
EXTERN_C COLORREF WINAPI GetBkColor(HDC hdc) {
  return with_dc(hdc, [](DC& d) { return d.st.bk; }, CLR_INVALID);
}
EXTERN_C int WINAPI SetBkMode(HDC hdc, int mode) {
  if (mode != OPAQUE && mode != TRANSPARENT) return 0;
  return with_dc(hdc, [&](DC& d) { return std::exchange(d.st.bk_mode, mode); }, 0);
}
EXTERN_C int WINAPI GetBkMode(HDC hdc) {
  return with_dc(hdc, [](DC& d) { return d.st.bk_mode; }, 0);
}

EXTERN_C COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF c) {
  return with_dc(
      hdc,
      [&](DC& d) {
        if (!d.surface || !d.surface->inside(x, y)) return (COLORREF)CLR_INVALID;
        d.surface->put(x, y, c);
        return d.surface->get(x, y);
      },
      CLR_INVALID);
}

EXTERN_C COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  return with_dc(hdc, [&](DC& d) { return d.surface ? d.surface->get(x, y) : (COLORREF)CLR_INVALID; }, CLR_INVALID);
}

EXTERN_C BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  return with_dc(
      hdc,
      [&](DC& d) {
        if (lppt) *lppt = d.st.pos;
        d.st.pos = POINT{x, y};
        return TRUE;
      },
      FALSE);
}

EXTERN_C BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Target t;
  if (!target(hdc, t)) return FALSE;
  POINT from = t.dc->st.pos;
  t.dc->st.pos = POINT{x, y};
  if (!t.s || !pen_visible(t.pen)) return TRUE;
  if (t.pen.width <= 1)
    thin_line(*t.s, from.x, from.y, x, y, t.pen.color);
  else
    wide_line(*t.s, from.x, from.y, x, y, t.pen.width, t.pen.color);
  return TRUE;
}

namespace {

// Runs a shape over the box (l, t) - (r, b) put in order; nothing to draw
// on an empty box or a DC without pixels.
template <typename F>
BOOL draw_box(HDC hdc, int l, int t, int r, int b, F shape) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Target tg;
  if (!target(hdc, tg)) return FALSE;
  order(l, r);
  order(t, b);
  if (tg.s && (int64_t)r - l >= 1 && (int64_t)b - t >= 1) shape(tg, *tg.s, l, t, r, b);
  return TRUE;
}

}  // namespace

EXTERN_C BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return draw_box(hdc, left, top, right, bottom, [](const Target& tg, Surface& s, int l, int t, int r, int b) {
    if (!pen_visible(tg.pen)) {
      // Without a pen the filled box is one pixel smaller.
      if (!tg.brush.null) fill_box(s, l, t, r - 1, b - 1, tg.brush.color);
      return;
    }
    if (!tg.brush.null) fill_box(s, l, t, r, b, tg.brush.color);
    COLORREF c = tg.pen.color;
    int w = tg.pen.width;
    if (w <= 1) {
      fill_box(s, l, t, r, t + 1, c);
      fill_box(s, l, b - 1, r, b, c);
      fill_box(s, l, t, l + 1, b, c);
      fill_box(s, r - 1, t, r, b, c);
      return;
    }
    POINT p[5] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}, {l, t}};
    for (int i = 0; i < 4; ++i) wide_line(s, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, w, c);
  });
}

EXTERN_C BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return draw_box(hdc, left, top, right, bottom, [](const Target& tg, Surface& s, int l, int t, int r, int b) {
    double cx = ((double)l + r - 1) / 2.0, cy = ((double)t + b - 1) / 2.0;
    double rx = ((double)r - l - 1) / 2.0, ry = ((double)b - t - 1) / 2.0;
    bool pen = pen_visible(tg.pen);
    int w = pen ? tg.pen.width : 0;
    // The pen straddles the outline: outer radii grow by (w - 1) / 2 and the
    // inner ones shrink by w / 2; an inner pixel all of whose four
    // neighbours are inside the inner ellipse is not under the pen.
    double grow = pen ? std::floor((w - 1) / 2.0) : 0, shrink = pen ? std::ceil((w - 1) / 2.0) : 0;
    double orx = rx + grow, ory = ry + grow, irx = rx - shrink, iry = ry - shrink;
    auto inner = [&](int x, int y) { return in_ellipse(cx, cy, irx, iry, x, y); };
    auto interior = [&](int x, int y) {
      return inner(x, y) && inner(x - 1, y) && inner(x + 1, y) && inner(x, y - 1) && inner(x, y + 1);
    };
    int ext = (int)grow + 1;
    int y0 = (int)std::max<int64_t>(0, (int64_t)t - ext), y1 = (int)std::min<int64_t>(s.height, (int64_t)b + ext);
    int x0 = (int)std::max<int64_t>(0, (int64_t)l - ext), x1 = (int)std::min<int64_t>(s.width, (int64_t)r + ext);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (!in_ellipse(cx, cy, orx, ory, x, y)) continue;
        if (pen && !interior(x, y))
          s.put(x, y, tg.pen.color);
        else if (!tg.brush.null && in_ellipse(cx, cy, rx, ry, x, y))
          s.put(x, y, tg.brush.color);
      }
    }
  });
}

EXTERN_C BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Target tg;
  if (!target(hdc, tg)) return FALSE;
  COLORREF c;
  switch (rop) {
    case BLACKNESS: c = 0; break;
    case WHITENESS: c = 0xFFFFFF; break;
    case PATCOPY:
      if (tg.brush.null) return TRUE;
      c = tg.brush.color;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  int l = x, r = x + w, t = y, b = y + h;
  order(l, r);
  order(t, b);
  if (tg.s) fill_box(*tg.s, l, t, r, b, c);
  return TRUE;
}

EXTERN_C int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Target tg;
  if (!target(hdc, tg) || !rc) return FALSE;
  // A system colour index plus one stands for its brush.
  COLORREF c;
  if ((uintptr_t)brush > 0 && (uintptr_t)brush <= 31) {
    c = GetSysColor((int)(uintptr_t)brush - 1);
  } else {
    auto b = find(brush, Kind::Brush);
    if (!b) return FALSE;
    if (b->brush.null) return TRUE;
    c = b->brush.color;
  }
  if (tg.s) fill_box(*tg.s, rc->left, rc->top, rc->right, rc->bottom, c);
  return TRUE;
}
