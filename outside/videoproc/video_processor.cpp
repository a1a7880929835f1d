// The video processor: pins, the frame queue and worker, the settings
// interfaces. Still images and frame callbacks are in captures.cpp.
#include "video_processor.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "dvdmedia.h"
#include "velk_planarconv.h"

namespace velkvideoproc {

namespace {

// Counts frames waiting, not the one the worker is already processing. An end-of-stream entry may
// go beyond it, because OnEndOfStream doesn't wait for space.
constexpr size_t kQueueDepth = 3;
// One number serves three places: the buffer count asked of the upstream allocator, the minimum
// for our own output allocator, and the count PassesThrough needs before it lends an upstream
// buffer to downstream.
constexpr LONG kOutputBuffers = 3;
constexpr DWORD kMaxSize = 8192;

// Four zeros mean "not set". Rectangles here have inclusive right and bottom edges, so {0, 0, 0,
// 0} would otherwise be one pixel; that single pixel can't be selected.
bool RectEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// Accepts the unset rectangle or one with ordered, non-negative edges. The edges are inclusive, so
// right = 8191 with left = 0 is the widest allowed, 8192 pixels, and right == left is still one
// pixel wide.
bool RectValid(const RECT& r) {
  return RectEmpty(r) || (r.left >= 0 && r.top >= 0 && r.right >= r.left && r.bottom >= r.top &&
                          r.right < LONG(kMaxSize) && r.bottom < LONG(kMaxSize));
}

}  // namespace

// --- Pins -------------------------------------------------------------------

CProcInputPin::CProcInputPin(CVideoProcessor* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(TEXT("Video Processor Input"), filter, lock, phr, u"Input"), m_proc(filter) {}

// ParseInput is the single judge of input types, so whatever is accepted here can also be parsed
// again in SetMediaType. The parsed result is thrown away.
HRESULT CProcInputPin::CheckMediaType(const CMediaType* mt) {
  CVideoProcessor::Input in;
  return CVideoProcessor::ParseInput(*mt, &in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Publishes the parsed layout under m_settings, where the worker and the settings methods read it.
// Frames already queued aren't affected, since OnReceive stored a copy of the layout with each of
// them.
HRESULT CProcInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  CVideoProcessor::Input in;
  CVideoProcessor::ParseInput(*mt, &in);
  CAutoLock l(&m_proc->m_settings);
  m_proc->m_in = in;
  return S_OK;
}

// Forgets the layout before the base class drops the connection, so size queries no longer see the
// old input. The inner scope releases m_settings before the base call.
HRESULT CProcInputPin::BreakConnect() {
  {
    CAutoLock l(&m_proc->m_settings);
    m_proc->m_in = CVideoProcessor::Input();
  }
  return CBaseInputPin::BreakConnect();
}

// The base class does the streaming, flushing and type checks first; anything but S_OK, including
// the S_FALSE of a flush, ends the call here.
STDMETHODIMP CProcInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  // A type carried by the sample (checked above) holds from this sample on.
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
    // The type is copied, then set under the filter lock. This has to happen before OnReceive,
    // which takes its snapshot of the input layout for this sample from m_in.
    const CMediaType mt(*m_SampleProps.pMediaType);
    CAutoLock l(m_pLock);
    hr = SetMediaType(&mt);
    if (FAILED(hr)) return hr;
  }
  return m_proc->OnReceive(sample);
}

// During a flush CheckStreaming returns S_FALSE, so the end of stream is dropped along with the
// frames before it.
STDMETHODIMP CProcInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_proc->OnEndOfStream();
}

// The base class marks the pin as flushing first, so later samples are refused before the queue is
// emptied. In the opposite order a sample could slip in after the clearing.
STDMETHODIMP CProcInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  m_proc->OnBeginFlush();
  return hr;
}

// Reverse order of BeginFlush: the worker has to be idle and downstream told before the base class
// lets samples in again.
STDMETHODIMP CProcInputPin::EndFlush() {
  m_proc->OnEndFlush();
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CProcInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_proc->m_output->IsConnected() ? m_proc->m_output->DeliverNewSegment(start, stop, rate) : S_OK;
}

CProcOutputPin::CProcOutputPin(CVideoProcessor* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(TEXT("Video Processor Output"), filter, lock, phr, u"Output"), m_proc(filter) {}

CProcOutputPin::~CProcOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

// Position and seeking requests on the output are forwarded upstream through a CPosPassThru bound
// to the input pin. It is created at the first request and kept until the pin is destroyed.
STDMETHODIMP CProcOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid != IID_IMediaPosition && riid != IID_IMediaSeeking) return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  if (!m_pPosition) {
    HRESULT hr = S_OK;
    CPosPassThru* pos = new (std::nothrow) CPosPassThru(NAME("Video Processor Pass Through"), GetOwner(), &hr,
                                                        m_proc->m_input);
    if (!pos) return E_OUTOFMEMORY;
    // The helper is aggregated with the pin's owner, so the pin holds its non-delegating unknown.
    // A new CUnknown starts with a count of zero; the AddRef comes before the result check so that
    // the Release on failure destroys the object.
    m_pPosition = pos->NonDelegatingUnknown();
    m_pPosition->AddRef();
    if (FAILED(hr)) {
      m_pPosition->Release();
      m_pPosition = nullptr;
      return hr;
    }
  }
  return m_pPosition->QueryInterface(riid, ppv);
}

