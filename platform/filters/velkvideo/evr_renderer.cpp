/*
 * Puts the Media Foundation video renderer interfaces on top of the common video renderer. Display
 * control calls translate into the base renderer's window, position and image operations, with the
 * remaining display settings kept in shared state. An application may install its own presenter
 * while the renderer is unconnected; service requests then go to that presenter first and fall
 * back to the renderer's display control. The presenter pointer and the source rectangle are
 * guarded by m_state.
 */
#include "evr_renderer.h"

#include <cstring>

#include "velk_comptr.h"

namespace velkvideo {

CEvr::CEvr(LPUNKNOWN pUnk, HRESULT* phr)
    : CVideoRenderer(CLSID_EnhancedVideoRenderer, NAME("Enhanced Video Renderer"), pUnk, phr, "EVR") {}

CEvr::~CEvr() {
  if (m_presenter) m_presenter->Release();
}

STDMETHODIMP CEvr::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMFGetService) return GetInterface(static_cast<IMFGetService*>(this), ppv);
  if (riid == IID_IMFVideoRenderer) return GetInterface(static_cast<IMFVideoRenderer*>(this), ppv);
  return CVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEvr::GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) {
  CheckPointer(ppvObject, E_POINTER);
  *ppvObject = nullptr;
  if (guidService != MR_VIDEO_RENDER_SERVICE) return MF_E_UNSUPPORTED_SERVICE;
  IMFVideoPresenter* presenter = nullptr;
  {
    // The extra reference is taken under the lock, so InitializeRenderer cannot free the presenter
    // during the calls below. Those run without the lock, since they enter the application's code.
    std::lock_guard<std::mutex> lock(m_state);
    presenter = m_presenter;
    if (presenter) presenter->AddRef();
  }
  if (presenter) {
    IMFGetService* gs = nullptr;
    HRESULT hr = presenter->QueryInterface(IID_IMFGetService, (void**)&gs);
    presenter->Release();
    if (SUCCEEDED(hr) && gs) {
      hr = gs->GetService(guidService, riid, ppvObject);
      gs->Release();
      // A presenter that lacks the service is no error; the built-in display control gets its
      // turn.
      if (SUCCEEDED(hr)) return hr;
    }
  }
  if (riid == IID_IMFVideoDisplayControl) return GetInterface(static_cast<IMFVideoDisplayControl*>(this), ppvObject);
  return E_NOINTERFACE;
}

STDMETHODIMP CEvr::InitializeRenderer(IMFTransform* pVideoMixer, IMFVideoPresenter* pVideoPresenter) {
  if (Connected()) return MF_E_INVALIDREQUEST;
  // Referenced before the old one is released, so passing the current presenter again does not
  // destroy it. A null presenter removes the custom one.
  if (pVideoPresenter) pVideoPresenter->AddRef();
  std::lock_guard<std::mutex> lock(m_state);
  if (m_presenter) m_presenter->Release();
  m_presenter = pVideoPresenter;
  m_mixer = pVideoMixer;
  return S_OK;
}

// Either pointer may be null, but not both. The sizes are written even when the base call fails,
// as zeros unless it has filled them.
STDMETHODIMP CEvr::GetNativeVideoSize(SIZE* pszVideo, SIZE* pszARVideo) {
  if (!pszVideo && !pszARVideo) return E_POINTER;
  LONG w = 0, h = 0, ax = 0, ay = 0;
  HRESULT hr = NativeSize(&w, &h, &ax, &ay);
  if (pszVideo) *pszVideo = SIZE{w, h};
  if (pszARVideo) *pszARVideo = SIZE{ax, ay};
  return hr;
}

STDMETHODIMP CEvr::GetIdealVideoSize(SIZE* pszMin, SIZE* pszMax) {
  if (!pszMin && !pszMax) return E_POINTER;
  return GetNativeVideoSize(pszMin ? pszMin : pszMax, pszMin ? pszMax : nullptr);
}

// The source is a fraction of the picture (0..1, left below right, top
// below bottom); a null destination keeps the one set before.
STDMETHODIMP CEvr::SetVideoPosition(const MFVideoNormalizedRect* pnrcSource, const LPRECT prcDest) {
  if (!pnrcSource && !prcDest) return E_POINTER;
  if (pnrcSource) {
    const MFVideoNormalizedRect& s = *pnrcSource;
    // Checked before anything changes, so a bad source leaves the destination as it was. Empty
    // rectangles are refused too: left = right = 0.5 fails.
    if (s.left < 0.f || s.top < 0.f || s.right > 1.f || s.bottom > 1.f || s.left >= s.right || s.top >= s.bottom)
      return E_INVALIDARG;
  }
  if (prcDest) {
    // Done before the source is stored; if it fails, the old source rectangle remains.
    HRESULT hr = SetPosition(nullptr, prcDest);
    if (FAILED(hr)) return hr;
  }
  std::lock_guard<std::mutex> lock(m_state);
  if (pnrcSource) m_nsource = *pnrcSource;
  return S_OK;
}

