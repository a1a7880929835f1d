// Windows: one process-wide table of classes and windows, and a
// posted-message queue per thread. Window procedures always run without
// the table's lock held, so they may call back into any of these calls.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "graphics/gdi_internal.h"
#include "ui/controls.h"
#include "ui/x11_view.h"
#include "windows.h"

namespace {

// Implements the Win32 window, message, focus and timer calls over one State object, guarded by a
// single mutex and one condition variable. Functions ending in _locked expect that mutex to be
// held; it is not recursive, so code holding it must not call a window procedure or another call
// that locks. The usual pattern is therefore to change state under the lock, keep copies of what
// is needed, unlock, and then send messages through call_proc. GetMessageW and PeekMessageW take
// posted messages first and build quit, paint and timer messages on demand from flags and due
// times. Windows are held by shared_ptr, so a call can finish its work on a window that a callback
// has just destroyed.
struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cbWndExtra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
};

// `self`, `cls` and `thread` do not change once the window is in the table, so they are read
// without the lock; the other fields need it. Visibility, the disabled state and minimizing live
// as bits in `style`.
struct Window {
  HWND self = nullptr;
  // Keeps the class alive for its windows after UnregisterClassW has dropped it from the table.
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exstyle = 0;
  HWND parent = nullptr;  // null for top-level windows
  HWND owner = nullptr;   // top-level windows created with a "parent"
  RECT rect{};            // relative to the parent's client area
  std::u16string text;
  HMENU menu = nullptr;
  LONG_PTR user = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  DWORD thread = 0;
  // Set once when destruction starts. The window stays in the table until its last message has
  // been handled, but sibling lists, searches and painting skip it.
  bool dying = false;
  // One flag for the whole window; no dirty rectangle is kept.
  bool invalid = false;
};

// State of one thread. `quit` is a flag and not a posted entry, so that posted messages can be
// delivered before it.
struct ThreadQueue {
  std::deque<MSG> posted;
  bool quit = false;
  int quit_code = 0;
  HWND focus = nullptr;
  HWND capture = nullptr;
};

using Clock = std::chrono::steady_clock;

// A null `hwnd` marks a thread timer, whose id SetTimer generates. `due` uses the steady clock, so
// setting the system time does not disturb it.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  DWORD thread;
  Clock::time_point due;
};

// The desktop has a handle but no entry in the window table, so calls that accept it must test for
// it before the lookup. It lies below the first window handle and cannot collide with one.
constexpr ULONG_PTR kDesktop = 0x10010;
constexpr ULONG_PTR kFirstWindow = 0x10020;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// Handles only grow, so walking `windows` in key order is walking it in creation order; sibling
// lists, FindWindowExW and hit testing depend on that. Queues are not erased, and map nodes do not
// move, so GetMessageW can keep a reference to its queue while it waits.
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::u16string, std::shared_ptr<WindowClass>> classes;  // by lower-case name
  std::map<ULONG_PTR, std::shared_ptr<Window>> windows;
  std::map<DWORD, ThreadQueue> queues;
  std::vector<Timer> timers;
  ULONG_PTR next = kFirstWindow;
  ATOM next_atom = 0xC000;
  UINT_PTR next_timer = 0x7F00;
};

State& state() {
  static State s;
  return s;
}

LONG screen_width() { return (LONG)velk::platform_setting_int("Display", "Width", 1920); }
LONG screen_height() { return (LONG)velk::platform_setting_int("Display", "Height", 1080); }

bool is_desktop(HWND h) { return (ULONG_PTR)h == kDesktop; }

// The window behind `h` (lock held), or null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> find_locked(HWND h) {
  auto& s = state();
  auto it = s.windows.find((ULONG_PTR)h);
  if (it == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second;
}

// The result stays a valid object after the lock is released, but the window may be destroyed
// meanwhile, and its changing fields need the lock again.
std::shared_ptr<Window> find(HWND h) {
  std::lock_guard<std::mutex> lock(state().m);
  return find_locked(h);
}

// Screen position of the window's client origin (lock held).
POINT origin_locked(const Window& w) {
  // Adds up the offsets of the parents, not of owners: a child at (10, 20) in a top-level window
  // at (100, 50) gives (110, 70).
  POINT p{w.rect.left, w.rect.top};
  HWND parent = w.parent;
  // The bound ends the walk even if the parent links form a loop; the other ancestor walks use the
  // same limit.
  for (int depth = 0; parent && depth < 1000; ++depth) {
    auto it = state().windows.find((ULONG_PTR)parent);
    if (it == state().windows.end()) break;
    p.x += it->second->rect.left;
    p.y += it->second->rect.top;
    parent = it->second->parent;
  }
  return p;
}

// Moves a point by the window's client origin (sign 1: to the screen).
BOOL map_point(HWND h, POINT* pt, int sign) {
  if (!pt) return FALSE;
  // The desktop's origin is (0, 0), so the point stays as it is.
  if (is_desktop(h)) return TRUE;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(h);
  if (!w) return FALSE;
  POINT o = origin_locked(*w);
  pt->x += sign * o.x;
  pt->y += sign * o.y;
  return TRUE;
}

bool valid_or_desktop(HWND h) {
  if (is_desktop(h)) return true;
  return find(h) != nullptr;
}

std::shared_ptr<WindowClass> find_class_locked(LPCWSTR name) {
  auto& s = state();
  // A small value is a class atom, not a pointer, and is compared with the registered atoms
  // instead of being read as text.
  if ((ULONG_PTR)name < 0x10000) {
    for (auto& [key, c] : s.classes)
      if (c->atom == (ATOM)(ULONG_PTR)name) return c;
    return nullptr;
  }
  auto it = s.classes.find(velk::lower(name));
  return it == s.classes.end() ? nullptr : it->second;
}

