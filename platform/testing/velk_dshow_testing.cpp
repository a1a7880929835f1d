/*
 * Supplies small DirectShow filters and a clock whose behaviour a test sets up and then inspects:
 * a source that plays prepared samples, a sink and a renderer that record what arrives, an
 * in-place filter with a hook, a reader over a byte vector, a parser that pulls from such a
 * reader, and a clock moved by hand. Streaming threads write the sample records while the test's
 * thread reads them, so these sit behind a std::mutex separate from the base classes' filter lock.
 * The waiting calls sleep on a condition variable that the writers signal.
 */
#include "velk_dshow_testing.h"

#include <chrono>
#include <cstring>
#include <new>

namespace velk::dstest {

CMediaType MakeType(const GUID& major, const GUID& subtype) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  return mt;
}

// The predicate is tested before the deadline, so it runs at least once even with a time-out of 0.
// It is polled about every millisecond on the calling thread and must do its own locking.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

namespace {

// `accept`'s non-null GUIDs must match.
HRESULT accept_partial(const CMediaType& accept, const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // GUID_NULL fields in `accept` act as wildcards, and the format block is compared only when
  // `accept` names a format type. S_FALSE is a refusal: the pin base classes take only S_OK as
  // acceptance.
  return pmt->MatchesPartial(&accept) ? S_OK : S_FALSE;
}

// Raises the request to the minimum and keeps larger wishes: 1 buffer of 100,000 bytes with a
// minimum of 3 of 65,536 becomes 3 of 100,000. The pins call it from DecideBufferSize, while the
// allocator is being negotiated.
HRESULT size_allocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps, LONG cBuffers, LONG cbBuffer) {
  if (pProps->cBuffers < cBuffers) pProps->cBuffers = cBuffers;
  if (pProps->cbBuffer < cbBuffer) pProps->cbBuffer = cbBuffer;
  if (pProps->cbAlign < 1) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the result is compared as
  // well.
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_FAIL;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// ScriptedSource

// Seeking on the scripted source's pin: records each new start.
class ScriptedSeeking : public CSourceSeeking {
 public:
  ScriptedSeeking(LPUNKNOWN pOwner, CCritSec* pLock) : CSourceSeeking(NAME("Scripted seeking"), pOwner, NULL, pLock) {}
  HRESULT ChangeStart() override {
    seeks++;
    return S_OK;
  }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return m_dRateSeeking > 0 ? S_OK : E_INVALIDARG; }
  void SetDuration(REFERENCE_TIME d) {
    CAutoLock lock(m_pLock);
    // A new duration also moves the stop position to the end, while the start stays where the last
    // seek put it.
    m_rtDuration = m_rtStop = d;
  }
  REFERENCE_TIME Start() {
    CAutoLock lock(m_pLock);
    return m_rtStart;
  }
  int seeks = 0;
};

