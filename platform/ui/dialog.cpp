// Dialogs made from module templates, their keyboard interface, the
// ...DlgItem... calls, modal loops, message boxes and the routing of user
// input to the window under the pointer or with the focus.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.h"
#include "ui/controls.h"
#include "ui/x11_view.h"
#include "velk_resources.h"
#include "windows.h"

namespace velk::ui {

namespace {

// Extra bytes of a dialog window: the three DWLP slots, then its state.
constexpr int kStateSlot = DWLP_USER + (int)sizeof(LONG_PTR);

// Belongs to one dialog window: dialog_class_proc allocates it on WM_NCCREATE, keeps the pointer
// in the window's extra bytes and deletes it, with the font, on WM_NCDESTROY. A font stored here
// must therefore not be a shared one.
struct DialogState {
  HFONT font = nullptr;
  // create_dialog overwrites these with the units of the template's font. Message boxes have no
  // template and keep the defaults.
  int base_x = 6, base_y = 13;
  // Set by EndDialog and polled by DialogBoxParamW, which destroys the window afterwards.
  bool ended = false;
  INT_PTR result = 0;
  int defid = IDOK;
};

// The class is checked first because the slot holds a DialogState pointer only in dialog windows.
// Null also comes back before WM_NCCREATE has filled the slot and after WM_NCDESTROY has cleared
// it.
DialogState* dialog_state(HWND h) {
  if (!is_dialog(h)) return nullptr;
  return reinterpret_cast<DialogState*>(GetWindowLongPtrW(h, kStateSlot));
}

// One mutex covers both pairs, so a callback is always read together with the context that was set
// with it.
struct Hooks {
  std::mutex m;
  VELK_MODAL_HOOK modal = nullptr;
  void* modal_context = nullptr;
  VELK_MESSAGEBOX_HOOK box = nullptr;
  void* box_context = nullptr;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

// Modifier keys for the key that VelkUiKeyEx is delivering on this thread. GetKeyState reads them,
// and both are false again once the delivery is over.
thread_local bool t_shift = false;
thread_local bool t_control = false;

// Base units of a dialog font: average width of the letters and height.
void base_units(HFONT font, int* cx, int* cy) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  static const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE sz{};
  // The 52 widths become a rounded average through (cx / 26 + 1) / 2. A total of 338 gives 13,
  // which is twice the average, and then 14 / 2 = 7; a total of 312 gives 12 and then 6.
  GetTextExtentPoint32W(dc, letters, 52, &sz);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  *cx = std::max(1, (int)((sz.cx / 26 + 1) / 2));
  *cy = std::max(1, (int)tm.tmHeight);
}

// Visible and enabled by its own style (its dialog may not show yet).
bool usable(HWND h) {
  DWORD st = (DWORD)GetWindowLongW(h, GWL_STYLE);
  return (st & WS_VISIBLE) && !(st & WS_DISABLED);
}

// Every control of the dialog in tab order: children in creation order,
// control-parent children (embedded dialogs) opened in place.
void flatten(HWND parent, std::vector<HWND>& out) {
  for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
      // A hidden or disabled embedded dialog drops out together with all its controls. The
      // container itself is never listed, so A, page{B, C}, D becomes A, B, C, D.
      if (usable(h)) flatten(h, out);
      continue;
    }
    out.push_back(h);
  }
}


// The outermost dialog holding `h` (through embedded dialogs).
HWND outer_dialog(HWND h) {
  HWND found = nullptr;
  for (HWND w = h; w; w = GetParent(w)) {
    if (is_dialog(w)) found = w;
    // The climb ends at the first window that is not a child, because GetParent would go on from
    // there to the owner, which is a separate window.
    if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) break;
  }
  return found;
}

