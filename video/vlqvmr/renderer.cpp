// The renderer filter: state changes, the render thread, the default window
// and its thread, and the control and overlay interfaces.
#include "renderer.h"

#include <cstring>

#include "velk_com_init.h"

namespace vlqvmr {

namespace {

// In the 100 ns units of the reference clock and of the stream times in the ring.
constexpr int64_t kLateLimit = 50000;  // 5 ms
// After five skips in a row the next late frame is presented anyway, so a renderer that stays
// behind still shows movement.
constexpr int32_t kMaxLateSkips = 5;
// CopyVideoLayer reads only this much of a caller's record unless dwKind says that the crop or
// colour fields count too.
constexpr size_t kPlainRecordBytes = 48;  // fields at offsets 0..44

bool YuvInput(int32_t format) {
  return format == VMR_INPUT_YUY2 || format == VMR_INPUT_NV12 || format == VMR_INPUT_P010 ||
         format == VMR_INPUT_P210;
}

// The main layer before anyone has described it. A dwMatrix of -1 means not chosen yet, and
// StartMixer then picks one; the zero size, stride and format are likewise filled from the
// connection.
VLQ_VMR_VIDEO_LAYER InitialMainLayer() {
  VLQ_VMR_VIDEO_LAYER l{};
  l.dwKind = 1;
  l.dwId = 1;
  l.dwCreate = 1;
  l.dwZOrder = 1;
  l.dwMatrix = -1;
  l.dwReserved = 1;
  l.dwFlags = 0x400;
  return l;
}

// A copy of a layer record's plain fields, with the crop (kinds 2 and 3,
// which then give the size) and the colour correction (kind 3).
VLQ_VMR_VIDEO_LAYER CopyVideoLayer(const void* record) {
  // Cleared first, so that a crop or colour correction which the kind does not use reaches the
  // mixer as zeros.
  VLQ_VMR_VIDEO_LAYER l{};
  std::memcpy(&l, record, kPlainRecordBytes);
  const auto* full = static_cast<const VLQ_VMR_VIDEO_LAYER*>(record);
  if (l.dwKind == 2 || l.dwKind == 3) {
    std::memcpy(l.rcCrop, full->rcCrop, sizeof l.rcCrop);
    // Crop edges are inclusive: left 0 and right 1919 give a width of 1920.
    l.dwWidth = l.rcCrop[2] - l.rcCrop[0] + 1;
    l.dwHeight = l.rcCrop[3] - l.rcCrop[1] + 1;
  }
  if (l.dwKind == 3) std::memcpy(l.dwColorCorrection, full->dwColorCorrection, sizeof l.dwColorCorrection);
  return l;
}

}  // namespace

// Fits a picture of the chosen shape into a W by H window and centres it. Modes 1 and 2 force 4:3
// and 16:9, mode 3 fills the window, and other modes use the given aspect if both parts are
// positive. A 4:3 picture in 1920x1080 gets w = 1440 and x = 240; a 16:9 picture in 800x600 gets h
// = 450 and y = 75. An empty window gives an empty viewport.
VmrViewport LayoutViewport(int32_t mode, int32_t keepAspect, int32_t aspectX, int32_t aspectY, int32_t W, int32_t H) {
  if (W <= 0 || H <= 0) return VmrViewport{};
  const double window = double(W) / double(H);
  // Starting from the window's own ratio means that mode 3 or an unknown aspect takes neither
  // branch below and fills the window.
  double target = window;
  if (mode == 1) {
    target = 4.0 / 3.0;
  } else if (mode == 2) {
    target = 16.0 / 9.0;
  } else if (mode != 3 && aspectX > 0 && aspectY > 0) {
    target = double(aspectX) / double(aspectY);
  }
  VmrViewport v{0, 0, W, H};
  if (!keepAspect) return v;
  if (target > window) {
    v.h = int32_t(W / target);
    if (v.h < H) {
      v.y = (H - v.h) / 2;
    } else {
      v.h = H;
    }
  } else if (target < window) {
    v.w = int32_t(H * target);
    if (v.w < W) {
      v.x = (W - v.w) / 2;
    } else {
      v.w = W;
    }
  }
  return v;
}

// The semaphore starts with three free slots, one for each ring entry. Both events reset
// themselves when a wait succeeds, so one Set releases one waiter.
CVelkMixingRenderer::CVelkMixingRenderer(LPUNKNOWN unk, HRESULT* phr, MixerFactory makeMixer)
    : CBaseFilter(NAME("Velkora Video Mixing Filter"), unk, &m_filterLock, CLSID_VelkMixingRenderer, phr),
      m_makeMixer(makeMixer),
      m_freeSlots(CreateSemaphoreW(nullptr, 3, 3, nullptr)),
      m_signal(FALSE, phr),
      m_work(FALSE, phr),
      m_mainLayer(InitialMainLayer()) {
  m_pin = new (std::nothrow) CVmrInputPin(this, &m_filterLock, phr);
  // An error already reported by the base class or a member is kept; only a success is turned into
  // out of memory.
  if (phr && SUCCEEDED(*phr) && (!m_pin || !m_freeSlots)) *phr = E_OUTOFMEMORY;
}

CVelkMixingRenderer::~CVelkMixingRenderer() {
  // Normally stopped by the graph; a filter released while streaming stops here.
  m_running = 0;
  // The stop request comes before the wake-ups, so a thread that wakes finds it and leaves instead
  // of waiting again.
  m_renderThread.RequestStop();
  CancelAdvise();
  GiveSlots(5);
  m_renderThread.Join();
  // A window can be destroyed only by the thread that made it, so the close is posted. Default
  // handling destroys the window, WM_DESTROY posts the quit message, and WindowLoop ends, which
  // lets the join return.
  if (HWND window = m_defaultWindow.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  m_windowThread.Join();
  // The pin and the mixer go only after both joins, because the render thread and the window
  // procedure use the mixer until they end.
  delete m_pin;
  DestroyMixer();
  delete m_position;
}

STDMETHODIMP CVelkMixingRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // All four overlay versions share one pointer, so IVelkD3dOverlay4 has to keep the earlier
  // versions' methods first and in their order. The control interfaces below depend on the same
  // rule.
  if (riid == IID_IVelkD3dOverlay || riid == IID_IVelkD3dOverlay2 || riid == IID_IVelkD3dOverlay3 ||
      riid == IID_IVelkD3dOverlay4)
    return GetInterface(static_cast<IVelkD3dOverlay4*>(this), ppv);
  if (riid == IID_IVelkVmrControl || riid == IID_IVelkVmrControl2)
    return GetInterface(static_cast<IVelkVmrControl2*>(this), ppv);
  // The seeking helper is made on the first request and then kept. The filter lock stops two
  // callers from each making one.
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    CAutoLock lock(&m_filterLock);
    if (!m_position) {
      HRESULT hr = S_OK;
      m_position = new (std::nothrow) CRendererPosPassThru(NAME("Renderer position"), GetOwner(), &hr, m_pin);
      if (!m_position) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        // The failed helper is dropped so that a later query tries again instead of finding a
        // broken object.
        delete m_position;
        m_position = nullptr;
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
    }
    return m_position->NonDelegatingQueryInterface(riid, ppv);
  }
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist || riid == IID_IAMovieSetup)
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVelkMixingRenderer::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP CVelkMixingRenderer::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays zero until the array exists, so a failed allocation leaves an empty list. The
  // caller frees the array with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_VmrProperty;
  return S_OK;
}

