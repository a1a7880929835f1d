/*
 * Runs a DirectShow encoder filter: its pins, its start and stop, and the two worker threads
 * between them. Run, or Pause from stopped, goes through StartEncoding, which settles codec and
 * format, creates the encoder and starts the threads; a non-null m_encodeThread then marks the
 * filter as encoding. Frames pass from ReceiveSample through EncodeData and MoveFinished to
 * DeliverStep, with a short lock on each queue and a step lock on each stage to keep order.
 * Teardown sets m_abort, joins the threads and only then frees the encoder they use.
 */
#include "gpu_enc_filter.h"

#include <cstring>
#include <new>
#include <vector>

#include "dvdmedia.h"

namespace VelkNVH264Enc {

namespace {

// A frame that arrives while 50 raw frames or 100 finished units are waiting is dropped by
// ReceiveSample, which bounds memory when encoding or downstream is slow.
constexpr size_t kMaxInputRecords = 50;
constexpr size_t kMaxDeliverRecords = 100;
constexpr DWORD kWorkerWait = 1000;

bool AcceptedSubtype(const GUID& s) {
  return s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_P010 || s == MEDIASUBTYPE_P210 || s == MEDIASUBTYPE_ARGB32 ||
         s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_NV12;
}

// The bitmap header and frame time of a VideoInfo or VideoInfo2 type; null
// for other formats.
const BITMAPINFOHEADER* HeaderOf(const CMediaType& mt, REFERENCE_TIME* avg) {
  // The length is checked before the cast, since a format block may be shorter than its GUID
  // promises.
  if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    if (avg) *avg = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  if (*mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
    if (avg) *avg = vih->AvgTimePerFrame;
    return &vih->bmiHeader;
  }
  return nullptr;
}

// Formats of ReveiveVideoStream by index.
const GUID* const kPushFormats[] = {&MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_RGB24,
                                    &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_P010, &MEDIASUBTYPE_P210};

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CVideoEncInputPin::CVideoEncInputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Video In"), filter, lock, phr, u"Video In"), m_filter(filter) {}

HRESULT CVideoEncInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt || *pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = HeaderOf(*pmt, nullptr);
  if (!bih || !AcceptedSubtype(*pmt->Subtype())) return VFW_E_TYPE_NOT_ACCEPTED;
  // The height is negative for top-down bitmaps, so its size is compared: 1920 x -1080 passes,
  // 1921 x 1080 does not.
  const LONG h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  if ((bih->biWidth & 1) || (h & 1)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoEncInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // ChangeMediaType calls this method without CheckMediaType, so the type is tested again before
  // the filter takes its size. IYUV and YV12 pass here although CheckMediaType refuses them.
  if (*pmt->Type() != MEDIATYPE_Video || !HeaderOf(*pmt, nullptr)) return VFW_E_TYPE_NOT_ACCEPTED;
  const GUID& s = *pmt->Subtype();
  if (!AcceptedSubtype(s) && s != MEDIASUBTYPE_IYUV && s != MEDIASUBTYPE_YV12) return VFW_E_TYPE_NOT_ACCEPTED;
  m_filter->TakeInputType(*pmt);
  return S_OK;
}

STDMETHODIMP CVideoEncInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (FAILED(hr)) return hr;
  return m_filter->ReceiveSample(sample);
}

// Drains the encoder on the caller's thread, so the last units go downstream before this returns.
STDMETHODIMP CVideoEncInputPin::EndOfStream() {
  m_filter->DeliverAll();
  return S_OK;
}

STDMETHODIMP CVideoEncInputPin::BeginFlush() {
  m_filter->FreeVideoData();
  return m_filter->m_output->DeliverBeginFlush();
}

STDMETHODIMP CVideoEncInputPin::EndFlush() { return m_filter->m_output->DeliverEndFlush(); }

CVideoEncOutputPin::CVideoEncOutputPin(CGpuEncFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Video Out"), filter, lock, phr, u"Video Out"), m_filter(filter) {}

HRESULT CVideoEncOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  // Uses the codec after fallback, not the raw setting, so the type agreed at connection matches
  // the stream StartEncoding will produce.
  pmt->SetSubtype(m_filter->EffectiveCodec() == kCodecHEVC ? &MEDIASUBTYPE_HEVC : &MEDIASUBTYPE_H264);
  return S_OK;
}

HRESULT CVideoEncOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  const GUID& want = m_filter->EffectiveCodec() == kCodecHEVC ? MEDIASUBTYPE_HEVC : MEDIASUBTYPE_H264;
  return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == want ? S_OK : E_FAIL;
}

