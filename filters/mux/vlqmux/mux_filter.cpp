/*
 * Multiplexes one video and one audio input into a program stream and passes each input's samples
 * on unchanged through a bypass output. An input pin hands its sample to ReceiveInput, which
 * pushes the bytes into the engine, forwards the sample and lets the engine run. The engine calls
 * back for pack buffers, which queue in m_pending and go downstream in batches. The engine exists
 * from the Pause that leaves the stopped state until Stop, and the receive lock guards it; code
 * that needs both locks takes the filter lock first.
 */
#include "mux_filter.h"

#include "velk_comptr.h"

namespace vlqmux {

namespace {

// Only the major type and subtype are looked at; the format block is not examined.
bool VideoTypeOk(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Video &&
         (*pmt->Subtype() == MEDIASUBTYPE_MPEG2_VIDEO || *pmt->Subtype() == MEDIASUBTYPE_MPEG1Payload ||
          *pmt->Subtype() == MEDIASUBTYPE_AVS0);
}

bool AudioTypeOk(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Audio &&
         (*pmt->Subtype() == MEDIASUBTYPE_MPEG1Payload || *pmt->Subtype() == MEDIASUBTYPE_MPEG2_AUDIO ||
          *pmt->Subtype() == MEDIASUBTYPE_DOLBY_AC3);
}

}  // namespace

// ---------------------------------------------------------------------------
// Input pins

CMuxInputPin::CMuxInputPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, MuxInput type)
    : CBaseInputPin(u"MuxInputPin", pFilter, pLock, phr, pName), m_pMux(pFilter), m_type(type) {}

// S_FALSE is enough to refuse a type, because the base pin takes anything other than S_OK as a
// refusal when connecting.
HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  return (m_type == MuxInput::Video ? VideoTypeOk(pmt) : AudioTypeOk(pmt)) ? S_OK : S_FALSE;
}

// Both inputs share this lock, so the engine and the pending queue see one sample at a time. It
// stays held while packs are delivered downstream.
STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pMux->m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class answers S_FALSE during a flush, which is no failure code but still means the
  // sample must not reach the engine.
  if (hr != S_OK) return hr;
  return m_pMux->ReceiveInput(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  CAutoLock lock(&m_pMux->m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pMux->InputEndOfStream(this);
}

// Takes the filter lock and not the receive lock, since a Receive that is blocked downstream may
// be holding the latter and the flush has to get past it.
STDMETHODIMP CMuxInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // This pin starts refusing samples before the bypass outputs are flushed, so no new sample
  // follows the flush downstream.
  CBaseInputPin::BeginFlush();
  bool any = m_pMux->m_pMuxOut->IsConnected();
  for (CMuxBypassPin* b : {m_pMux->m_pVideoOut, m_pMux->m_pAudioOut}) {
    if (b->IsConnected()) {
      any = true;
      b->DeliverBeginFlush();
    }
  }
  return any ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CMuxInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  bool any = m_pMux->m_pMuxOut->IsConnected();
  for (CMuxBypassPin* b : {m_pMux->m_pVideoOut, m_pMux->m_pAudioOut}) {
    if (b->IsConnected()) {
      any = true;
      b->DeliverEndFlush();
    }
  }
  // Reverse order of BeginFlush: the pin accepts samples again only after the bypass outputs have
  // left their flush.
  CBaseInputPin::EndFlush();
  return any ? S_OK : VFW_E_NOT_CONNECTED;
}

// The receive lock keeps the segment in order with the samples around it. The first output that
// fails ends the call, and this pin then keeps its previous segment values.
STDMETHODIMP CMuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CAutoLock lock(&m_pMux->m_receiveLock);
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (CBaseOutputPin* out : {static_cast<CBaseOutputPin*>(m_pMux->m_pMuxOut),
                              static_cast<CBaseOutputPin*>(m_pMux->m_pVideoOut),
                              static_cast<CBaseOutputPin*>(m_pMux->m_pAudioOut)}) {
    if (!out->IsConnected()) continue;
    HRESULT hr = out->DeliverNewSegment(tStart, tStop, dRate);
    if (FAILED(hr)) return hr;
  }
  return CBasePin::NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// Output pins

