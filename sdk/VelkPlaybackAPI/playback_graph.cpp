// The playback graph base: creation, renderer-window operations by
// renderer type, assembly, run states, the completion watcher, teardown.
#include "playback_graph.h"

#include <evr.h>
#include <oleauto.h>
#include <vmr9.h>

#include <cstring>

#include "velk_com_init.h"
#include "velk_hevc_decoder.h"
#include "velk_videoproc.h"
#include "vlqaprcs.h"

namespace VelkPlaybackAPI {
namespace {

const CLSID& RendererClsid(int32_t type) {
  switch (type) {
    case VLQ_PB_RENDERER_VMR7:
      return CLSID_VideoRendererDefault;
    case VLQ_PB_RENDERER_VMR9:
      return CLSID_VideoMixingRenderer9;
    case VLQ_PB_RENDERER_EVR:
      return CLSID_EnhancedVideoRenderer;
    default:
      return GUID_NULL;
  }
}

bool KnownRenderer(int32_t type) {
  return type == VLQ_PB_RENDERER_VMR7 || type == VLQ_PB_RENDERER_VMR9 || type == VLQ_PB_RENDERER_EVR;
}

void FreeType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  if (pmt->cbFormat && pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
  CoTaskMemFree(pmt);
}

}  // namespace

CFirstMediaType::CFirstMediaType(IPin* pin) {
  if (!pin) return;
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return;
  types->Reset();
  AM_MEDIA_TYPE* pmt = nullptr;
  if (types->Next(1, &pmt, nullptr) == S_OK) m_pmt = pmt;
}

CFirstMediaType::~CFirstMediaType() { FreeType(m_pmt); }

// ---------------------------------------------------------------------------
// CPlaybackBaseGraph

HRESULT CPlaybackBaseGraph::CreatePlaybackGraph() {
  HRESULT hr = GetGraphInterface();
  if (FAILED(hr)) return hr;
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, (void**)&m_pMediaEvent);
  if (FAILED(hr)) return hr;
  return m_pGraphBuilder->QueryInterface(IID_IMediaSeeking, (void**)&m_pMediaSeeking);
}

void CPlaybackBaseGraph::ReleasePlaybackGraph() {
  CBaseGraph3D::ReleaseGraph();
  m_pMediaEvent = nullptr;
  m_pMediaSeeking = nullptr;
}

HRESULT CPlaybackBaseGraph::SetVideoWindow(int32_t type, IBaseFilter* renderer, HWND hwnd) {
  if (!KnownRenderer(type) || !renderer) return E_FAIL;
  return CBaseGraph::SetVideoWindow(renderer, RendererClsid(type), hwnd);
}

HRESULT CPlaybackBaseGraph::ShowVideoWindow(int32_t type, IBaseFilter* renderer) {
  if (type == VLQ_PB_RENDERER_EVR || !KnownRenderer(type) || !renderer) return E_FAIL;
  return CBaseGraph::ShowVideoWindow(renderer, RendererClsid(type), TRUE);
}

