// CBasePropertyPage: IPropertyPage for a page bound to one object. Activate
// creates the page's dialog from its template (DialogId in the module's
// resources) as a child of the frame; the dialog's messages reach
// OnReceiveMessage. A page without a template gets an empty dialog of the
// size it is moved to. SendPageMessage delivers a message to the page logic
// directly.
#pragma once

#include "combase.h"
#include "windows.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // The title is the page's name.
  CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  virtual ~CBasePropertyPage();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv);

  // Hooks of the page.
  virtual HRESULT OnConnect(IUnknown*) { return NOERROR; }
  virtual HRESULT OnDisconnect() { return NOERROR; }
  virtual HRESULT OnActivate() { return NOERROR; }
  virtual HRESULT OnDeactivate() { return NOERROR; }
  virtual HRESULT OnApplyChanges() { return NOERROR; }
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite);
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal);
  STDMETHODIMP Deactivate();
  STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo);
  // One object connects the page, none disconnects it.
  STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk);
  STDMETHODIMP Show(UINT nCmdShow);
  STDMETHODIMP Move(LPCRECT prect);
  STDMETHODIMP IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }
  // Applies dirty changes through OnApplyChanges.
  STDMETHODIMP Apply();
  STDMETHODIMP Help(LPCWSTR) { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(struct tagMSG*) { return E_NOTIMPL; }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // Delivers a message to the active page's dialog (0 when inactive).
  INT_PTR SendPageMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Marks the page dirty and tells the page site.
  void SetDirty();
  HWND Window() const { return m_hwnd; }
  BOOL IsVisible() const { return m_bVisible; }
  const RECT& Position() const { return m_rect; }
  int DialogId() const { return m_DialogId; }

 protected:
  HWND m_hwnd;
  HWND m_Dlg;
  LPPROPERTYPAGESITE m_pPageSite;
  BOOL m_bDirty;
  int m_TitleId;
  int m_DialogId;

 private:
  BOOL m_bObjectSet;
  BOOL m_bVisible;
  RECT m_rect;
  WCHAR* m_pTitle;
};

namespace velk {

// ISpecifyPropertyPages::GetPages naming one page.
inline HRESULT GetSinglePage(CAUUID* pPages, const GUID& page) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 1;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) {
    pPages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pPages->pElems[0] = page;
  return S_OK;
}

}  // namespace velk
