// Window device contexts: every window keeps 32-bit pixels the size of its
// client area, which its DCs draw into and the X11 view shows.
#include <algorithm>
#include <cstring>

#include "graphics/gdi_internal.h"
#include "ui/x11_view.h"

namespace velk::gdi {

namespace {

std::map<HWND, std::shared_ptr<Surface>>& surfaces() {
  static std::map<HWND, std::shared_ptr<Surface>> m;
  return m;
}

}  // namespace

std::shared_ptr<Surface> window_surface(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> g(lock());
  RECT rc;
  if (!GetClientRect(hwnd, &rc)) return nullptr;
  int w = rc.right, h = rc.bottom;
  auto& s = surfaces()[hwnd];
  if (!s || s->width != w || s->height != h) {
    auto fresh = make_surface(w, h, 32, false);
    if (!fresh) return nullptr;
    if (s) {
      // What was drawn stays where it was.
      int cw = std::min(w, s->width), ch = std::min(h, s->height);
      for (int y = 0; y < ch; ++y) memcpy(fresh->row(y), s->row(y), (size_t)cw * 4);
    }
    s = fresh;
  }
  return s;
}

void forget_window(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> g(lock());
  surfaces().erase(hwnd);
}

}  // namespace velk::gdi

using namespace velk::gdi;

EXTERN_C HDC WINAPI GetDC(HWND hWnd) {
  if (hWnd == GetDesktopWindow()) hWnd = nullptr;
  if (hWnd && !IsWindow(hWnd)) return nullptr;
  std::lock_guard<std::recursive_mutex> g(lock());
  return new_window_dc(hWnd);
}

EXTERN_C int WINAPI ReleaseDC(HWND, HDC hDC) {
  HWND window = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    auto o = find((HGDIOBJ)hDC, Kind::DC);
    if (!o || o->dc->memory) return 0;
    window = o->dc->window;
    remove((HGDIOBJ)hDC);
  }
  // What was drawn reaches the screen when the DC is given back.
  if (window) velk::ui::x11_present(window);
  return 1;
}

EXTERN_C HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT ps) {
  if (!ps || !IsWindow(hWnd)) return nullptr;
  *ps = PAINTSTRUCT{};
  ps->hdc = GetDC(hWnd);
  if (!ps->hdc) return nullptr;
  GetClientRect(hWnd, &ps->rcPaint);
  ValidateRect(hWnd, nullptr);
  ps->fErase = SendMessageW(hWnd, WM_ERASEBKGND, (WPARAM)ps->hdc, 0) ? FALSE : TRUE;
  return ps->hdc;
}

EXTERN_C BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  return ReleaseDC(hWnd, ps->hdc) ? TRUE : FALSE;
}

EXTERN_C DWORD WINAPI GetSysColor(int nIndex) {
  switch (nIndex) {
    case COLOR_WINDOW: return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_BACKGROUND: return 0;
    case COLOR_BTNFACE: return 0xF0F0F0;
    default: return 0xC0C0C0;
  }
}

// Cursors are names only: there is no pointer to shape.
EXTERN_C HCURSOR WINAPI LoadCursorW(HINSTANCE, LPCWSTR name) { return (HCURSOR)(uintptr_t)(0x7F000 | ((uintptr_t)name & 0xFFF)); }

EXTERN_C HCURSOR WINAPI SetCursor(HCURSOR) { return nullptr; }
