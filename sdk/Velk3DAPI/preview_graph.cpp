/*
 * Runs the preview as a DirectShow graph: a push source feeds a video processor, which feeds the
 * EVR or a null renderer, while the source's second output feeds an audio renderer. StartStreaming
 * takes over the window in stereo modes, builds the graph, gives it a clock and runs it;
 * StopStreaming undoes all that. Formats set through SetDataProperty are read only while the graph
 * is built, so they must be set before the start. ProcessInputData shifts each sample onto a
 * common time base and pushes it into the source. Control calls share m_csControl; samples take
 * m_csTimeBase first and then the lock of their type, and any code that needs both must keep that
 * order.
 */
#include "preview_graph.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "velk3d_log.h"
#include "velk_presenter3d.h"

// A trace line of this class: "[CPreviewGraph] [<operation>] [DEBUG] <text>".
#define PG_LINE(op, text) u"[CPreviewGraph] [" op u"] [DEBUG] " text

namespace Velk3DAPI {

namespace {

void Trace(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  Velk3DLog().VLog(velk::VELK_LOG_DEBUG, format, args);
  va_end(args);
}

// Writes `line` (given the result) when `hr` is a failure; true then.
bool Failed(HRESULT hr, LPCWSTR line) {
  // Any success code passes silently, S_FALSE included, so callers go on after it.
  if (SUCCEEDED(hr)) return false;
  // The result is handed over for every line; a line without a %d leaves it unused.
  Trace(line, hr);
  return true;
}

// LoadAudioRender compares this with each device's friendly name, converted to ANSI.
constexpr char kAudioDeviceName[] = "Default DirectSound Device";
constexpr DWORD kTakenStyle = 0x90000000;      // WS_POPUP | WS_VISIBLE
// The cleared bits are 0x90CF0000, so WS_VISIBLE goes too; kGivenBackStyle sets it again.
constexpr DWORD kKeptStyleMask = 0x6F30FFFF;   // clears WS_POPUP and the overlapped-window bits
constexpr DWORD kGivenBackStyle = 0x10CF0000;  // WS_OVERLAPPEDWINDOW | WS_VISIBLE

// Left and right images count as video, so either can set the time base in UpdateTimeBase.
bool IsVideoKind(int32_t type) {
  return type == VLQ_3D_PUSH_TYPE_VIDEO || type == VLQ_3D_PUSH_TYPE_LEFT || type == VLQ_3D_PUSH_TYPE_RIGHT;
}

}  // namespace

// Modes and layouts are fixed for the object's life as far as this constructor's callers go; the
// desktop rectangle read here is the starting value that entering full screen refreshes.
CPreviewGraph::CPreviewGraph(DWORD dwInputType, DWORD dwInputVideoLayout, DWORD dwOutputVideoLayout,
                             DWORD dwDisplayMode, BOOL bVideoPreviewEnabled)
    : m_dwInputType(dwInputType),
      m_dwInputVideoLayout(dwInputVideoLayout),
      m_dwOutputVideoLayout(dwOutputVideoLayout),
      m_dwDisplayMode(dwDisplayMode),
      m_bVideoPreviewEnabled(bVideoPreviewEnabled) {
  GetWindowRect(GetDesktopWindow(), &m_rcDesktop);
}

// Destroying a running preview also removes its filters and gives the window back.
CPreviewGraph::~CPreviewGraph() { StopStreaming(); }

// --- Settings -----------------------------------------------------------------

int32_t CPreviewGraph::SetDataProperty(int32_t dataType, void* pFormat) {
  Trace(PG_LINE(u"SetDataProperty", u"Enter"));
  if (!pFormat) return 1;
  if (dataType == 2) {
    // Copies the caller's record, so the pointer need not outlive the call. It must point to a
    // full record of the matching type, since the size is not passed in.
    std::memcpy(&m_VideoSampleInfo, pFormat, sizeof(m_VideoSampleInfo));
  } else if (dataType == 1) {
    std::memcpy(&m_AudioSampleInfo, pFormat, sizeof(m_AudioSampleInfo));
  } else {
    // Unknown kinds get the same result as a null format, and neither stored format changes.
    return 1;
  }
  Trace(PG_LINE(u"SetDataProperty", u"Exit"));
  return 0;
}

bool CPreviewGraph::StereoDisplayMode() const {
  const DWORD mode = m_dwDisplayMode;
  // Stereo means a non-zero mode with the two lowest bits clear: 4, 8 and 12 qualify, while 0, 2
  // and 5 do not.
  return mode != 0 && (mode & 3) == 0;
}

DWORD CPreviewGraph::SelectedOutputLayout() const {
  const DWORD mode = m_dwDisplayMode;
  // Mode 0 leaves the choice to the configured layout. Otherwise the lowest set bit decides: mode
  // 3 gives left because bit 0 is tested first, and mode 4 or 8 gives side by side.
  if (mode == 0) return m_dwOutputVideoLayout;
  if (mode & 1) return VLQ_3D_LAYOUT_LEFT;
  if (mode & 2) return VLQ_3D_LAYOUT_RIGHT;
  return VLQ_3D_LAYOUT_SBS_LR;
}

// --- Start and stop -----------------------------------------------------------

int32_t CPreviewGraph::StartStreaming(HWND hWnd) {
  // Held for the whole start. StopStreaming, called below, takes it again, which a critical
  // section allows on the same thread.
  CAutoLock lock(&m_csControl);
  Trace(PG_LINE(u"StartStreaming", u"Enter"));
  // A graph left built by a failed clock or run is torn down as well, so
  // that nothing of it leaks and the window's saved state is kept.
  if (m_bRunning.load() || m_pGraphBuilder || m_bWindowTaken) StopStreaming();

  // Set only after the stop above, so that the old preview gives back its own window and not the
  // new one.
  m_hWnd = hWnd;
  // Comes before the build and the placement below because entering full screen refreshes
  // m_rcDesktop. Outside stereo modes, or with a null window, it does nothing.
  SetFullScreenWindow(TRUE);

  HRESULT hr = PreviewInitialize();
  if (FAILED(hr)) {
    Trace(PG_LINE(u"StartStreaming", u"PreviewInitialize() failed!"));
    // A failed build can leave some filters loaded; the teardown copes with the parts that were
    // not reached.
    PreviewUnInitialize();
    SetFullScreenWindow(FALSE);
    return kUnknownError;
  }

  if (UseEVR()) {
    CComPtr<IMFVideoDisplayControl> display = DisplayControl();
    if (!display) return kUnknownError;
    // Each step below runs only if the ones before it worked, so all failures share one teardown.
    bool failed = false;
    if (FAILED(display->SetVideoWindow(m_hWnd))) {
      Trace(PG_LINE(u"StartStreaming", u"SetVideoWindow fialed!"));
      failed = true;
    }
    if (!failed && (m_dwDisplayMode & 8) && FAILED(display->SetFullscreen(TRUE))) {
      Trace(PG_LINE(u"StartStreaming", u"SetFullscreen fialed!"));
      failed = true;
    }
    if (!failed) {
      // Stereo modes fill the desktop. Other modes use the stored rectangle, copied under its lock
      // because SetVideoWindowPosition can write it without holding m_csControl.
      RECT dest = m_rcDesktop;
      if (!StereoDisplayMode()) {
        CAutoLock rect(&m_csDisplay);
        dest = m_rcVideo;
      }
      if (FAILED(display->SetVideoPosition(nullptr, &dest))) {
        Trace(PG_LINE(u"StartStreaming", u"SetVideoPosition fialed!"));
        failed = true;
      }
    }
    if (failed) {
      // Drops this reference before the teardown, so it does not keep the renderer's display
      // object alive past the graph.
      display = nullptr;
      PreviewUnInitialize();
      SetFullScreenWindow(FALSE);
      return kUnknownError;
    }
  }

  if (Failed(hr = SetSyncSource(), PG_LINE(u"StartStreaming", u"SetSyncSource() is Failed!"))) return hr;
  if (Failed(hr = m_pMediaControl ? m_pMediaControl->Run() : E_POINTER, PG_LINE(u"StartStreaming", u"Run() fialed!")))
    return hr;
  // Set last: until here ProcessInputData turns samples away.
  m_bRunning = TRUE;
  Trace(PG_LINE(u"StartStreaming", u"Exit"));
  // Run may give S_FALSE while filters are still changing state, so a caller must test for a
  // negative value, not for zero.
  return hr;
}

int32_t CPreviewGraph::StopStreaming() {
  CAutoLock lock(&m_csControl);
  Trace(PG_LINE(u"StopStreaming", u"Enter"));
  // Streaming stops before the teardown takes filters out of the graph.
  if (m_bRunning.load() && m_pMediaControl) m_pMediaControl->Stop();
  // Samples arriving from here on find the graph stopped.
  m_bRunning = FALSE;
  PreviewUnInitialize();
  SetFullScreenWindow(FALSE);
  Trace(PG_LINE(u"StopStreaming", u"Exit"));
  return 0;
}

// --- Building -----------------------------------------------------------------

void CPreviewGraph::OpenTimeBase() {
  CAutoLock lock(&m_csTimeBase);
  // TRUE means the base is still open: samples are looked at for their times but not pushed.
  m_bFirstSample = TRUE;
  m_llFirstVideoTime = 0;
  m_llFirstAudioTime = 0;
  m_bVideoSeen = m_bAudioSeen = false;
  m_llVideoMin = m_llVideoMax = 0;
  m_nVideoWaiting = 0;
}

HRESULT CPreviewGraph::PreviewInitialize() {
  Trace(PG_LINE(u"PreviewInitialize", u"Enter"));
  // Must come before the type locks below. It takes m_csTimeBase, which ProcessInputData holds
  // while it waits for a type lock, so the reverse order could deadlock.
  OpenTimeBase();
  HRESULT hr;
  if (Failed(hr = GetGraphInterface(), PG_LINE(u"PreviewInitialize", u"GetGraphInterface() is failed!"))) return hr;
  // The four type locks stay held until the build ends, so no sample reaches a source that is only
  // partly connected.
  CAutoLock video(&m_csVideo);
  CAutoLock audio(&m_csAudio);
  CAutoLock left(&m_csLeft);
  CAutoLock right(&m_csRight);

  if (Failed(hr = LoadPushSource(), PG_LINE(u"PreviewInitialize", u"LoadPushSource() is failed!"))) return hr;
  CComPtr<IPin> videoPin;
  // Output 0 of the push source carries video; output 1, fetched further down, carries audio.
  if (FAILED(GetPin(m_spPushSource, 0, &videoPin)) || !videoPin) return E_POINTER;

  if (Failed(hr = LoadVideoProcessor(), PG_LINE(u"PreviewInitialize", u"LoadVideoProcessor() is failed!"))) return hr;
  if (Failed(hr = ConnectFilters(videoPin, m_spVideoProcessor),
             PG_LINE(u"PreviewInitialize", u"ConnectFilters(spIPin, m_spVideoProcessor) is failed!")))
    return hr;

  if (UseEVR()) {
    if (Failed(hr = LoadEVR(), PG_LINE(u"PreviewInitialize", u"LoadEVR() is failed!"))) return hr;
    if (Failed(hr = ConnectFilters(m_spVideoProcessor, m_spEVR),
               PG_LINE(u"PreviewInitialize", u"ConnectFilters(m_spVideoProcessor, m_spEVR) is failed!")))
      return hr;
    // Only the custom presenter has these settings, and it exists once LoadEVR has run.
    if (PresenterDisplayMode()) {
      if (Failed(hr = SetEVRParameters(), PG_LINE(u"PreviewInitialize", u"SetEVRParameters() is failed!"))) return hr;
    }
  } else {
    // The null renderer sits in the EVR's member, so the teardown releases it the same way.
    // LoadEVR is skipped here, so there is no display control to place or repaint.
    hr = m_spEVR.CoCreateInstance(CLSID_NullRenderer);
    if (FAILED(hr)) return hr;
    hr = m_pGraphBuilder->AddFilter(m_spEVR, u"video NULL Render");
    if (FAILED(hr)) return hr;
    if (Failed(hr = ConnectFilters(m_spVideoProcessor, m_spEVR),
               PG_LINE(u"PreviewInitialize", u"ConnectFilters(m_spVideoProcessor, videoNullRender) is failed!")))
      return hr;
  }

  hr = LoadAudioRender();
  if (FAILED(hr)) {
    Trace(PG_LINE(u"PreviewInitialize", u"LoadAudioRender() is Failed,Using null render to replace audio render"));
    // LoadAudioRender can fail while adding the filter and leave it in this pointer. It must be
    // empty before a new object is created into it.
    m_spAudioRender = nullptr;
    hr = m_spAudioRender.CoCreateInstance(CLSID_NullRenderer);
    if (FAILED(hr)) return hr;
    hr = m_pGraphBuilder->AddFilter(m_spAudioRender, u"Audio NULL Render");
    if (FAILED(hr)) return hr;
  }
  IPin* audioPin = GetOutputPin(m_spPushSource, 1);
  if (!audioPin) return E_POINTER;
  if (Failed(hr = ConnectFilters(audioPin, m_spAudioRender),
             PG_LINE(u"PreviewInitialize", u"ConnectFilters(spIPin, m_spAudioRender) is failed")))
    return hr;
  Trace(PG_LINE(u"PreviewInitialize", u"Exit"));
  return S_OK;
}

HRESULT CPreviewGraph::LoadPushSource() {
  Trace(PG_LINE(u"LoadPushSource", u"Enter"));
  HRESULT hr = m_spPushSource.CoCreateInstance(CLSID_Velk3DPushSource);
  if (FAILED(hr)) return hr;
  if (Failed(hr = m_pGraphBuilder->AddFilter(m_spPushSource, u"Velk DudIdodavozuSource Filter"),
             PG_LINE(u"LoadPushSource", u"! Add source filter failed")))
    return hr;
  if (Failed(hr = m_spPushSource->QueryInterface(IID_IVelkPushSrc, (void**)&m_spPushSrc),
             PG_LINE(u"LoadPushSource", u"Query IID_IVelkPushSrc interface failed")))
    return hr;
  if (Failed(hr = m_spPushSource->QueryInterface(vlq3dpush::IID_IVelkPushSrc2, (void**)&m_spPushSrc2),
             PG_LINE(u"LoadPushSource", u"Query IID_IVelkPushSrc2 interface failed")))
    return hr;
  // The source gets its formats and layouts here, before PreviewInitialize connects any of its
  // pins.
  hr = SetSourceFilterParameters();
  if (hr < 0)
    Trace(PG_LINE(u"LoadPushSource", u"SetSourceFilterParameters failed"));
  else
    Trace(PG_LINE(u"LoadPushSource", u"Exit"));
  return hr;
}

// Hands the stored formats and the 3D layouts to the push source and stops at the first refusal,
// which fails the whole build.
HRESULT CPreviewGraph::SetSourceFilterParameters() {
  Trace(PG_LINE(u"SetSourceFilterParameters", u"Enter"));
  HRESULT hr;
  if (Failed(hr = m_spPushSrc->SetSourceType(3),
             PG_LINE(u"SetSourceFilterParameters", u"SetSourceType() failed, hr=%d")))
    return hr;
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_VideoSampleInfo.dwFramerate=%d"), m_VideoSampleInfo.dwFramerate);
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_VideoSampleInfo.dwHeight=%d"), m_VideoSampleInfo.dwHeight);
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_VideoSampleInfo.dwWidth=%d"), m_VideoSampleInfo.dwWidth);
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_VideoSampleInfo.dwPixelFormat=%d"), m_VideoSampleInfo.dwPixelFormat);
  if (Failed(hr = m_spPushSrc->SetVideoSampleInfo(&m_VideoSampleInfo),
             PG_LINE(u"SetSourceFilterParameters", u"SetVideoSampleInfo() failed, hr=%d")))
    return hr;
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_AudioSampleInfo.dwBitsPerSample=%d"),
        m_AudioSampleInfo.dwBitsPerSample);
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_AudioSampleInfo.dwChannels=%d"), m_AudioSampleInfo.dwChannels);
  Trace(PG_LINE(u"SetSourceFilterParameters", u"m_AudioSampleInfo.dwSamplingRate=%d"),
        m_AudioSampleInfo.dwSamplingRate);
  if (Failed(hr = m_spPushSrc->SetAudioSampleInfo(&m_AudioSampleInfo),
             PG_LINE(u"SetSourceFilterParameters", u"SetAudioSampleInfo() failed, hr=%d")))
    return hr;
  // The input layout describes two views packed into one frame, so it is passed only in input mode
  // 1; in the other modes the source gets 0.
  if (Failed(hr = m_spPushSrc2->SetVideoInput3DLayout(m_dwInputType == 1 ? int32_t(m_dwInputVideoLayout) : 0),
             PG_LINE(u"SetSourceFilterParameters", u"SetVideoInput3DLayout() failed, hr=%d")))
    return hr;
  if (Failed(hr = m_spPushSrc2->SetVideoOutput3DLayout(int32_t(SelectedOutputLayout())),
             PG_LINE(u"SetSourceFilterParameters", u"SetVideoOutput3DLayout() failed, hr=%d")))
    return hr;
  Trace(PG_LINE(u"SetSourceFilterParameters", u"Exit"));
  return hr;
}