// The output type is derived from the input's, so the output refuses to connect until the input is
// connected.
HRESULT CProcOutputPin::CheckConnect(IPin* pin) {
  if (!m_proc->m_input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

// Accepts YUY2 of exactly the size OutputSize gives. The width must match because DeliverOutput
// writes rows of width * 2 bytes with no padding. Either sign of the height passes, since the sign
// doesn't flip YUV pictures.
HRESULT CProcOutputPin::CheckMediaType(const CMediaType* mt) {
  if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = nullptr;
  if (*mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format())->bmiHeader;
  else if (*mt->FormatType() == FORMAT_VideoInfo2 && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->Format())->bmiHeader;
  if (!bih) return VFW_E_TYPE_NOT_ACCEPTED;
  int w, h;
  m_proc->OutputSize(&w, &h);
  return bih->biWidth == w && std::abs(bih->biHeight) == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers a single type, at position 0, built from the present input and settings.
HRESULT CProcOutputPin::GetMediaType(int pos, CMediaType* mt) {
  if (pos < 0) return E_INVALIDARG;
  if (pos > 0) return VFW_S_NO_MORE_ITEMS;
  if (!m_proc->m_input->IsConnected()) return E_UNEXPECTED;
  return m_proc->MakeOutputType(m_proc->CurrentInput(), mt);
}

STDMETHODIMP CProcInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  CheckPointer(props, E_POINTER);
  *props = ALLOCATOR_PROPERTIES{};
  // Asking for this many buffers lets PassesThrough succeed when upstream honours the request.
  // With fewer, frames are copied into output buffers instead.
  props->cBuffers = kOutputBuffers;
  props->cbAlign = 1;
  return S_OK;
}

// Enlarges the output allocator for a bigger picture while streaming; a buffer that is already
// large enough is left alone. Called on the worker by FollowInput, which stays at the old size
// when this fails.
HRESULT CProcOutputPin::GrowBuffers(LONG bytes) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = m_pAllocator->GetProperties(&props);
  if (FAILED(hr)) return hr;
  if (props.cbBuffer >= bytes) return S_OK;
  // Properties can't be changed while the allocator is committed. The standard allocator also
  // refuses while downstream still holds buffers, and that failure is returned below.
  m_pAllocator->Decommit();
  props.cbBuffer = bytes;
  ALLOCATOR_PROPERTIES actual{};
  hr = m_pAllocator->SetProperties(&props, &actual);
  // Commits even when SetProperties failed, because delivery must go on with the old buffers.
  // Returning before this would leave GetDeliveryBuffer failing for the rest of the run.
  const HRESULT committed = m_pAllocator->Commit();
  if (FAILED(hr)) return hr;
  if (FAILED(committed)) return committed;
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

// Raises downstream's wishes to what is needed here but doesn't lower them. The allocator may
// grant less than asked, so the actual size is checked: 720x576 needs 720 * 2 * 576 = 829440
// bytes.
HRESULT CProcOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  int w, h;
  m_proc->OutputSize(&w, &h);
  props->cBuffers = std::max<LONG>(props->cBuffers, kOutputBuffers);
  props->cbBuffer = std::max<LONG>(props->cbBuffer, LONG(w * 2 * h));
  props->cbAlign = std::max<LONG>(props->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < LONG(w * 2 * h) ? E_FAIL : S_OK;
}

// --- Filter -----------------------------------------------------------------

CUnknown* CALLBACK CVideoProcessor::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVideoProcessor>(pUnk, phr);
}

// Both pins share the filter lock. They are allocated without exceptions, so a missing pin shows
// up as E_OUTOFMEMORY in *phr, which the creator must check before using the filter.
CVideoProcessor::CVideoProcessor(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(TEXT("Velkora Video Processor"), pUnk, &m_filterLock, CLSID_VelkVideoProcessor) {
  m_input = new (std::nothrow) CProcInputPin(this, &m_filterLock, phr);
  m_output = new (std::nothrow) CProcOutputPin(this, &m_filterLock, phr);
  if (!m_input || !m_output) *phr = E_OUTOFMEMORY;
}

// The worker uses both pins, so it has to end before they are deleted.
CVideoProcessor::~CVideoProcessor() {
  StopWorker();
  delete m_input;
  delete m_output;
}

CBasePin* CVideoProcessor::GetPin(int n) {
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  return nullptr;
}

STDMETHODIMP CVideoProcessor::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
// Each interface is a separate base class, so the cast picks that base's own vtable pointer. Ids
// that match none of them fall through to the base filter.
#define VP_ITF(I) \
  if (riid == IID_##I) return GetInterface(static_cast<I*>(this), ppv);
  VP_ITF(IVelkCodecControl)
  VP_ITF(IVelkCapture)
  VP_ITF(IVelkDeinterlace)
  VP_ITF(IVelkOverlay)
  VP_ITF(IVelkOverlayTextEx)
  VP_ITF(IVelkOverlayMediaContent)
  VP_ITF(IVelkOverlayMarquee)
  VP_ITF(IVelkOverlayDC)
  VP_ITF(IVelkNoiseReduction)
  VP_ITF(IVelkVideoMixing)
  VP_ITF(IVelkFrameRateConversion)
  VP_ITF(IVelkDownscale)
  VP_ITF(IVelkVideoProcTestLog)
#undef VP_ITF
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Turns a media type into the layout the worker needs: size, pixel format, stride, byte count,
// field and row order. *in is written on success alone. Width and height must be even and at most
// 8192.
bool CVideoProcessor::ParseInput(const CMediaType& mt, Input* in) {
  if (*mt.Type() != MEDIATYPE_Video) return false;
  const BITMAPINFOHEADER* bih = nullptr;
  REFERENCE_TIME avg = 0;
  // Three states are needed because VIDEOINFOHEADER has no interlace flags; -1 sends the decision
  // to the height rule further down.
  int interlaced = -1;  // -1: the type does not say
  if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    bih = &v->bmiHeader, avg = v->AvgTimePerFrame;
  } else if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
    bih = &v->bmiHeader, avg = v->AvgTimePerFrame;
    interlaced = (v->dwInterlaceFlags & AMINTERLACE_IsInterlaced) ? 1 : 0;
  }
  if (!bih) return false;
  const GUID& st = *mt.Subtype();
  Input r;
  r.w = bih->biWidth;
  r.h = std::abs(bih->biHeight);
  // Without interlace flags only the analog standards' frames are taken as
  // interlaced.
  r.interlaced = interlaced >= 0 ? interlaced == 1 : (r.h == 480 || r.h == 486 || r.h == 576);
  r.avg = avg > 0 ? avg : 0;
  if (r.w <= 0 || r.h <= 0 || r.w > int(kMaxSize) || r.h > int(kMaxSize) || (r.w & 1) || (r.h & 1)) return false;
  const size_t W = size_t(r.w), H = size_t(r.h);
  if (st == MEDIASUBTYPE_YUY2 || st == MEDIASUBTYPE_UYVY || st == MEDIASUBTYPE_YVYU) {
    r.fmt = st == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422 : st == MEDIASUBTYPE_UYVY ? AV_PIX_FMT_UYVY422
                                                                                   : AV_PIX_FMT_YVYU422;
    r.stride = r.w * 2;
    r.size = W * 2 * H;
  } else if (st == MEDIASUBTYPE_NV12 || st == MEDIASUBTYPE_YV12 || st == MEDIASUBTYPE_I420 ||
             st == MEDIASUBTYPE_IYUV || st == MEDIASUBTYPE_VelkDriverYV12) {
    r.fmt = st == MEDIASUBTYPE_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    // YV12 stores the V plane before U, I420 and IYUV the other way round. The flag lets
    // BuildPicture swap plane pointers rather than data.
    r.swapUV = st == MEDIASUBTYPE_YV12 || st == MEDIASUBTYPE_VelkDriverYV12;
    r.stride = r.w;
    r.size = W * H * 3 / 2;
  } else if (st == MEDIASUBTYPE_RGB24 || st == MEDIASUBTYPE_RGB32) {
    const int bpp = st == MEDIASUBTYPE_RGB24 ? 24 : 32;
    r.fmt = bpp == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
    // RGB rows are padded to four bytes. A 24-bit row of 322 pixels has 966 bytes of colour: (322
    // * 24 + 31) / 32 = 242, times 4 gives a stride of 968.
    r.stride = ((r.w * bpp + 31) / 32) * 4;
    r.size = size_t(r.stride) * H;
    // For RGB a positive height means the bottom row comes first; BuildPicture then walks the rows
    // backwards.
    r.bottomUp = bih->biHeight > 0;
  } else {
    return false;
  }
  *in = r;
  return true;
}

// Returns a copy, so the caller works with one consistent layout even if the type changes
// meanwhile.
CVideoProcessor::Input CVideoProcessor::CurrentInput() {
  CAutoLock l(&m_settings);
  return m_in;
}

void CVideoProcessor::OutputSize(int* w, int* h) { OutputSize(CurrentInput(), w, h); }

// Follows the same order as BuildPicture: clip, orientation, then canvas; a downscale size
// overrides them. The two must agree, or the final scaler stretches the picture. The result is at
// least 2x1 with an even width, as YUY2 stores pixels in pairs.
void CVideoProcessor::OutputSize(const Input& in, int* w, int* h) {
  CAutoLock l(&m_settings);
  int W = in.w, H = in.h;
  if (!RectEmpty(m_clip)) {
    // The clip is cut to what the input has right of and below its corner. Clip {100, 50, 419,
    // 289} on 352x288: width min(320, 252) = 252, height min(240, 238) = 238.
    W = std::min<int>(m_clip.right - m_clip.left + 1, W - std::min<int>(m_clip.left, W));
    H = std::min<int>(m_clip.bottom - m_clip.top + 1, H - std::min<int>(m_clip.top, H));
  }
  // Orientations 4 to 7 exchange the axes, so 252x238 becomes 238x252.
  if (m_orientation >= 4) std::swap(W, H);
  if (m_downscale.dwOutputWidth && m_downscale.dwOutputHeight) {
    W = int(m_downscale.dwOutputWidth), H = int(m_downscale.dwOutputHeight);
  } else if (!RectEmpty(m_canvas)) {
    W = m_canvas.right - m_canvas.left + 1, H = m_canvas.bottom - m_canvas.top + 1;
  }
  *w = std::max(W & ~1, 2);
  *h = std::max(H, 1);
}

// Builds the YUY2 type for a given input rather than the current one, because FollowInput asks on
// behalf of a queued frame whose layout may already have been replaced in m_in.
HRESULT CVideoProcessor::MakeOutputType(const Input& in, CMediaType* mt) {
  int w, h;
  OutputSize(in, &w, &h);
  REFERENCE_TIME avg = in.avg;
  {
    CAutoLock l(&m_settings);
    if (m_outRate) {
      // Rates are in hundredths of a frame per second: 2500 gives 10000000 * 100 / 2500 = 400000
      // units of 100 ns. The larger duration wins, since frames are dropped but not added; an
      // output rate above the input's leaves the input duration.
      const REFERENCE_TIME out = REFERENCE_TIME(UNITS) * 100 / m_outRate;
      avg = std::max(avg, out);
    }
  }
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = avg;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih.bmiHeader.biSizeImage = DWORD(w * 2 * h);
  SetRect(&vih.rcSource, 0, 0, w, h);
  SetRect(&vih.rcTarget, 0, 0, w, h);
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Video);
  mt->SetSubtype(&MEDIASUBTYPE_YUY2);
  mt->SetFormatType(&FORMAT_VideoInfo);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(ULONG(w * 2 * h));
  if (!mt->SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih))) return E_OUTOFMEMORY;
  return S_OK;
}

