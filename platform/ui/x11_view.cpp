// One X connection per process, used under its own lock; never called
// with the window table's or the GDI lock held.
#include "ui/x11_view.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "graphics/gdi_internal.h"
#include "ui/render.h"

// After the platform's headers: Xlib's macros (None, Status, Bool) would
// change them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velk::ui {

namespace {

struct View {
  Window id = 0;
  GC gc = nullptr;
  bool mapped = false;
};

struct Connection {
  ~Connection() {
    stop = true;
    if (reader.joinable()) reader.join();
  }
  std::mutex m;
  std::thread reader;  // turns X input into posted messages
  std::atomic<bool> stop{false};
  Time last_press = 0;
  int last_x = -100, last_y = -100;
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

// Set once the server has gone: the connection is never touched again.
std::atomic<bool> g_broken{false};

void connection_lost(Display*, void*) { g_broken = true; }

int io_error(Display*) {
  g_broken = true;
  return 0;
}

// The display when the view is asked for and usable (lock held).
Display* display_locked() {
  Connection& c = conn();
  const char* name = getenv("DISPLAY");
  std::string display_name = name ? name : "";
  // The answer holds until the root or DISPLAY changes while nothing is shown.
  if (g_broken) return nullptr;
  if (c.tried && (!c.views.empty() || (c.generation == velk::runtime_root_generation() && c.name == display_name)))
    return c.display;
  if (c.display) XCloseDisplay(c.display);
  c.display = nullptr;
  c.tried = true;
  c.generation = velk::runtime_root_generation();
  c.name = display_name;
  const char* forced = getenv("VELK_X11");
  bool wanted = velk::platform_setting_int("Display", "X11", 0) != 0 || (forced && strcmp(forced, "1") == 0);
  if (display_name.empty() || !wanted) return nullptr;
  XInitThreads();
  Display* d = XOpenDisplay(name);
  if (!d) return nullptr;
  // A server that goes away ends the view, not the process.
  XSetIOErrorHandler(io_error);
  XSetIOErrorExitHandler(d, connection_lost, nullptr);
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

// The window's pixels with its children laid over them.
void present_locked(Display* d, HWND h, View& v) {
  int w = 0, ht = 0;
  std::vector<uint32_t> pixels;
  if (!velk::ui::compose(h, false, &w, &ht, pixels)) return;
  XImage* img = XCreateImage(d, conn().visual, 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), (unsigned)w,
                             (unsigned)ht, 32, w * 4);
  if (!img) return;
  XPutImage(d, v.id, v.gc, img, 0, 0, 0, 0, (unsigned)w, (unsigned)ht);
  img->data = nullptr;  // the pixels belong to the vector
  XDestroyImage(img);
  XSync(d, False);
}


// The virtual key of an X key symbol (0 for none).
WPARAM virtual_key(KeySym k) {
  switch (k) {
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_space: return VK_SPACE;
    case XK_F4: return VK_F4;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    default: break;
  }
  if (k >= XK_a && k <= XK_z) return (WPARAM)(k - XK_a + 'A');
  if (k >= XK_A && k <= XK_Z) return (WPARAM)(k - XK_A + 'A');
  if (k >= XK_0 && k <= XK_9) return (WPARAM)(k - XK_0 + '0');
  return 0;
}

WPARAM pack_key(UINT msg, WPARAM key, bool shift, bool control = false) {
  return (WPARAM)msg | ((WPARAM)(key & 0xFFFF) << 16) | ((WPARAM)(shift ? 1 : 0) << 32) |
         ((WPARAM)(control ? 1 : 0) << 33);
}

WPARAM pack_mouse(UINT msg, WPARAM keys, int delta) {
  return (WPARAM)msg | ((WPARAM)(keys & 0xFFFF) << 16) | ((WPARAM)(uint16_t)(int16_t)delta << 32) |
         ((WPARAM)1 << 48);
}

WPARAM mouse_keys(unsigned state) {
  WPARAM k = 0;
  if (state & Button1Mask) k |= MK_LBUTTON;
  if (state & Button3Mask) k |= MK_RBUTTON;
  if (state & ShiftMask) k |= MK_SHIFT;
  if (state & ControlMask) k |= MK_CONTROL;
  return k;
}

// One X event as posted messages to its top-level window (lock held).
void translate_locked(XEvent& e) {
  Connection& c = conn();
  HWND h = nullptr;
  for (auto& [hw, v] : c.views)
    if (v.id == e.xany.window) h = hw;
  if (!h) return;
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = e.xbutton;
      LPARAM at = MAKELPARAM(b.x, b.y);
      if (b.button == Button4 || b.button == Button5) {
        if (e.type == ButtonPress)
          PostMessageW(h, kX11InputMessage, pack_mouse(WM_MOUSEWHEEL, mouse_keys(b.state), b.button == Button4 ? 120 : -120), at);
        return;
      }
      bool left = b.button == Button1;
      if (!left && b.button != Button3) return;
      UINT msg;
      if (e.type == ButtonPress) {
        bool dbl = left && b.time - c.last_press < 500 && std::abs(b.x - c.last_x) < 4 && std::abs(b.y - c.last_y) < 4;
        msg = left ? (dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_RBUTTONDOWN;
        if (left) {
          c.last_press = dbl ? 0 : b.time;
          c.last_x = b.x;
          c.last_y = b.y;
        }
      } else {
        msg = left ? WM_LBUTTONUP : WM_RBUTTONUP;
      }
      PostMessageW(h, kX11InputMessage, pack_mouse(msg, mouse_keys(b.state), 0), at);
      return;
    }
    case ClientMessage:
      // The close box of a window manager, or a client asking the same.
      if (e.xclient.format == 32 &&
          (Atom)e.xclient.data.l[0] == XInternAtom(c.display, "WM_DELETE_WINDOW", True))
        PostMessageW(h, WM_CLOSE, 0, 0);
      return;
    case MotionNotify:
      PostMessageW(h, kX11InputMessage, pack_mouse(WM_MOUSEMOVE, mouse_keys(e.xmotion.state), 0),
                   MAKELPARAM(e.xmotion.x, e.xmotion.y));
      return;
    case KeyPress:
    case KeyRelease: {
      char text[8] = {};
      KeySym sym = 0;
      int n = XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
      bool shift = (e.xkey.state & ShiftMask) != 0;
      bool control = (e.xkey.state & ControlMask) != 0;
      WPARAM vk = virtual_key(sym);
      if (e.type == KeyRelease) {
        if (vk) PostMessageW(h, kX11InputMessage, pack_key(WM_KEYUP, vk, shift, control), 0);
        return;
      }
      if (vk) PostMessageW(h, kX11InputMessage, pack_key(WM_KEYDOWN, vk, shift, control), 0);
      if (control) return;  // Ctrl with a key is a command, not text
      // Printable text, Backspace and Enter as characters.
      if (n == 1 && ((unsigned char)text[0] >= 0x20 || text[0] == 8 || text[0] == 13) && (unsigned char)text[0] < 0x7F)
        PostMessageW(h, kX11InputMessage, pack_key(WM_CHAR, (WPARAM)(unsigned char)text[0], shift), 0);
      return;
    }
    default: return;
  }
}

void read_input() {
  Connection& c = conn();
  while (!c.stop) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(c.m);
      if (c.display && !g_broken) {
        while (!g_broken && XPending(c.display)) {
          XEvent e;
          XNextEvent(c.display, &e);
          translate_locked(e);
        }
        if (!g_broken) fd = ConnectionNumber(c.display);
      }
    }
    // Wakes for input, or now and then to see the stop flag.
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

void x11_deliver(HWND top, WPARAM wp, LPARAM lp) {
  UINT msg = (UINT)(wp & 0xFFFF);
  if ((wp >> 48) & 1) {
    WPARAM keys = (wp >> 16) & 0xFFFF;
    int delta = (int16_t)(uint16_t)((wp >> 32) & 0xFFFF);
    if (msg == WM_MOUSEWHEEL) keys |= (WPARAM)(uint16_t)(int16_t)delta << 16;
    VelkUiMouse(top, msg, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), keys);
    return;
  }
  // Keys the display sends to the window go to its focus control, its
  // first tab stop when nothing there has the focus.
  HWND focus = GetFocus();
  if (!focus || (focus != top && !IsChild(top, focus))) {
    HWND first = GetNextDlgTabItem(top, nullptr, FALSE);
    SetFocus(first ? first : top);
  }
  VelkUiKeyEx(msg, (wp >> 16) & 0xFFFF, ((wp >> 32) & 1) ? TRUE : FALSE, ((wp >> 33) & 1) ? TRUE : FALSE);
}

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
    attrs.event_mask = StructureNotifyMask | ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       KeyPressMask | KeyReleaseMask;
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
    Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, v.id, &close, 1);
    it = c.views.emplace(h, v).first;
    if (!c.reader.joinable()) c.reader = std::thread(read_input);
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
  if (it == c.views.end() || !c.display || g_broken) return;
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  XMoveResizeWindow(c.display, it->second.id, r.left, r.top, (unsigned)std::max<LONG>(1, r.right - r.left),
                    (unsigned)std::max<LONG>(1, r.bottom - r.top));
  present_locked(c.display, h, it->second);
}

void x11_present(HWND h) {
  // A child's pixels show through its top-level window.
  if (IsWindow(h) && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) h = GetAncestor(h, GA_ROOT);
  Connection& c = conn();
  std::lock_guard<std::mutex> g(c.m);
  auto it = c.views.find(h);
  if (it == c.views.end() || !c.display || g_broken || !it->second.mapped) return;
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
  if (g_broken) {
    c.views.erase(it);
    return;
  }
  XFreeGC(c.display, it->second.gc);
  XDestroyWindow(c.display, it->second.id);
  XSync(c.display, False);
  c.views.erase(it);
}

}  // namespace velk::ui
