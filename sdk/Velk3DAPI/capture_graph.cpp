/*
 * Builds a DirectShow graph with a video and an audio chain, runs it, feeds it samples and takes
 * it down again. StartCapture has PreviewInitialize create and join the filters, then sets the
 * clock and runs; StopCapture undoes this. Samples enter through ProcessInputData and reach the
 * push source under a lock for their type. Capture requests go to the video processor, whose
 * events return through OnVideoProcessorEvent to the owner's callback. m_dwCaptureState ties these
 * paths together: capture and audio callback calls answer -3 while it is 0, so they have to follow
 * a start.
 */
#include "capture_graph.h"

#include <cstdarg>
#include <cstring>

#include "velk3d_log.h"
#include "vlqaprcs.h"

namespace Velk3DAPI {

namespace {

// Logs a printf-style line at debug level; the arguments must match the format's placeholders, as
// nothing here checks them.
void Trace(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  Velk3DLog().VLog(velk::VELK_LOG_DEBUG, format, args);
  va_end(args);
}

}  // namespace

// Input type and input layout stay fixed for the object's lifetime, so a different input needs a
// new graph object.
CCaptureGraph::CCaptureGraph(DWORD inputType, DWORD inputVideoLayout)
    : m_dwInputType(inputType), m_dwInputVideoLayout(inputVideoLayout) {
  // Unnamed and unowned at first. The owner takes it through GetEventMutex to swap its callback,
  // and CallEvent holds it while the callback runs.
  m_hEventMutex = CreateMutexA(nullptr, FALSE, nullptr);
}

CCaptureGraph::~CCaptureGraph() {
  // Stopping comes first: a capture event that arrives while the graph goes down still waits on
  // m_hEventMutex in CallEvent, so the handle is closed afterwards.
  StopCapture();
  if (m_hEventMutex) CloseHandle(m_hEventMutex);
  m_hEventMutex = nullptr;
  m_spPushSrc = nullptr;
  m_spPushSrc2 = nullptr;
  m_spIVelkCapture = nullptr;
  m_spPushSource = nullptr;
  m_spVideoProcessor = nullptr;
  m_spNullRender = nullptr;
  m_spAudioRender = nullptr;
  m_spAudioNullRender = nullptr;
}

int32_t CCaptureGraph::SetDataProperty(int32_t dataType, void* pFormat) {
  if (dataType != 2) return 1;
  if (!pFormat) return 1;
  // Reads a whole VLQ_VIDEO_SAMPLE_INFO, so pFormat must point to at least that many bytes.
  // SetSourceFilterParameters hands the format to the push source during StartCapture, so set it
  // before starting.
  std::memcpy(&m_VideoSampleInfo, pFormat, sizeof(m_VideoSampleInfo));
  return 0;
}

int32_t CCaptureGraph::StartCapture() {
  // Held for the whole start, so a start and a stop cannot overlap. StopCapture takes the same
  // lock again below, which a critical section allows on the thread that owns it.
  CAutoLock lock(&m_csControl);
  Trace(u"[CCaptureGraph] [StartCapture] [DEBUG] Enter");
  // A graph left built by a failed start is torn down too, so a new one is
  // never built over it.
  if (m_dwCaptureState.load() != 0 || m_pGraphBuilder) StopCapture();

  HRESULT hr = PreviewInitialize();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [StartCapture] [DEBUG] PreviewInitialize() failed!");
    // PreviewInitialize returns at its first failure and leaves the filters made so far, so the
    // partial graph is cleared here.
    CaptureUnInitialize();
    return -5;
  }
  hr = SetSyncSource();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [StartCapture] [DEBUG] SetSyncSource() is Failed!");
    return hr;
  }
  // Run can return S_FALSE, a success code, while filters are still changing state; the caller
  // then gets 1 and not 0.
  hr = m_pMediaControl ? m_pMediaControl->Run() : E_POINTER;
  if (FAILED(hr)) Trace(u"[CCaptureGraph] [StartCapture] [DEBUG] Run() fialed!");
  // Set after Run, so on a fresh start a sample that arrives while the graph is still being built
  // is turned away by ProcessInputData with 1.
  m_dwCaptureState.fetch_or(kStateRunning);
  Trace(u"[CCaptureGraph] [StartCapture] [DEBUG] Exit");
  return hr;
}