void focus_control(HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  // Controls that report DLGC_HASSETSEL, such as edits, get their whole text selected, so typing
  // replaces it.
  if (SendMessageW(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
}

// The default push button's id for Enter.
void press_default(HWND dlg, HWND focus) {
  int id = IDOK;
  HWND button = nullptr;
  // A focused push button takes Enter ahead of the default id stored in the dialog.
  if (focus && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
    button = focus;
    id = GetDlgCtrlID(focus);
  } else {
    // DefDlgProcW answers with the id in the low word and DC_HASDEFID in the high word. Without
    // that mark the id stays IDOK.
    LRESULT def = SendMessageW(dlg, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
    button = GetDlgItem(dlg, id);
  }
  // A hidden or disabled default button swallows Enter. If no such button exists, the command is
  // still sent with a null handle, so a dialog without an OK button can react to IDOK.
  if (button && !usable(button)) return;
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

// Builds the dialog hidden, creates its controls, runs WM_INITDIALOG and shows it only if it is
// modeless and its template asks for WS_VISIBLE. Null means that the template was not found, that
// a window could not be made or that the procedure destroyed the dialog while initialising.
HWND create_dialog(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
  const velk::res::Dialog* t = VelkFindDialogTemplate(inst, name);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  LOGFONTW lf{};
  // Points become pixels at 96 per inch, and the minus sign asks for character height rather than
  // cell height. 8 points give 8 * 96 / 72 = 10.67, rounded to -11.
  lf.lfHeight = -MulDiv(t->pointsize ? t->pointsize : 8, 96, 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  const char16_t* face = t->face && *t->face ? t->face : u"MS Shell Dlg";
  std::u16string f(face);
  // Copies at most LF_FACESIZE - 1 units; the zeroed structure supplies the terminator.
  std::copy_n(f.begin(), std::min<size_t>(f.size(), LF_FACESIZE - 1), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  int bx, by;
  base_units(font, &bx, &by);
  // Template units are quarters of the base width and eighths of the base height. Edges are mapped
  // and sizes taken as differences, so controls that share an edge still meet after rounding. With
  // bx = 6, left 7 maps to 11 and right 14 to 21, a width of 10, while mapping the width 7 alone
  // would give 11.
  auto map = [&](RECT r) {
    return RECT{MulDiv(r.left, bx, 4), MulDiv(r.top, by, 8), MulDiv(r.right, bx, 4), MulDiv(r.bottom, by, 8)};
  };
  DWORD style = t->style;
  bool child = (style & WS_CHILD) != 0;
  RECT r = map(RECT{t->rect.x, t->rect.y, t->rect.x + t->rect.cx, t->rect.y + t->rect.cy});
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = r.left, y = r.top;
  if (!child) {
    // Only top-level dialogs are placed on the screen: centred on the owner or the screen with
    // DS_CENTER, otherwise offset from the owner's corner if there is one. A child keeps its
    // mapped position inside its parent.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (parent) GetWindowRect(parent, &area);
    if (style & DS_CENTER) {
      x = (area.left + area.right - w) / 2;
      y = (area.top + area.bottom - h) / 2;
    } else if (parent) {
      x += area.left;
      y += area.top;
    }
    x = std::max(0, x);
    y = std::max(0, y);
  }
  // WS_EX_CONTROLPARENT is what flatten looks for when it opens an embedded dialog, so DS_CONTROL
  // pages join the outer tab order.
  DWORD exstyle = t->exstyle | ((style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
  HWND dlg = CreateWindowExW(exstyle, u"#32770", t->caption ? t->caption : u"", style & ~(DWORD)WS_VISIBLE, x, y, w,
                             h, parent, nullptr, inst, nullptr);
  if (!dlg) {
    // The font has no owner yet and must be deleted here. Once it is stored in the state,
    // DestroyWindow frees it through WM_NCDESTROY, as in the failure path for controls below.
    DeleteObject(font);
    return nullptr;
  }
  auto* st = dialog_state(dlg);
  st->font = font;
  st->base_x = bx;
  st->base_y = by;
  // Set only after creation, so the dialog procedure does not receive the creation messages;
  // DefDlgProcW handles those with a null procedure.
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, (LONG_PTR)proc);
  if (proc) proc(dlg, WM_SETFONT, (WPARAM)font, 0);
  for (const velk::res::Item& it : t->items) {
    RECT cr = map(RECT{it.x, it.y, it.x + it.cx, it.y + it.cy});
    // The removed bits are applied last, so a template can take away even the WS_VISIBLE that is
    // added here and start with a hidden control.
    DWORD cs = (it.style | WS_CHILD | WS_VISIBLE) & ~it.not_style;
    HWND c = CreateWindowExW(it.exstyle, it.cls, it.text ? it.text : u"", cs, cr.left, cr.top, cr.right - cr.left,
                             cr.bottom - cr.top, dlg, (HMENU)(LONG_PTR)it.id, inst, nullptr);
    if (!c) {
      // One control that cannot be made fails the whole dialog. The error is set after
      // DestroyWindow, so messages handled during destruction cannot overwrite it.
      DestroyWindow(dlg);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(c, WM_SETFONT, (WPARAM)font, 0);
  }
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  // A TRUE result asks for the focus to go to the first tab stop, and FALSE means the procedure
  // has dealt with it. Having no procedure counts as TRUE.
  INT_PTR focus = proc ? proc(dlg, WM_INITDIALOG, (WPARAM)first, param) : TRUE;
  // The procedure may have destroyed the dialog during WM_INITDIALOG, so the handle is checked
  // before further use.
  if (!IsWindow(dlg)) return nullptr;
  if (focus && first && !child) focus_control(first);
  if (!modal && (style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

}  // namespace

// The extra bytes a dialog window needs, up to and including the state pointer. The extern is
// needed because a const at namespace scope otherwise has internal linkage.
extern const int kDialogExtra = kStateSlot + (int)sizeof(LONG_PTR);

// The condition is tested only between messages. Code that makes it true outside message dispatch
// must post a message, as EndDialog does, or the loop keeps waiting in GetMessageW.
void modal_loop(HWND wnd, const std::function<bool()>& done) {
  MSG msg;
  while (IsWindow(wnd) && !done()) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // Only WM_QUIT is posted again, so that enclosing loops end too. A negative result is an
      // error and simply leaves the loop.
      if (got == 0) PostQuitMessage((int)msg.wParam);
      return;
    }
    if (!IsDialogMessageW(wnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

void run_modal_window(HWND wnd, HWND owner, HWND focus, const std::function<bool()>& done) {
  HWND top_owner = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Remembers whether the owner was enabled, so that with nested modal windows an inner one does
  // not re-enable an owner that an outer one had disabled.
  bool owner_enabled = top_owner && IsWindowEnabled(top_owner);
  if (owner_enabled) EnableWindow(top_owner, FALSE);
  ShowWindow(wnd, SW_SHOW);
  SetFocus(focus);
  VelkUiCallModalHook(wnd);
  modal_loop(wnd, done);
  // The owner is enabled before the modal window is destroyed, so it can take the activation when
  // that window goes.
  if (owner_enabled) EnableWindow(top_owner, TRUE);
  if (IsWindow(wnd)) DestroyWindow(wnd);
}

bool is_dialog(HWND h) { return h && velk::lower(class_name(h)) == u"#32770"; }

// Attaches the state at WM_NCCREATE, ahead of the messages that need it. WM_NCDESTROY ends here
// and does not reach the dialog procedure.
LRESULT CALLBACK dialog_class_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) SetWindowLongPtrW(h, kStateSlot, (LONG_PTR) new DialogState);
  if (m == WM_NCDESTROY) {
    auto* st = reinterpret_cast<DialogState*>(GetWindowLongPtrW(h, kStateSlot));
    // The slot is cleared before the delete, so dialog_state returns null instead of a dangling
    // pointer.
    SetWindowLongPtrW(h, kStateSlot, 0);
    if (st && st->font) DeleteObject(st->font);
    delete st;
    return 0;
  }
  return DefDlgProcW(h, m, w, l);
}

}  // namespace velk::ui

using velk::ui::dialog_state;

// Offers each message to the dialog procedure first and falls back to the defaults below when that
// returns zero or is not set.
EXTERN_C LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto proc = (DLGPROC)GetWindowLongPtrW(hDlg, DWLP_DLGPROC);
  if (proc) {
    // Cleared for each message so that a result left by an earlier one is not returned for this
    // one.
    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(hDlg, Msg, wParam, lParam);
    if (r) {
      // For these messages the procedure's own return value is the answer, such as a brush handle.
      // For the others a nonzero return only means handled, and the answer is in DWLP_MSGRESULT.
      switch (Msg) {
        case WM_INITDIALOG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC: return r;
        default: return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
      }
    }
  }
  auto* st = dialog_state(hDlg);
  switch (Msg) {
    case WM_CLOSE: {
      // Closing is turned into a posted Cancel command, so the procedure decides what happens. A
      // disabled Cancel button blocks it, and a dialog without one still gets the command with a
      // null handle.
      HWND cancel = GetDlgItem(hDlg, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hDlg, &rc);
      HBRUSH b = CreateSolidBrush(RGB(0xF0, 0xF0, 0xF0));
      FillRect((HDC)wParam, &rc, b);
      DeleteObject(b);
      return 1;
    }
    case WM_PAINT: {
      // Draws nothing, but the pair validates the update region; without it WM_PAINT would keep
      // coming.
      PAINTSTRUCT ps;
      BeginPaint(hDlg, &ps);
      EndPaint(hDlg, &ps);
      return 0;
    }
    case WM_GETFONT: return st ? (LRESULT)st->font : 0;
    case DM_GETDEFID: return st ? MAKELONG(st->defid, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      if (st) st->defid = (int)wParam;
      return TRUE;
    case WM_NEXTDLGCTL: {
      // With a nonzero lParam, wParam is the control's handle; otherwise it is a flag, nonzero for
      // the previous tab stop.
      HWND to = lParam ? (HWND)wParam : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
      velk::ui::focus_control(to);
      return 0;
    }
    // Focus given to the dialog itself moves on to its first tab stop.
    case WM_SETFOCUS: velk::ui::focus_control(GetNextDlgTabItem(hDlg, nullptr, FALSE)); return 0;
    case WM_GETDLGCODE: return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL: return 0;
    default: return DefWindowProcW(hDlg, Msg, wParam, lParam);
  }
}

EXTERN_C HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                        DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  return velk::ui::create_dialog(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false);
}

EXTERN_C INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                        DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  HWND owner = hWndParent ? GetAncestor(hWndParent, GA_ROOT) : nullptr;
  HWND dlg = velk::ui::create_dialog(hInstance, lpTemplateName, owner, lpDialogFunc, dwInitParam, true);
  if (!dlg) return -1;
  // The owner is disabled only after creation has succeeded, so the -1 return above leaves it
  // untouched.
  bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner_enabled) EnableWindow(owner, FALSE);
  auto* st = dialog_state(dlg);
  // The procedure may already have called EndDialog during WM_INITDIALOG. The dialog is then never
  // shown, and modal_loop returns at its first test.
  if (!st->ended) {
    ShowWindow(dlg, SW_SHOW);
    VelkUiCallModalHook(dlg);
  }
  velk::ui::modal_loop(dlg, [&] { return dialog_state(dlg)->ended; });
  // Read before DestroyWindow, which frees the state. A dialog destroyed from elsewhere gives -1;
  // a loop ended by WM_QUIT gives whatever result is stored, 0 by default.
  INT_PTR result = IsWindow(dlg) ? dialog_state(dlg)->result : -1;
  if (owner_enabled) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

// Only records the result and hides the window. Destroying it is left to DialogBoxParamW, so this
// can be called from inside the dialog procedure.
EXTERN_C BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  auto* st = dialog_state(hDlg);
  if (!st) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  st->ended = true;
  st->result = nResult;
  ShowWindow(hDlg, SW_HIDE);
  // Wakes a modal loop waiting for a message.
  PostMessageW(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

// FALSE means the message is not for this dialog and the caller must dispatch it. On TRUE it has
// already been used or dispatched here and must not be dispatched again.
EXTERN_C BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  if (!lpMsg || !hDlg || !lpMsg->hwnd) return FALSE;
  if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
  HWND target = lpMsg->hwnd;
  if (lpMsg->message == WM_KEYDOWN) {
    // The focused control says which keys it wants. Each break below leaves the switch and sends
    // the key on to that control.
    LRESULT code = SendMessageW(target, WM_GETDLGCODE, lpMsg->wParam, (LPARAM)lpMsg);
    bool all = (code & DLGC_WANTALLKEYS) != 0;
    switch (lpMsg->wParam) {
      case VK_TAB:
        if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
        velk::ui::focus_control(GetNextDlgTabItem(hDlg, GetFocus(), GetKeyState(VK_SHIFT) < 0));
        return TRUE;
      case VK_RETURN:
        if (all) break;
        velk::ui::press_default(hDlg, GetFocus());
        return TRUE;
      case VK_ESCAPE: {
        if (all) break;
        HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        // A hidden or disabled Cancel button swallows Escape without sending a command.
        if (cancel && !velk::ui::usable(cancel)) return TRUE;
        SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
        return TRUE;
      }
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN: {
        if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
        bool back = lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP;
        HWND next = GetNextDlgGroupItem(hDlg, GetFocus(), back ? TRUE : FALSE);
        if (next) {
          SetFocus(next);
          // An auto radio button reached by the arrows is chosen.
          if ((SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) &&
              (GetWindowLongW(next, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(next, BM_CLICK, 0, 0);
        }
        return TRUE;
      }
      default: break;
    }
  }
  DispatchMessageW(lpMsg);
  return TRUE;
}

EXTERN_C BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
  auto* st = dialog_state(hDlg);
  if (!st || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Same arithmetic as in create_dialog, so results line up with the template's controls. With
  // units 6 and 13, a right of 50 becomes 75 and a bottom of 14 becomes 22.75, rounded to 23.
  lpRect->left = MulDiv(lpRect->left, st->base_x, 4);
  lpRect->right = MulDiv(lpRect->right, st->base_x, 4);
  lpRect->top = MulDiv(lpRect->top, st->base_y, 8);
  lpRect->bottom = MulDiv(lpRect->bottom, st->base_y, 8);
  return TRUE;
}

EXTERN_C LONG WINAPI GetDialogBaseUnits(void) {
  // Measured once, at the first call, and kept. The stock font is not deleted.
  static LONG units = [] {
    HFONT f = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    int cx, cy;
    velk::ui::base_units(f, &cx, &cy);
    return (LONG)MAKELONG(cx, cy);
  }();
  return units;
}

EXTERN_C HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  // Looks at direct children only, and the first match wins if an id occurs twice.
  for (HWND h = GetWindow(hDlg, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
    if ((int)GetWindowLongPtrW(h, GWLP_ID) == nIDDlgItem) return h;
  return nullptr;
}

EXTERN_C int WINAPI GetDlgCtrlID(HWND hWnd) { return (int)GetWindowLongPtrW(hWnd, GWLP_ID); }

EXTERN_C LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  return h ? SendMessageW(h, Msg, wParam, lParam) : 0;
}

EXTERN_C BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  return h ? SetWindowTextW(h, lpString) : FALSE;
}

EXTERN_C UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // Emptied before the lookup, so a missing control leaves an empty string rather than old
  // contents. GetDlgItemInt relies on this.
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND h = GetDlgItem(hDlg, nIDDlgItem);
  if (!h || !lpString || cchMax <= 0) return 0;
  return (UINT)SendMessageW(h, WM_GETTEXT, (WPARAM)cchMax, (LPARAM)lpString);
}

EXTERN_C BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // The same bits print differently by sign: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
  // otherwise.
  std::string s = bSigned ? std::to_string((int)uValue) : std::to_string(uValue);
  std::u16string w(s.begin(), s.end());
  return SetDlgItemTextW(hDlg, nIDDlgItem, w.c_str());
}

// Accepts spaces, a minus sign if signed, digits and trailing spaces. Anything else, or a value
// out of range, returns 0 with the flag FALSE, so only the flag tells a failure from a real 0.
EXTERN_C UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  WCHAR buf[64];
  GetDlgItemTextW(hDlg, nIDDlgItem, buf, 64);
  const WCHAR* p = buf;
  while (*p == u' ') ++p;
  bool neg = false;
  if (bSigned && *p == u'-') {
    neg = true;
    ++p;
  }
  if (*p < u'0' || *p > u'9') return 0;
  unsigned long long v = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    v = v * 10 + (unsigned)(*p - u'0');
    // Checked after each digit, so v cannot overflow its 64 bits. The signed limit is one above
    // the largest int to let -2147483648 through; the same number without a minus is refused
    // further down.
    if (v > (bSigned ? 0x80000000ULL : 0xFFFFFFFFULL)) return 0;
  }
  while (*p == u' ') ++p;
  if (*p) return 0;
  if (bSigned && !neg && v > 0x7FFFFFFFULL) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  // Negative values come back as their 32-bit pattern: "-5" returns 0xFFFFFFFB, which the caller
  // casts to int.
  return neg ? (UINT)(-(long long)v) : (UINT)v;
}

EXTERN_C BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND h = GetDlgItem(hDlg, nIDButton);
  if (!h) return FALSE;
  SendMessageW(h, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

EXTERN_C UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  return (UINT)SendDlgItemMessageW(hDlg, nIDButton, BM_GETCHECK, 0, 0);
}

EXTERN_C BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  // Ids in the range that have no control are skipped, since SendDlgItemMessageW does nothing for
  // them.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    SendDlgItemMessageW(hDlg, id, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

EXTERN_C HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  std::vector<HWND> all;
  velk::ui::flatten(hDlg, all);
  int n = (int)all.size();
  if (n == 0) return nullptr;
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (all[(size_t)i] == hCtl) at = i;
  int step = bPrevious ? -1 : 1;
  // Without a current control the start is chosen so that the first step lands on an end of the
  // list: from n - 1 forward to 0, or from 0 back to n - 1.
  int start = at >= 0 ? at : (bPrevious ? 0 : n - 1);
  for (int k = 1; k <= n; ++k) {
    // The second modulo brings negative remainders back into range: with n = 5, start 0 and one
    // step back, -1 % 5 is -1, and adding 5 gives 4. At k = n the search returns to the start
    // itself.
    HWND h = all[(size_t)(((start + step * k) % n + n) % n)];
    if ((GetWindowLongW(h, GWL_STYLE) & WS_TABSTOP) && velk::ui::usable(h)) return h;
  }
  return at >= 0 ? hCtl : nullptr;
}

EXTERN_C HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  std::vector<HWND> all;
  velk::ui::flatten(hDlg, all);
  int n = (int)all.size(), at = -1;
  for (int i = 0; i < n; ++i)
    if (all[(size_t)i] == hCtl) at = i;
  // A control that is not in the list has no group, so the search falls back to the tab order.
  if (at < 0) return GetNextDlgTabItem(hDlg, nullptr, bPrevious);
  // The group: from the item with WS_GROUP at or before the control to the
  // next one.
  int first = at;
  while (first > 0 && !(GetWindowLongW(all[(size_t)first], GWL_STYLE) & WS_GROUP)) --first;
  int last = at;
  while (last + 1 < n && !(GetWindowLongW(all[(size_t)last + 1], GWL_STYLE) & WS_GROUP)) ++last;
  int size = last - first + 1;
  for (int k = 1; k < size; ++k) {
    // Wraps inside the group only. For a group at 3 to 6 with the control at 3, one step back
    // gives (0 - 1) % 4 = -1, then 3, so index 6.
    int i = first + ((at - first + (bPrevious ? -k : k)) % size + size) % size;
    if (velk::ui::usable(all[(size_t)i])) return all[(size_t)i];
  }
  return hCtl;
}

// The high bit makes the SHORT negative, which is what the Tab handling tests for. Keys other than
// Shift and Control always read as up.
EXTERN_C SHORT WINAPI GetKeyState(int nVirtKey) {
  if (nVirtKey == VK_SHIFT && velk::ui::t_shift) return (SHORT)0x8000;
  if (nVirtKey == VK_CONTROL && velk::ui::t_control) return (SHORT)0x8000;
  return 0;
}

// ---------------------------------------------------------------------------
// Hooks and user input

EXTERN_C void WINAPI VelkUiSetModalHook(VELK_MODAL_HOOK hook, void* context) {
  auto& h = velk::ui::hooks();
  std::lock_guard<std::mutex> g(h.m);
  h.modal = hook;
  h.modal_context = context;
}

EXTERN_C BOOL WINAPI VelkUiCallModalHook(HWND hwnd) {
  VELK_MODAL_HOOK hook;
  void* ctx;
  {
    auto& h = velk::ui::hooks();
    std::lock_guard<std::mutex> g(h.m);
    // Copied under the lock but called after it is released, so a hook may set hooks or open
    // another dialog without deadlocking on the mutex.
    hook = h.modal;
    ctx = h.modal_context;
  }
  if (!hook) return FALSE;
  hook(hwnd, ctx);
  return TRUE;
}

EXTERN_C void WINAPI VelkUiSetMessageBoxHook(VELK_MESSAGEBOX_HOOK hook, void* context) {
  auto& h = velk::ui::hooks();
  std::lock_guard<std::mutex> g(h.m);
  h.box = hook;
  h.box_context = context;
}

namespace velk::ui {

namespace {

// Lives on the stack of show_box, with its address in the box's DWLP_USER slot. An answer of 0
// means that nothing has been chosen yet.
struct BoxRun {
  int answer = 0;
};

INT_PTR CALLBACK box_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg != WM_COMMAND || HIWORD(wp) != BN_CLICKED) return FALSE;
  auto* run = reinterpret_cast<BoxRun*>(GetWindowLongPtrW(dlg, DWLP_USER));
  // The button must exist in the box. Escape sends IDCANCEL even to a Yes/No box, where it is
  // ignored and the box stays open.
  if (run && LOWORD(wp) >= IDOK && LOWORD(wp) <= IDNO && GetDlgItem(dlg, LOWORD(wp))) run->answer = LOWORD(wp);
  return TRUE;
}

// A real box on the display: the text over a row of buttons, modal on its
// owner until one is pressed.
int show_box(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  struct Choice {
    const char16_t* label;
    int id;
  };
  std::vector<Choice> buttons;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{u"OK", IDOK}, {u"Cancel", IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{u"&Abort", IDABORT}, {u"&Retry", IDRETRY}, {u"&Ignore", IDIGNORE}}; break;
    case MB_YESNOCANCEL: buttons = {{u"&Yes", IDYES}, {u"&No", IDNO}, {u"Cancel", IDCANCEL}}; break;
    case MB_YESNO: buttons = {{u"&Yes", IDYES}, {u"&No", IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{u"&Retry", IDRETRY}, {u"Cancel", IDCANCEL}}; break;
    default: buttons = {{u"OK", IDOK}}; break;
  }
  HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT tr{0, 0, 360, 0};
  // DT_CALCRECT only measures: it wraps the text at 360 pixels and writes the needed size into tr.
  DrawTextW(dc, text.c_str(), (int)text.size(), &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  const int bw = 75, bh = 23, gap = 6, margin = 12;
  // There is one gap fewer than there are buttons: two give 2 * 81 - 6 = 156. The height below
  // counts three margins: above the text, between text and buttons, and under the buttons.
  int row = (int)buttons.size() * (bw + gap) - gap;
  int w = std::max<int>(row, (int)tr.right) + 2 * margin, h = (int)tr.bottom + bh + 3 * margin;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, &area);
  int x = std::max<int>(0, (area.left + area.right - w) / 2), y = std::max<int>(0, (area.top + area.bottom - h) / 2);
  HWND box = CreateWindowExW(0, u"#32770", caption.c_str(), WS_POPUP | WS_CAPTION, x, y, w, h, owner, nullptr,
                             nullptr, nullptr);
  if (!box) return 0;
  BoxRun run;
  SetWindowLongPtrW(box, DWLP_USER, (LONG_PTR)&run);
  SetWindowLongPtrW(box, DWLP_DLGPROC, (LONG_PTR)&box_proc);
  HWND label = CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin,
                               margin, tr.right, tr.bottom, box, (HMENU)(LONG_PTR)0xFFFF, nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, (WPARAM)font, 0);
  int bx = (w - row) / 2, by = h - margin - bh;
  HWND first = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND b = CreateWindowExW(0, u"Button", buttons[i].label, style, bx, by, bw, bh, box,
                             (HMENU)(LONG_PTR)buttons[i].id, nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, (WPARAM)font, 0);
    if (!first) first = b;
    bx += bw + gap;
  }
  SendMessageW(box, DM_SETDEFID, (WPARAM)buttons[0].id, 0);
  // Escape answers Cancel where the box has one.
  run_modal_window(box, owner, first, [&] { return run.answer != 0; });
  // Still 0 if the loop ended without a choice, for example through WM_QUIT.
  return run.answer;
}

}  // namespace

}  // namespace velk::ui

