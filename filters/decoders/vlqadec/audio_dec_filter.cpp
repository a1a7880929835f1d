// The filter object: pins, media types, buffers, streaming state, the
// AC-3 core's output and the information interfaces. Receive is in
// receive_loop.cpp.
#include "audio_dec_filter.h"

#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "cprop.h"

namespace vlqadec {

namespace {

// The wave subtype of format tag 0x2000.
// {00002000-0000-0010-8000-00AA00389B71}
const GUID kSubtypeWave2000 = {0x00002000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

bool IsAc3Subtype(const GUID& g) { return g == MEDIASUBTYPE_DOLBY_AC3 || g == kSubtypeWave2000; }
bool IsMpeg1Subtype(const GUID& g) { return g == MEDIASUBTYPE_MPEG1AudioPayload || g == MEDIASUBTYPE_MPEG1Payload; }

// The input's wave format, or null when its block is shorter than one.
const WAVEFORMATEX* InputWave(const CMediaType& mt) {
  if (!mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
}

}  // namespace

// phr is written only on failure, so the caller must start it at S_OK. The input buffer is checked
// here because the constructor allocates it without throwing and cannot report a failure itself.
CUnknown* CALLBACK CMPEG2AudioDec::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CMPEG2AudioDec* f = new (std::nothrow) CMPEG2AudioDec(pUnk);
  if (!f || !f->m_input) {
    delete f;
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  return f;
}

IBaseFilter* CMPEG2AudioDec::CreateFilter() {
  HRESULT hr = S_OK;
  CUnknown* unk = CreateInstance(nullptr, &hr);
  if (!unk) return nullptr;
  IBaseFilter* f = nullptr;
  // A new object's reference count is 0, so it is held during the query. The release then leaves
  // only the reference in f, or destroys the object when the query failed.
  unk->NonDelegatingAddRef();
  unk->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
  unk->NonDelegatingRelease();
  return f;
}

// Starts with a centre-only layout, mode 1 with channel bit 1, in both the core and output_config;
// ConfigureOutputLayout later replaces both together. Until then mode 1 makes ChannelConfigType
// build a plain PCM type.
CMPEG2AudioDec::CMPEG2AudioDec(LPUNKNOWN pUnk)
    : CTransformFilter(NAME("MPEG2 Audio Decoder"), pUnk, CLSID_VelkAudioDecoder),
      PushDecoder(Ac3Layout{1, 0, 2, {kChNone, kChNone, kChNone, kChNone, kChNone, kChNone}}),
      m_input(new (std::nothrow) BYTE[kInputBufferSize]()) {
  // The builtin returns some nonzero number for a supported feature; GetSSE2Support hands out
  // exactly 0 or 1.
  m_sse2 = __builtin_cpu_supports("sse2") ? 1 : 0;
  m_mmx = __builtin_cpu_supports("mmx") ? 1 : 0;
  m_stream.output_config = OutputChannelConfig{};
  m_stream.output_config.mode = 1;
  m_stream.output_config.channel_bits = 2;
}

CMPEG2AudioDec::~CMPEG2AudioDec() = default;

STDMETHODIMP CMPEG2AudioDec::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAudioDecFilter) return GetInterface(static_cast<IAudioDecFilter*>(this), ppv);
  if (riid == IID_ISpeakerConfig) return GetInterface(static_cast<ISpeakerConfig*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_ITest) return GetInterface(static_cast<ITest*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMPEG2AudioDec::GetPin(int n) {
  return PinOf<CAudioInputPin, CTransformOutputPin>(this, n, u"XForm In", u"XForm Out");
}

// ---------------------------------------------------------------------------
// Media types

HRESULT CMPEG2AudioDec::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  const bool dvd = mtIn->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK;
  if (mtIn->majortype != MEDIATYPE_Audio && !dvd) return E_INVALIDARG;
  const GUID& sub = mtIn->subtype;
  if (!IsMpeg1Subtype(sub) && sub != MEDIASUBTYPE_MPEG2_AUDIO && !IsAc3Subtype(sub)) return E_INVALIDARG;
  if (dvd) {
    // Encrypted packs take a narrower list: the 0x2000 wave subtype passes the test above but not
    // this one.
    if (sub != MEDIASUBTYPE_DOLBY_AC3 && sub != MEDIASUBTYPE_MPEG2_AUDIO) return E_INVALIDARG;
    m_dvdPack = 1;
  }
  // GetMediaType reads both flags: the first replaces its fixed stereo offers with the channel
  // configuration's type, the second takes the channel count from the input's wave format.
  if (IsAc3Subtype(sub) || sub == MEDIASUBTYPE_MPEG2_AUDIO) m_channelConfigOutput = 1;
  if (IsAc3Subtype(sub)) m_stream.eac3 = 1;
  if (IsMpeg1Subtype(sub)) {
    // A block shorter than the record is refused, as is layer III.
    if (!mtIn->Format() || mtIn->FormatLength() < sizeof(MPEG1WAVEFORMAT)) return E_INVALIDARG;
    const auto* wf = reinterpret_cast<const MPEG1WAVEFORMAT*>(mtIn->Format());
    if (wf->fwHeadLayer == ACM_MPEG_LAYER3) return E_INVALIDARG;
  }
  return S_OK;
}

// Accepts exactly the types GetMediaType offers for the connected input. That list ends at
// position 2, so the loop stops there and 10000 is just an upper bound. As a side effect the calls
// set m_stream.sample_rate.
HRESULT CMPEG2AudioDec::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
  if (!mtOut) return E_POINTER;
  for (int i = 0; i < 10000; ++i) {
    CMediaType offered;
    if (GetMediaType(i, &offered) != S_OK) break;
    if (offered == *mtOut) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMPEG2AudioDec::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  if (!pAlloc || !pProp) return E_POINTER;
  pProp->cBuffers = kOutputBuffers;
  pProp->cbBuffer = kOutputBufferSize;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProp, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed with less than was asked. The 18432 bytes hold one AC-3 frame at six
  // channels, 1536 samples x 6 x 2 bytes, which is the room OutputBlock's six blocks need.
  if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_INVALIDARG;
  return S_OK;
}

HRESULT CMPEG2AudioDec::ChannelConfigType(const OutputChannelConfig& config, int32_t rate, int32_t channels,
                                          CMediaType* mt) {
  const ChannelModeInfo& row = ChannelMode(config.mode);
  const WORD n = WORD(channels > 0 ? channels : row.channels);
  const bool pcm = config.mode == 1 || config.mode == 2;
  // 22 is what WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX (40 - 18 bytes) and becomes cbSize
  // below. Modes 1 and 2 go out as plain PCM without a speaker mask.
  const WORD cb = pcm ? 0 : 22;
  BYTE* block = mt->AllocFormatBuffer(sizeof(WAVEFORMATEX) + cb);
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, sizeof(WAVEFORMATEX) + cb);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(block);
  wf->wFormatTag = pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE;
  wf->nChannels = n;
  wf->nSamplesPerSec = DWORD(rate);
  wf->wBitsPerSample = 16;
  // Six channels at 48000 Hz give 12 bytes here, 576000 bytes per second, and a sample size of 12
  // * 1536 = 18432 below.
  wf->nBlockAlign = WORD(2 * n);
  wf->nAvgBytesPerSec = DWORD(wf->nBlockAlign) * DWORD(rate);
  wf->cbSize = cb;
  if (!pcm) {
    auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(block);
    ext->Samples.wValidBitsPerSample = 16;
    ext->dwChannelMask = row.channel_mask;
    ext->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_PCM);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(ULONG(wf->nBlockAlign) * 1536);
  return S_OK;
}

HRESULT CMPEG2AudioDec::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (!m_pInput || !m_pInput->IsConnected()) return E_FAIL;
  if (iPosition < 0) return E_INVALIDARG;
  // On the stereo path position 0 is 16-bit and position 1 is 8-bit; the channel-configuration
  // path ignores the position, so both give the same type.
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  const WAVEFORMATEX* in = InputWave(m_pInput->CurrentMediaType());
  if (!in) return E_INVALIDARG;
  m_stream.sample_rate = int32_t(in->nSamplesPerSec);
  if (!m_channelConfigOutput) {
    const WORD bits = iPosition == 0 ? 16 : 8;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(pMediaType->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wf) return E_OUTOFMEMORY;
    std::memset(wf, 0, sizeof(WAVEFORMATEX));
    wf->wFormatTag = WAVE_FORMAT_PCM;
    wf->nChannels = 2;
    wf->nSamplesPerSec = in->nSamplesPerSec;
    wf->wBitsPerSample = bits;
    wf->nBlockAlign = WORD(bits * 2 / 8);
    wf->nAvgBytesPerSec = DWORD(wf->nBlockAlign) * in->nSamplesPerSec;
    pMediaType->SetType(&MEDIATYPE_Audio);
    pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
    pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
    pMediaType->SetTemporalCompression(FALSE);
    pMediaType->SetSampleSize(ULONG(kOutputBufferSize));
    m_stream.current_channels = 2;
    m_stream.current_rate = int32_t(in->nSamplesPerSec);
    return S_OK;
  }
  return ChannelConfigType(m_stream.output_config, int32_t(in->nSamplesPerSec), m_stream.eac3 ? in->nChannels : 0,
                           pMediaType);
}