int32_t CCaptureGraph::StopCapture() {
  CAutoLock lock(&m_csControl);
  Trace(u"[CCaptureGraph] [StopCapture] [DEBUG] Enter");
  // Streaming ends before filters are removed. A graph that was built but never ran has no running
  // bit and goes straight to the teardown.
  if ((m_dwCaptureState.load() & kStateRunning) && m_pMediaControl) m_pMediaControl->Stop();
  CaptureUnInitialize();
  // Until this store a sender can still see the running bit; ProcessInputData covers that gap by
  // testing m_spPushSrc under its type lock. The file capture bit goes too.
  m_dwCaptureState.store(0);
  Trace(u"[CCaptureGraph] [StopCapture] [DEBUG] Exit");
  return 0;
}

// Joins output pin 0 of the push source to the video processor and a null renderer, then pin 1 to
// the audio processor and another null renderer. The first failing step returns at once, and
// cleaning up is left to StartCapture.
HRESULT CCaptureGraph::PreviewInitialize() {
  Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] Enter");
  HRESULT hr = GetGraphInterface();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] GetGraphInterface() is failed!");
    return hr;
  }
  // LoadPushSource fills m_spPushSrc before the source has its formats; holding the four type
  // locks until the return keeps a late push out of the half-built graph.
  CAutoLock video(&m_csVideo);
  CAutoLock left(&m_csLeft);
  CAutoLock right(&m_csRight);
  CAutoLock audio(&m_csAudio);

  hr = LoadPushSource();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] LoadPushSource() is failed!");
    return hr;
  }
  CComPtr<IPin> spIPin;
  if (FAILED(GetPin(m_spPushSource, 0, &spIPin)) || !spIPin) return E_POINTER;
  hr = LoadVideoProcessor();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] LoadVideoProcessor() is failed!");
    return hr;
  }
  hr = ConnectFilters(spIPin, m_spVideoProcessor);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] ConnectFilters(spIPin, m_spVideoProcessor) is failed!");
    return hr;
  }
  hr = LoadNullRender();
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] LoadNullRender() is failed");
    return hr;
  }
  hr = ConnectFilters(m_spVideoProcessor, m_spNullRender);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] ConnectFilters(m_spVideoProcessor, m_spNullRender) is failed");
    return hr;
  }

  // Despite its name, m_spAudioRender holds the audio processor, the filter SetAudioCallback later
  // asks for its control interface.
  hr = CoCreateInstance(CLSID_VelkAudioProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        (void**)&m_spAudioRender);
  if (FAILED(hr)) return hr;
  hr = m_pGraphBuilder->AddFilter(m_spAudioRender, u"Velkora Audio Processor");
  if (FAILED(hr)) return hr;
  IPin* pAudioPin = GetOutputPin(m_spPushSource, 1);
  if (!pAudioPin) return E_POINTER;
  hr = ConnectFilters(pAudioPin, m_spAudioRender);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] ConnectFilters(spIPin, m_spAudioRender) is failed");
    return hr;
  }
  // The null renderer discards what it receives, so the audio chain is complete without playing
  // anything; the audio is taken from the processor's callback.
  hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        (void**)&m_spAudioNullRender);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] Create Capture Null render failed, hr=%d", hr);
    return hr;
  }
  hr = m_pGraphBuilder->AddFilter(m_spAudioNullRender, u"Capture Null render");
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] Add Capture Null render failed, hr=%d", hr);
    return hr;
  }
  hr = ConnectFilters(m_spAudioRender, m_spAudioNullRender);
  if (FAILED(hr)) return hr;
  Trace(u"[CCaptureGraph] [PreviewInitialize] [DEBUG] Exit");
  return S_OK;
}

