// Video renderer control of CBaseGraph: the renderer kind comes from the
// class identifier the caller passes, never from the filter.
#include <evr.h>
#include <vmr9.h>
#include <vmrender.h>

#include "velk_base_graph.h"

namespace velk {
namespace {

enum class Kind { Evr, Vmr9, Vmr7, Other };

// The default renderer's class identifier is handled as a VMR-7, so its filter is expected to
// offer the VMR-7 interfaces. Unknown identifiers become Other, which the public methods answer
// with E_FAIL.
Kind KindOf(REFCLSID clsid) {
  if (IsEqualGUID(clsid, CLSID_EnhancedVideoRenderer)) return Kind::Evr;
  if (IsEqualGUID(clsid, CLSID_VideoMixingRenderer9)) return Kind::Vmr9;
  if (IsEqualGUID(clsid, CLSID_VideoMixingRenderer) || IsEqualGUID(clsid, CLSID_VideoRendererDefault))
    return Kind::Vmr7;
  return Kind::Other;
}

// The display control is a service of the EVR, so it is obtained through IMFGetService rather than
// by querying the filter for it directly.
HRESULT EvrDisplay(IBaseFilter* pRenderer, IMFVideoDisplayControl** ppDisplay) {
  CComPtr<IMFGetService> service;
  HRESULT hr = pRenderer->QueryInterface(IID_IMFGetService, (void**)&service);
  if (FAILED(hr)) return hr;
  return service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)ppDisplay);
}

// Calls `fn` with the EVR's display control.
template <class Fn>
HRESULT WithEvr(IBaseFilter* pRenderer, Fn fn) {
  CComPtr<IMFVideoDisplayControl> display;
  HRESULT hr = EvrDisplay(pRenderer, &display);
  // The interface is released when this returns, so `fn` must not keep the bare pointer. The other
  // helpers work the same way.
  return FAILED(hr) ? hr : fn(display.p);
}

// Calls `fn` with a windowed renderer's IVideoWindow.
template <class Fn>
HRESULT WithVideoWindow(IBaseFilter* pRenderer, Fn fn) {
  CComPtr<IVideoWindow> window;
  HRESULT hr = pRenderer->QueryInterface(IID_IVideoWindow, (void**)&window);
  return FAILED(hr) ? hr : fn(window.p);
}

// Calls `fn` with the windowless control of a VMR-9 or VMR-7.
template <class Fn>
HRESULT Windowless(IBaseFilter* pRenderer, Kind kind, Fn fn) {
  // The VMR-9 and VMR-7 interfaces are unrelated types with methods of the same names. Callers
  // therefore pass a lambda taking `auto*`, which is compiled once for each type.
  if (kind == Kind::Vmr9) {
    CComPtr<IVMRWindowlessControl9> wc;
    HRESULT hr = pRenderer->QueryInterface(IID_IVMRWindowlessControl9, (void**)&wc);
    if (FAILED(hr)) return hr;
    return fn(wc.p);
  }
  // Every kind but Vmr9 lands here, so callers must rule out Evr and Other beforehand.
  CComPtr<IVMRWindowlessControl> wc;
  HRESULT hr = pRenderer->QueryInterface(IID_IVMRWindowlessControl, (void**)&wc);
  if (FAILED(hr)) return hr;
  return fn(wc.p);
}

// Calls `fn` with the filter configuration of a VMR-9 or VMR-7.
template <class Fn>
HRESULT FilterConfig(IBaseFilter* pRenderer, Kind kind, Fn fn) {
  if (kind == Kind::Vmr9) {
    CComPtr<IVMRFilterConfig9> config;
    HRESULT hr = pRenderer->QueryInterface(IID_IVMRFilterConfig9, (void**)&config);
    return FAILED(hr) ? hr : fn(config.p);
  }
  if (kind != Kind::Vmr7) return E_FAIL;
  CComPtr<IVMRFilterConfig> config;
  HRESULT hr = pRenderer->QueryInterface(IID_IVMRFilterConfig, (void**)&config);
  return FAILED(hr) ? hr : fn(config.p);
}

}  // namespace

HRESULT CBaseGraph::SetRenderingMode(IBaseFilter* pRenderer, REFCLSID clsid, DWORD mode) {
  Kind kind = KindOf(clsid);
  // The EVR has no such mode. S_FALSE passes a FAILED check, so a caller that must know whether
  // the mode was set has to compare with S_OK.
  if (kind == Kind::Evr) return S_FALSE;
  return FilterConfig(pRenderer, kind, [&](auto* config) { return config->SetRenderingMode(mode); });
}

HRESULT CBaseGraph::GetRenderingMode(IBaseFilter* pRenderer, REFCLSID clsid, DWORD* pMode) {
  Kind kind = KindOf(clsid);
  // `*pMode` is left untouched here, so callers need to initialise it.
  if (kind == Kind::Evr) return S_FALSE;
  return FilterConfig(pRenderer, kind, [&](auto* config) { return config->GetRenderingMode(pMode); });
}