HRESULT CPlaybackBaseGraph::SetVideoPosition(int32_t type, IBaseFilter* renderer, const RECT& rect) {
  if (!KnownRenderer(type) || !renderer) return E_FAIL;
  if (type == VLQ_PB_RENDERER_EVR) return CBaseGraph::SetVideoPosition(renderer, RendererClsid(type), rect);
  // Windowed renderers: the rectangle's own width and height, as the EVR
  // gets it.
  CComPtr<IVideoWindow> window;
  HRESULT hr = renderer->QueryInterface(IID_IVideoWindow, (void**)&window);
  if (FAILED(hr)) return hr;
  return window->SetWindowPosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

HRESULT CPlaybackBaseGraph::RepaintVideo(int32_t type, IBaseFilter* renderer) {
  if (!KnownRenderer(type) || !renderer) return E_FAIL;
  if (type != VLQ_PB_RENDERER_EVR) return S_OK;
  return CBaseGraph::RepaintVideo(renderer, RendererClsid(type), nullptr);
}

HRESULT CPlaybackBaseGraph::SetAspectRatioMode(int32_t type, IBaseFilter* renderer, BOOL keep) {
  if (!KnownRenderer(type) || !renderer) return E_FAIL;
  return CBaseGraph::SetAspectRatioMode(renderer, RendererClsid(type), keep);
}

CComPtr<IPin> CPlaybackBaseGraph::FindOutputPinByMajorType(IBaseFilter* filter, REFGUID major) {
  for (int index = 0; index < 2; ++index) {
    IPin* pin = GetOutputPin(filter, index);
    if (!pin) break;
    CFirstMediaType first(pin);
    if (first.Get() && IsEqualGUID(first.Get()->majortype, major)) return CComPtr<IPin>(pin);
  }
  return CComPtr<IPin>();
}

// ---------------------------------------------------------------------------
// CPlaybackCtrlGraph

CPlaybackCtrlGraph::CPlaybackCtrlGraph(const VLQ_PB_SOURCE_INFO& source, HWND hwnd)
    : m_source(source), m_hwnd(hwnd) {}

CPlaybackCtrlGraph::~CPlaybackCtrlGraph() {
  JoinWatcher();
  // The filter members go from the audio renderer back to the file reader.
  m_pAudioRenderer = nullptr;
  m_pVideoRenderer = nullptr;
  m_pAudioProcessor = nullptr;
  m_pVideoProcessor = nullptr;
  m_pTsDemux = nullptr;
  m_pMpegAudioDecoder = nullptr;
  m_pMpegVideoDecoder = nullptr;
  m_pMpeg2Splitter = nullptr;
  m_pAacDecoder = nullptr;
  m_pMp4Demux = nullptr;
  m_pHevcDecoder = nullptr;
  m_pH264Decoder = nullptr;
  m_pMjpegDec = nullptr;
  m_pAviSplitter = nullptr;
  m_pDataRelay = nullptr;
  m_pFileReader = nullptr;
  ReleasePlaybackGraph();
}

HRESULT CPlaybackCtrlGraph::AddFilter(REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  CComPtr<IBaseFilter> made;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)&made);
  if (FAILED(hr)) return hr;
  if (*filter) (*filter)->Release();
  *filter = made;
  (*filter)->AddRef();
  return m_pGraphBuilder->AddFilter(made, name);
}

HRESULT CPlaybackCtrlGraph::LoadVideoProcessor(IBaseFilter** filter) {
  return AddFilter(CLSID_VelkVideoProcessor, u"Velkora Video Processor", filter);
}

HRESULT CPlaybackCtrlGraph::LoadAudioProcessor(IBaseFilter** filter) {
  return AddFilter(CLSID_VelkAudioProcessor, u"Velkora Audio Processor", filter);
}

HRESULT CPlaybackCtrlGraph::LoadSource() {
  HRESULT hr = AddFilter(CLSID_AsyncReader, u"Async Reader", &m_pFileReader.p);
  if (FAILED(hr)) return hr;
  CComPtr<IFileSourceFilter> source;
  hr = m_pFileReader->QueryInterface(IID_IFileSourceFilter, (void**)&source);
  if (FAILED(hr)) return hr;
  return source->Load(m_source.wszFileName, nullptr);
}

void CPlaybackCtrlGraph::ReleaseSource() { m_pFileReader = nullptr; }

void CPlaybackCtrlGraph::ChooseVideoRenderer() {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW((OSVERSIONINFOW*)&info)) return;
  m_rendererType = info.dwMajorVersion == 5 ? VLQ_PB_RENDERER_VMR9 : VLQ_PB_RENDERER_EVR;
}

HRESULT CPlaybackCtrlGraph::LoadVideoRenderer(int32_t type) {
  switch (type) {
    case VLQ_PB_RENDERER_VMR7:
      return AddFilter(CLSID_VideoRendererDefault, u"Video Renderer 7", &m_pVideoRenderer.p);
    case VLQ_PB_RENDERER_VMR9:
      return AddFilter(CLSID_VideoMixingRenderer9, u"Video Renderer 9", &m_pVideoRenderer.p);
    case VLQ_PB_RENDERER_EVR:
      return AddFilter(CLSID_EnhancedVideoRenderer, u"Enhanced Video Renderer", &m_pVideoRenderer.p);
    default:
      return VLQ_PB_EC_INVALID_PARAM;
  }
}

