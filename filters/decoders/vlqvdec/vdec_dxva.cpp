// DXVA: when the output may use an accelerated mode, the configuration
// negotiated with the renderer's accelerator, the notify interface of the
// output pin, and the process-wide count of decoders holding one.
#include <dxva.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "vdec_filter.h"

namespace vlqvdec {

// Shared by all decoders in the process and changed only with interlocked calls:
// CompleteDxvaConnect adds one after a negotiation succeeds, and ReleaseAccelerator takes it away
// again.
LONG CMpegVideoDecoder::s_dxvaDecoders = 0;

namespace {

// 768 x 576 is 442368, so this is the first pixel count above it.
constexpr uint64_t kDxvaMode2Pixels = 442369;  // above 768 x 576
// Limits the array that GetUncompSurfacesInfo allocates from a count supplied by the renderer.
constexpr DWORD kMaxUncompFormats = 256;

// A GUID that is none of the four MPEG-2 modes gives the unrestricted mode.
WORD RestrictedModeOf(const GUID& g) {
  if (g == DXVA_ModeMPEG2_A) return DXVA_RESTRICTED_MODE_MPEG2_A;
  if (g == DXVA_ModeMPEG2_B) return DXVA_RESTRICTED_MODE_MPEG2_B;
  if (g == DXVA_ModeMPEG2_C) return DXVA_RESTRICTED_MODE_MPEG2_C;
  if (g == DXVA_ModeMPEG2_D) return DXVA_RESTRICTED_MODE_MPEG2_D;
  return DXVA_RESTRICTED_MODE_UNRESTRICTED;
}

// The filter that owns `pin` (a reference), or null.
IBaseFilter* FilterOf(IPin* pin) {
  PIN_INFO info = {};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

}  // namespace

// Exchanging 0 for 0 leaves the count as it is and returns it in one atomic read.
LONG CMpegVideoDecoder::DxvaDecoders() { return InterlockedCompareExchange(&s_dxvaDecoders, 0, 0); }

// Needs an MPEG-2 sequence, a working overlay and no accelerator held in the process, this
// decoder's own included. Only then does the mode decide: 1 allows any size, 2 only large
// pictures, and other values none.
bool CMpegVideoDecoder::DxvaAllowed() {
  if (m_seq.mpeg1 || !m_overlay || DxvaDecoders() != 0) return false;
  // A running software engine cannot take surfaces.
  if (m_engine && !m_dxvaEngine) return false;
  // The renderer that could not render accelerated pictures is not asked again.
  if (m_dxvaRefusedBy) {
    IBaseFilter* peer = FilterOf(Output() ? Output()->Candidate() : nullptr);
    // Comparing addresses is enough: m_dxvaRefusedBy holds a reference, so no other filter can
    // take over its address meanwhile.
    const bool same = peer == m_dxvaRefusedBy;
    if (peer) peer->Release();
    if (same) return false;
  }
  switch (m_dxvaMode) {
    case 1:
      return true;
    case 2:
      // 720 x 576 is 414720 and stays in software; 1280 x 720 is 921600 and qualifies. The product
      // is taken in 64 bits.
      return uint64_t(std::llabs(int64_t(m_seq.coded_width) * int64_t(m_seq.coded_height))) >= kDxvaMode2Pixels;
    default:
      return false;
  }
}

// The engine is detached first, so it is not left with a context whose accelerator is gone. The
// count drops only when an accelerator was held, which makes repeated calls harmless.
void CMpegVideoDecoder::ReleaseAccelerator() {
  if (m_dxvaEngine) m_dxvaEngine->AttachDxvaContext(nullptr);
  if (!m_dxva.pAccelerator) return;
  m_dxva.pAccelerator->Release();
  m_dxva.pAccelerator = nullptr;
  InterlockedDecrement(&s_dxvaDecoders);
}

// Agrees on the picture decoding configuration by probe and lock, then on alpha loading, then asks
// for the compressed buffer types. m_dxva is written only after the last step that can fail, so a
// failure leaves no accelerator behind to be released or counted.
HRESULT CMpegVideoDecoder::NegotiateDxva(IAMVideoAccelerator* acc) {
  DXVA_ConfigPictureDecode config = {};
  config.dwFunction = DXVA_QUERY_DECODER_PROBE | DXVA_PICTURE_DECODING_FUNCTION;
  config.guidConfigBitstreamEncryption = DXVA_NoEncrypt;
  config.guidConfigMBcontrolEncryption = DXVA_NoEncrypt;
  config.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
  config.bConfigMBcontrolRasterOrder = 1;
  config.bConfigResidDiffAccelerator = 1;
  config.bConfigHostInverseScan = 1;
  // The reply starts as a copy of the request, so a renderer that writes nothing leaves the
  // request standing. The probe's result is not tested; the lock below decides.
  DXVA_ConfigPictureDecode reply = config;
  acc->Execute(config.dwFunction, &config, sizeof config, &reply, sizeof reply, 0, nullptr);
  config = reply;
  // The reply has overwritten the function code as well, so it is set again for the lock.
  config.dwFunction = DXVA_QUERY_DECODER_LOCK | DXVA_PICTURE_DECODING_FUNCTION;
  if (FAILED(acc->Execute(config.dwFunction, &config, sizeof config, nullptr, 0, 0, nullptr))) return E_FAIL;

  // Alpha loading is optional here: neither of its results is tested, and a refusal does not end
  // the negotiation.
  DXVA_ConfigAlphaLoad alpha = {};
  alpha.dwFunction = DXVA_QUERY_DECODER_PROBE | DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION;
  alpha.bConfigDataType = 2;
  DXVA_ConfigAlphaLoad alphaReply = alpha;
  acc->Execute(alpha.dwFunction, &alpha, sizeof alpha, &alphaReply, sizeof alphaReply, 0, nullptr);
  alpha = alphaReply;
  alpha.dwFunction = DXVA_QUERY_DECODER_LOCK | DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION;
  acc->Execute(alpha.dwFunction, &alpha, sizeof alpha, nullptr, 0, 0, nullptr);

  // Goes in as the room in the array and comes back as the renderer's count, which is cut to that
  // room before it is stored.
  DWORD types = sizeof m_dxva.compBuffers / sizeof m_dxva.compBuffers[0];
  AMVACompBufferInfo buffers[sizeof m_dxva.compBuffers / sizeof m_dxva.compBuffers[0]] = {};
  HRESULT hr = acc->GetInternalCompBufferInfo(&types, buffers);
  if (FAILED(hr)) return hr;
  if (types > sizeof m_dxva.compBuffers / sizeof m_dxva.compBuffers[0]) types = sizeof m_dxva.compBuffers / sizeof m_dxva.compBuffers[0];

  // This reference belongs to m_dxva and is given back by ReleaseAccelerator; the caller still
  // releases its own.
  acc->AddRef();
  m_dxva.pAccelerator = acc;
  m_dxva.config = config;
  m_dxva.dwCompBufferTypes = types;
  std::memcpy(m_dxva.compBuffers, buffers, sizeof buffers);
  // Rounds up to whole macroblocks: 720 gives 45, and 1080 gives 68.
  m_dxva.lMacroblockWidth = LONG((int64_t(m_seq.coded_width) + 15) / 16);
  m_dxva.lMacroblockHeight = LONG((int64_t(m_seq.coded_height) + 15) / 16);
  return S_OK;
}

// Runs after each output connection. An earlier accelerator is dropped, and for a software type
// that is all. For an accelerated type the peer must offer IAMVideoAccelerator and agree on a
// configuration, after which its render status decides between acceleration and the fallback at
// the end.
HRESULT CMpegVideoDecoder::CompleteDxvaConnect(IPin* peer) {
  m_dxva.fInUse = 0;
  // Counted by the accelerators actually held, so a renegotiation that
  // fails, or runs again, leaves the count right.
  ReleaseAccelerator();
  if (!m_pOutput || !IsDxvaMpeg2Mode(m_pOutput->CurrentMediaType().subtype)) return S_OK;
  if (!peer) return E_POINTER;
  IAMVideoAccelerator* acc = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&acc));
  if (FAILED(hr)) return hr;
  if (!acc) return E_NOINTERFACE;
  hr = NegotiateDxva(acc);
  acc->Release();
  if (FAILED(hr)) return hr;
  // Must follow the successful negotiation directly, so that the count and the held accelerator
  // always change as a pair.
  InterlockedIncrement(&s_dxvaDecoders);
  m_dxva.fInUse = 1;
  hr = m_dxva.pAccelerator->QueryRenderStatus(1, 0, 0);
  // The listed failures are taken as usable too; only some other status leads to the fallback.
  if (hr == S_OK || hr == E_NOINTERFACE || hr == E_POINTER || hr == E_FAIL || hr == E_INVALIDARG) return S_OK;