HRESULT CVideoEncOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  // Room for the largest access unit: w x h x 2, or the encoder's whole
  // bitstream buffer with its delimiter, whichever is more.
  const LONG picture = LONG(m_filter->m_width) * m_filter->m_height * 2;
  // A 1920 x 1080 picture counts as 4,147,200 bytes; the encoder's limit takes over for small
  // pictures, where a unit could outgrow that estimate.
  const LONG unit = LONG(CNvEncoderH264::kBitstreamSize) + 6;
  props->cBuffers = 1;
  props->cbBuffer = picture > unit ? picture : unit;
  if (props->cbAlign < 1) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = alloc->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than was asked, so the actual figures decide.
  return actual.cbBuffer < props->cbBuffer || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CGpuEncFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  return velk::CreateFilterInstance<CGpuEncFilter>(unk, phr);
}

CGpuEncFilter::CGpuEncFilter(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter(NAME("NVENC encoder"), unk, &m_objectLock, CLSID_VelkNVEncoder) {
  m_input = new (std::nothrow) CVideoEncInputPin(this, &m_objectLock, phr);
  m_output = new (std::nothrow) CVideoEncOutputPin(this, &m_objectLock, phr);
  if (!m_input || !m_output) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // The defaults come first because RunProbe opens the encoder with m_EncodeSetting.
  SetAllDefaults();
  RunProbe();
}

CGpuEncFilter::~CGpuEncFilter() {
  // The order matters: the abort ends waits on the runtime so the threads can be joined, the
  // threads are gone before the encoder they call, and the pins go last because both worker steps
  // use them.
  m_abort.Set();
  StopThreads();
  DestroyEncoder();
  FreeVideoData();
  delete m_input;
  delete m_output;
}

STDMETHODIMP CGpuEncFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // INVGPUCheck and INVGPUCheckEx are not listed among the class's bases; the casts reach them
  // through an interface that derives from them.
  if (riid == IID_INVGPUCheck) return GetInterface(static_cast<INVGPUCheck*>(this), ppv);
  if (riid == IID_IVelkH264EncoderConfig) return GetInterface(static_cast<IVelkH264EncoderConfig*>(this), ppv);
  if (riid == IID_INVGPUCheckEx) return GetInterface(static_cast<INVGPUCheckEx*>(this), ppv);
  if (riid == IID_INVGPUCapsCheck) return GetInterface(static_cast<INVGPUCapsCheck*>(this), ppv);
  if (riid == IID_IHdrSetting) return GetInterface(static_cast<IHdrSetting*>(this), ppv);
  if (riid == IID_IVelkReceiveVideo) return GetInterface(static_cast<IVelkReceiveVideo*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CGpuEncFilter::GetPin(int n) {
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  return nullptr;
}

STDMETHODIMP CGpuEncFilter::GetState(DWORD, FILTER_STATE* state) {
  CheckPointer(state, E_POINTER);
  *state = m_State;
  // Tells the graph that no sample will be cued while paused, so it does not wait for one to
  // finish the pause.
  return m_State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CGpuEncFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // Zeroed first, so a failed allocation leaves an empty list. On success the caller frees pElems
  // with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 2;
  pages->pElems[0] = CLSID_VelkNVH264PropertyPage;
  pages->pElems[1] = CLSID_VelkNVHdrPropertyPage;
  return S_OK;
}

GUID CGpuEncFilter::InputSubtype() {
  CMediaType mt;
  if (!m_input->IsConnected() || FAILED(m_input->ConnectionMediaType(&mt))) return GUID_NULL;
  return *mt.Subtype();
}

// Foretells the codec fallback of StartEncoding without changing the setting: HEVC on a GPU with
// only H.264 answers H.264. Keep the two in step, or the output type and the stream will differ.
int32_t CGpuEncFilter::EffectiveCodec() {
  if (m_EncodeSetting.codec == kCodecHEVC && !m_bSupportHEVC && m_bSupportH264) return kCodecH264;
  return m_EncodeSetting.codec;
}

// Copies size and frame time into the encoder settings; the height keeps its sign. m_imageSize
// also decides in MoveFinished whether a unit fits a pool block.
void CGpuEncFilter::TakeInputType(const CMediaType& mt) {
  REFERENCE_TIME avg = 0;
  const BITMAPINFOHEADER* bih = HeaderOf(mt, &avg);
  if (!bih) return;
  m_width = bih->biWidth;
  m_height = bih->biHeight;
  m_imageSize = bih->biSizeImage;
  m_EncodeSetting.width = m_width;
  m_EncodeSetting.height = m_height;
  // Without a frame time the keys' frame rate stays.
  if (avg > 0) {
    m_avgTimePerFrame = avg;
    m_EncodeSetting.fp100s = Fp100sOf(avg);
  }
}

HRESULT CGpuEncFilter::InitializeEncoder() {
  const GUID subtype = InputSubtype();
  // 8-bit RGB input replaces the NV12 format that the bit depth key stored. At depth 10 the stored
  // format stays and must pass the layout check below.
  if (m_input->IsConnected() && m_bitDepth == 8 &&
      (subtype == MEDIASUBTYPE_ARGB32 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB24))
    m_EncodeSetting.inputFormat = NV_ENC_BUFFER_FORMAT_ARGB;
  // A subtype with no layout for the input format would encode nothing.
  if (m_input->IsConnected() && !HasLayout(subtype, m_EncodeSetting.inputFormat)) return E_FAIL;
  // m_abort is a manual-reset event that Stop and ChangeMediaType leave set; unless it is cleared,
  // the new encoder's waits would end at once.
  m_abort.Reset();
  return m_encoder.Create(m_EncodeSetting);
}

void CGpuEncFilter::DestroyEncoder() { m_encoder.FreeEncoder(); }

// Codec and format fallbacks, the encoder and the threads; under the
// filter lock.
HRESULT CGpuEncFilter::StartEncoding() {
  const NVGPUCaps* caps = &m_nvcCapH264;
  if (m_EncodeSetting.codec == kCodecHEVC) {
    caps = &m_nvcCapHEVC;
    if (!m_bSupportHEVC && m_bSupportH264) {
      m_EncodeSetting.codec = kCodecH264;
      m_EncodeSetting.inputFormat = NV_ENC_BUFFER_FORMAT_NV12;
    }
  } else if (!m_bSupportH264) {
    return E_FAIL;
  }
  // The probe stores 3 for a codec with 10-bit encoding and 1 without, and the field is 0 if the
  // probe failed; below 2, 10-bit input falls back to NV12.
  if (caps->dwHWSupportBitEncode < 2 && m_EncodeSetting.inputFormat == NV_ENC_BUFFER_FORMAT_YUV420_10BIT)
    m_EncodeSetting.inputFormat = NV_ENC_BUFFER_FORMAT_NV12;
  const GUID subtype = InputSubtype();
  if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB24) {
    m_EncodeSetting.profileGuid = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
  } else if (subtype == MEDIASUBTYPE_ARGB32) {
    // Only the three H.264 profiles give way to automatic choice here; another profile, such as an
    // HEVC one, is kept for ARGB32.
    const GUID& p = m_EncodeSetting.profileGuid;
    if (p == NV_ENC_H264_PROFILE_BASELINE_GUID || p == NV_ENC_H264_PROFILE_MAIN_GUID ||
        p == NV_ENC_H264_PROFILE_HIGH_GUID)
      m_EncodeSetting.profileGuid = NV_ENC_CODEC_PROFILE_AUTOSELECT_GUID;
  }
  HRESULT hr = InitializeEncoder();
  // GPUCheck tests for H.264, so an HEVC encode needs H.264 support as well.
  if (SUCCEEDED(hr)) hr = GPUCheck(0);
  if (SUCCEEDED(hr)) hr = StartThreads();
  if (FAILED(hr)) {
    // Undoes a partial start, leaving m_encodeThread null so that a later Run or Pause can try
    // again.
    m_abort.Set();
    StopThreads();
    DestroyEncoder();
  }
  return hr;
}

STDMETHODIMP CGpuEncFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_filterLock);
  // After a Pause that started the encoder the threads already run, and a second start is skipped.
  HRESULT hr = m_encodeThread ? S_OK : StartEncoding();
  if (SUCCEEDED(hr)) hr = CBaseFilter::Run(start);
  if (FAILED(hr)) {
    m_abort.Set();
    StopThreads();
    DestroyEncoder();
  }
  return hr;
}