// The platform's own classes (dialogs, the standard controls) exist without
// registration; the first window of one registers it (lock held).
std::shared_ptr<WindowClass> builtin_class_locked(LPCWSTR name) {
  // A built-in class gets its atom only when it is registered here, so an atom that
  // find_class_locked did not find cannot mean one.
  if ((ULONG_PTR)name < 0x10000) return nullptr;
  std::u16string key = velk::lower(name);
  const velk::ui::BuiltinClass* b = velk::ui::builtin_class(key);
  if (!b) return nullptr;
  auto& s = state();
  auto c = std::make_shared<WindowClass>();
  c->name = b->name;
  c->atom = s.next_atom++;
  c->style = CS_DBLCLKS;
  c->proc = b->proc;
  c->cbWndExtra = b->extra;
  // Stored under the lower-case name, so the next window of this class is served by
  // find_class_locked.
  s.classes[key] = c;
  return c;
}

// Reads the procedure under the lock, because SetWindowLongPtrW may replace it, and calls it after
// unlocking. A replacement made while a message is being handled takes effect from the next
// message.
LRESULT call_proc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(state().m);
    proc = w->proc;
  }
  if (!proc) return DefWindowProcW(w->self, msg, wp, lp);
  return proc(w->self, msg, wp, lp);
}

ATOM register_class(UINT style, WNDPROC proc, int cbWndExtra, HINSTANCE inst, HBRUSH background, LPCWSTR name) {
  // The order matters: the text is read only after null and atom values are ruled out.
  if (!name || (ULONG_PTR)name < 0x10000 || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  std::u16string key = velk::lower(name);
  // Names are unique without regard to case: after "Panel", registering "PANEL" fails.
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = name;
  c->atom = s.next_atom++;
  c->style = style;
  c->proc = proc;
  c->cbWndExtra = std::max(0, cbWndExtra);
  c->instance = inst;
  c->background = background;
  s.classes[key] = c;
  return c->atom;
}

void destroy_tree(const std::shared_ptr<Window>& w) {
  {
    std::lock_guard<std::mutex> lock(state().m);
    // A WM_DESTROY handler may call DestroyWindow on its own window; the flag turns that second
    // call into a no-op.
    if (w->dying) return;
    w->dying = true;
  }
  // Owned windows go first, then the window, then its children.
  std::vector<std::shared_ptr<Window>> owned, children;
  {
    std::lock_guard<std::mutex> lock(state().m);
    for (auto& [h, c] : state().windows) {
      if (c->owner == w->self) owned.push_back(c);
      if (c->parent == w->self) children.push_back(c);
    }
  }
  for (auto& o : owned) destroy_tree(o);
  velk::ui::x11_forget(w->self);
  call_proc(w, WM_DESTROY, 0, 0);
  for (auto& c : children) destroy_tree(c);
  // The window is still in the table here, so its procedure can use the handle in this last
  // message, after its children are gone.
  call_proc(w, WM_NCDESTROY, 0, 0);
  velk::gdi::forget_window(w->self);
  std::lock_guard<std::mutex> lock(state().m);
  auto& s = state();
  s.windows.erase((ULONG_PTR)w->self);
  // Timers, focus, capture and posted messages that name the window go together with it, so no
  // queue keeps the dead handle.
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [&](const Timer& t) { return t.hwnd == w->self; }),
                 s.timers.end());
  for (auto& [tid, q] : s.queues) {
    if (q.focus == w->self) q.focus = nullptr;
    if (q.capture == w->self) q.capture = nullptr;
  }
  for (auto& [tid, q] : s.queues)
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == w->self; }),
                   q.posted.end());
  // Wakes a GetMessageW that filters on this window, so that it can notice the loss and return -1.
  s.cv.notify_all();
}

bool post_to_thread_locked(DWORD tid, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto& s = state();
  auto it = s.queues.find(tid);
  // A thread has a queue only after it made a window or used a call that creates one, such as
  // GetMessageW; until then posting to it fails.
  if (it == s.queues.end()) return false;
  MSG m{};
  m.hwnd = h;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = GetTickCount();
  it->second.posted.push_back(m);
  // One condition variable serves the threads together, so each waiter is woken and looks at its
  // own queue.
  s.cv.notify_all();
  return true;
}

// Both limits zero means no filter; otherwise the range includes its ends.
bool in_range(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

// Takes (or reads) the next message for this thread that passes the
// filter; false when there is none (lock held).
bool next_message_locked(ThreadQueue& q, DWORD tid, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  auto matches_window = [&](HWND h) {
    if (filter == nullptr) return true;
    // A filter of -1 selects messages that belong to no window.
    if (filter == (HWND)(LONG_PTR)-1) return h == nullptr;
    return h == filter;
  };
  // The order here is the priority: posted messages, then quit, then paint, then timers. A posted
  // message that fails the filter keeps its place and does not block later ones.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches_window(it->hwnd) || !in_range(it->message, lo, hi)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // The window filter is not applied to quit, only the message range.
  if (q.quit && in_range(WM_QUIT, lo, hi)) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = (WPARAM)q.quit_code;
    out->time = GetTickCount();
    if (remove) q.quit = false;
    return true;
  }
  if (in_range(WM_PAINT, lo, hi)) {
    for (auto& [h, w] : state().windows) {
      if (w->thread != tid || !w->invalid || w->dying || !matches_window(w->self)) continue;
      *out = MSG{};
      out->hwnd = w->self;
      out->message = WM_PAINT;
      out->time = GetTickCount();
      // Clearing the flag on removal keeps the same request from producing WM_PAINT again; a peek
      // without removal leaves it set.
      if (remove) w->invalid = false;
      return true;
    }
  }
  if (in_range(WM_TIMER, lo, hi)) {
    auto now = Clock::now();
    for (Timer& t : state().timers) {
      if (t.thread != tid || t.due > now || !matches_window(t.hwnd)) continue;
      *out = MSG{};
      out->hwnd = t.hwnd;
      out->message = WM_TIMER;
      out->wParam = t.id;
      out->lParam = (LPARAM)t.proc;
      out->time = GetTickCount();
      // Counted from now and not from the old due time, so missed ticks merge: a 100 ms timer due
      // at 1000 and taken at 1350 yields one message and is next due at 1450.
      if (remove) t.due = now + std::chrono::milliseconds(t.interval);
      return true;
    }
  }
  return false;
}