// The source's output pin together with its worker thread. The base class loop calls FillBuffer
// and then Deliver for each sample; m_mutex guards the script, the position and the counters,
// which the test's thread reads through ScriptedSource.
class ScriptedSource::Stream : public CSourceStream {
 public:
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking && m_pSeeking) return m_pSeeking->NonDelegatingQueryInterface(riid, ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }
  std::unique_ptr<ScriptedSeeking> m_pSeeking;
  CCritSec m_seekLock;

  Stream(ScriptedSource* pFilter, const CMediaType& mt, LONG cBuffers, LONG cbBuffer, HRESULT* phr)
      : CSourceStream(NAME("Scripted stream"), phr, pFilter, u"Output"),
        m_mtOut(mt),
        m_cBuffers(cBuffers),
        m_cbBuffer(cbBuffer) {}

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_mtOut;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!pmt) return E_POINTER;
    return pmt->MatchesPartial(&m_mtOut) ? S_OK : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    return size_allocator(pAlloc, pProps, m_cBuffers, m_cbBuffer);
  }
  HRESULT OnThreadCreate() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each start of the worker thread replays the script from its first item and zeroes the
    // counters, so these cover the latest run only; m_lastDeliver is kept.
    m_next = 0;
    m_delivered = 0;
    m_endsDelivered = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* pSample) override {
    ScriptItem item;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // S_FALSE tells the base class loop to deliver end of stream, which is how a script that has
      // run out finishes.
      if (m_next >= m_script.size()) return S_FALSE;
      item = m_script[m_next++];
    }
    // Any code but S_OK ends the run here, with the item already used up. A failure makes the base
    // class send end of stream and then EC_ERRORABORT.
    if (item.fail != S_OK) return item.fail;
    BYTE* p = NULL;
    pSample->GetPointer(&p);
    if ((LONG)item.data.size() > pSample->GetSize()) return E_FAIL;
    if (!item.data.empty()) memcpy(p, item.data.data(), item.data.size());
    pSample->SetActualDataLength((LONG)item.data.size());
    if (item.has_time)
      pSample->SetTime(&item.start, item.has_stop ? &item.stop : NULL);
    else
      pSample->SetTime(NULL, NULL);
    pSample->SetSyncPoint(item.sync_point);
    pSample->SetDiscontinuity(item.discontinuity);
    pSample->SetPreroll(item.preroll);
    if (item.media_type) pSample->SetMediaType(&*item.media_type);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivered++;
    return S_OK;
  }
  HRESULT Deliver(IMediaSample* pSample) override {
    // The lock is taken after the downstream call, which can block for long; holding it there
    // would stall a test that reads the counters.
    HRESULT hr = CSourceStream::Deliver(pSample);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastDeliver = hr;
    return hr;
  }
  HRESULT DeliverEndOfStream() override {
    HRESULT hr = CSourceStream::DeliverEndOfStream();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endsDelivered++;
    return hr;
  }

  std::mutex m_mutex;
  std::vector<ScriptItem> m_script;
  size_t m_next = 0;
  int m_delivered = 0;
  int m_endsDelivered = 0;
  HRESULT m_lastDeliver = S_OK;

 private:
  CMediaType m_mtOut;
  LONG m_cBuffers;
  LONG m_cbBuffer;
};

ScriptedSource::ScriptedSource(const CMediaType& mt, LONG cBuffers, LONG cbBuffer, HRESULT* phr)
    : CSource(NAME("Scripted source"), NULL, GUID_NULL, phr) {
  // The pin adds itself to the CSource base, which deletes it, so m_pStream is a plain pointer
  // with no delete here.
  m_pStream = new (std::nothrow) Stream(this, mt, cBuffers, cbBuffer, phr);
}

// The base classes start the reference count at zero, so the caller takes the first reference, for
// instance by assigning to a CComPtr. The other Create functions below work the same way.
ScriptedSource* ScriptedSource::Create(const CMediaType& mt, LONG cBuffers, LONG cbBuffer) {
  HRESULT hr = S_OK;
  ScriptedSource* p = new ScriptedSource(mt, cBuffers, cbBuffer, &hr);
  return p;
}

void ScriptedSource::SetScript(std::vector<ScriptItem> items) {
  std::lock_guard<std::mutex> lock(m_pStream->m_mutex);
  // The read position stays as it is: if 3 items of the old script were played, a running stream
  // goes on with the new one's fourth. Set before the start, the script plays from its first item.
  m_pStream->m_script = std::move(items);
}

int ScriptedSource::Delivered() {
  std::lock_guard<std::mutex> lock(m_pStream->m_mutex);
  return m_pStream->m_delivered;
}

int ScriptedSource::EndsDelivered() {
  std::lock_guard<std::mutex> lock(m_pStream->m_mutex);
  return m_pStream->m_endsDelivered;
}

HRESULT ScriptedSource::LastDeliverResult() {
  std::lock_guard<std::mutex> lock(m_pStream->m_mutex);
  return m_pStream->m_lastDeliver;
}

CBaseOutputPin* ScriptedSource::OutputPin() { return m_pStream; }

void ScriptedSource::EnableSeeking(REFERENCE_TIME duration) {
  // The seeking object is built once; later calls change only the duration and the stop position.
  // The pin answers a query for IMediaSeeking with it from now on, so call this before a peer
  // asks.
  if (!m_pStream->m_pSeeking)
    m_pStream->m_pSeeking = std::make_unique<ScriptedSeeking>(m_pStream->GetOwner(), &m_pStream->m_seekLock);
  m_pStream->m_pSeeking->SetDuration(duration);
}

int ScriptedSource::SeekCount() { return m_pStream->m_pSeeking ? m_pStream->m_pSeeking->seeks : 0; }

REFERENCE_TIME ScriptedSource::SeekStart() { return m_pStream->m_pSeeking ? m_pStream->m_pSeeking->Start() : 0; }