// An installed hook answers first, then a real box if X11 is active, and otherwise a fixed choice
// by button type, so the call does not block without a display.
EXTERN_C int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  VELK_MESSAGEBOX_HOOK hook;
  void* ctx;
  {
    auto& h = velk::ui::hooks();
    std::lock_guard<std::mutex> g(h.m);
    hook = h.box;
    ctx = h.box_context;
  }
  if (hook) return hook(hWnd, lpText ? lpText : u"", lpCaption ? lpCaption : u"Error", uType, ctx);
  if (velk::ui::x11_active()) {
    // Exceptions, such as a failed allocation, are turned into the result 0 and do not escape
    // through the C interface.
    try {
      return velk::ui::show_box(hWnd, lpText ? lpText : u"", lpCaption ? lpCaption : u"Error", uType);
    } catch (...) {
      return 0;
    }
  }
  switch (uType & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

// Takes x and y in the client area of `top`. Returns the window that got the message, or null if
// it was not delivered.
EXTERN_C HWND WINAPI VelkUiMouse(HWND top, UINT msg, int x, int y, WPARAM keys) {
  if (!IsWindow(top)) return nullptr;
  POINT screen{x, y};
  ClientToScreen(top, &screen);
  // A capturing window gets the message wherever the pointer is, without the search or the visible
  // and enabled checks below.
  HWND target = GetCapture();
  if (!target) {
    // Down to the deepest visible window under the point.
    if (!IsWindowVisible(top)) return nullptr;
    target = top;
    POINT pt{x, y};
    for (int depth = 0; depth < 64; ++depth) {
      HWND c = ChildWindowFromPoint(target, pt);
      if (!c || c == target) break;
      RECT r;
      GetWindowRect(c, &r);
      RECT pr;
      GetWindowRect(target, &pr);
      // Moves the point into the child's coordinates by the distance between the two window
      // corners: (50, 40) with a child offset by (20, 10) becomes (30, 30).
      pt.x -= r.left - pr.left;
      pt.y -= r.top - pr.top;
      target = c;
    }
    // A disabled window, or one inside a disabled window, ignores the user.
    for (HWND w = target; w; w = (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
      if (!IsWindowEnabled(w)) return nullptr;
  }
  POINT local = screen;
  ScreenToClient(target, &local);
  // Wheel messages carry screen coordinates; other mouse messages carry those of the target's
  // client area.
  LPARAM lp = msg == WM_MOUSEWHEEL ? MAKELPARAM(screen.x, screen.y) : MAKELPARAM(local.x, local.y);
  SendMessageW(target, msg, keys, lp);
  return target;
}

EXTERN_C BOOL WINAPI VelkUiKey(UINT msg, WPARAM key, BOOL shift) { return VelkUiKeyEx(msg, key, shift, FALSE); }

EXTERN_C BOOL WINAPI VelkUiKeyEx(UINT msg, WPARAM key, BOOL shift, BOOL control) {
  HWND focus = GetFocus();
  if (!focus || !IsWindowEnabled(focus) || !IsWindowVisible(focus)) return FALSE;
  velk::ui::t_shift = shift != FALSE;
  velk::ui::t_control = control != FALSE;
  MSG m{};
  m.hwnd = focus;
  m.message = msg;
  m.wParam = key;
  // A key press carries a repeat count of 1. A release also sets the top two bits, for a key that
  // was down and is now going up.
  m.lParam = msg == WM_KEYUP ? (LPARAM)0xC0000001 : 1;
  m.time = GetTickCount();
  // The outermost dialog is used so that Tab can leave an embedded page and reach the controls
  // around it.
  HWND dlg = velk::ui::outer_dialog(focus);
  if (dlg)
    IsDialogMessageW(dlg, &m);
  else
    DispatchMessageW(&m);
  // Delivery is synchronous, so the handlers have already seen the modifiers when they are cleared
  // here.
  velk::ui::t_shift = false;
  velk::ui::t_control = false;
  return TRUE;
}