HRESULT CPlaybackCtrlGraph::LoadAudioRenderer(const char* friendlyName) {
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = m_pSysDevEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0);
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !monikers) return E_FAIL;
  CComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    CComPtr<IMoniker> current = moniker;
    moniker = nullptr;
    CComPtr<IPropertyBag> bag;
    if (FAILED(current->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag))) continue;
    VARIANT name;
    VariantInit(&name);
    if (FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR) {
      VariantClear(&name);
      continue;
    }
    char narrow[260] = {};
    WideCharToMultiByte(CP_ACP, 0, name.bstrVal, -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    if (strcmp(narrow, friendlyName) != 0) {
      VariantClear(&name);
      continue;
    }
    CComPtr<IBaseFilter> filter;
    if (FAILED(current->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&filter))) {
      VariantClear(&name);
      return E_FAIL;
    }
    m_pAudioRenderer = filter;
    hr = m_pGraphBuilder->AddFilter(filter, name.bstrVal);
    VariantClear(&name);
    return hr;
  }
  return E_FAIL;
}

HRESULT CPlaybackCtrlGraph::LoadRenderers() {
  ChooseVideoRenderer();
  HRESULT hr = LoadVideoRenderer(m_rendererType);
  if (FAILED(hr)) {
    m_pVideoRenderer = nullptr;
    m_rendererType >>= 1;
    hr = LoadVideoRenderer(m_rendererType);
    if (FAILED(hr)) return hr;
  }
  hr = ConnectFilters(m_pVideoProcessor, m_pVideoRenderer);
  if (FAILED(hr)) return hr;
  if (!m_hasAudio) return S_OK;
  hr = LoadAudioRenderer("Default DirectSound Device");
  if (FAILED(hr)) hr = LoadAudioRenderer("Default WaveOut Device");
  if (FAILED(hr)) return hr;
  return ConnectFilters(m_pAudioProcessor, m_pAudioRenderer);
}

void CPlaybackCtrlGraph::ReleaseRenderers() {
  m_pVideoRenderer = nullptr;
  m_pAudioRenderer = nullptr;
}

HRESULT CPlaybackCtrlGraph::SetSyncSource() {
  CComPtr<IMediaFilter> mediaFilter;
  HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaFilter, (void**)&mediaFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> clock;
  if (m_pAudioRenderer) m_pAudioRenderer->QueryInterface(IID_IReferenceClock, (void**)&clock);
  if (!clock) {
    hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_ALL, IID_IReferenceClock, (void**)&clock);
    if (FAILED(hr)) return hr;
  }
  return mediaFilter->SetSyncSource(clock);
}

HRESULT CPlaybackCtrlGraph::InitializeGraph() {
  HRESULT hr = CreatePlaybackGraph();
  if (SUCCEEDED(hr)) hr = LoadSource();
  if (SUCCEEDED(hr)) hr = BuildGraph();
  if (SUCCEEDED(hr)) hr = LoadRenderers();
  if (SUCCEEDED(hr)) hr = SetSyncSource();
  if (SUCCEEDED(hr)) hr = SetAspectRatio(m_aspect, m_rendererType);
  if (SUCCEEDED(hr) && !IsLive()) hr = SetPlaybackRate(m_rate);
  if (SUCCEEDED(hr) && m_hasAudio) hr = SetVolume(m_volume);
  if (SUCCEEDED(hr)) hr = SetVideoWindow(m_rendererType, m_pVideoRenderer, m_hwnd);
  if (SUCCEEDED(hr)) hr = SetVideoPosition(m_rendererType, m_pVideoRenderer, m_rect);
  if (SUCCEEDED(hr) && m_rendererType != VLQ_PB_RENDERER_EVR) hr = ShowVideoWindow(m_rendererType, m_pVideoRenderer);
  if (FAILED(hr)) return hr;
  SetRunState(kStopped);
  return S_OK;
}

void CPlaybackCtrlGraph::DestroyGraph() {
  if (RunStateNow() != kStopped) {
    if (m_pMediaControl) m_pMediaControl->Stop();
    SetRunState(kStopped);
    JoinWatcher();
  }
  {
    CAutoLock lock(&m_csState);
    m_liveArmed = 0;
  }
  if (m_pGraphBuilder) {
    CComPtr<IEnumFilters> filters;
    if (SUCCEEDED(m_pGraphBuilder->EnumFilters(&filters)) && filters) {
      filters->Reset();
      CComPtr<IBaseFilter> filter;
      while (filters->Next(1, &filter, nullptr) == S_OK) {
        const HRESULT removed = m_pGraphBuilder->RemoveFilter(filter);
        filter = nullptr;
        // A filter the graph keeps would come back on every pass.
        if (FAILED(removed)) break;
        filters->Reset();
      }
    }
  }
  ReleasePlaybackGraph();
  ReleaseSource();
  ReleaseFilters();
  ReleaseRenderers();
}

