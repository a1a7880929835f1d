// CCaptureGraph: the 3D library's capture graph. The object pushes every
// sample into the 3D push source, which composes frames in the graph's
// output layout; the video processor behind its video output captures
// (files or frame callbacks) and the audio processor behind its audio
// output hands the audio to a callback. Both chains end in null renderers.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "Velk3DAPI.h"
#include "velk_base_graph.h"
#include "velk_codec_control.h"
#include "velk_locks.h"
#include "velk_push_source.h"
#include "velk_videoproc.h"
#include "vlq3dpush.h"

namespace Velk3DAPI {

class CCaptureGraph : public velk::CBaseGraph3D {
 public:
  // The owner's event callback: (event type 1, event record, context).
  typedef int32_t(CALLBACK* EventCallback)(int32_t eventType, VLQ_3D_CAPTURE_EVENT* event, void* context);

  // State bits of m_dwCaptureState.
  enum : DWORD {
    kStateRunning = 1,
    kStateFileCapture = 4,
  };

  CCaptureGraph(DWORD inputType, DWORD inputVideoLayout);
  ~CCaptureGraph() override;

  // Type 2 copies the video format (0); any other type stores nothing (1).
  int32_t SetDataProperty(int32_t dataType, void* pFormat) override;

  // Builds and runs the graph: the result of Run, -5 when building failed.
  int32_t StartCapture();
  // Stops and tears the graph down; always 0.
  int32_t StopCapture();

  // Pushes one sample (dwType a 3D push type): 0, 1 when the graph does
  // not run, E_POINTER when it has been torn down meanwhile.
  int32_t ProcessInputData(const VLQ_PUSH_SAMPLE* pSample);

  // The video processor's captures: 0, -3 (not running) or -5.
  int32_t CaptureVideoSequenceStart(const VideoCaptureInfo* pInfo);
  int32_t CaptureVideoSequenceStop(DWORD dwSaveType);

  // The audio processor's sample callback (VLQ_AUDIO_PRCS_CALLBACK).
  int32_t CaptureAudioSampleStart(void* pCallback, void* pContext);
  int32_t CaptureAudioSampleStop();

  // Capture events of the video processor, turned into the owner's events.
  static int32_t CALLBACK OnVideoProcessorEvent(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent, void* pContext);

  // The owner sets the output layout before StartCapture.
  void SetOutputVideoLayout(DWORD layout) { m_dwOutputVideoLayout = layout; }
  DWORD GetOutputVideoLayout() const { return m_dwOutputVideoLayout; }
  DWORD GetCaptureState() const { return m_dwCaptureState.load(); }
  const VLQ_VIDEO_SAMPLE_INFO& GetVideoSampleInfo() const { return m_VideoSampleInfo; }
  IBaseFilter* GetVideoProcessor() const { return m_spVideoProcessor; }
  IBaseFilter* GetAudioProcessor() const { return m_spAudioRender; }
  IBaseFilter* GetAudioNullRender() const { return m_spAudioNullRender; }

  // Set by the owner while it holds m_hEventMutex.
  void SetEventCallback(EventCallback callback, void* context) {
    m_pEventCallback = callback;
    m_pEventContext = context;
  }
  HANDLE GetEventMutex() const { return m_hEventMutex; }

 private:
  HRESULT PreviewInitialize();
  HRESULT LoadPushSource();
  HRESULT SetSourceFilterParameters();
  HRESULT LoadVideoProcessor();
  HRESULT LoadNullRender();
  HRESULT SetSyncSource();
  void CaptureUnInitialize();
  int32_t CallEvent(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent);
  int32_t SetAudioCallback(void* pCallback, void* pContext);

  EventCallback m_pEventCallback = nullptr;
  void* m_pEventContext = nullptr;
  HANDLE m_hEventMutex = nullptr;
  DWORD m_dwInputType;
  DWORD m_dwInputVideoLayout;
  DWORD m_dwOutputVideoLayout = 3;
  // Read without a lock by ProcessInputData; bit 4 also cleared by events.
  std::atomic<DWORD> m_dwCaptureState{0};
  VLQ_VIDEO_SAMPLE_INFO m_VideoSampleInfo = {640, 480, 0, 2997};
  VLQ_AUDIO_SAMPLE_INFO m_AudioSampleInfo = {48000, 2, 16};
  BOOL m_bFirstSample = TRUE;
  int64_t m_llBaseTime = 0;
  std::once_flag m_baseOnce;
  CCritSec m_csControl;
  // The push type locks; building and tearing down hold all four, in this
  // order.
  CCritSec m_csVideo;
  CCritSec m_csLeft;
  CCritSec m_csRight;
  CCritSec m_csAudio;
  CComPtr<IBaseFilter> m_spPushSource;
  CComPtr<IBaseFilter> m_spVideoProcessor;
  CComPtr<IBaseFilter> m_spNullRender;
  CComPtr<IBaseFilter> m_spAudioRender;
  CComPtr<IBaseFilter> m_spAudioNullRender;
  CComPtr<IVelkPushSrc> m_spPushSrc;
  CComPtr<vlq3dpush::IVelkPushSrc2> m_spPushSrc2;
  CComPtr<IVelkCapture> m_spIVelkCapture;
};

}  // namespace Velk3DAPI