// The earliest due timer of the thread, if any (lock held).
bool next_due_locked(DWORD tid, Clock::time_point* due) {
  bool any = false;
  for (const Timer& t : state().timers) {
    if (t.thread != tid) continue;
    if (!any || t.due < *due) *due = t.due;
    any = true;
  }
  return any;
}

// Null and -1 are filters in their own right; other values must name an existing window.
bool bad_filter_locked(HWND filter) {
  if (filter == nullptr || filter == (HWND)(LONG_PTR)-1) return false;
  return find_locked(filter) == nullptr;
}

// Reads or writes one window field; `write` null only reads.
bool window_long(HWND h, int index, size_t width, const LONG_PTR* write, LONG_PTR* old) {
  // `find` locks and unlocks by itself, so it has to run before the lock is taken here.
  auto w = find(h);
  if (!w) return false;
  std::lock_guard<std::mutex> lock(state().m);
  LONG_PTR value = 0;
  switch (index) {
    // The cast to LONG keeps the sign, so a style with the top bit set reads as a negative number,
    // as it does through the 32-bit calls.
    case GWL_STYLE: value = (LONG)w->style; if (write) w->style = (DWORD)*write; break;
    case GWL_EXSTYLE: value = (LONG)w->exstyle; if (write) w->exstyle = (DWORD)*write; break;
    case GWLP_USERDATA: value = w->user; if (write) w->user = *write; break;
    case GWLP_ID: value = w->id; if (write) w->id = *write; break;
    case GWLP_WNDPROC: value = (LONG_PTR)w->proc; if (write) w->proc = (WNDPROC)*write; break;
    case GWLP_HINSTANCE: value = (LONG_PTR)w->instance; if (write) w->instance = (HINSTANCE)*write; break;
    case GWLP_HWNDPARENT: value = (LONG_PTR)(w->parent ? w->parent : w->owner); break;
    default:
      // Negative indexes are tested before the cast to size_t. With 8 extra bytes, index 4 works
      // for a 4-byte field (4 + 4 = 8) but not for an 8-byte one (12).
      if (index < 0 || (size_t)index + width > w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
      }
      if (width == sizeof(LONG)) {
        LONG v32 = 0;
        // The offset may be unaligned, so the bytes are copied instead of being read through a
        // cast pointer.
        memcpy(&v32, w->extra.data() + index, sizeof v32);
        value = v32;
        if (write) {
          v32 = (LONG)*write;
          memcpy(w->extra.data() + index, &v32, sizeof v32);
        }
      } else {
        memcpy(&value, w->extra.data() + index, sizeof value);
        if (write) memcpy(w->extra.data() + index, write, sizeof *write);
      }
      break;
  }
  *old = value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Classes

EXTERN_C ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* c) {
  // The size field tells the caller's structure layout; one that does not match is not read
  // further.
  if (!c || c->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(c->style, c->lpfnWndProc, c->cbWndExtra, c->hInstance, c->hbrBackground, c->lpszClassName);
}

EXTERN_C ATOM WINAPI RegisterClassW(const WNDCLASSW* c) {
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(c->style, c->lpfnWndProc, c->cbWndExtra, c->hInstance, c->hbrBackground, c->lpszClassName);
}

EXTERN_C BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  auto c = name ? find_class_locked(name) : nullptr;
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The key comes from the class itself, because `name` may be an atom. Windows that already exist
  // keep working through their own reference.
  s.classes.erase(velk::lower(c->name));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Windows

EXTERN_C HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                                     int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                     HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (is_desktop(hWndParent)) hWndParent = nullptr;
  // A message-only parent counts as none, so the window becomes an ordinary top-level one.
  if (hWndParent == HWND_MESSAGE) hWndParent = nullptr;
  auto w = std::make_shared<Window>();
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    auto cls = find_class_locked(lpClassName);
    // A class registered by the program takes precedence over a built-in one of the same name.
    if (!cls) cls = builtin_class_locked(lpClassName);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (hWndParent && !find_locked(hWndParent)) return nullptr;
    // Runs after the desktop was turned into null, so a child window of the desktop is refused as
    // well.
    if ((dwStyle & WS_CHILD) && !hWndParent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    w->self = (HWND)s.next;
    // Handles are not used again, so an old handle cannot come to mean a new window.
    s.next += 2;
    w->cls = cls;
    w->proc = cls->proc;
    w->style = dwStyle;
    w->exstyle = dwExStyle;
    // Without WS_CHILD the "parent" is the owner: the window stays
    // top-level, placed on the screen.
    if (dwStyle & WS_CHILD)
      w->parent = hWndParent;
    else
      w->owner = hWndParent;
    // A default X sets Y to 0 too, and a default width takes the default height along; negative
    // sizes become 0.
    int x = X == CW_USEDEFAULT ? 0 : X;
    int y = X == CW_USEDEFAULT ? 0 : Y;
    int cx = nWidth == CW_USEDEFAULT ? kDefaultWidth : std::max(0, nWidth);
    int cy = nWidth == CW_USEDEFAULT ? kDefaultHeight : std::max(0, nHeight);
    w->rect = RECT{x, y, x + cx, y + cy};
    if (lpWindowName) w->text = lpWindowName;
    // The same argument is the control id of a child window and the menu of a top-level one.
    if (dwStyle & WS_CHILD)
      w->id = (LONG_PTR)hMenu;
    else
      w->menu = hMenu;
    w->instance = hInstance;
    w->extra.assign((size_t)cls->cbWndExtra, 0);
    w->thread = GetCurrentThreadId();
    // Indexing creates the thread's queue if it has none, so messages can be posted to the window
    // from now on.
    s.queues[w->thread];
    // In the table before the first message, because the procedure may already use the handle in
    // WM_NCCREATE.
    s.windows[(ULONG_PTR)w->self] = w;
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.x = (int)w->rect.left;
  cs.y = (int)w->rect.top;
  cs.cx = (int)(w->rect.right - w->rect.left);
  cs.cy = (int)(w->rect.bottom - w->rect.top);
  cs.style = (LONG)dwStyle;
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  // WM_CREATE is sent only if WM_NCCREATE returned nonzero. On refusal the window goes through
  // destroy_tree, so the procedure still receives WM_DESTROY and WM_NCDESTROY and can free what it
  // had set up.
  if (!call_proc(w, WM_NCCREATE, 0, (LPARAM)&cs) || call_proc(w, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    destroy_tree(w);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The first size and place, as after any change.
  call_proc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cs.cx, cs.cy));
  call_proc(w, WM_MOVE, 0, MAKELPARAM(cs.x, cs.y));
  if (dwStyle & WS_VISIBLE) {
    InvalidateRect(w->self, nullptr, TRUE);
    velk::ui::x11_show(w->self, true);
  }
  return w->self;
}

EXTERN_C BOOL WINAPI DestroyWindow(HWND hWnd) {
  if (is_desktop(hWnd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto w = find(hWnd);
  if (!w) return FALSE;
  destroy_tree(w);
  return TRUE;
}

EXTERN_C BOOL WINAPI IsWindow(HWND hWnd) {
  if (!hWnd) return FALSE;
  return valid_or_desktop(hWnd) ? TRUE : FALSE;
}

EXTERN_C HWND WINAPI GetDesktopWindow(void) { return (HWND)kDesktop; }

EXTERN_C HWND WINAPI GetParent(HWND hWnd) {
  if (is_desktop(hWnd)) return nullptr;
  auto w = find(hWnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(state().m);
  // A pop-up answers its owner.
  if (!w->parent && (w->style & WS_POPUP)) return w->owner;
  return w->parent;
}

EXTERN_C HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return nullptr;
  switch (uCmd) {
    case GW_OWNER: return w->owner;
    case GW_CHILD:
      // The child created first, skipping those being destroyed.
      for (auto& [h, c] : state().windows)
        if (c->parent == hWnd && !c->dying) return c->self;
      return nullptr;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      // Siblings in creation order.
      std::vector<HWND> sib;
      // Children of one parent are siblings; top-level windows are siblings only if they also have
      // the same owner.
      for (auto& [h, c] : state().windows)
        if (c->parent == w->parent && !c->dying && (w->parent || c->owner == w->owner)) sib.push_back(c->self);
      auto it = std::find(sib.begin(), sib.end(), hWnd);
      if (uCmd == GW_HWNDFIRST) return sib.empty() ? nullptr : sib.front();
      if (uCmd == GW_HWNDLAST) return sib.empty() ? nullptr : sib.back();
      // A window being destroyed is missing from the list and therefore has no neighbours.
      if (it == sib.end()) return nullptr;
      if (uCmd == GW_HWNDNEXT) return it + 1 == sib.end() ? nullptr : *(it + 1);
      return it == sib.begin() ? nullptr : *(it - 1);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

EXTERN_C HWND WINAPI GetAncestor(HWND hWnd, UINT gaFlags) {
  if (is_desktop(hWnd)) return nullptr;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return nullptr;
  // Unlike GetParent, this does not report an owner; a top-level window answers the desktop.
  if (gaFlags == GA_PARENT) return w->parent ? w->parent : (HWND)kDesktop;
  // The top-level window above it; with GA_ROOTOWNER, then up its owners.
  for (int depth = 0; depth < 1000; ++depth) {
    // For a button in a dialog owned by a main window, GA_ROOT stops at the dialog, while
    // GA_ROOTOWNER goes on to the main window.
    HWND up = w->parent ? w->parent : (gaFlags == GA_ROOTOWNER ? w->owner : nullptr);
    if (!up) break;
    auto it = state().windows.find((ULONG_PTR)up);
    if (it == state().windows.end()) break;
    w = it->second;
  }
  return w->self;
}

EXTERN_C BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  for (int depth = 0; w && depth < 1000; ++depth) {
    // Only parent links count: an owned window is not a child of its owner, and a window is not
    // its own child.
    if (!w->parent) return FALSE;
    if (w->parent == hWndParent) return TRUE;
    auto it = state().windows.find((ULONG_PTR)w->parent);
    w = it == state().windows.end() ? nullptr : it->second;
  }
  return FALSE;
}

EXTERN_C HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
  if (is_desktop(hWndNewParent)) hWndNewParent = nullptr;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWndChild);
  if (!w) return nullptr;
  if (hWndNewParent) {
    auto p = find_locked(hWndNewParent);
    if (!p) return nullptr;
    // Refuse to make a window its own ancestor.
    for (int depth = 0; p && depth < 1000; ++depth) {
      if (p->self == hWndChild) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto it = state().windows.find((ULONG_PTR)p->parent);
      p = it == state().windows.end() ? nullptr : it->second;
    }
  }
  HWND old = w->parent ? w->parent : (HWND)kDesktop;
  // Only the link changes. The rectangle keeps its numbers, which now count from the new parent's
  // client area, and no message is sent.
  w->parent = hWndNewParent;
  return old;
}

EXTERN_C DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  auto w = find(hWnd);
  if (!w) return 0;
  // The table holds windows of this process only, so its own id is the answer.
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return w->thread;
}

// ---------------------------------------------------------------------------
// Placement and visibility

EXTERN_C BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (is_desktop(hWnd)) {
    *lpRect = RECT{0, 0, screen_width(), screen_height()};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  *lpRect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

EXTERN_C BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (is_desktop(hWnd)) {
    *lpRect = RECT{0, 0, screen_width(), screen_height()};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  // Position on the screen, with the offsets of the parents included, unlike the stored rectangle.
  POINT o = origin_locked(*w);
  *lpRect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

EXTERN_C BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  // The change is made in one step under the lock and recorded in four flags; messages follow
  // after unlocking, and only for what really changed. Setting the same place and size again sends
  // nothing.
  auto w = find(hWnd);
  if (!w) return FALSE;
  bool moved = false, sized = false, shown = false, hidden = false;
  RECT r;
  {
    std::lock_guard<std::mutex> lock(state().m);
    r = w->rect;
    if (!(uFlags & SWP_NOMOVE) && (r.left != X || r.top != Y)) {
      // Shifts both corners, so the size is kept for the SWP_NOSIZE case.
      OffsetRect(&r, X - r.left, Y - r.top);
      moved = true;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      LONG nw = std::max(0, cx), nh = std::max(0, cy);
      if (r.right - r.left != nw || r.bottom - r.top != nh) sized = true;
      r.right = r.left + nw;
      r.bottom = r.top + nh;
    }
    w->rect = r;
    // No stacking order is stored; only the topmost bit follows the insert-after handle.
    if (!(uFlags & SWP_NOZORDER)) {
      if (hWndInsertAfter == HWND_TOPMOST) w->exstyle |= WS_EX_TOPMOST;
      if (hWndInsertAfter == HWND_NOTOPMOST) w->exstyle &= ~(DWORD)WS_EX_TOPMOST;
    }
    if ((uFlags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((uFlags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~(DWORD)WS_VISIBLE;
      hidden = true;
    }
  }
  // Sent from the local copy `r`, since handlers may move or size the window again.
  if (shown || hidden) call_proc(w, WM_SHOWWINDOW, shown ? TRUE : FALSE, 0);
  if (moved) call_proc(w, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if (sized) call_proc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  // A move alone does not repaint. The test looks at the parents too, so a window inside a hidden
  // one is not marked.
  if ((sized || shown) && IsWindowVisible(hWnd)) InvalidateRect(hWnd, nullptr, TRUE);
  if (shown || hidden) velk::ui::x11_show(hWnd, shown);
  if (moved || sized) velk::ui::x11_place(hWnd);
  return TRUE;
}

EXTERN_C BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  // SWP_NOZORDER makes the null insert-after handle irrelevant.
  if (!SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE)) return FALSE;
  if (bRepaint) InvalidateRect(hWnd, nullptr, TRUE);
  return TRUE;
}

EXTERN_C BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  auto w = find(hWnd);
  if (!w) return FALSE;
  bool was, now;
  {
    std::lock_guard<std::mutex> lock(state().m);
    was = (w->style & WS_VISIBLE) != 0;
    // Every command but SW_HIDE makes the window visible, minimizing included. The commands below
    // only set style bits and leave the rectangle alone.
    now = nCmdShow != SW_HIDE;
    if (now)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~(DWORD)WS_VISIBLE;
    switch (nCmdShow) {
      case SW_SHOWMAXIMIZED: w->style = (w->style | WS_MAXIMIZE) & ~(DWORD)WS_MINIMIZE; break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE: w->style = (w->style | WS_MINIMIZE) & ~(DWORD)WS_MAXIMIZE; break;
      case SW_SHOWNORMAL:
      case SW_RESTORE: w->style &= ~(DWORD)(WS_MINIMIZE | WS_MAXIMIZE); break;
      default: break;
    }
  }
  // Repeating a command without a change of visibility sends no message.
  if (was != now) {
    call_proc(w, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    // A window that appears needs painting.
    if (now) InvalidateRect(hWnd, nullptr, TRUE);
    velk::ui::x11_show(hWnd, now);
  }
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
  return was ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI IsWindowVisible(HWND hWnd) {
  if (is_desktop(hWnd)) return TRUE;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  // A window counts as visible only if its own bit and those of its parents up to the top-level
  // window are set; owners are not asked.
  for (int depth = 0; w && depth < 1000; ++depth) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    auto it = state().windows.find((ULONG_PTR)w->parent);
    w = it == state().windows.end() ? nullptr : it->second;
  }
  return FALSE;
}

EXTERN_C BOOL WINAPI GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  p->length = sizeof(WINDOWPLACEMENT);
  p->flags = 0;
  // Minimized is tested first and wins if both bits are set.
  p->showCmd = (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  p->ptMinPosition = POINT{-1, -1};
  p->ptMaxPosition = POINT{-1, -1};
  p->rcNormalPosition = w->rect;
  return TRUE;
}

EXTERN_C BOOL WINAPI SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Placed first and shown second, so a hidden window appears at its new place.
  const RECT& r = p->rcNormalPosition;
  if (!SetWindowPos(hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE))
    return FALSE;
  ShowWindow(hWnd, (int)p->showCmd);
  return TRUE;
}

// No non-client area: the window rectangle is the client rectangle.
EXTERN_C BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD, BOOL, DWORD) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

EXTERN_C BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

EXTERN_C BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) { return map_point(hWnd, lpPoint, 1); }

EXTERN_C BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) { return map_point(hWnd, lpPoint, -1); }

