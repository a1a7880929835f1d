/*
 * Two DirectShow filters that let a test drive and observe a pull source. Connecting the input
 * hands the upstream pin to a CPullPin worker, whose callbacks copy what it reads into output
 * buffers and pass end of stream and flushes downstream. The length learned at connection sets up
 * seeking in bytes, and a seek goes back to the worker, which restarts from there. Pausing from
 * stopped starts the worker and stopping ends it. At the far end a renderer gathers bytes under
 * its own mutex, so a test thread can wait for them.
 */
#include "seek_parser.h"

#include <chrono>
#include <cstring>
#include <new>

namespace asynctest {

class SeekParser::Puller : public CPullPin {
 public:
  explicit Puller(SeekParser* pFilter) : m_pFilter(pFilter) {}
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT) override {}
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  SeekParser* m_pFilter;
};

class SeekParser::InputPin : public CBaseInputPin {
 public:
  InputPin(SeekParser* pFilter, HRESULT* phr)
      : CBaseInputPin(NAME("Seek parser input"), pFilter, &pFilter->m_lock, phr, u"Input"), m_pParser(pFilter) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override {
    m_pParser->m_pPuller->Disconnect();
    return CBaseInputPin::BreakConnect();
  }
  // Data arrives through the puller's callbacks, so a push from upstream is refused.
  STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 private:
  SeekParser* m_pParser;
};

// Byte positions as media time; a new start or stop restarts the pull.
class SeekParser::Seeking : public CSourceSeeking {
 public:
  Seeking(LPUNKNOWN pOwner, SeekParser* pParser, HRESULT* phr)
      : CSourceSeeking(NAME("Seek parser seeking"), pOwner, phr, &pParser->m_seekLock), m_pParser(pParser) {}
  // Takes the length in bytes and resets the range to the whole stream, so a new connection does
  // not inherit an earlier seek.
  void SetLength(LONGLONG bytes) {
    CAutoLock lock(m_pLock);
    m_rtDuration = m_rtStop = bytes;
    m_rtStart = 0;
  }
  HRESULT ChangeStart() override { return Restart(); }
  HRESULT ChangeStop() override { return Restart(); }
  HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

 private:
  // CPullPin counts one second of media time per byte, hence the factor: byte 500 becomes 500 *
  // 10,000,000.
  HRESULT Restart() { return m_pParser->m_pPuller->Seek(m_rtStart * UNITS, m_rtStop * UNITS); }
  SeekParser* m_pParser;
};

class SeekParser::OutputPin : public CBaseOutputPin {
 public:
  OutputPin(SeekParser* pFilter, HRESULT* phr)
      : CBaseOutputPin(NAME("Seek parser output"), pFilter, &pFilter->m_lock, phr, u"Output"),
        m_seeking(GetOwner(), pFilter, phr) {}
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The seeking object shares the pin's identity through GetOwner(), so references taken on it
    // are counted on the pin.
    if (riid == IID_IMediaSeeking) return m_seeking.NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_NULL);
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    pProps->cBuffers = 3;
    pProps->cbBuffer = 64 * 1024;
    // An allocator needs an alignment of at least 1, and the request may come in with 0.
    if (pProps->cbAlign < 1) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pProps, &actual);
  }
  Seeking m_seeking;
};