// ---------------------------------------------------------------------------
// CollectingSink

class CollectingSink::Pin : public CRenderedInputPin {
 public:
  Pin(CollectingSink* pFilter, HRESULT* phr)
      : CRenderedInputPin(NAME("Collecting pin"), pFilter, &pFilter->m_lock, phr, u"Input"), m_pSink(pFilter) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override { return accept_partial(m_pSink->m_accept, pmt); }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CRenderedInputPin::Receive(pSample);
    // The base call refuses samples while flushing or stopped and fills m_SampleProps, so it must
    // come before the sink reads them. S_FALSE means the sample was refused, and it goes
    // unrecorded.
    if (hr != S_OK) return hr;
    return m_pSink->OnReceive(pSample, m_SampleProps, m_bReadOnly);
  }
  STDMETHODIMP EndOfStream() override {
    HRESULT hr = CRenderedInputPin::EndOfStream();
    m_pSink->OnEndOfStream();
    return hr;
  }
  STDMETHODIMP BeginFlush() override {
    // The base starts refusing samples first, then OnFlush lets go of held ones and wakes a
    // blocked Receive. In the other order a new sample could slip in between and be held through
    // the flush.
    HRESULT hr = CRenderedInputPin::BeginFlush();
    m_pSink->OnFlush(true);
    return hr;
  }
  STDMETHODIMP EndFlush() override {
    // The sink leaves its flush state before the base accepts samples again; otherwise the first
    // new sample could pass a block that is set.
    m_pSink->OnFlush(false);
    return CRenderedInputPin::EndFlush();
  }
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
    CheckPointer(pProps, E_POINTER);
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    if (!m_pSink->m_requirements) return E_NOTIMPL;
    *pProps = *m_pSink->m_requirements;
    return S_OK;
  }
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
    {
      std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
      // Refusing makes the upstream output pin fall back to an allocator of its own. The mutex is
      // let go at the end of this block, before the base call takes the filter lock.
      if (m_pSink->m_refuseAllocator) {
        if (ppAllocator) *ppAllocator = NULL;
        return VFW_E_NO_ALLOCATOR;
      }
    }
    return CRenderedInputPin::GetAllocator(ppAllocator);
  }
  HRESULT Inactive() override {
    HRESULT hr = CRenderedInputPin::Inactive();
    // Stopping lets go of everything held and blocked.
    m_pSink->SetBlockReceive(false);
    // A count above any real number of samples means all of them. The hold limit stays for the
    // next run, whereas the block is now off and must be set again.
    m_pSink->ReleaseHeld(1 << 30);
    return hr;
  }

 private:
  CollectingSink* m_pSink;
};

CollectingSink::CollectingSink(const CMediaType& accept)
    : CBaseFilter(NAME("Collecting sink"), NULL, &m_lock, GUID_NULL), m_accept(accept) {}

CollectingSink::~CollectingSink() {
  ReleaseHeld(1 << 30);
  delete m_pPin;
}

CollectingSink* CollectingSink::Create(const CMediaType& accept) { return new CollectingSink(accept); }

CBasePin* CollectingSink::GetPin(int n) {
  if (n != 0) return NULL;
  CAutoLock lock(&m_lock);
  if (!m_pPin) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) Pin(this, &hr);
  }
  return m_pPin;
}

CBaseInputPin* CollectingSink::InputPin() { return static_cast<CBaseInputPin*>(GetPin(0)); }

HRESULT CollectingSink::OnReceive(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props, BOOL readOnly) {
  ReceivedSample r;
  r.flags = props.dwSampleFlags;
  r.start = props.tStart;
  r.stop = props.tStop;
  r.stream_id = props.dwStreamId;
  r.type_specific_flags = props.dwTypeSpecificFlags;
  r.read_only = readOnly;
  r.sample = pSample;
  if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) r.media_type.emplace(*props.pMediaType);
  if (props.pbBuffer && props.lActual > 0) r.data.assign(props.pbBuffer, props.pbBuffer + props.lActual);

  std::unique_lock<std::mutex> lock(m_mutex);
  m_samples.push_back(std::move(r));
  // Each held sample keeps its buffer out of the allocator: holding 2 of 3 buffers leaves upstream
  // one to work with. The limit is on what is held now, not in total, so samples let go by
  // ReleaseHeld are replaced by later ones while it stands.
  if ((int)m_held.size() < m_hold) {
    pSample->AddRef();
    m_held.push_back(pSample);
  }
  m_cv.notify_all();
  // The sample is already recorded and waiters are woken, so WaitForSamples can return while this
  // Receive is still blocked. The wait gives up m_mutex, which lets SetBlockReceive(false) or a
  // flush end it.
  m_cv.wait(lock, [this] { return !m_block || m_flushing; });
  return S_OK;
}