// Pausing from stopped starts the encoder already, so that what a source
// sends before the run is encoded, not dropped.
STDMETHODIMP CGpuEncFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped && !m_encodeThread && m_input->IsConnected()) {
    const HRESULT hr = StartEncoding();
    // Returns before the base class changes state, so a failed start leaves the filter stopped.
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CGpuEncFilter::Stop() {
  // Ends any wait on the runtime first, so the threads and a pushed frame
  // give the locks back.
  m_abort.Set();
  CAutoLock lock(&m_filterLock);
  // The base class makes the pins inactive, which decommits the output allocator and wakes a
  // deliver thread blocked in GetDeliveryBuffer. StopThreads could otherwise wait for it without
  // end.
  const HRESULT hr = CBaseFilter::Stop();
  StopThreads();
  DestroyEncoder();
  FreeVideoData();
  return hr;
}

// ---------------------------------------------------------------------------
// Threads

HRESULT CGpuEncFilter::StartThreads() {
  if (m_encodeThread) return S_FALSE;
  auto encode = std::make_unique<WorkerThread>(this, true);
  auto deliver = std::make_unique<WorkerThread>(this, false);
  // The deliver thread exists first because EncodeData signals it.
  if (!deliver->Create()) return E_FAIL;
  m_deliverThread = std::move(deliver);
  if (!encode->Create()) {
    StopThreads();
    return E_FAIL;
  }
  // Stored last: the other methods take this pointer as the sign that encoding runs, and until it
  // is set they cannot signal the thread's work event.
  m_encodeThread = std::move(encode);
  return S_OK;
}

void CGpuEncFilter::StopThreads() {
  // The encode thread is joined first, since it still signals the deliver thread. Neither
  // EncodeData nor DeliverStep takes m_filterLock, so callers may hold it during the join.
  for (std::unique_ptr<WorkerThread>* t : {&m_encodeThread, &m_deliverThread}) {
    if (!*t) continue;
    (*t)->stop.Set();
    (*t)->Close();
    t->reset();
  }
}

DWORD CGpuEncFilter::WorkerThread::ThreadProc() {
  const HRESULT co = CoInitializeHelper();
  // When both events are set the wait reports the lowest index, so stop comes before work.
  HANDLE waits[2] = {stop, work};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, kWorkerWait);
    if (r == WAIT_TIMEOUT) continue;
    if (r != WAIT_OBJECT_0 + 1) break;
    // Cleared before the step, not after, so that a signal raised while the step runs causes
    // another pass instead of being lost.
    work.Reset();
    if (m_encode ? m_filter->EncodeData() : m_filter->DeliverStep(stop)) break;
  }
  if (SUCCEEDED(co)) CoUninitialize();
  return 0;
}