// ---------------------------------------------------------------------------
// Run states and the watcher

int32_t CPlaybackCtrlGraph::RunStateNow() const {
  CAutoLock lock(&m_csState);
  return m_runState;
}

void CPlaybackCtrlGraph::SetRunState(int32_t state) {
  CAutoLock lock(&m_csState);
  m_runState = state;
}

bool CPlaybackCtrlGraph::OnWatcherThread() const {
  const DWORD id = m_watcherId.load();
  return id != 0 && id == GetCurrentThreadId();
}

DWORD WINAPI CPlaybackCtrlGraph::WatcherEntry(LPVOID self) {
  const bool com = velk::InitializeThreadCom();
  static_cast<CPlaybackCtrlGraph*>(self)->WatchCompletion();
  if (com) CoUninitialize();
  return 0;
}

void CPlaybackCtrlGraph::WatchCompletion() {
  if (RunStateNow() == kStopped) return;
  IMediaEvent* events = m_pMediaEvent;
  if (!events) return;
  for (;;) {
    LONG code = 0;
    if (events->WaitForCompletion(200, &code) == S_OK && code == EC_COMPLETE) break;
    if (RunStateNow() == kStopped) return;
  }
  uint32_t value = 1;
  CAutoLock lock(&m_csState);
  if (m_callback) {
    VLQ_PB_EVENT_CALLBACK callback = m_callback;
    void* user = m_user;
    // The callback may stop the object or replace itself; it runs outside
    // the lock with the pair read together.
    CAutoUnlock unlock(&m_csState);
    callback(VLQ_PB_EVENT_PLAYBACK_COMPLETE, &value, user);
  }
}

void CPlaybackCtrlGraph::JoinWatcher() {
  if (!m_watcher || OnWatcherThread()) return;
  WaitForSingleObject(m_watcher.Get(), INFINITE);
  m_watcher.Reset();
  m_watcherId = 0;
}

