/*
 * Joins a video and an audio input into one FLV byte stream inside a DirectShow graph. Going from
 * stopped to paused builds a CMultiplexer from the stored parameters and the headers kept while
 * media types were checked. Receive hands samples to its frame lists and runs its write step, and
 * finished units come back through Connected() and Deliver() to the output pin. Stop writes what
 * is left and destroys it. Pause and Stop take m_filterLock before m_receiveLock, and the
 * multiplexer is created and finished under both, so holding either keeps m_mux in place.
 */
#include "flv_mux_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "mmreg.h"
#include "velk_comptr.h"

namespace vlqflvmx {

namespace {

// The outside AAC encoder (compared only).
const GUID kAacEncoderClsid = {0xa9af6ba7, 0x0f7d, 0x4be5, {0x86, 0xc9, 0x18, 0xc1, 0xc9, 0x11, 0x67, 0x93}};

// Names set through SetParam therefore keep at most 1023 characters.
constexpr size_t kNameChars = 1024;  // with the terminator
constexpr size_t kAnsiNameBytes = 260;

// GUID_NULL stands for no pin, no owning filter or a failed query, so a comparison with a real
// class id then simply fails. QueryPinInfo adds a reference to the filter, which is released here.
CLSID FilterClassOf(IPin* pin) {
  CLSID id = GUID_NULL;
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return id;
  info.pFilter->GetClassID(&id);
  info.pFilter->Release();
  return id;
}

// Whether the filter feeding `pin`, or one feeding any input of that
// filter, has the class id.
bool FedBy(CBasePin* pin, const GUID& clsid) {
  // GetConnected adds no reference, so `up` is not released; ConnectedTo below does add one, and
  // the feeder is released.
  IPin* up = pin->GetConnected();
  if (!up) return false;
  if (FilterClassOf(up) == clsid) return true;
  PIN_INFO info{};
  if (FAILED(up->QueryPinInfo(&info)) || !info.pFilter) return false;
  CComPtr<IBaseFilter> filter;
  // Attach takes over the reference QueryPinInfo added, so every return from here on releases the
  // filter.
  filter.Attach(info.pFilter);
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return false;
  IPin* p = nullptr;
  bool found = false;
  // The search goes one filter further up and no more: encoder, parser, this pin is found, but
  // with two filters between the encoder and this pin the result is false.
  while (!found && pins->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    p->QueryDirection(&dir);
    if (dir == PINDIR_INPUT) {
      IPin* feeder = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&feeder)) && feeder) {
        found = FilterClassOf(feeder) == clsid;
        feeder->Release();
      }
    }
    p->Release();
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CMuxInputPin::CMuxInputPin(CVelkFlvMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, FlvInput type)
    : CBaseInputPin(u"MuxInputPin", pFilter, pLock, phr, pName), m_pMux(pFilter), m_type(type) {
  // Lets the pin be reconnected while the filter is paused or running; the base class otherwise
  // refuses that.
  SetReconnectWhenActive(true);
}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  return m_type == FlvInput::Video ? m_pMux->CheckVideoType(pmt) : m_pMux->CheckAudioType(pmt);
}

