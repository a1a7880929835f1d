/*
 * Lets a user view and change the port and URI of an HTTP sink filter in a property page.
 * Connecting obtains the filter's configuration interface, activation copies its values into the
 * dialog, and applying writes the edits back and then shows what the filter now holds. The page
 * owns one reference to that interface between connect and disconnect.
 */
#include "http_sink_page.h"

#include "oleauto.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace velkhttpsink {

namespace {

namespace pc = velk::page;

constexpr int kEditChars = 512;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_HTTPSINK_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 182, 75},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Static", u"Port : ", IDC_HTTPSINK_PORT_LABEL, 26, 20, 21, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HTTPSINK_PORT, 52, 17, 40, 14,
                      ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Static", u"URI : ", IDC_HTTPSINK_URI_LABEL, 26, 38, 20, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HTTPSINK_URI, 52, 35, 40, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                 }}},
    .strings = {{IDS_HTTPSINK_PAGE_TITLE, LANG_NEUTRAL, u"HTTP SINK"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CHttpSinkProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CHttpSinkProp>(pUnk, phr);
}

CHttpSinkProp::CHttpSinkProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"HTTP Sink Props", pUnk, IDD_HTTPSINK_PAGE, IDS_HTTPSINK_PAGE_TITLE) {}

CHttpSinkProp::~CHttpSinkProp() { OnDisconnect(); }

HRESULT CHttpSinkProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Drops the reference from an earlier connect first, since the next line overwrites the pointer.
  OnDisconnect();
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pCfg));
}

HRESULT CHttpSinkProp::OnDisconnect() {
  if (m_pCfg) m_pCfg->Release();
  // Cleared so that a second call, such as the destructor's after a normal disconnect, releases
  // nothing twice.
  m_pCfg = nullptr;
  return S_OK;
}

HRESULT CHttpSinkProp::Show() {
  // Setting an edit control's text raises EN_CHANGE before the call returns, so the flag must span
  // both writes. Callers have already checked m_pCfg.
  m_showing = true;
  short port = 0;
  m_pCfg->GetPort(&port);
  // The interface carries the port as a signed short: 40000 arrives as -25536 and the cast turns
  // it back into 40000.
  pc::ShowInt(m_Dlg, IDC_HTTPSINK_PORT, (unsigned short)port);
  BSTR uri = nullptr;
  HRESULT hr = m_pCfg->GetUri(&uri);
  if (SUCCEEDED(hr)) SetDlgItemTextW(m_Dlg, IDC_HTTPSINK_URI, uri ? uri : u"");
  SysFreeString(uri);
  m_showing = false;
  return hr;
}

HRESULT CHttpSinkProp::OnActivate() {
  if (!m_pCfg) return E_UNEXPECTED;
  return Show();
}

// A port outside 1 to 65535 is not sent: the filter keeps its port.
HRESULT CHttpSinkProp::OnApplyChanges() {
  if (!m_pCfg) return E_UNEXPECTED;
  const int64_t port = pc::ReadInt64(m_Dlg, IDC_HTTPSINK_PORT, kEditChars);
  if (port > 0 && port <= 0xFFFF) m_pCfg->SetPort(short(uint16_t(port)));
  std::u16string uri = pc::Text(m_Dlg, IDC_HTTPSINK_URI, kEditChars);
  m_pCfg->SetUri(uri.c_str());
  // Reads the values back, so a port that was not sent is replaced on screen by the one in use.
  Show();
  return S_OK;
}

INT_PTR CHttpSinkProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE && !m_showing) SetDirty();
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace velkhttpsink