void CollectingSink::OnEndOfStream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_eos++;
  m_cv.notify_all();
}

void CollectingSink::OnFlush(bool begin) {
  // Done before locking, as ReleaseHeld takes the same non-recursive mutex. The freed buffers let
  // an upstream thread waiting in GetBuffer go on.
  if (begin) ReleaseHeld(1 << 30);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushing = begin;
  if (begin)
    m_beginFlush++;
  else
    m_endFlush++;
  m_cv.notify_all();
}

void CollectingSink::SetHold(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hold = count;
}

void CollectingSink::ReleaseHeld(int count) {
  std::vector<IMediaSample*> release;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (count-- > 0 && !m_held.empty()) {
      release.push_back(m_held.front());
      m_held.pop_front();
    }
  }
  // Released after the lock is dropped, oldest first, because a last Release hands the buffer back
  // to its allocator and can wake or run other code.
  for (IMediaSample* s : release) s->Release();
}

int CollectingSink::HeldCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (int)m_held.size();
}

void CollectingSink::SetBlockReceive(bool block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_block = block;
  m_cv.notify_all();
}

std::vector<ReceivedSample> CollectingSink::Samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_samples;
}

int CollectingSink::SampleCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (int)m_samples.size();
}

int CollectingSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_eos;
}

int CollectingSink::BeginFlushCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_beginFlush;
}

int CollectingSink::EndFlushCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endFlush;
}

bool CollectingSink::WaitForSamples(int n, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return (int)m_samples.size() >= n; });
}

bool CollectingSink::WaitForEndOfStream(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_eos > 0; });
}

void CollectingSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requirements = props;
}

void CollectingSink::SetRefuseAllocator(bool refuse) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseAllocator = refuse;
}

void CollectingSink::Reset() {
  ReleaseHeld(1 << 30);
  // Only the records are cleared; the hold limit, the block and the allocator settings stay in
  // force.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_samples.clear();
  m_eos = m_beginFlush = m_endFlush = 0;
}

// ---------------------------------------------------------------------------
// PassThroughFilter

PassThroughFilter::PassThroughFilter(const CMediaType& accept, bool modifies, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Pass-through"), NULL, GUID_NULL, phr, modifies), m_accept(accept) {}

// With `modifies` true the base class works on a copy where the upstream buffers are read-only, so
// a hook can write to its sample.
PassThroughFilter* PassThroughFilter::Create(const CMediaType& accept, bool modifies) {
  HRESULT hr = S_OK;
  return new PassThroughFilter(accept, modifies, &hr);
}

void PassThroughFilter::SetHook(std::function<HRESULT(IMediaSample*)> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hook = std::move(hook);
}

int PassThroughFilter::Transformed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}

HRESULT PassThroughFilter::CheckInputType(const CMediaType* mtIn) { return accept_partial(m_accept, mtIn); }

HRESULT PassThroughFilter::Transform(IMediaSample* pSample) {
  std::function<HRESULT(IMediaSample*)> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count++;
    hook = m_hook;
  }
  // The hook runs on the streaming thread without the lock, so it may call SetHook or Transformed,
  // and one replaced meanwhile finishes on its copy. The base class drops the sample on S_FALSE
  // and returns a failure upstream; such samples are counted too.
  return hook ? hook(pSample) : S_OK;
}

// ---------------------------------------------------------------------------
// MemoryReader

