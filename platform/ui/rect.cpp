// RECT helpers. An empty rectangle has no width or no height; a null
// pointer is refused with FALSE.
#include <algorithm>

#include "windows.h"

EXTERN_C BOOL WINAPI SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (!lprc) return FALSE;
  *lprc = RECT{xLeft, yTop, xRight, yBottom};
  return TRUE;
}

// A null pointer is refused by SetRect.
EXTERN_C BOOL WINAPI SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

EXTERN_C BOOL WINAPI IsRectEmpty(const RECT* lprc) {
  // Unlike the other helpers, this one answers TRUE for null: no rectangle counts as empty.
  if (!lprc) return TRUE;
  // Using <= makes inverted rectangles empty too, such as left 10 with right 5.
  return lprc->right <= lprc->left || lprc->bottom <= lprc->top;
}

EXTERN_C BOOL WINAPI CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
  if (!lprcDst || !lprcSrc) return FALSE;
  *lprcDst = *lprcSrc;
  return TRUE;
}

EXTERN_C BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  // Compares edges, not areas: two empty rectangles at different places are not equal.
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

EXTERN_C BOOL WINAPI OffsetRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

EXTERN_C BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
  if (!lprc) return FALSE;
  // Each side moves, so the width grows by twice dx: left 10, right 20 with dx 3 becomes 7 and 23.
  // A negative dx shrinks, and may leave an inverted rectangle that IsRectEmpty reports as empty.
  lprc->left -= dx;
  lprc->right += dx;
  lprc->top -= dy;
  lprc->bottom += dy;
  return TRUE;
}

// No overlap leaves the destination empty and answers FALSE.
EXTERN_C BOOL WINAPI IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  // Built in a local, so lprcDst may be a or b. Rectangles that only share an edge, such as 0..10
  // and 10..20, give zero width and count as no overlap.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(lprcDst);
    return FALSE;
  }
  *lprcDst = r;
  return TRUE;
}

// An empty source does not widen the union.
EXTERN_C BOOL WINAPI UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
  if (!lprcDst || !a || !b) return FALSE;
  bool ea = IsRectEmpty(a), eb = IsRectEmpty(b);
  if (ea && eb) {
    SetRectEmpty(lprcDst);
    return FALSE;
  }
  if (ea) return CopyRect(lprcDst, b);
  if (eb) return CopyRect(lprcDst, a);
  *lprcDst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
  return TRUE;
}

EXTERN_C BOOL WINAPI PtInRect(const RECT* lprc, POINT pt) {
  if (!lprc) return FALSE;
  // The right and bottom edges lie outside: with 0..10, 9 is in and 10 is not. An empty rectangle
  // therefore contains no point.
  return pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}
