// The common controls: trackbar and progress bar.
#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ui/control_base.h"

namespace velk::ui {

namespace {

// Odd, so the thumb has a middle pixel: half of it is 5, which leaves five pixels on each side of
// the position.
constexpr int kThumbWidth = 11;
// Leaves room for the half of the thumb that reaches past the channel when the position is at
// either end of the range.
constexpr int kChannelMargin = 8;

// Trackbar: the program's calls move it silently; the user's drags, clicks
// and keys report through WM_HSCROLL / WM_VSCROLL, and the end of a mouse
// action through NM_RELEASEDCAPTURE.
class Trackbar : public Control {
 public:
  Trackbar(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case TBM_GETPOS: return m_pos;
      case TBM_SETPOS:
        m_pos = Clamp((int)lp);
        if (wp) Redraw();
        return 0;
      case TBM_GETRANGEMIN: return m_min;
      case TBM_GETRANGEMAX: return m_max;
      case TBM_SETRANGE:
        // The limits travel as signed 16-bit halves, and the casts to short keep negative ones: a
        // low word of 0xFFF6 gives -10.
        m_min = (short)LOWORD(lp);
        m_max = (short)HIWORD(lp);
        Ranged(wp != 0);
        return 0;
      case TBM_SETRANGEMIN:
        m_min = (int)lp;
        Ranged(wp != 0);
        return 0;
      case TBM_SETRANGEMAX:
        m_max = (int)lp;
        Ranged(wp != 0);
        return 0;
      case TBM_SETPAGESIZE: {
        int old = m_page;
        m_page = (int)lp;
        return old;
      }
      case TBM_GETPAGESIZE: return m_page;
      case TBM_SETLINESIZE: {
        int old = m_line;
        m_line = (int)lp;
        return old;
      }
      case TBM_GETLINESIZE: return m_line;
      case TBM_SETTICFREQ:
        // TBM_GETNUMTICS divides by m_freq and Paint steps its loop by it, so it must never be
        // zero.
        m_freq = std::max(1, (int)wp);
        Redraw();
        return 0;
      case TBM_GETNUMTICS:
        if (Style() & TBS_NOTICKS) return 0;
        // Both ends, plus the steps strictly between them: for 0 to 100 with a frequency of 30, 2
        // + 99 / 30 is 5, the ticks at 0, 30, 60, 90 and 100.
        return 2 + (m_max - m_min - 1) / m_freq;
      case TBM_CLEARTICS: return 0;
      case TBM_GETTHUMBRECT:
        if (lp) *reinterpret_cast<RECT*>(lp) = Thumb();
        return 0;
      case TBM_GETCHANNELRECT:
        if (lp) *reinterpret_cast<RECT*>(lp) = Channel();
        return 0;
      case WM_LBUTTONDOWN: {
        SetFocus(m_hwnd);
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT t = Thumb();
        // Capture keeps the moves and the button release coming here after the pointer leaves the
        // window.
        SetCapture(m_hwnd);
        m_pressed = true;
        if (PtInRect(&t, pt)) {
          m_dragging = true;
          // Remembers how far from the thumb's middle it was grabbed, so the first move does not
          // make it jump. A press at 72 on a thumb centred at 69 stores 3, and a move to 80 then
          // asks PosAt for 77.
          m_grab = Along(pt) - (Vertical() ? (t.top + t.bottom) / 2 : (t.left + t.right) / 2);
        } else {
          int at = Along(pt), thumb = Vertical() ? (t.top + t.bottom) / 2 : (t.left + t.right) / 2;
          // A press beside the thumb moves one page towards the pointer. m_dragging stays false,
          // so mouse moves before the release change nothing.
          Move(at < thumb ? m_pos - m_page : m_pos + m_page, at < thumb ? TB_PAGEUP : TB_PAGEDOWN);
        }
        return 0;
      }
      case WM_MOUSEMOVE:
        if (m_dragging) {
          int pos = PosAt(Along(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) - m_grab);
          // Several pixels can stand for one position, so the parent hears of a move only when the
          // value changes.
          if (pos != m_pos) {
            m_pos = pos;
            Redraw();
            Scroll(TB_THUMBTRACK, m_pos);
          }
        }
        return 0;
      case WM_LBUTTONUP:
        // The capture may have been lost since the press, and then there is no action left to end.
        if (!m_pressed) return 0;
        m_pressed = false;
        if (m_dragging) {
          m_dragging = false;
          Scroll(TB_THUMBPOSITION, m_pos);
        }
        // ReleaseCapture comes last because it brings WM_CAPTURECHANGED, which sends
        // NM_RELEASEDCAPTURE: the parent gets the final position and TB_ENDTRACK before that
        // notice.
        Scroll(TB_ENDTRACK, 0);
        ReleaseCapture();
        return 0;
      case WM_CAPTURECHANGED:
        // Also reached when another window takes the capture in mid-drag. The drag ends there, and
        // m_pos stays where the last move put it.
        if (m_dragging || m_pressed) m_dragging = m_pressed = false;
        Notify(NM_RELEASEDCAPTURE);
        return 0;
      case WM_MOUSEWHEEL: {
        // Whole notches only: a delta of 240 gives 2, and one smaller than 120 gives 0 and moves
        // nothing. A positive delta lowers the position.
        int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
        if (notches) Move(m_pos - notches * m_line, notches > 0 ? TB_LINEUP : TB_LINEDOWN);
        return 0;
      }
      case WM_KEYDOWN:
        switch (scroll_code_for_key(wp)) {
          case TB_LINEUP: Move(m_pos - m_line, TB_LINEUP); return 0;
          case TB_LINEDOWN: Move(m_pos + m_line, TB_LINEDOWN); return 0;
          case TB_PAGEUP: Move(m_pos - m_page, TB_PAGEUP); return 0;
          case TB_PAGEDOWN: Move(m_pos + m_page, TB_PAGEDOWN); return 0;
          case TB_TOP: Move(m_min, TB_TOP); return 0;
          case TB_BOTTOM: Move(m_max, TB_BOTTOM); return 0;
          default: return 0;
        }
      case WM_KEYUP:
        // A held key may report many moves, but its release ends them with one TB_ENDTRACK. Keys
        // that do not scroll give -1 and stay silent.
        if (scroll_code_for_key(wp) >= 0) Scroll(TB_ENDTRACK, 0);
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS: Redraw(); return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  bool Vertical() const { return (Style() & TBS_VERT) != 0; }
  int Clamp(int p) const { return std::clamp(p, m_min, std::max(m_min, m_max)); }
  // Follows each change of the range. When the limits cross, the maximum gives way: a minimum of
  // 200 set on 0 to 100 makes the range 200 to 200 and takes the position there too.
  void Ranged(bool redraw) {
    if (m_max < m_min) m_max = m_min;
    m_pos = Clamp(m_pos);
    if (redraw) Redraw();
  }
  int Along(POINT pt) const { return Vertical() ? pt.y : pt.x; }
  // The track in client coordinates, four pixels thick, from which the thumb, the ticks and both
  // conversions are worked out. The max calls keep its length from going negative in a tiny
  // window.
  RECT Channel() const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    if (Vertical()) {
      int x = rc.right / 2;
      return RECT{x - 2, kChannelMargin, x + 2, std::max<LONG>(kChannelMargin, rc.bottom - kChannelMargin)};
    }
    int y = std::min<LONG>(rc.bottom / 2, 12);
    return RECT{kChannelMargin, y - 2, std::max<LONG>(kChannelMargin, rc.right - kChannelMargin), y + 2};
  }
  // Pixel of a position along the channel, rounded to the nearest by adding half the divisor. A
  // window 200 wide has a channel 184 long, so position 33 of 0 to 100 gives (184 * 33 * 2 + 100)
  // / 200 = 61, or 69 with the margin. The 64-bit product keeps wide ranges from overflowing.
  int Offset(int pos) const {
    RECT c = Channel();
    int len = Vertical() ? c.bottom - c.top : c.right - c.left;
    long long span = std::max(1, m_max - m_min);
    return (Vertical() ? c.top : c.left) + (int)(((long long)len * (pos - m_min) * 2 + span) / (2 * span));
  }
  // The inverse of Offset: in the same window pixel 69 gives (61 * 100 + 92) / 184 = 33. Integer
  // division cuts towards zero, so half the length is subtracted when v is negative. A pointer
  // beyond either end is brought back by Clamp.
  int PosAt(int at) const {
    RECT c = Channel();
    int start = Vertical() ? c.top : c.left, len = std::max<int>(1, Vertical() ? c.bottom - c.top : c.right - c.left);
    long long v = (long long)(at - start) * (m_max - m_min);
    int pos = m_min + (int)((v + (v >= 0 ? len / 2 : -len / 2)) / len);
    return Clamp(pos);
  }
  RECT Thumb() const {
    RECT c = Channel();
    int at = Offset(m_pos);
    if (Vertical()) return RECT{c.left - 8, at - kThumbWidth / 2, c.right + 8, at + kThumbWidth / 2 + 1};
    return RECT{at - kThumbWidth / 2, c.top - 8, at + kThumbWidth / 2 + 1, c.bottom + 8};
  }
  // The way of page clicks, wheel and keys. The position is stored before the report, so a parent
  // that asks TBM_GETPOS while handling it gets the new value; the report itself carries 0 as
  // position. It goes out even when clamping left the position unchanged.
  void Move(int pos, int code) {
    m_pos = Clamp(pos);
    Redraw();
    Scroll(code, 0);
  }
  void Scroll(int code, int pos) { ScrollReport(Vertical(), code, pos); }

  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, kFace);
    RECT c = Channel();
    fill(dc, c, kWhite);
    edge(dc, c, false);
    if (!(Style() & TBS_NOTICKS)) {
      for (int p = m_min; p <= m_max; p += m_freq) {
        int at = Offset(p);
        if (Vertical())
          fill(dc, RECT{c.right + 10, at, c.right + 13, at + 1}, kBlack);
        else
          fill(dc, RECT{at, c.bottom + 10, at + 1, c.bottom + 13}, kBlack);
        if (m_max - m_min > 400) break;  // a dense scale shows its ends only
      }
      // The steps from m_min need not land on m_max, so the last tick is drawn apart: with 0 to
      // 100 and a frequency of 30 the loop stops at 90.
      int end = Offset(m_max);
      if (Vertical())
        fill(dc, RECT{c.right + 10, end, c.right + 13, end + 1}, kBlack);
      else
        fill(dc, RECT{end, c.bottom + 10, end + 1, c.bottom + 13}, kBlack);
    }
    RECT t = Thumb();
    fill(dc, t, m_dragging ? kWhite : kFace);
    edge(dc, t, true);
    if (Focused()) frame(dc, rc, kShadow);
  }