// --- State and worker ---------------------------------------------------------

STDMETHODIMP CVideoProcessor::Pause() {
  CAutoLock lock(&m_filterLock);
  // Only the step from stopped to paused fixes the output size and starts the worker. Pausing a
  // running filter leaves the worker going.
  if (m_State == State_Stopped && m_input->IsConnected()) {
    {
      int w, h;
      OutputSize(&w, &h);
      m_outW = w, m_outH = h;
      CMediaType mt;
      // A connected output's agreed type wins over the computed size, because the settings may
      // have changed since the connection and downstream still expects the agreed dimensions.
      if (m_output->IsConnected()) {
        m_output->ConnectionMediaType(&mt);
        auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
        if (*mt.FormatType() == FORMAT_VideoInfo && v) m_outW = v->bmiHeader.biWidth, m_outH = std::abs(v->bmiHeader.biHeight);
        if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.Format()) {
          auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
          m_outW = v2->bmiHeader.biWidth, m_outH = std::abs(v2->bmiHeader.biHeight);
        }
      }
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    // Comes after the base class has activated the pins, so that the output allocator is committed
    // before the worker asks for a buffer. The output size above must be set by now too.
    StartWorker();
    return hr;
  }
  return CBaseFilter::Pause();
}

// Order matters: waiters are woken first so a blocked Receive returns, then the base class
// deactivates the pins, which frees a worker waiting for an output buffer, and the join comes
// last.
STDMETHODIMP CVideoProcessor::Stop() {
  {
    CAutoLock l(&m_queueLock);
    m_stopping = true;
    WakeQueue();
  }
  HRESULT hr;
  {
    // The filter lock is released before StopWorker. The worker takes the same lock in
    // FollowInput, so joining it while holding the lock could deadlock.
    CAutoLock lock(&m_filterLock);
    hr = CBaseFilter::Stop();
  }
  StopWorker();
  // A still request waiting for a frame gets none now.
  {
    CAutoLock l(&m_captureLock);
    // Wakes the threads waiting for a still, since no further frame will answer them. Done after
    // StopWorker so that a frame in progress still had its chance.
    for (auto& r : m_stillRequests) r->answered.Set();
  }
  return hr;
}

void CVideoProcessor::StartWorker() {
  // Ended by a stop from its own callback.
  m_worker.Join();
  {
    // Reset once the previous worker is gone, so it can't see m_stopping turn false and carry on.
    CAutoLock l(&m_queueLock);
    m_stopping = false;
    m_flushing = false;
    m_queue.clear();
  }
  // Negative means "not started"; AcceptFrameRate sets the real start value at the first frame it
  // has to judge.
  m_rateAcc = -1;
  m_hasHeld = false;
  const Input in = CurrentInput();
  // Starts from the connected input size, so FollowInput stays idle until a frame of another size
  // arrives.
  m_followW = in.w, m_followH = in.h;
  m_worker.Start([this] { WorkerLoop(); });
}

void CVideoProcessor::StopWorker() {
  {
    CAutoLock l(&m_queueLock);
    m_stopping = true;
    WakeQueue();
  }
  // A stop from the worker itself (a callback stopping the graph) leaves
  // the join to the next start or the destructor.
  m_worker.Stop();
  // Cleared after the worker was told to stop, so entries it had not taken don't linger until the
  // next start.
  CAutoLock l(&m_queueLock);
  m_queue.clear();
}

// A waiter that leaves while others wait lets the next one check too.
template <class Ready>
void CVideoProcessor::WaitQueue(QueueWait& w, Ready ready) {
  // Call with m_queueLock held exactly once: it is released for the wait and held again when
  // ready() is tested. The condition is retested after each wake, because another thread may have
  // used up the space or the item first.
  while (!ready()) {
    ++w.waiters;
    {
      CAutoUnlock u(&m_queueLock);
      w.event.Wait();
    }
    --w.waiters;
  }
  w.Wake();
}

// Used when m_stopping is set; all three kinds of waiter have that flag in their condition and
// leave. The caller holds m_queueLock.
void CVideoProcessor::WakeQueue() {
  m_workWait.Wake();
  m_spaceWait.Wake();
  m_idleWait.Wake();
}

// Runs on the upstream streaming thread and blocks while three frames are waiting, which holds the
// source to the worker's speed. The frame isn't copied; the entry refers to the sample and its
// data pointer.
HRESULT CVideoProcessor::OnReceive(IMediaSample* sample) {
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) return E_POINTER;
  const LONG len = sample->GetActualDataLength();
  Item item;
  REFERENCE_TIME s = 0, e = 0;
  // GetTime has a success code other than S_OK for a sample with a start but no stop time, so the
  // two flags are set separately.
  const HRESULT th = sample->GetTime(&s, &e);
  item.hasTime = SUCCEEDED(th);
  item.hasStop = th == S_OK;
  item.start = s, item.stop = e;
  // The layout travels with the frame, so a type change on a later sample can't make the worker
  // misread this one. It is read before m_queueLock is taken, which keeps the two locks from
  // nesting.
  item.in = CurrentInput();
  CAutoLock l(&m_queueLock);
  WaitQueue(m_spaceWait, [&] { return m_stopping || m_flushing || m_queue.size() < kQueueDepth; });
  // Both states end the wait without room in the queue, so they are tested before anything is
  // added. Stopping is an error to the caller, flushing a quiet refusal.
  if (m_stopping) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  item.sample = sample;
  item.data = p;
  item.size = size_t(std::max<LONG>(len, 0));
  m_queue.push_back(std::move(item));
  m_workWait.Wake();
  return S_OK;
}

// The end goes through the queue as an entry of its own, so downstream gets it after the frames
// received before it.
HRESULT CVideoProcessor::OnEndOfStream() {
  CAutoLock l(&m_queueLock);
  if (m_stopping || m_flushing) return S_OK;
  Item item;
  item.eos = true;
  m_queue.push_back(std::move(item));
  m_workWait.Wake();
  return S_OK;
}

// Raises the flag and empties the queue in one locked step, so a Receive waiting for space wakes
// up to find the flush and returns S_FALSE.
void CVideoProcessor::OnBeginFlush() {
  {
    CAutoLock l(&m_queueLock);
    m_flushing = true;
    m_queue.clear();
    m_spaceWait.Wake();
  }
  // Sent outside the queue lock. The worker may be blocked in a downstream call that this very
  // flush releases, and it needs that lock to go on.
  if (m_output->IsConnected()) m_output->DeliverBeginFlush();
}

void CVideoProcessor::OnEndFlush() {
  {
    CAutoLock l(&m_queueLock);
    // Waits for the frame in progress, so no picture from before the flush is delivered after
    // downstream's EndFlush. m_flushing stays set during the wait, which keeps the queue empty. A
    // stop also ends the wait.
    WaitQueue(m_idleWait, [&] { return !m_busy || m_stopping; });
    m_flushing = false;
  }
  if (m_output->IsConnected()) m_output->DeliverEndFlush();
}

// Takes one entry at a time and works on it without the queue lock, so receiving and flushing
// aren't held up by drawing or delivery.
void CVideoProcessor::WorkerLoop() {
  for (;;) {
    Item item;
    {
      CAutoLock l(&m_queueLock);
      // Set under the same lock as the queue check, so OnEndFlush sees either a busy worker or one
      // that has finished its frame.
      m_busy = false;
      m_idleWait.Wake();
      WaitQueue(m_workWait, [&] { return m_stopping || !m_queue.empty(); });
      // Tested before the queue, so entries still waiting at a stop are dropped rather than
      // processed.
      if (m_stopping) return;
      item = std::move(m_queue.front());
      m_queue.pop_front();
      m_busy = true;
      m_spaceWait.Wake();
    }
    if (item.eos) {
      if (m_output->IsConnected()) m_output->DeliverEndOfStream();
    } else {
      ProcessFrame(item);
    }
  }
}

