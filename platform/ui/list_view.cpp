// List view in report mode: columns under a header, rows of items with
// sub-item texts, selection, sorting by the program's comparison, hit
// tests and label editing through a child edit control.
#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ui/control_base.h"

namespace velk::ui {

namespace {

constexpr UINT kAllStates = LVIS_SELECTED | LVIS_FOCUSED;

class ListView : public Control {
 public:
  ListView(HWND h, const CREATESTRUCTW*) : Control(h) {}
  ~ListView() override { m_edit = nullptr; }

  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = m_ex;
        DWORD mask = wp ? (DWORD)wp : 0xFFFFFFFFu;
        m_ex = (m_ex & ~mask) | ((DWORD)lp & mask);
        Redraw();
        return old;
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE: return m_ex;
      case LVM_INSERTCOLUMNW: {
        auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
        if (!c) return -1;
        Column col;
        if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
        if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
        size_t at = std::min<size_t>((size_t)wp, m_columns.size());
        m_columns.insert(m_columns.begin() + (ptrdiff_t)at, col);
        for (Row& r : m_rows)
          if (at < r.texts.size()) r.texts.insert(r.texts.begin() + (ptrdiff_t)at, std::u16string());
        Redraw();
        return (LRESULT)at;
      }
      case LVM_DELETECOLUMN:
        if (wp >= m_columns.size()) return FALSE;
        m_columns.erase(m_columns.begin() + (ptrdiff_t)wp);
        for (Row& r : m_rows)
          if (wp < r.texts.size()) r.texts.erase(r.texts.begin() + (ptrdiff_t)wp);
        Redraw();
        return TRUE;
      case LVM_GETCOLUMNWIDTH: return wp < m_columns.size() ? m_columns[wp].width : 0;
      case LVM_SETCOLUMNWIDTH:
        if (wp >= m_columns.size()) return FALSE;
        m_columns[wp].width = std::max(0, (int)(short)LOWORD(lp));
        Redraw();
        return TRUE;
      case LVM_GETITEMCOUNT: return (LRESULT)m_rows.size();
      case LVM_INSERTITEMW: {
        auto* it = reinterpret_cast<const LVITEMW*>(lp);
        if (!it || it->iSubItem != 0) return -1;
        Row r;
        r.texts.assign(std::max<size_t>(1, m_columns.size()), std::u16string());
        if ((it->mask & LVIF_TEXT) && it->pszText && it->pszText != LPSTR_TEXTCALLBACKW) r.texts[0] = it->pszText;
        if (it->mask & LVIF_PARAM) r.param = it->lParam;
        if (it->mask & LVIF_STATE) r.state = it->state & it->stateMask & kAllStates;
        int at = std::clamp(it->iItem, 0, (int)m_rows.size());
        m_rows.insert(m_rows.begin() + at, r);
        Redraw();
        Tell(LVN_INSERTITEM, at, 0, 0, 0, 0);
        return at;
      }
      case LVM_DELETEITEM: {
        int i = (int)wp;
        if (!Valid(i)) return FALSE;
        Tell(LVN_DELETEITEM, i, 0, 0, 0, 0);
        m_rows.erase(m_rows.begin() + i);
        Redraw();
        return TRUE;
      }
      case LVM_DELETEALLITEMS:
        Tell(LVN_DELETEALLITEMS, -1, 0, 0, 0, 0);
        m_rows.clear();
        m_top = 0;
        Redraw();
        return TRUE;
      case LVM_SETITEMW:
      case LVM_GETITEMW: {
        auto* it = reinterpret_cast<LVITEMW*>(lp);
        if (!it || !Valid(it->iItem) || it->iSubItem < 0 || it->iSubItem >= Columns()) return FALSE;
        Row& r = m_rows[(size_t)it->iItem];
        if (msg == LVM_SETITEMW) {
          if ((it->mask & LVIF_TEXT) && it->pszText != LPSTR_TEXTCALLBACKW)
            Text(r, it->iSubItem) = it->pszText ? it->pszText : u"";
          if (it->iSubItem == 0 && (it->mask & LVIF_PARAM)) r.param = it->lParam;
          if (it->iSubItem == 0 && (it->mask & LVIF_STATE)) SetState(it->iItem, it->state, it->stateMask);
          Redraw();
          return TRUE;
        }
        if ((it->mask & LVIF_TEXT) && it->pszText && it->cchTextMax > 0) Copy(Text(r, it->iSubItem), it);
        if (it->mask & LVIF_PARAM) it->lParam = r.param;
        if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
        return TRUE;
      }
      case LVM_SETITEMTEXTW: {
        auto* it = reinterpret_cast<const LVITEMW*>(lp);
        if (!it || !Valid((int)wp) || it->iSubItem < 0 || it->iSubItem >= Columns()) return FALSE;
        Text(m_rows[wp], it->iSubItem) = it->pszText && it->pszText != LPSTR_TEXTCALLBACKW ? it->pszText : u"";
        Redraw();
        return TRUE;
      }
      case LVM_GETITEMTEXTW: {
        auto* it = reinterpret_cast<LVITEMW*>(lp);
        if (!it || !Valid((int)wp) || it->iSubItem < 0 || it->iSubItem >= Columns() || !it->pszText ||
            it->cchTextMax <= 0)
          return 0;
        return Copy(Text(m_rows[wp], it->iSubItem), it);
      }
      case LVM_SETITEMSTATE: {
        auto* it = reinterpret_cast<const LVITEMW*>(lp);
        if (!it) return FALSE;
        if ((int)wp == -1) {
          for (int i = 0; i < (int)m_rows.size(); ++i) SetState(i, it->state, it->stateMask);
          return TRUE;
        }
        if (!Valid((int)wp)) return FALSE;
        SetState((int)wp, it->state, it->stateMask);
        return TRUE;
      }
      case LVM_GETITEMSTATE: return Valid((int)wp) ? (LRESULT)(m_rows[wp].state & (UINT)lp) : 0;
      case LVM_GETSELECTEDCOUNT:
        return std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
      case LVM_GETNEXTITEM: {
        UINT want = (UINT)LOWORD(lp) & kAllStates;
        for (int i = (int)wp + 1; i < (int)m_rows.size(); ++i)
          if ((m_rows[(size_t)i].state & want) == want) return i;
        return -1;
      }
      case LVM_SORTITEMS: {
        auto cmp = reinterpret_cast<PFNLVCOMPARE>(lp);
        if (!cmp) return FALSE;
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [&](const Row& a, const Row& b) { return cmp(a.param, b.param, (LPARAM)wp) < 0; });
        Redraw();
        return TRUE;
      }
      case LVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (!r || !Valid((int)wp)) return FALSE;
        RECT cell = Cell((int)wp, 0);
        *r = r->left == LVIR_LABEL ? cell : RECT{0, cell.top, TotalWidth(), cell.bottom};
        return TRUE;
      }
      case LVM_HITTEST:
      case LVM_SUBITEMHITTEST: {
        auto* hti = reinterpret_cast<LVHITTESTINFO*>(lp);
        if (!hti) return -1;
        int sub = 0;
        int i = Hit(hti->pt, &sub);
        if (msg == LVM_HITTEST && !OnItem(sub)) i = -1;
        hti->iItem = i;
        hti->iSubItem = msg == LVM_SUBITEMHITTEST && i >= 0 ? sub : 0;
        hti->flags = i >= 0 ? (sub == 0 ? LVHT_ONITEMLABEL : LVHT_ONITEM) : LVHT_NOWHERE;
        return i;
      }
      case LVM_ENSUREVISIBLE: {
        int i = (int)wp;
        if (!Valid(i)) return FALSE;
        int rows = Visible();
        if (i < m_top) m_top = i;
        if (i >= m_top + rows) m_top = i - rows + 1;
        Redraw();
        return TRUE;
      }
      case LVM_EDITLABELW: return (LRESULT)Edit((int)wp);
      case LVM_GETEDITCONTROL: return (LRESULT)m_edit;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        SetFocus(m_hwnd);
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        if (pt.y < HeaderHeight() && !(Style() & LVS_NOCOLUMNHEADER)) {
          int col = ColumnAt(pt.x);
          if (col >= 0 && msg == WM_LBUTTONDOWN && !(Style() & LVS_NOSORTHEADER))
            Tell(LVN_COLUMNCLICK, -1, col, 0, 0, 0);
          return 0;
        }
        int sub = 0;
        int i = Hit(pt, &sub);
        if (msg == WM_LBUTTONDOWN) Select(OnItem(sub) ? i : -1);
        Activate(msg == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, i, sub, pt);
        return 0;
      }
      case WM_MOUSEWHEEL: {
        int lines = -GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 3;
        m_top = std::clamp(m_top + lines, 0, std::max(0, (int)m_rows.size() - Visible()));
        Redraw();
        return 0;
      }
      case WM_KEYDOWN: {
        if (m_rows.empty()) return 0;
        int from = Focus(), to = from;
        if (wp == VK_DOWN) to = std::min((int)m_rows.size() - 1, from + 1);
        if (wp == VK_UP) to = std::max(0, from - 1);
        if (wp == VK_HOME) to = 0;
        if (wp == VK_END) to = (int)m_rows.size() - 1;
        if (to != from || from < 0) Select(std::max(0, to));
        return 0;
      }
      case WM_SETFOCUS:
      case WM_KILLFOCUS: Redraw(); return 0;
      default: return Control::Proc(msg, wp, lp);
    }
  }

 private:
  struct Column {
    std::u16string text;
    int width = 60;
  };
  struct Row {
    std::vector<std::u16string> texts;
    LPARAM param = 0;
    UINT state = 0;
  };

  bool Valid(int i) const { return i >= 0 && i < (int)m_rows.size(); }
  int Columns() const { return std::max<int>(1, (int)m_columns.size()); }
  std::u16string& Text(Row& r, int sub) {
    if ((int)r.texts.size() <= sub) r.texts.resize((size_t)sub + 1);
    return r.texts[(size_t)sub];
  }
  static LRESULT Copy(const std::u16string& s, LVITEMW* it) {
    size_t n = std::min(s.size(), (size_t)it->cchTextMax - 1);
    std::copy_n(s.data(), n, it->pszText);
    it->pszText[n] = 0;
    return (LRESULT)n;
  }
  int RowHeight() const {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, Font());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return std::max<int>(8, (int)tm.tmHeight) + 4;
  }
  int HeaderHeight() const { return (Style() & LVS_NOCOLUMNHEADER) ? 0 : RowHeight() + 2; }
  int Visible() const {
    RECT rc;
    GetClientRect(m_hwnd, &rc);
    return std::max(1, ((int)rc.bottom - HeaderHeight()) / RowHeight());
  }
  int TotalWidth() const {
    int w = 0;
    for (const Column& c : m_columns) w += c.width;
    return w;
  }
  int ColumnAt(int x) const {
    int left = 0;
    for (int c = 0; c < (int)m_columns.size(); ++c) {
      if (x >= left && x < left + m_columns[(size_t)c].width) return c;
      left += m_columns[(size_t)c].width;
    }
    return -1;
  }
  RECT Cell(int i, int sub) const {
    int left = 0;
    for (int c = 0; c < sub && c < (int)m_columns.size(); ++c) left += m_columns[(size_t)c].width;
    int w = sub < (int)m_columns.size() ? m_columns[(size_t)sub].width : 60;
    int top = HeaderHeight() + (i - m_top) * RowHeight();
    return RECT{left, top, left + w, top + RowHeight()};
  }
  // The row and column under a point, or -1.
  int Hit(POINT pt, int* sub) const {
    if (pt.y < HeaderHeight()) return -1;
    int i = m_top + (pt.y - HeaderHeight()) / RowHeight();
    int c = ColumnAt(pt.x);
    if (!Valid(i) || c < 0) return -1;
    *sub = c;
    return i;
  }
  // Without full-row selection only the first column holds the item.
  bool OnItem(int sub) const { return sub == 0 || (m_ex & LVS_EX_FULLROWSELECT); }
  int Focus() const {
    for (int i = 0; i < (int)m_rows.size(); ++i)
      if (m_rows[(size_t)i].state & LVIS_FOCUSED) return i;
    return -1;
  }
  LRESULT Tell(UINT code, int item, int sub, UINT now, UINT was, UINT changed, POINT at = POINT{0, 0}) {
    HWND p = Parent();
    if (!p) return 0;
    NMLISTVIEW nm{{m_hwnd, (UINT_PTR)Id(), code}, item, sub, now, was, changed, at, Valid(item) ? m_rows[(size_t)item].param : 0};
    return SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm);
  }
  void Activate(UINT code, int item, int sub, POINT at) {
    HWND p = Parent();
    if (!p) return;
    NMITEMACTIVATE nm{};
    nm.hdr = NMHDR{m_hwnd, (UINT_PTR)Id(), code};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.ptAction = at;
    nm.lParam = Valid(item) ? m_rows[(size_t)item].param : 0;
    SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm);
  }
  // A state change, asked (LVN_ITEMCHANGING may refuse) and told.
  void SetState(int i, UINT state, UINT mask) {
    mask &= kAllStates;
    UINT was = m_rows[(size_t)i].state, now = (was & ~mask) | (state & mask);
    if (now == was) return;
    if (Tell(LVN_ITEMCHANGING, i, 0, now, was, LVIF_STATE)) return;
    // One focused item only.
    if ((now & LVIS_FOCUSED) && !(was & LVIS_FOCUSED))
      for (int k = 0; k < (int)m_rows.size(); ++k)
        if (k != i && (m_rows[(size_t)k].state & LVIS_FOCUSED)) SetState(k, 0, LVIS_FOCUSED);
    m_rows[(size_t)i].state = now;
    Redraw();
    Tell(LVN_ITEMCHANGED, i, 0, now, was, LVIF_STATE);
  }
  // The user's pick: the others lose their selection first.
  void Select(int i) {
    for (int k = 0; k < (int)m_rows.size(); ++k)
      if (k != i && (m_rows[(size_t)k].state & (Valid(i) ? kAllStates : (UINT)LVIS_SELECTED)))
        SetState(k, 0, Valid(i) ? kAllStates : LVIS_SELECTED);
    if (Valid(i)) SetState(i, kAllStates, kAllStates);
  }

  // Label editing in a child edit control over the item's label.
  HWND Edit(int i) {
    if (!Valid(i) || !(Style() & LVS_EDITLABELS) || m_edit) return nullptr;
    HWND p = Parent();
    NMLVDISPINFOW nm{};
    nm.hdr = NMHDR{m_hwnd, (UINT_PTR)Id(), LVN_BEGINLABELEDITW};
    nm.item.iItem = i;
    nm.item.mask = LVIF_TEXT | LVIF_PARAM;
    nm.item.pszText = m_rows[(size_t)i].texts[0].data();
    nm.item.lParam = m_rows[(size_t)i].param;
    if (p && SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm)) return nullptr;
    RECT r = Cell(i, 0);
    m_edit_item = i;
    m_edit = CreateWindowExW(0, u"Edit", m_rows[(size_t)i].texts[0].c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                             r.left, r.top, r.right - r.left, r.bottom - r.top, m_hwnd, nullptr, nullptr, nullptr);
    if (!m_edit) return nullptr;
    SendMessageW(m_edit, WM_SETFONT, (WPARAM)Font(), 0);
    m_edit_proc = (WNDPROC)SetWindowLongPtrW(m_edit, GWLP_WNDPROC, (LONG_PTR)&ListView::EditProc);
    SetWindowLongPtrW(m_edit, GWLP_USERDATA, (LONG_PTR)this);
    SetFocus(m_edit);
    SendMessageW(m_edit, EM_SETSEL, 0, -1);
    return m_edit;
  }
  void EndEdit(bool keep) {
    if (!m_edit) return;
    HWND e = m_edit;
    m_edit = nullptr;
    std::u16string t;
    int n = GetWindowTextLengthW(e);
    t.resize((size_t)n + 1);
    t.resize((size_t)GetWindowTextW(e, t.data(), n + 1));
    HWND p = Parent();
    NMLVDISPINFOW nm{};
    nm.hdr = NMHDR{m_hwnd, (UINT_PTR)Id(), LVN_ENDLABELEDITW};
    nm.item.iItem = m_edit_item;
    nm.item.mask = LVIF_TEXT | LVIF_PARAM;
    nm.item.pszText = keep ? t.data() : nullptr;
    nm.item.lParam = Valid(m_edit_item) ? m_rows[(size_t)m_edit_item].param : 0;
    // The parent's TRUE takes the new label.
    LRESULT take = p ? SendMessageW(p, WM_NOTIFY, (WPARAM)Id(), (LPARAM)&nm) : 0;
    if (keep && take && Valid(m_edit_item)) m_rows[(size_t)m_edit_item].texts[0] = t;
    DestroyWindow(e);
    if (GetFocus() == nullptr) SetFocus(m_hwnd);
    Redraw();
  }
  static LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<ListView*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    WNDPROC base = self->m_edit_proc;
    switch (msg) {
      case WM_GETDLGCODE: return DLGC_WANTALLKEYS | CallWindowProcW(base, h, msg, wp, lp);
      case WM_KEYDOWN:
        if (wp == VK_RETURN || wp == VK_ESCAPE) {
          self->EndEdit(wp == VK_RETURN);
          return 0;
        }
        break;
      case WM_KILLFOCUS: {
        LRESULT r = CallWindowProcW(base, h, msg, wp, lp);
        if (self->m_edit == h) self->EndEdit(true);
        return r;
      }
      default: break;
    }
    return CallWindowProcW(base, h, msg, wp, lp);
  }

  void Paint(HDC dc, const RECT& rc) override {
    fill(dc, rc, kWhite);
    int hh = HeaderHeight();
    int left = 0;
    if (hh)
      for (const Column& c : m_columns) {
        RECT h{left, 0, left + c.width, hh};
        fill(dc, h, kFace);
        edge(dc, h, true);
        text(dc, c.text, RECT{h.left + 4, h.top, h.right - 2, h.bottom}, DT_SINGLELINE | DT_VCENTER, kBlack);
        left += c.width;
      }
    int rh = RowHeight();
    for (int i = m_top; i < (int)m_rows.size() && hh + (i - m_top) * rh < rc.bottom; ++i) {
      const Row& r = m_rows[(size_t)i];
      bool sel = (r.state & LVIS_SELECTED) && (Focused() || (Style() & LVS_SHOWSELALWAYS));
      for (int c = 0; c < Columns(); ++c) {
        RECT cell = Cell(i, c);
        bool hi = sel && (c == 0 || (m_ex & LVS_EX_FULLROWSELECT));
        if (hi) fill(dc, cell, kHighlight);
        const std::u16string& t = (size_t)c < r.texts.size() ? r.texts[(size_t)c] : std::u16string();
        text(dc, t, RECT{cell.left + 4, cell.top, cell.right - 2, cell.bottom}, DT_SINGLELINE | DT_VCENTER,
             hi ? kWhite : (Enabled() ? kBlack : kGrayText));
        if (m_ex & LVS_EX_GRIDLINES) {
          fill(dc, RECT{cell.left, cell.bottom - 1, cell.right, cell.bottom}, RGB(0xD0, 0xD0, 0xD0));
          fill(dc, RECT{cell.right - 1, cell.top, cell.right, cell.bottom}, RGB(0xD0, 0xD0, 0xD0));
        }
      }
    }
    if (GetWindowLongW(m_hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) edge(dc, rc, false);
  }

  std::vector<Column> m_columns;
  std::vector<Row> m_rows;
  DWORD m_ex = 0;
  int m_top = 0;
  HWND m_edit = nullptr;
  WNDPROC m_edit_proc = nullptr;
  int m_edit_item = -1;
};

}  // namespace

LRESULT CALLBACK list_view_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return control_proc<ListView>(h, m, w, l); }

}  // namespace velk::ui
