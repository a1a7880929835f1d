/*
 * Moves video from the input pin through the encoder to the output pin using two queues and three
 * worker threads. ReceiveSample fills m_inputQueue, EncodeBatch empties it into the encoder,
 * FetchStep collects the results in m_outputQueue and DeliverBatch copies them into downstream
 * samples. StartEncoding creates the encoder before the threads, and Stop ends the threads before
 * releasing it. m_receiveLock serialises receiving, starting, stopping and draining, while
 * m_stateLock guards the encoder pointer and m_stopping. m_abort ends the waits in ReceiveSample
 * and EncodeBatch.
 */
#include "gpu_enc_filter.h"

#include <cstring>
#include <new>

#include "amd_params.h"
#include "dvdmedia.h"
#include "sysinfoapi.h"
#include "velk_video_type.h"

namespace velkamdvce {

namespace {

// Encoded frames that may wait for delivery; at this count ReceiveSample accepts no more input.
constexpr size_t kMaxOutputItems = 100;
// Once the encoder holds this many frames, ReceiveSample waits for m_outputProduced after queueing
// its own.
constexpr int32_t kMaxPendingInWrapper = 20;
constexpr size_t kMinDeliveryBuffer = 2 << 20;

void Trace(const char*) {}

// Reduces the version to 7, 8 or 10 and up: 6.1 gives 7, 6.2 and 6.3 give 8. The numbers come from
// ntdll because GetVersionEx reports an older system to programs without a matching manifest. If
// the lookup fails, the initial 10 stands.
int32_t WindowsVersionCode() {
  DWORD major = 10, minor = 0, build = 0;
  if (HMODULE ntdll = GetModuleHandleW(u"ntdll.dll")) {
    using Fn = void(WINAPI*)(LPDWORD, LPDWORD, LPDWORD);
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"))) fn(&major, &minor, &build);
  }
  if (major >= 10) return int32_t(major);
  if (major == 6 && minor >= 2) return 8;
  return 7;
}

// An access unit that opens with an IDR (H.264) or IRAP (HEVC) picture.
bool IsSyncPoint(const uint8_t* p, size_t n, bool hevc) {
  // Looks for 00 00 01. A four-byte start code 00 00 00 01 is found one position later, at its
  // second byte. The bound i + 3 < n guarantees that the header byte after the code exists, and a
  // shorter buffer simply gives false.
  for (size_t i = 0; i + 3 < n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t h = p[i + 3];
    if (hevc) {
      // The HEVC type sits in bits 1 to 6: 0x26 gives 19, an IDR, so true; 0x40 gives 32, a
      // parameter set, so the search goes on to the first slice.
      const int t = (h >> 1) & 0x3F;
      if (t >= 16 && t <= 23) return true;
      if (t < 32) return false;  // another picture's first slice
    } else {
      // The H.264 type is the low five bits: 0x67 gives 7, a parameter set that is passed over,
      // 0x65 gives 5, an IDR, and 0x41 gives 1, an ordinary slice that ends the search.
      const int t = h & 0x1F;
      if (t == 5) return true;
      if (t >= 1 && t <= 4) return false;
    }
    // With the loop's own increment this steps over the start code and the header byte.
    i += 3;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CVideoEncInputPin::CVideoEncInputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Video In"), filter, lock, phr, u"Video In"), m_filter(filter) {}

HRESULT CVideoEncInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt || *pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = velkvt::VideoHeader(*pmt);
  InputFormat f;
  // Whether ARGB counts as a known subtype depends on m_caps.bArgbInput, so the same type can be
  // accepted on one GPU and refused on another.
  if (!bih || !FormatOf(*pmt->Subtype(), m_filter->m_caps.bArgbInput != 0, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
  f.width = bih->biWidth;
  // A negative biHeight marks a top-down picture; -1080 is recorded as 1080. InitializeVCEEncoder
  // later takes size, format name and conversion from m_format.
  f.height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  m_format = f;
  if ((f.width & 1) || (f.height & 1) || f.width <= 0 || f.height <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoEncInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER* bih = velkvt::VideoHeader(*pmt);
  InputFormat f;
  if (*pmt->Type() != MEDIATYPE_Video || !bih || !FormatOf(*pmt->Subtype(), m_filter->m_caps.bArgbInput != 0, &f))
    return VFW_E_TYPE_NOT_ACCEPTED;
  m_filter->m_connWidth = bih->biWidth;
  m_filter->m_connHeight = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // FetchStep uses this as the block size of the memory pool. Encoded frames larger than it go to
  // the heap, which means all of them if the header gives 0.
  m_filter->m_imageSize = bih->biSizeImage;
  return S_OK;
}

STDMETHODIMP CVideoEncInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (FAILED(hr)) return hr;
  return m_filter->ReceiveSample(sample);
}

STDMETHODIMP CVideoEncInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  // Anything but S_OK, including the success code S_FALSE, means that the pin isn't streaming, so
  // nothing is drained or passed on.
  if (hr != S_OK) return hr;
  return m_filter->EndOfStreamDrain();
}

STDMETHODIMP CVideoEncInputPin::BeginFlush() {
  m_filter->FreeQueues();
  return m_filter->m_output->DeliverBeginFlush();
}

STDMETHODIMP CVideoEncInputPin::EndFlush() { return m_filter->m_output->DeliverEndFlush(); }

CVideoEncOutputPin::CVideoEncOutputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Video Out"), filter, lock, phr, u"Video Out"), m_filter(filter) {}

HRESULT CVideoEncOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (position != 0) return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  // The offered subtype follows the codec setting at the time of the call, and CheckMediaType
  // compares against the same setting.
  pmt->SetSubtype(m_filter->m_setting.codec == 0 ? &MEDIASUBTYPE_H264 : &MEDIASUBTYPE_HEVC);
  pmt->SetFormatType(&GUID_NULL);
  return S_OK;
}

HRESULT CVideoEncOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (*pmt->Type() != MEDIATYPE_Video) return S_FALSE;
  const int32_t codec = m_filter->m_setting.codec;
  if (codec == 0 && *pmt->Subtype() == MEDIASUBTYPE_H264) return S_OK;
  if (codec == 1 && *pmt->Subtype() == MEDIASUBTYPE_HEVC) return S_OK;
  return S_FALSE;
}

HRESULT CVideoEncOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  // Room for the largest access unit: w x h x 2, and never less than 2 MiB.
  const size_t picture = size_t(m_filter->m_connWidth) * size_t(m_filter->m_connHeight) * 2;
  props->cBuffers = 1;
  // 1920 x 1080 gives 4,147,200 bytes, which is used as it is; 1280 x 720 gives 1,843,200, which
  // is raised to 2,097,152.
  props->cbBuffer = LONG(picture > kMinDeliveryBuffer ? picture : kMinDeliveryBuffer);
  if (props->cbAlign < 1) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = alloc->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed with less than was asked. Smaller buffers are refused here, since
  // DeliverBatch can't split an access unit and would have to discard it.
  return actual.cbBuffer < props->cbBuffer ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CGpuEncFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  return velk::CreateFilterInstance<CGpuEncFilter>(unk, phr);
}

CGpuEncFilter::CGpuEncFilter(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter(NAME("AMD VCE encoder"), unk, &m_filterLock, CLSID_VelkAMDEncoder) {
  m_osVersion = WindowsVersionCode();
  m_input = new (std::nothrow) CVideoEncInputPin(this, &m_filterLock, phr);
  m_output = new (std::nothrow) CVideoEncOutputPin(this, &m_filterLock, phr);
  if (!m_input || !m_output) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // Starts signalled so that a wait on it doesn't block before any frame has been produced.
  m_outputProduced.Set();
  GpuProbe(0, AMF_VIDEO_ENCODER_VCE_AVC);
  GpuProbe(0, AMF_VIDEO_ENCODER_HEVC);
}

CGpuEncFilter::~CGpuEncFilter() {
  // The waits are released and the threads stopped before the encoder and the queues they work on
  // are freed. The pins go last, since EncodeBatch and DeliverBatch reach through them.
  m_abort.Set();
  StopThreads();
  ReleaseEncoder();
  FreeQueues();
  delete m_input;
  delete m_output;
}

STDMETHODIMP CGpuEncFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVelkH264EncoderConfig) return GetInterface(static_cast<IVelkH264EncoderConfig*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IAMDGPUCheck || riid == IID_IAMDGPUCheck2)
    return GetInterface(static_cast<IAMDGPUCheck2*>(this), ppv);
  if (riid == IID_IAMDEncoderCapCheck) return GetInterface(static_cast<IAMDEncoderCapCheck*>(this), ppv);
  if (riid == IID_IHdrSetting) return GetInterface(static_cast<IHdrSetting*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CGpuEncFilter::GetPin(int n) {
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  return nullptr;
}

STDMETHODIMP CGpuEncFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays 0 until the allocation has succeeded, so a caller never sees a count without
  // an array. The array comes from CoTaskMemAlloc because by COM rules the caller frees it.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_VelkAMDPropertyPage;
  return S_OK;
}

// Builds the parameter store in layers: the codec's registered parameters, then the loaded
// defaults, then the user's settings, and last the adapter, size and format of the connection.
// Later layers overwrite earlier ones, so the order matters. It needs an m_format filled by
// CheckMediaType and expects no worker thread to be running.
HRESULT CGpuEncFilter::InitializeVCEEncoder() {
  const bool hevc = m_setting.codec != 0;
  m_params.Clear();
  if (hevc)
    amf::RegisterEncoderParamsHEVC(&m_params);
  else
    amf::RegisterEncoderParamsAVC(&m_params);
  const InputFormat& f = m_input->m_format;
  if (LoadEncoderDefaults(hevc ? 1 : 0, &m_params) != 1 ||
      SettingsToParams(m_setting, f.width, f.height, &m_params) != 0) {
    Trace("[CGpuEncFilter][InitializeVCEEncoder] Encode Setting 2 StrParam Fail");
    return E_FAIL;
  }
  m_params.SetParamAsString(L"adapterID", std::to_wstring(m_setting.adapterId));
  m_params.SetParamAsString(L"height", std::to_wstring(f.height));
  m_params.SetParamAsString(L"width", std::to_wstring(f.width));
  m_params.SetParam(L"HevcFrameSize", amf::AMFVariant::Size(f.width, f.height));
  m_params.SetParamAsString(L"format", f.name);
  std::shared_ptr<CVCEEncoder> encoder(new (std::nothrow) CVCEEncoder(f.width, f.height, m_osVersion));
  if (!encoder) {
    Trace("[CGpuEncFilter][InitializeVCEEncoder] new m_pEncoderPtr fail");
    return E_FAIL;
  }
  {
    CAutoLock lock(&m_stateLock);
    m_pEncoderPtr = encoder;
  }
  int32_t res;
  if (hevc) {
    res = encoder->Init(&m_params, AMF_VIDEO_ENCODER_HEVC, f.initFormat);
    if (m_setting.bitDepth == 2) {
      const HdrSetting hdr = m_setting.hdr;
      encoder->SetHdrMetadata(&hdr);
    }
  } else {
    res = encoder->Init(&m_params, AMF_VIDEO_ENCODER_VCE_AVC, f.initFormat);
  }
  if (res != 0) {
    Trace("[CGpuEncFilter][InitializeVCEEncoder] m_pEncoderPtr init fail");
    encoder->Terminate();
    return E_FAIL;
  }
  return S_OK;
}

// Swapping the pointer out under m_stateLock means other threads find either the encoder or null.
// The teardown itself runs outside the lock, on the local reference. A second call finds null and
// returns.
void CGpuEncFilter::ReleaseEncoder() {
  std::shared_ptr<CVCEEncoder> encoder;
  {
    CAutoLock lock(&m_stateLock);
    encoder.swap(m_pEncoderPtr);
  }
  if (!encoder) return;
  encoder->ClearQueues(true, true);
  encoder->Terminate();
}

HRESULT CGpuEncFilter::StartEncoding() {
  // m_abort is still set after a Stop; left so, EncodeBatch would discard its frames and the waits
  // in ReceiveSample would end at once.
  m_abort.Reset();
  if (FAILED(InitializeVCEEncoder())) {
    Trace("[CGpuEncFilter][Run]Initialize VCE Encoder Fail");
    ReleaseEncoder();
    return E_FAIL;
  }
  {
    CAutoLock state(&m_stateLock);
    // Cleared only after the encoder exists, because ReceiveSample turns samples away while this
    // is set.
    m_stopping = false;
  }
  return StartThreads();
}

// Pausing from stopped starts the encoder already: a source delivers from
// the pause on, and what it sends before the run is encoded, not dropped.
STDMETHODIMP CGpuEncFilter::Pause() {
  if (m_State == State_Stopped && m_input->IsConnected()) {
    CAutoLock lock(&m_receiveLock);
    // A joinable encode thread means that encoding has already been started, so no second encoder
    // is made. If the start fails, the base class isn't called and the filter stays stopped.
    if (!m_encodeThread.Joinable()) {
      const HRESULT hr = StartEncoding();
      if (FAILED(hr)) return hr;
    }
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CGpuEncFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CBaseFilter::Run(start);
  // After a Pause that started the encoder the thread is joinable, and only the state changes
  // here.
  if (FAILED(hr) || m_encodeThread.Joinable()) return hr;
  return StartEncoding();
}

STDMETHODIMP CGpuEncFilter::Stop() {
  // Wakes a Receive that waits for output or room before taking its lock.
  m_abort.Set();
  {
    CAutoLock state(&m_stateLock);
    m_stopping = true;
    // Set under the same lock as m_stopping. ReceiveSample resets this event only after checking
    // m_stopping under the lock, so the wake-up can't be undone.
    m_outputProduced.Set();
  }
  CAutoLock lock(&m_receiveLock);
  StopThreads();
  ReleaseEncoder();
  const HRESULT hr = CBaseFilter::Stop();
  FreeQueues();
  return hr;
}

// ---------------------------------------------------------------------------
// Threads

HRESULT CGpuEncFilter::StartThreads() {
  if (m_encodeThread.Joinable()) return S_FALSE;
  m_encodeData.Reset();
  m_deliverData.Reset();
  m_outputProduced.Set();
  auto loop = [this](CWorkerThread* self, HANDLE data, void (CGpuEncFilter::*step)(HANDLE)) {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (self->WaitOn(data, 1000)) {
      // WaitOn may come back without the event being signalled, so the event is tested again
      // before a step runs.
      if (WaitForSingleObject(data, 0) != WAIT_OBJECT_0) continue;
      // Reset before the step, not after: an item queued while the step runs sets the event again
      // and gets another pass. Resetting afterwards could lose that signal and leave the item
      // lying.
      ResetEvent(data);
      (this->*step)(self->StopEvent());
    }
    // S_FALSE from CoInitializeEx also counts as success and needs its matching CoUninitialize;
    // only a failure must not be balanced.
    if (SUCCEEDED(co)) CoUninitialize();
  };
  if (!m_deliverThread.Start([=, this] { loop(&m_deliverThread, m_deliverData, &CGpuEncFilter::DeliverBatch); }))
    return E_FAIL;
  if (!m_encodeThread.Start([=, this] { loop(&m_encodeThread, m_encodeData, &CGpuEncFilter::EncodeBatch); })) {
    StopThreads();
    return E_FAIL;
  }
  const bool fetch = m_fetchThread.Start([this] {
    const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!m_fetchThread.StopRequested())
      if (!FetchStep() && !m_fetchThread.Sleep(1)) break;
    if (SUCCEEDED(co)) CoUninitialize();
  });
  if (!fetch) {
    StopThreads();
    return E_FAIL;
  }
  return S_OK;
}

void CGpuEncFilter::StopThreads() {
  {
    CAutoLock state(&m_stateLock);
    m_stopping = true;
    m_outputProduced.Set();
  }
  m_encodeThread.Stop();
  m_deliverThread.Stop();
  m_fetchThread.Stop();
}

// A set pool says that the block came from GetFreeMemory and must return there; otherwise it came
// from new[] or is null, and delete[] accepts null.
void CGpuEncFilter::FreeOutput(OutputItem& item) {
  if (item.pool)
    item.pool->Release(item.data);
  else
    delete[] item.data;
  item.data = nullptr;
}

void CGpuEncFilter::FreeQueues() {
  // Both queues are emptied by a swap under their locks, and the releases follow outside them, so
  // neither ReceiveSample nor FetchStep is held up by the freeing.
  std::vector<InputItem> in;
  std::vector<OutputItem> out;
  {
    CAutoLock lock(&m_inputLock);
    in.swap(m_inputQueue);
  }
  {
    CAutoLock lock(&m_outputLock);
    out.swap(m_outputQueue);
  }
  for (InputItem& i : in) i.sample->Release();
  for (OutputItem& o : out) FreeOutput(o);
}

void CGpuEncFilter::EncodeBatch(HANDLE stop) {
  // The encode thread and EndOfStreamDrain both run this step. Holding the lock over the whole
  // batch keeps a second caller from overtaking frames already taken from the queue.
  CAutoLock order(&m_encodeStep);
  std::vector<InputItem> items;
  {
    CAutoLock lock(&m_inputLock);
    items.swap(m_inputQueue);
  }
  // Wakes a ReceiveSample that waits for room, as the queue is now empty.
  m_inputTaken.Set();
  std::shared_ptr<CVCEEncoder> encoder;
  {
    CAutoLock state(&m_stateLock);
    encoder = m_pEncoderPtr;
  }
  const int32_t conversion = m_input->m_format.conversion;
  bool stopped = false;
  for (InputItem& item : items) {
    // The stop handle may be null, and Windows fails a wait on a null handle, so the count leaves
    // it out in that case.
    HANDLE waits[2] = {m_abort, stop};
    if (!stopped && WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, 0) != WAIT_TIMEOUT) stopped = true;
    if (!stopped && encoder) {
      // Waiting mode: the frame waits for room in the wrapper.
      while (m_setting.dropWhenFull == 0 && !encoder->HasInputRoom())
        if (WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, 1) != WAIT_TIMEOUT) {
          stopped = true;
          break;
        }
      if (!stopped && encoder->SetInData(item.time, item.data, item.length, conversion) != 0)
        InterlockedIncrement(&m_undelivered);
    }
    // Runs for each item, including those skipped after a stop: this is the reference taken in
    // ReceiveSample, and it kept item.data valid until here.
    item.sample->Release();
  }
}

