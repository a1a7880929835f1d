/*
 * Runs a DMO as a DirectShow filter. Init creates the DMO and builds the pins from its stream
 * counts; the pins put type negotiation to the DMO and pass samples and stream events to the
 * filter. A sample is either processed in its own memory and sent on, or wrapped in a SampleBuffer
 * for ProcessInput, after which DrainOutputs fetches results into new samples and delivers them.
 * m_csStreaming covers the data path and the end-of-stream flags, m_csFilter the state changes;
 * where both are held, m_csFilter is taken first.
 */
#include "dmo_wrapper.h"

#include <algorithm>
#include <new>
#include <string>

namespace velkdmo {

namespace {

// An IMediaBuffer over a media sample: the length is the sample's actual
// data length.
class SampleBuffer final : public IMediaBuffer {
 public:
  // The reference keeps the sample out of its allocator's free list for as long as the DMO holds
  // this buffer, which may be longer than the ProcessInput call.
  explicit SampleBuffer(IMediaSample* pSample) : m_pSample(pSample) { m_pSample->AddRef(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || riid == IID_IMediaBuffer) {
      *ppv = static_cast<IMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object, m_cRef included, is gone after the delete.
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return (ULONG)n;
  }
  STDMETHODIMP SetLength(DWORD cbLength) override {
    // The limit is the size of the memory, not the present length: an output sample starts at
    // length 0 and the DMO raises it after writing.
    if (cbLength > (DWORD)m_pSample->GetSize()) return E_INVALIDARG;
    return m_pSample->SetActualDataLength((LONG)cbLength);
  }
  STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
    CheckPointer(pcbMaxLength, E_POINTER);
    *pcbMaxLength = (DWORD)m_pSample->GetSize();
    return S_OK;
  }
  STDMETHODIMP GetBufferAndLength(BYTE** ppBuffer, DWORD* pcbLength) override {
    // Either pointer may be null when the caller wants only the other value; asking for neither is
    // the error.
    if (!ppBuffer && !pcbLength) return E_POINTER;
    if (ppBuffer) {
      HRESULT hr = m_pSample->GetPointer(ppBuffer);
      if (FAILED(hr)) return hr;
    }
    if (pcbLength) *pcbLength = (DWORD)m_pSample->GetActualDataLength();
    return S_OK;
  }

