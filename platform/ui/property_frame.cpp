// The property frame: one tab per page with OK, Cancel and Apply, modal on
// its owner. Apply is enabled while a page reports itself dirty; OK applies
// the dirty pages and closes, Cancel closes without applying.
//
// Headless, with no modal hook, the frame closes at once as if cancelled,
// so nothing waits on a person; a hook gets the open frame; with the
// display on the frame waits for the user.
#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "olectl.h"
#include "ui/controls.h"
#include "ui/x11_view.h"
#include "velk_comptr.h"

namespace {

constexpr int kApplyId = 0x3021;
constexpr int kTabId = 0x3020;
constexpr int kMargin = 7;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

class CFrame;

class CFrameSite : public IPropertyPageSite {
 public:
  CFrameSite(CFrame* frame, LCID lcid) : m_frame(frame), m_lcid(lcid) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives inside the frame for the frame's whole run.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) override;
  STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
    if (!pLocaleID) return E_POINTER;
    *pLocaleID = m_lcid;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

 private:
  CFrame* m_frame;
  LCID m_lcid;
};

struct Page {
  CComPtr<IPropertyPage> page;
  std::u16string title;
  SIZE size{};
  bool active = false;
};

class CFrame {
 public:
  CFrame(LCID lcid) : m_site(this, lcid) {}

