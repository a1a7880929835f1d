/*
 * Drives windows from tests by sending them the input a user would and by reading their state
 * through window messages. An action first checks that the control can be used, then turns its
 * point into coordinates of the top-level window and sends it there, so the result tells whether
 * the control really got the input. Controls are told apart by class name, since combo boxes, list
 * boxes, trackbars and progress bars answer different messages. The script classes at the end
 * register a static hook with themselves as context, record each call and give queued answers, and
 * unregister when destroyed.
 */
#include "velk_ui_driver.h"

#include <algorithm>

#include "commctrl.h"
#include "commdlg.h"

namespace velk::uitest {

namespace {

// Folds only A to Z, so 'A' (65) becomes 'a' (97) and other letters stay as they are. Works on its
// own copy of the text.
std::u16string lower(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c + 32);
  return s;
}

// Both sides are folded because window class names do not depend on case.
bool is(HWND h, const char16_t* cls) { return lower(ClassOf(h)) == lower(cls); }

// A client rectangle starts at 0,0, so half of right and bottom is the middle.
POINT centre(HWND h) {
  RECT r;
  GetClientRect(h, &r);
  return POINT{r.right / 2, r.bottom / 2};
}

// A point of `h` in its top-level window's client coordinates.
POINT to_top(HWND h, POINT p, HWND* top) {
  *top = GetAncestor(h, GA_ROOT);
  // Goes through screen coordinates, which holds for a control nested at any depth.
  ClientToScreen(h, &p);
  ScreenToClient(*top, &p);
  return p;
}

// One mouse message at a point of `h`; true when `h` (or a window it
// holds, for a capture) got it.
bool mouse(HWND h, UINT msg, POINT p, WPARAM keys) {
  HWND top;
  POINT t = to_top(h, p, &top);
  HWND got = VelkUiMouse(top, msg, t.x, t.y, keys);
  return got == h || (got && IsChild(h, got));
}

// IsWindow comes before the other tests so that a handle of a destroyed window is turned down
// early.
bool usable(HWND h) { return h && IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h); }

}  // namespace

HWND FindTopLevel(const std::u16string& title) { return FindWindowW(nullptr, title.c_str()); }

// Searches depth first: all that lies below a child is looked at before its next sibling, so the
// first match in that order wins when an id occurs twice. The root's own id is not tested.
HWND FindControl(HWND root, int id) {
  for (HWND h = GetWindow(root, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(h) == id) return h;
    if (HWND inner = FindControl(h, id)) return inner;
  }
  return nullptr;
}

std::u16string Text(HWND h) {
  int n = (int)SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
  // One more than the length, for the terminator WM_GETTEXT writes: "abc" needs 4 units and is cut
  // back to 3 below.
  std::u16string s((size_t)n + 1, u'\0');
  n = (int)SendMessageW(h, WM_GETTEXT, (WPARAM)n + 1, (LPARAM)s.data());
  s.resize((size_t)std::max(0, n));
  return s;
}

std::u16string ClassOf(HWND h) {
  // The class is read back from the platform through a window message-free
  // call: the atom names of built-in classes are their names.
  WCHAR buf[64] = {};
  int n = GetClassNameW(h, buf, 64);
  return std::u16string(buf, (size_t)std::max(0, n));
}