// Thins frames to the output rate by an accumulator: each frame adds the output rate, and a frame
// passes when the sum reaches the input rate. Without both rates, or with an output rate not below
// the input's, each frame passes.
bool CVideoProcessor::AcceptFrameRate(const Input& input) {
  DWORD in, out;
  {
    CAutoLock l(&m_settings);
    in = m_inRate, out = m_outRate;
  }
  if (!in && input.avg > 0) in = DWORD(REFERENCE_TIME(UNITS) * 100 / input.avg);
  if (!out || !in || out >= in) return true;
  // The start value lets the first frame through. In 3000, out 2000: start 1000; frame 1 reaches
  // 3000, passes, leaves 0; frame 2 has 2000, dropped; frame 3 has 4000, passes, leaves 1000;
  // frame 4 reaches 3000 and passes. Two of three remain.
  if (m_rateAcc < 0) m_rateAcc = int64_t(in) - int64_t(out);
  m_rateAcc += out;
  if (m_rateAcc >= int64_t(in)) {
    m_rateAcc -= in;
    return true;
  }
  return false;
}

// Copies the picture settings in one locked step, so a frame is built from one consistent set
// while other threads change them.
CVideoProcessor::Steps CVideoProcessor::ReadSteps(const Input& in) {
  Steps st;
  {
    CAutoLock l(&m_settings);
    st.clip = m_clip, st.canvas = m_canvas, st.orientation = m_orientation, st.deint = m_deinterlace;
    st.noise = m_noise, st.enhance = m_enhance, st.motion = !m_motion.empty();
  }
  // Mode 1 blends interlaced input only; a progressive picture passes.
  if (st.deint == 1 && !in.interlaced) st.deint = 0;
  // Direct means no picture work at YUY2 level is needed; scaling and format conversion may still
  // be. A new processing step has to be added to this test, or frames would bypass it.
  st.direct = RectEmpty(st.clip) && RectEmpty(st.canvas) && st.orientation == 0 && st.deint == 0 && st.noise == 0 &&
              !st.enhance.bEnable && !st.motion;
  return st;
}

// True when the output picture would equal the input bytes: YUY2, same size, a complete buffer and
// no processing step. Overlays and mixed streams aren't considered here; callers test those
// themselves.
bool CVideoProcessor::Untouched(const Item& item) {
  const Input& in = item.in;
  return in.fmt == AV_PIX_FMT_YUYV422 && in.w == m_outW && in.h == m_outH && item.data &&
         item.size >= std::max(in.size, size_t(in.w) * 2 * in.h) && ReadSteps(in).direct;
}

// Decides whether the upstream sample itself may go downstream. It must not be read-only, because
// DeliverInput rewrites its times, length and flags.
bool CVideoProcessor::PassesThrough(const Item& item) {
  // Upstream buffers held downstream must not starve the source.
  ALLOCATOR_PROPERTIES props{};
  IMemAllocator* alloc = m_input->PeekAllocator();
  if (!alloc || FAILED(alloc->GetProperties(&props)) || props.cBuffers < kOutputBuffers) return false;
  return item.sample && !m_input->IsReadOnly() && Untouched(item);
}

// Makes the output picture from one queued frame. With `raw` given and no processing needed, it
// writes there and sets *wroteRaw; otherwise the result is in `out`. False means a short buffer,
// an unknown format or a failed step, and the frame is skipped.
bool CVideoProcessor::BuildPicture(const Item& item, Frame& out, uint8_t* raw, bool* wroteRaw) {
  const Input& in = item.in;
  if (item.size < in.size || in.fmt == AV_PIX_FMT_NONE) return false;
  Picture pic;
  pic.w = in.w, pic.h = in.h, pic.fmt = in.fmt;
  const uint8_t* base = item.data;
  if (in.fmt == AV_PIX_FMT_YUV420P || in.fmt == AV_PIX_FMT_NV12) {
    // 4:2:0 data in one block: for 720x576 the luma takes 414720 bytes, and each chroma plane a
    // quarter of that, 103680. NV12 has a single interleaved chroma plane with the full luma
    // stride.
    const size_t luma = size_t(in.w) * in.h;
    pic.planes[0] = base, pic.strides[0] = in.w;
    if (in.fmt == AV_PIX_FMT_NV12) {
      pic.planes[1] = base + luma, pic.strides[1] = in.w;
    } else {
      const uint8_t* a = base + luma;
      const uint8_t* b = a + luma / 4;
      pic.planes[1] = in.swapUV ? b : a;
      pic.planes[2] = in.swapUV ? a : b;
      pic.strides[1] = pic.strides[2] = in.w / 2;
    }
  } else if (in.bottomUp) {
    // Points at the last stored row, the top of the picture, and steps backwards, so the scaler
    // sees a normal top-down image.
    pic.planes[0] = base + size_t(in.stride) * (in.h - 1);
    pic.strides[0] = -in.stride;
  } else {
    pic.planes[0] = base, pic.strides[0] = in.stride;
  }

  // Read here again even if the caller tested for direct work, since a setting may have changed in
  // between. The caller then finds *wroteRaw false and copies `out`.
  const Steps st = ReadSteps(in);
  const RECT &clip = st.clip, &canvas = st.canvas;
  if (st.direct && raw) {
    *wroteRaw = true;
    if (in.fmt == AV_PIX_FMT_YUYV422 && in.w == m_outW && in.h == m_outH) {
      memcpy(raw, base, size_t(in.w) * 2 * in.h);
      return true;
    }
    uint8_t* planes[4] = {raw, nullptr, nullptr, nullptr};
    const int strides[4] = {m_outW * 2, 0, 0, 0};
    return m_outScaler.Scale(pic, planes, strides, m_outW, m_outH, AV_PIX_FMT_YUYV422);
  }
  if (st.direct) {
    if (in.fmt == AV_PIX_FMT_YUYV422 && in.w == m_outW && in.h == m_outH) {
      out.Resize(in.w, in.h);
      memcpy(out.data.data(), base, out.data.size());
      return true;
    }
    return m_outScaler.ToYuy2(pic, out, m_outW, m_outH);
  }
  // Full size YUY2 first, then the picture work at that size.
  Frame* cur = &m_work;
  // `cur` points at m_work throughout. The swaps below exchange the contents of m_work and
  // m_work2, so it still refers to the latest picture.
  if (in.fmt == AV_PIX_FMT_YUYV422) {
    m_work.Resize(in.w, in.h);
    memcpy(m_work.data.data(), base, m_work.data.size());
  } else if (!m_inScaler.ToYuy2(pic, m_work, in.w, in.h)) {
    return false;
  }
  if (!RectEmpty(clip)) {
    // Inclusive edges again, hence the + 1. A clip reaching outside the picture may leave less
    // than one YUY2 pixel pair, in which case the frame is dropped.
    Crop(m_work, clip.left, clip.top, clip.right - clip.left + 1, clip.bottom - clip.top + 1, m_work2);
    std::swap(m_work, m_work2);
    if (m_work.w < 2 || m_work.h < 1) return false;
  }
  // Motion is measured first, before the filters below alter the pixels it compares. It therefore
  // works on the clipped picture in its original orientation.
  if (st.motion) DetectMotion(*cur, item.start);
  if (st.deint) Deinterlace(*cur, int(st.deint));
  if (st.noise) SmoothLuma(*cur);
  if (st.enhance.bEnable) SharpenLuma(*cur, int(st.enhance.dwLevel));
  if (st.orientation > 0 && st.orientation <= 7) {
    Orient(*cur, st.orientation, m_work2);
    std::swap(m_work, m_work2);
  }
  if (!RectEmpty(canvas)) {
    // The canvas is black with the picture centred: a 640x480 picture on canvas {0, 0, 719, 575}
    // goes to x = 40, y = 48. The width is made even for YUY2.
    m_work2.Resize((canvas.right - canvas.left + 1) & ~1, canvas.bottom - canvas.top + 1);
    FillBlack(m_work2);
    Place(m_work, m_work2, (m_work2.w - m_work.w) / 2, (m_work2.h - m_work.h) / 2);
    std::swap(m_work, m_work2);
  }
  if (m_work.w == m_outW && m_work.h == m_outH) {
    // Swapping hands over the finished picture without copying and leaves the old buffer of `out`
    // for reuse in the next frame.
    std::swap(out, m_work);
    return true;
  }
  // Reached when a downscale size is set, or when the output kept its earlier size after a change
  // of settings or input.
  return m_outScaler.ToYuy2(Yuy2Picture(m_work), out, m_outW, m_outH);
}