CMuxOutputPin::CMuxOutputPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(u"MuxOutputPin", pFilter, pLock, phr, u"MuxOut"), m_pMux(pFilter) {}

// Any type is accepted here; GetMediaType below states the one this pin proposes.
HRESULT CMuxOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

// Offers a single type, and none until an input is connected. The subtype follows the format
// property, so that has to be set before connecting.
HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition != 0 || !m_pMux->AnyInputConnected()) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(m_pMux->Mpeg2Output() ? &MEDIASUBTYPE_MPEG2_PROGRAM : &MEDIASUBTYPE_MPEG1System);
  return S_OK;
}

HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  const LONG size = m_pMux->PackSize();
  pProps->cbBuffer = size;
  // The pool totals 256 KiB whatever the pack size: 2048-byte packs give 128 buffers, 8192-byte
  // packs give 32.
  pProps->cBuffers = 262144 / size;
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual values are
  // compared as well.
  if (actual.cbBuffer < pProps->cbBuffer || actual.cBuffers < pProps->cBuffers) return E_INVALIDARG;
  return S_OK;
}

CMuxBypassPin::CMuxBypassPin(CVelkMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                             CMuxInputPin* pInput)
    : CBaseOutputPin(u"MuxBypassPin", pFilter, pLock, phr, pName), m_pInput(pInput) {}

// A bypass output has no types or allocator of its own. It borrows both from its input's
// connection, so that one must be made first.
HRESULT CMuxBypassPin::CheckConnect(IPin* pPin) {
  if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CMuxBypassPin::CheckMediaType(const CMediaType* pmt) {
  // GetConnected adds no reference, so there is none to release here or in GetMediaType.
  IPin* upstream = m_pInput->GetConnected();
  if (!upstream) return VFW_E_NOT_CONNECTED;
  return FAILED(upstream->QueryAccept(pmt)) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

// Lists the types of the upstream pin by position: for position 2 the enumerator skips two entries
// and returns the third.
HRESULT CMuxBypassPin::GetMediaType(int iPosition, CMediaType* pmt) {
  IPin* upstream = m_pInput->GetConnected();
  if (!upstream) return VFW_E_NOT_CONNECTED;
  if (iPosition < 0) return E_INVALIDARG;
  CComPtr<IEnumMediaTypes> e;
  HRESULT hr = upstream->EnumMediaTypes(&e);
  if (FAILED(hr)) return hr;
  if (iPosition > 0 && e->Skip(ULONG(iPosition)) != S_OK) return VFW_S_NO_MORE_ITEMS;
  AM_MEDIA_TYPE* p = nullptr;
  if (e->Next(1, &p, nullptr) != S_OK || !p) return VFW_S_NO_MORE_ITEMS;
  *pmt = *p;
  // The assignment above made a deep copy, so the enumerator's own allocation is freed here.
  DeleteMediaType(p);
  return S_OK;
}

// Proposes the input's allocator to the downstream pin, because the bypass delivers the very
// samples the input received. The TRUE marks them read-only, as the receiver does not own their
// contents.
HRESULT CMuxBypassPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  IMemAllocator* alloc = m_pInput->PeekAllocator();
  if (!alloc) return VFW_E_NOT_CONNECTED;
  HRESULT hr = pPin->NotifyAllocator(alloc, TRUE);
  if (FAILED(hr)) return hr;
  // PeekAllocator returned a borrowed pointer, while the caller of DecideAllocator expects to own
  // a reference.
  alloc->AddRef();
  *ppAlloc = alloc;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkMuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkMuxFilter>(pUnk, phr);
}

CVelkMuxFilter::CVelkMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"MPEG-2 Multiplexer Filter", pUnk, &m_filterLock, CLSID_VelkMpeg2Mux) {
  HRESULT hr = S_OK;
  m_pVideoIn = new (std::nothrow) CMuxInputPin(this, &m_filterLock, &hr, u"VideoIn", MuxInput::Video);
  m_pAudioIn = new (std::nothrow) CMuxInputPin(this, &m_filterLock, &hr, u"AudioIn", MuxInput::Audio);
  m_pMuxOut = new (std::nothrow) CMuxOutputPin(this, &m_filterLock, &hr);
  // Each bypass pin keeps a pointer to its input pin, so it is created after it and only if that
  // allocation succeeded.
  if (m_pVideoIn) m_pVideoOut = new (std::nothrow) CMuxBypassPin(this, &m_filterLock, &hr, u"VideoOut", m_pVideoIn);
  if (m_pAudioIn) m_pAudioOut = new (std::nothrow) CMuxBypassPin(this, &m_filterLock, &hr, u"AudioOut", m_pAudioIn);
  if (!m_pVideoIn || !m_pAudioIn || !m_pMuxOut || !m_pVideoOut || !m_pAudioOut) hr = E_OUTOFMEMORY;
  // These positions are the indexes GetPin answers to, and the destructor deletes the pins through
  // this array.
  m_pins[0] = m_pVideoIn;
  m_pins[1] = m_pAudioIn;
  m_pins[2] = m_pMuxOut;
  m_pins[3] = m_pVideoOut;
  m_pins[4] = m_pAudioOut;
  if (FAILED(hr) && phr) *phr = hr;
}