// The exchange hands the old pointer to one caller only, so a mixer is destroyed once even if two
// calls meet here.
void CVelkMixingRenderer::DestroyMixer() {
  if (CVelkD3dOverlayMixer* old = m_mixer.exchange(nullptr)) old->Destroy();
}

// ReleaseSemaphore adds nothing at all if the whole count would pass the maximum. With two slots
// free, a single release of 5 would fail, while five releases of 1 bring the count to three.
void CVelkMixingRenderer::GiveSlots(int count) {
  // Units beyond the three slots are refused one by one and ignored.
  for (int i = 0; i < count; i++) ReleaseSemaphore(m_freeSlots.get(), 1, nullptr);
}

// Fills a missing size and stride of the main layer from the connection. StartMixer and SetLayer
// call it with m_controlLock held.
void CVelkMixingRenderer::SizeMainLayer() {
  VLQ_VMR_VIDEO_LAYER& l = m_mainLayer;
  if (l.dwWidth == 0 || l.dwHeight == 0) {
    l.dwWidth = m_format.width;
    l.dwHeight = m_format.height;
    l.dwStride = m_format.rowBytes;
  }
  // A crop is cut out of frames laid out as the connection says.
  if (l.dwKind == 2 || l.dwKind == 3) l.dwStride = m_format.rowBytes;
}

// A negative time asks for the clock's current time. Without a working clock it is passed on still
// negative.
int64_t CVelkMixingRenderer::ClockTimeFor(int64_t time) {
  IReferenceClock* clock = m_pClock;
  REFERENCE_TIME now = 0;
  if (time < 0 && clock && SUCCEEDED(clock->GetTime(&now))) return now;
  return time;
}

// Time since Run's start time, on the scale of the queued frames' times. Without a clock it is 0,
// so RenderQueuedFrame does not take a frame with a non-negative time for a late one.
int64_t CVelkMixingRenderer::StreamTimeNow() {
  IReferenceClock* clock = m_pClock;
  REFERENCE_TIME now = 0;
  if (!clock || FAILED(clock->GetTime(&now))) return 0;
  return now - m_runStart.load();
}