class MemoryReader::Pin : public CBasePin, public IAsyncReader {
 public:
  // An alignment below 1 is raised to 1, which keeps the modulo checks below from dividing by zero
  // and accepts every position.
  Pin(MemoryReader* pFilter, std::vector<BYTE> data, const GUID& subtype, LONG align, HRESULT* phr)
      : CBasePin(NAME("Memory reader pin"), pFilter, &pFilter->m_lock, phr, u"Output", PINDIR_OUTPUT),
        m_data(std::move(data)),
        m_subtype(subtype),
        m_align(align > 0 ? align : 1) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&m_subtype);
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  // IPin and IAsyncReader share BeginFlush and EndFlush; an output pin
  // gets no IPin flush, so these are the reader's.
  STDMETHODIMP BeginFlush() override { return Flush(true); }
  STDMETHODIMP EndFlush() override { return Flush(false); }

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override {
    CheckPointer(pProps, E_POINTER);
    CheckPointer(ppActual, E_POINTER);
    *ppActual = NULL;
    ALLOCATOR_PROPERTIES want = *pProps;
    if (want.cbAlign < m_align) want.cbAlign = m_align;
    if (want.cBuffers < 1) want.cBuffers = 1;
    ALLOCATOR_PROPERTIES actual;
    // The caller's allocator is used when it takes the properties and its alignment is a multiple
    // of m_align: with 512, a granted 1024 passes and 256 does not. It then goes out with a
    // reference added for the caller.
    if (pPreferred && SUCCEEDED(pPreferred->SetProperties(&want, &actual)) && actual.cbAlign % m_align == 0) {
      pPreferred->AddRef();
      *ppActual = pPreferred;
      return S_OK;
    }
    IMemAllocator* pAlloc = NULL;
    HRESULT hr = CreateMemoryAllocator(&pAlloc);
    if (FAILED(hr)) return hr;
    hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) {
      pAlloc->Release();
      return hr;
    }
    *ppActual = pAlloc;
    return S_OK;
  }

  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
    CheckPointer(pSample, E_POINTER);
    REFERENCE_TIME tStart, tStop;
    // Only the presence of a time stamp is checked here. Alignment, length and the read itself
    // wait until WaitForNext, so errors in them appear there.
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_flushing) return VFW_E_WRONG_STATE;
    // The queue stores the bare pointer without a reference, so the caller keeps the sample alive
    // until WaitForNext hands it back.
    m_queue.push_back({pSample, dwUser});
    m_cv.notify_all();
    return S_OK;
  }

  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override {
    CheckPointer(ppSample, E_POINTER);
    CheckPointer(pdwUser, E_POINTER);
    *ppSample = NULL;
    *pdwUser = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return !m_queue.empty() || m_flushing; };
    if (dwTimeout == INFINITE)
      m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
      return VFW_E_TIMEOUT;
    // Woken by a flush with nothing queued. The outputs stay null, which tells the caller that no
    // requests are left to collect.
    if (m_queue.empty()) return VFW_E_WRONG_STATE;
    Queued q = m_queue.front();
    // The outputs are set before the flush check, so even a failing call can return a sample.
    // Callers drain the queue by looking at the pointer, not at the result.
    m_queue.pop_front();
    *ppSample = q.sample;
    *pdwUser = q.user;
    // Requests still queued at a flush come back unread.
    if (m_flushing) return VFW_E_WRONG_STATE;
    // ReadInto takes m_mutex to count the read, and the mutex is not recursive.
    lock.unlock();
    return ReadInto(q.sample);
  }

  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override {
    CheckPointer(pSample, E_POINTER);
    return ReadInto(pSample);
  }

  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
    CheckPointer(pBuffer, E_POINTER);
    if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
    LONGLONG size = (LONGLONG)m_data.size();
    // Clips at the end of the data: with 10 bytes, a read of 4 from position 8 copies 2 and gives
    // S_FALSE, and a position at or past the end copies nothing. The methods here do not change
    // m_data after construction, so no lock is taken. These reads are not counted in Requests.
    LONGLONG n = llPosition >= size ? 0 : std::min<LONGLONG>(lLength, size - llPosition);
    if (n > 0) memcpy(pBuffer, m_data.data() + llPosition, (size_t)n);
    return n == lLength ? S_OK : S_FALSE;
  }

  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
    CheckPointer(pTotal, E_POINTER);
    CheckPointer(pAvailable, E_POINTER);
    *pTotal = *pAvailable = (LONGLONG)m_data.size();
    return S_OK;
  }

  // The start of a flush only raises the flag and wakes waiters: new requests are refused, while
  // queued ones stay for WaitForNext to return. The end lets requests in again.
  HRESULT Flush(bool begin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flushing = begin;
    m_cv.notify_all();
    return S_OK;
  }

  int Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
  }

 private:
  HRESULT ReadInto(IMediaSample* pSample) {
    REFERENCE_TIME tStart, tStop;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    // Samples for an IAsyncReader carry byte positions as times, scaled by UNITS (10,000,000).
    // With start 512 and stop 1536 times UNITS, pos is 512 and len 1024; from 1000 bytes of data n
    // becomes 488 and the result is S_FALSE.
    LONGLONG pos = tStart / UNITS;
    LONGLONG len = (tStop - tStart) / UNITS;
    if (pos % m_align) return VFW_E_BADALIGN;
    if (len > pSample->GetSize()) return E_INVALIDARG;
    BYTE* p = NULL;
    pSample->GetPointer(&p);
    LONGLONG size = (LONGLONG)m_data.size();
    LONGLONG n = pos >= size ? 0 : std::min<LONGLONG>(len, size - pos);
    if (n > 0) memcpy(p, m_data.data() + pos, (size_t)n);
    pSample->SetActualDataLength((LONG)n);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_reads++;
    }
    return n == len ? S_OK : S_FALSE;
  }

  struct Queued {
    IMediaSample* sample;
    DWORD_PTR user;
  };
  std::vector<BYTE> m_data;
  GUID m_subtype;
  LONG m_align;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Queued> m_queue;
  bool m_flushing = false;
  int m_reads = 0;
};