int32_t CPlaybackCtrlGraph::StartPlayback() {
  const int32_t state = RunStateNow();
  if (state == kRunning) return VLQ_PB_EC_ERROR_STATE;
  // A stop from inside the callback left its thread to be joined here.
  if (state == kStopped) JoinWatcher();
  const HRESULT hr = m_pMediaControl ? m_pMediaControl->Run() : E_POINTER;
  if (FAILED(hr)) {
    if (m_pMediaControl) m_pMediaControl->Stop();
    return VLQ_PB_EC_UNKNOWN_ERROR;
  }
  // Running before the watcher starts, so that it does not read "stopped".
  SetRunState(kRunning);
  if (!IsLive() && !m_watcher) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &WatcherEntry, this, CREATE_SUSPENDED, &id);
    if (thread) {
      m_watcherId = id;
      m_watcher.Reset(thread);
      ResumeThread(thread);
    }
  }
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::PausePlayback() {
  if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
  if (RunStateNow() != kRunning) return VLQ_PB_EC_ERROR_STATE;
  if (!m_pMediaControl || FAILED(m_pMediaControl->Pause())) return VLQ_PB_EC_UNKNOWN_ERROR;
  SetRunState(kPaused);
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::StopPlayback() {
  if (RunStateNow() == kStopped) return VLQ_PB_EC_SUCCESS;
  if (m_pMediaControl) m_pMediaControl->Stop();
  SetRunState(kStopped);
  // From inside the callback the thread is joined by the next stop or the
  // deletion.
  JoinWatcher();
  CAutoLock lock(&m_csState);
  m_liveArmed = 0;
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::NotifyEvent(VLQ_PB_EVENT_CALLBACK callback, void* user) {
  if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
  CAutoLock lock(&m_csState);
  m_callback = callback;
  m_user = user;
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::GetDuration(int64_t* ms) {
  if (IsLive()) return VLQ_PB_EC_UNSUPPORTED;
  LONGLONG duration = 0;
  if (!m_pMediaSeeking || FAILED(m_pMediaSeeking->GetDuration(&duration))) return VLQ_PB_EC_UNKNOWN_ERROR;
  *ms = duration / 10000;
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::SetVideoWindowPosition(LONG left, LONG top, LONG right, LONG bottom) {
  const RECT rect = {left, top, right, bottom};
  if (FAILED(SetVideoPosition(m_rendererType, m_pVideoRenderer, rect))) return VLQ_PB_EC_UNKNOWN_ERROR;
  m_rect = rect;
  return VLQ_PB_EC_SUCCESS;
}

int32_t CPlaybackCtrlGraph::Repaint() {
  if (RunStateNow() == kStopped) return VLQ_PB_EC_ERROR_STATE;
  return FAILED(RepaintVideo(m_rendererType, m_pVideoRenderer)) ? VLQ_PB_EC_UNKNOWN_ERROR : VLQ_PB_EC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Decoders and the hardware-decoding probe

HRESULT CPlaybackCtrlGraph::LoadHevcDecoder() {
  return AddFilter(CLSID_VelkHEVCDecoder, u"Velkora H265 decoder", &m_pHevcDecoder.p);
}

// ---------------------------------------------------------------------------
// Information read from format blocks

bool FrameRateOf(REFERENCE_TIME avgTimePerFrame, int32_t* rate) {
  if (avgTimePerFrame <= 0) return false;
  *rate = int32_t(1000000000.0 / double(avgTimePerFrame));
  return true;
}

namespace {

// Width, height or frame rate of the first media type's format block of
// kind `format`; only a block of full length is read.
template <typename Header>
int32_t ReadVideoItem(IPin* pin, REFGUID format, int32_t item, int32_t* value) {
  if (!pin) return VLQ_PB_EC_UNKNOWN_ERROR;
  CFirstMediaType first(pin);
  const AM_MEDIA_TYPE* mt = first.Get();
  if (!mt || !IsEqualGUID(mt->formattype, format) || !mt->pbFormat || mt->cbFormat < sizeof(Header))
    return VLQ_PB_EC_UNKNOWN_ERROR;
  Header vih;
  memcpy(&vih, mt->pbFormat, sizeof(vih));
  switch (item) {
    case VLQ_PB_VIDEO_WIDTH:
      *value = vih.bmiHeader.biWidth;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_VIDEO_HEIGHT:
      *value = vih.bmiHeader.biHeight;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_VIDEO_FRAME_RATE:
      return FrameRateOf(vih.AvgTimePerFrame, value) ? VLQ_PB_EC_SUCCESS : VLQ_PB_EC_UNKNOWN_ERROR;
    default:
      return VLQ_PB_EC_INVALID_PARAM;
  }
}

}  // namespace

int32_t CPlaybackCtrlGraph::ReadVideoInfo(IPin* pin, int32_t item, int32_t* value) {
  return ReadVideoItem<VIDEOINFOHEADER2>(pin, FORMAT_VideoInfo2, item, value);
}

int32_t CPlaybackCtrlGraph::ReadVideoInfo1(IPin* pin, int32_t item, int32_t* value) {
  return ReadVideoItem<VIDEOINFOHEADER>(pin, FORMAT_VideoInfo, item, value);
}

int32_t CPlaybackCtrlGraph::ReadAudioInfo(IPin* pin, int32_t item, int32_t* value) {
  if (!pin) return VLQ_PB_EC_UNKNOWN_ERROR;
  CFirstMediaType first(pin);
  const AM_MEDIA_TYPE* mt = first.Get();
  if (!mt || !IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx) || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX) - sizeof(WORD))
    return VLQ_PB_EC_UNKNOWN_ERROR;
  WAVEFORMATEX wfx = {};
  memcpy(&wfx, mt->pbFormat, sizeof(wfx) - sizeof(WORD));
  switch (item) {
    case VLQ_PB_AUDIO_CHANNELS:
      *value = wfx.nChannels;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_AUDIO_BITS_PER_SAMPLE:
      *value = wfx.wBitsPerSample;
      return VLQ_PB_EC_SUCCESS;
    case VLQ_PB_AUDIO_SAMPLES_PER_SEC:
      *value = int32_t(wfx.nSamplesPerSec);
      return VLQ_PB_EC_SUCCESS;
    default:
      return VLQ_PB_EC_INVALID_PARAM;
  }
}

}  // namespace VelkPlaybackAPI