void CVelkMixingRenderer::CancelAdvise() {
  // Here and in RenderQueuedFrame the cookie is taken by exchange, so whichever thread gets it
  // first unadvises it and the other sees 0.
  const DWORD_PTR cookie = m_adviseCookie.exchange(0);
  if (cookie && m_pClock) m_pClock->Unadvise(cookie);
  // Once unadvised, the clock will not set the event, so it is set here; otherwise the render
  // thread would sleep on.
  m_signal.Set();
}

// Empties the ring by moving the read counter up to the write counter, then frees as many slots.
// With 7 writes and 5 reads, two frames are dropped and two slots come back.
void CVelkMixingRenderer::DropQueued() {
  uint64_t dropped;
  {
    CAutoLock control(&m_controlLock);
    dropped = m_ringWrites - m_ringReads;
    m_ringReads = m_ringWrites;
  }
  GiveSlots(int(std::min<uint64_t>(dropped, 3)));
}

// ---------------------------------------------------------------------------
// State changes

HRESULT CVelkMixingRenderer::StartStreaming() {
  // Pause calls this from the stopped state with the filter and streaming locks held. Flags and
  // counters are reset before the render thread starts, so that it never sees the last run's
  // values.
  m_running = 1;
  m_flushing = 0;
  m_endOfStream = 0;
  m_draining = 0;
  {
    CAutoLock control(&m_controlLock);
    m_framesReceived = m_ringWrites = m_ringReads = m_framesTaken = 0;
  }
  m_lateSkips = 0;
  m_adviseCookie = 0;
  m_signal.Reset();
  // Slots still taken when the last run ended come back here; those already free are refused.
  GiveSlots(3);
  CVelkD3dOverlayMixer* mixer = nullptr;
  {
    CAutoLock control(&m_controlLock);
    // Stop leaves the last run's mixer alive, so it is replaced here. The control lock keeps
    // painting and layer calls from using the old one while it is destroyed.
    DestroyMixer();
    mixer = m_makeMixer ? m_makeMixer() : nullptr;
    m_mixer = mixer;
  }
  if (!mixer) {
    m_running = 0;
    return E_FAIL;
  }
  // The first frame is shown while paused.
  m_renderAllowed = 1;
  if (!m_renderThread.Start([this] { RenderLoop(); })) {
    m_running = 0;
    return E_OUTOFMEMORY;
  }
  // The value -1 means that the application never chose a window, and only then is a default one
  // made. A null window set by the application is passed on as null.
  HWND window = m_appWindow.load();
  if (window == reinterpret_cast<HWND>(-1)) window = MakeDefaultWindow();
  StartMixer(window);
  return S_OK;
}

// Brings a new mixer in line with the connection's format and the settings stored so far, which
// may have been made while no mixer existed.
void CVelkMixingRenderer::StartMixer(HWND window) {
  CVelkD3dOverlayMixer* mixer = Mixer();
  mixer->SetWindow(window);
  VMR_CANVAS canvas;
  canvas.ignored = 1;
  canvas.width = m_format.width;
  canvas.height = m_format.height;
  canvas.frameRate = m_format.frameRate;
  mixer->Initialize(&canvas);
  mixer->SetVSync((m_flags & VMR_FLAG_SYNC_PRESENT) ? 1 : 0);
  VLQ_VMR_VIDEO_LAYER main;
  {
    CAutoLock control(&m_controlLock);
    Layout(window, true);
    VLQ_VMR_VIDEO_LAYER& l = m_mainLayer;
    SizeMainLayer();
    // Picks a matrix from the input: 6 for formats that are not YUV, 0 for YUV up to 414720
    // pixels, 2 above that. 720x576 is exactly 414720 and gets 0; 1280x720 is 921600 and gets 2.
    // The product is taken in 64 bits so that large sizes do not overflow.
    if (l.dwMatrix == -1) {
      l.dwFormat = m_format.inputFormat;
      const bool yuv = YuvInput(m_format.inputFormat);
      l.dwMatrix = yuv ? (int64_t(m_format.width) * m_format.height <= 414720 ? 0 : 2) : 6;
    }
    if (l.dwFormat == 0) l.dwFormat = m_format.inputFormat;
    // Repeated after SizeMainLayer, which may have put the full frame size in place of a zero one.
    if (l.dwKind == 2 || l.dwKind == 3) {
      l.dwWidth = l.rcCrop[2] - l.rcCrop[0] + 1;
      l.dwHeight = l.rcCrop[3] - l.rcCrop[1] + 1;
    }
    // Has to follow the sizing above, which would fill the zeros in again from the connection.
    if (m_flags & VMR_FLAG_PURE_COLOR) l.dwWidth = l.dwHeight = 0;
    // A copy, so the mixer is called after the lock is released.
    main = l;
  }
  mixer->SetLayer(VMR_LAYER_VIDEO, &main);
  // Inclusive edges again: 1920x1080 becomes 0, 0, 1919, 1079.
  const RECT whole{0, 0, m_format.width - 1, m_format.height - 1};
  mixer->SetLayerRect(m_mainId, &whole, nullptr);
  // Resizer modes run from 1 to 3, the mixer's samplers from 0 to 2.
  mixer->SetSampler(m_resizerMode - 1);
  ID3D10Device* device = nullptr;
  IMemAllocator* allocator = m_pin->PeekAllocator();
  // Hands the mixer's device to the pin's allocator if that has the Direct3D interface; other
  // allocators are left alone. The references from GetDevice and QueryInterface are both given
  // back here.
  if (SUCCEEDED(mixer->GetDevice(&device)) && device) {
    IVelkD3dAllocator* d3d = nullptr;
    if (allocator && SUCCEEDED(allocator->QueryInterface(IID_IVelkD3dAllocator, reinterpret_cast<void**>(&d3d))) &&
        d3d) {
      d3d->SetDevice(device);
      d3d->Release();
    }
    reinterpret_cast<IUnknown*>(device)->Release();
  }
}