// ---------------------------------------------------------------------------
// Streaming

HRESULT CMPEG2AudioDec::StartStreaming() {
  CAutoLock lock(&m_csFilter);
  if (m_stream.ac3) Reset();
  // Created for AC-3 as well: m_needProbe is set below, so the kind of stream is open again.
  m_mpeg = MpegAudioDecoder::Create(m_sse2 != 0, m_mmx != 0);
  if (!m_mpeg) return E_FAIL;
  m_needProbe = 1;
  m_typeChanged = 1;
  // -1 equals no real channel count or rate, so any real value counts as different from it.
  m_lastChannels = -1;
  m_lastRate = -1;
  m_layer3Reported = false;
  return S_OK;
}

HRESULT CMPEG2AudioDec::StopStreaming() {
  BeginFlush();
  EndFlush();
  m_mpeg.reset();
  return S_OK;
}

// When the output connects, makes the clock of the graph's default DirectSound renderer the
// graph's reference clock. This is optional: with no graph, renderer or clock the connection still
// succeeds. Each interface obtained is released here; the graph holds its own reference to the
// clock.
HRESULT CMPEG2AudioDec::CompleteConnect(PIN_DIRECTION direction, IPin*) {
  if (direction != PINDIR_OUTPUT || !m_pGraph) return S_OK;
  IBaseFilter* sound = nullptr;
  if (FAILED(m_pGraph->FindFilterByName(u"Default DirectSound Device", &sound)) || !sound) return S_OK;
  IReferenceClock* clock = nullptr;
  if (SUCCEEDED(sound->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) {
    IMediaFilter* mf = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf))) && mf) {
      mf->SetSyncSource(clock);
      mf->Release();
    }
    clock->Release();
  }
  sound->Release();
  return S_OK;
}