// Any class but ComboBox is asked as a list box. An error count is negative, so the loop does not
// run and the result is empty.
std::vector<std::u16string> Items(HWND h) {
  bool combo = is(h, u"ComboBox");
  int n = (int)SendMessageW(h, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  std::vector<std::u16string> out;
  for (int i = 0; i < n; ++i) {
    int len = (int)SendMessageW(h, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, (WPARAM)i, 0);
    std::u16string s((size_t)std::max(0, len) + 1, u'\0');
    SendMessageW(h, combo ? CB_GETLBTEXT : LB_GETTEXT, (WPARAM)i, (LPARAM)s.data());
    s.resize((size_t)std::max(0, len));
    out.push_back(s);
  }
  return out;
}

int Selection(HWND h) {
  LRESULT r = SendMessageW(h, is(h, u"ComboBox") ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
  return r < 0 ? -1 : (int)r;
}

// The button's BST_ value: 0 unchecked, 1 checked, 2 indeterminate.
int Check(HWND h) { return (int)SendMessageW(h, BM_GETCHECK, 0, 0); }

std::pair<int, int> Range(HWND h) {
  if (is(h, TRACKBAR_CLASSW))
    return {(int)SendMessageW(h, TBM_GETRANGEMIN, 0, 0), (int)SendMessageW(h, TBM_GETRANGEMAX, 0, 0)};
  if (is(h, PROGRESS_CLASSW)) {
    PBRANGE r{};
    SendMessageW(h, PBM_GETRANGE, 0, (LPARAM)&r);
    return {r.iLow, r.iHigh};
  }
  int lo = 0, hi = 0;
  // The fallback for scroll bars: the limits come back through the two pointers, and stay 0 and 0
  // if the window does not answer.
  SendMessageW(h, SBM_GETRANGE, (WPARAM)&lo, (LPARAM)&hi);
  return {lo, hi};
}

int Position(HWND h) {
  if (is(h, TRACKBAR_CLASSW)) return (int)SendMessageW(h, TBM_GETPOS, 0, 0);
  if (is(h, PROGRESS_CLASSW)) return (int)SendMessageW(h, PBM_GETPOS, 0, 0);
  return (int)SendMessageW(h, SBM_GETPOS, 0, 0);
}

bool Enabled(HWND h) { return IsWindowEnabled(h) != FALSE; }
bool Visible(HWND h) { return IsWindowVisible(h) != FALSE; }

RECT Rect(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  // GetParent gives the owner for a popup, so only WS_CHILD windows are made relative; others keep
  // screen coordinates. A child at 110,220 on screen whose parent's client area starts at 100,200
  // gives 10,20.
  HWND parent = (GetWindowLongW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
  if (parent) {
    POINT o{0, 0};
    ClientToScreen(parent, &o);
    OffsetRect(&r, -o.x, -o.y);
  }
  return r;
}

bool Click(HWND h, std::optional<POINT> at) {
  if (!usable(h)) return false;
  POINT p = at ? *at : centre(h);
  bool down = mouse(h, WM_LBUTTONDOWN, p, MK_LBUTTON);
  // Sent even if the press was not taken; only the press decides the result.
  mouse(h, WM_LBUTTONUP, p, 0);
  return down;
}

bool DoubleClick(HWND h, std::optional<POINT> at) {
  if (!usable(h)) return false;
  POINT p = at ? *at : centre(h);
  bool ok = mouse(h, WM_LBUTTONDOWN, p, MK_LBUTTON);
  mouse(h, WM_LBUTTONUP, p, 0);
  // The call stands left of && so that the second press is sent even when the first one missed.
  ok = mouse(h, WM_LBUTTONDBLCLK, p, MK_LBUTTON) && ok;
  mouse(h, WM_LBUTTONUP, p, 0);
  return ok;
}

bool Drag(HWND h, POINT from, POINT to, int steps) {
  if (!usable(h)) return false;
  if (!mouse(h, WM_LBUTTONDOWN, from, MK_LBUTTON)) return false;
  // At least one step, which also keeps the division below from dividing by zero.
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; ++i) {
    // Multiplies before dividing, so the last step lands exactly on `to`: from 10 to 50 in 4 steps
    // gives 20, 30, 40, 50.
    POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
    mouse(h, WM_MOUSEMOVE, p, MK_LBUTTON);
  }
  mouse(h, WM_LBUTTONUP, to, 0);
  return true;
}

bool Wheel(HWND h, int notches) {
  if (!usable(h)) return false;
  // The wheel distance travels in the high word, 120 for each notch; the low word, for held keys,
  // is 0.
  return mouse(h, WM_MOUSEWHEEL, centre(h), MAKEWPARAM(0, notches * WHEEL_DELTA));
}

bool Key(WPARAM vk, bool shift, bool control) {
  if (!VelkUiKeyEx(WM_KEYDOWN, vk, shift ? TRUE : FALSE, control ? TRUE : FALSE)) return false;
  VelkUiKeyEx(WM_KEYUP, vk, shift ? TRUE : FALSE, control ? TRUE : FALSE);
  return true;
}

bool Type(HWND h, const std::u16string& text) {
  if (!usable(h)) return false;
  if (GetFocus() != h && !Click(h)) return false;
  // Checked again after the click, since a control can take a click without taking the focus, and
  // the characters go to the focus window.
  if (GetFocus() != h) return false;
  for (char16_t c : text) VelkUiKey(WM_CHAR, c, FALSE);
  return true;
}

bool Pick(HWND h, int index) {
  if (!usable(h)) return false;
  if (is(h, u"ComboBox")) {
    int n = (int)SendMessageW(h, CB_GETCOUNT, 0, 0);
    if (index < 0 || index >= n) return false;
    // A list that is open already is left alone, as a click on the arrow would close it. The click
    // lands 4 pixels from the right edge, where the arrow is.
    if (!SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0)) {
      RECT rc;
      GetClientRect(h, &rc);
      if (!Click(h, POINT{rc.right - 4, rc.bottom / 2})) return false;
    }
    RECT rc;
    GetClientRect(h, &rc);
    int item = (int)SendMessageW(h, CB_GETITEMHEIGHT, 0, 0);
    int top = (int)SendMessageW(h, CB_GETTOPINDEX, 0, 0);
    // The open list scrolls with the wheel until the item shows.
    for (int guard = 0; guard < n && (index < top); ++guard) {
      mouse(h, WM_MOUSEWHEEL, POINT{rc.right / 2, rc.bottom + item / 2}, MAKEWPARAM(0, WHEEL_DELTA));
      top = (int)SendMessageW(h, CB_GETTOPINDEX, 0, 0);
    }
    // Rows are counted from the first visible one, just below the closed control: index 5 with top
    // 3, rows of 16 and a client height of 20 gives 20 + 32 + 8 = 60, the middle of the row.
    POINT p{rc.right / 2, rc.bottom + (index - top) * item + item / 2};
    mouse(h, WM_LBUTTONDOWN, p, MK_LBUTTON);
    mouse(h, WM_LBUTTONUP, p, 0);
    // Reads the selection back, so a click that chose another row counts as a failure.
    return Selection(h) == index;
  }
  int n = (int)SendMessageW(h, LB_GETCOUNT, 0, 0);
  if (index < 0 || index >= n) return false;
  RECT client;
  GetClientRect(h, &client);
  RECT r{};
  for (int guard = 0; guard <= n; ++guard) {
    SendMessageW(h, LB_GETITEMRECT, (WPARAM)index, (LPARAM)&r);
    // Stops once the whole row is in view. Otherwise the list turns one notch towards it, and the
    // guard ends the loop if the list does not move far enough.
    if (r.top >= 0 && r.bottom <= client.bottom) break;
    mouse(h, WM_MOUSEWHEEL, centre(h), MAKEWPARAM(0, (r.top < 0 ? 1 : -1) * WHEEL_DELTA));
  }
  return Click(h, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

bool DragTrackbar(HWND h, int pos, int steps) {
  if (!usable(h)) return false;
  RECT thumb{}, channel{};
  SendMessageW(h, TBM_GETTHUMBRECT, 0, (LPARAM)&thumb);
  SendMessageW(h, TBM_GETCHANNELRECT, 0, (LPARAM)&channel);
  auto range = Range(h);
  int lo = range.first, hi = range.second;
  bool vertical = (GetWindowLongW(h, GWL_STYLE) & TBS_VERT) != 0;
  POINT from{(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2};
  // At least 1, so an empty range does not divide by zero; long long keeps the product below from
  // overflowing.
  long long span = std::max(1, hi - lo);
  int clamped = std::clamp(pos, lo, hi);
  POINT to = from;
  // The pixel nearest the position along the channel.
  auto along = [&](int start, int len) { return start + (int)(((long long)len * (clamped - lo) * 2 + span) / (2 * span)); };
  if (vertical)
    to.y = along(channel.top, channel.bottom - channel.top);
  else
    to.x = along(channel.left, channel.right - channel.left);
  // Past the ends the thumb stays at the end.
  if (pos < lo) (vertical ? to.y : to.x) -= 50;
  // Goes 50 pixels beyond the channel, so a test can check that the control itself holds the thumb
  // at its limit.
  if (pos > hi) (vertical ? to.y : to.x) += 50;
  return Drag(h, from, to, steps);
}

bool FireTimer(HWND h, UINT_PTR id) { return VelkUiFireTimer(h, id) != FALSE; }

void Pump() {
  MSG m;
  // The cap ends the loop even if handlers keep posting new messages.
  for (int guard = 0; guard < 100000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++guard) {
    // Timer messages are taken off the queue and dropped, so a timer does not run from here;
    // FireTimer is the way to run one.
    if (m.message == WM_TIMER) continue;
    if (m.message == WM_QUIT) {
      // Posted again because the peek removed it, and an outer message loop still has to see it.
      PostQuitMessage((int)m.wParam);
      return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// ----- scripts

MessageBoxScript::MessageBoxScript() { VelkUiSetMessageBoxHook(&MessageBoxScript::Hook, this); }
// The hook holds a bare pointer to this object, so it has to go before the object does.
MessageBoxScript::~MessageBoxScript() { VelkUiSetMessageBoxHook(nullptr, nullptr); }

int CALLBACK MessageBoxScript::Hook(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, void* ctx) {
  auto* self = static_cast<MessageBoxScript*>(ctx);
  // Recorded before the answer is chosen, so boxes without a queued answer are listed too.
  self->m_boxes.push_back(BoxRecord{owner, text, caption, type});
  if (self->m_answers.empty()) return IDOK;
  int a = self->m_answers.front();
  self->m_answers.pop_front();
  return a;
}

FileDialogScript::FileDialogScript() { VelkUiSetFileDialogHook(&FileDialogScript::Hook, this); }
FileDialogScript::~FileDialogScript() { VelkUiSetFileDialogHook(nullptr, nullptr); }

LPCWSTR CALLBACK FileDialogScript::Hook(BOOL save, const OPENFILENAMEW* ofn, void* ctx) {
  auto* self = static_cast<FileDialogScript*>(ctx);
  FileDialogRecord rec{save != FALSE, ofn->lpstrTitle ? ofn->lpstrTitle : u"", {}, ofn->lpstrFile};
  // The filter is pairs of texts ending in an empty one.
  if (ofn->lpstrFilter)
    for (const WCHAR* p = ofn->lpstrFilter; *p;) {
      std::u16string part(p);
      // "Text\0*.txt\0\0" is recorded as "Text|*.txt|".
      rec.filter += part + u"|";
      p += part.size() + 1;
    }
  self->m_dialogs.push_back(rec);
  if (self->m_answers.empty()) return nullptr;
  auto a = self->m_answers.front();
  self->m_answers.pop_front();
  if (!a) return nullptr;
  // Kept in the member because the caller gets a bare pointer: it has to outlive this call and
  // stays good until the next answered path replaces it.
  self->m_current = *a;
  return self->m_current.c_str();
}

ModalHook::ModalHook(std::function<void(HWND)> fn) : m_fn(std::move(fn)) {
  VelkUiSetModalHook(&ModalHook::Hook, this);
}
ModalHook::~ModalHook() { VelkUiSetModalHook(nullptr, nullptr); }

void CALLBACK ModalHook::Hook(HWND h, void* ctx) {
  auto* self = static_cast<ModalHook*>(ctx);
  // Counted before `fn` runs, so Calls() read inside `fn` includes the current window.
  ++self->m_calls;
  if (self->m_fn) self->m_fn(h);
}

}  // namespace velk::uitest
