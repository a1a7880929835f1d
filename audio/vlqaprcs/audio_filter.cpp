/*
 * Puts the processing engine behind a DirectShow transform filter. Upstream samples reach Receive,
 * which gives them to the engine; the engine returns its results through GetOutputBuffer and
 * DeliverOutput, so one input sample need not match one output sample. While pins connect,
 * CheckInputType stores the input type, CompleteConnect passes it to the engine, and GetMediaType
 * builds the output type from the engine's answer. Because the output type depends on the engine,
 * losing the input or changing the output format while stopped also breaks the output connection.
 * The remaining interface calls mostly forward to the engine, and Attach and LinePush let filter
 * instances be linked through plain function pointers.
 */
#include "audio_filter.h"

#include <algorithm>
#include <cstring>

#include "combaseapi.h"
#include "ks.h"
#include "ksmedia.h"
#include "profileapi.h"

namespace vlqaprcs {

CUnknown* CALLBACK CAudioProcessFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CAudioProcessFilter>(outer, phr);
}

CAudioProcessFilter::CAudioProcessFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(NAME("Velkora Audio Processor"), outer, CLSID_VelkAudioProcessor) {
  m_outType.bFixedSizeSamples = TRUE;
  m_outType.bTemporalCompression = FALSE;
  m_outType.lSampleSize = 1;
  m_testFace.owner = this;
  // An exception must not leave a COM creation call, so any failure is reported through phr as
  // E_OUTOFMEMORY.
  try {
    m_engine = std::make_unique<CAudioProcessEngine>(this);
  } catch (...) {
    if (phr) *phr = E_OUTOFMEMORY;
  }
}

// The engine holds a pointer back to this filter for its output, so it goes first, while the pins
// and the base class still exist.
CAudioProcessFilter::~CAudioProcessFilter() { m_engine.reset(); }

STDMETHODIMP CAudioProcessFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IVelkAudioPriority) return GetInterface(static_cast<IVelkAudioPriority*>(this), ppv);
  if (riid == IID_IVelkAudioMixer) return GetInterface(static_cast<IVelkAudioMixer*>(this), ppv);
  if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // This interface has a GetParameter of its own beside the one in IVelkCodecControl. A single
  // override here would answer for both, so a member object serves it.
  if (riid == IID_IVelkAudioPrcsTest) return GetInterface(static_cast<IVelkAudioPrcsTest*>(&m_testFace), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// More than a check: an accepted type is stored in m_inType, along with its channel mask, and
// CompleteConnect later reads it from there.
HRESULT CAudioProcessFilter::CheckInputType(const CMediaType* mt) {
  if (!mt || *mt->Type() != MEDIATYPE_Audio || *mt->Subtype() != MEDIASUBTYPE_PCM) return S_FALSE;
  // The wave-format block must be there and whole.
  if (!mt->Format() || mt->FormatLength() < sizeof(WAVEFORMATEX) - 2) return S_FALSE;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
  if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt->FormatLength() < sizeof(WAVEFORMATEXTENSIBLE)) return S_FALSE;
  m_inType = *mt;
  if (mt->FormatLength() >= sizeof(WAVEFORMATEX) && wf->cbSize >= 22 && wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
    m_channelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf)->dwChannelMask;
  return S_OK;
}

HRESULT CAudioProcessFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  // This also makes `in` the stored input type.
  if (CheckInputType(in) != S_OK) return E_INVALIDARG;
  if (!out || (*out->Type() != MEDIATYPE_Audio && *out->Subtype() != MEDIASUBTYPE_PCM)) return E_INVALIDARG;
  return S_OK;
}