MemoryReader::MemoryReader(std::vector<BYTE> data, const GUID& subtype, LONG align)
    : CBaseFilter(NAME("Memory reader"), NULL, &m_lock, GUID_NULL) {
  HRESULT hr = S_OK;
  m_pPin = new (std::nothrow) Pin(this, std::move(data), subtype, align, &hr);
}

MemoryReader::~MemoryReader() { delete m_pPin; }

MemoryReader* MemoryReader::Create(std::vector<BYTE> data, const GUID& subtype, LONG align) {
  return new MemoryReader(std::move(data), subtype, align);
}

CBasePin* MemoryReader::GetPin(int n) { return n == 0 ? m_pPin : NULL; }

int MemoryReader::Requests() { return m_pPin->Requests(); }

// ---------------------------------------------------------------------------
// PullParser

class PullParser::Puller : public CPullPin {
 public:
  explicit Puller(PullParser* pFilter) : m_pFilter(pFilter) {}
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  PullParser* m_pFilter;
};

class PullParser::InputPin : public CBaseInputPin {
 public:
  InputPin(PullParser* pFilter, HRESULT* phr)
      : CBaseInputPin(NAME("Pull input"), pFilter, &pFilter->m_lock, phr, u"Input"), m_pParser(pFilter) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IAsyncReader* pReader = NULL;
    hr = pPin->QueryInterface(IID_IAsyncReader, (void**)&pReader);
    if (FAILED(hr)) return hr;
    pReader->Release();
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    // The puller is connected first, because a failure here must refuse the pin connection.
    // m_bSync picks blocking reads over queued requests on the reader.
    HRESULT hr = m_pParser->m_pPuller->Connect(pReceivePin, NULL, m_pParser->m_bSync);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
  }
  HRESULT BreakConnect() override {
    m_pParser->m_pPuller->Disconnect();
    return CBaseInputPin::BreakConnect();
  }
  // The data is pulled, never pushed.
  STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }
  // Replaces the base version, which fails with VFW_E_NO_ALLOCATOR when the pin has no allocator.
  // None is negotiated on this pin, as the puller arranges its own with the reader.
  HRESULT Inactive() override {
    m_bRunTimeError = FALSE;
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 private:
  PullParser* m_pParser;
};

class PullParser::OutputPin : public CBaseOutputPin {
 public:
  OutputPin(PullParser* pFilter, HRESULT* phr)
      : CBaseOutputPin(NAME("Pull output"), pFilter, &pFilter->m_lock, phr, u"Output"), m_pParser(pFilter) {}

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pParser->m_output;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override { return accept_partial(m_pParser->m_output, pmt); }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    return size_allocator(pAlloc, pProps, 3, 64 * 1024);
  }

 private:
  PullParser* m_pParser;
};