  int m_min = 0, m_max = 100, m_pos = 0;
  int m_line = 1, m_page = 20, m_freq = 1;
  bool m_pressed = false, m_dragging = false;
  int m_grab = 0;
};

// Progress bar: its own messages set the range and position, and it reports nothing to the parent.
// They keep m_pos from m_lo to m_hi, which Paint relies on to stay inside the frame.
class Progress : public Control {
 public:
  Progress(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case PBM_SETRANGE: {
        LRESULT old = MAKELONG(m_lo, m_hi);
        Range((short)LOWORD(lp), (short)HIWORD(lp));
        return old;
      }
      case PBM_SETRANGE32: {
        LRESULT old = MAKELONG(m_lo, m_hi);
        Range((int)wp, (int)lp);
        return old;
      }
      case PBM_GETRANGE:
        if (lp) *reinterpret_cast<PBRANGE*>(lp) = PBRANGE{m_lo, m_hi};
        return wp ? m_lo : m_hi;
      case PBM_SETPOS: return Set((int)wp);
      case PBM_DELTAPOS: return Set(m_pos + (int)wp);
      case PBM_GETPOS: return m_pos;
      case PBM_SETSTEP: {
        int old = m_step;
        m_step = (int)wp;
        return old;
      }
      case PBM_STEPIT: {
        int old = m_pos;
        // With 0 to 100, a position of 95 and a step of 10, 105 wraps to 0 + 5 = 5. A negative
        // step that passes the low end lands on m_hi. The divisor is at least 1, so an empty range
        // does not divide by zero.
        int next = m_pos + m_step;
        // Past the end it starts over.
        if (next > m_hi) next = m_lo + (next - m_hi) % std::max(1, m_hi - m_lo);
        if (next < m_lo) next = m_hi;
        m_pos = next;
        Redraw();
        return old;
      }
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  // A high limit below the low one is raised to it, since std::clamp needs its bounds in order.
  void Range(int lo, int hi) {
    m_lo = lo;
    m_hi = std::max(lo, hi);
    m_pos = std::clamp(m_pos, m_lo, m_hi);
    Redraw();
  }
  // Replies with the position before the change, as PBM_SETPOS and PBM_DELTAPOS both do.
  LRESULT Set(int pos) {
    int old = m_pos;
    m_pos = std::clamp(pos, m_lo, m_hi);
    if (m_pos != old) Redraw();
    return old;
  }
  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, RGB(0xE6, 0xE6, 0xE6));
    edge(dc, rc, false);
    // In an empty range m_pos equals m_lo, so a span of 1 gives an empty bar instead of a division
    // by zero.
    int span = std::max(1, m_hi - m_lo);
    RECT in{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    if (Style() & PBS_VERTICAL) {
      // A vertical bar grows upwards from the bottom edge.
      int h = (int)((long long)(in.bottom - in.top) * (m_pos - m_lo) / span);
      fill(dc, RECT{in.left, in.bottom - h, in.right, in.bottom}, RGB(0x06, 0xB0, 0x25));
    } else {
      // Rounded down: an inner width of 196 at position 30 of 0 to 100 fills 58 pixels.
      int w = (int)((long long)(in.right - in.left) * (m_pos - m_lo) / span);
      fill(dc, RECT{in.left, in.top, in.left + w, in.bottom}, RGB(0x06, 0xB0, 0x25));
    }
  }