HRESULT CPreviewGraph::LoadVideoProcessor() {
  Trace(PG_LINE(u"LoadVideoProcessor", u"Enter"));
  HRESULT hr;
  if (Failed(hr = m_spVideoProcessor.CoCreateInstance(CLSID_VelkVideoProcessor),
             PG_LINE(u"LoadVideoProcessor", u"Create VideoProcessor failed, hr=%d")))
    return hr;
  if (Failed(hr = m_pGraphBuilder->AddFilter(m_spVideoProcessor, VELK_VIDEO_PROCESSOR_NAME),
             PG_LINE(u"LoadVideoProcessor", u"Add VideoProcessor failed, hr=%d")))
    return hr;
  // A processor without this interface fails the build, although the video path itself does not
  // use it.
  hr = m_spVideoProcessor->QueryInterface(IID_IVelkCapture, (void**)&m_spCapture);
  if (FAILED(hr)) return hr;
  Trace(PG_LINE(u"LoadVideoProcessor", u"Exit"));
  return hr;
}

HRESULT CPreviewGraph::LoadEVR() {
  Trace(PG_LINE(u"LoadEVR", u"Enter"));
  HRESULT hr = m_spEVR.CoCreateInstance(CLSID_EnhancedVideoRenderer);
  if (FAILED(hr)) return hr;
  hr = m_pGraphBuilder->AddFilter(m_spEVR, u"Enhanced Video Render");
  if (FAILED(hr)) return hr;
  if (PresenterDisplayMode()) {
    hr = m_spPresenter.CoCreateInstance(CLSID_Velk3DPresenter);
    if (FAILED(hr)) return hr;
    CComPtr<IMFVideoRenderer> renderer;
    hr = m_spEVR->QueryInterface(IID_IMFVideoRenderer, (void**)&renderer);
    if (FAILED(hr)) return hr;
    // Goes before the display control is requested, because the EVR gets that service from its
    // presenter. The null first argument keeps the default mixer.
    hr = renderer->InitializeRenderer(nullptr, m_spPresenter);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IMFGetService> service;
  hr = m_spEVR->QueryInterface(IID_IMFGetService, (void**)&service);
  if (FAILED(hr)) return hr;
  CComPtr<IMFVideoDisplayControl> display;
  hr = service->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&display);
  if (FAILED(hr)) return hr;
  {
    // Held just for the assignment; DisplayControl reads the member from other threads.
    CAutoLock lock(&m_csDisplay);
    m_spDisplayControl = display;
  }
  Trace(PG_LINE(u"LoadEVR", u"Load EVR successed!"));
  return hr;
}