HRESULT SeekParser::InputPin::CompleteConnect(IPin* pReceivePin) {
  // This fails, and the connection with it, when the upstream pin offers no IAsyncReader. NULL
  // leaves the allocator choice to CPullPin, and FALSE asks for overlapped reads.
  HRESULT hr = m_pParser->m_pPuller->Connect(pReceivePin, NULL, FALSE);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME duration = 0;
  m_pParser->m_pPuller->Duration(&duration);
  // For a 1,000-byte stream the puller reports 1,000 * UNITS, so the division gives back 1,000.
  m_pParser->m_pOutput->m_seeking.SetLength(duration / UNITS);
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

// Runs on the pull thread. The input sample belongs to a different allocator, so its bytes are
// copied into a buffer from the output pin; a failure code returned here ends the pulling.
HRESULT SeekParser::Puller::Receive(IMediaSample* pSample) {
  OutputPin* pOut = m_pFilter->m_pOutput;
  IMediaSample* pOutSample = NULL;
  HRESULT hr = pOut->GetDeliveryBuffer(&pOutSample, NULL, NULL, 0);
  if (FAILED(hr)) return hr;
  BYTE* pSrc = NULL;
  BYTE* pDst = NULL;
  pSample->GetPointer(&pSrc);
  pOutSample->GetPointer(&pDst);
  // The smaller of the two sizes bounds the copy, so it cannot run past the output buffer.
  LONG n = std::min(pSample->GetActualDataLength(), pOutSample->GetSize());
  if (n > 0) memcpy(pDst, pSrc, n);
  pOutSample->SetActualDataLength(n);
  // The puller's times encode byte positions, which a renderer would take for a schedule.
  pOutSample->SetTime(NULL, NULL);
  hr = pOut->Deliver(pOutSample);
  pOutSample->Release();
  return hr;
}

HRESULT SeekParser::Puller::EndOfStream() { return m_pFilter->m_pOutput->DeliverEndOfStream(); }
HRESULT SeekParser::Puller::BeginFlush() { return m_pFilter->m_pOutput->DeliverBeginFlush(); }
HRESULT SeekParser::Puller::EndFlush() { return m_pFilter->m_pOutput->DeliverEndFlush(); }

SeekParser::SeekParser()
    : CBaseFilter(NAME("Seek parser"), NULL, &m_lock, GUID_NULL), m_pPuller(std::make_unique<Puller>(this)) {
  HRESULT hr = S_OK;
  m_pInput = new (std::nothrow) InputPin(this, &hr);
  m_pOutput = new (std::nothrow) OutputPin(this, &hr);
}

SeekParser::~SeekParser() {
  // The pull thread uses the output pin, so it has to be gone before the pins are deleted.
  m_pPuller->Disconnect();
  delete m_pInput;
  delete m_pOutput;
}

// The object starts with a reference count of zero; the caller must take the first reference.
SeekParser* SeekParser::Create() { return new SeekParser(); }

CBasePin* SeekParser::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return NULL;
}

STDMETHODIMP SeekParser::Pause() {
  CAutoLock lock(&m_lock);
  // Read before the base call changes it: going from running to paused must not start the puller a
  // second time.
  FILTER_STATE old = m_State;
  HRESULT hr = CBaseFilter::Pause();
  if (SUCCEEDED(hr) && old == State_Stopped && m_pInput->IsConnected() && m_pOutput->IsConnected())
    hr = m_pPuller->Active();
  return hr;
}

STDMETHODIMP SeekParser::Stop() {
  HRESULT hr;
  {
    CAutoLock lock(&m_lock);
    hr = CBaseFilter::Stop();
  }
  // The base Stop has decommitted the output allocator by now, which frees a pull thread blocked
  // waiting for a buffer. The wait for that thread happens outside m_lock, so it cannot deadlock
  // on it.
  m_pPuller->Inactive();
  return hr;
}

// ---------------------------------------------------------------------------

TapRenderer::TapRenderer(HRESULT* phr) : CBaseRenderer(GUID_NULL, NAME("Tap renderer"), NULL, phr) {}

TapRenderer* TapRenderer::Create() {
  HRESULT hr = S_OK;
  return new TapRenderer(&hr);
}

HRESULT TapRenderer::DoRenderSample(IMediaSample* pSample) {
  BYTE* p = NULL;
  pSample->GetPointer(&p);
  LONG n = pSample->GetActualDataLength();
  std::lock_guard<std::mutex> lock(m_mu);
  if (p && n > 0) m_bytes.insert(m_bytes.end(), p, p + n);
  m_cv.notify_all();
  return S_OK;
}

// The flush is counted when it begins but the bytes go when it ends, so a raised count does not
// yet mean an empty buffer.
HRESULT TapRenderer::BeginFlush() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_flushes++;
  }
  return CBaseRenderer::BeginFlush();
}

// What was rendered before the flush ends is gone from the stream.
HRESULT TapRenderer::EndFlush() {
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_bytes.clear();
  }
  return CBaseRenderer::EndFlush();
}

// Returns false if the timeout passes first. More than n bytes may be there on success, and n = 0
// succeeds at once.
bool TapRenderer::WaitForBytes(size_t n, DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(m_mu);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m_bytes.size() >= n; });
}

std::vector<BYTE> TapRenderer::Bytes() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_bytes;
}

int TapRenderer::Flushes() {
  std::lock_guard<std::mutex> lock(m_mu);
  return m_flushes;
}

}  // namespace asynctest