// Forgets what the last type check stored, so a later connection cannot start with the header or
// config of the old one.
HRESULT CMuxInputPin::BreakConnect() {
  if (m_type == FlvInput::Video) m_pMux->ClearVideoHeader();
  else m_pMux->ClearAudioConfig();
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CMuxInputPin::Receive(IMediaSample* pSample) {
  // The two inputs may be fed by different threads but share one multiplexer, so this lock lets
  // one sample through at a time.
  CAutoLock lock(&m_pMux->m_receiveLock);
  // The base call refuses samples while flushing or stopped, and fills the sample properties that
  // ReceiveInput reads through SampleProps(). When a sample carries a new type it also runs
  // CheckMediaType on it.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pMux->ReceiveInput(this, pSample);
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  CAutoLock lock(&m_pMux->m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CMultiplexer* mux = m_pMux->m_mux.get();
  if (!mux) return S_FALSE;
  // This input's list is drained at once, even if the other input is still running; the rest waits
  // until the set is complete.
  if (m_type == FlvInput::Video) mux->DrainVideo();
  else mux->DrainAudio();
  // Ends once per start, also when writing never started: what is
  // buffered is written first.
  if (!m_pMux->CompletesSet(this, &m_pMux->m_eosCount)) return S_OK;
  // Finish must precede the end signal, or the last units would reach downstream after the end of
  // the stream.
  mux->Finish();
  // With any option set the filter reports completion to the graph itself, as a renderer does.
  // With options 0 it passes the end on to the connected output.
  if (m_pMux->m_options != 0) m_pMux->NotifyEvent(EC_COMPLETE, S_OK, 0);
  else if (m_pMux->m_pOut->IsConnected()) m_pMux->m_pOut->DeliverEndOfStream();
  m_pMux->m_eosCount = 255;
  return S_OK;
}

STDMETHODIMP CMuxInputPin::BeginFlush() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // Goes first because it sets the pin's flushing state: from here on Receive turns new samples
  // away, whatever the checks below return.
  CBaseInputPin::BeginFlush();
  // Not under the receive lock: a streaming thread blocked downstream
  // holds it until the flush reaches downstream.
  CAutoLock lock(m_pLock);
  CMultiplexer* mux = m_pMux->m_mux.get();
  if (!mux || !mux->Started()) return S_FALSE;
  if (!m_pMux->CompletesSet(this, &m_pMux->m_beginFlushCount)) return S_OK;
  if (m_pMux->m_options == 0 && m_pMux->m_pOut->IsConnected()) m_pMux->m_pOut->DeliverBeginFlush();
  m_pMux->m_beginFlushCount = 255;
  return S_OK;
}

STDMETHODIMP CMuxInputPin::EndFlush() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = S_OK;
  {
    // Waits for a Receive still in progress. The block ends before the base EndFlush, which takes
    // the filter lock; taking that while holding this one would reverse the order used by Pause
    // and Stop and could deadlock.
    CAutoLock lock(&m_pMux->m_receiveLock);
    CMultiplexer* mux = m_pMux->m_mux.get();
    if (!mux || !mux->Started()) {
      hr = S_FALSE;
    } else if (m_pMux->CompletesSet(this, &m_pMux->m_endFlushCount)) {
      mux->FlushAll();
      if (m_pMux->m_options == 0 && m_pMux->m_pOut->IsConnected()) m_pMux->m_pOut->DeliverEndFlush();
      m_pMux->m_endFlushCount = 255;
    }
  }
  // Comes last and on both paths: it clears the flushing state, so no new sample enters before the
  // buffered frames are written.
  CBaseInputPin::EndFlush();
  return hr;
}

// Only stores the values on this pin. Input segments are not forwarded; the output announces its
// own in Deliver.
STDMETHODIMP CMuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return CBasePin::NewSegment(tStart, tStop, dRate);
}

CMuxOutputPin::CMuxOutputPin(CVelkFlvMuxFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(u"MuxOutputPin", pFilter, pLock, phr, u"Out") {}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  return *pmt->Type() == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT CMuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&GUID_NULL);
  return S_OK;
}

// Asks for two buffers of kDeliverySize, 3 MiB, which is more than the 2 MiB staging area where a
// unit is assembled. An allocator may grant less than asked without failing, hence the check of
// the actual values.
HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = 2;
  pProps->cbBuffer = LONG(kDeliverySize);
  pProps->cbAlign = 1;
  pProps->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < 2 || actual.cbBuffer < LONG(kDeliverySize)) return E_INVALIDARG;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkFlvMuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkFlvMuxFilter>(pUnk, phr);
}

CVelkFlvMuxFilter::CVelkFlvMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Flv Multiplexer Filter", pUnk, &m_filterLock, CLSID_VelkFlvMux) {
  HRESULT hr = S_OK;
  m_pVideoIn = new (std::nothrow) CMuxInputPin(this, &m_filterLock, &hr, u"VideoIn", FlvInput::Video);
  m_pAudioIn = new (std::nothrow) CMuxInputPin(this, &m_filterLock, &hr, u"AudioIn", FlvInput::Audio);
  m_pOut = new (std::nothrow) CMuxOutputPin(this, &m_filterLock, &hr);
  if (!m_pVideoIn || !m_pAudioIn || !m_pOut) hr = E_OUTOFMEMORY;
  if (FAILED(hr) && phr) *phr = hr;
}