HRESULT CPreviewGraph::SetEVRParameters() {
  Trace(PG_LINE(u"SetEVRParameters", u"Enter"));
  if (!m_spPresenter) return E_POINTER;
  CComPtr<IVelk3DVisionProty> vision;
  HRESULT hr = m_spPresenter->QueryInterface(IID_IVelk3DVisionProty, (void**)&vision);
  if (FAILED(hr)) return hr;
  const bool stereo = StereoDisplayMode();
  // Matches SelectedOutputLayout, which makes the source deliver side by side frames in exactly
  // these stereo modes.
  const DWORD layout = stereo ? VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE : VELK_3D_INPUT_LAYOUT_SINGLE;
  hr = vision->SetInputVideoLayout(layout);
  if (FAILED(hr)) {
    // A refusal is accepted when the presenter already uses the wanted layout.
    DWORD current = 0;
    vision->GetInputVideoLayout(&current);
    if (current != layout) {
      Trace(PG_LINE(u"SetEVRParameters", u"spIVelk3DVisionProty SetInputVideoLayout failed, hr=%d"), hr);
      return E_FAIL;
    }
  }
  if (stereo) {
    const DWORD mode = m_dwDisplayMode;
    // Bit 2 of the mode wins over bit 3: modes 4 and 12 give 0x10042, mode 8 gives 0x41, and a
    // stereo mode with neither bit gives 0x40.
    const DWORD method = 0x40 | ((mode & 4) ? 0x10002 : (mode & 8) ? 1 : 0);
    hr = vision->SetOutputVideoMethod(method);
    if (FAILED(hr)) {
      Trace(PG_LINE(u"SetEVRParameters", u"spIVelk3DVisionProty SetOutputVideoMethod failed, hr=%d"), hr);
      return hr;
    }
    Trace(PG_LINE(u"SetEVRParameters", u"Exit"));
  }
  return S_OK;
}