HRESULT CCaptureGraph::LoadPushSource() {
  Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] Enter");
  // Needs COM initialised on the calling thread, as do the other CoCreateInstance calls here;
  // Velk3DInitialize does that for the thread that calls it.
  HRESULT hr = CoCreateInstance(CLSID_Velk3DPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&m_spPushSource);
  if (FAILED(hr)) return hr;
  hr = m_pGraphBuilder->AddFilter(m_spPushSource, u"Velk DudIdodavozuSource Filter");
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] ! Add source filter failed");
    return hr;
  }
  hr = m_spPushSource->QueryInterface(IID_IVelkPushSrc, (void**)&m_spPushSrc);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] Query IID_IVelkPushSrc interface failed");
    return hr;
  }
  hr = m_spPushSource->QueryInterface(vlq3dpush::IID_IVelkPushSrc2, (void**)&m_spPushSrc2);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] Query IID_IVelkPushSrc2 interface failed");
    return hr;
  }
  // Formats and layouts go in before PreviewInitialize connects a pin, because DirectShow settles
  // media types at connection time.
  hr = SetSourceFilterParameters();
  if (hr < 0)
    Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] SetSourceFilterParametersfailed failed");
  else
    Trace(u"[CCaptureGraph] [LoadPushSource] [DEBUG] Exit");
  return hr;
}

HRESULT CCaptureGraph::SetSourceFilterParameters() {
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] Enter");
  HRESULT hr = m_spPushSrc->SetSourceType(3);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] SetSourceType() failed, hr=%d", hr);
    return hr;
  }
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] m_VideoSampleInfo.dwFramerate=%d",
        m_VideoSampleInfo.dwFramerate);
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] m_VideoSampleInfo.dwHeight=%d",
        m_VideoSampleInfo.dwHeight);
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] m_VideoSampleInfo.dwWidth=%d", m_VideoSampleInfo.dwWidth);
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] m_VideoSampleInfo.dwPixelFormat=%d",
        m_VideoSampleInfo.dwPixelFormat);
  hr = m_spPushSrc->SetVideoSampleInfo(&m_VideoSampleInfo);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] SetVideoSampleInfo() failed, hr=%d", hr);
    return hr;
  }
  // Nothing in this class changes m_AudioSampleInfo, so the source is given the header's initial
  // values: 48000, 2, 16.
  hr = m_spPushSrc->SetAudioSampleInfo(&m_AudioSampleInfo);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] SetAudioSampleInfo() failed, hr=%d", hr);
    return hr;
  }
  // The input layout counts for input type 1 alone. With layout 2, type 1 passes 2 on, while
  // another type passes 0.
  hr = m_spPushSrc2->SetVideoInput3DLayout(m_dwInputType == 1 ? int32_t(m_dwInputVideoLayout) : 0);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] SetVideoInput3DLayout() failed, hr=%d", hr);
    return hr;
  }
  hr = m_spPushSrc2->SetVideoOutput3DLayout(int32_t(m_dwOutputVideoLayout));
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] SetVideoOutput3DLayout() failed, hr=%d", hr);
    return hr;
  }
  Trace(u"[CCaptureGraph] [SetSourceFilterParameters] [DEBUG] Exit");
  return hr;
}

