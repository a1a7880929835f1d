// The Video Mixing Renderers 7 and 9: one filter shape, two sets of
// interfaces. Windowed mode (the default) answers IVideoWindow and
// IBasicVideo; windowless mode answers the windowless control; the
// rendering mode can change only while the input is unconnected. Both
// have the accelerator stand-in (accelerator.h) and its probe.
#pragma once

#include <new>

#include "renderer.h"
#include "vmr9.h"
#include "vmrender.h"

namespace velkvideo {

// Answers the configuration, aspect ratio and windowless interfaces of a mixing renderer by
// recording settings and handing the picture work to CVideoRenderer. The template arguments supply
// the interface set, so one body serves both instantiations below. Mode and stream count are set
// before the input connects; the mode then decides which interfaces a query finds. Settings here
// and in the base share m_state, which is not recursive, so code holding it must not call Read,
// Write, Mode or Windowed.
template <class Config, class Windowless, class Aspect, class Compositor>
class CVmr : public CVideoRenderer, public Config, public Windowless, public Aspect, public IVelkAcceleratorProbe {
 public:
  // The final true gives the base its accelerator, which GetAcceleratorCounts reads.
  CVmr(REFCLSID clsid, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, const char* settings_name)
      : CVideoRenderer(clsid, pName, pUnk, phr, settings_name, true) {}

  // Each interface base brings its own IUnknown methods; this one set overrides them all and
  // forwards to the filter's owner.
  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    // The cast selects the base whose vtable the caller expects; a plain this would be the wrong
    // pointer.
    if (riid == __uuidof(Config)) return GetInterface(static_cast<Config*>(this), ppv);
    if (riid == __uuidof(Aspect)) return GetInterface(static_cast<Aspect*>(this), ppv);
    if (riid == IID_IVelkAcceleratorProbe) return GetInterface(static_cast<IVelkAcceleratorProbe*>(this), ppv);
    if (riid == __uuidof(Windowless)) {
      // The answer follows the mode at the time of the query. The methods themselves do not test
      // the mode, so a pointer obtained earlier still reaches them after a change.
      if (Mode() != VMRMode_Windowless) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      return GetInterface(static_cast<Windowless*>(this), ppv);
    }
    return CVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  // Filter configuration
  STDMETHODIMP SetImageCompositor(Compositor*) { return E_NOTIMPL; }
  STDMETHODIMP SetNumberOfStreams(DWORD dwMaxStreams) {
    // The range is tested before the connection, so 0 gives E_INVALIDARG even while connected.
    if (dwMaxStreams < 1 || dwMaxStreams > MAX_NUMBER_OF_STREAMS) return E_INVALIDARG;
    if (Connected()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> lock(m_state);
    m_streams = dwMaxStreams;
    return S_OK;
  }
  // Read takes the field by reference, so the copy happens under its lock, not at this call.
  STDMETHODIMP GetNumberOfStreams(DWORD* pdwMaxStreams) { return Read(pdwMaxStreams, m_streams); }
  STDMETHODIMP SetRenderingPrefs(DWORD dwRenderFlags) { return Write(m_display.prefs, dwRenderFlags); }
  STDMETHODIMP GetRenderingPrefs(DWORD* pdwRenderFlags) { return Read(pdwRenderFlags, m_display.prefs); }
  STDMETHODIMP SetRenderingMode(DWORD Mode) {
    // Exactly one mode is accepted: the constants are 1, 2 and 4, so a combination such as 3 is
    // refused. The VMR9 constants have the same values, so one test serves both.
    if (Mode != VMRMode_Windowed && Mode != VMRMode_Windowless && Mode != VMRMode_Renderless) return E_INVALIDARG;
    if (Connected()) return VFW_E_WRONG_STATE;
    std::lock_guard<std::mutex> lock(m_state);
    m_mode = Mode;
    return S_OK;
  }
  STDMETHODIMP GetRenderingMode(DWORD* pMode) { return Read(pMode, m_mode); }

  // Windowless control
  STDMETHODIMP GetNativeVideoSize(LONG* lpWidth, LONG* lpHeight, LONG* lpARWidth, LONG* lpARHeight) {
    return NativeSize(lpWidth, lpHeight, lpARWidth, lpARHeight);
  }
  STDMETHODIMP GetMinIdealVideoSize(LONG* lpWidth, LONG* lpHeight) { return IdealSize(lpWidth, lpHeight); }
  STDMETHODIMP GetMaxIdealVideoSize(LONG* lpWidth, LONG* lpHeight) { return IdealSize(lpWidth, lpHeight); }
  STDMETHODIMP SetVideoPosition(const LPRECT lpSRCRect, const LPRECT lpDSTRect) {
    return SetPosition(lpSRCRect, lpDSTRect);
  }
  STDMETHODIMP GetVideoPosition(LPRECT lpSRCRect, LPRECT lpDSTRect) { return GetPosition(lpSRCRect, lpDSTRect); }
  STDMETHODIMP GetAspectRatioMode(DWORD* lpAspectRatioMode) { return Read(lpAspectRatioMode, m_display.aspect_mode); }
  STDMETHODIMP SetAspectRatioMode(DWORD AspectRatioMode) {
    // VMR9's two aspect modes share these values, 0 and 1.
    if (AspectRatioMode != VMR_ARMODE_NONE && AspectRatioMode != VMR_ARMODE_LETTER_BOX) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_state);
    m_display.aspect_mode = AspectRatioMode;
    return S_OK;
  }
  STDMETHODIMP SetVideoClippingWindow(HWND hwnd) { return SetWindowChecked(hwnd, false); }
  STDMETHODIMP RepaintVideo(HWND hwnd, HDC) {
    if (!IsWindow(hwnd)) return E_INVALIDARG;
    return Repaint();
  }
  STDMETHODIMP DisplayModeChanged() { return S_OK; }
  STDMETHODIMP GetCurrentImage(BYTE** lpDib) { return CurrentImage(lpDib); }
  STDMETHODIMP SetBorderColor(COLORREF Clr) { return Write(m_display.border, Clr); }
  STDMETHODIMP GetBorderColor(COLORREF* lpClr) { return Read(lpClr, m_display.border); }
  STDMETHODIMP SetColorKey(COLORREF Clr) { return Write(m_display.color_key, Clr); }
  STDMETHODIMP GetColorKey(COLORREF* lpClr) { return Read(lpClr, m_display.color_key); }