HRESULT CMPEG2AudioDec::EndOfStream() { return CTransformFilter::EndOfStream(); }
HRESULT CMPEG2AudioDec::BeginFlush() { return CTransformFilter::BeginFlush(); }
HRESULT CMPEG2AudioDec::EndFlush() { return CTransformFilter::EndFlush(); }

HRESULT CMPEG2AudioDec::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_pOutput) return S_OK;
  // A rate other than 1.0 is passed to the upstream seeking interface when it equals the rate
  // already in force. Going from 1.0 to 2.0 just stores 2.0 below; a further segment at 2.0 calls
  // SetRate. GetConnected adds no reference, so only seeking is released.
  if (dRate != 1.0 && dRate == m_rate && m_pInput) {
    IPin* up = m_pInput->GetConnected();
    IMediaSeeking* seeking = nullptr;
    if (up && SUCCEEDED(up->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
      seeking->SetRate(dRate);
      seeking->Release();
    }
  }
  HRESULT hr = CTransformFilter::NewSegment(tStart, tStop, dRate);
  if (SUCCEEDED(hr)) m_rate = dRate;
  return hr;
}

// ---------------------------------------------------------------------------
// The AC-3 core's output

void CMPEG2AudioDec::ConfigureOutputLayout() {
  // Derives the output from the speaker setting: 0 follows the stream, 2 gives all six channels,
  // anything else L and R. output_config and the core's layout must be set together, since
  // OutputBlock counts slots by the first while the mixer works from the second.
  OutputChannelConfig& c = m_stream.output_config;
  m_stream.format_change_count = 0;
  switch (m_stream.speaker_config) {
    case 0:
      // A 3/2 stream with LFE gives 7 + 8 = 15.
      c.mode = m_stream.audio_coding_mode + (m_stream.lfe ? 8 : 0);
      c.channel_bits = ChannelMode(c.mode).channel_bits;
      break;
    case 2:
      c.mode = 15;
      c.channel_bits = 63;
      break;
    default:
      c.mode = 2;
      c.channel_bits = 5;
      break;
  }
  c.mix = 0;
  c.reserved[0] = c.reserved[1] = 0;
  std::copy(ChannelMode(c.mode).slots, ChannelMode(c.mode).slots + 6, c.slots);
  Ac3Layout layout;
  layout.mode = c.mode;
  layout.mix = c.mix;
  layout.channel_bits = c.channel_bits;
  std::copy(c.slots, c.slots + 6, layout.slot_map);
  SetOutputLayout(layout);
  SetFullScale(32767.0);
}

void CMPEG2AudioDec::Reset() {
  ConfigureOutputLayout();
  PushDecoder::Reset();
}

