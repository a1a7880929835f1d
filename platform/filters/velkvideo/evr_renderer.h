// The Enhanced Video Renderer: the display control is reached through
// IMFGetService (MR_VIDEO_RENDER_SERVICE); InitializeRenderer takes a
// mixer and presenter (null: the renderer's own). A presenter that answers
// IMFGetService is asked first for the render service.
#pragma once

#include "evr.h"  // the platform header
#include "renderer.h"

namespace velkvideo {

class CEvr : public CVideoRenderer, public IMFGetService, public IMFVideoRenderer, public IMFVideoDisplayControl {
 public:
  CEvr(LPUNKNOWN pUnk, HRESULT* phr);
  ~CEvr();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMFGetService
  STDMETHODIMP GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;
  // IMFVideoRenderer
  STDMETHODIMP InitializeRenderer(IMFTransform* pVideoMixer, IMFVideoPresenter* pVideoPresenter) override;
  // IMFVideoDisplayControl
  STDMETHODIMP GetNativeVideoSize(SIZE* pszVideo, SIZE* pszARVideo) override;
  STDMETHODIMP GetIdealVideoSize(SIZE* pszMin, SIZE* pszMax) override;
  STDMETHODIMP SetVideoPosition(const MFVideoNormalizedRect* pnrcSource, const LPRECT prcDest) override;
  STDMETHODIMP GetVideoPosition(MFVideoNormalizedRect* pnrcSource, LPRECT prcDest) override;
  STDMETHODIMP SetAspectRatioMode(DWORD dwAspectRatioMode) override;
  STDMETHODIMP GetAspectRatioMode(DWORD* pdwAspectRatioMode) override;
  STDMETHODIMP SetVideoWindow(HWND hwndVideo) override;
  STDMETHODIMP GetVideoWindow(HWND* phwndVideo) override;
  STDMETHODIMP RepaintVideo() override;
  STDMETHODIMP GetCurrentImage(BITMAPINFOHEADER* pBih, BYTE** pDib, DWORD* pcbDib, LONGLONG* pTimeStamp) override;
  STDMETHODIMP SetBorderColor(COLORREF Clr) override;
  STDMETHODIMP GetBorderColor(COLORREF* pClr) override;
  STDMETHODIMP SetRenderingPrefs(DWORD dwRenderFlags) override;
  STDMETHODIMP GetRenderingPrefs(DWORD* pdwRenderFlags) override;
  STDMETHODIMP SetFullscreen(BOOL fFullscreen) override;
  STDMETHODIMP GetFullscreen(BOOL* pfFullscreen) override;

  using CVideoRenderer::GetCurrentImage;

 protected:
  // The EVR has no IVideoWindow / IBasicVideo of its own.
  bool Windowed() override { return false; }

 private:
  MFVideoNormalizedRect m_nsource{0.f, 0.f, 1.f, 1.f};
  IMFTransform* m_mixer = nullptr;        // identity only, not held
  IMFVideoPresenter* m_presenter = nullptr;  // held
};

}  // namespace velkvideo