STDMETHODIMP CEvr::GetVideoPosition(MFVideoNormalizedRect* pnrcSource, LPRECT prcDest) {
  if (!pnrcSource || !prcDest) return E_POINTER;
  HRESULT hr = GetPosition(nullptr, prcDest);
  std::lock_guard<std::mutex> lock(m_state);
  *pnrcSource = m_nsource;
  return hr;
}

STDMETHODIMP CEvr::SetAspectRatioMode(DWORD dwAspectRatioMode) {
  // Bits outside the defined mode mask are refused and the stored mode is kept.
  if (dwAspectRatioMode & ~(DWORD)MFVideoARMode_Mask) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_state);
  m_display.aspect_mode = dwAspectRatioMode;
  return S_OK;
}

STDMETHODIMP CEvr::GetAspectRatioMode(DWORD* pdwAspectRatioMode) {
  return Read(pdwAspectRatioMode, m_display.aspect_mode);
}

STDMETHODIMP CEvr::SetVideoWindow(HWND hwndVideo) { return SetWindowChecked(hwndVideo, true); }

STDMETHODIMP CEvr::GetVideoWindow(HWND* phwndVideo) { return Read(phwndVideo, m_display.window); }

STDMETHODIMP CEvr::RepaintVideo() { return Repaint(); }

// Splits the packed image of the base renderer into a header for the caller's structure and a
// separate block of bits. The caller must set biSize beforehand and frees *pDib with
// CoTaskMemFree.
STDMETHODIMP CEvr::GetCurrentImage(BITMAPINFOHEADER* pBih, BYTE** pDib, DWORD* pcbDib, LONGLONG* pTimeStamp) {
  if (!pBih || !pDib || !pcbDib) return E_POINTER;
  if (pBih->biSize != sizeof(BITMAPINFOHEADER)) return E_INVALIDARG;
  *pDib = nullptr;
  *pcbDib = 0;
  BYTE* packed = nullptr;
  HRESULT hr = CurrentImage(&packed);
  if (FAILED(hr)) return hr;
  memcpy(pBih, packed, sizeof(BITMAPINFOHEADER));
  DWORD n = pBih->biSizeImage;
  // The bits alone, in a task-memory block of their own.
  BYTE* bits = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
  if (!bits) {
    CoTaskMemFree(packed);
    return E_OUTOFMEMORY;
  }
  // The bits are taken from directly behind the header.
  if (n) memcpy(bits, packed + sizeof(BITMAPINFOHEADER), n);
  CoTaskMemFree(packed);
  *pDib = bits;
  *pcbDib = n;
  if (pTimeStamp) {
    LONG cb = 0;
    REFERENCE_TIME start = 0;
    // Asks for the start time without a buffer; the result is not checked, and start is 0 unless
    // the call sets it.
    GetLastFrame(nullptr, 0, &cb, &start, nullptr);
    *pTimeStamp = start;
  }
  return S_OK;
}

STDMETHODIMP CEvr::SetBorderColor(COLORREF Clr) { return Write(m_display.border, Clr); }
STDMETHODIMP CEvr::GetBorderColor(COLORREF* pClr) { return Read(pClr, m_display.border); }
STDMETHODIMP CEvr::SetRenderingPrefs(DWORD dwRenderFlags) { return Write(m_display.prefs, dwRenderFlags); }
STDMETHODIMP CEvr::GetRenderingPrefs(DWORD* pdwRenderFlags) { return Read(pdwRenderFlags, m_display.prefs); }
// Any nonzero value is stored as TRUE, so GetFullscreen returns exactly TRUE or FALSE.
STDMETHODIMP CEvr::SetFullscreen(BOOL fFullscreen) { return Write(m_display.fullscreen, fFullscreen ? TRUE : FALSE); }
STDMETHODIMP CEvr::GetFullscreen(BOOL* pfFullscreen) { return Read(pfFullscreen, m_display.fullscreen); }

}  // namespace velkvideo