  // IVelkAcceleratorProbe
  STDMETHODIMP GetAcceleratorCounts(VELK_ACCELERATOR_COUNTS* pCounts) {
    CheckPointer(pCounts, E_POINTER);
    *pCounts = VELK_ACCELERATOR_COUNTS{};
    // The counts were zeroed above, so without an accelerator the caller gets zeros and S_OK.
    if (Accelerator()) Accelerator()->Counts(pCounts);
    return S_OK;
  }

  // IBasicVideo's image in windowed mode, the windowless control's below.
  using CVideoRenderer::GetCurrentImage;

 protected:
  // Renderless mode is neither windowed nor windowless, so it gets neither set of window
  // interfaces.
  bool Windowed() override { return Mode() == VMRMode_Windowed; }

 private:
  DWORD Mode() {
    // Takes the lock itself; calling this with m_state held would deadlock.
    std::lock_guard<std::mutex> lock(m_state);
    return m_mode;
  }
  HRESULT IdealSize(LONG* w, LONG* h) {
    // Both pointers are required here, while the aspect outputs are passed to NativeSize as null.
    // Minimum and maximum are therefore the same native size.
    if (!w || !h) return E_POINTER;
    return NativeSize(w, h, nullptr, nullptr);
  }

  DWORD m_mode = VMRMode_Windowed;
  // Stays 0 until SetNumberOfStreams succeeds, and that method accepts no 0, so 0 means never set.
  DWORD m_streams = 0;
};

using CVmr7 = CVmr<IVMRFilterConfig, IVMRWindowlessControl, IVMRAspectRatioControl, IVMRImageCompositor>;
using CVmr9 = CVmr<IVMRFilterConfig9, IVMRWindowlessControl9, IVMRAspectRatioControl9, IVMRImageCompositor9>;

}  // namespace velkvideo