// Leaving the stopped state builds the mixer and starts the threads, while pausing from running
// only changes the state and leaves them alive. S_FALSE tells the graph that the pause is not
// complete, as no frame has been shown yet.
STDMETHODIMP CVelkMixingRenderer::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  if (!m_pin->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  if (m_State == State_Running) return CBaseFilter::Pause();
  HRESULT hr;
  {
    CAutoLock streaming(&m_streamingLock);
    hr = StartStreaming();
  }
  // The base class activates the pin, so this waits until the mixer and the render thread exist.
  if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  if (FAILED(hr)) {
    // Back to stopped: the render thread is joined again.
    m_running = 0;
    m_renderThread.Stop();
    return hr;
  }
  return S_FALSE;
}

STDMETHODIMP CVelkMixingRenderer::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_filterLock);
  // Set before the state changes, so that the render thread finds the new start time once it sees
  // the filter running. On a stopped filter the base Run first calls Pause, which starts
  // streaming.
  m_runStart = start;
  HRESULT hr = CBaseFilter::Run(start);
  if (SUCCEEDED(hr)) {
    // Follows the change of state, which the render thread checks again after it clears this flag.
    // The event cuts short its 10 ms wait.
    m_renderAllowed = 1;
    m_work.Set();
  }
  return hr;
}

STDMETHODIMP CVelkMixingRenderer::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  if (!m_pin->IsConnected()) {
    m_State = State_Stopped;
    return S_OK;
  }
  // The base class's Stop is not called; this method deactivates the pin and sets the state
  // itself.
  m_pin->Inactive();
  // Cleared before anything is woken, so a thread released below sees that streaming is over.
  m_running = 0;
  // Ends the render thread's clock wait, including one begun after the cancel.
  m_renderThread.RequestStop();
  CancelAdvise();
  {
    // A Receive waiting for a slot takes one of these and finishes.
    CAutoLock render(&m_renderLock);
    GiveSlots(5);
  }
  {
    CAutoLock streaming(&m_streamingLock);
    CAutoLock control(&m_controlLock);
    // With both counts at 0 no frame is captured in the next run until SetFrameCallback is called
    // again.
    m_callbackCount = 0;
    m_callbackDelivered = 0;
    m_running = 0;
    m_renderAllowed = 0;
  }
  // Holds only the filter lock, which the render thread never takes.
  m_renderThread.Join();
  m_State = State_Stopped;
  return S_OK;
}

STDMETHODIMP CVelkMixingRenderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // A null graph means removal. The event is sent first, because the base call drops the graph it
  // is sent through.
  if (!graph && m_pGraph) NotifyEvent(EC_WINDOW_DESTROYED, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
  return CBaseFilter::JoinFilterGraph(graph, name);
}

// ---------------------------------------------------------------------------
// Render thread

void CVelkMixingRenderer::RenderLoop() {
  velk::CThreadComMTA com;
  while (m_running) {
    DWORD pause = 0;
    {
      CAutoLock render(&m_renderLock);
      if (!m_running) {
        GiveSlots(1);
        break;
      }
      uint64_t reads;
      int32_t queued;
      {
        // The control lock covers only the reading of the counters, so control calls are not held
        // up for the whole frame.
        CAutoLock control(&m_controlLock);
        reads = m_ringReads;
        queued = int32_t(m_ringWrites - m_ringReads);
      }
      if (queued == 0) {
        pause = 2;
      } else if (m_flushing || m_draining) {
        // Nothing is rendered during a flush or a drain. The next pass finds the ring empty and
        // rests for 2 ms.
        DropQueued();
      } else if (!m_renderAllowed) {
        pause = 10;
      } else {
        // The read counter selects the ring entry, so 7 reads mean entry 1. It moves on only after
        // rendering, which keeps the entry counted as queued while it is in use.
        RenderQueuedFrame(int(reads % 3), queued);
        {
          CAutoLock control(&m_controlLock);
          m_ringReads++;
          m_framesTaken++;
        }
        GiveSlots(1);
        // While paused, one frame is shown and then rendering is held until Run.
        if (m_State == State_Paused) {
          m_renderAllowed = 0;
          // A Run between the read and the write allowed rendering again.
          if (m_State != State_Paused) m_renderAllowed = 1;
        }
      }
    }
    // Waits with the render lock released, so that Stop can take it. Run sets m_work to end the
    // wait early.
    if (pause && !m_renderThread.WaitOn(m_work, pause)) break;
  }
  if (m_clearAtEnd) {
    if (CVelkD3dOverlayMixer* mixer = Mixer()) mixer->ClearAndPresent();
  }
}

