/*
 * Builds and reads WAVEFORMATEX media types, lets an application pick the output format on the
 * output pin, and sends converted bytes downstream as timed samples. The derived filter supplies
 * OfferedFormat, AcceptsOutput and Caps; the pin and the filter base call these to enumerate,
 * check and describe formats. A format stored by SetFormat replaces the enumerated list, and on a
 * connected pin it leads to a reconnection when it differs from the current type. While streaming,
 * ResetTimeline fixes a start time and DeliverOutput derives each sample's times from the count of
 * samples sent since then.
 */
#include "audio_config.h"

#include <algorithm>
#include <new>

namespace velkacm {

HRESULT MakeAudioType(const WAVEFORMATEX& wfx, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  // Frees the format block that pmt may still own before InitMediaType wipes the pointer to it; in
  // the other order the block would leak.
  FreeMediaType(*pmt);
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  GUID sub = MEDIASUBTYPE_PCM;
  // Wave subtypes share one GUID pattern in which Data1 is the format tag, so replacing that field
  // of the PCM subtype yields the subtype for another tag.
  sub.Data1 = wfx.wFormatTag;
  pmt->SetSubtype(&sub);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(wfx.nBlockAlign);
  return pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(WAVEFORMATEX) + wfx.cbSize) ? S_OK
                                                                                               : E_OUTOFMEMORY;
}

// The result points into the format block of pmt, so it must not be used after that type is freed
// or reassigned.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* pmt) {
  if (!pmt || pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx || !pmt->pbFormat ||
      pmt->cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
  // MakeAudioType copies cbSize bytes past the structure, so a block too short for its own cbSize
  // is refused here.
  if (sizeof(WAVEFORMATEX) + wfx->cbSize > pmt->cbFormat) return nullptr;
  return wfx;
}

WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  // For 2 channels of 16 bits the block is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the byte rate
  // becomes 176400.
  wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
  wfx.cbSize = 0;
  return wfx;
}

// ---------------------------------------------------------------------------

CConfigOutputPin::CConfigOutputPin(LPCTSTR pName, CAudioConfigTransform* pFilter, HRESULT* phr, LPCWSTR pPinName)
    : CTransformOutputPin(pName, pFilter, phr, pPinName), m_pConfig(pFilter) {}

STDMETHODIMP CConfigOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CConfigOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (m_hasChosen) {
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_chosen;
    return S_OK;
  }
  return CTransformOutputPin::GetMediaType(iPosition, pMediaType);
}