HRESULT CCaptureGraph::LoadVideoProcessor() {
  HRESULT hr = CoCreateInstance(CLSID_VelkVideoProcessor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&m_spVideoProcessor);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadVideoProcessor] [DEBUG] Create VideoProcessor failed, hr=%d", hr);
    return hr;
  }
  hr = m_pGraphBuilder->AddFilter(m_spVideoProcessor, u"Velkora Video Processor");
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadVideoProcessor] [DEBUG] Add VideoProcessor failed, hr=%d", hr);
    return hr;
  }
  // CaptureVideoSequenceStart and Stop work through this interface, so a processor without it
  // makes the whole start fail.
  hr = m_spVideoProcessor->QueryInterface(IID_IVelkCapture, (void**)&m_spIVelkCapture);
  if (FAILED(hr)) Trace(u"[CCaptureGraph] [LoadVideoProcessor] [DEBUG] VideoProcessor QueryInterface failed, hr=%d", hr);
  return hr;
}

HRESULT CCaptureGraph::LoadNullRender() {
  HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                (void**)&m_spNullRender);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [LoadNullRender] [DEBUG] Create Capture Null render failed, hr=%d", hr);
    return hr;
  }
  hr = m_pGraphBuilder->AddFilter(m_spNullRender, u"Capture Null render");
  if (FAILED(hr)) Trace(u"[CCaptureGraph] [LoadNullRender] [DEBUG] Add Capture Null render failed, hr=%d", hr);
  return hr;
}

// Gives the graph the system clock explicitly; otherwise the filter graph manager would choose a
// clock by itself when the graph runs. It has to come after the build and before Run.
HRESULT CCaptureGraph::SetSyncSource() {
  if (!m_pGraphBuilder) return E_POINTER;
  CComPtr<IMediaFilter> spMediaFilter;
  HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaFilter, (void**)&spMediaFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> spClock;
  hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, (void**)&spClock);
  if (FAILED(hr)) return hr;
  return spMediaFilter->SetSyncSource(spClock);
}

// Also called for a partly built graph, so it accepts missing pieces: null pointers are skipped or
// simply set to null again.
void CCaptureGraph::CaptureUnInitialize() {
  if (m_pVideoWindow) {
    m_pVideoWindow->put_Owner(0);
    m_pVideoWindow->put_Visible(OAFALSE);
  }
  if (m_pGraphBuilder) {
    CComPtr<IEnumFilters> spEnum;
    if (SUCCEEDED(m_pGraphBuilder->EnumFilters(&spEnum)) && spEnum) {
      for (;;) {
        CComPtr<IBaseFilter> spFilter;
        if (spEnum->Next(1, &spFilter, nullptr) != S_OK || !spFilter) break;
        if (FAILED(m_pGraphBuilder->RemoveFilter(spFilter))) break;
        // Removing a filter puts the enumerator out of step with the graph, and Next would then
        // fail. Starting over after each removal takes the first remaining filter until none is
        // left.
        spEnum->Reset();
      }
    }
  }
  // A push in progress holds its type lock, so the interfaces are released after it returns. The
  // next sender finds m_spPushSrc null and gets E_POINTER.
  CAutoLock video(&m_csVideo);
  CAutoLock left(&m_csLeft);
  CAutoLock right(&m_csRight);
  CAutoLock audio(&m_csAudio);
  m_spPushSrc = nullptr;
  m_spPushSrc2 = nullptr;
  m_spIVelkCapture = nullptr;
  m_spPushSource = nullptr;
  m_spVideoProcessor = nullptr;
  m_spNullRender = nullptr;
  m_spAudioRender = nullptr;
  m_spAudioNullRender = nullptr;
  ReleaseGraph();
}