// Looks for the one audio renderer with the expected name and adds it to the graph. Any failure
// makes PreviewInitialize fall back to a null renderer, so a machine without sound still gets its
// picture.
HRESULT CPreviewGraph::LoadAudioRender() {
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = m_pSysDevEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, &monikers, 0);
  if (FAILED(hr)) return hr;
  // An empty category returns S_FALSE with a null enumerator, which the check above lets through.
  if (!monikers) return E_FAIL;
  CComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    // Moving the moniker out leaves the loop's pointer empty for the next Next call, and the local
    // one is released on every continue.
    CComPtr<IMoniker> current = std::move(moniker);
    CComPtr<IPropertyBag> bag;
    if (FAILED(current->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag)) || !bag) continue;
    VARIANT name;
    VariantInit(&name);
    if (FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR || !name.bstrVal) {
      VariantClear(&name);
      continue;
    }
    char ansi[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, name.bstrVal, -1, ansi, MAX_PATH, nullptr, nullptr);
    // A name too long for the buffer makes the conversion fail and may leave no terminator, which
    // strcmp needs.
    ansi[MAX_PATH - 1] = 0;
    if (std::strcmp(ansi, kAudioDeviceName) != 0) {
      VariantClear(&name);
      continue;
    }
    // The first matching device decides; if it cannot be bound, the search does not go on.
    hr = current->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&m_spAudioRender);
    if (FAILED(hr) || !m_spAudioRender) {
      VariantClear(&name);
      m_spAudioRender = nullptr;
      return E_FAIL;
    }
    hr = m_pGraphBuilder->AddFilter(m_spAudioRender, name.bstrVal);
    VariantClear(&name);
    return hr;
  }
  return E_FAIL;
}