  HRESULT Run(HWND owner, int x, int y, LPCOLESTR caption, ULONG cObjects, LPUNKNOWN* objects, ULONG cPages,
              const CLSID* clsids) {
    for (ULONG i = 0; i < cPages; ++i) {
      Page p;
      if (FAILED(CoCreateInstance(clsids[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&p.page)))
        continue;  // a page that cannot be made is left out of the frame
      p.page->SetPageSite(&m_site);
      if (FAILED(p.page->SetObjects(cObjects, objects))) {
        p.page->SetPageSite(nullptr);
        continue;
      }
      PROPPAGEINFO info{};
      info.cb = sizeof info;
      if (SUCCEEDED(p.page->GetPageInfo(&info))) {
        if (info.pszTitle) p.title = info.pszTitle;
        p.size = info.size;
      }
      CoTaskMemFree(info.pszTitle);
      CoTaskMemFree(info.pszDocString);
      CoTaskMemFree(info.pszHelpFile);
      m_pages.push_back(std::move(p));
    }
    Create(owner, x, y, caption);
    if (m_hwnd) {
      HWND top_owner = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
      bool owner_enabled = top_owner && IsWindowEnabled(top_owner);
      if (owner_enabled) EnableWindow(top_owner, FALSE);
      ShowWindow(m_hwnd, SW_SHOW);
      SetFocus(m_tab);
      bool hooked = VelkUiCallModalHook(m_hwnd) != FALSE;
      if (!hooked && !velk::ui::x11_active()) m_done = true;  // headless: as if cancelled
      velk::ui::modal_loop(m_hwnd, [this] { return m_done; });
      if (owner_enabled) EnableWindow(top_owner, TRUE);
    }
    for (Page& p : m_pages) {
      if (p.active) p.page->Deactivate();
      p.page->SetObjects(0, nullptr);
      p.page->SetPageSite(nullptr);
    }
    if (m_hwnd && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
    return S_OK;
  }

  void StatusChanged(DWORD flags) {
    if (flags & (PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_CLEAN)) UpdateApply();
  }

 private:
  static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<CFrame*>(GetWindowLongPtrW(h, DWLP_USER));
    if (!self) return FALSE;
    switch (msg) {
      case WM_COMMAND:
        switch (LOWORD(wp)) {
          case IDOK:
            self->ApplyAll();
            self->m_done = true;
            return TRUE;
          case IDCANCEL: self->m_done = true; return TRUE;
          case kApplyId: self->ApplyAll(); return TRUE;
          default: return FALSE;
        }
      case WM_NOTIFY: {
        auto* nm = reinterpret_cast<NMHDR*>(lp);
        if (nm->idFrom != (UINT_PTR)kTabId) return FALSE;
        if (nm->code == TCN_SELCHANGING) {
          self->ShowPage(self->m_current, false);
          SetWindowLongPtrW(h, DWLP_MSGRESULT, FALSE);
          return TRUE;
        }
        if (nm->code == TCN_SELCHANGE) {
          self->ShowPage((int)SendMessageW(self->m_tab, TCM_GETCURSEL, 0, 0), true);
          return TRUE;
        }
        return FALSE;
      }
      case WM_CLOSE: self->m_done = true; return TRUE;
      default: return FALSE;
    }
  }

  void Create(HWND owner, int x, int y, LPCOLESTR caption) {
    LONG w = 200, hgt = 100;
    for (const Page& p : m_pages) {
      w = std::max<LONG>(w, p.size.cx);
      hgt = std::max<LONG>(hgt, p.size.cy);
    }
    RECT page{0, 0, w, hgt};
    // The tab control's body holds the page.
    m_page_area = RECT{kMargin + 4, kMargin + 24, kMargin + 4 + w, kMargin + 24 + hgt};
    int tab_w = w + 8, tab_h = hgt + 28;
    int width = tab_w + 2 * kMargin;
    int height = tab_h + 3 * kMargin + kButtonHeight;
    std::u16string title = caption ? std::u16string(caption) + u" Properties" : u"Properties";
    if (owner) {
      RECT o;
      GetWindowRect(owner, &o);
      x += o.left;
      y += o.top;
    }
    m_hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y,
                             width, height, owner, nullptr, nullptr, nullptr);
    if (!m_hwnd) return;
    SetWindowLongPtrW(m_hwnd, DWLP_USER, (LONG_PTR)this);
    SetWindowLongPtrW(m_hwnd, DWLP_DLGPROC, (LONG_PTR)&CFrame::Proc);
    HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    m_tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin, tab_w, tab_h,
                            m_hwnd, (HMENU)(LONG_PTR)kTabId, nullptr, nullptr);
    SendMessageW(m_tab, WM_SETFONT, (WPARAM)font, 0);
    for (size_t i = 0; i < m_pages.size(); ++i) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = m_pages[i].title.data();
      SendMessageW(m_tab, TCM_INSERTITEMW, i, (LPARAM)&item);
    }
    struct ButtonDef {
      const char16_t* text;
      int id;
      DWORD style;
    };
    const ButtonDef buttons[] = {{u"OK", IDOK, BS_DEFPUSHBUTTON},
                                 {u"Cancel", IDCANCEL, BS_PUSHBUTTON},
                                 {u"&Apply", kApplyId, BS_PUSHBUTTON | WS_DISABLED}};
    int bx = width - kMargin - 3 * kButtonWidth - 2 * 6, by = height - kMargin - kButtonHeight;
    for (const ButtonDef& b : buttons) {
      HWND c = CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, bx, by,
                               kButtonWidth, kButtonHeight, m_hwnd, (HMENU)(LONG_PTR)b.id, nullptr, nullptr);
      SendMessageW(c, WM_SETFONT, (WPARAM)font, 0);
      bx += kButtonWidth + 6;
    }
    (void)page;
    if (!m_pages.empty()) ShowPage(0, true);
  }

  void ShowPage(int i, bool show) {
    if (i < 0 || i >= (int)m_pages.size()) return;
    Page& p = m_pages[(size_t)i];
    if (!show) {
      if (p.active) p.page->Show(SW_HIDE);
      return;
    }
    m_current = i;
    if (!p.active) {
      // The page's dialog is a child of the frame over the tab's body.
      p.active = SUCCEEDED(p.page->Activate(m_hwnd, &m_page_area, TRUE));
      if (!p.active) return;
    } else {
      p.page->Show(SW_SHOW);
    }
    UpdateApply();
  }

  void ApplyAll() {
    for (Page& p : m_pages)
      if (p.active && p.page->IsPageDirty() == S_OK) p.page->Apply();
    UpdateApply();
  }

  void UpdateApply() {
    if (!m_hwnd) return;
    bool dirty = false;
    for (Page& p : m_pages)
      if (p.active && p.page->IsPageDirty() == S_OK) dirty = true;
    EnableWindow(GetDlgItem(m_hwnd, kApplyId), dirty ? TRUE : FALSE);
  }

  CFrameSite m_site;
  std::vector<Page> m_pages;
  HWND m_hwnd = nullptr;
  HWND m_tab = nullptr;
  RECT m_page_area{};
  int m_current = -1;
  bool m_done = false;
};

STDMETHODIMP CFrameSite::OnStatusChange(DWORD flags) {
  m_frame->StatusChanged(flags);
  return S_OK;
}

}  // namespace

EXTERN_C HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                              LPUNKNOWN* lpUnk, ULONG cPages, LPCLSID lpPageClsID, LCID lcid, DWORD,
                                              LPVOID) {
  if ((cObjects && !lpUnk) || (cPages && !lpPageClsID)) return E_POINTER;
  try {
    CFrame frame(lcid);
    return frame.Run(hwndOwner, (int)x, (int)y, lpszCaption, cObjects, lpUnk, cPages, lpPageClsID);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