// Works only while the filter is stopped. With no input connected, InputFormat gives null and
// AcceptsOutput judges the output format alone.
STDMETHODIMP CConfigOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pConfig->pStateLock());
  if (!m_pConfig->IsStopped()) return VFW_E_NOT_STOPPED;
  const WAVEFORMATEX* out = WaveFormat(pmt);
  if (!out) return VFW_E_INVALIDMEDIATYPE;
  if (m_pConfig->AcceptsOutput(m_pConfig->InputFormat(), *out) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  CMediaType mt;
  if (FAILED(MakeAudioType(*out, &mt))) return E_OUTOFMEMORY;
  if (IsConnected()) {
    // The connection already uses this format, so it is recorded as the choice without disturbing
    // the peer.
    if (mt == m_mt) {
      m_chosen = mt;
      m_hasChosen = true;
      return S_OK;
    }
    // The peer is asked before m_chosen changes, so a refusal leaves the earlier choice in force.
    if (GetConnected()->QueryAccept(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  // Stored before the reconnection because GetMediaType offers m_chosen while the pins connect
  // again. The choice stays stored even if ReconnectPin fails.
  m_chosen = mt;
  m_hasChosen = true;
  if (IsConnected()) return m_pConfig->ReconnectPin(this, &mt);
  return S_OK;
}

// Reports the connected type, or else the first type the pin would offer. The caller owns the
// returned copy and frees it, format block included.
STDMETHODIMP CConfigOutputPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  *ppmt = nullptr;
  CAutoLock lock(m_pConfig->pStateLock());
  CMediaType mt;
  if (IsConnected())
    mt = m_mt;
  else if (GetMediaType(0, &mt) != S_OK)
    return VFW_E_NOT_CONNECTED;
  *ppmt = CreateMediaType(&mt);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CConfigOutputPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  if (!piCount || !piSize) return E_POINTER;
  CAutoLock lock(m_pConfig->pStateLock());
  // Counts by asking for index 0, 1, 2 and so on until OfferedFormat returns false. The cap ends
  // the loop even if a filter never does; without an input the count is 0.
  int count = 0;
  const WAVEFORMATEX* in = m_pConfig->InputFormat();
  CMediaType mt;
  while (in && count < 4096 && m_pConfig->OfferedFormat(*in, count, &mt)) ++count;
  *piCount = count;
  *piSize = sizeof(AUDIO_STREAM_CONFIG_CAPS);
  return S_OK;
}

STDMETHODIMP CConfigOutputPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt || !pSCC) return E_POINTER;
  *ppmt = nullptr;
  if (iIndex < 0) return E_INVALIDARG;
  CAutoLock lock(m_pConfig->pStateLock());
  const WAVEFORMATEX* in = m_pConfig->InputFormat();
  CMediaType mt;
  // S_FALSE marks an index past the end of the list, and also the case where no input format is
  // known yet.
  if (!in || !m_pConfig->OfferedFormat(*in, iIndex, &mt)) return S_FALSE;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  m_pConfig->Caps(&caps);
  caps.guid = MEDIATYPE_Audio;
  std::copy(reinterpret_cast<const BYTE*>(&caps), reinterpret_cast<const BYTE*>(&caps) + sizeof caps, pSCC);
  *ppmt = CreateMediaType(&mt);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------

CAudioConfigTransform::CAudioConfigTransform(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CTransformFilter(pName, pUnk, clsid) {}

CBasePin* CAudioConfigTransform::GetPin(int n) {
  return PinOf<CTransformInputPin, CConfigOutputPin>(this, n, u"Input", u"Output");
}

const WAVEFORMATEX* CAudioConfigTransform::InputFormat() {
  if (!m_pInput || !m_pInput->IsConnected()) return nullptr;
  return WaveFormat(&m_pInput->CurrentMediaType());
}

HRESULT CAudioConfigTransform::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  const WAVEFORMATEX* in = InputFormat();
  if (!in) return VFW_S_NO_MORE_ITEMS;
  return OfferedFormat(*in, iPosition, pMediaType) ? S_OK : VFW_S_NO_MORE_ITEMS;
}

// Results other than S_OK, S_FALSE included, become a refusal.
HRESULT CAudioConfigTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  const WAVEFORMATEX* in = WaveFormat(mtIn);
  const WAVEFORMATEX* out = WaveFormat(mtOut);
  if (!in || !out) return VFW_E_TYPE_NOT_ACCEPTED;
  return AcceptsOutput(in, *out) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

LONG CAudioConfigTransform::BufferBytes(const WAVEFORMATEX& out) {
  // About a tenth of a second, in whole blocks.
  const LONG block = out.nBlockAlign ? out.nBlockAlign : 1;
  // 44100 Hz 16-bit stereo gives 176400 / 10 = 17640 bytes, already a multiple of 4. At 8000 bytes
  // per second the 4096 minimum applies instead of 800. A block larger than the result raises it
  // to one whole block.
  LONG bytes = (LONG)std::max<DWORD>(out.nAvgBytesPerSec / 10, 4096);
  return std::max(block, bytes / block * block);
}

HRESULT CAudioConfigTransform::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProp, E_POINTER);
  const WAVEFORMATEX* out = WaveFormat(&m_pOutput->CurrentMediaType());
  if (!out) return E_UNEXPECTED;
  // The values already in pProp are raised where too small and never lowered, which keeps larger
  // requests from the peer.
  pProp->cBuffers = std::max<LONG>(pProp->cBuffers, 4);
  pProp->cbBuffer = std::max(pProp->cbBuffer, BufferBytes(*out));
  pProp->cbAlign = std::max<LONG>(pProp->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProp, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than was asked. A buffer smaller than one block would leave
  // DeliverOutput unable to send anything.
  return actual.cbBuffer < out->nBlockAlign ? E_FAIL : S_OK;
}

void CAudioConfigTransform::ResetTimeline(REFERENCE_TIME base) {
  m_base = base;
  m_samplesOut = 0;
  m_hasBase = true;
  m_discontinuity = true;
}

void CAudioConfigTransform::ClearTimeline() {
  // ResetTimeline sets m_hasBase, so the flag has to be cleared after the call.
  ResetTimeline(0);
  m_hasBase = false;
}

// Bytes left over that do not fill a block are not sent and are not reported, so the caller must
// pass whole blocks or keep the remainder itself.
HRESULT CAudioConfigTransform::DeliverOutput(const BYTE* data, size_t bytes, DWORD samplesPerBlock) {
  const WAVEFORMATEX* out = WaveFormat(&m_pOutput->CurrentMediaType());
  if (!out || !out->nBlockAlign || !out->nSamplesPerSec) return E_UNEXPECTED;
  const size_t block = out->nBlockAlign;
  while (bytes >= block) {
    IMediaSample* pOut = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    pOut->GetPointer(&dst);
    // Rounds down to whole blocks: a 1000-byte buffer with 300-byte blocks carries 900 bytes.
    size_t n = std::min(bytes, (size_t)pOut->GetSize()) / block * block;
    if (n == 0) {
      pOut->Release();
      return E_UNEXPECTED;
    }
    std::copy(data, data + n, dst);
    pOut->SetActualDataLength((LONG)n);
    const LONGLONG samples = (LONGLONG)(n / block) * samplesPerBlock;
    // Both times come from the running total, so rounding errors do not add up and each end equals
    // the next start. At 44100 Hz, sample 1 starts at 226 and sample 2 at 453, not 452.
    REFERENCE_TIME t0 = m_base + m_samplesOut * 10000000LL / out->nSamplesPerSec;
    REFERENCE_TIME t1 = m_base + (m_samplesOut + samples) * 10000000LL / out->nSamplesPerSec;
    pOut->SetTime(&t0, &t1);
    pOut->SetSyncPoint(TRUE);
    pOut->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    m_samplesOut += samples;
    hr = m_pOutput->Deliver(pOut);
    pOut->Release();
    // S_FALSE from downstream also ends the loop; the rest of the data is dropped and the caller
    // sees the code.
    if (hr != S_OK) return hr;
    data += n;
    bytes -= n;
  }
  return S_OK;
}

}  // namespace velkacm
