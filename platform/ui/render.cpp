// A window tree as one picture: each visible window's own pixels laid over
// its parent's at its place, children above their parent in creation order
// (group boxes below what they frame).
#include "ui/render.h"

#include <algorithm>
#include <cstring>

#include "graphics/gdi_internal.h"
#include "graphics/gdip_codecs.h"
#include "ui/controls.h"

namespace velk::ui {

namespace {

void paint_tree(HWND h) {
  InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) paint_tree(c);
}

// Copies the window's pixels at (x, y) of the picture, clipped to `clip`.
void lay(HWND h, int x, int y, RECT clip, int width, std::vector<uint32_t>& out) {
  auto s = velk::gdi::window_surface(h);
  if (!s) return;
  {
    std::lock_guard<std::recursive_mutex> g(velk::gdi::lock());
    RECT me{x, y, x + s->width, y + s->height};
    RECT vis;
    if (!IntersectRect(&vis, &me, &clip)) return;
    for (int py = vis.top; py < vis.bottom; ++py) {
      const uint8_t* src = s->row(py - y) + (size_t)(vis.left - x) * 4;
      for (int px = vis.left; px < vis.right; ++px, src += 4)
        out[(size_t)py * (size_t)width + (size_t)px] =
            0xFF000000u | ((uint32_t)src[2] << 16) | ((uint32_t)src[1] << 8) | src[0];
    }
    clip = vis;
  }
  std::vector<HWND> boxes, others;
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    DWORD st = (DWORD)GetWindowLongW(c, GWL_STYLE);
    if (!(st & WS_VISIBLE)) continue;
    (is_group_box(class_name(c), st) ? boxes : others).push_back(c);
  }
  for (const auto* list : {&boxes, &others})
    for (HWND c : *list) {
      RECT r;
      GetWindowRect(c, &r);
      RECT pr;
      GetWindowRect(h, &pr);
      lay(c, x + (r.left - pr.left), y + (r.top - pr.top), clip, width, out);
    }
}

// Open combo box lists lie over everything, outside their windows.
void lay_lists(HWND h, const RECT& origin, int width, int height, std::vector<uint32_t>& out) {
  for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!(GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE)) continue;
    RECT at;
    std::vector<uint32_t> list;
    if (combo_list_picture(c, &at, list)) {
      int lw = at.right - at.left;
      for (int y = std::max<LONG>(at.top, origin.top); y < std::min<LONG>(at.bottom, origin.top + height); ++y)
        for (int x = std::max<LONG>(at.left, origin.left); x < std::min<LONG>(at.right, origin.left + width); ++x)
          out[(size_t)(y - origin.top) * (size_t)width + (size_t)(x - origin.left)] =
              list[(size_t)(y - at.top) * (size_t)lw + (size_t)(x - at.left)];
    }
    lay_lists(c, origin, width, height, out);
  }
}

}  // namespace

bool compose(HWND top, bool paint, int* width, int* height, std::vector<uint32_t>& out) {
  RECT rc;
  if (!GetClientRect(top, &rc) || rc.right <= 0 || rc.bottom <= 0) return false;
  if (paint) paint_tree(top);
  *width = rc.right;
  *height = rc.bottom;
  out.assign((size_t)rc.right * (size_t)rc.bottom, 0xFF000000u);
  lay(top, 0, 0, rc, rc.right, out);
  RECT origin;
  GetWindowRect(top, &origin);
  lay_lists(top, origin, rc.right, rc.bottom, out);
  return true;
}

}  // namespace velk::ui

EXTERN_C BOOL WINAPI VelkUiRenderPng(HWND hwnd, LPCWSTR path) {
  if (!IsWindow(hwnd) || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  std::string png;
  try {
    if (!velk::ui::compose(hwnd, true, &w, &h, pixels)) return FALSE;
    if (!velk::gdip::encode_image(velk::gdip::Codec::Png, w, h, pixels.data(), (size_t)w, 0, png)) return FALSE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  DWORD wrote = 0;
  BOOL ok = WriteFile(f, png.data(), (DWORD)png.size(), &wrote, nullptr) && wrote == png.size();
  CloseHandle(f);
  return ok;
}
