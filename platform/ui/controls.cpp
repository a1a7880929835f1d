// The standard controls: static, button, edit, combo box, list box and
// scroll bar. Each keeps its state in an object of its own, touched only on
// its window's thread, and tells its parent what the user did.
#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/text.h"
#include "ui/control_base.h"
#include "ui/controls.h"

namespace velk::ui {

// ---------------------------------------------------------------------------
// Shared

std::u16string Control::Text() const {
  // The text is not held by the control object: DefWindowProcW keeps it for the window, and this
  // reads it back. The buffer gets one place more than the length because GetWindowTextW counts
  // the terminating null in the size it is given.
  int n = GetWindowTextLengthW(m_hwnd);
  std::u16string s((size_t)n + 1, u'\0');
  n = GetWindowTextW(m_hwnd, s.data(), n + 1);
  // The second call reports what it really copied, which may be less than the length asked for
  // first; cutting to that count also drops the terminator. An empty window yields an empty
  // string.
  s.resize((size_t)std::max(0, n));
  return s;
}

// SendMessageW returns once the parent has handled the notification, and the parent may query or
// change this control meanwhile. Callers therefore bring their own state up to date before calling
// this.
void Control::Command(int code) const {
  HWND p = Parent();
  if (p) SendMessageW(p, WM_COMMAND, MAKEWPARAM(Id(), code), (LPARAM)m_hwnd);
}

LRESULT Control::Notify(UINT code) const {
  HWND p = Parent();
  if (!p) return 0;
  // The header can live on the stack because the send is synchronous. The parent's answer goes
  // back to the caller, with 0 standing in when there is no parent.
  NMHDR nm{m_hwnd, (UINT_PTR)Id(), code};
  return SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm);
}

// The position travels in the high word, so the parent receives just its low 16 bits: 70000
// arrives as 4464. While a thumb is dragged, SBM_GETSCROLLINFO with SIF_TRACKPOS gives the full
// value.
void Control::ScrollReport(bool vertical, int code, int pos) const {
  HWND p = Parent();
  if (p) SendMessageW(p, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), (LPARAM)m_hwnd);
}

// One set of codes serves both directions, since SB_LINELEFT and its kin have the same values as
// SB_LINEUP and its kin. The miss is -1 rather than 0 because SB_LINEUP is 0; callers test for >=
// 0.
int scroll_code_for_key(WPARAM vk) {
  switch (vk) {
    case VK_UP:
    case VK_LEFT: return SB_LINEUP;
    case VK_DOWN:
    case VK_RIGHT: return SB_LINEDOWN;
    case VK_PRIOR: return SB_PAGEUP;
    case VK_NEXT: return SB_PAGEDOWN;
    case VK_HOME: return SB_TOP;
    case VK_END: return SB_BOTTOM;
    default: return -1;
  }
}

// Without a font of its own the control draws with the stock GUI font, which must not be deleted.
// WM_GETFONT still answers null in that case, as it returns m_font itself.
HFONT Control::Font() const { return m_font ? m_font : (HFONT)GetStockObject(DEFAULT_GUI_FONT); }

// The common end of the message path: the control classes below handle their own messages and pass
// the rest here, and what is left goes to DefWindowProcW, which also stores the window text.
LRESULT Control::Proc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETFONT:
      // The handle is kept as passed, so the font has to outlive its use by the control. The low
      // word of lp says whether to repaint at once.
      m_font = (HFONT)wp;
      if (LOWORD(lp)) Redraw();
      return 0;
    case WM_GETFONT: return (LRESULT)m_font;
    case WM_ENABLE: Redraw(); return 0;
    // Claiming the background as erased avoids a flash before WM_PAINT. In return each Paint has
    // to cover the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hwnd, &ps);
      if (dc) {
        RECT rc;
        GetClientRect(m_hwnd, &rc);
        // Font and transparent mode are set before Paint, so its text measurements use the same
        // font as its drawing. The old font goes back before EndPaint releases the context.
        HGDIOBJ old = SelectObject(dc, Font());
        SetBkMode(dc, TRANSPARENT);
        Paint(dc, rc);
        SelectObject(dc, old);
        EndPaint(m_hwnd, &ps);
      }
      return 0;
    }
    default: return DefWindowProcW(m_hwnd, msg, wp, lp);
  }
}

// FillRect leaves out the right and bottom edges, and the line, frame and edge helpers count on
// that. The brush lives for this one call, so callers have nothing to free.
void fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

namespace {

// x1 is excluded: from 0 to 3 at y 5 paints pixels 0, 1 and 2 of row 5.
void hline(HDC dc, int x0, int x1, int y, COLORREF c) { fill(dc, RECT{x0, y, x1, y + 1}, c); }
void vline(HDC dc, int x, int y0, int y1, COLORREF c) { fill(dc, RECT{x, y0, x + 1, y1}, c); }

}  // namespace

// Draws a border two pixels thick and leaves the inside alone. The top and left lines stop one
// pixel short, so the shared corners take the bottom and right colour: in a 10 by 10 box the outer
// top line covers x 0 to 8, and the right line owns column 9 from y 0. Sunken swaps light and
// dark.
void edge(HDC dc, const RECT& r, bool raised) {
  COLORREF outer_tl = raised ? kWhite : kShadow, outer_br = raised ? kDark : kWhite;
  COLORREF inner_tl = raised ? kFace : kDark, inner_br = raised ? kShadow : kFace;
  hline(dc, r.left, r.right - 1, r.top, outer_tl);
  vline(dc, r.left, r.top, r.bottom - 1, outer_tl);
  hline(dc, r.left, r.right, r.bottom - 1, outer_br);
  vline(dc, r.right - 1, r.top, r.bottom, outer_br);
  hline(dc, r.left + 1, r.right - 2, r.top + 1, inner_tl);
  vline(dc, r.left + 1, r.top + 1, r.bottom - 2, inner_tl);
  hline(dc, r.left + 1, r.right - 1, r.bottom - 2, inner_br);
  vline(dc, r.right - 2, r.top + 1, r.bottom - 1, inner_br);
}

// One pixel on each side, drawn inside r; the interior stays as it was, so callers fill first if
// they need a background.
void frame(HDC dc, const RECT& r, COLORREF c) {
  hline(dc, r.left, r.right, r.top, c);
  hline(dc, r.left, r.right, r.bottom - 1, c);
  vline(dc, r.left, r.top, r.bottom, c);
  vline(dc, r.right - 1, r.top, r.bottom, c);
}

// The rectangle is taken by value because DrawTextW wants a writable one.
void text(HDC dc, const std::u16string& s, RECT r, UINT format, COLORREF c) {
  // Mnemonic marks are not drawn: "&&" stands for "&".
  std::u16string shown;
  for (size_t i = 0; i < s.size(); ++i) {
    // Skips a mark and copies whatever follows it, so "&Open" shows as "Open" and "A&&B" as "A&B".
    // An ampersand at the very end has nothing after it and is kept.
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    shown.push_back(s[i]);
  }
  if (shown.empty()) return;
  SetTextColor(dc, c);
  // The marks are already resolved, so DT_NOPREFIX stops DrawTextW from reading a remaining "&" as
  // another mnemonic.
  DrawTextW(dc, shown.c_str(), (int)shown.size(), &r, format | DT_NOPREFIX);
}

// Both sides are folded to lower case and compared by UTF-16 code unit, not by the rules of a
// language. "Apple" and "apple" compare as 0, which Items::Add relies on to place equals side by
// side.
int compare_items(const std::u16string& a, const std::u16string& b) {
  std::u16string la = velk::lower(a), lb = velk::lower(b);
  return la < lb ? -1 : la > lb ? 1 : 0;
}

bool starts_with_nocase(const std::u16string& item, const std::u16string& prefix) {
  // The length test comes first so that a short item cannot match a longer prefix. An empty prefix
  // matches any item.
  return item.size() >= prefix.size() && velk::lower(item.substr(0, prefix.size())) == velk::lower(prefix);
}

bool equal_nocase(const std::u16string& a, const std::u16string& b) { return velk::lower(a) == velk::lower(b); }

// Returns the length without the terminator, and with a null buffer returns just that. No capacity
// is passed in, so the caller must provide size() + 1 characters; LB_GETTEXTLEN and
// CB_GETLBTEXTLEN give the size to plan for.
LRESULT copy_text(const std::u16string& s, LPARAM out) {
  if (out) {
    std::copy(s.begin(), s.end(), reinterpret_cast<WCHAR*>(out));
    reinterpret_cast<WCHAR*>(out)[s.size()] = 0;
  }
  return (LRESULT)s.size();
}