// Attaches the video to `hwnd` in the way the renderer's mode requires. The EVR takes the window
// directly; for a VMR the mode is read first, where 1 is windowed and 2 is windowless. Any other
// mode gives E_FAIL, so the rendering mode has to be chosen before this call.
HRESULT CBaseGraph::SetVideoWindow(IBaseFilter* pRenderer, REFCLSID clsid, HWND hwnd) {
  Kind kind = KindOf(clsid);
  if (kind == Kind::Other) return E_FAIL;
  if (kind == Kind::Evr) return WithEvr(pRenderer, [&](IMFVideoDisplayControl* display) { return display->SetVideoWindow(hwnd); });
  DWORD mode = 0;
  HRESULT hr = GetRenderingMode(pRenderer, clsid, &mode);
  if (FAILED(hr)) return hr;
  if (mode == 1) {
    return WithVideoWindow(pRenderer, [&](IVideoWindow* window) {
      // The renderer's own window becomes a child of `hwnd`: first the style, then the owner, and
      // finally the message drain, which passes mouse and keyboard messages on to `hwnd`. The
      // first failure skips the remaining steps.
      HRESULT h = window->put_WindowStyle(LONG(WS_CHILD | WS_CLIPCHILDREN));
      if (SUCCEEDED(h)) h = window->put_Owner(OAHWND(hwnd));
      return SUCCEEDED(h) ? window->put_MessageDrain(OAHWND(hwnd)) : h;
    });
  }
  if (mode == 2) return Windowless(pRenderer, kind, [&](auto* wc) { return wc->SetVideoClippingWindow(hwnd); });
  return E_FAIL;
}

HRESULT CBaseGraph::ShowVideoWindow(IBaseFilter* pRenderer, REFCLSID clsid, BOOL show) {
  Kind kind = KindOf(clsid);
  if (kind == Kind::Other) return E_FAIL;
  if (kind == Kind::Evr) return S_OK;
  DWORD mode = 0;
  HRESULT hr = GetRenderingMode(pRenderer, clsid, &mode);
  if (FAILED(hr)) return hr;
  // Only a windowed renderer has a window of its own to show or hide. In the other modes nothing
  // is done and the call still succeeds, as for the EVR.
  if (mode != 1) return S_OK;
  // OATRUE is -1, not 1, so the BOOL cannot be passed through unchanged.
  return WithVideoWindow(pRenderer, [&](IVideoWindow* window) { return window->put_Visible(show ? OATRUE : OAFALSE); });
}

HRESULT CBaseGraph::SetVideoPosition(IBaseFilter* pRenderer, REFCLSID clsid, RECT rect) {
  Kind kind = KindOf(clsid);
  if (kind == Kind::Other) return E_FAIL;
  // The null source rectangle leaves the shown part of the picture as it is; only the destination
  // changes.
  if (kind == Kind::Evr) return WithEvr(pRenderer, [&](IMFVideoDisplayControl* display) { return display->SetVideoPosition(nullptr, &rect); });
  DWORD mode = 0;
  HRESULT hr = GetRenderingMode(pRenderer, clsid, &mode);
  if (FAILED(hr)) return hr;
  if (mode == 1) {
    return WithVideoWindow(pRenderer, [&](IVideoWindow* window) {
      // This call takes a width and a height instead of a right and bottom edge. Both edges are
      // counted: left 0 and right 719 give a width of 720.
      return window->SetWindowPosition(rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1);
    });
  }
  if (mode == 2) return Windowless(pRenderer, kind, [&](auto* wc) { return wc->SetVideoPosition(nullptr, &rect); });
  return E_FAIL;
}

HRESULT CBaseGraph::RepaintVideo(IBaseFilter* pRenderer, REFCLSID clsid, HWND hwnd) {
  Kind kind = KindOf(clsid);
  if (kind == Kind::Other) return E_FAIL;
  if (kind == Kind::Evr) return WithEvr(pRenderer, [&](IMFVideoDisplayControl* display) { return display->RepaintVideo(); });
  DWORD mode = 0;
  HRESULT hr = GetRenderingMode(pRenderer, clsid, &mode);
  if (FAILED(hr)) return hr;
  // Only windowless mode needs the application to ask for a repaint; a windowed renderer handles
  // painting in its own window.
  if (mode != 2) return S_OK;
  // Headless windows have no device context to hand over.
  return Windowless(pRenderer, kind, [&](auto* wc) { return wc->RepaintVideo(hwnd, nullptr); });
}

HRESULT CBaseGraph::SetAspectRatioMode(IBaseFilter* pRenderer, REFCLSID clsid, BOOL keep) {
  // The value fits all three interfaces, where 1 keeps the aspect ratio with borders and 0
  // stretches the picture to the rectangle.
  DWORD mode = keep ? 1 : 0;
  switch (KindOf(clsid)) {
    case Kind::Evr:
      return WithEvr(pRenderer, [&](IMFVideoDisplayControl* display) { return display->SetAspectRatioMode(mode); });
    // The aspect ratio interface is queried from the filter itself, so unlike the window methods
    // this one does not read the rendering mode.
    case Kind::Vmr9: {
      CComPtr<IVMRAspectRatioControl9> ar;
      HRESULT hr = pRenderer->QueryInterface(IID_IVMRAspectRatioControl9, (void**)&ar);
      return FAILED(hr) ? hr : ar->SetAspectRatioMode(mode);
    }
    case Kind::Vmr7: {
      CComPtr<IVMRAspectRatioControl> ar;
      HRESULT hr = pRenderer->QueryInterface(IID_IVMRAspectRatioControl, (void**)&ar);
      return FAILED(hr) ? hr : ar->SetAspectRatioMode(mode);
    }
    default:
      return E_FAIL;
  }
}

}  // namespace velk