// Offers a single type, at position 0, and only once the input is connected, since the engine's
// output format is derived from the input.
HRESULT CAudioProcessFilter::GetMediaType(int pos, CMediaType* pmt) {
  if (pos < 0) return E_INVALIDARG;
  if (pos > 0 || !m_pInput || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  if (!pmt) return E_POINTER;
  const VLQ_AUDIO_PRCS_FORMAT f = m_engine->OutputFormat();
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE x{};
  WAVEFORMATEX& wf = x.Format;
  wf.nChannels = WORD(f.dwChannels);
  wf.nSamplesPerSec = f.dwSamplingRate;
  wf.wBitsPerSample = WORD(f.dwBitsPerSample);
  // Bytes per frame: 24 bits in 6 channels give 144 bits, so 18 bytes, and at 48000 Hz the next
  // line gives 864000 bytes per second.
  wf.nBlockAlign = WORD(WORD(f.dwBitsPerSample * f.dwChannels) / 8);
  wf.nAvgBytesPerSec = f.dwSamplingRate * wf.nBlockAlign;
  if (f.dwChannels <= 2) {
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.cbSize = 0;
    mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof(WAVEFORMATEX));
  } else {
    wf.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wf.cbSize = 22;
    x.Samples.wValidBitsPerSample = WORD(f.dwBitsPerSample);
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // Each fixed mask has one bit per channel: 0x107 has four bits set, 0x37 five. For 6 and 8
    // channels the input's own mask wins, so that its speaker layout is not relabelled. Other
    // counts get 0, which assigns no positions.
    switch (f.dwChannels) {
      case 3: x.dwChannelMask = 0x7; break;
      case 4: x.dwChannelMask = 0x107; break;
      case 5: x.dwChannelMask = 0x37; break;
      case 6: x.dwChannelMask = m_channelMask ? m_channelMask : 0x3F; break;
      case 8: x.dwChannelMask = m_channelMask ? m_channelMask : 0xFF; break;
      default: x.dwChannelMask = 0; break;
    }
    mt.SetFormat(reinterpret_cast<BYTE*>(&x), sizeof(WAVEFORMATEXTENSIBLE));
  }
  // These three values are carried over from the old m_outType before it is replaced, so what the
  // constructor or RenewOutputConnection set there survives.
  mt.SetSampleSize(m_outType.lSampleSize);
  mt.bFixedSizeSamples = m_outType.bFixedSizeSamples;
  mt.bTemporalCompression = m_outType.bTemporalCompression;
  m_outType = mt;
  *pmt = mt;
  return S_OK;
}

// Asks for the same buffers whatever the format: 64 of 192000 bytes, each holding one second of
// 48000 Hz 16-bit stereo (48000 * 4). An allocator that grants less is refused.
HRESULT CAudioProcessFilter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  if (!alloc || !props) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *props, got{};
  want.cBuffers = 64;
  want.cbBuffer = 192000;
  HRESULT hr = alloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  if (got.cBuffers < 64 || got.cbBuffer < 192000 || got.cbAlign < want.cbAlign) return E_FAIL;
  return S_OK;
}

// The engine learns the input format before the base class completes the connection, so an output
// type requested afterwards already reflects it.
HRESULT CAudioProcessFilter::CompleteConnect(PIN_DIRECTION dir, IPin* pin) {
  if (dir == PINDIR_INPUT && m_inType.Format())
    m_engine->SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(m_inType.Format()));
  return CTransformFilter::CompleteConnect(dir, pin);
}

HRESULT CAudioProcessFilter::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) {
    // A mask left here would be reported for the next source's 6- or 8-channel output.
    m_channelMask = 0;
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    m_inType.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
    // The output type was built from the input that is going away. Disconnect releases only the
    // pin it is called on, so both ends need the call.
    if (m_pOutput && m_pOutput->IsConnected()) {
      IPin* peer = m_pOutput->GetConnected();
      if (peer) peer->Disconnect();
      m_pOutput->Disconnect();
    }
    m_engine->SetInputFormat(&wf);
  }
  return CTransformFilter::BreakConnect(dir);
}

// -1 means no offset yet: the next Receive measures a new one, because sample times may start
// afresh after a stop.
HRESULT CAudioProcessFilter::StopStreaming() {
  m_refOffset = -1;
  return S_OK;
}

HRESULT CAudioProcessFilter::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  bool first = false;
  if (m_refOffset == -1) {
    LARGE_INTEGER c{}, f{};
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    // Converts the counter to 100 ns units. The product needs 128 bits: with a 10 MHz counter, 64
    // bits would overflow after about 25 hours of uptime.
    m_refOffset = f.QuadPart ? REFERENCE_TIME(__int128(c.QuadPart) * 10000000 / f.QuadPart) : 0;
    first = true;
  }
  BYTE* data = nullptr;
  const long length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data) return S_FALSE;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  // From here on, start plus offset is a time on the performance counter's clock. With the clock
  // at 50000000 and a first start of 2000000 the offset is 48000000, so a sample starting at
  // 3000000 falls at 51000000, 0.1 s after the first.
  if (first) m_refOffset -= start;
  AM_MEDIA_TYPE* pmt = nullptr;
  // GetMediaType gives S_OK only when the sample carries a type change; the returned copy belongs
  // to this method and is freed below.
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    // An upstream format change passes through unprocessed.
    m_engine->SetPassThrough(true);
    if (pmt->pbFormat && pmt->cbFormat >= sizeof(WAVEFORMATEX) - 2)
      m_engine->SetInputFormat(reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat));
    // Makes existing media type enumerators out of date, so that downstream asks again.
    IncrementPinVersion();
    if (sample->IsDiscontinuity() != S_OK) sample->SetDiscontinuity(TRUE);
    DeleteMediaType(pmt);
    HRESULT hr = m_pOutput->Deliver(sample);
    m_engine->SetPassThrough(false);
    return SUCCEEDED(hr) ? S_OK : hr;
  }
  // The block's result code is not passed upstream: Receive reports S_OK either way, and the
  // source keeps sending.
  m_engine->ProcessBlock(data, uint32_t(std::max<long>(length, 0)), start, m_refOffset);
  return S_OK;
}