CVelkFlvMuxFilter::~CVelkFlvMuxFilter() {
  // The multiplexer goes before the pins because it holds this filter as its sink, and the sink
  // methods reach through m_pOut.
  m_mux.reset();
  delete m_pVideoIn;
  delete m_pAudioIn;
  delete m_pOut;
}

STDMETHODIMP CVelkFlvMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkFlvMux) return GetInterface(static_cast<IVelkFlvMux*>(this), ppv);
  if (riid == IID_IVelkCodecStatsData) return GetInterface(static_cast<IVelkCodecStatsData*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVelkFlvMuxFilter::GetPin(int n) {
  switch (n) {
    case 0: return m_pVideoIn;
    case 1: return m_pAudioIn;
    case 2: return m_pOut;
    default: return nullptr;
  }
}

bool CVelkFlvMuxFilter::AnyInputConnected() { return m_pVideoIn->IsConnected() || m_pAudioIn->IsConnected(); }

// Checking a type also stores it: m_perSample and m_videoHeader follow the last type checked, and
// StartMultiplexer and ReceiveInput read them later. The header is cleared once the subtype is
// accepted, so an H.264 type without an MPEG2VIDEOINFO block passes with an empty one.
HRESULT CVelkFlvMuxFilter::CheckVideoType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Video) return S_FALSE;
  const GUID& sub = *pmt->Subtype();
  if (sub != MEDIASUBTYPE_H264 && sub != MEDIASUBTYPE_AVC1) return S_FALSE;
  ClearVideoHeader();
  if (sub == MEDIASUBTYPE_H264) {
    m_perSample = 1;
    // The sequence header begins at the struct's last member, a one-element placeholder array, so
    // the offset of that member is used and not the struct size.
    const size_t offset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (*pmt->FormatType() == FORMAT_MPEG2Video && pmt->Format() && pmt->FormatLength() >= offset) {
      const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(pmt->Format());
      // The length stated in the block is capped by the bytes really there: with cbSequenceHeader
      // 40 and a block of offset + 30 bytes, 30 are copied.
      const size_t n = std::min<size_t>(info->cbSequenceHeader, pmt->FormatLength() - offset);
      const uint8_t* p = pmt->Format() + offset;
      m_videoHeader.assign(p, p + n);
    }
  } else {
    m_perSample = 0;
  }
  return S_OK;
}

// Stores as it checks, like CheckVideoType. m_audioMode stays 0 when the type brings nothing
// usable, is 1 for raw AAC with config bytes and 2 for MPEG audio. Both subtypes are accepted even
// without a WAVEFORMATEX block; the channel count then keeps its earlier value.
HRESULT CVelkFlvMuxFilter::CheckAudioType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Audio) return S_FALSE;
  ClearAudioConfig();
  m_audioMode = 0;
  const GUID& sub = *pmt->Subtype();
  const bool wave = *pmt->FormatType() == FORMAT_WaveFormatEx && pmt->Format() &&
                    pmt->FormatLength() >= sizeof(WAVEFORMATEX);
  const auto* wf = wave ? reinterpret_cast<const WAVEFORMATEX*>(pmt->Format()) : nullptr;
  if (sub == MEDIASUBTYPE_RAW_AAC1) {
    if (wf) {
      m_channels = wf->nChannels;
      // Config bytes follow the 18-byte WAVEFORMATEX. With cbSize 5 in a 20-byte block only 2
      // bytes are there, and 2 are taken.
      const size_t extra = std::min<size_t>(wf->cbSize, pmt->FormatLength() - sizeof(WAVEFORMATEX));
      if (extra) {
        m_audioMode = 1;
        const uint8_t* p = pmt->Format() + sizeof(WAVEFORMATEX);
        m_audioConfig.assign(p, p + extra);
      }
    }
    return S_OK;
  }
  if (sub == MEDIASUBTYPE_MPEG1Payload) {
    if (wf) {
      m_audioMode = 2;
      m_channels = wf->nChannels;
      // For MPEG audio the config is a single byte whose lowest bit is set for two channels; any
      // other count gets 0x2E.
      m_audioConfig.assign(1, wf->nChannels == 2 ? 0x2F : 0x2E);
    }
    return S_OK;
  }
  return S_FALSE;
}