EXTERN_C BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  // Null and the desktop succeed without marking a window.
  if (!hWnd || is_desktop(hWnd)) return TRUE;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  // The rectangle is ignored and the whole window is marked. The notification wakes a waiting
  // GetMessageW, which then builds WM_PAINT from the flag.
  w->invalid = true;
  state().cv.notify_all();
  return TRUE;
}

EXTERN_C BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) {
  if (!hWnd || is_desktop(hWnd)) return TRUE;
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  w->invalid = false;
  return TRUE;
}

EXTERN_C BOOL WINAPI UpdateWindow(HWND hWnd) {
  auto w = find(hWnd);
  if (!w) return FALSE;
  bool paint;
  {
    std::lock_guard<std::mutex> lock(state().m);
    paint = w->invalid;
    // Cleared before the procedure runs, so an InvalidateRect made while painting is kept for
    // another round. The message bypasses the queue.
    w->invalid = false;
  }
  if (paint) call_proc(w, WM_PAINT, 0, 0);
  return TRUE;
}

EXTERN_C int WINAPI GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN: return (int)screen_width();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return (int)screen_height();
    case SM_CMONITORS: return 1;
    case SM_CXICON:
    case SM_CYICON: return 32;
    // Metrics that are not listed read as 0.
    default: return 0;
  }
}