HRESULT CAudioProcessFilter::GetOutputBuffer(IMediaSample** sample) {
  if (!m_pOutput || !m_pOutput->IsConnected()) return E_FAIL;
  return m_pOutput->GetDeliveryBuffer(sample, nullptr, nullptr, 0);
}

HRESULT CAudioProcessFilter::DeliverOutput(IMediaSample* sample) { return m_pOutput->Deliver(sample); }

STDMETHODIMP CAudioProcessFilter::Run(REFERENCE_TIME tStart) {
  m_engine->Start();
  HRESULT hr = CTransformFilter::Run(tStart);
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CAudioProcessFilter::Pause() {
  m_engine->Stop();
  CTransformFilter::Pause();
  return S_OK;
}

STDMETHODIMP CAudioProcessFilter::Stop() {
  // The engine stops before the base class decommits the pins' allocators, from which its output
  // buffers come.
  m_engine->Stop();
  CTransformFilter::Stop();
  return S_OK;
}

int32_t CAudioProcessFilter::SetPriority(VLQ_AUDIO_PRIORITY* order) { return m_engine->SetPriority(order); }
int32_t CAudioProcessFilter::GetPriority(VLQ_AUDIO_PRIORITY* order) { return m_engine->GetPriority(order); }

int32_t CAudioProcessFilter::SetParam(VLQ_AUDIO_MIX_PARAM* p) { return m_engine->MixerSetParam(p); }
int32_t CAudioProcessFilter::GetParam(VLQ_AUDIO_MIX_PARAM* p) { return m_engine->MixerGetParam(p); }
int32_t CAudioProcessFilter::AddLine(int32_t id, VLQ_AUDIO_FORMAT_BLOCK* format, VLQ_AUDIO_LINE_INFO* info) {
  return m_engine->MixerAddLine(id, format, info);
}
int32_t CAudioProcessFilter::SetLineID(int32_t id) {
  m_engine->SetLineId(id);
  return 0;
}
int32_t CAudioProcessFilter::GetLineID(int32_t* id) {
  if (!id) return E_POINTER;
  *id = m_engine->LineId();
  return 0;
}
int32_t CAudioProcessFilter::RemoveLine(int32_t id) { return m_engine->MixerRemoveLine(id); }
int32_t CAudioProcessFilter::PushLineData(VLQ_AUDIO_PRCS_DATA_EX* d) { return m_engine->MixerPushLineData(d); }

int32_t CAudioProcessFilter::SetParameter(int32_t id, void* record) {
  int32_t rc = m_engine->SetParameter(id, record);
  // Only the output format affects the pin's media type, and the pin can be reconnected only while
  // stopped. If that fails, its HRESULT is returned although the engine has already taken the new
  // format.
  if (id == VLQ_AUDIO_PARAM_OUTPUT_FORMAT && record && rc == 0 && m_State == State_Stopped) {
    const HRESULT hr = RenewOutputConnection();
    if (FAILED(hr)) return hr;
  }
  return rc;
}

// Drops the output connection and makes it again with the same peer, so that the type is
// negotiated anew. With nothing connected there is nothing to renew; without a graph the pins stay
// disconnected and E_FAIL is returned.
HRESULT CAudioProcessFilter::RenewOutputConnection() {
  m_outType.bFixedSizeSamples = TRUE;
  m_outType.bTemporalCompression = FALSE;
  m_outType.lSampleSize = 4;
  if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
  IPin* peer = m_pOutput->GetConnected();
  if (peer) peer->Disconnect();
  m_pOutput->Disconnect();
  if (!m_pGraph || !peer) return E_FAIL;
  // Reconnect from our side: the graph offers the type GetMediaType builds.
  return m_pGraph->ConnectDirect(m_pOutput, peer, nullptr);
}

int32_t CAudioProcessFilter::GetParameter(int32_t id, void* record) { return m_engine->GetParameter(id, record); }
int32_t CAudioProcessFilter::SetCallback(int32_t kind, void* cb, void* ctx) { return m_engine->SetCallback(kind, cb, ctx); }

STDMETHODIMP CAudioProcessFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 3;
  // The caller frees this array with CoTaskMemFree, so it must come from the COM allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_VelkAudioProcessorProp;
  pages->pElems[1] = CLSID_VelkAudioEffectProp;
  pages->pElems[2] = CLSID_VelkAudioMixerProp;
  return S_OK;
}