bool CGpuEncFilter::FetchStep() {
  // Keeps the peeked size and the following GetOutput on the same frame when the fetch thread and
  // EndOfStreamDrain both call this step.
  CAutoLock order(&m_fetchStep);
  std::shared_ptr<CVCEEncoder> encoder;
  {
    CAutoLock state(&m_stateLock);
    encoder = m_pEncoderPtr;
  }
  if (!encoder) return false;
  bool any = false;
  for (;;) {
    const int64_t size = encoder->PeekOutputSize();
    if (size <= 0) return any;
    OutputItem item;
    if (size_t(size) <= m_imageSize) {
      // Pool blocks are requested at the fixed size m_imageSize, whatever the frame needs. Larger
      // frames, or a pool that can't supply a block, fall through to the heap below.
      if (SUCCEEDED(m_pool.GetFreeMemory(&item.data, m_imageSize))) item.pool = &m_pool;
    }
    if (!item.data) {
      Trace("no mem mgr");
      item.data = new (std::nothrow) BYTE[size_t(size)];
    }
    int64_t length = 0;
    if (!item.data || encoder->GetOutput(&item.time, item.data, &length) != 0) {
      FreeOutput(item);
      return any;
    }
    item.length = size_t(length);
    item.sync = IsSyncPoint(item.data, item.length, m_setting.codec != 0);
    {
      CAutoLock lock(&m_outputLock);
      m_outputQueue.push_back(item);
    }
    // Signalled after the push, so the deliver thread finds the item when it wakes. The first
    // event releases a ReceiveSample that waits on a full encoder.
    m_outputProduced.Set();
    m_deliverData.Set();
    any = true;
  }
}