  int m_lo = 0, m_hi = 100, m_pos = 0, m_step = 10;
};


// Tab control: a row of tabs along the top; a click on another tab asks
// the parent (TCN_SELCHANGING, which may refuse) and then tells it
// (TCN_SELCHANGE). TCM_SETCURSEL tells no one.
class Tab : public Control {
 public:
  Tab(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case TCM_GETITEMCOUNT: return (LRESULT)m_items.size();
      case TCM_INSERTITEMW: {
        auto* it = reinterpret_cast<const TCITEMW*>(lp);
        if (!it) return -1;
        // An index past the end appends the tab, and the reply is the index it really got.
        size_t at = std::min<size_t>((size_t)std::max<WPARAM>(0, wp), m_items.size());
        Entry e;
        if ((it->mask & TCIF_TEXT) && it->pszText) e.text = it->pszText;
        if (it->mask & TCIF_PARAM) e.param = it->lParam;
        m_items.insert(m_items.begin() + (ptrdiff_t)at, e);
        // The first tab becomes current by itself. Later ones leave the same tab current by moving
        // its index: with tab 1 current, an insertion at 1 makes it tab 2. The parent is not told.
        if (m_cur < 0) m_cur = 0;
        else if ((size_t)m_cur >= at && m_items.size() > 1) ++m_cur;
        Redraw();
        return (LRESULT)at;
      }
      case TCM_GETITEMW: {
        auto* it = reinterpret_cast<TCITEMW*>(lp);
        if (!it || wp >= m_items.size()) return FALSE;
        const Entry& e = m_items[wp];
        if ((it->mask & TCIF_TEXT) && it->pszText && it->cchTextMax > 0) {
          // cchTextMax counts the terminator, so a buffer of 4 gets at most three characters and a
          // zero.
          size_t n = std::min(e.text.size(), (size_t)it->cchTextMax - 1);
          std::copy_n(e.text.data(), n, it->pszText);
          it->pszText[n] = 0;
        }
        if (it->mask & TCIF_PARAM) it->lParam = e.param;
        return TRUE;
      }
      case TCM_DELETEITEM:
        if (wp >= m_items.size()) return FALSE;
        m_items.erase(m_items.begin() + (ptrdiff_t)wp);
        if (m_cur >= (int)m_items.size()) m_cur = (int)m_items.size() - 1;
        Redraw();
        return TRUE;
      case TCM_DELETEALLITEMS:
        m_items.clear();
        m_cur = -1;
        Redraw();
        return TRUE;
      case TCM_GETCURSEL: return m_cur;
      case TCM_SETCURSEL: {
        int old = m_cur;
        if (wp >= m_items.size()) return -1;
        m_cur = (int)wp;
        Redraw();
        return old;
      }
      case TCM_GETITEMRECT:
        if (wp >= m_items.size() || !lp) return FALSE;
        *reinterpret_cast<RECT*>(lp) = ItemRect((int)wp);
        return TRUE;
      // Nonzero wParam turns a page area into the control's full rectangle, zero does the reverse.
      // For 0, 0, 200, 100 the page area is 2, 24, 198, 98, and the other direction gives the
      // first rectangle back.
      case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (!r) return 0;
        int h = RowHeight();
        if (wp) {
          r->top -= h;
          InflateRect(r, 2, 2);
        } else {
          r->top += h;
          InflateRect(r, -2, -2);
        }
        return 0;
      }
      case WM_LBUTTONDOWN: {
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        for (int i = 0; i < (int)m_items.size(); ++i) {
          RECT r = ItemRect(i);
          if (PtInRect(&r, pt)) {
            Choose(i);
            break;
          }
        }
        return 0;
      }
      case WM_KEYDOWN:
        // The arrows stop at the first and last tab rather than wrapping round.
        if (wp == VK_LEFT && m_cur > 0) Choose(m_cur - 1);
        if (wp == VK_RIGHT && m_cur + 1 < (int)m_items.size()) Choose(m_cur + 1);
        return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  struct Entry {
    std::u16string text;
    LPARAM param = 0;
  };
  int RowHeight() const { return 22; }
  // A tab starts where the one before it ends, so all texts up to i are measured. Texts 30 and 40
  // pixels wide give 2 to 44 and 44 to 96. The old font goes back into the DC before its release.
  // Painting, clicks and TCM_GETITEMRECT share this, so they agree on where a tab lies.
  RECT ItemRect(int i) const {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, Font());
    int x = 2;
    RECT r{};
    for (int k = 0; k <= i && k < (int)m_items.size(); ++k) {
      SIZE sz{};
      const std::u16string& t = m_items[(size_t)k].text;
      GetTextExtentPoint32W(dc, t.c_str(), (int)t.size(), &sz);
      r = RECT{x, 2, x + (int)sz.cx + 12, RowHeight()};
      x = r.right;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return r;
  }
  // The way of the user's clicks and arrow keys. A nonzero reply to TCN_SELCHANGING keeps the old
  // tab. m_cur changes before TCN_SELCHANGE, so a parent asking TCM_GETCURSEL then gets the new
  // one. Choosing the current tab does nothing.
  void Choose(int i) {
    if (i == m_cur) return;
    SetFocus(m_hwnd);
    if (Notify(TCN_SELCHANGING)) return;
    m_cur = i;
    Redraw();
    Notify(TCN_SELCHANGE);
  }
  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, kFace);
    RECT body{rc.left, rc.top + RowHeight() - 1, rc.right, rc.bottom};
    edge(dc, body, true);
    for (int i = 0; i < (int)m_items.size(); ++i) {
      RECT r = ItemRect(i);
      if (i == m_cur) {
        // The current tab stands two pixels higher and reaches one lower, covering both rows of
        // the body's raised edge so that it looks joined to the page.
        r.top -= 2;
        r.bottom += 1;
      }
      fill(dc, r, kFace);
      fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, kWhite);
      fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, kWhite);
      fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom - 1}, kDark);
      text(dc, m_items[(size_t)i].text, r, DT_SINGLELINE | DT_CENTER | DT_VCENTER, Enabled() ? kBlack : kGrayText);
    }
  }

  std::vector<Entry> m_items;
  // Index into m_items, or -1 while there are no tabs.
  int m_cur = -1;
};