// Turns the stored audio type into the mode for the frame list. MPEG audio goes by its type alone.
// Otherwise the source decides: fed by the known AAC encoder the result is 1 with config bytes and
// 3 without, and raw AAC from elsewhere gives 0 even if m_audioMode is 1.
int CVelkFlvMuxFilter::DecideAudioMode() {
  if (m_audioMode == 2) return 2;
  if (FedBy(m_pAudioIn, kAacEncoderClsid)) return m_audioConfig.empty() ? 3 : 1;
  return 0;
}

bool CVelkFlvMuxFilter::PerSampleVideo() { return FedBy(m_pVideoIn, CLSID_VelkFlvPerSampleEncoder); }

// The caller holds both locks. Parameters are read here once, which is why SetParam refuses most
// of them while a multiplexer exists.
void CVelkFlvMuxFilter::StartMultiplexer() {
  m_eosCount = m_beginFlushCount = m_endFlushCount = 0;
  m_mux.reset(new (std::nothrow) CMultiplexer(this));
  if (!m_mux) return;
  const int mode = DecideAudioMode();
  m_mux->SetAudioMode(mode, m_audioConfig.data(), m_audioConfig.size());
  // The stored video header and m_perSample count only when the per-sample encoder feeds the
  // input; for any other source they are withheld.
  if (PerSampleVideo())
    m_mux->SetVideoMode(m_perSample != 0, m_videoHeader.data(), m_videoHeader.size());
  else
    m_mux->SetVideoMode(false, nullptr, 0);
  FlvSettings s;
  s.streams = m_streams;
  s.options = m_options;
  s.run_state = m_runState;
  // Without this option the name and byte limit keep the defaults of FlvSettings, whatever was set
  // on the filter.
  if (m_options & VLQ_FLVMUX_OPTION_WRITE_FILE) {
    s.file_name = m_fileName;
    // Widened before the shift: 4096 MiB is 0x100000000, which would become 0 in 32 bits. The cap
    // then makes it 0xFFFFFFFE, while 2048 MiB passes unchanged as 0x80000000.
    s.byte_limit = std::min<int64_t>(int64_t(m_sizeLimitMiB) << 20, kMaxByteLimit);
  }
  s.callback = m_callback;
  s.callback_context = m_callbackContext;
  s.gop_length = m_gopLength;
  s.bframe_count = m_bframeCount;
  s.nal_rewrite = m_nalRewrite;
  s.metadata = m_metadata;
  s.values = m_values;
  s.channels = m_channels;
  m_mux->Configure(s);
}

STDMETHODIMP CVelkFlvMuxFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  // Only the step from stopped builds a multiplexer; pausing a running graph keeps the current one
  // and its buffered frames. It must exist before the base call activates the pins and samples
  // start to arrive.
  if (m_State == State_Stopped && AnyInputConnected()) {
    CAutoLock rl(&m_receiveLock);
    StartMultiplexer();
    if (!m_mux) return E_OUTOFMEMORY;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CVelkFlvMuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  // From the stopped state the base class calls Pause first, so the multiplexer is built on this
  // path too. The lock may be taken again by the same thread.
  return CBaseFilter::Run(tStart);
}

STDMETHODIMP CVelkFlvMuxFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  if (AnyInputConnected()) {
    // Decommits the input allocators before the receive lock is taken, so an upstream thread
    // waiting for a buffer is released.
    if (m_pVideoIn->IsConnected()) m_pVideoIn->Inactive();
    if (m_pAudioIn->IsConnected()) m_pAudioIn->Inactive();
  }
  {
    CAutoLock rl(&m_receiveLock);
    if (m_mux) {
      // Must run before the base Stop, which decommits the output's allocator: after that Deliver
      // gets no more buffers and the remaining frames could not go out.
      m_mux->Finish();
      m_mux.reset();
    }
  }
  return CBaseFilter::Stop();
}