// Draws the latest picture of each enabled stream at the corner of its rectangle. MixVideoStream
// has already scaled it to that rectangle. The lock is held throughout, so a picture can't be
// replaced while it is being blended.
void CVideoProcessor::MixStreams(Frame& f) {
  CAutoLock l(&m_mixing);
  for (auto& [id, s] : m_streams) {
    if (!s.info.bEnableMix || !s.has) continue;
    BlendYuy2(f, s.picture, s.info.rcMixPosition.left, s.info.rcMixPosition.top, OpacityOf(s.info.dwTransparency));
  }
}

bool CVideoProcessor::Mixing() {
  CAutoLock l(&m_mixing);
  for (auto& [id, s] : m_streams)
    if (s.info.bEnableMix && s.has) return true;
  return false;
}

// True when nobody needs to draw on or look at the finished picture, which lets ProcessFrame build
// it directly in the output buffer. A capture added just afterwards is served from the next frame.
bool CVideoProcessor::Quiet() {
  if (m_overlays.Any() || Mixing()) return false;
  CAutoLock l(&m_captureLock);
  return m_captures.empty() && m_stillRequests.empty();
}

// Without keepTimes the sample leaves untimed. A set output rate fixes the duration, 2500 giving
// start + 400000; otherwise the input's stop is used, or start + 1 when it had none, so the stop
// still lies after the start.
void CVideoProcessor::StampOutput(IMediaSample* out, const Item& item, bool keepTimes, DWORD outRate) {
  if (keepTimes && item.hasTime) {
    REFERENCE_TIME start = item.start;
    REFERENCE_TIME stop = item.hasStop ? item.stop : item.start + 1;
    if (outRate) stop = item.start + REFERENCE_TIME(UNITS) * 100 / outRate;
    out->SetTime(&start, &stop);
  } else {
    out->SetTime(nullptr, nullptr);
  }
  out->SetSyncPoint(TRUE);
}

// The sample leaves with what a fresh output sample carries: no media
// time, type, preroll or discontinuity.
HRESULT CVideoProcessor::DeliverInput(const Item& item, bool keepTimes, DWORD outRate) {
  IMediaSample* s = item.sample;
  // Upstream may have set a longer length; downstream should see exactly one picture. The type is
  // cleared below before Deliver runs, because Deliver may attach a new one.
  s->SetActualDataLength(LONG(size_t(m_outW) * 2 * m_outH));
  s->SetMediaTime(nullptr, nullptr);
  s->SetMediaType(nullptr);
  s->SetPreroll(FALSE);
  s->SetDiscontinuity(FALSE);
  StampOutput(s, item, keepTimes, outRate);
  return Deliver(s);
}

// Fills a fresh output buffer either from `picture`, which must hold m_outW * 2 * m_outH bytes, or
// through `fill`, which may be null only when `picture` is given. A failed fill returns S_FALSE
// and delivers nothing.
HRESULT CVideoProcessor::DeliverOutput(const Item& item, const uint8_t* picture, bool keepTimes, DWORD outRate,
                                       const std::function<bool(uint8_t*)>& fill) {
  IMediaSample* out = nullptr;
  // May block until downstream frees a buffer; a stop decommits the allocator and so ends the
  // wait. The returned reference is released on each path below.
  HRESULT hr = m_output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_FAIL;
  BYTE* dst = nullptr;
  const size_t bytes = size_t(m_outW) * 2 * m_outH;
  hr = E_FAIL;
  if (SUCCEEDED(out->GetPointer(&dst)) && dst && size_t(out->GetSize()) >= bytes) {
    if (picture) {
      memcpy(dst, picture, bytes);
    } else if (!fill(dst)) {
      out->Release();
      return S_FALSE;
    }
    out->SetActualDataLength(LONG(bytes));
    StampOutput(out, item, keepTimes, outRate);
    hr = Deliver(out);
  }
  out->Release();
  return hr;
}

// The output takes a new input size when the downstream pin accepts the
// type: it goes with the next sample delivered. Otherwise pictures are
// scaled to the size in use.
void CVideoProcessor::FollowInput(const Input& in) {
  if (in.w == m_followW && in.h == m_followH) return;
  // Noted before the attempt, so a size that downstream refuses is tried once and not again for
  // each frame.
  m_followW = in.w, m_followH = in.h;
  IPin* peer = m_output->GetConnected();
  if (!peer) return;
  int w, h;
  OutputSize(in, &w, &h);
  if (w == m_outW && h == m_outH) return;
  CMediaType mt;
  // The refusable steps come first, acceptance and then larger buffers. If either fails, m_outW
  // and m_outH are unchanged and BuildPicture scales to them.
  if (FAILED(MakeOutputType(in, &mt)) || peer->QueryAccept(&mt) != S_OK) return;
  if (FAILED(m_output->GrowBuffers(LONG(w * 2 * h)))) return;
  {
    CAutoLock l(&m_filterLock);
    if (FAILED(m_output->SetMediaType(&mt))) return;
  }
  {
    CAutoLock l(&m_queueLock);
    m_outW = w, m_outH = h;
  }
  m_outType = mt;
  m_outTypePending = true;
}

// A pending type stays attached to each sample until one is accepted with S_OK, so a sample
// refused during a flush doesn't lose the format change.
HRESULT CVideoProcessor::Deliver(IMediaSample* out) {
  if (m_outTypePending) out->SetMediaType(&m_outType);
  const HRESULT hr = m_output->Deliver(out);
  if (hr == S_OK) m_outTypePending = false;
  return hr;
}

// Handles one frame on the worker by the cheapest route that fits: pass the sample on or build
// directly in the output buffer, then serve captures from the input bytes, and last build a
// picture, draw on it and deliver it.
void CVideoProcessor::ProcessFrame(Item& item) {
  // Done before the rate test, so a new input size is taken up even when its first frame is
  // dropped.
  FollowInput(item.in);
  if (!AcceptFrameRate(item.in)) return;
  bool paused;
  int32_t keepTimes;
  DWORD outRate;
  {
    CAutoLock l(&m_settings);
    paused = m_paused, keepTimes = m_keepTimes, outRate = m_outRate;
  }
  // Nothing but scaling to do: straight into the output sample.
  if (!paused && m_output->IsConnected() && Quiet()) {
    // Any frame handled unpaused makes the held picture stale, so the next pause takes a new one.
    m_hasHeld = false;
    if (PassesThrough(item)) {
      DeliverInput(item, keepTimes != 0, outRate);
      return;
    }
    // BuildPicture usually writes straight into dst. If a processing step was switched on after
    // the checks, it fills m_picture at output size instead, which is then copied.
    DeliverOutput(item, nullptr, keepTimes != 0, outRate, [&](uint8_t* dst) {
      bool wroteRaw = false;
      if (!BuildPicture(item, m_picture, dst, &wroteRaw)) return false;
      if (!wroteRaw) memcpy(dst, m_picture.data.data(), m_picture.data.size());
      return true;
    });
    return;
  }
  // Captures and stills of a picture that is the input's bytes read the
  // input itself.
  if (!paused && !m_overlays.Any() && !Mixing() && Untouched(item)) {
    m_hasHeld = false;
    const FrameView input(item.in.w, item.in.h, item.data);
    // Captures and stills read the input before delivery, because afterwards downstream may own
    // and alter the same buffer. The same view serves as drawn and plain picture, as nothing is
    // drawn.
    DeliverCaptures(input, input, item.start);
    AnswerStillRequests(input, input);
    if (!m_output->IsConnected()) return;
    if (PassesThrough(item))
      DeliverInput(item, keepTimes != 0, outRate);
    else
      DeliverOutput(item, item.data, keepTimes != 0, outRate, nullptr);
    return;
  }
  // Paused: the first frame after the pause is repeated.
  if (paused && m_hasHeld) {
    // Copied, not swapped: overlays and mixed streams are drawn into m_picture below, and m_held
    // has to stay free of them for the next repeat. The times still come from the current frame.
    m_picture = m_held;
  } else {
    if (!BuildPicture(item, m_picture)) return;
    m_hasHeld = paused;
    if (paused) m_held = m_picture;
  }
  // The copy without overlays must be taken before drawing and costs a full picture, so it is made
  // on request; otherwise the drawn picture stands in for it.
  const bool plainNeeded = NeedsPlainCopy();
  if (plainNeeded) m_plain = m_picture;
  if (m_overlays.Any()) m_overlays.Draw(m_picture);
  MixStreams(m_picture);

  DeliverCaptures(m_picture, plainNeeded ? m_plain : m_picture, item.start);
  AnswerStillRequests(m_picture, plainNeeded ? m_plain : m_picture);

  // A held picture can date from before a change of the output size. It is then not delivered,
  // since DeliverOutput would copy the wrong number of bytes.
  if (m_output->IsConnected() && int(m_picture.w) == m_outW && m_picture.h == m_outH)
    DeliverOutput(item, m_picture.data.data(), keepTimes != 0, outRate, nullptr);
}