void CGpuEncFilter::DeliverBatch(HANDLE stop) {
  // Held over the whole batch so that EndOfStreamDrain waits for a delivery in progress instead of
  // sending later frames ahead of it.
  CAutoLock order(&m_deliverStep);
  std::vector<OutputItem> items;
  {
    CAutoLock lock(&m_outputLock);
    items.swap(m_outputQueue);
  }
  bool stopped = false;
  for (OutputItem& item : items) {
    if (!stopped && stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) stopped = true;
    IMediaSample* sample = nullptr;
    if (!stopped && SUCCEEDED(m_output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) && sample) {
      BYTE* dst = nullptr;
      // The buffer size was agreed at connection. A larger access unit is counted and dropped
      // whole, since a cut one couldn't be decoded.
      if (size_t(sample->GetSize()) >= item.length && SUCCEEDED(sample->GetPointer(&dst))) {
        std::memcpy(dst, item.data, item.length);
        // The sample gets a nominal duration of one 100 ns unit; its start is the time that came
        // out of the encoder with the frame.
        REFERENCE_TIME t0 = item.time, t1 = item.time + 1;
        sample->SetTime(&t0, &t1);
        sample->SetActualDataLength(LONG(item.length));
        sample->SetSyncPoint(item.sync ? TRUE : FALSE);
        Trace("[CGpuEncFilter][DeliverData] +");
        m_output->Deliver(sample);
        Trace("[CGpuEncFilter][DeliverData] -");
      } else {
        InterlockedIncrement(&m_undelivered);
      }
      sample->Release();
    }
    // Reached for delivered, dropped and stopped items alike, which returns their pool blocks.
    FreeOutput(item);
  }
}