// Counts a stream event in `counter` and returns true on the call that completes the set. With
// both inputs connected and m_streams 0, two are needed: the first call returns false, the second
// true. With m_streams 2 the audio input is not counted and the video input completes the set
// alone.
bool CVelkFlvMuxFilter::CompletesSet(CMuxInputPin* pin, int* counter) {
  // The input whose stream is left out does not count.
  if ((pin->Type() == FlvInput::Video && m_streams == 1) || (pin->Type() == FlvInput::Audio && m_streams == 2))
    return false;
  // Callers store 255 once they have acted on a complete set; the counter then stays closed until
  // StartMultiplexer zeroes it.
  if (*counter >= 255) return false;
  ++*counter;
  // Every connected input whose stream is taken ends before the set does.
  int need = 0;
  if (m_pVideoIn->IsConnected() && m_streams != 1) ++need;
  if (m_pAudioIn->IsConnected() && m_streams != 2) ++need;
  return *counter >= std::max(need, 1);
}

HRESULT CVelkFlvMuxFilter::ReceiveInput(CMuxInputPin* pin, IMediaSample* pSample) {
  CMultiplexer* mux = m_mux.get();
  // Between the reset in Stop and the base Stop the filter does not yet count as stopped, so a
  // sample can still get here; it is accepted and dropped.
  if (!mux) return S_OK;
  const bool video = pin->Type() == FlvInput::Video;
  // The base Receive has already run CheckMediaType on the new type, so the stored header or
  // config is the new one. It must reach the list before this sample's data does.
  if (pin->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    if (video) {
      if (PerSampleVideo()) mux->SetVideoMode(m_perSample != 0, m_videoHeader.data(), m_videoHeader.size());
      else mux->SetVideoMode(false, nullptr, 0);
    } else {
      const int mode = DecideAudioMode();
      mux->SetAudioMode(mode, m_audioConfig.data(), m_audioConfig.size());
    }
  }
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG len = pSample->GetActualDataLength();
  // An empty sample ends here, after a type change has been applied but without a write step.
  if (!data || len <= 0) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample's time is valid when it carries a start time.
  const bool has_time = SUCCEEDED(pSample->GetTime(&start, &stop));
  if (!has_time) start = 0;
  // A sample a list has no room for is dropped; the stream goes on.
  if (video && m_streams != 1) mux->AddVideo(data, size_t(len), has_time, start);
  if (!video && m_streams != 2) mux->AddAudio(data, size_t(len), has_time, start);
  // Runs for samples of a left-out stream as well, so the run-state check is still made when only
  // that input delivers.
  mux->WriteStep();
  return S_OK;
}

bool CVelkFlvMuxFilter::Connected() { return m_pOut->IsConnected(); }