// --- Call log -------------------------------------------------------------------

void CVideoProcessor::Log(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  CAutoLock l(&m_logLock);
  // Entries longer than 511 characters are cut by vsnprintf. Once 100000 entries are kept, new
  // ones are discarded and the old ones stay until ClearCallLog.
  if (m_log.size() < 100000) m_log.emplace_back(buf);
}

// Records the call with its result and returns that result unchanged, so a method can end with it.
// Many callers hold m_settings or m_mixing here; m_logLock is thus the innermost lock, and logging
// must not take those others.
HRESULT CVideoProcessor::Logged(HRESULT hr, const char* fmt, ...) {
  char buf[480];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Log("%s = 0x%08x", buf, unsigned(hr));
  return hr;
}

// A null buffer asks for the size: *pcb receives it and the result is S_FALSE. A buffer that is
// too small gets E_INVALIDARG and the size too. The count includes the terminator, so an empty log
// needs 1 byte.
STDMETHODIMP CVideoProcessor::GetCallLog(char* buffer, DWORD* pcb) {
  if (!pcb) return E_POINTER;
  std::string all;
  {
    CAutoLock l(&m_logLock);
    for (const std::string& s : m_log) all += s + "\n";
  }
  const DWORD need = DWORD(all.size() + 1);
  if (!buffer || *pcb < need) {
    *pcb = need;
    return buffer ? E_INVALIDARG : S_FALSE;
  }
  memcpy(buffer, all.c_str(), need);
  *pcb = need;
  return S_OK;
}

STDMETHODIMP CVideoProcessor::ClearCallLog() {
  CAutoLock l(&m_logLock);
  m_log.clear();
  return S_OK;
}

STDMETHODIMP CVideoProcessor::GetWorkerThreadId(DWORD* id) {
  if (!id) return E_POINTER;
  *id = m_worker.ThreadId();
  return S_OK;
}

// --- Settings -------------------------------------------------------------------

STDMETHODIMP CVideoProcessor::Reserved1() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved2() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved3() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved4() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved5() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved6() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved7() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved8() { return E_NOTIMPL; }
STDMETHODIMP CVideoProcessor::Reserved9() { return E_NOTIMPL; }

// The id decides which type `record` must point to; its size can't be checked. Each value is
// validated before it is stored, so a rejected call leaves the former setting in force.
STDMETHODIMP_(int32_t) CVideoProcessor::SetParameter(int32_t id, void* record) {
  const unsigned uid = unsigned(id);
  if (!record) return Logged(E_POINTER, "SetParameter(0x%08x, null)", uid);
  CAutoLock l(&m_settings);
  switch (id) {
    case VLQ_VIDEOPROC_PARAM_CLIP_RECT: {
      const RECT r = *static_cast<const RECT*>(record);
      if (!RectValid(r)) return Logged(E_INVALIDARG, "SetParameter(0x%08x, {%d, %d, %d, %d})", uid, r.left, r.top, r.right, r.bottom);
      // Takes effect with the next frame. While streaming, the output keeps its size, and
      // BuildPicture scales the clipped picture to it until the input size changes or the filter
      // restarts from stopped.
      m_clip = r;
      return Logged(S_OK, "SetParameter(0x%08x, {%d, %d, %d, %d})", uid, r.left, r.top, r.right, r.bottom);
    }
    case VLQ_VIDEOPROC_PARAM_ORIENTATION: {
      const int32_t v = *static_cast<const int32_t*>(record);
      if (v < 0 || v > 7) return Logged(E_INVALIDARG, "SetParameter(0x%08x, %d)", uid, v);
      m_orientation = v;
      return Logged(S_OK, "SetParameter(0x%08x, %d)", uid, v);
    }
    case VLQ_VIDEOPROC_PARAM_ENHANCE: {
      const auto e = *static_cast<const VLQ_VIDEOPROC_ENHANCE_INFO*>(record);
      const HRESULT hr = e.dwLevel > 2 ? E_INVALIDARG : S_OK;
      if (hr == S_OK) m_enhance = e;
      return Logged(hr, "SetParameter(0x%08x, {%u, %u, %u, %u})", uid, e.bEnable, e.dwMode, e.dwReserved, e.dwLevel);
    }
    case VLQ_VIDEOPROC_PARAM_UPSCALE_BLACK_RECT: {
      const RECT r = *static_cast<const RECT*>(record);
      const HRESULT hr = RectValid(r) ? S_OK : E_INVALIDARG;
      if (hr == S_OK) m_canvas = r;
      return Logged(hr, "SetParameter(0x%08x, {%d, %d, %d, %d})", uid, r.left, r.top, r.right, r.bottom);
    }
    // Freezes the picture while samples keep flowing; the filter's own paused state is separate. 0
    // and 2 are the accepted values, and GetParameter returns the same two.
    case VLQ_VIDEOPROC_PARAM_PAUSE: {
      const int32_t v = *static_cast<const int32_t*>(record);
      const HRESULT hr = v == 0 || v == 2 ? S_OK : E_INVALIDARG;
      if (hr == S_OK) m_paused = v == 2;
      return Logged(hr, "SetParameter(0x%08x, %d)", uid, v);
    }
    case VLQ_VIDEOPROC_PARAM_KEEP_TIMES: {
      const int32_t v = *static_cast<const int32_t*>(record);
      const HRESULT hr = v == 0 || v == 1 ? S_OK : E_INVALIDARG;
      if (hr == S_OK) m_keepTimes = v;
      return Logged(hr, "SetParameter(0x%08x, %d)", uid, v);
    }
    case VLQ_VIDEOPROC_PARAM_MOTION_DETECT: {
      const auto& m = *static_cast<const VLQ_VIDEOPROC_MOTION_INFO*>(record);
      auto log = [&](HRESULT hr) {
        return Logged(hr, "SetParameter(0x%08x, {%u, %u, %u, %u, %u, %u, %u, %u})", uid, m.dwVersion, m.dwDetectID,
                      m.bEnableDetect, m.wRefFrameDistance, m.wNoMotionTransitionTime, m.wMotionBlockWidth,
                      m.wMotionBlockHeight, m.dwMapSize);
      };
      if (m.dwVersion != 1) return log(E_INVALIDARG);
      // Switching off needs just the version and the id; the remaining fields aren't checked, and
      // an unknown id is no error.
      if (!m.bEnableDetect) {
        m_motion.erase(m.dwDetectID);
        return log(S_OK);
      }
      if (m.wRefFrameDistance < 1 || m.wRefFrameDistance > 1000 || m.wNoMotionTransitionTime < 1 ||
          m.wNoMotionTransitionTime > 30 || !m.wMotionBlockWidth || !m.wMotionBlockHeight ||
          (m.wMotionBlockWidth % 16) || (m.wMotionBlockHeight % 16) || m.dwMapSize > 1u << 20)
        return log(E_INVALIDARG);
      if (!m.pwMotionSensitivityMap || !m.lpNotifyMotion) return log(E_POINTER);
      for (DWORD i = 0; i < m.dwMapSize; i++) {
        const uint16_t e = m.pwMotionSensitivityMap[i];
        // Each map entry packs two values: the low byte is 0 to 39 or 255, the high byte 0 to 20.
        // So 0x1427 (20 and 39) is accepted, 0x1528 (21 and 40) is not.
        if (((e & 0xFF) > 39 && (e & 0xFF) != 255) || (e >> 8) > 20) return log(E_INVALIDARG);
      }
      Motion mo;
      mo.info = m;
      // The map is copied because the caller's array need not outlive the call, and the stored
      // pointer is cleared so nobody follows it later. An existing entry with the same id is
      // replaced whole.
      mo.map.assign(m.pwMotionSensitivityMap, m.pwMotionSensitivityMap + m.dwMapSize);
      mo.info.pwMotionSensitivityMap = nullptr;
      m_motion[m.dwDetectID] = std::move(mo);
      return log(S_OK);
    }
    default:
      return Logged(E_INVALIDARG, "SetParameter(0x%08x)", uid);
  }
}