  // The renderer cannot render accelerated pictures now: software output,
  // DXVA only for large pictures, and this renderer is not offered DXVA
  // again (it would refuse it again, endlessly).
  m_dxva.fInUse = 0;
  ReleaseAccelerator();
  SetPostprocess(0);
  int resolution = 0;
  if (SUCCEEDED(GetResolution(&resolution)) && resolution != 0) SetResolution(0);
  m_dxvaMode = 2;
  if (m_dxvaRefusedBy) m_dxvaRefusedBy->Release();
  // FilterOf returns a reference, which m_dxvaRefusedBy keeps until it is replaced or the decoder
  // is destroyed.
  m_dxvaRefusedBy = FilterOf(peer);
  // The connection is still being made at this point, so the new one is only noted here and
  // carried out later by ReconnectAfterFallback.
  if (m_pInput && m_pInput->IsConnected()) m_dxvaReconnect = true;
  return S_OK;
}

// Carries out the reconnection noted by CompleteDxvaConnect: through the graph when stopped, in
// place when streaming.
void CMpegVideoDecoder::ReconnectAfterFallback() {
  if (!m_dxvaReconnect) return;
  // Cleared before anything else, because reconnecting enters the output pin's Connect again,
  // which tests this flag.
  m_dxvaReconnect = false;
  if (m_State == State_Stopped) {
    ReconnectForResolution();
    return;
  }
  // Streaming: the peer is asked to take a software type in place.
  CMediaType mt;
  // Tries the decoder's own output types in order, leaving out accelerated ones; the first that
  // the peer both accepts and reconnects with is used.
  for (int i = 0; GetMediaType(i, &mt) == S_OK; ++i) {
    if (IsDxvaMpeg2Mode(mt.subtype)) continue;
    if (PeerAccepts(mt) == S_OK && SUCCEEDED(Output()->Reconnect(mt, true))) {
      m_outputTypeChanged = true;
      // The output steps are run by hand here; they release any accelerator still held before
      // looking at the new type.
      CompleteConnect(PINDIR_OUTPUT, m_pOutput->GetConnected());
      return;
    }
  }
  // No software type was taken, so streaming cannot go on and the graph is told.
  NotifyStreamError(VFW_E_NO_ACCEPTABLE_TYPES);
}

