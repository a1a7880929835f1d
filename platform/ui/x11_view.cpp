// One X connection per process, used under its own lock; never called
// with the window table's or the GDI lock held.
#include "ui/x11_view.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "graphics/gdi_internal.h"

// After the platform's headers: Xlib's macros (None, Status, Bool) would
// change them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velk::ui {

namespace {

struct View {
  Window id = 0;
  GC gc = nullptr;
  bool mapped = false;
};

struct Connection {
  std::mutex m;
  bool tried = false;
  unsigned generation = 0;  // of the runtime root whose settings were read
  std::string name;         // DISPLAY then
  Display* display = nullptr;
  Visual* visual = nullptr;
  std::map<HWND, View> views;
};

Connection& conn() {
  static Connection c;
  return c;
}

// The display when the view is asked for and usable (lock held).
Display* display_locked() {
  Connection& c = conn();
  const char* name = getenv("DISPLAY");
  std::string display_name = name ? name : "";
  // The answer holds until the root or DISPLAY changes while nothing is shown.
  if (c.tried && (!c.views.empty() || (c.generation == velk::runtime_root_generation() && c.name == display_name)))
    return c.display;
  if (c.display) XCloseDisplay(c.display);
  c.display = nullptr;
  c.tried = true;
  c.generation = velk::runtime_root_generation();
  c.name = display_name;
  if (display_name.empty() || velk::platform_setting_int("Display", "X11", 0) == 0) return nullptr;
  XInitThreads();
  Display* d = XOpenDisplay(name);
  if (!d) return nullptr;
  int screen = DefaultScreen(d);
  XVisualInfo got{};
  // Window pixels are B, G, R, X bytes: a 24-bit true-colour visual.
  if (!XMatchVisualInfo(d, screen, 24, TrueColor, &got)) {
    XCloseDisplay(d);
    return nullptr;
  }
  c.display = d;
  c.visual = got.visual;
  return d;
}

bool top_level(HWND h) { return IsWindow(h) && !(GetWindowLongW(h, GWL_STYLE) & WS_CHILD); }

// Waits (boundedly) until the server says the window is mapped.
void wait_mapped(Display* d, Window w) {
  XEvent e;
  for (int rounds = 0; rounds < 50; ++rounds) {
    while (XCheckTypedWindowEvent(d, w, MapNotify, &e)) return;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 100);
  }
}

void present_locked(Display* d, HWND h, View& v) {
  auto s = velk::gdi::window_surface(h);
  if (!s || s->width <= 0 || s->height <= 0) return;
  XImage* img = XCreateImage(d, conn().visual, 24, ZPixmap, 0, reinterpret_cast<char*>(s->top),
                             (unsigned)s->width, (unsigned)s->height, 32, s->stride);
  if (!img) return;
  XPutImage(d, v.id, v.gc, img, 0, 0, 0, 0, (unsigned)s->width, (unsigned)s->height);
  img->data = nullptr;  // the pixels belong to the window
  XDestroyImage(img);
  XSync(d, False);
}

}  // namespace

void x11_show(HWND h, bool visible) {
  if (!top_level(h)) return;
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  Display* d = display_locked();
  if (!d) return;
  auto it = c.views.find(h);
  if (!visible) {
    if (it != c.views.end() && it->second.mapped) {
      XUnmapWindow(d, it->second.id);
      it->second.mapped = false;
      XSync(d, False);
    }
    return;
  }
  RECT r;
  GetWindowRect(h, &r);
  unsigned w = (unsigned)std::max<LONG>(1, r.right - r.left), ht = (unsigned)std::max<LONG>(1, r.bottom - r.top);
  if (it == c.views.end()) {
    View v;
    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
    attrs.border_pixel = 0;
    attrs.colormap = XCreateColormap(d, RootWindow(d, DefaultScreen(d)), c.visual, AllocNone);
    attrs.event_mask = StructureNotifyMask | ExposureMask;
    v.id = XCreateWindow(d, RootWindow(d, DefaultScreen(d)), r.left, r.top, w, ht, 0, 24, InputOutput, c.visual,
                         CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attrs);
    v.gc = XCreateGC(d, v.id, 0, nullptr);
    WCHAR title[256];
    GetWindowTextW(h, title, 256);
    XStoreName(d, v.id, velk::to_utf8(title).c_str());
    // Keep the requested place even under a window manager.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = r.left, hints.y = r.top, hints.width = (int)w, hints.height = (int)ht;
    XSetWMNormalHints(d, v.id, &hints);
    it = c.views.emplace(h, v).first;
  }
  if (!it->second.mapped) {
    XMapWindow(d, it->second.id);
    XSync(d, False);
    wait_mapped(d, it->second.id);
    it->second.mapped = true;
  }
  present_locked(d, h, it->second);
}

void x11_place(HWND h) {
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  auto it = c.views.find(h);
  if (it == c.views.end() || !c.display) return;
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  XMoveResizeWindow(c.display, it->second.id, r.left, r.top, (unsigned)std::max<LONG>(1, r.right - r.left),
                    (unsigned)std::max<LONG>(1, r.bottom - r.top));
  present_locked(c.display, h, it->second);
}

void x11_present(HWND h) {
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  auto it = c.views.find(h);
  if (it == c.views.end() || !c.display || !it->second.mapped) return;
  present_locked(c.display, h, it->second);
}

bool x11_active() {
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  return display_locked() != nullptr;
}

void x11_forget(HWND h) {
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  auto it = c.views.find(h);
  if (it == c.views.end()) return;
  XFreeGC(c.display, it->second.gc);
  XDestroyWindow(c.display, it->second.id);
  XSync(c.display, False);
  c.views.erase(it);
}

}  // namespace velk::ui