// Runs on the render thread with m_controlLock held. A SetFrameCallback from another thread
// therefore waits for the callback to return, and after that the old callback and context are not
// used again.
void CVelkMixingRenderer::DeliverFrame(CVelkD3dOverlayMixer* mixer, int64_t time) {
  const int32_t w = m_format.width, h = m_format.height;
  if (m_callbackFormat == VMR_CAPTURE_MAPPED) {
    void* data = nullptr;
    uint32_t pitch = 0;
    // The mapped memory is lent for the length of the callback only; a receiver that needs the
    // picture later has to copy it.
    if (mixer->MapCanvas(&data, &pitch) == VMR_OK) {
      m_callback(static_cast<uint8_t*>(data), w, h, int32_t(pitch), time, m_callbackContext);
      mixer->UnmapCanvas();
    }
  } else {
    int32_t stride;
    int64_t length;
    if (m_callbackFormat == VMR_CAPTURE_NV12_601 || m_callbackFormat == VMR_CAPTURE_NV12_709) {
      // Odd widths are rounded up to whole pixel pairs: 1281 gives a stride of 1282 here and of
      // 2564 in the last branch.
      stride = ((w + 1) / 2) * 2;
      length = int64_t(h) * stride * 2;
    } else if (m_callbackFormat == VMR_CAPTURE_BGRA) {
      stride = w * 4;
      length = int64_t(h) * stride;
    } else {
      stride = ((w + 1) / 2) * 4;
      length = int64_t(h) * stride;
    }
    // Room for a whole canvas row past the end as well.
    const size_t need = size_t(w) * h * 4 + size_t(w) * 4;
    if (m_callbackBuffer.size() < need) m_callbackBuffer.assign(need, 0);
    mixer->ReadBack(m_callbackBuffer.data(), int32_t(length), stride, m_callbackFormat);
    m_callback(m_callbackBuffer.data(), w, h, stride, time, m_callbackContext);
  }
  m_callbackDelivered++;
}

// Composes one queued frame, gives it to the callback if one is due, waits for its time and
// presents it. The caller holds the render lock and frees the slot afterwards.
void CVelkMixingRenderer::RenderQueuedFrame(int slot, int32_t queued) {
  CVelkD3dOverlayMixer* mixer = Mixer();
  if (!mixer) return;
  int64_t time;
  bool capture;
  {
    CAutoLock control(&m_controlLock);
    time = m_ring[slot];
    capture = m_callback && m_callbackDelivered < m_callbackCount;
  }
  mixer->SelectRenderTarget(capture ? 1 : 0);
  if (!(m_flags & VMR_FLAG_PURE_COLOR)) mixer->ClearTarget();
  mixer->Compose(time, queued);
  if (capture) {
    CAutoLock control(&m_controlLock);
    // Asked again because SetFrameCallback may have run while the frame was composed without the
    // lock.
    capture = m_callback && m_callbackDelivered < m_callbackCount;
    if (capture) DeliverFrame(mixer, time);
  }
  const int64_t now = StreamTimeNow();
  // A late frame is passed over only if another one waits behind it. With a time of 1000000 and a
  // clock at 1060000 it is 6 ms late: with two queued it is skipped, with one it is shown. It has
  // been composed and delivered by then, so only the wait and the present are saved.
  if (now > time + kLateLimit && queued > 1 && m_lateSkips < kMaxLateSkips) {
    m_lateSkips++;
    m_adviseCookie = 0;
    return;
  }
  m_lateSkips = 0;
  if (capture) mixer->DrawCanvasToTarget();
  IReferenceClock* clock = m_pClock;
  if (clock) {
    // Clears a signal left by an earlier cancel, which would end the new wait at once.
    m_signal.Reset();
    DWORD_PTR cookie = 0;
    // The clock sets the event when it reaches the run start plus the frame's time. If it refuses
    // the advise, the frame is presented without waiting.
    if (SUCCEEDED(clock->AdviseTime(m_runStart.load(), time, reinterpret_cast<HEVENT>(HANDLE(m_signal)), &cookie))) {
      m_adviseCookie = cookie;
      // A flush or a drain that began before the cookie was stored cancels
      // nothing; it is seen here instead. Stop ends the wait by itself.
      if (!m_flushing && !m_draining) m_renderThread.WaitOn(m_signal, INFINITE);
    }
    // An advise that did not fire (Stop) is not left with the clock.
    if (const DWORD_PTR left = m_adviseCookie.exchange(0)) clock->Unadvise(left);
    // m_running is read after the wait, so a frame whose wait was ended by Stop is not presented.
    if (m_presentEachFrame && m_running) mixer->Present();
  } else if (m_presentEachFrame) {
    mixer->Present();
    Sleep(0);
  }
  m_adviseCookie = 0;
}

