// The 3D preview graph: the 3D push source, the video processor, the EVR
// attached to the application's window (with the stereo presenter in the
// stereo display modes) or a null renderer, and the "Default DirectSound
// Device" audio renderer or a null renderer. In the stereo display modes
// the window is taken over the whole desktop while the preview runs.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <evr.h>

#include "velk_base_graph.h"
#include "velk_comptr.h"
#include "velk_locks.h"
#include "velk_push_source.h"
#include "velk_videoproc.h"
#include "vlq3dpush.h"

namespace Velk3DAPI {

class CPreviewGraph : public velk::CBaseGraph3D {
 public:
  // Result codes of the window operations (the library's result codes).
  static constexpr int32_t kStereoDisplay = -1;
  static constexpr int32_t kUnknownError = -5;

  // How long video waits for a first audio block before the time base is
  // taken from the video alone: a span of the video's own time stamps
  // (100-ns units) or a count of video samples, whichever comes first.
  static constexpr LONGLONG kAudioWaitTime = 5000000;  // 0.5 s
  static constexpr int kAudioWaitSamples = 30;

  CPreviewGraph(DWORD dwInputType, DWORD dwInputVideoLayout, DWORD dwOutputVideoLayout, DWORD dwDisplayMode,
                BOOL bVideoPreviewEnabled);
  ~CPreviewGraph() override;

  // Type 1 audio format (12 bytes), type 2 video format (16 bytes): 0;
  // any other type: 1.
  int32_t SetDataProperty(int32_t dataType, void* pFormat) override;

  // 0, -5 or a failing HRESULT of the clock or Run.
  int32_t StartStreaming(HWND hWnd);
  int32_t StopStreaming();
  // 0, 1 (not running) or E_POINTER. dwType is the push source's kind.
  int32_t ProcessInputData(const VLQ_PUSH_SAMPLE* pSample);
  // 0, -1 (stereo display mode) or -5.
  int32_t SetVideoWindowPosition(const RECT* pRect);
  // 0 or -5.
  int32_t RepaintVideo();

  // Settings the owner copies in before each start.
  void SetInputType(DWORD v) { m_dwInputType = v; }
  void SetInputVideoLayout(DWORD v) { m_dwInputVideoLayout = v; }
  void SetOutputVideoLayout(DWORD v) { m_dwOutputVideoLayout = v; }
  void SetDisplayMode(DWORD v) { m_dwDisplayMode = v; }
  void SetVideoPreviewEnabled(BOOL v) { m_bVideoPreviewEnabled = v; }

  BOOL IsRunning() const { return m_bRunning.load(); }
  // The output layout the push source composes in the current display mode.
  DWORD SelectedOutputLayout() const;
  // The time base once fixed (0 while open) and whether it is still open.
  LONGLONG TimeBase() const;
  BOOL TimeBaseOpen() const;
  // The graph's filters, for the owner's tests and diagnostics.
  IBaseFilter* VideoRenderer() const { return m_spEVR; }
  IBaseFilter* AudioRenderer() const { return m_spAudioRender; }
  IMFVideoPresenter* Presenter() const { return m_spPresenter; }

 private:
  HRESULT PreviewInitialize();
  HRESULT LoadPushSource();
  HRESULT SetSourceFilterParameters();
  HRESULT LoadVideoProcessor();
  HRESULT LoadEVR();
  HRESULT SetEVRParameters();
  HRESULT LoadAudioRender();
  HRESULT SetSyncSource();
  void SetFullScreenWindow(BOOL bEnter);
  void PreviewUnInitialize();

  bool StereoDisplayMode() const;
  bool PresenterDisplayMode() const { return (m_dwDisplayMode & 0xC) != 0; }
  bool UseEVR() const { return m_hWnd != nullptr && m_bVideoPreviewEnabled; }
  // Fixes the time base with the sample's time; false: the sample is dropped.
  bool UpdateTimeBase(const VLQ_PUSH_SAMPLE& sample);
  void OpenTimeBase();
  CComPtr<IMFVideoDisplayControl> DisplayControl();

  DWORD m_dwInputType;
  DWORD m_dwInputVideoLayout;
  DWORD m_dwOutputVideoLayout;
  // Read by the window calls beside a restart with a new mode.
  std::atomic<DWORD> m_dwDisplayMode;
  BOOL m_bVideoPreviewEnabled;
  // Read without a lock by the sample and window calls.
  std::atomic<BOOL> m_bRunning{FALSE};
  VLQ_AUDIO_SAMPLE_INFO m_AudioSampleInfo{48000, 2, 16};
  VLQ_VIDEO_SAMPLE_INFO m_VideoSampleInfo{640, 480, 0, 2997};
  HWND m_hWnd = nullptr;
  HMENU m_hSavedMenu = nullptr;
  RECT m_rcDesktop{};
  RECT m_rcVideo{0, 0, 800, 600};
  WINDOWPLACEMENT m_SavedPlacement{};
  // True while the window is taken over, so leaving restores only what
  // entering saved.
  bool m_bWindowTaken = false;
  BOOL m_bFirstSample = TRUE;
  LONGLONG m_llFirstVideoTime = 0;  // the time base once fixed
  LONGLONG m_llFirstAudioTime = 0;
  // While the base is open: which kinds came (a time of 0 counts), and
  // the span and count of the video seen, for a base from video alone.
  bool m_bVideoSeen = false;
  bool m_bAudioSeen = false;
  LONGLONG m_llVideoMin = 0;
  LONGLONG m_llVideoMax = 0;
  int m_nVideoWaiting = 0;

  CCritSec m_csControl;
  mutable CCritSec m_csTimeBase;
  CCritSec m_csVideo;
  CCritSec m_csAudio;
  CCritSec m_csLeft;
  CCritSec m_csRight;
  // Guards the display control pointer and the video rectangle for the
  // window calls, which run on the window's thread beside a start or stop.
  CCritSec m_csDisplay;

  CComPtr<IBaseFilter> m_spPushSource;
  CComPtr<IBaseFilter> m_spVideoProcessor;
  CComPtr<IBaseFilter> m_spEVR;
  CComPtr<IBaseFilter> m_spAudioRender;
  CComPtr<IVelkPushSrc> m_spPushSrc;
  CComPtr<vlq3dpush::IVelkPushSrc2> m_spPushSrc2;
  CComPtr<IMFVideoPresenter> m_spPresenter;
  CComPtr<IMFVideoDisplayControl> m_spDisplayControl;
  CComPtr<IVelkCapture> m_spCapture;
};

}  // namespace Velk3DAPI