HRESULT CPreviewGraph::SetSyncSource() {
  if (!m_pGraphBuilder) return E_POINTER;
  CComPtr<IMediaFilter> mediaFilter;
  HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaFilter, (void**)&mediaFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> clock;
  // An explicit system clock keeps the graph from choosing one itself, so timing does not depend
  // on which audio renderer was loaded. It has to be set while the graph is stopped, hence before
  // Run.
  hr = clock.CoCreateInstance(CLSID_SystemClock);
  if (FAILED(hr)) return hr;
  return mediaFilter->SetSyncSource(clock);
}

// --- Tearing down -------------------------------------------------------------

void CPreviewGraph::PreviewUnInitialize() {
  // Also runs after a failed build or with nothing built, so any of these pointers may be null.
  Trace(PG_LINE(u"PreviewUnInitialize", u"Enter"));
  if (m_pVideoWindow) {
    m_pVideoWindow->put_Owner(0);
    m_pVideoWindow->put_Visible(OAFALSE);
  }
  if (m_pGraphBuilder) {
    CComPtr<IEnumFilters> filters;
    if (SUCCEEDED(m_pGraphBuilder->EnumFilters(&filters)) && filters) {
      CComPtr<IBaseFilter> filter;
      while (filters->Next(1, &filter, nullptr) == S_OK) {
        m_pGraphBuilder->RemoveFilter(filter);
        filter = nullptr;
        // Removing a filter puts the enumerator out of step with the graph, so it starts over at
        // the first remaining filter until none is left.
        filters->Reset();
      }
    }
  }
  // Same order as in ProcessInputData. Once all five are held, no sample is inside PushSample, so
  // the source can be released.
  CAutoLock timeBase(&m_csTimeBase);
  CAutoLock video(&m_csVideo);
  CAutoLock audio(&m_csAudio);
  CAutoLock left(&m_csLeft);
  CAutoLock right(&m_csRight);
  m_spPushSrc = nullptr;
  m_spPushSrc2 = nullptr;
  m_spCapture = nullptr;
  m_spPushSource = nullptr;
  m_spPresenter = nullptr;
  {
    CAutoLock lock(&m_csDisplay);
    m_spDisplayControl = nullptr;
  }
  m_spEVR = nullptr;
  m_spVideoProcessor = nullptr;
  m_spAudioRender = nullptr;
  // The graph goes last, after the filters and the interfaces obtained from them.
  ReleaseGraph();
  Trace(PG_LINE(u"PreviewUnInitialize", u"Exit"));
}

