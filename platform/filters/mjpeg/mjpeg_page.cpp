/*
 * Edits the compressor's quality through a property page. Connecting finds the output pin and
 * keeps its compression interface, activating loads the current quality as a position of 0..100,
 * slider messages change the position alone, and applying writes it back.
 */
#include "mjpeg_page.h"

#include <cmath>
#include <new>

#include "velk_comptr.h"
#include "velk_mjpeg.h"

namespace velkmjpeg {

CUnknown* CALLBACK CMjpegQualityPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMjpegQualityPage>(pUnk, phr);
}

CMjpegQualityPage::CMjpegQualityPage(LPUNKNOWN pUnk) : CBasePropertyPage(u"MJPEG Quality", pUnk, 0, 0) {}

CMjpegQualityPage::~CMjpegQualityPage() { OnDisconnect(); }

HRESULT CMjpegQualityPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Releases an earlier interface first, so connecting twice does not leak it.
  OnDisconnect();
  // The object is the filter; the settings live on its output pin.
  CComPtr<IBaseFilter> filter;
  HRESULT hr = pUnk->QueryInterface(IID_PPV_ARGS(&filter));
  if (FAILED(hr)) return hr;
  CComPtr<IPin> out;
  // CTransformFilter::FindPin knows its pins by the ids "In" and "Out", which differ from their
  // display names.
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
  // Rounded, not truncated, so 0.29 * 100 gives 29 even if the product falls just below it.
  m_position = int(std::lround(q * 100.0));
  return S_OK;
}

HRESULT CMjpegQualityPage::OnApplyChanges() {
  if (!m_pCompression) return E_UNEXPECTED;
  return m_pCompression->put_Quality(m_position / 100.0);
}

INT_PTR CMjpegQualityPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND && (wParam & 0xFFFF) == IDC_VELK_MJPEG_QUALITY) {
    int pos = int(lParam < 0 ? 0 : lParam > 100 ? 100 : lParam);
    // An unchanged position does not mark the page dirty.
    if (pos != m_position) {
      m_position = pos;
      SetDirty();
    }
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace velkmjpeg