// Motion detection can be set but not read back: its id ends in the default case with
// E_INVALIDARG.
STDMETHODIMP_(int32_t) CVideoProcessor::GetParameter(int32_t id, void* record) {
  const unsigned uid = unsigned(id);
  if (!record) return Logged(E_POINTER, "GetParameter(0x%08x, null)", uid);
  CAutoLock l(&m_settings);
  switch (id) {
    case VLQ_VIDEOPROC_PARAM_CLIP_RECT: *static_cast<RECT*>(record) = m_clip; break;
    case VLQ_VIDEOPROC_PARAM_ORIENTATION: *static_cast<int32_t*>(record) = m_orientation; break;
    case VLQ_VIDEOPROC_PARAM_ENHANCE: *static_cast<VLQ_VIDEOPROC_ENHANCE_INFO*>(record) = m_enhance; break;
    case VLQ_VIDEOPROC_PARAM_UPSCALE_BLACK_RECT: *static_cast<RECT*>(record) = m_canvas; break;
    case VLQ_VIDEOPROC_PARAM_PAUSE: *static_cast<int32_t*>(record) = m_paused ? 2 : 0; break;
    case VLQ_VIDEOPROC_PARAM_KEEP_TIMES: *static_cast<int32_t*>(record) = m_keepTimes; break;
    default: return Logged(E_INVALIDARG, "GetParameter(0x%08x)", uid);
  }
  return Logged(S_OK, "GetParameter(0x%08x)", uid);
}

STDMETHODIMP_(int32_t) CVideoProcessor::SetCallback(int32_t kind, void*, void*) {
  // Frames reach callbacks through IVelkCapture.
  return Logged(E_NOTIMPL, "SetCallback(%d)", kind);
}

// Mode 1 acts on interlaced input alone, as ReadSteps decides per frame; modes 2 and 3 are applied
// to progressive pictures too.
STDMETHODIMP CVideoProcessor::SetDeinterlaceMode(DWORD mode) {
  if (mode > 3) return Logged(E_INVALIDARG, "SetDeinterlaceMode(%u)", mode);
  CAutoLock l(&m_settings);
  m_deinterlace = mode;
  return Logged(S_OK, "SetDeinterlaceMode(%u)", mode);
}

STDMETHODIMP CVideoProcessor::GetDeinterlaceMode(DWORD* mode) {
  if (!mode) return Logged(E_POINTER, "GetDeinterlaceMode(null)");
  CAutoLock l(&m_settings);
  *mode = m_deinterlace;
  return Logged(S_OK, "GetDeinterlaceMode()");
}

STDMETHODIMP CVideoProcessor::GetOverlayProperty(DWORD kind, OverlayInfo* info) {
  return Logged(m_overlays.GetProperty(kind, info), "GetOverlayProperty(%u)", kind);
}

STDMETHODIMP CVideoProcessor::SetOverlayProperty(DWORD kind, OverlayInfo i) {
  return Logged(m_overlays.SetProperty(kind, i), "SetOverlayProperty(%u, {%u, %u, 0x%06x, %u, {%u, %u, %u}})", kind,
                i.bEnableOverlay, i.dwFontSize, i.dwFontColor, i.dwTransparency, i.Position.dwXPos, i.Position.dwYPos,
                i.Position.dwAlignment);
}

STDMETHODIMP CVideoProcessor::OverlayText(LPCWSTR text, DWORD seconds) {
  return Logged(m_overlays.SetText(text, seconds), "OverlayText(%s, %d)", text ? "text" : "null", int(seconds));
}

STDMETHODIMP CVideoProcessor::OverlayTime(DWORD format, DWORD seconds) {
  return Logged(m_overlays.SetTime(format, seconds), "OverlayTime(%u, %d)", format, int(seconds));
}

// `type` is recorded in the log but not passed to the overlay.
STDMETHODIMP CVideoProcessor::OverlayImage(LPCWSTR path, DWORD type, DWORD seconds) {
  return Logged(m_overlays.SetImage(path, seconds), "OverlayImage(%s, %u, %d)", path ? "path" : "null", type,
                int(seconds));
}

STDMETHODIMP CVideoProcessor::GetTextOverlay(DWORD slot, VLQ_VIDEOPROC_TEXT_INFO* info) {
  return Logged(m_overlays.GetTextEx(slot, info), "GetTextOverlay(%u)", slot);
}

STDMETHODIMP CVideoProcessor::SetTextOverlay(DWORD slot, LPCWSTR text, DWORD seconds, DWORD id, DWORD apply,
                                             const VLQ_VIDEOPROC_TEXT_INFO* info) {
  return Logged(m_overlays.SetTextEx(slot, text, seconds, id, apply, info), "SetTextOverlay(%u, %s, %d, %u, %u)", slot,
                text ? "text" : "null", int(seconds), id, apply);
}

STDMETHODIMP CVideoProcessor::OverlayMediaContent(DWORD type, const void* content, DWORD seconds, DWORD id,
                                                  DWORD priority, OverlayInfo info) {
  return Logged(m_overlays.MediaContent(type, content, seconds, id, priority, info),
                "OverlayMediaContent(%u, %s, %d, %u, %u, {%u, ...})", type, content ? "content" : "null",
                int(seconds), id, priority, info.bEnableOverlay);
}

STDMETHODIMP CVideoProcessor::AddOverlay(DWORD item, DWORD kind, const VLQ_VIDEOPROC_MARQUEE_INFO* info,
                                         DWORD show) {
  // The null test comes first, so a null record with a wrong kind reports E_POINTER. Marquees,
  // kind 7, are the one kind accepted here and in SetOverlayState.
  HRESULT hr = !info ? E_POINTER : kind != 7 ? E_INVALIDARG : m_overlays.AddMarquee(item, *info, show);
  return Logged(hr, "AddOverlay(%u, %u, %s, %u)", item, kind, info ? "record" : "null", show);
}

STDMETHODIMP CVideoProcessor::SetOverlayState(DWORD item, DWORD kind, const VLQ_VIDEOPROC_OVERLAY_STATE* state) {
  HRESULT hr = !state ? E_POINTER : kind != 7 ? E_INVALIDARG : m_overlays.SetMarqueeState(item, *state);
  return Logged(hr, "SetOverlayState(%u, %u, %u)", item, kind, state ? state->bVisible : 0);
}

STDMETHODIMP CVideoProcessor::GetOverlayState(DWORD item, VLQ_VIDEOPROC_OVERLAY_STATE* state) {
  return Logged(m_overlays.GetMarqueeState(item, state), "GetOverlayState(%u)", item);
}

STDMETHODIMP CVideoProcessor::OverlayDC(DWORD clear, HDC hdc, DWORD w, DWORD h, DWORD bkColor, DWORD bkTransparency,
                                        DWORD x, DWORD y, DWORD align) {
  return Logged(m_overlays.SetDC(clear, hdc, w, h, bkColor, bkTransparency, x, y, align),
                "OverlayDC(%u, %s, %u, %u, 0x%06x, %u, %u, %u, %u)", clear, hdc ? "hdc" : "null", w, h, bkColor,
                bkTransparency, x, y, align);
}

// Any level is accepted and returned by GetNoiseReduction, but the frame path tests it just for
// non-zero, so levels 1 and 5 smooth alike. The three extra values are merely logged.
STDMETHODIMP CVideoProcessor::SetNoiseReduction(DWORD level, DWORD r1, DWORD r2, DWORD r3) {
  CAutoLock l(&m_settings);
  m_noise = level;
  return Logged(S_OK, "SetNoiseReduction(%u, %u, %u, %u)", level, r1, r2, r3);
}

STDMETHODIMP CVideoProcessor::GetNoiseReduction(DWORD* level, DWORD r1, DWORD r2, DWORD r3) {
  if (!level) return Logged(E_POINTER, "GetNoiseReduction(null, %u, %u, %u)", r1, r2, r3);
  CAutoLock l(&m_settings);
  *level = m_noise;
  return Logged(S_OK, "GetNoiseReduction(%u, %u, %u)", r1, r2, r3);
}