// --- The window ---------------------------------------------------------------

void CPreviewGraph::SetFullScreenWindow(BOOL bEnter) {
  if (!StereoDisplayMode() || !m_hWnd) return;
  if (bEnter) {
    // Entered again without a leave: the first saved state is kept.
    if (!m_bWindowTaken) {
      m_SavedPlacement = WINDOWPLACEMENT{};
      // GetWindowPlacement fails unless the length is filled in first.
      m_SavedPlacement.length = sizeof(m_SavedPlacement);
      GetWindowPlacement(m_hWnd, &m_SavedPlacement);
      m_hSavedMenu = GetMenu(m_hWnd);
    }
    // Read again because the resolution may have changed since the constructor ran.
    GetWindowRect(GetDesktopWindow(), &m_rcDesktop);
    SetMenu(m_hWnd, nullptr);
    SetWindowLongW(m_hWnd, GWL_STYLE, LONG(kTakenStyle));
    // SWP_FRAMECHANGED makes the new style take effect; without it the old frame could stay
    // visible.
    SetWindowPos(m_hWnd, HWND_TOPMOST, m_rcDesktop.left, m_rcDesktop.top, m_rcDesktop.right - m_rcDesktop.left,
                 m_rcDesktop.bottom - m_rcDesktop.top, SWP_FRAMECHANGED);
    m_bWindowTaken = true;
    return;
  }
  // Only what entering saved is given back.
  if (!m_bWindowTaken) return;
  SetMenu(m_hWnd, m_hSavedMenu);
  const DWORD style = DWORD(GetWindowLongW(m_hWnd, GWL_STYLE));
  // Keeps unrelated style bits. If the style is still 0x90000000, the mask leaves 0 and the result
  // is 0x10CF0000, a visible overlapped window.
  SetWindowLongW(m_hWnd, GWL_STYLE, LONG((style & kKeptStyleMask) | kGivenBackStyle));
  SetWindowPlacement(m_hWnd, &m_SavedPlacement);
  // Changes only the topmost state; the flags keep the size and position just restored.
  SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  m_hSavedMenu = nullptr;
  // Lets the next enter save the window's state afresh.
  m_bWindowTaken = false;
}

