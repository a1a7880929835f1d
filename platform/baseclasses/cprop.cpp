/*
 * Runs the life of one property page, from binding an object through showing its dialog to
 * applying edits. SetObjects must bind an object before Activate will create the window, and Apply
 * needs both that object and a site from SetPageSite. Window messages enter through the static
 * DialogProc, which finds the page in the window's user data and forwards to the virtual
 * OnReceiveMessage. Derived pages do their work in the On... hooks, whose failure codes go back to
 * the caller.
 */
#include "cprop.h"

#include <cstring>
#include <new>
#include <string>

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(NULL),
      m_Dlg(NULL),
      m_pPageSite(NULL),
      m_bDirty(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId),
      m_bObjectSet(FALSE),
      m_bVisible(FALSE),
      m_rect{0, 0, 0, 0},
      m_pTitle(NULL) {
  if (pName) {
    size_t n = 0;
    while (pName[n]) ++n;
    // The extra element holds the terminator: "abc" gives n = 3 and copies 4 characters. If
    // allocation fails the title stays NULL, which GetPageInfo treats as an empty name.
    m_pTitle = new (std::nothrow) WCHAR[n + 1];
    if (m_pTitle) memcpy(m_pTitle, pName, (n + 1) * sizeof(WCHAR));
  }
}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_pPageSite) m_pPageSite->Release();
  delete[] m_pTitle;
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

STDMETHODIMP CBasePropertyPage::SetPageSite(LPPROPERTYPAGESITE pPageSite) {
  if (pPageSite) {
    // A site can't be replaced directly: the caller must first pass NULL, which drops the
    // reference held here.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (m_pPageSite == NULL) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = NULL;
  }
  return NOERROR;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page;
  if (uMsg == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return FALSE;
    // Set before OnReceiveMessage runs, so SendPageMessage already works during WM_INITDIALOG.
    // m_hwnd is still NULL then, so Show and Move return E_UNEXPECTED.
    page->m_Dlg = hwnd;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages such as WM_NCCREATE can arrive before WM_INITDIALOG has stored the pointer; they
    // get default handling.
    if (!page) return FALSE;
  }
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
  CheckPointer(prect, E_POINTER);
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (m_hwnd) return E_UNEXPECTED;
  HWND dlg = nullptr;
  if (m_DialogId)
    dlg = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), hwndParent, &CBasePropertyPage::DialogProc,
                             (LPARAM)this);
  // Also reached when creating the dialog from a template fails.
  if (!dlg) {
    // No template: an empty page dialog.
    dlg = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", u"", hwndParent ? WS_CHILD : WS_POPUP, prect->left,
                          prect->top, prect->right - prect->left, prect->bottom - prect->top, hwndParent, nullptr,
                          g_hInst, nullptr);
    if (!dlg) return E_OUTOFMEMORY;
    // CreateWindowExW doesn't send WM_INITDIALOG, so it is sent by hand. The procedure must be
    // installed first, or the page pointer would never be stored.
    SetWindowLongPtrW(dlg, DWLP_DLGPROC, (LONG_PTR)&CBasePropertyPage::DialogProc);
    SendMessageW(dlg, WM_INITDIALOG, 0, (LPARAM)this);
  }
  // Assigned before OnActivate so that the hook can use Window(), Move and Show.
  m_hwnd = m_Dlg = dlg;
  HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    DestroyWindow(dlg);
    m_hwnd = m_Dlg = NULL;
    return hr;
  }
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == NULL) return E_UNEXPECTED;
  // A failing hook doesn't keep the page open; its result is returned after the window is gone.
  HRESULT hr = OnDeactivate();
  HWND dlg = m_hwnd;
  // WM_DESTROY reaches the page while the dialog goes.
  DestroyWindow(dlg);
  m_hwnd = m_Dlg = NULL;
  m_bVisible = FALSE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
  CheckPointer(pPageInfo, E_POINTER);
  memset(pPageInfo, 0, sizeof(*pPageInfo));
  // The title string of the module, else the page's name.
  LPCWSTR title = nullptr;
  int n = m_TitleId ? LoadStringW(g_hInst, (UINT)m_TitleId, reinterpret_cast<LPWSTR>(&title), 0) : 0;
  // With a buffer size of 0, LoadStringW returns a pointer into the resource itself, which need
  // not be terminated, so the copy relies on n.
  std::u16string t = n > 0 && title ? std::u16string(title, (size_t)n) : std::u16string(m_pTitle ? m_pTitle : u"");
  HRESULT hr = AMGetWideString(t.c_str(), &pPageInfo->pszTitle);
  if (FAILED(hr)) return hr;
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  // The template's size in pixels, else the last place the page was given.
  SIZE size{m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
  if (m_DialogId) {
    // Made once, hidden, under a hidden window of its own.
    HWND holder = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, g_hInst, nullptr);
    // The null dialog procedure keeps this measuring dialog from reaching OnReceiveMessage or
    // changing m_Dlg.
    HWND probe = holder ? CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(m_DialogId), holder, nullptr, 0) : nullptr;
    if (probe) {
      RECT rc;
      GetClientRect(probe, &rc);
      size = SIZE{rc.right, rc.bottom};
    }
    // Destroying the holder takes the probe with it.
    if (holder) DestroyWindow(holder);
  }
  pPageInfo->size = size;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
  if (cObjects == 1) {
    if (ppUnk == NULL || *ppUnk == NULL) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*ppUnk);
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == NULL) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, (int)nCmdShow);
  InvalidateRect(m_hwnd, nullptr, TRUE);
  m_bVisible = nCmdShow != SW_HIDE;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  CheckPointer(prect, E_POINTER);
  if (m_hwnd == NULL) return E_UNEXPECTED;
  // Kept after Deactivate, so GetPageInfo can still report the last size.
  m_rect = *prect;
  MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == NULL) return E_UNEXPECTED;
  if (!m_bDirty) return NOERROR;
  HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so a later Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::SendPageMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (m_Dlg == NULL) return 0;
  return OnReceiveMessage(m_Dlg, uMsg, wParam, lParam);
}

void CBasePropertyPage::SetDirty() {
  // Set before the site is notified, so a site that calls IsPageDirty from OnStatusChange gets
  // S_OK.
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