STDMETHODIMP CVideoProcessor::SetVideoStreamMixingProperty(DWORD id, VideoStreamInfo i) {
  auto log = [&](HRESULT hr) {
    return Logged(hr, "SetVideoStreamMixingProperty(%u, {%u, %u, %u, 0x%08x, {%d, %d, %d, %d}, %u, %u, %u})", id,
                  i.bEnableMix, i.dwWidth, i.dwHeight, i.dwPixelFormat, i.rcMixPosition.left, i.rcMixPosition.top,
                  i.rcMixPosition.right, i.rcMixPosition.bottom, i.dwTransparency, i.dwReserved1, i.dwReserved2);
  };
  // Ids run from 1 to 16. The geometry is checked only when mixing is switched on, so a stream can
  // be disabled with an otherwise zero record.
  if (id < 1 || id > 16 || i.dwReserved1 || i.dwReserved2) return log(E_INVALIDARG);
  if (i.bEnableMix) {
    const RECT& r = i.rcMixPosition;
    const LONG w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (i.dwPixelFormat != 0x59555932 || r.left < 0 || r.top < 0 || w < 2 || h < 1 || w > LONG(kMaxSize) ||
        h > LONG(kMaxSize) || i.dwWidth < 2 || i.dwHeight < 1 || (i.dwWidth & 1) || i.dwWidth > kMaxSize ||
        i.dwHeight > kMaxSize || i.dwTransparency > 100)
      return log(E_INVALIDARG);
  }
  CAutoLock l(&m_mixing);
  Stream& s = m_streams[id];
  const bool sameSource = s.info.dwWidth == i.dwWidth && s.info.dwHeight == i.dwHeight &&
                          memcmp(&s.info.rcMixPosition, &i.rcMixPosition, sizeof(RECT)) == 0;
  s.info = i;
  // The stored picture was scaled for the old rectangle, so a new size or position discards it,
  // and so does disabling. A change of transparency alone keeps it on screen.
  if (!sameSource || !i.bEnableMix) s.has = false;
  return log(S_OK);
}

STDMETHODIMP CVideoProcessor::GetVideoStreamMixingProperty(DWORD id, VideoStreamInfo* info) {
  if (!info) return Logged(E_POINTER, "GetVideoStreamMixingProperty(%u, null)", id);
  if (id < 1 || id > 16) return Logged(E_INVALIDARG, "GetVideoStreamMixingProperty(%u)", id);
  CAutoLock l(&m_mixing);
  // find() rather than operator[], so that asking about an unused id doesn't create an entry. Such
  // an id reports a zero record.
  auto it = m_streams.find(id);
  *info = it == m_streams.end() ? VideoStreamInfo{} : it->second.info;
  return Logged(S_OK, "GetVideoStreamMixingProperty(%u)", id);
}

// Scales the caller's YUY2 picture to the stream's rectangle at once, on the calling thread, so
// `data` isn't needed after the return. The worker blends the result into each frame until it is
// replaced or dropped.
STDMETHODIMP CVideoProcessor::MixVideoStream(DWORD id, const BYTE* data, DWORD stride, LONG length,
                                             REFERENCE_TIME t, DWORD options) {
  auto log = [&](HRESULT hr) {
    return Logged(hr, "MixVideoStream(%u, %s, %u, %d, %lld, %u)", id, data ? "data" : "null", stride, length,
                  (long long)t, options);
  };
  if (!data) return log(E_POINTER);
  CAutoLock l(&m_mixing);
  auto it = m_streams.find(id);
  if (it == m_streams.end() || !it->second.info.bEnableMix) return log(E_INVALIDARG);
  Stream& s = it->second;
  const DWORD w = s.info.dwWidth, h = s.info.dwHeight;
  const DWORD line = stride ? stride : w * 2;
  // The last row needs no padding: 320x240 with stride 704 takes 704 * 239 + 640 = 168896 bytes.
  // The product is computed in 64 bits, so a huge stride can't wrap round and pass the test.
  if (line < w * 2 || length < 0 || uint64_t(length) < uint64_t(line) * (h - 1) + w * 2) return log(E_INVALIDARG);
  Picture p;
  p.planes[0] = data, p.strides[0] = int(line), p.w = int(w), p.h = int(h), p.fmt = AV_PIX_FMT_YUYV422;
  const RECT& r = s.info.rcMixPosition;
  // The lock is still held, because the worker reads s.picture. An odd rectangle width such as 101
  // gives a picture 100 pixels wide.
  if (!m_mixScaler.ToYuy2(p, s.picture, int(r.right - r.left + 1) & ~1, int(r.bottom - r.top + 1)))
    return log(E_FAIL);
  s.has = true;
  return log(S_OK);
}

// Rates are in hundredths of a frame per second, so the limit stands for 1000 frames per second.
// Zero means unset: the input rate is then taken from the media type, and a zero output rate drops
// nothing.
STDMETHODIMP CVideoProcessor::SetFrameRate(DWORD inRate, DWORD outRate) {
  if (inRate > 100000 || outRate > 100000) return Logged(E_INVALIDARG, "SetFrameRate(%u, %u)", inRate, outRate);
  CAutoLock l(&m_settings);
  m_inRate = inRate, m_outRate = outRate;
  return Logged(S_OK, "SetFrameRate(%u, %u)", inRate, outRate);
}

STDMETHODIMP CVideoProcessor::GetFrameRate(DWORD* inRate, DWORD* outRate) {
  if (!inRate || !outRate) return Logged(E_POINTER, "GetFrameRate(null)");
  CAutoLock l(&m_settings);
  DWORD in = m_inRate;
  // Half the divisor is added to round to nearest: a duration of 333668 gives 2997, where plain
  // division would give 2996.
  if (!in && m_in.avg > 0) in = DWORD((REFERENCE_TIME(UNITS) * 100 + m_in.avg / 2) / m_in.avg);
  *inRate = in;
  *outRate = m_outRate ? m_outRate : in;
  return Logged(S_OK, "GetFrameRate()");
}

STDMETHODIMP CVideoProcessor::SetDownscale(VLQ_VIDEOPROC_DOWNSCALE_INFO i) {
  auto log = [&](HRESULT hr) {
    return Logged(hr, "SetDownscale({%u, %u, %u, %u, %u, %u, %u, %u})", i.dwReserved0, i.dwReserved1,
                  i.dwOutputWidth, i.dwOutputHeight, i.dwAspectX, i.dwAspectY, i.dwReserved2, i.dwReserved3);
  };
  // Two zeros switch downscaling off. With just one zero the range test below rejects the record,
  // so OutputSize sees either a complete size or none.
  const bool none = !i.dwOutputWidth && !i.dwOutputHeight;
  if (!none && (i.dwOutputWidth < 2 || i.dwOutputHeight < 1 || i.dwOutputWidth > kMaxSize ||
                i.dwOutputHeight > kMaxSize || (i.dwOutputWidth & 1)))
    return log(E_INVALIDARG);
  CAutoLock l(&m_settings);
  m_downscale = i;
  return log(S_OK);
}

STDMETHODIMP CVideoProcessor::GetDownscale(VLQ_VIDEOPROC_DOWNSCALE_INFO* info) {
  if (!info) return Logged(E_POINTER, "GetDownscale(null)");
  CAutoLock l(&m_settings);
  *info = m_downscale;
  return Logged(S_OK, "GetDownscale()");
}

// The mode record is stored as given, without checks, and GetDownscaleMode returns it.
STDMETHODIMP CVideoProcessor::SetDownscaleMode(VLQ_VIDEOPROC_DOWNSCALE_MODE m) {
  {
    CAutoLock l(&m_settings);
    m_downscaleMode = m;
  }
  return Logged(S_OK, "SetDownscaleMode({0x%08x, %u, %u, %u, %u, %u, %u})", m.dwMode, m.dwReserved[0],
                m.dwReserved[1], m.dwReserved[2], m.dwReserved[3], m.dwReserved[4], m.dwReserved[5]);
}

STDMETHODIMP CVideoProcessor::GetDownscaleMode(VLQ_VIDEOPROC_DOWNSCALE_MODE* mode) {
  if (!mode) return Logged(E_POINTER, "GetDownscaleMode(null)");
  CAutoLock l(&m_settings);
  *mode = m_downscaleMode;
  return Logged(S_OK, "GetDownscaleMode()");
}

// Values 0 to 3 are accepted; a larger one leaves m_colour as it was.
STDMETHODIMP CVideoProcessor::ConfigureCapture(DWORD value) {
  if (value > 3) return Logged(E_INVALIDARG, "ConfigureCapture(%u)", value);
  CAutoLock l(&m_settings);
  m_colour = value;
  return Logged(S_OK, "ConfigureCapture(%u)", value);
}

}  // namespace velkvideoproc