// ---------------------------------------------------------------------------
// Default window and layout

void CVelkMixingRenderer::ApplyLayout(int32_t W, int32_t H, bool recomputeKeep) {
  // A window without area, such as a minimised one, keeps the last layout.
  if (W <= 0 || H <= 0) return;
  // Only a start or a change of mode decides this anew; a resize keeps the current choice. Mode 3
  // stretches, the others keep the shape.
  if (recomputeKeep) m_keepAspect = m_aspectMode != 3 ? 1 : 0;
  const VmrViewport v = LayoutViewport(m_aspectMode, m_keepAspect, m_format.aspectX, m_format.aspectY, W, H);
  if (CVelkD3dOverlayMixer* mixer = Mixer()) mixer->SetTargetRect(v.x, v.y, v.w, v.h, W, H);
}

// Lays out for the window's present client size. A null, -1 or destroyed window changes nothing.
// Callers hold m_controlLock.
void CVelkMixingRenderer::Layout(HWND window, bool recomputeKeep) {
  RECT client{};
  if (!window || window == reinterpret_cast<HWND>(-1) || !GetClientRect(window, &client)) return;
  ApplyLayout(client.right - client.left, client.bottom - client.top, recomputeKeep);
}

HWND CVelkMixingRenderer::MakeDefaultWindow() {
  HWND window = m_defaultWindow.load();
  // The default window outlives a stop and is used again by the next start.
  if (window && IsWindow(window)) return window;
  // A window that was closed has ended, or is ending, its thread's loop.
  m_windowThread.Join();
  m_signal.Reset();
  if (!m_windowThread.Start([this] { WindowLoop(); })) return nullptr;
  // WindowLoop signals whether or not it got a window, so this wait ends either way; after a
  // failure the result is null.
  m_signal.Wait();
  return m_defaultWindow.load();
}

// The window is created on the thread that runs its message loop, since Windows delivers a
// window's messages to its creating thread.
void CVelkMixingRenderer::WindowLoop() {
  static const WCHAR kClass[] = u"Velkora Video Renderer";
  WNDCLASSW wc{};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = RendererWndProc;
  wc.hInstance = g_hInst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);  // already registered by an earlier window: fine
  RECT r{0, 0, m_format.width, m_format.height};
  // Widens the rectangle by the frame and title bar, so that the client area has the size of the
  // video.
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(WS_EX_NOPARENTNOTIFY, kClass, u"Default Preview Window", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                g_hInst, nullptr);
  if (!window) {
    m_signal.Set();
    return;
  }
  ShowWindow(window, SW_SHOW);
  if (HDC dc = GetDC(window)) {
    RECT client{};
    GetClientRect(window, &client);
    // Black until the first frame is presented.
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(window, dc);
  }
  // Until this is set RendererWndProc passes everything to the default handling, so messages sent
  // during creation do not reach the renderer.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Stored before the signal, because MakeDefaultWindow reads it as soon as it wakes.
  m_defaultWindow = window;
  m_signal.Set();
  MSG msg;
  // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  m_defaultWindow = nullptr;
}

// Presents again what the mixer already holds, without composing. The control lock keeps
// StartStreaming from replacing the mixer meanwhile.
HRESULT CVelkMixingRenderer::PaintNow() {
  CAutoLock control(&m_controlLock);
  CVelkD3dOverlayMixer* mixer = Mixer();
  if (!mixer) return E_FAIL;
  mixer->Present();
  return S_OK;
}

LRESULT CALLBACK CVelkMixingRenderer::RendererWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CVelkMixingRenderer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_DESTROY:
      // Tells the graph that the user closed the window, so that the application can stop
      // playback.
      self->NotifyEvent(EC_USERABORT, 0, 0);
      PostQuitMessage(0);
      break;
    case WM_SIZE:
      // Minimising is left out, as it leaves no area to lay out.
      if (wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED) {
        CAutoLock control(&self->m_controlLock);
        self->ApplyLayout(LOWORD(lParam), HIWORD(lParam), false);
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint marks the window as painted; without it Windows would keep sending WM_PAINT.
      BeginPaint(hwnd, &ps);
      self->PaintNow();
      EndPaint(hwnd, &ps);
      break;
    }
    case WM_ERASEBKGND:
      self->PaintNow();
      // Reports the background as erased, so the default handling does not paint over the picture.
      return 1;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// IVelkVmrControl2