// A null pool means that MoveFinished took the data from the heap with new[]. VideoRecord has no
// destructor, so each record taken off a queue must come through here.
void CGpuEncFilter::FreeRecord(VideoRecord& r) {
  if (r.pool)
    r.pool->Release(r.data);
  else
    delete[] r.data;
  r.data = nullptr;
}

void CGpuEncFilter::MoveFinished() {
  for (;;) {
    const size_t size = m_encoder.FirstRecordSize();
    if (size == 0) return;
    VideoRecord out;
    // With an image size of 3,110,400 bytes, a unit of 90,000 takes a pool block and a larger one
    // than the image goes to the heap. An image size of 0 sends every unit to the heap.
    if (size <= m_imageSize) {
      if (FAILED(m_outputPool.GetFreeMemory(&out.data, m_imageSize))) return;
      out.pool = &m_outputPool;
    } else {
      out.data = new (std::nothrow) BYTE[size];
      if (!out.data) return;
    }
    BitstreamRecord record;
    // Memory is found before the unit is popped, so a failed allocation leaves it in the encoder
    // for a later pass. Both callers hold m_encodeStepLock, which keeps the size read above true
    // for this unit.
    if (!m_encoder.PopFirst(&record)) {
      FreeRecord(out);
      return;
    }
    std::memcpy(out.data, record.data.data(), record.data.size());
    out.length = record.data.size();
    out.time = record.time;
    out.flags = record.idr ? 1 : 0;
    CAutoLock lock(&m_deliverLock);
    m_deliverQueue.push_back(out);
  }
}