EXTERN_C BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
  // One query is supported; its answer comes from the settings.
  if (uiAction != SPI_GETSCREENSAVERRUNNING || !pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<BOOL*>(pvParam) = velk::platform_setting_int("Display", "ScreenSaverRunning", 0) != 0 ? TRUE : FALSE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Window data, text and menu

EXTERN_C LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  LONG_PTR v = 0;
  // Zero can be a stored value or a failure; window_long sets the last error for a bad handle or
  // offset.
  return window_long(hWnd, nIndex, sizeof(LONG_PTR), nullptr, &v) ? v : 0;
}

EXTERN_C LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  LONG_PTR v = 0;
  return window_long(hWnd, nIndex, sizeof(LONG_PTR), &dwNewLong, &v) ? v : 0;
}

EXTERN_C LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  LONG_PTR v = 0;
  return window_long(hWnd, nIndex, sizeof(LONG), nullptr, &v) ? (LONG)v : 0;
}

EXTERN_C LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  // Widened with its sign, because window_long takes pointer-sized values.
  LONG_PTR v = 0, n = dwNewLong;
  return window_long(hWnd, nIndex, sizeof(LONG), &n, &v) ? (LONG)v : 0;
}

EXTERN_C int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  // Emptied before the lookup, so the buffer holds a valid string even if the handle is bad.
  if (lpString && nMaxCount > 0) lpString[0] = 0;
  auto w = find(hWnd);
  if (!w || !lpString || nMaxCount <= 0) return 0;
  // Reads the stored text directly. Sending WM_GETTEXT from here would loop, as the default
  // procedure answers that message by calling this function.
  std::lock_guard<std::mutex> lock(state().m);
  // One place goes to the terminator: "Player" with room for 4 gives "Pla" and returns 3.
  int n = std::min((int)w->text.size(), nMaxCount - 1);
  std::copy_n(w->text.data(), n, lpString);
  lpString[n] = 0;
  return n;
}