int32_t CCaptureGraph::ProcessInputData(const VLQ_PUSH_SAMPLE* pSample) {
  if (!pSample) return E_POINTER;
  if (!(m_dwCaptureState.load() & kStateRunning)) {
    Trace(u"[CCaptureGraph] [ProcessInputData] [DEBUG] ! ProcessInput() in error state");
    return 1;
  }
  // Once per graph object, also when media threads push at the same time.
  std::call_once(m_baseOnce, [&] {
    // The first accepted sample becomes time zero: with a first stamp of 5000, a later 5400 goes
    // out as 400. The base survives a stop and a new start of the same object, and an earlier
    // stamp gives a negative time.
    m_llBaseTime = pSample->llTimeStamp;
    m_bFirstSample = FALSE;
  });
  // A fresh record carries the shifted time, so the caller's sample stays unchanged. The data
  // pointer is passed on and the bytes are not copied here.
  VLQ_PUSH_SAMPLE record{};
  record.dwVersion = 2;
  record.dwType = pSample->dwType;
  record.llTimeStamp = pSample->llTimeStamp - m_llBaseTime;
  record.dwLength = pSample->dwLength;
  record.dwStride = pSample->dwStride;
  record.lpData = pSample->lpData;

  // One lock for each type lets a left and a right image, or video and audio, be pushed at the
  // same time, while two samples of one type go in turn. An unknown type is dropped and still
  // answers 0.
  CCritSec* cs = nullptr;
  switch (pSample->dwType) {
    case VLQ_3D_PUSH_TYPE_VIDEO: cs = &m_csVideo; break;
    case VLQ_3D_PUSH_TYPE_LEFT: cs = &m_csLeft; break;
    case VLQ_3D_PUSH_TYPE_RIGHT: cs = &m_csRight; break;
    case VLQ_3D_PUSH_TYPE_AUDIO: cs = &m_csAudio; break;
    default: return 0;
  }
  CAutoLock lock(cs);
  // Tested again under the lock, because the graph may have been torn down since the state was
  // read above.
  if (!m_spPushSrc) return E_POINTER;
  m_spPushSrc->PushSample(&record);
  return 0;
}

int32_t CCaptureGraph::CaptureVideoSequenceStart(const VideoCaptureInfo* pInfo) {
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] Enter");
  if (!pInfo) return -5;
  // Works on a copy, since the save type may be rewritten below and the caller's record must keep
  // its value.
  VideoCaptureInfo info = *pInfo;
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] CaptureInfo.dwCaptureType=%d", info.dwCaptureType);
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] CaptureInfo.lpFileName=%s",
        info.lpFileName ? info.lpFileName : u"");
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] CaptureInfo.dwSaveType=%d", info.dwSaveType);
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] CaptureInfo.dwDurationMode=%d", info.dwDurationMode);
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] CaptureInfo.dwDuration=%d", info.dwDuration);
  if (m_dwCaptureState.load() == 0) return -3;
  if (!m_spIVelkCapture) return -5;
  // Save types 6 and 9 are passed on as 4 and 5. A request with 6 reaches the processor as 4, and
  // an event carrying save type 4 is reported by CallEvent as code 3.
  if (info.dwSaveType == 6)
    info.dwSaveType = 4;
  else if (info.dwSaveType == 9)
    info.dwSaveType = 5;

  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO callback{};
  callback.dwVersion = 1;
  callback.lCapNumPerSec = -1;
  callback.lpEventCallback = &CCaptureGraph::OnVideoProcessorEvent;
  // The processor gets a bare pointer to this object, so the object must outlive the capture.
  callback.lpContext = this;
  HRESULT hr = m_spIVelkCapture->CaptureVideoSequenceStart(info, &callback);
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] m_spIVelkCapture->CaptureVideoSequenceStart is failed, "
          u"hr = 0x%08x",
          hr);
    return -5;
  }
  const DWORD s = info.dwSaveType;
  // These four save types also appear in the loop of CaptureVideoSequenceStop and the switch of
  // CallEvent; keep the three in step. On a running graph the state goes from 1 to 5.
  if (s == 0 || s == 1 || s == 4 || s == 5) m_dwCaptureState.fetch_or(kStateFileCapture);
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStart] [DEBUG] Exit");
  return 0;
}

