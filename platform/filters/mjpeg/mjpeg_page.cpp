/*
 * Shows the compressor's quality on a trackbar and writes it back through the output pin's
 * IAMVideoCompression. OnConnect walks from the filter to that pin and keeps the interface,
 * OnActivate loads the pin's quality into m_position, slider moves update m_position and mark the
 * page dirty, and OnApplyChanges sends it on. These steps share m_position, so a move of the
 * slider does not reach the pin until Apply.
 */
#include "mjpeg_page.h"

#include <cmath>
#include <new>
#include <string>

#include "commctrl.h"
#include "velk_comptr.h"
#include "velk_mjpeg.h"
#include "velk_resources.h"

namespace velkmjpeg {

namespace {

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_VELK_MJPEG_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 200, 52},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Static", u"Quality:", -1, 7, 9, 32, 8, SS_LEFT},
                     {u"msctls_trackbar32", u"", IDC_VELK_MJPEG_QUALITY, 40, 7, 130, 20, TBS_AUTOTICKS | WS_TABSTOP},
                     {u"Static", u"0", IDC_VELK_MJPEG_VALUE, 174, 9, 20, 8, SS_LEFT},
                     {u"Static", u"Higher quality makes larger frames.", -1, 7, 34, 186, 8, SS_LEFT},
                 }}},
    .strings = {{IDS_VELK_MJPEG_TITLE, LANG_NEUTRAL, u"MJPEG Quality"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CMjpegQualityPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMjpegQualityPage>(pUnk, phr);
}

CMjpegQualityPage::CMjpegQualityPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"MJPEG Quality", pUnk, IDD_VELK_MJPEG_PAGE, IDS_VELK_MJPEG_TITLE) {}

// A page destroyed while still connected must give back its pin reference; OnDisconnect nulls the
// pointer, so a second call does nothing.
CMjpegQualityPage::~CMjpegQualityPage() { OnDisconnect(); }

HRESULT CMjpegQualityPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Drops an interface kept from an earlier connect, which the QueryInterface at the end would
  // otherwise overwrite without releasing.
  OnDisconnect();
  // The object is the filter; the settings live on its output pin.
  CComPtr<IBaseFilter> filter;
  HRESULT hr = pUnk->QueryInterface(IID_PPV_ARGS(&filter));
  if (FAILED(hr)) return hr;
  CComPtr<IPin> out;
  hr = filter->FindPin(u"Out", &out);
  if (FAILED(hr)) return E_NOINTERFACE;
  return out->QueryInterface(IID_PPV_ARGS(&m_pCompression));
}

HRESULT CMjpegQualityPage::OnDisconnect() {
  if (m_pCompression) m_pCompression->Release();
  m_pCompression = nullptr;
  return S_OK;
}

HRESULT CMjpegQualityPage::OnActivate() {
  if (!m_pCompression) return E_UNEXPECTED;
  double q = 0;
  HRESULT hr = m_pCompression->get_Quality(&q);
  if (FAILED(hr)) return hr;
  // Rounds instead of truncating, since a quality such as 0.29 times 100 comes out just below 29
  // in floating point.
  m_position = int(std::lround(q * 100.0));
  SendDlgItemMessageW(m_Dlg, IDC_VELK_MJPEG_QUALITY, TBM_SETPOS, TRUE, m_position);
  ShowPosition();
  return S_OK;
}

HRESULT CMjpegQualityPage::OnApplyChanges() {
  if (!m_pCompression) return E_UNEXPECTED;
  // Dividing by 100.0 keeps the fraction: position 75 gives 0.75, where an integer division would
  // give 0.
  return m_pCompression->put_Quality(m_position / 100.0);
}

void CMjpegQualityPage::ShowPosition() {
  std::string s = std::to_string(m_position);
  std::u16string w(s.begin(), s.end());
  SetDlgItemTextW(m_Dlg, IDC_VELK_MJPEG_VALUE, w.c_str());
}

INT_PTR CMjpegQualityPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      HWND slider = GetDlgItem(hwnd, IDC_VELK_MJPEG_QUALITY);
      SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
      SendMessageW(slider, TBM_SETTICFREQ, 10, 0);
      SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
      return TRUE;
    }
    case WM_HSCROLL: {
      // Any move of the slider by the user.
      if ((HWND)lParam != GetDlgItem(hwnd, IDC_VELK_MJPEG_QUALITY)) break;
      int pos = (int)SendMessageW((HWND)lParam, TBM_GETPOS, 0, 0);
      // Trackbar notifications can repeat the same position; only a real change redraws the number
      // and marks the page dirty.
      if (pos != m_position) {
        m_position = pos;
        ShowPosition();
        SetDirty();
      }
      return TRUE;
    }
    default: break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace velkmjpeg