void CMPEG2AudioDec::DecodeFrame() {
  // OutputBlock places each block by this index, so it must be 0 before the core hands out the
  // first of the six.
  m_blockIndex = 0;
  PushDecoder::DecodeFrame();
}

void CMPEG2AudioDec::OutputBlock() {
  // Interleaves one block behind those already written. With 6 channels block 1 starts at sample
  // 1536, and value 3 of slot 2 lands 3 * 6 + 2 = 20 samples further. Without an output pointer
  // the block is dropped and the index stays.
  if (!m_outputPointer || m_blockIndex < 0 || m_blockIndex >= kAc3Blocks) return;
  const int n = ChannelMode(m_stream.output_config.mode).channels;
  auto* out = reinterpret_cast<int16_t*>(m_outputPointer) + size_t(m_blockIndex) * kAc3BlockSamples * size_t(n);
  for (int slot = 0; slot < n; ++slot) {
    const double* in = BlockSamples(slot);
    for (int i = 0; i < kAc3BlockSamples; ++i) {
      // Converting a double outside the int16_t range is undefined, so the clamp comes first.
      const double v = std::clamp(in[i], -32768.0, 32767.0);
      out[size_t(i) * size_t(n) + size_t(slot)] = int16_t(v);  // toward zero
    }
  }
  ++m_blockIndex;
}

// ---------------------------------------------------------------------------
// Information interfaces

bool CMPEG2AudioDec::GraphIn(FILTER_STATE wanted) {
  // False without a graph, so a filter outside one refuses both the stream getters and
  // SetSpeakerConfig. GetState waits up to 1000 ms; a transition still under way then returns a
  // success code, and the state it reports decides.
  if (!m_pGraph) return false;
  IMediaControl* control = nullptr;
  if (FAILED(m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) || !control)
    return false;
  OAFilterState state = State_Stopped;
  const HRESULT hr = control->GetState(1000, &state);
  control->Release();
  return SUCCEEDED(hr) && state == OAFilterState(wanted);
}

// Gives a value only while the graph runs, not paused, and the stream has been recognised; on
// failure *out is left unwritten.
HRESULT CMPEG2AudioDec::StreamInfo(int32_t* out, int32_t value) {
  if (!out) return E_POINTER;
  if (!GraphIn(State_Running) || !m_detected) return E_FAIL;
  *out = value;
  return S_OK;
}

STDMETHODIMP CMPEG2AudioDec::IsAC3(int32_t* value) { return StreamInfo(value, m_stream.ac3); }

STDMETHODIMP CMPEG2AudioDec::GetStreamType(int32_t* value) {
  // eac3 is tested first, so it wins when both flags are set.
  return StreamInfo(value, m_stream.eac3 ? VLQ_ADEC_STREAM_EAC3 : m_stream.ac3 ? VLQ_ADEC_STREAM_AC3
                                                                                 : VLQ_ADEC_STREAM_MPEG);
}

// Layers belong to MPEG audio, so AC-3 reports 0.
STDMETHODIMP CMPEG2AudioDec::GetLayer(int32_t* value) { return StreamInfo(value, m_stream.ac3 ? 0 : m_stream.layer); }
STDMETHODIMP CMPEG2AudioDec::GetBitRate(int32_t* value) { return StreamInfo(value, m_stream.bit_rate); }
STDMETHODIMP CMPEG2AudioDec::GetSamplingRate(int32_t* value) { return StreamInfo(value, m_stream.sample_rate); }
STDMETHODIMP CMPEG2AudioDec::GetChannels(int32_t* value) { return StreamInfo(value, m_stream.channels); }

// Only stores the setting; ConfigureOutputLayout applies it, for an AC-3 stream through the Reset
// in StartStreaming.
STDMETHODIMP CMPEG2AudioDec::SetSpeakerConfig(int32_t config) {
  if (!GraphIn(State_Stopped)) return E_FAIL;
  if (config < 0 || config > 2) return E_INVALIDARG;
  m_stream.speaker_config = config;
  return S_OK;
}

// Unlike the stream getters, answers in any graph state.
STDMETHODIMP CMPEG2AudioDec::GetSpeakerConfig(int32_t* config) {
  if (!config) return E_POINTER;
  *config = m_stream.speaker_config;
  return S_OK;
}

STDMETHODIMP CMPEG2AudioDec::GetSSE2Support(int32_t* value) {
  if (!value) return E_POINTER;
  *value = m_sse2;
  return S_OK;
}

// The information page comes with the other property pages; its class id
// is named here already.
STDMETHODIMP CMPEG2AudioDec::GetPages(CAUUID* pPages) { return velk::GetSinglePage(pPages, CLSID_VelkAudioDecoderInfoPage); }

}  // namespace vlqadec