STDMETHODIMP CVelkMixingRenderer::SetVideoWindow(HWND window) {
  // Refused because StartStreaming takes this value to mean that no window was chosen.
  if (window == reinterpret_cast<HWND>(-1)) return E_INVALIDARG;
  CAutoLock control(&m_controlLock);
  m_appWindow = window;
  if (CVelkD3dOverlayMixer* mixer = Mixer()) mixer->SetWindow(window);
  return S_OK;
}

STDMETHODIMP CVelkMixingRenderer::SetAspectRatioMode(int32_t mode) {
  // Mode 0 follows the connection's aspect, 1 is 4:3, 2 is 16:9 and 3 fills the window.
  if (mode < 0 || mode > 3) return E_INVALIDARG;
  CAutoLock control(&m_controlLock);
  m_aspectMode = mode;
  HWND window = m_appWindow.load();
  if (!window) window = m_defaultWindow.load();
  Layout(window, true);
  return S_OK;
}

STDMETHODIMP CVelkMixingRenderer::SetFlags(int32_t flags) {
  // While stopped the whole value is stored for the next start. Otherwise a call that does not
  // change the sync bit has no effect.
  if (IsStopped()) {
    m_flags = flags;
    return S_OK;
  }
  if (((flags ^ m_flags) & VMR_FLAG_SYNC_PRESENT) == 0) return S_OK;
  m_flags = flags & VMR_FLAG_SYNC_PRESENT;
  CAutoLock control(&m_controlLock);
  if (CVelkD3dOverlayMixer* mixer = Mixer()) mixer->SetVSync((flags & VMR_FLAG_SYNC_PRESENT) ? 1 : 0);
  return S_OK;
}

STDMETHODIMP CVelkMixingRenderer::Repaint() {
  CAutoLock control(&m_controlLock);
  // This takes the control lock a second time, which works because a critical section can be
  // entered again by the thread that owns it.
  SetAspectRatioMode(m_aspectMode);
  if (CVelkD3dOverlayMixer* mixer = Mixer()) {
    mixer->DrawCanvasToTarget();
    mixer->Present();
  }
  return S_OK;
}

// Asks for the next count frames: with 3, three frames are delivered and capturing then ends. Each
// call starts the count again; a null callback or a count of 0 removes the current one.
STDMETHODIMP CVelkMixingRenderer::SetFrameCallback(int32_t count, const VLQ_VMR_FRAME_CALLBACK* callback) {
  CAutoLock control(&m_controlLock);
  if (callback && count != 0) {
    m_callbackCount = count;
    m_callbackDelivered = 0;
    m_callbackTag = callback->dwTag;
    m_callback = callback->lpCallback;
    m_callbackContext = callback->lpCallbackUserData;
    m_callbackFormat = callback->dwFormat;
  } else {
    m_callbackCount = m_callbackDelivered = m_callbackTag = 0;
    m_callback = nullptr;
    m_callbackContext = nullptr;
    m_callbackFormat = VMR_CAPTURE_BGRA;
  }
  return S_OK;
}

STDMETHODIMP CVelkMixingRenderer::SetParameter(int32_t id, int32_t value) {
  switch (id) {
    case VMR_PARAM_RESIZER:
      if (value < 1 || value > 3) return E_NOTIMPL;
      // Stored as well as applied, so that StartMixer gives it to the next mixer. The call
      // succeeds even if there is no mixer yet.
      m_resizerMode = value;
      OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetSampler(value - 1); });
      return S_OK;
    case VMR_PARAM_PRESENT_EACH_FRAME:
      m_presentEachFrame = value == 1 ? 1 : 0;
      return S_OK;
    case VMR_PARAM_CLEAR_AT_END:
      m_clearAtEnd = value == 1 ? 1 : 0;
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