int32_t CCaptureGraph::CaptureVideoSequenceStop(DWORD dwSaveType) {
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStop] [DEBUG] Enter");
  if (m_dwCaptureState.load() == 0) return -3;
  if (!m_spIVelkCapture) return -5;
  HRESULT hr = S_OK;
  // A type other than 0 stops that one capture and leaves the file capture bit alone. Type 0 stops
  // the four file types and takes state 5 back to 1; with no file capture marked it does nothing
  // and returns 0.
  if (dwSaveType != 0) {
    hr = m_spIVelkCapture->CaptureVideoSequenceStop(dwSaveType, 0);
  } else if (m_dwCaptureState.load() & kStateFileCapture) {
    for (DWORD s : {0u, 1u, 4u, 5u}) hr = m_spIVelkCapture->CaptureVideoSequenceStop(s, 0);
    m_dwCaptureState.fetch_and(~DWORD(kStateFileCapture));
  }
  if (FAILED(hr)) {
    Trace(u"[CCaptureGraph] [CaptureVideoSequenceStop] [DEBUG] CaptureVideoSequenceStop() failed");
    return -5;
  }
  Trace(u"[CCaptureGraph] [CaptureVideoSequenceStop] [DEBUG] Exit");
  return 0;
}

int32_t CCaptureGraph::CaptureAudioSampleStart(void* pCallback, void* pContext) {
  return SetAudioCallback(pCallback, pContext);
}

int32_t CCaptureGraph::CaptureAudioSampleStop() { return SetAudioCallback(nullptr, nullptr); }

// Shared by the start and the stop of audio sampling; the stop passes two nulls. The callback is
// set on the current filter, and each start creates a new one, so it has to be set again after a
// restart.
int32_t CCaptureGraph::SetAudioCallback(void* pCallback, void* pContext) {
  if (m_dwCaptureState.load() == 0) return -3;
  if (!m_spAudioRender) return -5;
  CComPtr<IVelkCodecControl> spControl;
  HRESULT hr = m_spAudioRender->QueryInterface(IID_IVelkCodecControl, (void**)&spControl);
  if (FAILED(hr)) return hr;
  if (!spControl) return -5;
  return spControl->SetCallback(VLQ_AUDIO_CALLBACK_DATA, pCallback, pContext);
}

int32_t CALLBACK CCaptureGraph::OnVideoProcessorEvent(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent, void* pContext) {
  // The context is the graph object given in CaptureVideoSequenceStart; a missing pointer or a
  // record version other than 1 is ignored with 0.
  if (!pEvent || !pContext || pEvent->dwVersion != 1) return 0;
  return static_cast<CCaptureGraph*>(pContext)->CallEvent(pEvent);
}

// Turns the processor's save types 0, 1, 4 and 5 into event codes 1, 2, 3 and 4. Other types
// answer 0 without reaching the owner or touching the state.
int32_t CCaptureGraph::CallEvent(VLQ_VIDEOPROC_CAPTURE_EVENT* pEvent) {
  DWORD code = 0;
  switch (pEvent->dwSaveType) {
    case 0: code = 1; break;
    case 1: code = 2; break;
    case 4: code = 3; break;
    case 5: code = 4; break;
    default: return 0;
  }
  VLQ_3D_CAPTURE_EVENT record{1, code, pEvent->dwStatus, pEvent->dwValue, pEvent->llValue};
  // A nonzero status clears the file capture bit, so a later stop with type 0 has nothing left to
  // stop.
  if (pEvent->dwStatus != 0) m_dwCaptureState.fetch_and(~DWORD(kStateFileCapture));
  // Held across the callback, so an owner that changes the callback under this mutex waits for a
  // running one to finish. The owning thread may take a Win32 mutex again, so the callback itself
  // can do so too.
  WaitForSingleObject(m_hEventMutex, INFINITE);
  int32_t result = 1;
  if (m_pEventCallback)
    result = m_pEventCallback(1, &record, m_pEventContext);
  ReleaseMutex(m_hEventMutex);
  return result;
}

}  // namespace Velk3DAPI