int32_t CAudioProcessFilter::TestSet(int32_t type, void* record) {
  if (!record) return E_POINTER;
  if (type == 1) {
    auto* t = static_cast<VLQ_AUDIO_TEST_TABLE*>(record);
    // Room for 16 entries: a longer table is cut there.
    m_testCount = std::min<uint32_t>(t->dwCount, 16);
    if (t->pEntries) std::copy(t->pEntries, t->pEntries + m_testCount, m_testTable);
  } else if (type == 3) {
    m_sourceType = *static_cast<uint32_t*>(record);
  }
  return 0;
}

int32_t CAudioProcessFilter::TestGet(int32_t type, void* record) {
  if (!record) return E_POINTER;
  switch (type) {
    case 0: {
      auto* l = static_cast<VLQ_AUDIO_LINK_INFO*>(record);
      // Attach casts its void pointer straight to IBaseFilter, so the address given out must be
      // that of this base, which can differ from `this` in a class with several bases.
      l->qwKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<IBaseFilter*>(this)));
      l->pfnAttach = &CAudioProcessFilter::Attach;
      l->pfnLinePush = &CAudioProcessFilter::LinePush;
      break;
    }
    case 1: {
      auto* t = static_cast<VLQ_AUDIO_TEST_TABLE*>(record);
      // dwCount is the caller's room on entry and the stored count on return. With room for 4 and
      // 10 stored, 4 entries are copied and 10 is reported; a null pEntries just asks for the
      // count.
      const uint32_t room = t->dwCount;
      t->dwCount = m_testCount;
      if (t->pEntries) std::copy(m_testTable, m_testTable + std::min(room, m_testCount), t->pEntries);
      break;
    }
    case 2: {
      auto* b = static_cast<VLQ_AUDIO_FORMAT_BLOCK*>(record);
      *b = VLQ_AUDIO_FORMAT_BLOCK{};
      b->fmt.bUseOriginal = 1;
      if (m_inType.Format() && m_inType.FormatLength() >= sizeof(WAVEFORMATEX) - 2) {
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_inType.Format());
        b->fmt.dwChannels = wf->nChannels;
        b->fmt.dwBitsPerSample = wf->wBitsPerSample;
        b->fmt.dwSamplingRate = wf->nSamplesPerSec;
      }
      break;
    }
    case 3:
      *static_cast<uint32_t*>(record) = m_sourceType;
      break;
    default:
      break;
  }
  return 0;
}

// Static, so it can be called through a plain pointer: it reaches the filter in pSlave through its
// interfaces alone and releases each one it obtains. The callback is registered first, then the
// optional format and line records are filled in.
void CALLBACK CAudioProcessFilter::Attach(VLQ_AUDIO_LINK_ATTACH* a) {
  if (!a || !a->pSlave) return;
  auto* filter = static_cast<IBaseFilter*>(a->pSlave);
  IVelkCodecControl* cc = nullptr;
  if (FAILED(filter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&cc))) || !cc) return;
  cc->SetCallback(VLQ_AUDIO_CALLBACK_DATA_EX, reinterpret_cast<void*>(a->pfnCallback), a->pContext);
  if (a->pFormat) cc->GetParameter(VLQ_AUDIO_PARAM_CALLBACK_FORMAT, a->pFormat);
  cc->Release();
  if (a->pLineInfo) {
    IVelkAudioPrcsTest* t = nullptr;
    // Stays 0 when the filter does not offer the test interface.
    uint32_t source = 0;
    if (SUCCEEDED(filter->QueryInterface(IID_IVelkAudioPrcsTest, reinterpret_cast<void**>(&t))) && t) {
      t->GetParameter(3, &source);
      t->Release();
    }
    *a->pLineInfo = VLQ_AUDIO_LINE_INFO{source, 0, 0};
  }
}

void CALLBACK CAudioProcessFilter::LinePush(void* record, void* processor) {
  if (!processor) return;
  // A cast from void does not adjust the address, so `processor` must have been an IVelkAudioMixer
  // pointer when it was handed over, not another interface of the same filter.
  auto* mixer = static_cast<IVelkAudioMixer*>(processor);
  mixer->PushLineData(static_cast<VLQ_AUDIO_PRCS_DATA_EX*>(record));
}

}  // namespace vlqaprcs