HRESULT PullParser::Puller::Receive(IMediaSample* pSample) {
  OutputPin* pOut = m_pFilter->m_pOutput;
  IMediaSample* pOutSample = NULL;
  HRESULT hr = pOut->GetDeliveryBuffer(&pOutSample, NULL, NULL, 0);
  if (FAILED(hr)) return hr;
  BYTE* pSrc = NULL;
  BYTE* pDst = NULL;
  pSample->GetPointer(&pSrc);
  pOutSample->GetPointer(&pDst);
  LONG n = pSample->GetActualDataLength();
  // Input longer than the output buffer is cut to fit; DecideBufferSize asks for at least 64 KiB.
  if (n > pOutSample->GetSize()) n = pOutSample->GetSize();
  if (n > 0) memcpy(pDst, pSrc, n);
  pOutSample->SetActualDataLength(n);
  REFERENCE_TIME t1, t2;
  // The times stay byte positions scaled by UNITS, not play times.
  if (SUCCEEDED(pSample->GetTime(&t1, &t2))) pOutSample->SetTime(&t1, &t2);
  pOutSample->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
  pOutSample->SetSyncPoint(TRUE);
  hr = pOut->Deliver(pOutSample);
  pOutSample->Release();
  return hr;
}

HRESULT PullParser::Puller::EndOfStream() { return m_pFilter->m_pOutput->DeliverEndOfStream(); }

void PullParser::Puller::OnError(HRESULT hr) {
  // Downstream stopping first is not an error of the stream.
  if (hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED) return;
  CAutoLock lock(&m_pFilter->m_lock);
  // An error that surfaces after the filter has stopped is ignored. Otherwise it is kept for
  // LastError and the graph gets EC_ERRORABORT, one of the codes that end GraphRunner::WaitForEnd.
  if (m_pFilter->m_State == State_Stopped) return;
  m_pFilter->m_lastError = hr;
  m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
}

// CPullPin calls this and EndFlush around a seek made while pulling, so downstream drops the old
// data.
HRESULT PullParser::Puller::BeginFlush() { return m_pFilter->m_pOutput->DeliverBeginFlush(); }

HRESULT PullParser::Puller::EndFlush() { return m_pFilter->m_pOutput->DeliverEndFlush(); }

PullParser::PullParser(const CMediaType& output, BOOL bSync)
    : CBaseFilter(NAME("Pull parser"), NULL, &m_lock, GUID_NULL),
      m_pPuller(std::make_unique<Puller>(this)),
      m_output(output),
      m_bSync(bSync) {
  HRESULT hr = S_OK;
  m_pInput = new (std::nothrow) InputPin(this, &hr);
  m_pOutput = new (std::nothrow) OutputPin(this, &hr);
}

PullParser::~PullParser() {
  // Stops the worker thread and drops the reader before the pins go, since the thread delivers
  // through m_pOutput.
  m_pPuller->Disconnect();
  delete m_pInput;
  delete m_pOutput;
}

PullParser* PullParser::Create(const CMediaType& output, BOOL bSync) { return new PullParser(output, bSync); }

CBasePin* PullParser::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return NULL;
}

STDMETHODIMP PullParser::Pause() {
  CAutoLock lock(&m_lock);
  // Read before the base call changes it: pausing from the running state must not start the puller
  // again.
  FILTER_STATE old = m_State;
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  // The output is committed now: start pulling.
  if (old == State_Stopped && m_pInput->IsConnected() && m_pOutput->IsConnected()) {
    m_lastError = S_OK;
    hr = m_pPuller->Active();
  }
  return hr;
}

STDMETHODIMP PullParser::Stop() {
  // Decommit the output first so the pull thread cannot stay blocked
  // in GetDeliveryBuffer, then stop the thread.
  HRESULT hr;
  {
    CAutoLock lock(&m_lock);
    hr = CBaseFilter::Stop();
  }
  // Called without m_lock: the pull thread may be in OnError waiting for that lock, and waiting
  // here for the thread to end while holding it would deadlock.
  m_pPuller->Inactive();
  return hr;
}

HRESULT PullParser::LastError() {
  CAutoLock lock(&m_lock);
  return m_lastError;
}

// CPullPin takes positions scaled like the sample times: bytes 1024 to 4096 become 10,240,000,000
// to 40,960,000,000.
HRESULT PullParser::SeekBytes(LONGLONG start, LONGLONG stop) { return m_pPuller->Seek(start * UNITS, stop * UNITS); }

// ---------------------------------------------------------------------------
// RecordingRenderer

RecordingRenderer::RecordingRenderer(const CMediaType& accept, HRESULT* phr)
    : CBaseRenderer(GUID_NULL, NAME("Recording renderer"), NULL, phr), m_accept(accept) {}