HRESULT CGpuEncFilter::ChangeFormat(const CMediaType& mt) {
  // The new type's layout is what the frames are read as from now on.
  if (m_input->CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The flush makes downstream filters let go of a blocked delivery, so the deliver thread can end
  // in StopThreads. Frames of the old format still on their way are discarded, not drained.
  HRESULT hr = m_output->DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  StopThreads();
  ReleaseEncoder();
  FreeQueues();
  // Updates the connection size and m_imageSize before the new encoder and its threads start.
  hr = m_input->SetMediaType(&mt);
  if (FAILED(hr)) {
    m_output->DeliverEndFlush();
    return hr;
  }
  m_abort.Reset();
  hr = InitializeVCEEncoder();
  // Called before the encoder's result is examined, so the flush begun above is closed on failure
  // too.
  const HRESULT end = m_output->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  if (FAILED(end)) return end;
  {
    CAutoLock state(&m_stateLock);
    // StopThreads set this flag; without clearing it ReceiveSample would reject the frames that
    // follow.
    m_stopping = false;
  }
  return StartThreads();
}

HRESULT CGpuEncFilter::ReceiveSample(IMediaSample* sample) {
  AM_MEDIA_TYPE* pmt = nullptr;
  // GetMediaType returns S_OK only when the sample carries a type of its own. CMediaType makes a
  // deep copy, so the original is freed at once.
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    CMediaType changed(*pmt);
    DeleteMediaType(pmt);
    if (!(changed == m_input->CurrentMediaType())) {
      CAutoLock lock(&m_receiveLock);
      const HRESULT hr = ChangeFormat(changed);
      if (FAILED(hr)) return hr;
    }
  }
  CAutoLock lock(&m_receiveLock);
  if (!m_encodeThread.Running() || !m_fetchThread.Running()) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_FALSE;
  REFERENCE_TIME t0 = 0, t1 = 0;
  // A frame without a time stamp is skipped, yet S_OK tells the source to keep sending.
  if (FAILED(sample->GetTime(&t0, &t1))) return S_OK;
  int32_t pending = 0;
  {
    CAutoLock state(&m_stateLock);
    if (m_stopping) return S_FALSE;
    if (!m_pEncoderPtr) return E_FAIL;
    pending = m_pEncoderPtr->GetPendingCount();
  }
  // Zero or a negative depth counts as 1; otherwise no frame would ever find room.
  const size_t depth = m_setting.queueDepth > 0 ? size_t(m_setting.queueDepth) : 1;
  size_t queued = 0;
  for (;;) {
    bool room;
    {
      // The output lock is taken inside the input lock. Code that needs both must keep this order
      // to avoid a deadlock.
      CAutoLock in(&m_inputLock);
      size_t out;
      {
        CAutoLock o(&m_outputLock);
        out = m_outputQueue.size();
      }
      room = m_inputQueue.size() < depth && out < kMaxOutputItems;
      if (room) {
        Trace("[CGpuEncFilter][Receive] before new");
        // Only the pointer is queued, not the pixels, so this reference must hold the buffer until
        // EncodeBatch or FreeQueues releases it.
        sample->AddRef();
        m_inputQueue.push_back({t0, data, size_t(length), sample});
        queued = m_inputQueue.size();
        Trace("[CGpuEncFilter][Receive] after new");
      }
    }
    if (room) break;
    if (m_setting.dropWhenFull) return S_OK;
    // Waiting mode: until the encode thread takes the queue or a stop.
    HANDLE waits[2] = {m_inputTaken, m_abort};
    // The 1 ms limit matters because m_inputTaken reports only the input side; room gained by a
    // delivery is noticed on the next pass. If both events are set, the lower index wins and the
    // abort is seen one pass later.
    if (WaitForMultipleObjects(2, waits, FALSE, 1) == WAIT_OBJECT_0 + 1) return S_OK;
  }
  m_encodeData.Set();
  if (pending >= kMaxPendingInWrapper) {
    // Until the next encoded frame is fetched, or the filter stops.
    HANDLE waits[2] = {m_outputProduced, m_abort};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  }
  if (queued >= 40 || pending >= kMaxPendingInWrapper) {
    CAutoLock state(&m_stateLock);
    // Arms the wait for the next call. With 20 frames pending, a first call may pass on an event
    // that is still set and then clears it; the next call blocks until FetchStep sets it again.
    if (!m_stopping) m_outputProduced.Reset();
  }
  return S_OK;
}

HRESULT CGpuEncFilter::EndOfStreamDrain() {
  {
    // Holding the lock keeps new samples out while the stages are emptied one after another on the
    // calling thread.
    CAutoLock lock(&m_receiveLock);
    std::shared_ptr<CVCEEncoder> encoder;
    {
      CAutoLock state(&m_stateLock);
      if (!m_stopping) encoder = m_pEncoderPtr;
    }
    if (encoder && m_encodeThread.Running()) {
      // Every queued frame into the wrapper, the wrapper and the component
      // drained, every frame out and delivered, in order.
      EncodeBatch(m_encodeThread.StopEvent());
      // The later steps depend on this result, so after an unsuccessful drain nothing more is
      // fetched or delivered here.
      if (encoder->Drain(m_abort)) {
        FetchStep();
        DeliverBatch(m_deliverThread.StopEvent());
      }
    }
  }
  // Sent even when there was no encoder to drain, and after the lock is released, so Stop isn't
  // held up by the downstream call.
  return m_output->DeliverEndOfStream();
}

}  // namespace velkamdvce