EXTERN_C int WINAPI GetWindowTextLengthW(HWND hWnd) {
  auto w = find(hWnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(state().m);
  return (int)w->text.size();
}

EXTERN_C BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  auto w = find(hWnd);
  if (!w) return FALSE;
  // Goes through the window procedure, so a control can react to its new text; DefWindowProcW is
  // what stores it.
  return call_proc(w, WM_SETTEXT, 0, (LPARAM)lpString) ? TRUE : FALSE;
}

EXTERN_C HMENU WINAPI GetMenu(HWND hWnd) {
  auto w = find(hWnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(state().m);
  return w->menu;
}

EXTERN_C BOOL WINAPI SetMenu(HWND hWnd, HMENU hMenu) {
  auto w = find(hWnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lock(state().m);
  w->menu = hMenu;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Messages

EXTERN_C LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    // Creation goes on only after a nonzero answer; WM_CREATE falls to the default 0, which also
    // lets it go on.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    // Clears the request; if it stayed set, a window that does not handle painting would be
    // offered WM_PAINT again and again.
    case WM_PAINT: ValidateRect(hWnd, nullptr); return 0;
    case WM_ERASEBKGND: {
      auto w = find(hWnd);
      HBRUSH brush = nullptr;
      if (w) {
        std::lock_guard<std::mutex> lock(state().m);
        // Only the brush is fetched under the lock, since GetClientRect below takes the lock
        // itself.
        brush = w->cls->background;
      }
      // Zero reports that the background was not erased.
      if (!brush || !wParam) return 0;
      RECT rc;
      GetClientRect(hWnd, &rc);
      FillRect((HDC)wParam, &rc, brush);
      return 1;
    }
    case WM_SETTEXT: {
      auto w = find(hWnd);
      if (!w) return FALSE;
      std::lock_guard<std::mutex> lock(state().m);
      // A null pointer clears the text.
      w->text = lParam ? std::u16string((LPCWSTR)lParam) : std::u16string();
      return TRUE;
    }
    case WM_GETTEXT: return GetWindowTextW(hWnd, (LPWSTR)lParam, (int)wParam);
    case WM_GETTEXTLENGTH: return GetWindowTextLengthW(hWnd);
    default: return 0;
  }
}

EXTERN_C LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!lpPrevWndFunc) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

EXTERN_C LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (is_desktop(hWnd)) return 0;
  auto w = find(hWnd);
  if (!w) return 0;
  // The procedure runs at once on the calling thread, even if another thread created the window.
  return call_proc(w, Msg, wParam, lParam);
}