bool CVelkFlvMuxFilter::Deliver(const uint8_t* data, size_t length) {
  IMediaSample* sample = nullptr;
  // Can block until downstream gives a buffer back, while the streaming thread holds the receive
  // lock; BeginFlush avoids that lock for this reason.
  if (FAILED(m_pOut->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return false;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p || size_t(sample->GetSize()) < length) {
    sample->Release();
    return false;
  }
  std::memcpy(p, data, length);
  sample->SetActualDataLength(LONG(length));
  // The output is a plain byte stream; the FLV tags carry the times, so the sample has none.
  sample->SetTime(nullptr, nullptr);
  if (sample->IsDiscontinuity() == S_OK) m_pOut->DeliverNewSegment(0, 0x7F00000000000000LL, 1.0);
  // The downstream result is not passed on: true says only that the unit fitted into a sample, not
  // that it was accepted.
  m_pOut->Deliver(sample);
  sample->Release();
  return true;
}

// ---------------------------------------------------------------------------
// Interfaces

STDMETHODIMP CVelkFlvMuxFilter::GetPages(CAUUID* pPages) {
  return velk::GetSinglePage(pPages, CLSID_VelkFlvMuxPropertyPage);
}

// The caller must pass a pointer to the type that belongs to the id, since nothing here can check
// it. Run state and callback are taken at any time, the others only while stopped; S_FALSE means
// the value was refused.
STDMETHODIMP CVelkFlvMuxFilter::SetParam(LONG lId, void* pValue) {
  CheckPointer(pValue, E_POINTER);
  if (lId == VLQ_FLVMUX_PROPERTY_RUN_STATE) {
    const LONG v = *static_cast<LONG*>(pValue);
    if (v != 1 && v != 2 && v != 4) return S_FALSE;
    CAutoLock lock(&m_filterLock);
    m_runState = v;
    // Kept for the next start and also passed to a live multiplexer, which makes this the one
    // parameter that acts while writing.
    if (m_mux) m_mux->SetRunState(v);
    return S_OK;
  }
  if (lId == VLQ_FLVMUX_PROPERTY_FILE_CALLBACK) {
    const auto* r = static_cast<const VLQ_FLVMUX_FILE_CALLBACK_RECORD*>(pValue);
    CAutoLock lock(&m_filterLock);
    m_callback = r->pfnCallback;
    m_callbackContext = r->pContext;
    return S_OK;
  }
  CAutoLock lock(&m_filterLock);
  if (m_State != State_Stopped || m_mux) return S_FALSE;
  switch (lId) {
    case VLQ_FLVMUX_PROPERTY_OPTIONS: m_options = *static_cast<DWORD*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_GOP_LENGTH: m_gopLength = *static_cast<LONG*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_BFRAME_COUNT: m_bframeCount = *static_cast<LONG*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_STREAMS: {
      const LONG v = *static_cast<LONG*>(pValue);
      if (v < 0 || v > 3) return S_FALSE;
      m_streams = v;
      return S_OK;
    }
    case VLQ_FLVMUX_PROPERTY_FILENAME: {
      const char* s = static_cast<const char*>(pValue);
      // With length -1 the count includes the terminator, so "a.flv" gives 6 and 0 means failure.
      // The resize below drops the terminator again, leaving 5, and cuts long names to 1023.
      const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
      if (n <= 0) return S_FALSE;
      std::u16string w(size_t(n), u'\0');
      MultiByteToWideChar(CP_ACP, 0, s, -1, reinterpret_cast<LPWSTR>(w.data()), n);
      w.resize(std::min(std::char_traits<char16_t>::length(w.c_str()), kNameChars - 1));
      m_fileName = w;
      return S_OK;
    }
    case VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT: {
      const DWORD v = *static_cast<DWORD*>(pValue);
      if (v > 4096) return S_FALSE;
      m_sizeLimitMiB = v;
      return S_OK;
    }
    // Reads at most 1023 characters, so a longer name is cut and nothing beyond that is touched.
    case VLQ_FLVMUX_PROPERTY_FILENAME_W: {
      const auto* s = static_cast<const char16_t*>(pValue);
      size_t n = 0;
      while (n < kNameChars - 1 && s[n]) ++n;
      m_fileName.assign(s, n);
      return S_OK;
    }
    case VLQ_FLVMUX_PROPERTY_METADATA: m_metadata = *static_cast<LONG*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_DURATION: m_values.duration = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_DATARATE: m_values.datarate = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_LIVETIME: m_values.livetime = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_VIDEO_DATARATE: m_values.video_datarate = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_FRAMERATE: m_values.framerate = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_FILESIZE: m_values.filesize = *static_cast<double*>(pValue); return S_OK;
    case VLQ_FLVMUX_PROPERTY_NAL_REWRITE: m_nalRewrite = *static_cast<LONG*>(pValue); return S_OK;
    default: return S_FALSE;
  }
}

STDMETHODIMP CVelkFlvMuxFilter::GetParam(LONG lId, void* pValue) {
  CheckPointer(pValue, E_POINTER);
  CAutoLock lock(&m_filterLock);
  switch (lId) {
    case VLQ_FLVMUX_PROPERTY_OPTIONS: *static_cast<DWORD*>(pValue) = m_options; return S_OK;
    case VLQ_FLVMUX_PROPERTY_GOP_LENGTH: *static_cast<LONG*>(pValue) = m_gopLength; return S_OK;
    case VLQ_FLVMUX_PROPERTY_BFRAME_COUNT: *static_cast<LONG*>(pValue) = m_bframeCount; return S_OK;
    case VLQ_FLVMUX_PROPERTY_RUN_STATE: *static_cast<LONG*>(pValue) = m_runState; return S_OK;
    case VLQ_FLVMUX_PROPERTY_STREAMS: *static_cast<LONG*>(pValue) = m_streams; return S_OK;
    case VLQ_FLVMUX_PROPERTY_FILENAME: {
      // At most 260 bytes with the terminator, cut at a character boundary.
      char* out = static_cast<char*>(pValue);
      const int need = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(m_fileName.c_str()), -1, nullptr,
                                           0, nullptr, nullptr);
      // At least one byte, so a failed conversion yields an empty string.
      std::string s(size_t(std::max(need, 1)), '\0');
      if (need > 0)
        WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(m_fileName.c_str()), -1, s.data(), need, nullptr,
                            nullptr);
      s.resize(std::strlen(s.c_str()));
      if (s.size() > kAnsiNameBytes - 1) {
        // Steps back while the first byte to be dropped has the form 10xxxxxx, a UTF-8
        // continuation. For a three-byte character at offsets 258 to 260, cut moves from 259 to
        // 258 and the whole character is left out.
        size_t cut = kAnsiNameBytes - 1;
        while (cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
      }
      std::memcpy(out, s.c_str(), s.size() + 1);
      return S_OK;
    }
    case VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT: *static_cast<DWORD*>(pValue) = m_sizeLimitMiB; return S_OK;
    case VLQ_FLVMUX_PROPERTY_FILENAME_W: {
      auto* out = static_cast<char16_t*>(pValue);
      // The caller's buffer needs room for the name and its terminator: up to 1024 characters, or
      // 2048 bytes, for a name set through SetParam.
      std::memcpy(out, m_fileName.c_str(), (m_fileName.size() + 1) * sizeof(char16_t));
      return S_OK;
    }
    // Reads 0 before the first start and again after Stop, because the count lives in the
    // multiplexer.
    case VLQ_FLVMUX_PROPERTY_BYTES_WRITTEN:
      *static_cast<ULONGLONG*>(pValue) = m_mux ? m_mux->BytesWritten() : 0;
      return S_OK;
    case VLQ_FLVMUX_PROPERTY_METADATA: *static_cast<LONG*>(pValue) = m_metadata; return S_OK;
    case VLQ_FLVMUX_PROPERTY_DURATION: *static_cast<double*>(pValue) = m_values.duration; return S_OK;
    case VLQ_FLVMUX_PROPERTY_DATARATE: *static_cast<double*>(pValue) = m_values.datarate; return S_OK;
    case VLQ_FLVMUX_PROPERTY_LIVETIME: *static_cast<double*>(pValue) = m_values.livetime; return S_OK;
    case VLQ_FLVMUX_PROPERTY_VIDEO_DATARATE: *static_cast<double*>(pValue) = m_values.video_datarate; return S_OK;
    case VLQ_FLVMUX_PROPERTY_FRAMERATE: *static_cast<double*>(pValue) = m_values.framerate; return S_OK;
    case VLQ_FLVMUX_PROPERTY_FILESIZE: *static_cast<double*>(pValue) = m_values.filesize; return S_OK;
    case VLQ_FLVMUX_PROPERTY_NAL_REWRITE: *static_cast<LONG*>(pValue) = m_nalRewrite; return S_OK;
    default: return S_FALSE;
  }
}

STDMETHODIMP CVelkFlvMuxFilter::GetStatsData(VLQ_CODEC_STATS_DATA* pData) {
  // The record is 24 bytes: a smaller one is never written to.
  if (!pData || pData->dwSize != sizeof(VLQ_CODEC_STATS_DATA)) return E_FAIL;
  CAutoLock lock(&m_receiveLock);
  // The members keep what the last call with a live multiplexer read, and that is reported again
  // once it is gone.
  if (m_mux) m_mux->GetStats(&m_lastVideoBytes, &m_lastAudioBytes);
  pData->ullVideoBytes = m_lastVideoBytes;
  pData->ullAudioBytes = m_lastAudioBytes;
  return S_OK;
}

}  // namespace vlqflvmx