 private:
  // Private, so the object can end only through Release.
  ~SampleBuffer() { m_pSample->Release(); }
  LONG m_cRef = 1;
  IMediaSample* m_pSample;
};

// DMO results as the pins report them.
HRESULT type_result(HRESULT hr) { return hr == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

// Copies the DMO's type `index` into the pin's type.
HRESULT fetch_type(HRESULT (IMediaObject::*get)(DWORD, DWORD, DMO_MEDIA_TYPE*), IMediaObject* dmo, DWORD stream,
                   int iPosition, CMediaType* pMediaType) {
  // A negative position would turn into a huge stream index in the cast below.
  if (iPosition < 0) return E_INVALIDARG;
  if (!dmo) return VFW_S_NO_MORE_ITEMS;
  DMO_MEDIA_TYPE mt{};
  HRESULT hr = (dmo->*get)(stream, (DWORD)iPosition, &mt);
  // A DMO may be unable to list output types until its input type is set. The pin then offers an
  // empty list instead of failing the enumeration.
  if (hr == DMO_E_NO_MORE_ITEMS || hr == DMO_E_TYPE_NOT_SET) return VFW_S_NO_MORE_ITEMS;
  if (FAILED(hr)) return hr;
  // Set makes its own copy of the format block, so the DMO's block is freed afterwards whether or
  // not the copy succeeded.
  hr = pMediaType->Set(mt);
  MoFreeMediaType(&mt);
  return hr;
}

// Prefix "out" with index 12 gives "out12". The digits are ASCII, so widening them one by one is
// exact.
std::u16string pin_name(const char16_t* prefix, DWORD index) {
  std::u16string name = prefix;
  for (char c : std::to_string(index)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pins

CWrapperInputPin::CWrapperInputPin(CDMOWrapperFilter* pFilter, DWORD index, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(NAME("DMO wrapper input"), pFilter, &pFilter->m_csFilter, phr, pName),
      m_pWrapper(pFilter),
      m_index(index) {}

HRESULT CWrapperInputPin::CheckMediaType(const CMediaType* pmt) {
  // The test flag leaves the DMO's current type alone. type_result lets only S_OK through, since
  // S_FALSE is a success code and would otherwise read as acceptance.
  return type_result(m_pWrapper->Dmo()->SetInputType(m_index, pmt, DMO_SET_TYPEF_TEST_ONLY));
}

HRESULT CWrapperInputPin::SetMediaType(const CMediaType* pmt) {
  // The DMO goes first, so the pin records a type only once the DMO has taken it.
  HRESULT hr = type_result(m_pWrapper->Dmo()->SetInputType(m_index, pmt, 0));
  return FAILED(hr) ? hr : CBaseInputPin::SetMediaType(pmt);
}

HRESULT CWrapperInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return fetch_type(&IMediaObject::GetInputType, m_pWrapper->Dmo(), m_index, iPosition, pMediaType);
}

HRESULT CWrapperInputPin::BreakConnect() {
  // Clears the type so the DMO does not keep one from a connection that is gone. The DMO pointer
  // is set here: Init stores it before making pins, and the destructor deletes the pins before
  // releasing it.
  m_pWrapper->Dmo()->SetInputType(m_index, nullptr, DMO_SET_TYPEF_CLEAR);
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CWrapperInputPin::Receive(IMediaSample* pSample) {
  // The base call checks for stopped and flushing states and fills the SampleProps that
  // ProcessSample reads. S_FALSE, given while flushing, also ends here, so the DMO never sees that
  // sample.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pWrapper->ProcessSample(m_index, pSample);
}

STDMETHODIMP CWrapperInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pWrapper->InputEndOfStream(m_index);
}

STDMETHODIMP CWrapperInputPin::BeginFlush() {
  // The base marks this pin as flushing first, so no new sample gets in while the DMO is being
  // emptied.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pWrapper->InputBeginFlush();
}

STDMETHODIMP CWrapperInputPin::EndFlush() {
  // The reverse order of BeginFlush: flags are reset and downstream is released before this pin
  // accepts samples again.
  HRESULT hr = m_pWrapper->InputEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CWrapperInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pWrapper->InputNewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// Output pins

CWrapperOutputPin::CWrapperOutputPin(CDMOWrapperFilter* pFilter, DWORD index, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(NAME("DMO wrapper output"), pFilter, &pFilter->m_csFilter, phr, pName),
      m_pWrapper(pFilter),
      m_index(index) {}

CWrapperOutputPin::~CWrapperOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CWrapperOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if ((riid == IID_IMediaPosition || riid == IID_IMediaSeeking) && m_pWrapper->FirstInput()) {
    // Seeking goes upstream through the first input.
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      CPosPassThru* pPos =
          new (std::nothrow) CPosPassThru(NAME("DMO wrapper seeking"), GetOwner(), &hr, m_pWrapper->FirstInput());
      if (!pPos) return E_OUTOFMEMORY;
      // A CUnknown starts with a count of 0, so the AddRef below takes the pin's one reference and
      // the Release on failure deletes the object. It is made on first request and then reused.
      m_pPosition = pPos->NonDelegatingUnknown();
      m_pPosition->AddRef();
      if (FAILED(hr)) {
        m_pPosition->Release();
        m_pPosition = nullptr;
        return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CWrapperOutputPin::CheckMediaType(const CMediaType* pmt) {
  return type_result(m_pWrapper->Dmo()->SetOutputType(m_index, pmt, DMO_SET_TYPEF_TEST_ONLY));
}

HRESULT CWrapperOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = type_result(m_pWrapper->Dmo()->SetOutputType(m_index, pmt, 0));
  return FAILED(hr) ? hr : CBaseOutputPin::SetMediaType(pmt);
}

HRESULT CWrapperOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return fetch_type(&IMediaObject::GetOutputType, m_pWrapper->Dmo(), m_index, iPosition, pMediaType);
}

HRESULT CWrapperOutputPin::BreakConnect() {
  m_pWrapper->Dmo()->SetOutputType(m_index, nullptr, DMO_SET_TYPEF_CLEAR);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CWrapperOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProp, E_POINTER);
  DWORD size = 0;
  DWORD align = 1;
  HRESULT hr = m_pWrapper->Dmo()->GetOutputSizeInfo(m_index, &size, &align);
  if (FAILED(hr)) return hr;
  // The values already in pProp are raised where too small, not lowered. With cbBuffer 0 and a DMO
  // size of 614400 the request becomes 614400; a larger request stays as it is.
  if (pProp->cBuffers < 1) pProp->cBuffers = 1;
  if (pProp->cbBuffer < (LONG)size) pProp->cbBuffer = (LONG)size;
  if (pProp->cbBuffer < 1) pProp->cbBuffer = 1;
  if (pProp->cbAlign < (LONG)align) pProp->cbAlign = align ? (LONG)align : 1;
  ALLOCATOR_PROPERTIES actual{};
  hr = pAlloc->SetProperties(pProp, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked.
  return actual.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------
// The filter

CUnknown* CALLBACK CDMOWrapperFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CDMOWrapperFilter>(pUnk, phr);
}

CDMOWrapperFilter::CDMOWrapperFilter(LPUNKNOWN pUnk)
    : CBaseFilter(NAME("DMO Wrapper Filter"), pUnk, &m_csFilter, CLSID_DMOWrapperFilter) {}

CDMOWrapperFilter::~CDMOWrapperFilter() {
  DeletePins();
  // The cached interfaces hold a reference on us each, given back at Init.
  if (m_pDmo) {
    // Releasing an inner interface takes one from the owner's count. Init already gave that
    // reference back, so it is added again first to keep the count level.
    if (m_bAggregated) GetOwner()->AddRef();
    m_pDmo->Release();
  }
  if (m_pInPlace) {
    if (m_bAggregated) GetOwner()->AddRef();
    m_pInPlace->Release();
  }
  // Goes last: for an aggregated DMO this is the reference that owns the inner object, and the
  // interfaces above must not outlive it.
  if (m_pDmoUnk) m_pDmoUnk->Release();
}

void CDMOWrapperFilter::DeletePins() {
  // Deleted directly, not released: a pin's reference count is the filter's, and these vectors are
  // the owners.
  for (CWrapperInputPin* p : m_inputs) delete p;
  for (CWrapperOutputPin* p : m_outputs) delete p;
  m_inputs.clear();
  m_outputs.clear();
}

STDMETHODIMP CDMOWrapperFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IDMOWrapperFilter) return GetInterface(static_cast<IDMOWrapperFilter*>(this), ppv);
  HRESULT hr = CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  // The filter's own interfaces win; the DMO is asked only for what the filter lacks. IID_IUnknown
  // stays out so that the filter keeps a single COM identity.
  if (hr == E_NOINTERFACE && m_pDmoUnk && riid != IID_IUnknown) hr = m_pDmoUnk->QueryInterface(riid, ppv);
  return hr;
}

STDMETHODIMP CDMOWrapperFilter::Init(REFCLSID clsidDMO, REFCLSID /*catDMO*/) {
  CAutoLock lock(&m_csFilter);
  // One DMO per filter. A failure before m_pDmoUnk is stored leaves Init open to another call;
  // after that point the DMO stays until the destructor.
  if (m_pDmoUnk) return E_UNEXPECTED;
  IUnknown* pUnk = nullptr;
  // COM allows only IID_IUnknown to be requested when an outer object is passed.
  HRESULT hr = CoCreateInstance(clsidDMO, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&pUnk);
  bool aggregated = true;
  if (hr == CLASS_E_NOAGGREGATION) {
    // A DMO that cannot be aggregated is held apart; its interfaces are
    // still handed out through ours.
    aggregated = false;
    hr = CoCreateInstance(clsidDMO, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&pUnk);
  }
  if (FAILED(hr)) return hr;
  if (!pUnk) return E_FAIL;
  IMediaObject* pDmo = nullptr;
  hr = pUnk->QueryInterface(IID_IMediaObject, (void**)&pDmo);
  if (FAILED(hr) || !pDmo) {
    pUnk->Release();
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  IMediaObjectInPlace* pInPlace = nullptr;
  // This interface is optional; null simply rules out the in-place path.
  if (FAILED(pUnk->QueryInterface(IID_IMediaObjectInPlace, (void**)&pInPlace))) pInPlace = nullptr;
  // An inner interface counts on the outer object: give that back so the
  // cache does not keep us alive.
  if (aggregated) GetOwner()->Release();
  if (aggregated && pInPlace) GetOwner()->Release();
  m_pInPlace = pInPlace;
  m_bAggregated = aggregated;
  DWORD cIn = 0;
  DWORD cOut = 0;
  hr = pDmo->GetStreamCount(&cIn, &cOut);
  if (SUCCEEDED(hr) && (cIn > 64 || cOut > 64)) hr = E_FAIL;
  // Everything the destructor has to undo is stored before the next return, so a failed stream
  // count still ends with level reference counts.
  m_pDmoUnk = pUnk;
  m_pDmo = pDmo;
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < cIn && SUCCEEDED(hr); ++i) {
    std::u16string name = pin_name(u"in", i);
    CWrapperInputPin* p = new (std::nothrow) CWrapperInputPin(this, i, &hr, name.c_str());
    if (!p) hr = E_OUTOFMEMORY;
    // The pin's constructor may have set hr to a failure. The pin is stored even so, and
    // DeletePins below frees it along with the others.
    if (p) m_inputs.push_back(p);
  }
  for (DWORD i = 0; i < cOut && SUCCEEDED(hr); ++i) {
    std::u16string name = pin_name(u"out", i);
    CWrapperOutputPin* p = new (std::nothrow) CWrapperOutputPin(this, i, &hr, name.c_str());
    if (!p) hr = E_OUTOFMEMORY;
    if (p) m_outputs.push_back(p);
  }
  if (FAILED(hr)) {
    DeletePins();
    return hr;
  }
  m_eos.assign(cIn, false);
  // Makes pin enumerators opened before Init report that they are out of date, since the pins have
  // only now appeared.
  IncrementPinVersion();
  return S_OK;
}

int CDMOWrapperFilter::GetPinCount() { return (int)(m_inputs.size() + m_outputs.size()); }

CBasePin* CDMOWrapperFilter::GetPin(int n) {
  if (n < 0) return nullptr;
  if ((size_t)n < m_inputs.size()) return m_inputs[n];
  // Inputs are numbered before outputs. With two inputs and one output, n = 2 becomes 0 and gives
  // m_outputs[0], while n = 3 becomes 1 and gives null.
  n -= (int)m_inputs.size();
  if ((size_t)n < m_outputs.size()) return m_outputs[n];
  return nullptr;
}

STDMETHODIMP CDMOWrapperFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // Only the step from stopped to paused prepares the DMO; pausing a running graph keeps its state
  // and end-of-stream flags. It comes before the base call, which activates the pins and lets
  // samples in.
  if (m_State == State_Stopped && m_pDmo) {
    CAutoLock slock(&m_csStreaming);
    HRESULT hr = m_pDmo->AllocateStreamingResources();
    if (FAILED(hr)) return hr;
    m_eos.assign(m_inputs.size(), false);
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CDMOWrapperFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Inactive inputs refuse new samples; then wait for the one in progress.
  HRESULT hr = CBaseFilter::Stop();
  // Must follow the base Stop, which decommits the output allocators and so wakes a thread waiting
  // in GetDeliveryBuffer with this lock held. Taken earlier, the two could wait on each other.
  CAutoLock slock(&m_csStreaming);
  if (m_pDmo) {
    m_pDmo->Flush();
    m_pDmo->FreeStreamingResources();
  }
  return hr;
}

HRESULT CDMOWrapperFilter::ProcessSample(DWORD index, IMediaSample* pSample) {
  CAutoLock lock(&m_csStreaming);
  // A sample can pass the pin's check and then wait for the lock while Stop runs to its end.
  if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  const AM_SAMPLE2_PROPERTIES* props = m_inputs[index]->SampleProps();
  DWORD flags = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME length = 0;
  if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) flags |= DMO_INPUT_DATA_BUFFERF_SYNCPOINT;
  if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
    flags |= DMO_INPUT_DATA_BUFFERF_TIME;
    start = props->tStart;
    if (props->dwSampleFlags & AM_SAMPLE_STOPVALID) {
      flags |= DMO_INPUT_DATA_BUFFERF_TIMELENGTH;
      // Start 400000 and stop 800000 give a length of 400000 (40 ms). A stop time counts only
      // together with a valid start.
      length = props->tStop - props->tStart;
    }
  }
  if (CanProcessInPlace()) return ProcessInPlace(pSample, *props);
  SampleBuffer* buffer = new (std::nothrow) SampleBuffer(pSample);
  if (!buffer) return E_OUTOFMEMORY;
  HRESULT hr = m_pDmo->ProcessInput(index, buffer, flags, start, length);
  // The DMO is full: its output is drained and the same buffer offered once more. A second refusal
  // goes back to the caller as an error.
  if (hr == DMO_E_NOTACCEPTING) {
    hr = DrainOutputs();
    if (SUCCEEDED(hr)) hr = m_pDmo->ProcessInput(index, buffer, flags, start, length);
  }
  // Gives up only the creator's reference; a DMO that kept the buffer holds its own.
  buffer->Release();
  if (FAILED(hr)) return hr;
  // S_FALSE: the DMO has nothing to give for this input.
  return hr == S_FALSE ? S_OK : DrainOutputs();
}

bool CDMOWrapperFilter::CanProcessInPlace() {
  // Decided anew for each sample. A read-only input must not be altered, as others may still read
  // that memory.
  return m_pInPlace && m_inputs.size() == 1 && m_outputs.size() == 1 && m_outputs[0]->IsConnected() &&
         !m_inputs[0]->IsReadOnly();
}

// The sample leaves as a fresh output sample would: its times and sync
// point, no media time, type, preroll or discontinuity.
HRESULT CDMOWrapperFilter::ProcessInPlace(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) {
  DWORD size = 0;
  DWORD align = 1;
  HRESULT hr = m_pDmo->GetOutputSizeInfo(0, &size, &align);
  if (FAILED(hr)) return hr;
  // Bytes past the DMO's frame size are cut off: 614500 bytes in and a size of 614400 give n =
  // 614400. The inner limit keeps a size of 0x80000000 or more from turning negative as a LONG.
  const LONG n = std::min<LONG>(props.lActual, LONG(std::min<DWORD>(size, 0x7FFFFFFF)));
  if (n <= 0 || !props.pbBuffer) return S_OK;
  hr = m_pInPlace->Process(ULONG(n), props.pbBuffer, props.tStart, 0);
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  pSample->SetActualDataLength(n);
  pSample->SetMediaTime(nullptr, nullptr);
  pSample->SetMediaType(nullptr);
  pSample->SetPreroll(FALSE);
  pSample->SetDiscontinuity(FALSE);
  return m_outputs[0]->Deliver(pSample);
}

HRESULT CDMOWrapperFilter::DrainOutputs() {
  const size_t n = m_outputs.size();
  if (n == 0) return S_OK;
  std::vector<DMO_OUTPUT_DATA_BUFFER> buffers(n);
  // An entry is non-null while this round owns that sample; the second loop releases it on success
  // and failure alike.
  std::vector<IMediaSample*> samples(n, nullptr);
  HRESULT hr = S_OK;
  // Bounded: a DMO that keeps saying "incomplete" cannot hold the thread.
  for (int round = 0; round < 100000; ++round) {
    for (size_t j = 0; j < n; ++j) {
      buffers[j] = DMO_OUTPUT_DATA_BUFFER{};
      // The null pBuffer, with the discard flag below, makes the DMO drop output for an
      // unconnected stream instead of keeping it.
      if (!m_outputs[j]->IsConnected()) continue;
      hr = m_outputs[j]->GetDeliveryBuffer(&samples[j], nullptr, nullptr, 0);
      if (FAILED(hr)) break;
      // Starting from 0, a positive length after ProcessOutput shows that the DMO wrote something.
      samples[j]->SetActualDataLength(0);
      buffers[j].pBuffer = new (std::nothrow) SampleBuffer(samples[j]);
      if (!buffers[j].pBuffer) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    DWORD status = 0;
    if (SUCCEEDED(hr))
      hr = m_pDmo->ProcessOutput(DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER, (DWORD)n, buffers.data(), &status);
    bool more = false;
    bool produced = false;
    for (size_t j = 0; j < n; ++j) {
      const DMO_OUTPUT_DATA_BUFFER& b = buffers[j];
      if (b.pBuffer) b.pBuffer->Release();
      if (!samples[j]) continue;
      if (hr == S_OK && samples[j]->GetActualDataLength() > 0) {
        produced = true;
        REFERENCE_TIME t0 = b.rtTimestamp;
        REFERENCE_TIME t1 = b.rtTimestamp + b.rtTimelength;
        if (b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIME)
          samples[j]->SetTime(&t0, (b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH) ? &t1 : nullptr);
        else
          samples[j]->SetTime(nullptr, nullptr);
        samples[j]->SetSyncPoint((b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) ? TRUE : FALSE);
        HRESULT hrDeliver = m_outputs[j]->Deliver(samples[j]);
        // Once a delivery fails, hr is no longer S_OK, so the remaining outputs of this round are
        // released without being delivered.
        if (FAILED(hrDeliver) && SUCCEEDED(hr)) hr = hrDeliver;
      }
      if (b.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) more = true;
      samples[j]->Release();
      samples[j] = nullptr;
    }
    if (FAILED(hr)) return hr;
    // After output the DMO is asked again: it may hold further frames.
    if (hr == S_FALSE || (!more && !produced)) return S_OK;
  }
  return S_OK;
}

HRESULT CDMOWrapperFilter::InputEndOfStream(DWORD index) {
  CAutoLock lock(&m_csStreaming);
  // Tells the DMO that no more data follows on this stream for now, so that the drain can bring
  // out what it was holding back.
  m_pDmo->Discontinuity(index);
  HRESULT hr = DrainOutputs();
  // With two inputs, the first end only sets its flag and returns; the second finds all flags set
  // and sends the end downstream, even if the drain failed.
  if (index < m_eos.size()) m_eos[index] = true;
  for (bool done : m_eos)
    if (!done) return hr;
  for (CWrapperOutputPin* p : m_outputs)
    if (p->IsConnected()) p->DeliverEndOfStream();
  return hr;
}

HRESULT CDMOWrapperFilter::InputBeginFlush() {
  // Done before taking the lock: a streaming thread may hold it while blocked downstream, and the
  // downstream flush is what sets that thread free.
  for (CWrapperOutputPin* p : m_outputs)
    if (p->IsConnected()) p->DeliverBeginFlush();
  CAutoLock lock(&m_csStreaming);
  return m_pDmo->Flush();
}

HRESULT CDMOWrapperFilter::InputEndFlush() {
  {
    // The flags are cleared so that the data after the flush can end again. The inner block drops
    // the lock before calling downstream.
    CAutoLock lock(&m_csStreaming);
    m_eos.assign(m_inputs.size(), false);
  }
  for (CWrapperOutputPin* p : m_outputs)
    if (p->IsConnected()) p->DeliverEndFlush();
  return S_OK;
}

HRESULT CDMOWrapperFilter::InputNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  for (CWrapperOutputPin* p : m_outputs)
    if (p->IsConnected()) p->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

}  // namespace velkdmo