EXTERN_C BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(state().m);
  if (!hWnd) {
    DWORD tid = GetCurrentThreadId();
    // Creates the caller's queue if needed, so that posting to itself cannot fail for lack of one.
    state().queues[tid];
    return post_to_thread_locked(tid, nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
  }
  auto w = find_locked(hWnd);
  if (!w) return FALSE;
  // Goes to the queue of the thread that created the window, whichever thread posts.
  return post_to_thread_locked(w->thread, hWnd, Msg, wParam, lParam) ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(state().m);
  if (!post_to_thread_locked(idThread, nullptr, Msg, wParam, lParam)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

EXTERN_C void WINAPI PostQuitMessage(int nExitCode) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  ThreadQueue& q = s.queues[GetCurrentThreadId()];
  // Only sets a flag, so messages already posted are still delivered first. A second call before
  // delivery replaces the exit code.
  q.quit = true;
  q.quit_code = nExitCode;
  s.cv.notify_all();
}

EXTERN_C BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto& s = state();
  std::unique_lock<std::mutex> lock(s.m);
  // -1 is an error result, yet nonzero: a loop that only tests for zero takes it for a message.
  if (bad_filter_locked(hWnd)) return -1;
  DWORD tid = GetCurrentThreadId();
  ThreadQueue& q = s.queues[tid];
  for (;;) {
    // The search and the wait happen under the same lock, so a message posted between them cannot
    // be missed.
    if (next_message_locked(q, tid, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true))
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    // The filter window may go away while this thread waits.
    if (bad_filter_locked(hWnd)) return -1;
    Clock::time_point due;
    // Sleeps no longer than until the thread's next timer. A wake-up proves nothing by itself; the
    // loop simply searches again.
    if (next_due_locked(tid, &due))
      s.cv.wait_until(lock, due);
    else
      s.cv.wait(lock);
  }
}

EXTERN_C BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  if (bad_filter_locked(hWnd)) return FALSE;
  DWORD tid = GetCurrentThreadId();
  ThreadQueue& q = s.queues[tid];
  // Without PM_REMOVE the message stays queued, and the quit flag, paint flag and timer due time
  // stay unchanged.
  return next_message_locked(q, tid, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE
                                                                                                             : FALSE;
}

EXTERN_C LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  // next_message_locked puts the timer's callback in lParam. This comes before the window test
  // because thread timers have no window.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    ((TIMERPROC)lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  // Input from the X11 side has its own message number and is handed to x11_deliver, not to the
  // window procedure.
  if (lpMsg->message == velk::ui::kX11InputMessage) {
    velk::ui::x11_deliver(lpMsg->hwnd, lpMsg->wParam, lpMsg->lParam);
    return 0;
  }
  auto w = find(lpMsg->hwnd);
  // The window may have been destroyed after the message was taken from the queue.
  if (!w) return 0;
  return call_proc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// No keyboard layout: nothing is translated into character messages.
EXTERN_C BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

// ---------------------------------------------------------------------------
// Focus, enabling and capture (per thread, as the window's creator sees them)

EXTERN_C HWND WINAPI GetFocus(void) {
  std::lock_guard<std::mutex> lock(state().m);
  return state().queues[GetCurrentThreadId()].focus;
}

EXTERN_C HWND WINAPI SetFocus(HWND hWnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(state().m);
    DWORD tid = GetCurrentThreadId();
    if (hWnd) {
      auto w = find_locked(hWnd);
      if (!w) return nullptr;
      if (w->style & WS_DISABLED) return nullptr;
      // Focus belongs to the thread that created the window; with a null handle the caller's own
      // focus is cleared.
      tid = w->thread;
    }
    ThreadQueue& q = state().queues[tid];
    old = q.focus;
    if (old == hWnd) return old;
    // Changed before the messages go out, so a handler that calls GetFocus already sees the new
    // window.
    q.focus = hWnd;
  }
  if (old) SendMessageW(old, WM_KILLFOCUS, (WPARAM)hWnd, 0);
  // The WM_KILLFOCUS handler may have destroyed the new window, so it is looked up again.
  if (hWnd && IsWindow(hWnd)) SendMessageW(hWnd, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

EXTERN_C BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  std::lock_guard<std::mutex> lock(state().m);
  auto w = find_locked(hWnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

EXTERN_C BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  bool was_disabled;
  bool lose_focus = false;
  {
    std::lock_guard<std::mutex> lock(state().m);
    auto w = find_locked(hWnd);
    if (!w) return FALSE;
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (bEnable)
      w->style &= ~(DWORD)WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    // Nothing to change: disabling a disabled window compares true with true and returns TRUE
    // without a message.
    if (was_disabled == !bEnable) return was_disabled ? TRUE : FALSE;
    auto& q = state().queues[w->thread];
    lose_focus = !bEnable && q.focus == hWnd;
    // Marked for repainting, since a control may look different when disabled.
    w->invalid = true;
    state().cv.notify_all();
  }
  if (lose_focus) SetFocus(nullptr);
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return was_disabled ? TRUE : FALSE;
}

EXTERN_C HWND WINAPI GetCapture(void) {
  std::lock_guard<std::mutex> lock(state().m);
  return state().queues[GetCurrentThreadId()].capture;
}

EXTERN_C HWND WINAPI SetCapture(HWND hWnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(state().m);
    // Null is allowed and drops the capture; another handle must exist.
    if (hWnd && !find_locked(hWnd)) return nullptr;
    ThreadQueue& q = state().queues[GetCurrentThreadId()];
    old = q.capture;
    q.capture = hWnd;
  }
  // Only a window that really loses the capture is told; setting the same window again sends
  // nothing.
  if (old && old != hWnd) SendMessageW(old, WM_CAPTURECHANGED, 0, (LPARAM)hWnd);
  return old;
}