CComPtr<IMFVideoDisplayControl> CPreviewGraph::DisplayControl() {
  CAutoLock lock(&m_csDisplay);
  // Returns a counted reference, so callers can use the control without the lock even if a
  // teardown clears the member meanwhile.
  return m_spDisplayControl;
}

int32_t CPreviewGraph::SetVideoWindowPosition(const RECT* pRect) {
  Trace(PG_LINE(u"SetVideoWindowPosition", u"Enter"));
  // Without a running preview the call succeeds, but the rectangle is not stored.
  if (!m_bRunning.load()) return 0;
  if (PresenterDisplayMode()) return kStereoDisplay;
  if (!pRect) return kUnknownError;
  {
    CAutoLock lock(&m_csDisplay);
    // Kept for later starts too, where StartStreaming applies it in non-stereo modes.
    m_rcVideo = *pRect;
  }
  CComPtr<IMFVideoDisplayControl> display = DisplayControl();
  if (!display) return kUnknownError;
  RECT dest = *pRect;
  if (FAILED(display->SetVideoPosition(nullptr, &dest))) return kUnknownError;
  Trace(PG_LINE(u"SetVideoWindowPosition", u"Exit"));
  return 0;
}

int32_t CPreviewGraph::RepaintVideo() {
  if (!m_bRunning.load()) return 0;
  CComPtr<IMFVideoDisplayControl> display = DisplayControl();
  if (!display) return kUnknownError;
  return FAILED(display->RepaintVideo()) ? kUnknownError : 0;
}