STDMETHODIMP CVelkMixingRenderer::GetParameter(int32_t id, int32_t* value) {
  CheckPointer(value, E_POINTER);
  switch (id) {
    case VMR_PARAM_RESIZER:
      *value = m_resizerMode;
      return S_OK;
    // Off is reported as 2 here but as 0 for the clear setting. SetParameter takes either as off,
    // so a value read can be written back.
    case VMR_PARAM_PRESENT_EACH_FRAME:
      *value = m_presentEachFrame ? 1 : 2;
      return S_OK;
    case VMR_PARAM_CLEAR_AT_END:
      *value = m_clearAtEnd ? 1 : 0;
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

// ---------------------------------------------------------------------------
// IVelkD3dOverlay4: checks, then the mixer's answer as it is.

STDMETHODIMP CVelkMixingRenderer::SetLayer(int32_t type, const void* record) {
  if (!record) return E_FAIL;
  const bool video = type == VMR_LAYER_VIDEO || type == VMR_LAYER_KEYED;
  // The main layer is handled here because its record has to survive without a mixer and across
  // restarts; other layers go straight to the mixer.
  if (type == VMR_LAYER_VIDEO && static_cast<const VLQ_VMR_VIDEO_LAYER*>(record)->dwId == m_mainId) {
    const VLQ_VMR_VIDEO_LAYER given = CopyVideoLayer(record);
    CAutoLock control(&m_controlLock);
    m_mainLayer = given;
    CVelkD3dOverlayMixer* mixer = Mixer();
    // The stored record is enough for now; StartMixer applies it.
    if (!mixer) return S_OK;
    // The layer is replaced by removing it, with a record whose dwCreate is 0, and adding it again
    // below.
    VLQ_VMR_VIDEO_LAYER remove{};
    remove.dwKind = 1;
    remove.dwId = m_mainId;
    mixer->SetLayer(VMR_LAYER_VIDEO, &remove);
    // For the main layer a dwCreate of 0 does not mean removal: it switches to pure colour, and
    // the layer is created again without a size.
    if (given.dwCreate == 0) {
      // The layer shows the colour each input frame carries.
      m_flags = m_flags | VMR_FLAG_PURE_COLOR;
      VLQ_VMR_VIDEO_LAYER& l = m_mainLayer;
      l.dwWidth = l.dwHeight = 0;
      l.dwZOrder = 1;
      l.dwTransparency = 0;
      l.dwKind = 1;
      l.dwFlags = 0x400;
      l.dwReserved = 1;
      l.dwCreate = 1;
    } else {
      m_flags = m_flags & ~VMR_FLAG_PURE_COLOR;
      SizeMainLayer();
    }
    // The caller's format is overruled, since the main layer's frames come in the connection's
    // format.
    m_mainLayer.dwFormat = m_format.inputFormat;
    const VLQ_VMR_VIDEO_LAYER add = m_mainLayer;
    return mixer->SetLayer(VMR_LAYER_VIDEO, &add);
  }
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) {
    if (!video) return mixer->SetLayer(type, record);
    // Only video and keyed records have this layout; the other types are passed on as given.
    const VLQ_VMR_VIDEO_LAYER copy = CopyVideoLayer(record);
    return mixer->SetLayer(type, &copy);
  });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerZOrder(int32_t id, uint32_t zOrder) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerZOrder(id, zOrder); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerRect(int32_t id, const RECT* dest, const RECT* source) {
  // One rectangle may be null, but not both.
  if (!dest && !source) return E_INVALIDARG;
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerRect(id, dest, source); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerRectFlags(int32_t id, const RECT* rect, int32_t flags) {
  if (!rect) return E_INVALIDARG;
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerRectFlags(id, rect, flags); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerAlpha(int32_t id, int32_t transparency, int32_t extra) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerAlpha(id, transparency, extra); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerColorMode(int32_t id, int32_t mode, uint32_t keyColor, uint32_t tolerance) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerColorMode(id, mode, keyColor, tolerance); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerParam(int32_t id, int32_t type, const VLQ_VMR_LAYER_PARAM* param) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerParam(id, type, param); });
}

STDMETHODIMP CVelkMixingRenderer::PushFrame(int32_t id, const uint8_t* data, int32_t length, int64_t time) {
  // Taken on entry, so that waiting for the mixer does not add to the frame's arrival time.
  const int64_t streamTime = StreamTimeNow();
  if (id == 0 || !data || length < 0) return E_INVALIDARG;
  time = ClockTimeFor(time);
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->PushFrame(id, data, length, &time, streamTime); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerHdrToSdr(int32_t id, const VLQ_VMR_HDR_PARAM* param) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerHdrToSdr(id, param); });
}

STDMETHODIMP CVelkMixingRenderer::PushFramePlanes(int32_t id, const uint8_t* plane0, const uint8_t* plane1,
                                                  int32_t length, int64_t time) {
  const int64_t streamTime = StreamTimeNow();
  if (id == 0 || !plane0 || !plane1 || length < 0) return E_INVALIDARG;
  time = ClockTimeFor(time);
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->PushFramePlanes(id, plane0, plane1, length, &time, streamTime); });
}

STDMETHODIMP CVelkMixingRenderer::PushFrameKeyed(int32_t id, int32_t key, const uint8_t* data, int32_t length) {
  if (id == 0 || !data || length < 0) return E_INVALIDARG;
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->PushFrameKeyed(id, key, data, length); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerBeautyFace(int32_t id, VARIANT_BOOL on) {
  // VARIANT_TRUE is -1, so a caller that passes a plain 1 turns the effect off.
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerBeautyFace(id, on == VARIANT_TRUE ? 1 : 0); });
}

STDMETHODIMP CVelkMixingRenderer::SetLayerBeautyLevel(int32_t id, int32_t which, int32_t value) {
  return OnMixer([&](CVelkD3dOverlayMixer* mixer) { return mixer->SetLayerBeautyLevel(id, which, value); });
}

}  // namespace vlqvmr