namespace {

// Line height of a control's font.
int line_height(HFONT font) {
  // Metrics belong to the font selected in a device context, so the screen's is borrowed, and its
  // old font is put back before release.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The floor of 8 also covers metrics that could not be read, since tm starts at zero. Row
  // heights are built on this value and used as divisors, so it must stay positive.
  return std::max<int>(8, (int)tm.tmHeight);
}

// ---------------------------------------------------------------------------
// Static

class Static : public Control {
 public:
  Static(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_SETTEXT: {
        // The new text has to be stored before Redraw, because Paint fetches it again through
        // Text().
        LRESULT r = DefWindowProcW(m_hwnd, msg, wp, lp);
        Redraw();
        return r;
      }
      case STM_SETIMAGE: {
        // The previous handle is returned and not destroyed, so the caller can free it. The same
        // holds for STM_SETICON, where the handle comes in wp instead of lp.
        HANDLE old = m_image;
        m_image = (HANDLE)lp;
        m_image_type = (int)wp;
        Redraw();
        return (LRESULT)old;
      }
      case STM_GETIMAGE: return (LRESULT)m_image;
      case STM_SETICON: {
        HANDLE old = m_image;
        m_image = (HANDLE)wp;
        m_image_type = IMAGE_ICON;
        Redraw();
        return (LRESULT)old;
      }
      // Bitmaps and icons share one field, so the stored type decides whether there is an icon to
      // report.
      case STM_GETICON: return m_image_type == IMAGE_ICON ? (LRESULT)m_image : 0;
      case WM_GETDLGCODE: return DLGC_STATIC;
      case WM_LBUTTONDOWN:
        // The parent hears of clicks only if the control asked for it with SS_NOTIFY; otherwise
        // the click is swallowed.
        if (Style() & SS_NOTIFY) Command(STN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (Style() & SS_NOTIFY) Command(STN_DBLCLK);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  void Paint(HDC dc, const RECT& rc) override {
    // The kind is a number within the masked bits, not a set of flags, so it is compared as a
    // whole. The plain shapes return early and show no text.
    DWORD type = Style() & SS_TYPEMASK;
    switch (type) {
      case SS_BLACKRECT: fill(dc, rc, kBlack); return;
      case SS_GRAYRECT: fill(dc, rc, kShadow); return;
      case SS_WHITERECT: fill(dc, rc, kWhite); return;
      case SS_BLACKFRAME: fill(dc, rc, kFace); frame(dc, rc, kBlack); return;
      case SS_ETCHEDHORZ:
        fill(dc, rc, kFace);
        // A shadow row directly above a white row reads as a groove, two pixels high in all.
        fill(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, kShadow);
        fill(dc, RECT{rc.left, rc.top + 1, rc.right, rc.top + 2}, kWhite);
        return;
      case SS_ETCHEDFRAME: fill(dc, rc, kFace); edge(dc, rc, false); return;
      default: break;
    }
    fill(dc, rc, kFace);
    if ((type == SS_BITMAP || type == SS_ICON) && m_image) {
      if (m_image_type == IMAGE_BITMAP) {
        // The bitmap is copied at its own size to the top left corner, unscaled. It is selected
        // out again before the memory context is deleted, because a bitmap can be selected into
        // just one context at a time.
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, m_image);
        BITMAP bm{};
        GetObjectW(m_image, sizeof bm, &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      return;
    }
    UINT fmt = DT_WORDBREAK;
    if (type == SS_CENTER) fmt |= DT_CENTER;
    if (type == SS_RIGHT) fmt |= DT_RIGHT;
    if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) fmt = DT_SINGLELINE;
    // DT_VCENTER works only together with DT_SINGLELINE, so word wrapping has to go when the text
    // is centred vertically.
    if (Style() & SS_CENTERIMAGE) fmt = (fmt & ~(UINT)DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    if (Style() & SS_SUNKEN) edge(dc, rc, false);
    text(dc, Text(), rc, fmt, Enabled() ? kBlack : kGrayText);
  }

  HANDLE m_image = nullptr;
  int m_image_type = IMAGE_BITMAP;
};

// ---------------------------------------------------------------------------
// Button

class Button : public Control {
 public:
  Button(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    // Read afresh for each message, as BM_SETSTYLE can turn one kind of button into another during
    // its life.
    DWORD type = Style() & BS_TYPEMASK;
    switch (msg) {
      case WM_GETDLGCODE:
        // Dialog code uses these answers to find the default button and the radio buttons, and
        // Click() below uses them to recognise the radio buttons among its siblings.
        switch (type) {
          case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
          case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
          case BS_RADIOBUTTON:
          case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
          case BS_GROUPBOX: return DLGC_STATIC;
          default: return DLGC_BUTTON;
        }
      case BM_GETCHECK: return Checkable() ? m_check : BST_UNCHECKED;
      case BM_SETCHECK: {
        if (!Checkable()) return 0;
        UINT v = (UINT)wp;
        // The check value is brought into range here: 2 on a two-state button becomes checked, and
        // anything above 2 becomes unchecked.
        if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
        if (v > BST_INDETERMINATE) v = BST_UNCHECKED;
        if (m_check != v) {
          m_check = v;
          Redraw();
        }
        // A checked radio button is the group's tab stop.
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
          // Runs even if the check did not change, so the style always agrees with it afterwards.
          // Taking WS_TABSTOP from unchecked radio buttons makes Tab stop at the chosen one rather
          // than at each in turn.
          DWORD st = Style();
          SetWindowLongW(m_hwnd, GWL_STYLE, (LONG)(v == BST_CHECKED ? st | WS_TABSTOP : st & ~(DWORD)WS_TABSTOP));
        }
        return 0;
      }
      // The check state fills the low two bits, with pushed and focus added as flags above it:
      // checked and focused gives 1 | 8 = 9.
      case BM_GETSTATE: return m_check | (m_pushed ? BST_PUSHED : 0) | (Focused() ? BST_FOCUS : 0);
      case BM_SETSTATE:
        m_pushed = wp != 0;
        Redraw();
        return 0;
      case BM_SETSTYLE:
        // The low 16 bits are the button's own styles and are replaced as a whole; the general
        // window styles above them are kept.
        SetWindowLongW(m_hwnd, GWL_STYLE, (LONG)((Style() & ~(DWORD)0xFFFF) | (DWORD)(wp & 0xFFFF)));
        if (LOWORD(lp)) Redraw();
        return 0;
      case BM_CLICK:
        // A sent BM_CLICK does not pass through the input system, which would have held back
        // clicks on a disabled window, so the state is checked here.
        if (!Enabled() || type == BS_GROUPBOX) return 0;
        Click();
        return 0;
      case BM_SETIMAGE: {
        if (wp != IMAGE_BITMAP) return 0;
        HANDLE prev = m_image;
        m_image = (HANDLE)lp;
        Redraw();
        return (LRESULT)prev;
      }
      case BM_GETIMAGE: return wp == IMAGE_BITMAP ? (LRESULT)m_image : 0;
      case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(m_hwnd, msg, wp, lp);
        Redraw();
        return r;
      }
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        if (type == BS_GROUPBOX) return 0;
        // For these buttons the second press is a report of its own and starts no tracking, so the
        // release that follows finds m_tracking false and does nothing. Other buttons treat it as
        // a normal press, so fast clicking counts each time.
        if (msg == WM_LBUTTONDBLCLK &&
            (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON || (Style() & BS_NOTIFY))) {
          Command(BN_DOUBLECLICKED);
          return 0;
        }
        // Focus and capture come before the flags, because the messages they cause run through
        // this same procedure, and WM_CAPTURECHANGED clears both flags.
        SetFocus(m_hwnd);
        SetCapture(m_hwnd);
        m_pushed = true;
        m_tracking = true;
        Redraw();
        return 0;
      case WM_MOUSEMOVE:
        if (m_tracking) {
          RECT rc;
          GetClientRect(m_hwnd, &rc);
          // With the capture held, moves outside the window arrive too and may have negative
          // coordinates, which the signed macros keep. Sliding off lifts the button and sliding
          // back presses it again.
          bool in = PtInRect(&rc, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) != FALSE;
          if (in != m_pushed) {
            m_pushed = in;
            Redraw();
          }
        }
        return 0;
      case WM_LBUTTONUP: {
        if (!m_tracking) return 0;
        // ReleaseCapture sends WM_CAPTURECHANGED to this window, which clears the press, so the
        // outcome is saved in `clicked` beforehand. Click() comes last because the parent may do
        // anything in response.
        m_tracking = false;
        bool clicked = m_pushed;
        m_pushed = false;
        ReleaseCapture();
        Redraw();
        if (clicked) Click();
        return 0;
      }
      case WM_CAPTURECHANGED:
        // Losing the capture to another window abandons the press without a click.
        m_tracking = false;
        if (m_pushed) {
          m_pushed = false;
          Redraw();
        }
        return 0;
      case WM_KEYDOWN:
        if (wp == VK_SPACE && type != BS_GROUPBOX) {
          // Auto-repeat of the space key merely sets the same flags again; the click comes once,
          // on release.
          m_pushed = true;
          m_space = true;
          Redraw();
        }
        return 0;
      case WM_KEYUP:
        // Counts only if the space key went down here, so a key pressed in another control and
        // released in this one does not click.
        if (wp == VK_SPACE && m_space) {
          m_space = false;
          m_pushed = false;
          Redraw();
          Click();
        }
        return 0;
      case WM_SETFOCUS:
        Redraw();
        if (Style() & BS_NOTIFY) Command(BN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        m_space = false;
        // A press by keyboard ends with the focus. A press by mouse is left alone, since the
        // capture and not the focus decides its end.
        if (m_pushed && !m_tracking) m_pushed = false;
        Redraw();
        if (Style() & BS_NOTIFY) Command(BN_KILLFOCUS);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  bool Checkable() const {
    DWORD t = Style() & BS_TYPEMASK;
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON ||
           t == BS_3STATE || t == BS_AUTO3STATE;
  }

  // The user's click: auto kinds change their check first, then the parent
  // hears BN_CLICKED.
  void Click() {
    DWORD type = Style() & BS_TYPEMASK;
    // The button sends itself BM_SETCHECK instead of setting m_check, so the range check, the
    // repaint and the radio tab stop are handled in one place. Any non-zero check goes to
    // unchecked.
    if (type == BS_AUTOCHECKBOX) SendMessageW(m_hwnd, BM_SETCHECK, m_check ? BST_UNCHECKED : BST_CHECKED, 0);
    // Steps through unchecked, checked and indeterminate: 0, 1, 2, then 0 again.
    if (type == BS_AUTO3STATE) SendMessageW(m_hwnd, BM_SETCHECK, (m_check + 1) % 3, 0);
    if (type == BS_AUTORADIOBUTTON) {
      HWND parent = Parent();
      SendMessageW(m_hwnd, BM_SETCHECK, BST_CHECKED, 0);
      // Every other radio button of the group is cleared.
      if (parent) {
        // Walks back to the nearest sibling with WS_GROUP, this button included, or to the very
        // first sibling if none has it. With A (group), B, C, D (group), a click on C starts the
        // clearing at A.
        HWND first = m_hwnd;
        for (HWND h = m_hwnd; h;) {
          if (GetWindowLongW(h, GWL_STYLE) & WS_GROUP) {
            first = h;
            break;
          }
          HWND prev = GetWindow(h, GW_HWNDPREV);
          if (!prev) {
            first = h;
            break;
          }
          h = prev;
        }
        for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
          // The next WS_GROUP starts another group and ends the loop. The first window is exempt
          // because it normally carries that style itself. In the example above, D and what
          // follows keep their state.
          if (h != first && (GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
          // The siblings may be of any class, so each is asked whether it is a radio button;
          // labels and edits in the group are passed over.
          if (h != m_hwnd && (SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
            SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
        }
      }
    }
    // Sent after the checks are settled, so a parent that reads BM_GETCHECK on BN_CLICKED sees the
    // new state.
    Command(BN_CLICKED);
  }

  void Paint(HDC dc, const RECT& rc) override {
    DWORD type = Style() & BS_TYPEMASK;
    COLORREF ink = Enabled() ? kBlack : kGrayText;
    fill(dc, rc, kFace);
    std::u16string t = Text();
    if (type == BS_GROUPBOX) {
      int h = line_height(Font());
      // The frame begins half a line down so that the caption sits across its top border: with a
      // line height of 16 it starts at y 8.
      RECT box{rc.left, rc.top + h / 2, rc.right, rc.bottom};
      frame(dc, box, kShadow);
      // A white frame shifted by one pixel, then the shadow frame redrawn one pixel smaller, leave
      // a dark line with a light one beside it, which looks engraved.
      frame(dc, RECT{box.left + 1, box.top + 1, box.right, box.bottom}, kWhite);
      frame(dc, RECT{box.left, box.top, box.right - 1, box.bottom - 1}, kShadow);
      if (!t.empty()) {
        SIZE sz{};
        GetTextExtentPoint32W(dc, t.c_str(), (int)t.size(), &sz);
        // Clears a gap in the border for the caption, with two pixels to spare on either side: the
        // text starts at 8 and the gap runs from 6 to 10 plus the text width.
        fill(dc, RECT{rc.left + 6, rc.top, rc.left + 10 + sz.cx, rc.top + h}, kFace);
        text(dc, t, RECT{rc.left + 8, rc.top, rc.right, rc.top + h}, DT_SINGLELINE, ink);
      }
      return;
    }
    if (Checkable()) {
      int box = 13;
      // Centres the box vertically: in a button 21 pixels high, (21 - 13) / 2 puts it at y 4.
      int y = (rc.bottom - rc.top - box) / 2;
      RECT b{rc.left, y, rc.left + box, y + box};
      bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
      if (radio) {
        HBRUSH br = CreateSolidBrush(m_pushed ? kFace : kWhite);
        HPEN pen = CreatePen(0, 1, kDark);
        // The old brush and pen are kept so they can be selected back before the new ones are
        // deleted; an object still selected in a context must not be deleted.
        HGDIOBJ ob = SelectObject(dc, br), op = SelectObject(dc, pen);
        Ellipse(dc, b.left, b.top, b.right, b.bottom);
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(br);
        DeleteObject(pen);
        if (m_check == BST_CHECKED) fill(dc, RECT{b.left + 4, b.top + 4, b.right - 4, b.bottom - 4}, ink);
      } else {
        fill(dc, b, m_pushed ? kFace : kWhite);
        edge(dc, b, false);
        if (m_check == BST_CHECKED) {
          for (int i = 0; i < 7; ++i) {
            // The tick takes seven columns of three pixels. Its centre goes down through 6, 7, 8
            // and then up through 7, 6, 5, 4.
            int x = b.left + 3 + i, yy = b.top + (i < 3 ? 6 + i : 10 - i);
            fill(dc, RECT{x, yy - 1, x + 1, yy + 2}, ink);
          }
        } else if (m_check == BST_INDETERMINATE) {
          fill(dc, RECT{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}, kShadow);
        }
      }
      text(dc, t, RECT{rc.left + box + 4, rc.top, rc.right, rc.bottom}, DT_SINGLELINE | DT_VCENTER, ink);
      if (Focused()) frame(dc, RECT{rc.left + box + 2, rc.top, rc.right, rc.bottom}, kShadow);
      return;
    }
    // Push buttons.
    RECT b = rc;
    if (type == BS_DEFPUSHBUTTON) {
      frame(dc, b, kBlack);
      // The black frame marks the default button and costs one pixel on each side, so the rest is
      // drawn inside it.
      InflateRect(&b, -1, -1);
    }
    edge(dc, b, !m_pushed);
    RECT tr = b;
    // Moving the label with the sunken edge gives the impression of being pressed in. Only tr
    // moves; the edge and the focus frame keep to b.
    if (m_pushed) OffsetRect(&tr, 1, 1);
    if ((Style() & BS_BITMAP) && m_image)
      PaintImage(dc, tr);
    else
      text(dc, t, tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER, ink);
    if (Focused()) {
      RECT f = b;
      InflateRect(&f, -4, -4);
      frame(dc, f, kDark);
    }
  }

  // A BS_BITMAP button's image, centred; light grey (192, 192, 192) is
  // see-through, and a disabled button shows the rest in grey.
  void PaintImage(HDC dc, const RECT& rc) {
    BITMAP bm{};
    // Also leaves if the handle is not a bitmap, in which case its size would be unknown.
    if (!GetObjectW(m_image, sizeof bm, &bm)) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, m_image);
    // Centring adds both edges before halving: for a button from 2 to 42 and a bitmap 16 wide, (2
    // + 42 - 16) / 2 = 14.
    int x0 = (rc.left + rc.right - bm.bmWidth) / 2, y0 = (rc.top + rc.bottom - bm.bmHeight) / 2;
    bool on = Enabled();
    // Works pixel by pixel to leave out the see-through colour, so the cost grows with the
    // bitmap's area on every repaint.
    for (int y = 0; y < bm.bmHeight; ++y)
      for (int x = 0; x < bm.bmWidth; ++x) {
        COLORREF c = GetPixel(mem, x, y);
        if (c != RGB(0xC0, 0xC0, 0xC0)) SetPixel(dc, x0 + x, y0 + y, on ? c : kGrayText);
      }
    SelectObject(mem, old);
    DeleteDC(mem);
  }

  HANDLE m_image = nullptr;
  UINT m_check = BST_UNCHECKED;
  // m_pushed is how the button looks. m_tracking means a mouse press began here and the release is
  // awaited, and m_space is the same for the space key. While tracking, m_pushed drops whenever
  // the pointer leaves the button.
  bool m_pushed = false;
  bool m_tracking = false;
  bool m_space = false;
};

// ---------------------------------------------------------------------------
// Edit

constexpr size_t kEditDefaultLimit = 32767;
// Stands for "no particular limit": edits and combo boxes take it when a program sets a limit of
// zero.
constexpr size_t kEditMaxLimit = 0x7FFFFFFE;

class Edit : public Control {
 public:
  Edit(HWND h, const CREATESTRUCTW* cs) : Control(h) {
    // A password edit created without a character of its own masks with an asterisk from the
    // start.
    if (cs && (cs->style & ES_PASSWORD)) m_password = u'*';
  }
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: {
        // A multi-line edit that wants Enter takes it; Tab and Escape stay
        // the dialog's.
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        // lp may carry the message being asked about, or be null for a general question. A null is
        // answered as if Enter were meant.
        auto* m = reinterpret_cast<const MSG*>(lp);
        bool enter = !m || (m->message == WM_KEYDOWN && m->wParam == VK_RETURN);
        if ((Style() & ES_MULTILINE) && (Style() & ES_WANTRETURN) && enter) code |= DLGC_WANTALLKEYS;
        return code;
      }
      case WM_SETTEXT: {
        DefWindowProcW(m_hwnd, msg, wp, lp);
        // Old offsets could lie beyond the new text, so the selection goes back to the start. Text
        // set this way counts as unmodified and is not cut to m_limit.
        m_start = m_end = 0;
        m_modified = false;
        Redraw();
        // A multi-line edit does not report text set by its program.
        if (!(Style() & ES_MULTILINE)) {
          Command(EN_UPDATE);
          Command(EN_CHANGE);
        }
        return TRUE;
      }
      case WM_CHAR: return Char((WCHAR)wp);
      case WM_KEYDOWN: return Key(wp);
      case WM_LBUTTONDOWN:
        SetFocus(m_hwnd);
        m_start = m_end = Text().size();
        Redraw();
        return 0;
      case WM_LBUTTONDBLCLK:
        m_start = 0;
        m_end = Text().size();
        Redraw();
        return 0;
      case WM_SETFOCUS:
        Redraw();
        Command(EN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        Redraw();
        Command(EN_KILLFOCUS);
        return 0;
      case EM_GETSEL: {
        if (wp) *reinterpret_cast<DWORD*>(wp) = (DWORD)m_start;
        if (lp) *reinterpret_cast<DWORD*>(lp) = (DWORD)m_end;
        // The return value has 16 bits for each end, so both are capped at 65535. The two
        // pointers, where given, receive the full offsets.
        return MAKELONG(std::min<size_t>(m_start, 0xFFFF), std::min<size_t>(m_end, 0xFFFF));
      }
      case EM_SETSEL: {
        size_t n = Text().size();
        // The casts through int let -1 come out negative whatever the width of WPARAM. A negative
        // start collapses the selection to its end and a negative end means the end of the text,
        // so 0 and -1 select everything.
        long s = (long)(int)wp, e = (long)(int)lp;
        if (s < 0) {
          m_start = m_end = std::min(m_end, n);
        } else {
          if (e < 0) e = (long)n;
          // Offsets are cut to the text and put in order: with five characters, 3 and 99 become 3
          // to 5, and 4 and 2 become 2 to 4. The rest of the class relies on m_start <= m_end.
          m_start = std::min<size_t>((size_t)s, n);
          m_end = std::min<size_t>((size_t)e, n);
          if (m_start > m_end) std::swap(m_start, m_end);
        }
        m_caret_at_start = false;
        Redraw();
        return 0;
      }
      // Takes the same way as typing, so the limit and the change notifications apply. The
      // read-only style is tested in Char() and Key(), not here, so a program can still insert
      // text.
      case EM_REPLACESEL: Replace(from_lparam(lp)); return 0;
      case EM_LIMITTEXT: m_limit = wp ? (size_t)wp : kEditMaxLimit; return 0;
      case EM_GETLIMITTEXT: return (LRESULT)m_limit;
      case EM_GETMODIFY: return m_modified ? TRUE : FALSE;
      case EM_SETMODIFY: m_modified = wp != 0; return 0;
      case EM_SETREADONLY: {
        // Read-only is kept in the window style alone; Char(), Key() and Paint() look it up there.
        DWORD st = Style();
        SetWindowLongW(m_hwnd, GWL_STYLE, (LONG)(wp ? st | ES_READONLY : st & ~(DWORD)ES_READONLY));
        Redraw();
        return TRUE;
      }
      case EM_SETPASSWORDCHAR: {
        m_password = (WCHAR)wp;
        DWORD st = Style();
        SetWindowLongW(m_hwnd, GWL_STYLE, (LONG)(wp ? st | ES_PASSWORD : st & ~(DWORD)ES_PASSWORD));
        Redraw();
        return 0;
      }
      case EM_GETPASSWORDCHAR: return m_password;
      case EM_GETLINECOUNT: {
        if (!(Style() & ES_MULTILINE)) return 1;
        std::u16string t = Text();
        // Counts line breaks, so "a\r\nb" has two lines and an empty text has one.
        return 1 + (LRESULT)std::count(t.begin(), t.end(), u'\n');
      }
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  // Puts `in` in place of the selection, within the limit; EN_MAXTEXT when
  // some of it does not fit.
  bool Replace(std::u16string in) {
    std::u16string t = Text();
    // The offsets are brought back inside the current text before use, in case they reach past its
    // end.
    m_start = std::min(m_start, t.size());
    m_end = std::min(std::max(m_end, m_start), t.size());
    // The room left once the selection is gone: 10 characters with 4 selected and a limit of 8
    // keep 6, so 2 more fit. The comparison comes first because the unsigned subtraction would
    // wrap round if the kept text already exceeds the limit.
    size_t room = t.size() - (m_end - m_start) < m_limit ? m_limit - (t.size() - (m_end - m_start)) : 0;
    bool cut = in.size() > room;
    if (cut) {
      in.resize(room);
      Command(EN_MAXTEXT);
      // If nothing fits, the selected text is left in place instead of being deleted for no gain.
      if (in.empty()) return false;
    }
    // Nothing to remove and nothing to add, as with Backspace at the start of the text, so no
    // change is reported.
    if (in.empty() && m_start == m_end) return false;
    t.replace(m_start, m_end - m_start, in);
    m_start = m_end = m_start + in.size();
    // Goes straight to DefWindowProcW, because this class's own WM_SETTEXT handler would reset the
    // caret and clear the modified flag.
    DefWindowProcW(m_hwnd, WM_SETTEXT, 0, (LPARAM)t.c_str());
    m_modified = true;
    Redraw();
    Command(EN_UPDATE);
    Command(EN_CHANGE);
    return true;
  }

  LRESULT Char(WCHAR c) {
    DWORD st = Style();
    if (st & ES_READONLY) return 0;
    if (c == VK_BACK) {
      // Backspace without a selection first selects the character before the caret; Replace with
      // an empty string then deletes whatever is selected.
      if (m_start == m_end && m_start > 0) --m_start;
      Replace(u"");
      return 0;
    }
    if (c == u'\r') {
      // Enter is stored as a carriage return and a line feed; EM_GETLINECOUNT counts the latter. A
      // single-line edit ignores the key.
      if (st & ES_MULTILINE) Replace(u"\r\n");
      return 0;
    }
    // Control characters, such as the 3 that Ctrl+C produces, are not text and are dropped. Tab is
    // let through for multi-line edits.
    if (c < 0x20 && c != u'\t') return 0;
    if (c == u'\t' && !(st & ES_MULTILINE)) return 0;
    // The digit and case styles act on typed characters only; text from EM_REPLACESEL does not
    // pass through here. Case is changed for the letters a to z, whose two forms lie 32 apart.
    if ((st & ES_NUMBER) && (c < u'0' || c > u'9')) return 0;
    if ((st & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = (WCHAR)(c - 32);
    if ((st & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = (WCHAR)(c + 32);
    Replace(std::u16string(1, c));
    return 0;
  }

  // The selection is stored in order, so a flag is needed to tell which of its ends the caret is
  // on.
  size_t Caret() const { return m_caret_at_start ? m_start : m_end; }
  // With Shift the caret moves and the selection's other end stays.
  void Extend(size_t to) {
    // The anchor is the end without the caret. With 2 to 5 selected and the caret at 5, extending
    // to 1 keeps anchor 2, giving 1 to 2 with the caret at the start.
    size_t anchor = m_caret_at_start ? m_end : m_start;
    m_start = std::min(anchor, to);
    m_end = std::max(anchor, to);
    m_caret_at_start = to < anchor;
  }

  LRESULT Key(WPARAM vk) {
    size_t n = Text().size();
    // A negative GetKeyState means the key is down. Shift matters for these four keys; the others
    // carry on below.
    if (GetKeyState(VK_SHIFT) < 0 && (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_HOME || vk == VK_END)) {
      size_t at = Caret();
      Extend(vk == VK_LEFT ? (at > 0 ? at - 1 : 0) : vk == VK_RIGHT ? std::min(n, at + 1) : vk == VK_HOME ? 0 : n);
      Redraw();
      return 0;
    }
    m_caret_at_start = false;
    switch (vk) {
      case VK_LEFT: m_start = m_end = m_start > 0 ? m_start - 1 : 0; break;
      case VK_RIGHT: m_start = m_end = std::min(n, m_end + 1); break;
      case VK_HOME: m_start = m_end = 0; break;
      case VK_END: m_start = m_end = n; break;
      case VK_DELETE:
        if (Style() & ES_READONLY) return 0;
        // The mirror of Backspace: with no selection the character after the caret is selected and
        // then removed. At the end of the text Replace finds nothing to do.
        if (m_start == m_end && m_end < n) ++m_end;
        Replace(u"");
        return 0;
      default: return 0;
    }
    Redraw();
    return 0;
  }

  void Paint(HDC dc, const RECT& rc) override {
    DWORD st = Style();
    bool ro = (st & ES_READONLY) || !Enabled();
    fill(dc, rc, ro ? kFace : kWhite);
    if (GetWindowLongW(m_hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) edge(dc, rc, false);
    std::u16string t = Text();
    // The mask replaces the working copy, so the widths measured below belong to the characters
    // shown and not to the real ones, and the caret falls in the right place.
    if (st & ES_PASSWORD) t.assign(t.size(), m_password ? m_password : u'*');
    RECT tr{rc.left + 3, rc.top + 2, rc.right - 3, rc.bottom - 2};
    UINT fmt = (st & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
    // The low two bits hold the alignment as a number, so they are compared as a whole.
    if ((st & 3) == ES_CENTER) fmt |= DT_CENTER;
    if ((st & 3) == ES_RIGHT) fmt |= DT_RIGHT;
    text(dc, t, tr, fmt, Enabled() ? kBlack : kGrayText);
    // One line: the selection in highlight and the caret, while focused.
    if ((st & ES_MULTILINE) || !Focused()) return;
    // Width of the first characters of the shown text in the control's font, which WM_PAINT has
    // already selected.
    auto width = [&](size_t count) {
      SIZE sz{};
      GetTextExtentPoint32W(dc, t.c_str(), (int)std::min(count, t.size()), &sz);
      return (int)sz.cx;
    };
    int x = tr.left, all = width(t.size());
    // Works out where DrawTextW has put the text for this alignment, so that the highlight and the
    // caret line up with it.
    if ((st & 3) == ES_CENTER) x = tr.left + ((tr.right - tr.left) - all) / 2;
    if ((st & 3) == ES_RIGHT) x = tr.right - all;
    int h = line_height(Font());
    int top = (tr.top + tr.bottom - h) / 2;
    size_t s = std::min(m_start, t.size()), e = std::min(m_end, t.size());
    if (s < e) {
      RECT sel{x + width(s), top, std::min<LONG>(x + width(e), tr.right), top + h};
      fill(dc, sel, kHighlight);
      // The selected part is drawn a second time in white on top of the highlight, starting where
      // the highlight starts.
      text(dc, t.substr(s, e - s), RECT{sel.left, tr.top, tr.right, tr.bottom}, DT_SINGLELINE | DT_VCENTER, kWhite);
    }
    // Keeps the caret within sight when the text is wider than the field: with the right limit at
    // 97 and the text ending at 150, it is drawn at 97.
    int cx = std::clamp<int>(x + width(Caret()), tr.left - 1, tr.right);
    fill(dc, RECT{cx, top, cx + 1, top + h}, kBlack);
  }

  bool m_caret_at_start = false;
  // Offsets in UTF-16 units, the end excluded; equal values mean a bare caret.
  size_t m_start = 0, m_end = 0;
  size_t m_limit = kEditDefaultLimit;
  bool m_modified = false;
  WCHAR m_password = 0;
};

// ---------------------------------------------------------------------------
// Items of list boxes and combo boxes

struct Item {
  std::u16string text;
  // A value that belongs to the program; it is handed back unchanged and not interpreted.
  LPARAM data = 0;
  // Used by list boxes with multiple selection. Single selection is held as an index in the list
  // box.
  bool selected = false;
};

class Items {
 public:
  int Count() const { return (int)m_items.size(); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  int Add(const std::u16string& t, bool sorted) {
    // In a sorted list the new item goes after its equals: adding "APPLE" to "apple", "Pear" gives
    // index 1. The binary search needs the items to be in order already, which Insert() does not
    // look after.
    size_t at = m_items.size();
    if (sorted)
      at = (size_t)(std::upper_bound(m_items.begin(), m_items.end(), t,
                                     [](const std::u16string& v, const Item& it) {
                                       return compare_items(v, it.text) < 0;
                                     }) -
                    m_items.begin());
    m_items.insert(m_items.begin() + (ptrdiff_t)at, Item{t});
    return (int)at;
  }
  int Insert(int at, const std::u16string& t) {
    // A negative position means the end, and a position equal to the count also appends. Anything
    // beyond is refused with -1.
    if (at < 0) at = Count();
    if (at > Count()) return -1;
    m_items.insert(m_items.begin() + at, Item{t});
    return at;
  }
  bool Erase(int i) {
    if (!Valid(i)) return false;
    m_items.erase(m_items.begin() + i);
    return true;
  }
  void Clear() { m_items.clear(); }
  // No range check here, so callers test the index with Valid() first.
  Item& operator[](int i) { return m_items[(size_t)i]; }
  const Item& operator[](int i) const { return m_items[(size_t)i]; }
  // From after `start`, wrapping; exact or by prefix.
  int Find(int start, const std::u16string& t, bool exact) const {
    int n = Count();
    if (n == 0) return -1;
    // Starting points outside the list mean the beginning; -1 works out so that the first item
    // tried is 0.
    if (start < -1 || start >= n) start = -1;
    for (int k = 1; k <= n; ++k) {
      // With four items and a start of 2 the order is 3, 0, 1, 2. The starting item comes last, so
      // it is found again if it is the sole match.
      int i = (start + k) % n;
      if (exact ? equal_nocase(m_items[(size_t)i].text, t) : starts_with_nocase(m_items[(size_t)i].text, t))
        return i;
    }
    return -1;
  }

 private:
  std::vector<Item> m_items;
};

// ---------------------------------------------------------------------------
// List box

class ListBox : public Control {
 public:
  ListBox(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    bool multi = (Style() & LBS_MULTIPLESEL) != 0;
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case LB_ADDSTRING: {
        int i = m_items.Add(from_lparam(lp), (Style() & LBS_SORT) != 0);
        // An item put in at or before the current one moves it down by one. With no selection
        // m_cur is -1 and stays so.
        if (m_cur >= i) ++m_cur;
        Redraw();
        return i;
      }
      case LB_INSERTSTRING: {
        int i = m_items.Insert((int)wp, from_lparam(lp));
        if (i < 0) return LB_ERR;
        if (m_cur >= i) ++m_cur;
        Redraw();
        return i;
      }
      case LB_DELETESTRING: {
        int i = (int)wp;
        if (!m_items.Erase(i)) return LB_ERR;
        if (m_cur == i) m_cur = -1;
        else if (m_cur > i) --m_cur;
        // Keeps the first visible row inside a list that has just become shorter, and at 0 once it
        // is empty.
        m_top = std::min(m_top, std::max(0, m_items.Count() - 1));
        Redraw();
        return m_items.Count();
      }
      case LB_RESETCONTENT:
        m_items.Clear();
        m_cur = -1;
        m_top = 0;
        Redraw();
        return 0;
      case LB_GETCOUNT: return m_items.Count();
      case LB_GETCURSEL: return multi ? (m_items.Valid(m_caret) ? m_caret : LB_ERR) : (m_cur < 0 ? LB_ERR : m_cur);
      case LB_SETCURSEL: {
        if (multi) return LB_ERR;
        int i = (int)wp;
        // Any invalid index, -1 above all, clears the selection, and LB_ERR is then the answer.
        // Changes made by the program send no LBN_SELCHANGE; that is left to Select().
        m_cur = m_items.Valid(i) ? i : -1;
        if (m_cur >= 0) Reveal(m_cur);
        Redraw();
        return m_cur < 0 ? LB_ERR : m_cur;
      }
      case LB_GETSEL: {
        int i = (int)wp;
        if (!m_items.Valid(i)) return LB_ERR;
        return multi ? (m_items[i].selected ? 1 : 0) : (i == m_cur ? 1 : 0);
      }
      case LB_SETSEL: {
        if (!multi) return LB_ERR;
        int i = (int)lp;
        // An index of -1 addresses every item, so one message can select or clear them all.
        if (i == -1) {
          for (int k = 0; k < m_items.Count(); ++k) m_items[k].selected = wp != 0;
        } else if (m_items.Valid(i)) {
          m_items[i].selected = wp != 0;
        } else {
          return LB_ERR;
        }
        Redraw();
        return 0;
      }
      case LB_GETSELCOUNT: {
        if (!multi) return LB_ERR;
        int n = 0;
        for (int k = 0; k < m_items.Count(); ++k) n += m_items[k].selected ? 1 : 0;
        return n;
      }
      case LB_GETTEXT: return m_items.Valid((int)wp) ? copy_text(m_items[(int)wp].text, lp) : LB_ERR;
      case LB_GETTEXTLEN: return m_items.Valid((int)wp) ? (LRESULT)m_items[(int)wp].text.size() : LB_ERR;
      case LB_GETITEMDATA: return m_items.Valid((int)wp) ? m_items[(int)wp].data : LB_ERR;
      case LB_SETITEMDATA:
        if (!m_items.Valid((int)wp)) return LB_ERR;
        m_items[(int)wp].data = lp;
        return 0;
      case LB_FINDSTRING: return FindOrErr((int)wp, from_lparam(lp), false);
      case LB_FINDSTRINGEXACT: return FindOrErr((int)wp, from_lparam(lp), true);
      case LB_SELECTSTRING: {
        int i = m_items.Find((int)wp, from_lparam(lp), false);
        if (i < 0) return LB_ERR;
        if (!multi) m_cur = i;
        Reveal(i);
        Redraw();
        return i;
      }
      case LB_GETTOPINDEX: return m_top;
      case LB_SETTOPINDEX:
        // Row 0 is accepted on an empty list too, as it is where an empty list already stands.
        if (!m_items.Valid((int)wp) && !(wp == 0 && m_items.Count() == 0)) return LB_ERR;
        m_top = (int)wp;
        Redraw();
        return 0;
      case LB_GETITEMHEIGHT: return ItemHeight();
      case LB_GETITEMRECT: {
        int i = (int)wp;
        if (!m_items.Valid(i) || !lp) return LB_ERR;
        RECT rc;
        GetClientRect(m_hwnd, &rc);
        // The rectangle is relative to the first visible row: with top 3 and a height of 17, item
        // 5 spans y 34 to 51. Items scrolled off the top get negative values.
        int h = ItemHeight();
        *reinterpret_cast<RECT*>(lp) = RECT{0, (i - m_top) * h, rc.right, (i - m_top + 1) * h};
        return 0;
      }
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        SetFocus(m_hwnd);
        // The row under the pointer counted from the first visible one: y 40 with a height of 17
        // and top 3 gives item 5. ItemHeight() is never zero, so the division holds.
        int i = m_top + GET_Y_LPARAM(lp) / ItemHeight();
        if (!m_items.Valid(i)) return 0;
        // The first click of the pair has already made the selection, so the second one is just
        // reported.
        if (msg == WM_LBUTTONDBLCLK) {
          if (Style() & LBS_NOTIFY) Command(LBN_DBLCLK);
          return 0;
        }
        Select(i, multi);
        return 0;
      }
      case WM_MOUSEWHEEL: {
        // One notch is WHEEL_DELTA and moves three rows, and turning away from the user goes up.
        // The limit below keeps the last page full instead of scrolling past the end.
        int lines = -GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3;
        m_top = std::clamp(m_top + lines, 0, std::max(0, m_items.Count() - Visible()));
        Redraw();
        return 0;
      }
      case WM_KEYDOWN: {
        int n = m_items.Count();
        if (n == 0) return 0;
        // With multiple selection the keys start from the caret row, otherwise from the selected
        // one. That may be -1, and the bounds below then make the first Down land on row 0.
        int from = multi ? m_caret : m_cur;
        int to = from;
        switch (wp) {
          case VK_UP: to = std::max(0, from - 1); break;
          case VK_DOWN: to = std::min(n - 1, from + 1); break;
          case VK_HOME: to = 0; break;
          case VK_END: to = n - 1; break;
          case VK_PRIOR: to = std::max(0, from - Visible()); break;
          case VK_NEXT: to = std::min(n - 1, std::max(0, from) + Visible()); break;
          case VK_SPACE:
            if (multi && m_items.Valid(m_caret)) Select(m_caret, true);
            return 0;
          default: return 0;
        }
        // Here the arrow keys move just the caret, and the space key toggles the row. In a
        // single-selection list moving is selecting, and is reported through Select().
        if (multi) {
          m_caret = to;
          Reveal(to);
          Redraw();
        } else if (to != m_cur) {
          Select(to, false);
        }
        return 0;
      }
      case WM_SETFOCUS:
        Redraw();
        if (Style() & LBS_NOTIFY) Command(LBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        Redraw();
        if (Style() & LBS_NOTIFY) Command(LBN_KILLFOCUS);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  LRESULT FindOrErr(int start, const std::u16string& t, bool exact) const {
    int i = m_items.Find(start, t, exact);
    return i < 0 ? LB_ERR : i;
  }
  int ItemHeight() const { return line_height(Font()) + 1; }
  int Visible() const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    // At least one row, so paging and Reveal() still move in a window lower than a single row.
    return std::max(1, (int)rc.bottom / ItemHeight());
  }
  // Scrolls as little as needed and leaves the repaint to the caller. With five rows visible from
  // 0, revealing item 7 makes the top 3, showing 3 to 7.
  void Reveal(int i) {
    if (i < m_top) m_top = i;
    if (i >= m_top + Visible()) m_top = i - Visible() + 1;
  }
  // The user's pick of an item.
  void Select(int i, bool multi) {
    // The index must be valid. With single selection, picking the current item again is silent,
    // while with multiple selection each pick toggles.
    if (multi) {
      m_items[i].selected = !m_items[i].selected;
      m_caret = i;
    } else {
      if (i == m_cur) return;
      m_cur = i;
    }
    Reveal(i);
    Redraw();
    if (Style() & LBS_NOTIFY) Command(LBN_SELCHANGE);
  }

  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, kWhite);
    int h = ItemHeight();
    bool multi = (Style() & LBS_MULTIPLESEL) != 0;
    // Stops at the first row that starts below the window, so a row cut off by the bottom edge is
    // still drawn.
    for (int i = m_top; i < m_items.Count() && (i - m_top) * h < rc.bottom; ++i) {
      RECT r{rc.left + 1, (i - m_top) * h + 1, rc.right - 1, (i - m_top + 1) * h + 1};
      bool sel = multi ? m_items[i].selected : i == m_cur;
      if (sel) fill(dc, r, Enabled() ? kHighlight : kShadow);
      text(dc, m_items[i].text, RECT{r.left + 2, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER,
           sel ? kWhite : (Enabled() ? kBlack : kGrayText));
    }
    if (GetWindowLongW(m_hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE || (Style() & WS_BORDER)) edge(dc, rc, false);
  }

  Items m_items;
  // -1 means no selection.
  int m_cur = -1;
  // The row that the keyboard works from when multiple selection is on.
  int m_caret = 0;
  int m_top = 0;
};

// ---------------------------------------------------------------------------
// Combo box: its edit field and its list are drawn and driven by the one
// window; the open list lies below the window and holds the mouse capture.

class ComboBox : public Control {
 public:
  // The height asked for at creation is that of the field and open list together. It must be saved
  // now, since Fit() shrinks the window to the field alone.
  ComboBox(HWND h, const CREATESTRUCTW* cs) : Control(h), m_dropped_height(cs ? cs->cy : 100) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    bool list_only = (Style() & 3) == CBS_DROPDOWNLIST;
    switch (msg) {
      case WM_CREATE: Fit(); return 0;
      case WM_SETFONT:
        // The base class has to store the font first, as the field height that Fit() applies is
        // derived from it.
        Control::Proc(msg, wp, lp);
        Fit();
        return 0;
      // While the list is open, Enter and Escape are meant for it, so all keys are claimed from
      // the dialog.
      case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | (m_dropped ? DLGC_WANTALLKEYS : 0);
      case CB_ADDSTRING: {
        int i = m_items.Add(from_lparam(lp), (Style() & CBS_SORT) != 0);
        if (m_cur >= i) ++m_cur;
        return i;
      }
      case CB_INSERTSTRING: {
        int i = m_items.Insert((int)wp, from_lparam(lp));
        if (i < 0) return CB_ERR;
        if (m_cur >= i) ++m_cur;
        return i;
      }
      case CB_DELETESTRING: {
        int i = (int)wp;
        if (!m_items.Erase(i)) return CB_ERR;
        // Deleting the chosen item drops the choice; deleting one before it merely moves its index
        // up.
        if (m_cur == i) SetCur(-1);
        else if (m_cur > i) --m_cur;
        return m_items.Count();
      }
      case CB_RESETCONTENT:
        m_items.Clear();
        SetCur(-1);
        return 0;
      case CB_GETCOUNT: return m_items.Count();
      case CB_GETCURSEL: return m_cur < 0 ? CB_ERR : m_cur;
      case CB_SETCURSEL: SetCur(m_items.Valid((int)wp) ? (int)wp : -1); return m_cur < 0 ? CB_ERR : m_cur;
      case CB_GETLBTEXT: return m_items.Valid((int)wp) ? copy_text(m_items[(int)wp].text, lp) : CB_ERR;
      case CB_GETLBTEXTLEN: return m_items.Valid((int)wp) ? (LRESULT)m_items[(int)wp].text.size() : CB_ERR;
      case CB_GETITEMDATA: return m_items.Valid((int)wp) ? m_items[(int)wp].data : CB_ERR;
      case CB_SETITEMDATA:
        if (!m_items.Valid((int)wp)) return CB_ERR;
        m_items[(int)wp].data = lp;
        return 0;
      case CB_FINDSTRING:
      case CB_FINDSTRINGEXACT: {
        int i = m_items.Find((int)wp, from_lparam(lp), msg == CB_FINDSTRINGEXACT);
        return i < 0 ? CB_ERR : i;
      }
      case CB_SELECTSTRING: {
        int i = m_items.Find((int)wp, from_lparam(lp), false);
        if (i < 0) return CB_ERR;
        SetCur(i);
        return i;
      }
      case CB_SHOWDROPDOWN:
        if (wp)
          Open();
        else
          Close(false);
        return TRUE;
      case CB_GETDROPPEDSTATE: return m_dropped ? TRUE : FALSE;
      // Index -1 asks for the selection field; other values get the height of a list row.
      case CB_GETITEMHEIGHT: return (int)wp == -1 ? FieldHeight() : ItemHeight();
      case CB_GETTOPINDEX: return m_top;
      case CB_GETDROPPEDCONTROLRECT: {
        if (!lp) return CB_ERR;
        RECT r;
        GetWindowRect(m_hwnd, &r);
        r.bottom = r.top + std::max<LONG>(m_dropped_height, r.bottom - r.top);
        *reinterpret_cast<RECT*>(lp) = r;
        return TRUE;
      }
      case CB_LIMITTEXT: m_limit = wp ? (size_t)wp : kEditMaxLimit; return TRUE;
      case WM_SETTEXT: {
        if (list_only) {
          // A drop-down list can show only its own items, so setting the text picks the item that
          // equals it apart from case, and fails if there is none.
          int i = m_items.Find(-1, from_lparam(lp), true);
          if (i < 0) return CB_ERR;
          SetCur(i);
          return TRUE;
        }
        return DefWindowProcW(m_hwnd, msg, wp, lp);
      }
      case WM_LBUTTONDOWN: {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT rc;
        GetClientRect(m_hwnd, &rc);
        if (!m_dropped) {
          SetFocus(m_hwnd);
          if (list_only || pt.x >= rc.right - ButtonWidth()) Open();
          return 0;
        }
        // While open, the capture sends clicks from elsewhere here as well. ItemAt() returns -1
        // for those and for the field, and the list then closes without a choice.
        int i = ItemAt(pt);
        if (i >= 0) {
          bool changed = i != m_cur;
          // The choice is stored before CBN_SELCHANGE, so the parent can ask for the new selection
          // while handling it. Picking the current item again sends no change, yet still closes
          // with approval.
          SetCur(i);
          if (changed) Command(CBN_SELCHANGE);
          Close(true);
        } else {
          Close(false);
        }
        return 0;
      }
      case WM_MOUSEMOVE:
        if (m_dropped) {
          int i = ItemAt(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
          // The highlight follows the pointer without touching the selection, and stays on its
          // last row when the pointer leaves the list.
          if (i >= 0 && i != m_hot) {
            m_hot = i;
            Redraw();
          }
        }
        return 0;
      case WM_MOUSEWHEEL: {
        int step = GET_WHEEL_DELTA_WPARAM(wp) > 0 ? -1 : 1;
        Step(step);
        return 0;
      }
      case WM_CAPTURECHANGED:
        // lp names the window that gains the capture; if another one takes it, the list could no
        // longer see outside clicks, so it closes.
        if (m_dropped && (HWND)lp != m_hwnd) Close(false);
        return 0;
      case WM_KEYDOWN:
        switch (wp) {
          case VK_F4:
            if (m_dropped)
              Close(true);
            else
              Open();
            return 0;
          case VK_RETURN:
            if (m_dropped) {
              // Keyboard and pointer move just the highlight while the list is open; Enter is what
              // turns it into the selection.
              if (m_hot >= 0 && m_hot != m_cur) {
                SetCur(m_hot);
                Command(CBN_SELCHANGE);
              }
              Close(true);
            }
            return 0;
          case VK_ESCAPE:
            if (m_dropped) Close(false);
            return 0;
          case VK_UP: Step(-1); return 0;
          case VK_DOWN: Step(1); return 0;
          case VK_HOME: StepTo(0); return 0;
          // On an empty list this asks for -1, which StepTo() rejects.
          case VK_END: StepTo(m_items.Count() - 1); return 0;
          default: return 0;
        }
      case WM_CHAR: {
        WCHAR c = (WCHAR)wp;
        if (list_only) {
          if (c < 0x20) return 0;
          // Searching begins after the current item, so pressing the same letter repeatedly on a
          // closed box goes through the items that start with it.
          int i = m_items.Find(m_cur, std::u16string(1, c), false);
          if (i >= 0) StepTo(i);
          return 0;
        }
        std::u16string t = Text();
        if (c == VK_BACK) {
          if (t.empty()) return 0;
          t.pop_back();
        } else if (c >= 0x20) {
          if (t.size() >= m_limit) return 0;
          t.push_back(c);
        } else {
          return 0;
        }
        // Passed directly to DefWindowProcW, which stores the text; the notifications then follow
        // in the order update, change.
        DefWindowProcW(m_hwnd, WM_SETTEXT, 0, (LPARAM)t.c_str());
        Redraw();
        Command(CBN_EDITUPDATE);
        Command(CBN_EDITCHANGE);
        return 0;
      }
      case WM_SETFOCUS:
        Redraw();
        Command(CBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        if (m_dropped) Close(false);
        Redraw();
        Command(CBN_KILLFOCUS);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  int ItemHeight() const { return line_height(Font()) + 2; }
  int ButtonWidth() const { return 17; }
  // The six extra pixels are the three above and three below the text area in Paint().
  int FieldHeight() const { return ItemHeight() + 6; }
  // The window is the selection field; the template's height is the open list's.
  void Fit() {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    // A simple combo box keeps its height. For the others the size is set only if it differs, and
    // SWP_NOMOVE makes the zero position count for nothing.
    if ((Style() & 3) != CBS_SIMPLE && rc.bottom != FieldHeight())
      SetWindowPos(m_hwnd, nullptr, 0, 0, rc.right, FieldHeight(), SWP_NOMOVE | SWP_NOZORDER);
  }
  int ListRows() const {
    // Whole rows that fit below the field: a height of 100 with a field of 24 and rows of 18
    // leaves 76, so 4. Shorter lists get fewer rows, and an empty one still gets one.
    int rows = std::max(1, (m_dropped_height - FieldHeight()) / ItemHeight());
    return std::max(1, std::min(rows, m_items.Count()));
  }
  // The item under a point of the open list (client coordinates), or -1.
  int ItemAt(POINT pt) const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    if (pt.x < 0 || pt.x >= rc.right || pt.y < rc.bottom) return -1;
    // The extra pixel is the list's top frame. With the field ending at 24 and rows of 18, y 45
    // gives 20 / 18, row 1. This must match the row positions in ListPicture().
    int row = std::max(0, (int)(pt.y - rc.bottom) - 1) / ItemHeight();
    if (row >= ListRows()) return -1;
    int i = m_top + row;
    return m_items.Valid(i) ? i : -1;
  }
  void SetCur(int i) {
    m_cur = i;
    // In an editable box clearing the selection leaves the typed text alone. The text goes to
    // DefWindowProcW because the handler above would look the item up and come back here.
    if ((Style() & 3) == CBS_DROPDOWNLIST || i >= 0)
      DefWindowProcW(m_hwnd, WM_SETTEXT, 0, (LPARAM)(i >= 0 ? m_items[i].text.c_str() : u""));
    Redraw();
  }
  void StepTo(int i) {
    if (!m_items.Valid(i)) return;
    // With the list open a step moves the highlight and scrolls to it, and nothing is reported
    // until it is accepted. With the list closed the step selects at once and tells the parent.
    if (m_dropped) {
      m_hot = i;
      if (i < m_top) m_top = i;
      if (i >= m_top + ListRows()) m_top = i - ListRows() + 1;
      Redraw();
      return;
    }
    if (i == m_cur) return;
    SetCur(i);
    Command(CBN_SELCHANGE);
  }
  void Step(int d) {
    int from = m_dropped ? m_hot : m_cur;
    // With nothing selected the first step goes to item 0, whichever way it points.
    StepTo(from < 0 ? 0 : std::clamp(from + d, 0, m_items.Count() - 1));
  }
  void Open() {
    if (m_dropped) return;
    // Sent before anything is worked out, so a parent that fills the list on CBN_DROPDOWN gets the
    // right highlight and scroll position.
    Command(CBN_DROPDOWN);
    m_dropped = true;
    m_hot = m_cur;
    // Puts the current item at the top unless that would leave empty rows at the end: with 20
    // items and 5 rows, item 18 gives a top of 15.
    m_top = std::clamp(m_cur, 0, std::max(0, m_items.Count() - ListRows()));
    SetCapture(m_hwnd);
    Redraw();
  }
  void Close(bool ok) {
    if (!m_dropped) return;
    // Cleared first, because ReleaseCapture brings WM_CAPTURECHANGED back into this procedure,
    // which would otherwise close the list a second time and report a cancel.
    m_dropped = false;
    if (GetCapture() == m_hwnd) ReleaseCapture();
    // The parent first hears whether the choice was accepted and then that the list has closed.
    Command(ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    Command(CBN_CLOSEUP);
    Redraw();
  }

  void Paint(HDC dc, const RECT& rc) override {
    bool list_only = (Style() & 3) == CBS_DROPDOWNLIST;
    fill(dc, rc, list_only || !Enabled() ? kFace : kWhite);
    edge(dc, rc, false);
    RECT button{rc.right - ButtonWidth() - 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    fill(dc, button, kFace);
    edge(dc, button, !m_dropped);
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    // The arrow is four rows, 7, 5, 3 and 1 pixels wide.
    for (int k = 0; k < 4; ++k) fill(dc, RECT{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1}, Enabled() ? kBlack : kGrayText);
    RECT field{rc.left + 3, rc.top + 3, button.left - 1, rc.bottom - 3};
    bool hi = Focused() && list_only && !m_dropped;
    if (hi) fill(dc, field, kHighlight);
    text(dc, Text(), RECT{field.left + 1, field.top, field.right, field.bottom}, DT_SINGLELINE | DT_VCENTER,
         hi ? kWhite : (Enabled() ? kBlack : kGrayText));
    // The open list lies outside the window: ListPicture() draws it for
    // the views of the top-level window.
  }

 public:
  // The open list below the field: a black frame, the items, the hot one
  // highlighted.
  bool ListPicture(RECT* screen, std::vector<uint32_t>& out) {
    // Returns false, with screen and out untouched, when the list is closed or the bitmap cannot
    // be made.
    if (!m_dropped) return false;
    RECT wr;
    GetWindowRect(m_hwnd, &wr);
    int w = wr.right - wr.left, ih = ItemHeight(), h = ListRows() * ih + 2;
    if (w <= 0) return false;
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so its first pixel is the top left one. At 32
    // bits a pixel the rows have no padding and can be read straight through.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    // Declared before the bitmap, so the context is destroyed after it. By then the old bitmap has
    // been selected back, and deletion succeeds.
    std::unique_ptr<std::remove_pointer_t<HDC>, decltype(&DeleteDC)> dc(CreateCompatibleDC(nullptr), &DeleteDC);
    if (!dc) return false;
    std::unique_ptr<std::remove_pointer_t<HBITMAP>, decltype(&DeleteObject)> bmp(
        CreateDIBSection(dc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0), &DeleteObject);
    if (!bmp || !bits) return false;
    HGDIOBJ old_bmp = SelectObject(dc.get(), bmp.get());
    HGDIOBJ old_font = SelectObject(dc.get(), Font());
    SetBkMode(dc.get(), TRANSPARENT);
    RECT all{0, 0, w, h};
    fill(dc.get(), all, kWhite);
    frame(dc.get(), all, kBlack);
    for (int row = 0; row < ListRows() && m_items.Valid(m_top + row); ++row) {
      int i = m_top + row;
      RECT r{1, 1 + row * ih, w - 1, 1 + (row + 1) * ih};
      if (i == m_hot) fill(dc.get(), r, kHighlight);
      text(dc.get(), m_items[i].text, RECT{r.left + 2, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER,
           i == m_hot ? kWhite : kBlack);
    }
    // GDI may hold drawing calls back in a batch; they must be finished before the bitmap's memory
    // is read directly.
    GdiFlush();
    out.resize((size_t)w * (size_t)h);
    const auto* src = static_cast<const uint8_t*>(bits);
    // Each pixel lies in memory as blue, green, red and an unused byte. Bytes 10, 20, 30 in hex
    // become FF302010, with the top byte set to make the pixel opaque.
    for (size_t k = 0; k < out.size(); ++k, src += 4)
      out[k] = 0xFF000000u | ((uint32_t)src[2] << 16) | ((uint32_t)src[1] << 8) | src[0];
    SelectObject(dc.get(), old_font);
    SelectObject(dc.get(), old_bmp);
    *screen = RECT{wr.left, wr.bottom, wr.right, wr.bottom + h};
    return true;
  }

 private:

  Items m_items;
  int m_cur = -1;
  // The highlighted row of the open list, set to m_cur on opening; it becomes the selection only
  // when accepted.
  int m_hot = -1;
  int m_top = 0;
  bool m_dropped = false;
  int m_dropped_height;
  size_t m_limit = kEditMaxLimit;
};

// ---------------------------------------------------------------------------
// Scroll bar control: tells its parent what the user asks; the program
// moves it.

struct ScrollState {
  // Both ends belong to the range. A page of 0 means that no page size is set.
  int min = 0, max = 0;
  UINT page = 0;
  int pos = 0;
  int track = 0;

  // The furthest position, at which the last page ends exactly on max: 0 to 100 with a page of 10
  // gives 91.
  int Top() const { return page ? std::max(min, max - (int)page + 1) : max; }
  // To be called after any change to the range, page or position. A page larger than the range is
  // cut to it: 0 to 4 with a page of 10 gets a page of 5, and the sole position left is 0.
  void Clamp() {
    if (page > (UINT)(max - min + 1)) page = (UINT)std::max(0, max - min + 1);
    pos = std::clamp(pos, min, std::max(min, Top()));
  }
};

class ScrollBar : public Control {
 public:
  ScrollBar(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case SBM_SETPOS: {
        int old = m_s.pos;
        m_s.pos = (int)wp;
        m_s.Clamp();
        if (lp) Redraw();
        return old;
      }
      case SBM_GETPOS: return m_s.pos;
      case SBM_SETRANGE: {
        int old = m_s.pos;
        m_s.min = (int)wp;
        m_s.max = (int)lp;
        // A range given the wrong way round is turned, since Clamp() needs min <= max.
        if (m_s.max < m_s.min) std::swap(m_s.min, m_s.max);
        m_s.Clamp();
        return old;
      }
      case SBM_GETRANGE:
        if (wp) *reinterpret_cast<int*>(wp) = m_s.min;
        if (lp) *reinterpret_cast<int*>(lp) = m_s.max;
        return 0;
      case SBM_SETSCROLLINFO: {
        auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
        if (!si) return m_s.pos;
        // Only the members named in the mask are taken over. Clamp() follows once at the end, so
        // that a new position is judged against the new range and not the old one.
        if (si->fMask & SIF_RANGE) {
          m_s.min = si->nMin;
          m_s.max = std::max(si->nMin, si->nMax);
        }
        if (si->fMask & SIF_PAGE) m_s.page = si->nPage;
        if (si->fMask & SIF_POS) m_s.pos = si->nPos;
        m_s.Clamp();
        if (wp) Redraw();
        return m_s.pos;
      }
      case SBM_GETSCROLLINFO: {
        auto* si = reinterpret_cast<SCROLLINFO*>(lp);
        if (!si) return FALSE;
        if (si->fMask & SIF_RANGE) {
          si->nMin = m_s.min;
          si->nMax = m_s.max;
        }
        if (si->fMask & SIF_PAGE) si->nPage = m_s.page;
        if (si->fMask & SIF_POS) si->nPos = m_s.pos;
        // During a drag this is the position under the thumb, which differs from pos until the
        // program moves the bar.
        if (si->fMask & SIF_TRACKPOS) si->nTrackPos = m_dragging ? m_s.track : m_s.pos;
        return TRUE;
      }
      case WM_LBUTTONDOWN: {
        int at = Along(lp), len = Length(), arrow = Arrow();
        SetCapture(m_hwnd);
        m_pressed = true;
        RECT thumb = Thumb();
        int t0 = Vertical() ? thumb.top : thumb.left, t1 = Vertical() ? thumb.bottom : thumb.right;
        // The arrows are tested first, then the areas before and after the thumb; what remains is
        // the thumb itself. A press changes no position here, it just reports the request.
        if (at < arrow)
          Scroll(SB_LINEUP, 0);
        else if (at >= len - arrow)
          Scroll(SB_LINEDOWN, 0);
        else if (at < t0)
          Scroll(SB_PAGEUP, 0);
        else if (at >= t1)
          Scroll(SB_PAGEDOWN, 0);
        else {
          m_dragging = true;
          // Remembers where in the thumb it was gripped, so the thumb does not jump to the pointer
          // on the first move.
          m_grab = at - t0;
          m_s.track = m_s.pos;
        }
        return 0;
      }
      case WM_MOUSEMOVE:
        if (m_dragging) {
          int track = PosAt(Along(lp) - m_grab);
          // Many pixels may map to one position, so the parent hears of a move only when the
          // position changes.
          if (track != m_s.track) {
            m_s.track = track;
            Scroll(SB_THUMBTRACK, track);
          }
        }
        return 0;
      case WM_LBUTTONUP:
        if (!m_pressed) return 0;
        m_pressed = false;
        if (m_dragging) {
          // Cleared before the report, so that Thumb() goes by pos again and shows wherever the
          // parent puts it. SB_ENDSCROLL then closes every press, dragged or not.
          m_dragging = false;
          Scroll(SB_THUMBPOSITION, m_s.track);
        }
        ReleaseCapture();
        Scroll(SB_ENDSCROLL, 0);
        return 0;
      case WM_KEYDOWN: {
        int code = scroll_code_for_key(wp);
        if (code >= 0) Scroll(code, 0);
        return 0;
      }
      case WM_KEYUP:
        // Ends a run of repeated key presses with one SB_ENDSCROLL, for the same keys that scroll.
        if (scroll_code_for_key(wp) >= 0) Scroll(SB_ENDSCROLL, 0);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  bool Vertical() const { return (Style() & SBS_VERT) != 0; }
  int Along(LPARAM lp) const { return Vertical() ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp); }
  int Length() const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    return Vertical() ? rc.bottom : rc.right;
  }
  int Across() const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    return Vertical() ? rc.right : rc.bottom;
  }
  // The arrows are square, as long as the bar is thick, but at most half its length so that both
  // fit on a short bar.
  int Arrow() const { return std::min(Across(), Length() / 2); }
  RECT Thumb() const {
    // Example: a bar 134 long with arrows of 17 leaves a track of 100. For the range 0 to 99 and a
    // page of 25 the thumb is 25 long and Top() is 75, so position 30 starts at 17 + 75 * 30 / 75
    // = 47.
    int track = std::max(0, Length() - 2 * Arrow());
    int range = m_s.max - m_s.min + 1;
    // A page size sets the thumb's share of the track, at least 8 pixels so it can be gripped;
    // without one it is 16. The products are formed in 64 bits because a large range would
    // overflow an int.
    int size = m_s.page ? std::max(8, (int)((long long)track * m_s.page / std::max(1, range))) : std::min(track, 16);
    size = std::min(size, track);
    // A range with a single position has no span, and the 1 prevents a division by zero.
    int span = std::max(1, m_s.Top() - m_s.min);
    int at = m_dragging ? m_s.track : m_s.pos;
    int off = Arrow() + (int)((long long)(track - size) * (at - m_s.min) / span);
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    return Vertical() ? RECT{0, off, rc.right, off + size} : RECT{off, 0, off + size, rc.bottom};
  }
  // The reverse of Thumb(): in the example there, a start of 47 lies 30 into a free track of 75
  // and gives position 30 again. Points beyond either end are held at the ends.
  int PosAt(int thumb_start) const {
    RECT t = Thumb();
    int size = Vertical() ? t.bottom - t.top : t.right - t.left;
    int track = std::max(1, Length() - 2 * Arrow() - size);
    int off = std::clamp(thumb_start - Arrow(), 0, track);
    return m_s.min + (int)((long long)off * (m_s.Top() - m_s.min) / track);
  }
  void Scroll(int code, int pos) { ScrollReport(Vertical(), code, pos); }

  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, RGB(0xE8, 0xE8, 0xE8));
    int a = Arrow();
    RECT first = Vertical() ? RECT{0, 0, rc.right, a} : RECT{0, 0, a, rc.bottom};
    RECT last = Vertical() ? RECT{0, rc.bottom - a, rc.right, rc.bottom} : RECT{rc.right - a, 0, rc.right, rc.bottom};
    for (const RECT& r : {first, last}) {
      fill(dc, r, kFace);
      edge(dc, r, true);
    }
    RECT t = Thumb();
    fill(dc, t, kFace);
    edge(dc, t, true);
  }

  ScrollState m_s;
  // m_pressed covers any mouse press on the bar, m_dragging just those on the thumb, so a release
  // after an arrow click sends no SB_THUMBPOSITION.
  bool m_pressed = false;
  bool m_dragging = false;
  int m_grab = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// The class table

LRESULT CALLBACK trackbar_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK progress_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK tab_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ip_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK list_view_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK dialog_class_proc(HWND, UINT, WPARAM, LPARAM);
extern const int kDialogExtra;

// The argument must already be in lower case; the table's names are folded for the comparison, the
// argument is not. The result points into a static table and must not be freed; an unknown name
// gives null.
const BuiltinClass* builtin_class(const std::u16string& lower) {
  static const BuiltinClass classes[] = {
      {u"#32770", dialog_class_proc, kDialogExtra},
      {u"Static", control_proc<Static>, sizeof(void*)},
      {u"Button", control_proc<Button>, sizeof(void*)},
      {u"Edit", control_proc<Edit>, sizeof(void*)},
      {u"ComboBox", control_proc<ComboBox>, sizeof(void*)},
      {u"ListBox", control_proc<ListBox>, sizeof(void*)},
      {u"ScrollBar", control_proc<ScrollBar>, sizeof(void*)},
      {u"msctls_trackbar32", trackbar_proc, sizeof(void*)},
      {u"msctls_progress32", progress_proc, sizeof(void*)},
      {u"SysTabControl32", tab_proc, sizeof(void*)},
      {u"SysIPAddress32", ip_proc, sizeof(void*)},
      {u"SysListView32", list_view_proc, sizeof(void*)},
  };
  for (const BuiltinClass& c : classes)
    if (velk::lower(c.name) == lower) return &c;
  return nullptr;
}

bool is_group_box(const std::u16string& cls, DWORD style) {
  // The kind is a number in the masked bits, so testing it as a flag would also match other kinds
  // of button.
  return equal_nocase(cls, u"Button") && (style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool combo_list_picture(HWND hwnd, RECT* screen, std::vector<uint32_t>& pixels) {
  // The window procedure is the proof that the window's extra bytes hold a ComboBox pointer;
  // without it the cast below would read another class's data. A combo box whose procedure has
  // been replaced therefore gets false.
  if (!IsWindow(hwnd) || (WNDPROC)GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != control_proc<ComboBox>) return false;
  auto* c = reinterpret_cast<ComboBox*>(GetWindowLongPtrW(hwnd, 0));
  return c && c->ListPicture(screen, pixels);
}

}  // namespace velk::ui

// Standard scroll bars of other windows are not kept: only scroll bar
// controls (SB_CTL) answer.
EXTERN_C int WINAPI SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw) {
  if (nBar != SB_CTL) return 0;
  // For SB_CTL the window passed in is the scroll bar itself, not its owner. The answer is the
  // position after clamping, which may differ from the one asked for.
  return (int)SendMessageW(hwnd, SBM_SETSCROLLINFO, (WPARAM)redraw, (LPARAM)lpsi);
}

EXTERN_C BOOL WINAPI GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
  if (nBar != SB_CTL) return FALSE;
  // The mask inside lpsi picks the members to be filled; a null pointer makes the control answer
  // FALSE.
  return (BOOL)SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, (LPARAM)lpsi);
}

EXTERN_C int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
  if (nBar != SB_CTL) return 0;
  // Returns the position from before the call. A negative position survives the cast to WPARAM, as
  // the control casts it back to int.
  return (int)SendMessageW(hWnd, SBM_SETPOS, (WPARAM)nPos, (LPARAM)bRedraw);
}

EXTERN_C int WINAPI GetScrollPos(HWND hWnd, int nBar) {
  if (nBar != SB_CTL) return 0;
  return (int)SendMessageW(hWnd, SBM_GETPOS, 0, 0);
}

EXTERN_C BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL) {
  if (nBar != SB_CTL) return FALSE;
  SendMessageW(hWnd, SBM_SETRANGE, (WPARAM)nMinPos, (LPARAM)nMaxPos);
  // The message answers with the old position, which may well be 0, so it is not used as a sign of
  // success.
  return TRUE;
}