// --- Samples ------------------------------------------------------------------

bool CPreviewGraph::UpdateTimeBase(const VLQ_PUSH_SAMPLE& sample) {
  // Once chosen, the base holds until OpenTimeBase runs again. The caller must hold m_csTimeBase.
  if (!m_bFirstSample) return true;
  const LONGLONG t = sample.llTimeStamp;
  if (IsVideoKind(sample.dwType)) {
    m_llFirstVideoTime = t;
    m_llVideoMin = m_bVideoSeen ? std::min(m_llVideoMin, t) : t;
    m_llVideoMax = m_bVideoSeen ? std::max(m_llVideoMax, t) : t;
    m_bVideoSeen = true;
    // Counts left and right images separately, so a stereo pair adds two.
    ++m_nVideoWaiting;
  } else if (sample.dwType == VLQ_3D_PUSH_TYPE_AUDIO) {
    m_llFirstAudioTime = t;
    m_bAudioSeen = true;
  }
  if (m_bVideoSeen && m_bAudioSeen) {
    // Takes the earlier of the latest video and audio times. With video at 1000 and 1400 and then
    // audio at 1200, the base is 1200: the audio goes out at 0, a video sample at 1800 goes out at
    // 600, and the two earlier ones stay dropped.
    m_llFirstVideoTime = std::min(m_llFirstVideoTime, m_llFirstAudioTime);
    m_bFirstSample = FALSE;
    return true;
  }
  // Video without audio: once the wait is over the video sets the base.
  if (m_bVideoSeen && (m_llVideoMax - m_llVideoMin >= kAudioWaitTime || m_nVideoWaiting >= kAudioWaitSamples)) {
    // Uses the earliest waiting time, as images may arrive out of order. The sample count ends the
    // wait even when the time stamps do not advance.
    m_llFirstVideoTime = m_llVideoMin;
    m_bFirstSample = FALSE;
    return true;
  }
  // Audio alone never sets the base, so it is dropped until video arrives.
  return false;
}

LONGLONG CPreviewGraph::TimeBase() const {
  CAutoLock lock(&m_csTimeBase);
  // 0 can also be a real base; TimeBaseOpen tells the two apart.
  return m_bFirstSample ? 0 : m_llFirstVideoTime;
}

BOOL CPreviewGraph::TimeBaseOpen() const {
  CAutoLock lock(&m_csTimeBase);
  return m_bFirstSample;
}

int32_t CPreviewGraph::ProcessInputData(const VLQ_PUSH_SAMPLE* pSample) {
  if (!m_bRunning.load()) {
    Trace(PG_LINE(u"ProcessInputData", u"! ProcessInput() in error state"));
    return 1;
  }
  if (!pSample) return E_POINTER;
  // Held until the push is done, so samples of all types enter the source one at a time and a
  // teardown waits for the current one.
  CAutoLock timeBase(&m_csTimeBase);
  // A sample dropped while the base is open still counts as success for the caller.
  if (!UpdateTimeBase(*pSample)) return 0;
  VLQ_PUSH_SAMPLE push{};
  push.dwVersion = 2;
  push.dwType = pSample->dwType;
  // Can be negative for a late sample: with a base of 1200, a time stamp of 1100 becomes -100.
  push.llTimeStamp = pSample->llTimeStamp - m_llFirstVideoTime;
  push.dwLength = pSample->dwLength;
  push.dwStride = pSample->dwStride;
  push.lpData = pSample->lpData;
  CCritSec* typeLock = nullptr;
  switch (push.dwType) {
    case VLQ_3D_PUSH_TYPE_VIDEO:
      typeLock = &m_csVideo;
      break;
    case VLQ_3D_PUSH_TYPE_AUDIO:
      typeLock = &m_csAudio;
      break;
    case VLQ_3D_PUSH_TYPE_LEFT:
      typeLock = &m_csLeft;
      break;
    case VLQ_3D_PUSH_TYPE_RIGHT:
      typeLock = &m_csRight;
      break;
    default:
      return 0;
  }
  CAutoLock lock(typeLock);
  // A stop may have released the source after the running check at the top, so it is tested again
  // under the locks.
  if (!m_spPushSrc) return E_POINTER;
  m_spPushSrc->PushSample(&push);
  return 0;
}

}  // namespace Velk3DAPI