RecordingRenderer* RecordingRenderer::Create(const CMediaType& accept) {
  HRESULT hr = S_OK;
  return new RecordingRenderer(accept, &hr);
}

HRESULT RecordingRenderer::CheckMediaType(const CMediaType* pmt) { return accept_partial(m_accept, pmt); }

// The base class calls this once the sample is due, so clock_at_render shows when that was on the
// graph's clock. Without a clock the field keeps its initial value.
HRESULT RecordingRenderer::DoRenderSample(IMediaSample* pMediaSample) {
  RenderedSample r;
  pMediaSample->GetTime(&r.start, &r.stop);
  if (m_pClock) m_pClock->GetTime(&r.clock_at_render);
  BYTE* p = NULL;
  pMediaSample->GetPointer(&p);
  LONG n = pMediaSample->GetActualDataLength();
  if (p && n > 0) r.data.assign(p, p + n);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rendered.push_back(std::move(r));
  m_cv.notify_all();
  return S_OK;
}

std::vector<RenderedSample> RecordingRenderer::Rendered() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rendered;
}

int RecordingRenderer::RenderedCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (int)m_rendered.size();
}

bool RecordingRenderer::WaitForRendered(int n, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return (int)m_rendered.size() >= n; });
}

// ---------------------------------------------------------------------------
// ManualClock

ManualClock::ManualClock(REFERENCE_TIME start) : CUnknown(NAME("Manual clock"), NULL), m_now(start) {}

ManualClock* ManualClock::Create(REFERENCE_TIME start) { return new ManualClock(start); }

STDMETHODIMP ManualClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP ManualClock::GetTime(REFERENCE_TIME* pTime) {
  CheckPointer(pTime, E_POINTER);
  std::lock_guard<std::mutex> lock(m_mutex);
  *pTime = m_now;
  return S_OK;
}

STDMETHODIMP ManualClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                     DWORD_PTR* pdwAdviseCookie) {
  CheckPointer(pdwAdviseCookie, E_POINTER);
  if (!hEvent) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    *pdwAdviseCookie = m_nextCookie++;
    m_advises[*pdwAdviseCookie] = Advise{baseTime + streamTime, 0, (HANDLE)hEvent};
  }
  // Called after the block has released m_mutex, which FireDue locks itself. A time already
  // reached is signalled at once instead of waiting for the next SetTime.
  FireDue();
  return S_OK;
}

STDMETHODIMP ManualClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                         DWORD_PTR* pdwAdviseCookie) {
  CheckPointer(pdwAdviseCookie, E_POINTER);
  if (!hSemaphore || periodTime <= 0 || startTime < 0) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    *pdwAdviseCookie = m_nextCookie++;
    m_advises[*pdwAdviseCookie] = Advise{startTime, periodTime, (HANDLE)hSemaphore};
  }
  FireDue();
  return S_OK;
}

STDMETHODIMP ManualClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A one-shot advise that has fired is already erased, so cancelling it gives S_FALSE.
  return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void ManualClock::SetTime(REFERENCE_TIME t) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Time never goes back; an earlier or equal value leaves it alone.
    if (t > m_now) m_now = t;
  }
  FireDue();
}

void ManualClock::Advance(REFERENCE_TIME dt) {
  REFERENCE_TIME now;
  GetTime(&now);
  SetTime(now + dt);
}

int ManualClock::PendingAdvises() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return (int)m_advises.size();
}

// Runs after each new advise and each SetTime, and signals what is due, including a due time equal
// to now. One-shots, stored with period 0, are then removed; periodic ones stay until Unadvise.
void ManualClock::FireDue() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_advises.begin(); it != m_advises.end();) {
    Advise& a = it->second;
    if (a.due > m_now) {
      ++it;
      continue;
    }
    if (a.period == 0) {
      SetEvent(a.handle);
      it = m_advises.erase(it);
      continue;
    }
    LONG n = 0;
    // Catches up on each period passed: due 100, period 50 and now 220 give n = 3 and a next due
    // time of 250, so the semaphore is raised by 3 in one call.
    while (a.due <= m_now) {
      a.due += a.period;
      n++;
    }
    ReleaseSemaphore(a.handle, n, NULL);
    ++it;
  }
}

}  // namespace velk::dstest