CVelkMuxFilter::~CVelkMuxFilter() {
  // Queued samples go back to their allocator while the output pin still exists. The engine
  // follows, as its callbacks use the pins, and the pins go last.
  for (IMediaSample*& s : m_pending) {
    if (s) s->Release();
    s = nullptr;
  }
  m_engine.reset();
  for (CBasePin* p : m_pins) delete p;
}

STDMETHODIMP CVelkMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkMux) return GetInterface(static_cast<IVelkMux*>(this), ppv);
  if (riid == IID_IVelkCodecStatsData) return GetInterface(static_cast<IVelkCodecStatsData*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVelkMuxFilter::GetPin(int n) { return (n >= 0 && n < 5) ? m_pins[n] : nullptr; }

// Builds a fresh engine from the stored properties; the caller holds the receive lock. Auto is
// resolved from the connected inputs, for example to AudioOnly when only audio is connected.
// m_streams itself stays Auto, so the next start decides anew.
void CVelkMuxFilter::StartEngine() {
  m_engine = std::make_unique<CMultiplexer>();
  PsStreams streams = PsStreams(m_streams);
  if (streams == PsStreams::Auto) {
    const bool audio = m_pAudioIn->IsConnected(), video = m_pVideoIn->IsConnected();
    streams = audio && video ? PsStreams::Both
              : audio        ? PsStreams::AudioOnly
              : video        ? PsStreams::VideoOnly
                             : PsStreams::Auto;
  }
  m_engine->SetStreams(int32_t(streams));
  m_engine->SetPackSize(m_packSize);
  m_engine->SetFlags(m_flags);
  m_engine->SetFormat(m_format);
  m_engine->SetRunState(m_runState);
  m_engine->SetGetBufferCallback(&CVelkMuxFilter::OnGetBuffer, this);
  m_engine->SetDeliverCallback(&CVelkMuxFilter::OnDeliver, this);
  m_engine->SetReleaseCallback(&CVelkMuxFilter::OnRelease, this);
  m_pendingCount = 0;
  m_muxEnded = false;
  m_pVideoIn->ClearEnd();
  m_pAudioIn->ClearEnd();
}

STDMETHODIMP CVelkMuxFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  if (!AnyInputConnected()) {
    // With no input there will be nothing to multiplex, so the output is ended here; m_eosSent
    // keeps a repeated Pause from ending it again until Stop clears the flag.
    if (!m_eosSent && m_pMuxOut->IsConnected()) {
      m_pMuxOut->DeliverEndOfStream();
      m_eosSent = true;
    }
    return CBaseFilter::Pause();
  }
  // Without a program stream connection only the state changes: no engine is made and the base
  // class does not activate the pins.
  if (!m_pMuxOut->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  // Only a start from the stopped state makes an engine; pausing a running graph keeps the one in
  // use with the data it holds. It must be ready before the base Pause activates the pins and
  // samples can arrive.
  if (m_State == State_Stopped) {
    CAutoLock rl(&m_receiveLock);
    StartEngine();
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CVelkMuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  HRESULT hr = CBaseFilter::Run(tStart);
  // With no input connected, no EndOfStream can arrive from upstream to end the output.
  if (!AnyInputConnected() && m_pMuxOut->IsConnected()) m_pMuxOut->DeliverEndOfStream();
  return hr;
}

STDMETHODIMP CVelkMuxFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  if (AnyInputConnected() && m_pMuxOut->IsConnected()) {
    // The inputs are deactivated before the receive lock is taken, which then waits for a Receive
    // still in progress.
    if (m_pVideoIn->IsConnected()) m_pVideoIn->Inactive();
    if (m_pAudioIn->IsConnected()) m_pAudioIn->Inactive();
    CAutoLock rl(&m_receiveLock);
    if (m_engine) {
      // Draining has to come before the base Stop, which decommits the output allocator; after
      // that OnGetBuffer could get no buffers for the last packs.
      m_engine->Drain();
      DeliverPending();
    }
  }
  HRESULT hr = CBaseFilter::Stop();
  {
    CAutoLock rl(&m_receiveLock);
    m_engine.reset();
  }
  m_eosSent = false;
  return hr;
}

// Runs under the receive lock taken by the pin. The bypass gets the sample even when the engine
// had no room for it, and its delivery result does not affect the return value.
HRESULT CVelkMuxFilter::ReceiveInput(CMuxInputPin* pin, IMediaSample* pSample) {
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG len = pSample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  bool has_time = false;
  // Only a sync point with a readable time passes its start time on; other samples reach the
  // engine marked as untimed.
  if (pSample->IsSyncPoint() == S_OK && SUCCEEDED(pSample->GetTime(&start, &stop))) has_time = true;
  const bool out = m_pMuxOut->IsConnected() && m_engine;
  // A sample the engine has no room for is lost to the program stream: the
  // sender hears of it.
  HRESULT hr = S_OK;
  if (data && len > 0 && out) {
    // Starts at 1 so that a sample of a deselected stream is not reported as an overflow: with
    // AudioOnly, a video sample skips the push and still returns S_OK.
    int taken = 1;
    const PsStreams streams = PsStreams(m_streams);
    if (pin->Type() == MuxInput::Video && streams != PsStreams::AudioOnly)
      taken = m_engine->PushVideo(data, size_t(len), has_time, start);
    if (pin->Type() == MuxInput::Audio && streams != PsStreams::VideoOnly)
      taken = m_engine->PushAudio(data, size_t(len), has_time, start);
    if (!taken) hr = VFW_E_BUFFER_OVERFLOW;
  }
  CMuxBypassPin* bypass = pin->Type() == MuxInput::Video ? m_pVideoOut : m_pAudioOut;
  if (bypass->IsConnected()) bypass->Deliver(pSample);
  // Process can reach DeliverPending through the callbacks, which records a failure here. Clearing
  // it first keeps an older failure from being blamed on this sample; an overflow takes precedence
  // over it.
  m_deliverHr = S_OK;
  if (m_engine) m_engine->Process();
  // So does one whose packs the downstream pin refused.
  if (SUCCEEDED(hr) && FAILED(m_deliverHr)) hr = m_deliverHr;
  return hr;
}

// The bypass output ends at once, independently of the other input. An unconnected input counts as
// finished, so with audio alone its end also ends the program stream.
HRESULT CVelkMuxFilter::InputEndOfStream(CMuxInputPin* pin) {
  CMuxBypassPin* bypass = pin->Type() == MuxInput::Video ? m_pVideoOut : m_pAudioOut;
  if (bypass->IsConnected()) bypass->DeliverEndOfStream();
  pin->MarkEnd();
  // The program stream ends once every connected input has, after the
  // engine has packed what it still holds.
  const bool video_done = !m_pVideoIn->IsConnected() || m_pVideoIn->AtEnd();
  const bool audio_done = !m_pAudioIn->IsConnected() || m_pAudioIn->AtEnd();
  if (video_done && audio_done && !m_muxEnded && m_pMuxOut->IsConnected()) {
    if (m_engine) {
      m_engine->Drain();
      DeliverPending();
    }
    // Guards against a second end of stream, should an input signal its end again; StartEngine
    // clears it.
    m_muxEnded = true;
    m_pMuxOut->DeliverEndOfStream();
  }
  return S_OK;
}

// Hands the queued samples over in one call and empties the queue whatever the outcome. Each slot
// owns the reference GetDeliveryBuffer gave it, so each is released here, even with no receiver.
void CVelkMuxFilter::DeliverPending() {
  if (m_pendingCount == 0) return;
  IMemInputPin* in = m_pMuxOut->ConnectedIMemInputPin();
  if (in) {
    LONG done = 0;
    // A refused batch is dropped; the sample being received reports it.
    const HRESULT hr = in->ReceiveMultiple(m_pending, m_pendingCount, &done);
    if (FAILED(hr)) m_deliverHr = hr;
  }
  for (int i = 0; i < m_pendingCount; ++i) {
    m_pending[i]->Release();
    m_pending[i] = nullptr;
  }
  m_pendingCount = 0;
}

// Gives the engine room for one pack, or null when no suitable sample is available. A full queue
// of five is sent first to free a slot.
uint8_t* CVelkMuxFilter::OnGetBuffer(void* ctx) {
  auto* self = static_cast<CVelkMuxFilter*>(ctx);
  if (self->m_pendingCount >= 5) self->DeliverPending();
  IMediaSample* sample = nullptr;
  if (FAILED(self->m_pMuxOut->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return nullptr;
  BYTE* p = nullptr;
  // The engine sees only a bare pointer, so a sample smaller than the pack size is turned down
  // here.
  if (FAILED(sample->GetPointer(&p)) || !p || sample->GetSize() < self->m_packSize) {
    sample->Release();
    return nullptr;
  }
  self->m_pending[self->m_pendingCount++] = sample;
  return p;
}

// Completes the sample most recently handed out, ignoring the pointer argument, so a buffer must
// be delivered before the next is requested. Four packs wait in the queue; the fifth sends the
// batch.
void CVelkMuxFilter::OnDeliver(uint8_t*, int length, void* ctx) {
  auto* self = static_cast<CVelkMuxFilter*>(ctx);
  if (self->m_pendingCount == 0) return;
  IMediaSample* s = self->m_pending[self->m_pendingCount - 1];
  s->SetActualDataLength(length);
  // Null pointers clear the times, so the packs go out without timestamps.
  s->SetTime(nullptr, nullptr);
  if (self->m_pendingCount == 5) self->DeliverPending();
}

// Sends whatever is queued, even a batch of fewer than five.
void CVelkMuxFilter::OnRelease(void* ctx) { static_cast<CVelkMuxFilter*>(ctx)->DeliverPending(); }

// ---------------------------------------------------------------------------
// Interfaces

STDMETHODIMP CVelkMuxFilter::GetPages(CAUUID* pPages) {
  CAutoLock lock(&m_filterLock);
  return velk::GetSinglePage(pPages, CLSID_VelkMpeg2MuxPropertyPage);
}

STDMETHODIMP CVelkMuxFilter::SetParam(DWORD dwId, LONG* pValue) {
  CheckPointer(pValue, E_POINTER);
  const LONG v = *pValue;
  // The engine lives under the receive lock: Pause makes it, Stop frees it.
  CAutoLock rl(&m_receiveLock);
  // The run state is the one property that can change while an engine exists. If the engine
  // refuses the value, the stored one stays; with no engine it is kept for StartEngine.
  if (dwId == VLQ_MUX_PROPERTY_RUN_STATE) {
    if (m_engine && !m_engine->SetRunState(v)) return S_FALSE;
    m_runState = v;
    return S_OK;
  }
  // The engine is tested too, because Stop frees it only after the base class has already set the
  // stopped state.
  if (!IsStopped() || m_engine) return S_FALSE;
  switch (dwId) {
    case VLQ_MUX_PROPERTY_PACK_SIZE: {
      if (v < 2048 || v > 8192) return S_FALSE;
      // On an existing connection the allocator must grow along with the packs, or OnGetBuffer
      // would reject its samples. For 4096 it asks for 64 buffers. The new size is stored only
      // once this succeeds.
      if (IMemAllocator* alloc = m_pMuxOut->PeekAllocator()) {
        ALLOCATOR_PROPERTIES props{}, actual{};
        if (FAILED(alloc->GetProperties(&props))) return S_FALSE;
        props.cbBuffer = v;
        props.cBuffers = 262144 / v;
        if (FAILED(alloc->SetProperties(&props, &actual)) || actual.cbBuffer < v) return S_FALSE;
      }
      m_packSize = v;
      return S_OK;
    }
    case VLQ_MUX_PROPERTY_FORMAT:
      m_format = v;
      // Decides the subtype the output pin offers next; a connection already made is not
      // renegotiated.
      m_mpeg2Output = IsMpeg2(PsFormat(v));
      return S_OK;
    case VLQ_MUX_PROPERTY_FLAGS:
      m_flags = v;
      return S_OK;
    case VLQ_MUX_PROPERTY_STREAMS:
      m_streams = v;
      return S_OK;
    default:
      return S_OK;
  }
}

// Reports the stored settings, so an automatic stream choice reads back as 0 and not as what
// StartEngine made of it. An unknown id leaves the caller's value untouched.
STDMETHODIMP CVelkMuxFilter::GetParam(DWORD dwId, LONG* pValue) {
  CheckPointer(pValue, E_POINTER);
  CAutoLock rl(&m_receiveLock);
  switch (dwId) {
    case VLQ_MUX_PROPERTY_PACK_SIZE: *pValue = m_packSize; break;
    case VLQ_MUX_PROPERTY_FORMAT: *pValue = m_format; break;
    case VLQ_MUX_PROPERTY_FLAGS: *pValue = m_flags; break;
    case VLQ_MUX_PROPERTY_RUN_STATE: *pValue = m_runState; break;
    case VLQ_MUX_PROPERTY_STREAMS: *pValue = m_streams; break;
    default: break;
  }
  return S_OK;
}

// The caller must fill in dwSize beforehand. Without an engine, as after Stop, the call fails and
// leaves the structure unchanged.
STDMETHODIMP CVelkMuxFilter::GetStatsData(VLQ_CODEC_STATS_DATA* pData) {
  if (!pData || pData->dwSize != sizeof(VLQ_CODEC_STATS_DATA)) return E_FAIL;
  uint64_t v = 0, a = 0;
  {
    CAutoLock rl(&m_receiveLock);
    if (!m_engine) return E_FAIL;
    m_engine->GetStats(&v, &a);
  }
  pData->ullVideoBytes = v;
  pData->ullAudioBytes = a;
  return S_OK;
}

}  // namespace vlqmux