// IP address control: four fields typed into in turn. A field that holds
// three digits, or gets a dot, passes the caret on; leaving a field past
// its range sets it to the range's end. The parent hears EN_CHANGE for
// each change of the text and IPN_FIELDCHANGED as a field is left.
class IpAddress : public Control {
 public:
  IpAddress(HWND h, const CREATESTRUCTW*) : Control(h) {}
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
      case IPM_CLEARADDRESS:
        for (auto& f : m_fields) f.clear();
        m_field = 0;
        // False, because a change made by the program is not told to the parent as EN_CHANGE.
        Changed(false);
        return 0;
      case IPM_SETADDRESS: {
        DWORD a = (DWORD)lp;
        int v[4] = {(int)FIRST_IPADDRESS(a), (int)SECOND_IPADDRESS(a), (int)THIRD_IPADDRESS(a), (int)FOURTH_IPADDRESS(a)};
        for (int i = 0; i < 4; ++i) {
          std::string d = std::to_string(std::clamp(v[i], m_lo[i], m_hi[i]));
          m_fields[i] = std::u16string(d.begin(), d.end());
        }
        Changed(false);
        return 0;
      }
      case IPM_GETADDRESS: {
        DWORD a = 0;
        int filled = 0;
        for (int i = 0; i < 4; ++i) {
          if (!m_fields[i].empty()) ++filled;
          a = (a << 8) | (DWORD)(Value(i) & 0xFF);
        }
        if (lp) *reinterpret_cast<DWORD*>(lp) = a;
        return filled;
      }
      case IPM_SETRANGE:
        if (wp > 3) return FALSE;
        // Low byte is the lower limit, high byte the upper: 0x6401 allows 1 to 100. A field
        // already filled is not checked against it until it is left or set.
        m_lo[wp] = LOBYTE(LOWORD(lp));
        m_hi[wp] = HIBYTE(LOWORD(lp));
        if (m_hi[wp] < m_lo[wp]) std::swap(m_lo[wp], m_hi[wp]);
        return TRUE;
      case IPM_SETFOCUS:
        m_field = std::min<int>(3, (int)wp);
        SetFocus(m_hwnd);
        return 0;
      case IPM_ISBLANK:
        return std::all_of(std::begin(m_fields), std::end(m_fields), [](const std::u16string& f) { return f.empty(); })
                   ? TRUE
                   : FALSE;
      // Changed stores the dotted text in the default window procedure, so it is read back from
      // there.
      case WM_GETTEXT: return DefWindowProcW(m_hwnd, WM_GETTEXT, wp, lp);
      case WM_LBUTTONDOWN: {
        SetFocus(m_hwnd);
        RECT rc;
        GetClientRect(m_hwnd, &rc);
        // Each field takes a quarter of the width: at x = 120 of 200, 480 / 200 gives field 2, the
        // third.
        Move(std::clamp((int)(GET_X_LPARAM(lp) * 4 / std::max<LONG>(1, rc.right)), 0, 3));
        return 0;
      }
      case WM_CHAR: {
        WCHAR c = (WCHAR)wp;
        if (c >= u'0' && c <= u'9') {
          if (m_fields[m_field].size() >= 3) {
            // The last field has no successor, so a fourth digit is dropped.
            if (m_field == 3) return 0;
            Move(m_field + 1);
          }
          m_fields[m_field].push_back(c);
          Changed(true);
          if (m_fields[m_field].size() == 3 && m_field < 3) Move(m_field + 1);
        } else if (c == u'.' || c == u' ') {
          // A dot in an empty field is ignored, so a dot typed after a third digit has already
          // moved the caret does not skip a field.
          if (!m_fields[m_field].empty() && m_field < 3) Move(m_field + 1);
        } else if (c == VK_BACK) {
          // Backspace in an empty field steps back and deletes a digit there in the same stroke:
          // with 10 in the first field and the caret in an empty second, the first becomes 1.
          if (m_fields[m_field].empty() && m_field > 0) Move(m_field - 1);
          if (!m_fields[m_field].empty()) {
            m_fields[m_field].pop_back();
            Changed(true);
          }
        }
        return 0;
      }
      case WM_KEYDOWN:
        if (wp == VK_LEFT && m_field > 0) Move(m_field - 1);
        if (wp == VK_RIGHT && m_field < 3) Move(m_field + 1);
        if (wp == VK_HOME) Move(0);
        if (wp == VK_END) Move(3);
        return 0;
      case WM_KILLFOCUS:
        // Nothing typed in the last field moves the caret on, so loss of focus is what checks and
        // reports it.
        Leave();
        Redraw();
        return 0;
      case WM_SETFOCUS: Redraw(); return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  // WM_CHAR and the setters put only digits into a field, so no other character needs handling.
  int Value(int i) const {
    if (m_fields[i].empty()) return 0;
    int v = 0;
    for (char16_t c : m_fields[i]) v = v * 10 + (c - u'0');
    return v;
  }
  // Leaves the current field: kept within its range, then reported.
  void Leave() {
    // An empty field stays blank and sends no IPN_FIELDCHANGED.
    if (m_fields[m_field].empty()) return;
    int v = Value(m_field), kept = std::clamp(v, m_lo[m_field], m_hi[m_field]);
    HWND p = Parent();
    NMIPADDRESS nm{{m_hwnd, (UINT_PTR)Id(), IPN_FIELDCHANGED}, m_field, kept};
    if (p) SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm);
    // The parent may write another value into iValue while it handles the notice, so the result is
    // clamped again before use.
    kept = std::clamp(nm.iValue, m_lo[m_field], m_hi[m_field]);
    std::string d = std::to_string(kept);
    std::u16string now(d.begin(), d.end());
    // Compares texts, not numbers, so 007 is rewritten as 7 and 300 as 255, and either one sends
    // EN_CHANGE.
    if (now != m_fields[m_field]) {
      m_fields[m_field] = now;
      Changed(true);
    }
  }
  void Move(int to) {
    if (to == m_field) return;
    // Must come before m_field changes, since Leave works on the current field.
    Leave();
    m_field = to;
    Redraw();
  }
  // The window text is the dotted address; the user's changes are told.
  void Changed(bool tell) {
    std::u16string t = m_fields[0] + u"." + m_fields[1] + u"." + m_fields[2] + u"." + m_fields[3];
    // Four empty fields give an empty window text instead of three bare dots.
    if (t == u"...") t.clear();
    DefWindowProcW(m_hwnd, WM_SETTEXT, 0, (LPARAM)t.c_str());
    Redraw();
    if (tell) Command(EN_CHANGE);
  }
  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, Enabled() ? kWhite : kFace);
    edge(dc, rc, false);
    int w = rc.right / 4;
    for (int i = 0; i < 4; ++i) {
      RECT f{i * w + 2, rc.top + 2, (i + 1) * w - 2, rc.bottom - 2};
      if (Focused() && i == m_field) fill(dc, f, RGB(0xDD, 0xEE, 0xFF));
      text(dc, m_fields[i], f, DT_SINGLELINE | DT_VCENTER | DT_CENTER, Enabled() ? kBlack : kGrayText);
      if (i < 3) text(dc, u".", RECT{(i + 1) * w - 3, rc.top, (i + 1) * w + 3, rc.bottom}, DT_SINGLELINE | DT_VCENTER, kBlack);
    }
  }

  // Kept as text so that a blank field differs from 0 and a half-typed number stays as typed.
  std::u16string m_fields[4];
  int m_lo[4] = {0, 0, 0, 0};
  int m_hi[4] = {255, 255, 255, 255};
  int m_field = 0;
};

}  // namespace

// Each window procedure ties a window class to its state type: control_proc creates the object at
// WM_NCCREATE, passes messages to its Proc and deletes it at WM_NCDESTROY.
LRESULT CALLBACK trackbar_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return control_proc<Trackbar>(h, m, w, l); }
LRESULT CALLBACK progress_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return control_proc<Progress>(h, m, w, l); }
LRESULT CALLBACK tab_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return control_proc<Tab>(h, m, w, l); }
LRESULT CALLBACK ip_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return control_proc<IpAddress>(h, m, w, l); }

}  // namespace velk::ui

// The classes exist from the start; registering is a formality.
EXTERN_C BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  // Only the structure's size is checked; which classes are asked for makes no difference to the
  // reply.
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  return TRUE;
}

EXTERN_C void WINAPI InitCommonControls(void) {}
