/*
 * Runs a property page through its life without a real window. A frame gives it a site and one
 * object, then activates it, which keeps m_hwnd non-null until Deactivate; Show, Move and
 * SendPageMessage depend on that handle state. SetDirty records a pending change, and Apply hands
 * it to OnApplyChanges once both object and site are set.
 */
#include "cprop.h"

#include <cstring>
#include <new>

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
  // Copies the name with its terminator, so a three-character name takes four WCHARs. If the
  // allocation fails, m_pTitle stays null and GetPageInfo reports an empty title.
  if (pName) {
    size_t n = 0;
    while (pName[n]) ++n;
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
    // A second site is refused until the first is cleared with null, which keeps each AddRef
    // matched by one Release.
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

STDMETHODIMP CBasePropertyPage::Activate(HWND, LPCRECT prect, BOOL) {
  CheckPointer(prect, E_POINTER);
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (m_hwnd) return E_UNEXPECTED;
  // The headless dialog: a handle that names this page.
  m_hwnd = m_Dlg = reinterpret_cast<HWND>(this);
  // The handle is already set here, so code run by WM_INITDIALOG or OnActivate can use
  // SendPageMessage, Show and Move.
  OnReceiveMessage(m_Dlg, WM_INITDIALOG, 0, (LPARAM)this);
  HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    m_hwnd = m_Dlg = NULL;
    return hr;
  }
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == NULL) return E_UNEXPECTED;
  // OnDeactivate and WM_DESTROY run before the handle is cleared; otherwise SendPageMessage would
  // return 0 inside them.
  HRESULT hr = OnDeactivate();
  OnReceiveMessage(m_Dlg, WM_DESTROY, 0, 0);
  m_hwnd = m_Dlg = NULL;
  m_bVisible = FALSE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
  CheckPointer(pPageInfo, E_POINTER);
  memset(pPageInfo, 0, sizeof(*pPageInfo));
  HRESULT hr = AMGetWideString(m_pTitle ? m_pTitle : u"", &pPageInfo->pszTitle);
  if (FAILED(hr)) return hr;
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  // A rectangle from left 10 to right 210 gives a width of 200; before the first Move the size is
  // 0 by 0.
  pPageInfo->size.cx = m_rect.right - m_rect.left;
  pPageInfo->size.cy = m_rect.bottom - m_rect.top;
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
  m_bVisible = nCmdShow != SW_HIDE;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  CheckPointer(prect, E_POINTER);
  if (m_hwnd == NULL) return E_UNEXPECTED;
  m_rect = *prect;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == NULL) return E_UNEXPECTED;
  if (!m_bDirty) return NOERROR;
  HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::SendPageMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (m_Dlg == NULL) return 0;
  return OnReceiveMessage(m_Dlg, uMsg, wParam, lParam);
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