bool CGpuEncFilter::EncodeData() {
  // The encode thread and DeliverAll both run this step. Locking before the queue is emptied makes
  // the second wait until the first batch is encoded, which keeps frames in order.
  CAutoLock order(&m_encodeStepLock);
  std::deque<VideoRecord> records;
  {
    CAutoLock lock(&m_inputLock);
    // Takes the whole queue at once, so ReceiveSample is not held up while frames are encoded.
    records.swap(m_inputQueue);
  }
  bool stopped = false;
  const GUID subtype = InputSubtype();
  for (VideoRecord& r : records) {
    // After a stop the remaining frames are only freed, not encoded.
    if (!stopped && m_encodeThread && m_encodeThread->stop.Check()) stopped = true;
    if (!stopped) m_encoder.EncodeOneFrame(r.time, r.data, r.length, subtype, m_flip != 0);
    FreeRecord(r);
  }
  // Runs even when no frame was queued, because ReveiveVideoStream encodes directly and wakes this
  // thread just to collect the output.
  MoveFinished();
  if (m_deliverThread) m_deliverThread->work.Set();
  return stopped;
}

bool CGpuEncFilter::DeliverStep(HANDLE stop) {
  CAutoLock order(&m_deliverStepLock);
  std::deque<VideoRecord> records;
  {
    CAutoLock lock(&m_deliverLock);
    records.swap(m_deliverQueue);
  }
  bool stopped = false;
  for (VideoRecord& r : records) {
    // DeliverAll passes a null stop, so at the end of the stream nothing is skipped.
    if (!stopped && stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) stopped = true;
    if (!stopped) {
      IMediaSample* sample = nullptr;
      if (SUCCEEDED(m_output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
        if (size_t(sample->GetSize()) >= r.length) {
          BYTE* dst = nullptr;
          sample->GetPointer(&dst);
          std::memcpy(dst, r.data, r.length);
          // The unit takes the start time of its record and lasts one 100 ns tick: a start of
          // 333333 gives an end of 333334.
          REFERENCE_TIME t0 = r.time, t1 = r.time + 1;
          sample->SetTime(&t0, &t1);
          sample->SetActualDataLength(LONG(r.length));
          sample->SetSyncPoint(r.flags & 1 ? TRUE : FALSE);
          m_output->Deliver(sample);
        } else {
          InterlockedIncrement(&m_undelivered);
          OutputDebugStringA("[CGpuEncFilter][Deliver] an access unit larger than the delivery buffer\n");
        }
        sample->Release();
      }
    }
    FreeRecord(r);
  }
  return stopped;
}

HRESULT CGpuEncFilter::ReceiveSample(IMediaSample* sample) {
  AM_MEDIA_TYPE* mt = nullptr;
  // S_OK means the sample carries a new type, which the caller owns and must delete. The switch
  // finishes before this sample's data is read, so the data goes to an encoder set up for it.
  if (sample->GetMediaType(&mt) == S_OK && mt) {
    CMediaType changed(*mt);
    if (!(changed == m_input->CurrentMediaType())) ChangeMediaType(&changed);
    DeleteMediaType(mt);
  }
  CAutoLock lock(&m_filterLock);
  // Without a running encoder the sample is dropped but reported as accepted, so the source
  // carries on.
  if (!m_encodeThread) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length < 1) return S_FALSE;
  REFERENCE_TIME t0 = 0, t1 = 0;
  if (FAILED(sample->GetTime(&t0, &t1))) return S_OK;
  {
    CAutoLock q(&m_inputLock);
    size_t delivering;
    {
      // Taken inside m_inputLock, the same order as in FreeVideoData; reversing it in one place
      // could deadlock.
      CAutoLock d(&m_deliverLock);
      delivering = m_deliverQueue.size();
    }
    VideoRecord r;
    if (m_inputQueue.size() < kMaxInputRecords && delivering < kMaxDeliverRecords &&
        SUCCEEDED(m_inputPool.GetFreeMemory(&r.data, size_t(length)))) {
      std::memcpy(r.data, data, size_t(length));
      r.length = size_t(length);
      r.time = t0;
      r.pool = &m_inputPool;
      m_inputQueue.push_back(r);
    }
  }
  m_encodeThread->work.Set();
  return S_OK;
}