EXTERN_C BOOL WINAPI ReleaseCapture(void) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(state().m);
    ThreadQueue& q = state().queues[GetCurrentThreadId()];
    old = q.capture;
    // Cleared before the message, so a handler that calls ReleaseCapture again finds no capture
    // and causes no second message.
    q.capture = nullptr;
  }
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// The topmost visible child under a point of the parent's client area.
EXTERN_C HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT pt) {
  std::lock_guard<std::mutex> lock(state().m);
  auto p = find_locked(hWndParent);
  if (!p) return nullptr;
  RECT client{0, 0, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top};
  if (!PtInRect(&client, pt)) return nullptr;
  // A point inside the parent but over no child answers the parent itself; one outside its client
  // area gave null above.
  HWND hit = hWndParent;
  // Later siblings lie above earlier ones, except group boxes, which lie
  // below whatever they frame.
  bool hit_is_box = false;
  for (auto& [h, c] : state().windows) {
    // Only direct children are tested; their rectangles use the same coordinates as `pt`.
    if (c->parent != hWndParent || c->dying || !(c->style & WS_VISIBLE)) continue;
    if (!PtInRect(&c->rect, pt)) continue;
    bool box = velk::ui::is_group_box(c->cls->name, c->style);
    // A box cannot cover a control found before it: with a button and then a box around it, the
    // button stays the hit. In the other order the button replaces the box, and of two boxes the
    // later one wins.
    if (hit != hWndParent && box && !hit_is_box) continue;
    hit = c->self;
    hit_is_box = box;
  }
  return hit;
}

// ---------------------------------------------------------------------------
// Timers

EXTERN_C UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  DWORD tid = GetCurrentThreadId();
  if (hWnd) {
    auto w = find_locked(hWnd);
    if (!w) return 0;
    // The timer belongs to the window's thread, whose message loop will deliver it.
    tid = w->thread;
  }
  // Intervals below 10 ms are raised to 10.
  uElapse = std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF);
  auto due = Clock::now() + std::chrono::milliseconds(uElapse);
  if (hWnd) {
    for (Timer& t : s.timers)
      if (t.hwnd == hWnd && t.id == nIDEvent) {
        t.interval = uElapse;
        t.proc = lpTimerFunc;
        t.due = due;
        return nIDEvent ? nIDEvent : 1;
      }
  } else {
    // Without a window the given id is ignored, and the new one must be used to stop the timer.
    nIDEvent = ++s.next_timer;
  }
  s.timers.push_back(Timer{hWnd, nIDEvent, uElapse, lpTimerFunc, tid, due});
  s.queues[tid];
  // A waiting GetMessageW has to work out its waiting time again with this timer included.
  s.cv.notify_all();
  return hWnd ? (nIDEvent ? nIDEvent : 1) : nIDEvent;
}

EXTERN_C BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  // A thread timer is found with a null window and the id that SetTimer returned.
  auto it = std::find_if(s.timers.begin(), s.timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == s.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.timers.erase(it);
  return TRUE;
}

EXTERN_C BOOL WINAPI VelkUiFireTimer(HWND hwnd, UINT_PTR id) {
  TIMERPROC proc;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == s.timers.end()) return FALSE;
    proc = it->proc;
    // Fires whether or not the timer is due and starts a fresh interval, so the regular tick does
    // not follow right after.
    it->due = Clock::now() + std::chrono::milliseconds(it->interval);
  }
  // Called after unlocking, from a copy of the pointer, so the callback may stop or change its own
  // timer.
  if (proc)
    proc(hwnd, WM_TIMER, id, GetTickCount());
  else
    SendMessageW(hwnd, WM_TIMER, id, 0);
  return TRUE;
}

namespace velk::ui {

std::u16string class_name(HWND hwnd) {
  std::lock_guard<std::mutex> lock(state().m);
  auto it = state().windows.find((ULONG_PTR)hwnd);
  // An unknown handle gives an empty name and leaves the last error alone.
  if (it == state().windows.end()) return {};
  return it->second->cls->name;
}

}  // namespace velk::ui

// Children of `parent` (top-level windows for none) after `after`, in
// creation order, by class and title.
EXTERN_C HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  if (is_desktop(hWndParent)) hWndParent = nullptr;
  std::lock_guard<std::mutex> lock(state().m);
  std::shared_ptr<WindowClass> cls;
  if (lpszClass) {
    cls = find_class_locked(lpszClass);
    // A built-in class that is not registered yet has no windows, so null is right for it too.
    if (!cls) return nullptr;
  }
  bool past = hWndChildAfter == nullptr;
  for (auto& [h, w] : state().windows) {
    if (w->parent != hWndParent || w->dying) continue;
    // Skips up to and including `hWndChildAfter`. With children A, B, C and B given, the search
    // starts at C; a handle that is not among these children finds nothing.
    if (!past) {
      past = w->self == hWndChildAfter;
      continue;
    }
    // Compares class objects, not names: windows of a class that was unregistered do not match a
    // later class of the same name.
    if (cls && w->cls != cls) continue;
    // The title must match exactly, including case; null accepts every title.
    if (lpszWindow && w->text != lpszWindow) continue;
    return w->self;
  }
  return nullptr;
}

EXTERN_C HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

EXTERN_C int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  if (lpClassName && nMaxCount > 0) lpClassName[0] = 0;
  if (!lpClassName || nMaxCount <= 0) return 0;
  // class_name takes the lock itself, so it must not be held here.
  std::u16string name = velk::ui::class_name(hWnd);
  if (name.empty()) return 0;
  // Long names are cut to fit with the terminator, and the result counts the characters without
  // it.
  int n = std::min((int)name.size(), nMaxCount - 1);
  std::copy_n(name.data(), n, lpClassName);
  lpClassName[n] = 0;
  return n;
}