// ---------------------------------------------------------------------------
// The output pin's side

STDMETHODIMP CMpegVideoOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMVideoAcceleratorNotify) return GetInterface(static_cast<IAMVideoAcceleratorNotify*>(this), ppv);
  return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// m_candidate names the peer while the connection is still being tried, which is how DxvaAllowed
// can recognise a renderer that refused before. The outer value is saved and put back because a
// connection can be made inside another one.
STDMETHODIMP CMpegVideoOutputPin::Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) {
  HRESULT hr;
  {
    CAutoLock lock(m_pLock);
    IPin* outer = m_candidate;
    m_candidate = receive;
    hr = CTransformOutputPin::Connect(receive, pmt);
    m_candidate = outer;
  }
  // Done after the lock block has ended, since the fallback disconnects and connects through the
  // graph.
  if (SUCCEEDED(hr) && m_decoder->m_dxvaReconnect && IsStopped()) m_decoder->ReconnectAfterFallback();
  return hr;
}

// Asks the renderer twice, first for the number of formats and then for the formats, and reports
// the first one with a range of 5 to 8 surfaces.
STDMETHODIMP CMpegVideoOutputPin::GetUncompSurfacesInfo(const GUID* guid, LPAMVAUncompBufferInfo info) {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!guid || !info) return E_INVALIDARG;
  IAMVideoAccelerator* acc = nullptr;
  if (FAILED(m_Connected->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&acc))) || !acc)
    return E_FAIL;
  DWORD count = 0;
  HRESULT hr = acc->GetUncompFormatsSupported(guid, &count, nullptr);
  if (FAILED(hr) || count == 0) {
    acc->Release();
    return E_FAIL;
  }
  // A count above kMaxUncompFormats leaves the pointer null and so ends in the same error as a
  // failed allocation.
  std::unique_ptr<DDPIXELFORMAT[]> formats(count <= kMaxUncompFormats ? new (std::nothrow) DDPIXELFORMAT[count]()
                                                                     : nullptr);
  if (!formats) {
    acc->Release();
    return E_OUTOFMEMORY;
  }
  DWORD got = count;
  hr = acc->GetUncompFormatsSupported(guid, &got, formats.get());
  acc->Release();
  if (FAILED(hr)) return hr;
  // The second answer may differ from the first; none, or more than there was room for, is refused
  // before formats[0] is read.
  if (got == 0 || got > count) return E_FAIL;
  info->dwMinNumSurfaces = 5;
  info->dwMaxNumSurfaces = 8;
  info->ddUncompPixelFormat = formats[0];
  return S_OK;
}

STDMETHODIMP CMpegVideoOutputPin::SetUncompSurfacesInfo(DWORD surfaces) {
  m_decoder->m_dxva.dwUncompSurfaces = surfaces;
  return S_OK;
}

// Returns a task-memory block that the caller frees: the mode GUID (16 bytes) followed by its
// restricted-mode word (2 bytes). The outputs are cleared first, so a failed allocation leaves
// null and 0. Both values are also kept in m_dxva for the engine's context.
STDMETHODIMP CMpegVideoOutputPin::GetCreateVideoAcceleratorData(const GUID* guid, LPDWORD size, LPVOID* data) {
  if (!guid || !size || !data) return E_POINTER;
  *data = nullptr;
  *size = 0;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(GUID) + sizeof(WORD)));
  if (!block) return E_OUTOFMEMORY;
  const WORD mode = RestrictedModeOf(*guid);
  std::memcpy(block, guid, sizeof(GUID));
  std::memcpy(block + sizeof(GUID), &mode, sizeof mode);
  m_decoder->m_dxva.guidConnectMode = *guid;
  m_decoder->m_dxva.wRestrictedMode = mode;
  *data = block;
  *size = DWORD(sizeof(GUID) + sizeof(WORD));
  return S_OK;
}

}  // namespace vlqvdec