HRESULT CGpuEncFilter::DeliverAll() {
  {
    // Every frame received goes to the encoder first, in order: the encode
    // thread finishes the frames it has taken, then this thread takes the
    // rest.
    CAutoLock lock(&m_filterLock);
    if (m_encodeThread) EncodeData();
    CAutoLock order(&m_encodeStepLock);
    m_encoder.PushEncoderBuffer();
    // Collects what the encoder finished in the call above, so that the last delivery includes it.
    MoveFinished();
  }
  // Runs outside m_filterLock, so a blocked downstream filter does not keep others from that lock.
  // The step lock waits for the deliver thread's current batch, so the end of stream follows the
  // last unit.
  DeliverStep(nullptr);
  return m_output->DeliverEndOfStream();
}

HRESULT CGpuEncFilter::ChangeMediaType(const CMediaType* mt) {
  CAutoLock lock(&m_filterLock);
  CMediaType copy(*mt);
  HRESULT hr = m_output->DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  m_abort.Set();
  StopThreads();
  DestroyEncoder();
  FreeVideoData();
  hr = m_input->SetMediaType(&copy);
  // Calls InitializeEncoder, not StartEncoding, so the codec and profile picked at the start stay.
  // It also clears the abort set above.
  if (SUCCEEDED(hr)) hr = InitializeEncoder();
  // The flush is closed on failure too, or downstream would keep refusing samples. No threads run
  // afterwards, so ReceiveSample drops what follows.
  if (FAILED(hr)) {
    m_output->DeliverEndFlush();
    return hr;
  }
  hr = m_output->DeliverEndFlush();
  if (SUCCEEDED(hr)) hr = StartThreads();
  return hr;
}

void CGpuEncFilter::FreeVideoData() {
  CAutoLock q(&m_inputLock);
  for (VideoRecord& r : m_inputQueue) FreeRecord(r);
  m_inputQueue.clear();
  CAutoLock d(&m_deliverLock);
  for (VideoRecord& r : m_deliverQueue) FreeRecord(r);
  m_deliverQueue.clear();
}

STDMETHODIMP CGpuEncFilter::SetRgbFlipMode(int mode) {
  // Only the low byte counts, so 256 stores 0 and means no flip.
  m_flip = BYTE(mode & 0xFF);
  return S_OK;
}

STDMETHODIMP CGpuEncFilter::ReveiveVideoStream(unsigned format, int length, LONGLONG time, const BYTE* data) {
  if (length <= 0) return S_FALSE;
  CAutoLock lock(&m_filterLock);
  if (!m_encodeThread) return S_OK;
  // The range check must come before the table lookup. The index has to name the connected
  // subtype: 1 is accepted only on an NV12 connection, and RGB32 has no index.
  if (format >= sizeof kPushFormats / sizeof kPushFormats[0]) return E_FAIL;
  const GUID subtype = InputSubtype();
  if (subtype != *kPushFormats[format]) return E_FAIL;
  // Encodes on the caller's thread, past the input queue and its limit of 50.
  m_encoder.EncodeOneFrame(time, data, size_t(length), subtype, m_flip != 0);
  m_encodeThread->work.Set();
  return S_OK;
}

}  // namespace VelkNVH264Enc
