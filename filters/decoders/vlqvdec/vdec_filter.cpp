// The filter object: pins, interfaces, input types, start and stop, frame
// memory.
#include "vdec_filter.h"

#include <ddraw.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <cstring>
#include <new>

#include "input_format.h"

namespace vlqvdec {

// Serves only as a mark by which IsEncoder recognises an encoder; no method of the interface is
// called but Release.
DEFINE_GUID(IID_IVelkH264EncoderConfigProbe, 0x2550d7d5, 0xcb23, 0x4cbd, 0xa3, 0x5a, 0x73, 0x05, 0xe1, 0x30, 0xe6,
            0xa6);

namespace {

constexpr HRESULT kNoMmx = HRESULT(0x8004025BL);
// Room reserved ahead for the stored sequence header, not a limit: the vector can still grow.
constexpr size_t kHeaderCapacity = 400;

}  // namespace

// Returns null on each failure, with the reason in `phr` when that is given. The constructor
// cannot return an error, so it reports through `hr`, and an object that failed there is deleted
// here.
CUnknown* CALLBACK CMpegVideoDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (!__builtin_cpu_supports("mmx")) {
    if (phr) *phr = kNoMmx;
    return nullptr;
  }
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) CMpegVideoDecoder(outer, &hr);
  if (!f) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  if (FAILED(hr)) {
    delete f;
    if (phr) *phr = hr;
    return nullptr;
  }
  return f;
}

// The overlay is tested once at creation, and m_overlay then feeds both DxvaAllowed and the
// engine's settings.
CMpegVideoDecoder::CMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(u"Velkora MPEG2 Video Decoder", outer, CLSID_VelkMpegVideoDecoder), m_config(this) {
  m_header.reserve(kHeaderCapacity);
  m_overlay = OverlayTest();
  if (!HANDLE(m_pacing) && phr) *phr = E_OUTOFMEMORY;
}

CMpegVideoDecoder::~CMpegVideoDecoder() {
  if (m_outSample) m_outSample->Release();
  if (m_engine) EMPEGVideoDecoder::Destroy(m_engine);
  m_engine = nullptr;
  // Points to the same object as m_engine, so it must be cleared with it; otherwise
  // ReleaseAccelerator would call into the destroyed engine.
  m_dxvaEngine = nullptr;
  ReleaseAccelerator();
  if (m_dxvaRefusedBy) m_dxvaRefusedBy->Release();
  if (m_subpicture) EMPEGSubpictureDecoder::Destroy(m_subpicture);
  // The base class deletes the video input and output pins; the three pins added by this filter
  // are deleted here.
  delete m_ccOutput;
  delete m_spInput;
  delete m_spOutput;
  // Comes after the engine is gone, because the engine was given these addresses by
  // SetFrameLayout.
  FreeFrameMemory();
  m_records.clear();
  m_es.Free();
}

STDMETHODIMP CMpegVideoDecoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IAMDecoderCaps) return GetInterface(static_cast<IAMDecoderCaps*>(this), ppv);
  if (riid == IID_IVelkImageCapture) return GetInterface(static_cast<IVelkImageCapture*>(this), ppv);
  // Both control interface ids are answered with the same, newer interface.
  if (riid == IID_IVelkVideoControl || riid == IID_IVelkVideoControl2)
    return GetInterface(static_cast<IVelkVideoControl2*>(this), ppv);
  if (riid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
  if (riid == IID_IVelkVideoDecoderNotify) return GetInterface(static_cast<IVelkVideoDecoderNotify*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// An index outside the supported range is answered as not supported, not as an error.
STDMETHODIMP CMpegVideoDecoder::GetDecoderCaps(DWORD index, DWORD* cap) {
  if (!cap) return E_INVALIDARG;
  *cap = index >= AM_QUERY_DECODER_VMR_SUPPORT && index <= AM_QUERY_DECODER_ATSC_HD_SUPPORT ? DECODER_CAP_SUPPORTED
                                                                                             : DECODER_CAP_NOTSUPPORTED;
  return S_OK;
}

STDMETHODIMP CMpegVideoDecoder::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  pages->cElems = 0;
  // The caller frees this block with CoTaskMemFree. The count stays 0 until the block exists, so a
  // failure never reports pages that are not there.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_VelkMpegVideoDecoderProperty;
  pages->pElems[1] = CLSID_VelkMpegVideoDecoderProperty2;
  pages->cElems = 2;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Pins

int CMpegVideoDecoder::GetPinCount() { return 4; }

// The first call makes all five pins together, and a set m_pInput afterwards stands for the whole
// set. Each pin is made only if the one before it exists. If one fails, all are deleted and
// cleared, so the next call starts again from nothing.
CBasePin* CMpegVideoDecoder::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CMpegVideoInputPin(NAME("XForm In"), this, &hr, u"XForm In");
    m_pOutput = m_pInput ? new (std::nothrow) CMpegVideoOutputPin(NAME("XForm Out"), this, &hr, u"XForm Out") : nullptr;
    // The caption and subpicture pins are given the filter lock as their own, so taking m_pLock in
    // them takes m_csFilter.
    m_ccOutput = m_pOutput ? new (std::nothrow) CMpegClosedCaptionOutputPin(this, &m_csFilter, &hr) : nullptr;
    m_spInput = m_ccOutput ? new (std::nothrow) CMpegSubpictureInputPin(this, &m_csFilter, &hr) : nullptr;
    m_spOutput = m_spInput ? new (std::nothrow) CMpegSubpictureOutputPin(this, &m_csFilter, &hr) : nullptr;
    if (!m_spOutput || FAILED(hr)) {
      delete m_spOutput;
      delete m_spInput;
      delete m_ccOutput;
      delete m_pOutput;
      delete m_pInput;
      m_spOutput = nullptr;
      m_spInput = nullptr;
      m_ccOutput = nullptr;
      m_pOutput = nullptr;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  switch (n) {
    case 0:
      return m_pInput;
    case 1:
      return m_pOutput;
    case 2:
      return m_ccOutput;
    case 3:
      return m_spInput;
    default:
      // The subpicture output (4) exists but is never handed out.
      return nullptr;
  }
}

// Matches against the id that each pin reports. The name is freed on each pass, and the pin found
// is returned with a reference for the caller.
STDMETHODIMP CMpegVideoDecoder::FindPin(LPCWSTR id, IPin** pin) {
  CheckPointer(pin, E_POINTER);
  CheckPointer(id, E_POINTER);
  *pin = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (!p) return E_OUTOFMEMORY;
    LPWSTR name = nullptr;
    if (FAILED(p->QueryId(&name)) || !name) continue;
    const bool same = std::u16string_view(name) == std::u16string_view(id);
    CoTaskMemFree(name);
    if (same) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

CMpegVideoInputPin::CMpegVideoInputPin(LPCTSTR name, CMpegVideoDecoder* filter, HRESULT* phr, LPCWSTR pin_name)
    : CTransformInputPin(name, filter, phr, pin_name), m_decoder(filter) {}

STDMETHODIMP CMpegVideoInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the simple rate change can be set. It is copied into a local structure first, so the
// caller's buffer needs no particular alignment.
STDMETHODIMP CMpegVideoInputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb_data) {
  if (set != AM_KSPROPSETID_TSRateChange) return E_PROP_SET_UNSUPPORTED;
  if (id != AM_RATE_SimpleRateChange || !data || cb_data < sizeof(AM_SimpleRateChange)) return E_PROP_ID_UNSUPPORTED;
  AM_SimpleRateChange change;
  std::memcpy(&change, data, sizeof change);
  return m_decoder->ApplyRateChange(change);
}

STDMETHODIMP CMpegVideoInputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb_data,
                                     DWORD* returned) {
  if (set != AM_KSPROPSETID_TSRateChange) return E_PROP_SET_UNSUPPORTED;
  if (id != AM_RATE_MaxFullDataRate) return E_PROP_ID_UNSUPPORTED;
  if (!data || cb_data < sizeof(LONG)) return E_INVALIDARG;
  const LONG rate = 30000;
  std::memcpy(data, &rate, sizeof rate);
  // The size is optional for the caller; the value has been written either way.
  if (returned) *returned = sizeof rate;
  return S_OK;
}

STDMETHODIMP CMpegVideoInputPin::QuerySupported(REFGUID, DWORD, DWORD* support) {
  if (support) *support = 0;
  return E_PROP_SET_UNSUPPORTED;
}

CMpegVideoOutputPin::CMpegVideoOutputPin(LPCTSTR name, CMpegVideoDecoder* filter, HRESULT* phr, LPCWSTR pin_name)
    : CTransformOutputPin(name, filter, phr, pin_name), m_decoder(filter) {}

STDMETHODIMP CMpegVideoOutputPin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  // The offered type is remembered before it is judged, so m_pending holds it even when it is
  // refused.
  m_pending.Set(*pmt);
  CMediaType mt(*pmt);
  return CheckMediaType(&mt);
}

// An output type is judged only against the current input type, so there is no answer before the
// input is connected.
HRESULT CMpegVideoOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!m_decoder->m_pInput->IsConnected()) return E_INVALIDARG;
  return m_decoder->CheckTransform(&m_decoder->m_pInput->CurrentMediaType(), pmt);
}

// The decoder can turn a peer away before the base class does its own checks.
HRESULT CMpegVideoOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = m_decoder->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CTransformOutputPin::CheckConnect(pin);
}

namespace {

bool IsLine21(const CMediaType* pmt) {
  return pmt->majortype == MEDIATYPE_AUXLine21Data &&
         (pmt->subtype == MEDIASUBTYPE_Line21_GOPPacket || pmt->subtype == MEDIASUBTYPE_Line21_BytePair);
}

}  // namespace

CMpegClosedCaptionOutputPin::CMpegClosedCaptionOutputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("~Line21 Output"), filter, lock, phr, u"~Line21 Output"), m_decoder(filter) {}

STDMETHODIMP CMpegClosedCaptionOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Captions come out of the video stream, so this pin connects only after the video input.
HRESULT CMpegClosedCaptionOutputPin::CheckConnect(IPin* pin) {
  if (!m_decoder->m_pInput || !m_decoder->m_pInput->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CMpegClosedCaptionOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!m_decoder->m_pInput || !m_decoder->m_pInput->IsConnected()) return E_INVALIDARG;
  if (pmt->majortype == MEDIATYPE_CaptionRecords) return S_OK;
  return IsLine21(pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers caption records first and byte pairs second. Group packets are accepted but not offered;
// DeliverGopPacket changes to them on the sample itself.
HRESULT CMpegClosedCaptionOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 1 || !m_decoder->m_pInput || !m_decoder->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(position == 0 ? &MEDIATYPE_CaptionRecords : &MEDIATYPE_AUXLine21Data);
  pmt->SetSubtype(position == 0 ? &MEDIASUBTYPE_CaptionRecords : &MEDIASUBTYPE_Line21_BytePair);
  pmt->SetFormatType(&FORMAT_None);
  return S_OK;
}

HRESULT CMpegClosedCaptionOutputPin::SetMediaType(const CMediaType* pmt) {
  // Chooses the branch that DeliverCaptions takes from now on.
  m_decoder->SetRecordMode(pmt->majortype == MEDIATYPE_CaptionRecords);
  return CBaseOutputPin::SetMediaType(pmt);
}

// Asks for at least 60 buffers of 256 bytes and keeps larger wishes of the peer. The granted size
// is checked because a sample too small for its data is not sent at all.
HRESULT CMpegClosedCaptionOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (request->cBuffers < 60) request->cBuffers = 60;
  if (request->cbBuffer < 256) request->cbBuffer = 256;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request->cbBuffer ? E_INVALIDARG : S_OK;
}

// Quality messages from the caption side go to whatever feeds the video input, with the decoder
// named as the sender.
STDMETHODIMP CMpegClosedCaptionOutputPin::Notify(IBaseFilter*, Quality q) {
  // Passed upstream through the video input.
  IQualityControl* qc = nullptr;
  // GetConnected adds no reference, so `up` is not released here.
  IPin* up = m_decoder->m_pInput ? m_decoder->m_pInput->GetConnected() : nullptr;
  if (!up || FAILED(up->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc))) || !qc)
    return VFW_E_NOT_FOUND;
  const HRESULT hr = qc->Notify(m_decoder, q);
  qc->Release();
  return hr;
}

STDMETHODIMP CMpegClosedCaptionOutputPin::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CMpegClosedCaptionOutputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb_data,
                                              DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // A null buffer with a size pointer is a question for the size; only both being null is an
  // error.
  if (!data && !returned) return E_POINTER;
  if (returned) *returned = sizeof(GUID);
  if (!data) return S_OK;
  if (cb_data < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &PIN_CATEGORY_CC, sizeof(GUID));
  return S_OK;
}

STDMETHODIMP CMpegClosedCaptionOutputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

CMpegSubpictureInputPin::CMpegSubpictureInputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Subpicture In"), filter, lock, phr, u"Subpicture In"), m_decoder(filter) {}

STDMETHODIMP CMpegSubpictureInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts DVD subpictures either as plain video data or inside encrypted packs, and the packs only
// with an MPEG-2 video format.
HRESULT CMpegSubpictureInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt->subtype != MEDIASUBTYPE_DVD_SUBPICTURE) return VFW_E_TYPE_NOT_ACCEPTED;
  if (pmt->majortype == MEDIATYPE_Video) return S_OK;
  if (pmt->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK && pmt->formattype == FORMAT_MPEG2Video) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegSubpictureInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // Tells Receive how the data is wrapped: in PES packets or not and, for encrypted packs, with
  // one more byte ahead of the payload. Set only after the base class has taken the type.
  m_pes = pmt->majortype == MEDIATYPE_MPEG2_PES || pmt->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK;
  m_skipSubstream = pmt->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK;
  return S_OK;
}

// Unwraps a subpicture sample and hands its payload to the decoder. Samples without data are
// accepted and dropped, and a malformed packet gives E_INVALIDARG.
STDMETHODIMP CMpegSubpictureInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  // This is the filter lock, so subpicture data does not reach the decoder while StartStreaming or
  // StopStreaming is at work.
  CAutoLock lock(m_pLock);
  HRESULT hr = CBaseInputPin::Receive(sample);
  // S_FALSE, the answer during a flush, also ends the call here, so the sample's data is not used.
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* changed = nullptr;
  // A sample can bring its own type. It has to be applied before the data is unwrapped, because it
  // sets the two flags used below.
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType mt(*changed);
    DeleteMediaType(changed);
    SetMediaType(&mt);
  }
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without times is passed on with both set to 0.
  if (FAILED(sample->GetTime(&start, &stop))) start = stop = 0;
  const BYTE* payload = data;
  size_t n = size_t(length);
  if (m_pes) {
    if (FAILED(LocatePesPayload(data, size_t(length), 0xFF, 0xBD, &payload, &n))) return E_INVALIDARG;
    if (m_skipSubstream) {
      // Tested before the count is lowered, as `n` is unsigned and would wrap from 0 to a huge
      // length.
      if (n < 1) return E_INVALIDARG;
      ++payload;
      --n;
    }
  }
  m_decoder->SubpictureData(payload, DWORD(n), start, stop);
  return S_OK;
}

CBaseOutputPin* CMpegSubpictureInputPin::SubpictureOutput() { return m_decoder->m_spOutput; }

// Flushing is tested first, so a pin that is both flushing and stopped answers S_FALSE, not an
// error.
HRESULT CMpegSubpictureInputPin::CheckStreaming() {
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Losing the input also takes down the subpicture output. Both ends are disconnected through the
// graph, since one Disconnect call frees only the pin it is given.
HRESULT CMpegSubpictureInputPin::BreakConnect() {
  CBaseOutputPin* out = SubpictureOutput();
  if (out && out->IsConnected()) {
    IPin* peer = out->GetConnected();
    // Disconnecting drops the output pin's reference to its peer, so one is held here until both
    // ends are done.
    peer->AddRef();
    IGraphBuilder* builder = nullptr;
    if (m_pFilter->GetFilterGraph() &&
        SUCCEEDED(m_pFilter->GetFilterGraph()->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
      builder->Disconnect(out);
      builder->Disconnect(peer);
      builder->Release();
    }
    peer->Release();
  }
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CMpegSubpictureInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (FAILED(hr)) return hr;
  CBaseOutputPin* out = SubpictureOutput();
  if (out && out->IsConnected()) out->DeliverEndOfStream();
  return hr;
}

STDMETHODIMP CMpegSubpictureInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CBaseOutputPin* out = SubpictureOutput();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  out->DeliverBeginFlush();
  return hr;
}

STDMETHODIMP CMpegSubpictureInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CBaseOutputPin* out = SubpictureOutput();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Old subpicture data is thrown away while the pin still refuses samples; after the base
  // EndFlush new ones may arrive.
  m_decoder->ResetSubpicture();
  HRESULT hr = CBaseInputPin::EndFlush();
  out->DeliverEndFlush();
  return hr;
}

STDMETHODIMP CMpegSubpictureInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  HRESULT hr = CBaseInputPin::NewSegment(start, stop, rate);
  {
    CAutoLock lock(m_pLock);
    // The reset needs the lock against a sample being received; the new segment is passed
    // downstream after the lock is released.
    m_decoder->ResetSubpicture();
  }
  CBaseOutputPin* out = SubpictureOutput();
  if (out && out->IsConnected()) out->DeliverNewSegment(start, stop, rate);
  return hr;
}

// Hands palette and highlight to the decoder, which gets their length along with the data. The
// on/off switch is checked for size and copied here.
STDMETHODIMP CMpegSubpictureInputPin::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb_data) {
  if (set != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
  switch (id) {
    case AM_PROPERTY_DVDSUBPIC_PALETTE:
      return m_decoder->SubpicturePalette(static_cast<const BYTE*>(data), cb_data);
    case AM_PROPERTY_DVDSUBPIC_HLI:
      return m_decoder->SubpictureHighlight(static_cast<const BYTE*>(data), cb_data);
    case AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON:
      if (!data || cb_data < sizeof(AM_PROPERTY_COMPOSIT_ON)) return E_INVALIDARG;
      {
        AM_PROPERTY_COMPOSIT_ON on;
        std::memcpy(&on, data, sizeof on);
        m_decoder->SubpictureComposition(on != FALSE);
      }
      return S_OK;
    default:
      return E_PROP_ID_UNSUPPORTED;
  }
}

// The known properties can be set but not read, hence E_NOTIMPL; ids beyond them are unsupported.
STDMETHODIMP CMpegSubpictureInputPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID, DWORD, DWORD*) {
  if (set != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
  return id <= AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON ? E_NOTIMPL : E_PROP_ID_UNSUPPORTED;
}

STDMETHODIMP CMpegSubpictureInputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AM_KSPROPSETID_DvdSubPic) return E_PROP_SET_UNSUPPORTED;
  if (id > AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_SET;
  return S_OK;
}

CMpegSubpictureOutputPin::CMpegSubpictureOutputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Subpicture Out"), filter, lock, phr, u"Subpicture Out") {}

HRESULT CMpegSubpictureOutputPin::CheckMediaType(const CMediaType* pmt) {
  return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegSubpictureOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (request->cBuffers < 1) request->cBuffers = 1;
  if (request->cbBuffer < 1) request->cbBuffer = 1;
  ALLOCATOR_PROPERTIES actual;
  return alloc->SetProperties(request, &actual);
}

bool CMpegVideoDecoder::SubpictureConnected() { return m_spInput && m_spInput->IsConnected(); }

// ---------------------------------------------------------------------------
// Input types

HRESULT CMpegVideoDecoder::CheckInputType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  return CheckInputFormat(*mt);
}

// A connected subpicture input forces full size, whatever the setting says. SetInputType and
// ConfigureEngine both ask here, so the record's output size and the engine follow one rule.
DWORD CMpegVideoDecoder::Reduction() { return SubpictureConnected() ? 0 : m_config.Value(kResolution); }

// Falls back to 96 when there is no screen device context.
int DesktopDpiX() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi;
}

// The format is read into a local first, so a refused type leaves the current sequence and header
// as they were.
HRESULT CMpegVideoDecoder::SetInputType(const CMediaType* mt) {
  InputSettings s;
  HRESULT hr = ReadInputFormat(*mt, Reduction(), DesktopDpiX(), &s);
  if (FAILED(hr)) return hr;
  m_elementary = s.elementary;
  m_seq = s.record;
  m_header = std::move(s.header);
  return S_OK;
}

HRESULT CMpegVideoDecoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) {
  if (direction == PINDIR_OUTPUT) return SetOutputType(mt);
  return SetInputType(mt);
}

// For the input, finds out whether a file reader stands somewhere upstream; for the output, goes
// on to the DXVA negotiation, whose result decides the connection.
HRESULT CMpegVideoDecoder::CompleteConnect(PIN_DIRECTION direction, IPin* peer) {
  m_overlayRecheck = true;
  if (direction == PINDIR_INPUT) {
    m_fileReader = false;
    IFilterGraph* graph = GetFilterGraph();
    IAMGraphStreams* streams = nullptr;
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IAMGraphStreams, reinterpret_cast<void**>(&streams)))) {
      IAsyncReader* reader = nullptr;
      if (SUCCEEDED(streams->FindUpstreamInterface(m_pInput, IID_IAsyncReader, reinterpret_cast<void**>(&reader),
                                                   AM_INTF_SEARCH_OUTPUT_PIN)) &&
          reader) {
        m_fileReader = true;
        // Only the fact that a reader exists is wanted, so its reference is given back at once.
        reader->Release();
      }
      streams->Release();
    }
  }
  if (direction == PINDIR_OUTPUT) return CompleteDxvaConnect(peer);
  return S_OK;
}

HRESULT CMpegVideoDecoder::BreakConnect(PIN_DIRECTION direction) {
  if (direction == PINDIR_OUTPUT) {
    ReleaseAccelerator();
    m_dxva.fInUse = 0;
  }
  if (direction == PINDIR_INPUT) {
    // Forgets the sequence of the old input. The header's storage is let go and the usual reserve
    // made again, so one long header does not hold its memory on.
    m_seq = SequenceRecord();
    m_header.clear();
    m_header.shrink_to_fit();
    m_header.reserve(kHeaderCapacity);
    CallSequenceCallback(true);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Start and stop

STDMETHODIMP CMpegVideoDecoder::Stop() {
  CAutoLock filter_lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Without both video connections there is no streaming to end, so only the state changes.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Both allocators are decommitted before the streaming lock is taken, so a
  // Receive waiting for a buffer that downstream still holds returns.
  m_pInput->Inactive();
  m_pOutput->Inactive();
  CAutoLock receive_lock(&m_csReceive);
  HRESULT hr = StopStreaming();
  // The state changes only once streaming has really ended; on failure the filter still counts as
  // running or paused.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CMpegVideoDecoder::Run(REFERENCE_TIME start) {
  {
    CAutoLock lock(&m_csFilter);
    // StopStreaming leaves 1 here, so 2 marks the first run after a stop.
    if (m_restartState == 1) m_restartState = 2;
  }
  return CTransformFilter::Run(start);
}

// Brings an engine in line with all current settings. ApplySetting changes them one at a time
// later, and without an engine a change waits for this call at the next start.
void CMpegVideoDecoder::ConfigureEngine() {
  // An accelerated engine gets the negotiated context; the picture controls are set only on a
  // software engine.
  if (m_dxva.fInUse && m_dxvaEngine) {
    m_dxvaEngine->AttachDxvaContext(&m_dxva);
  } else {
    // The setting is stored unsigned; going through int32_t brings a negative value back,
    // 0xFFFFFFFF as -1.
    m_engine->SetBrightness(int(int32_t(m_config.Value(kBrightness))));
    m_engine->SetContrast(int(int32_t(m_config.Value(kContrast))));
    m_engine->SetChroma(0, 0);
    m_engine->SetSaturation(0);
  }
  m_engine->SetOverlayPresent(m_overlay);
  m_engine->SetDeinterlaceMode(m_config.Value(kSoftwareDeinterlace));
  m_engine->SetDoublePrecisionIdct(m_config.Value(kDoublePrecisionIDCT) != 0);
  m_engine->SetPostprocess(m_config.Value(kDoPostprocess) != 0);
  m_engine->SetResolutionReduction(Reduction());
}

// Builds what streaming needs in order: engine, its settings, frame memory, stream buffer, then
// counters and subpicture decoder. The engine must exist before it is configured, and the memory
// before its layout is passed on. A failing step destroys the engine and frees the frame memory,
// so the next start begins afresh.
HRESULT CMpegVideoDecoder::StartStreaming() {
  CAutoLock lock(&m_csFilter);
  // Taken after the filter lock, in the same order as in StopStreaming, so that the two cannot
  // block each other.
  CAutoLock capture(&m_captureLock);
  m_discontinuityPending = true;
  m_delivered = 0;
  m_rateChangeActive = false;
  m_rateChangeStart = 0;
  // The output may have been connected again since the engine was made; one of the wrong kind,
  // software or accelerated, is replaced.
  if (m_engine && (m_dxva.fInUse != 0) != (m_dxvaEngine != nullptr)) {
    EMPEGVideoDecoder::Destroy(m_engine);
    m_engine = nullptr;
    m_dxvaEngine = nullptr;
  }
  if (!m_engine) {
    HRESULT hr = S_OK;
    if (m_dxva.fInUse) {
      m_dxvaEngine = CDxvaVideoDecoder::Create(this, &hr);
      // Both pointers name one object. It is destroyed through m_engine only, and both are cleared
      // together.
      m_engine = m_dxvaEngine;
    } else {
      m_engine = EMPEGVideoDecoder::Create(this, &hr);
    }
    if (m_engine && FAILED(hr)) {
      EMPEGVideoDecoder::Destroy(m_engine);
      m_engine = nullptr;
    }
    if (!m_engine) {
      m_dxvaEngine = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  ConfigureEngine();
  if (FAILED(AllocateFrameMemory())) {
    EMPEGVideoDecoder::Destroy(m_engine);
    m_engine = nullptr;
    m_dxvaEngine = nullptr;
    return E_OUTOFMEMORY;
  }
  m_engine->SetFrameLayout(m_frameBase, m_block.cbFrameSlot, m_block.cFrameSlots);
  // Rounds the VBV size up to a multiple of 64 KiB: 40960 gives 65536, and 229376 gives 262144.
  // The stream buffer is made twice that.
  const int32_t unit = int32_t((int64_t(m_seq.vbv_bytes) + 0xFFFF) & ~int64_t(0xFFFF));
  if (FAILED(m_es.Init(uint32_t(2 * int64_t(unit)), unit, &m_records))) {
    FreeFrameMemory();
    EMPEGVideoDecoder::Destroy(m_engine);
    m_engine = nullptr;
    m_dxvaEngine = nullptr;
    return E_OUTOFMEMORY;
  }
  {
    // The lateness and the working mask are shared with readers such as WorkingMask, so they are
    // reset under their own lock.
    CAutoLock q(&m_qualityLock);
    m_lateness = 0;
    m_workingMask = m_normalMask;
    m_prevLateness = 0;
  }
  m_block.dwPictureMask = m_normalMask;
  m_block.lOutputWidth = m_seq.output_width;
  m_block.lOutputHeight = m_seq.output_height;
  ResetDecoding();
  for (int i = 0; i < 4; ++i) m_decoded[i] = m_skipped[i] = 0;
  m_iPictures = 0;
  // Made once and kept across stops, where it is only reset. Size and palette are therefore set
  // just here.
  if (SubpictureConnected() && !m_subpicture) {
    m_subpicture = EMPEGSubpictureDecoder::Create();
    if (!m_subpicture) {
      FreeFrameMemory();
      EMPEGVideoDecoder::Destroy(m_engine);
      m_engine = nullptr;
      m_dxvaEngine = nullptr;
      return E_OUTOFMEMORY;
    }
    m_subpicture->SetSize(720, 576);
    // A palette that was set before this decoder existed has been kept by the filter and is handed
    // over now.
    if (m_spPaletteSet) m_subpicture->SetPalette(m_spPalette, sizeof m_spPalette);
    m_subpicture->SetComposition(m_spCompose);
  }
  // Captions held from before a stop must not go out with the first new picture.
  m_captionKind = kCaptionNone;
  m_scteSinglePair = -1;
  // Looked up at each start, because the graph may have been rebuilt while stopped.
  m_downstreamEncoder = FindDownstreamEncoder();
  return S_OK;
}

// Undoes StartStreaming, except for the subpicture decoder, which is reset and kept. Each step
// copes with a part that was never made.
HRESULT CMpegVideoDecoder::StopStreaming() {
  CAutoLock lock(&m_csFilter);
  CAutoLock capture(&m_captureLock);
  m_restartState = 1;
  if (m_outSample) {
    m_outSample->Release();
    m_outSample = nullptr;
  }
  if (m_engine) {
    // The engine goes before the frame memory it decodes into.
    EMPEGVideoDecoder::Destroy(m_engine);
    m_engine = nullptr;
    m_dxvaEngine = nullptr;
  }
  FreeFrameMemory();
  m_records.clear();
  if (m_subpicture) m_subpicture->Reset();
  return S_OK;
}

namespace {

// The filter that owns `pin` (a reference), or null.
IBaseFilter* OwnerOf(IPin* pin) {
  PIN_INFO info = {};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;
}

// Accepts null, so FindDownstreamEncoder need not test each step of its walk.
bool IsEncoder(IBaseFilter* f) {
  IUnknown* probe = nullptr;
  if (!f || FAILED(f->QueryInterface(IID_IVelkH264EncoderConfigProbe, reinterpret_cast<void**>(&probe))) || !probe)
    return false;
  probe->Release();
  return true;
}

// The pin its first connected output is connected to (a reference), or null.
IPin* DownstreamOf(IBaseFilter* f) {
  IEnumPins* pins = nullptr;
  if (!f || FAILED(f->EnumPins(&pins))) return nullptr;
  IPin* next = nullptr;
  IPin* p = nullptr;
  while (!next && pins->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    IPin* to = nullptr;
    // ConnectedTo hands over a reference. It becomes the result and ends the loop, and the caller
    // releases it.
    if (SUCCEEDED(p->QueryDirection(&dir)) && dir == PINDIR_OUTPUT && SUCCEEDED(p->ConnectedTo(&to))) next = to;
    p->Release();
  }
  pins->Release();
  return next;
}

}  // namespace

// Looks at the filter on the video output and at one more behind it, so an encoder is found
// directly or past a single filter, but no further.
bool CMpegVideoDecoder::FindDownstreamEncoder() {
  IBaseFilter* first = OwnerOf(m_pOutput ? m_pOutput->GetConnected() : nullptr);
  if (!first) return false;
  bool found = IsEncoder(first);
  if (!found) {
    IPin* next = DownstreamOf(first);
    IBaseFilter* second = OwnerOf(next);
    found = IsEncoder(second);
    if (second) second->Release();
    if (next) next->Release();
  }
  first->Release();
  return found;
}

// Provides nine picture slots in one block and fills them with black. Relies on m_seq holding the
// slot size, which SetInputType fills in.
HRESULT CMpegVideoDecoder::AllocateFrameMemory() {
  const uint64_t slot = uint64_t(uint32_t(m_seq.frame_slot_size));
  // A block with slots at least this large is kept as it stands, contents and layout included.
  if (m_frameBlock && m_frameAllocated >= slot) return S_OK;
  FreeFrameMemory();
  if (slot == 0) return E_OUTOFMEMORY;
  // The 16 extra bytes leave room to move the start up to an aligned address. Slots of 1257472
  // bytes need 9 * 1257472 + 16 = 11317264.
  uint64_t size = 9 * slot + 16;
  if (m_config.Value(kDoPostprocess)) size += slot / 256;
  // Nine slots of the largest picture taken stay far below this.
  if (size > (uint64_t(1) << 31)) return E_OUTOFMEMORY;
  m_frameBlock.reset(new (std::nothrow) BYTE[size_t(size)]);
  if (!m_frameBlock) return E_OUTOFMEMORY;
  // Holds the size of one slot, not of the block, to match the test at the top.
  m_frameAllocated = slot;
  // Rounds the address up to a multiple of 16. m_frameBlock keeps the original address, which is
  // the one that must be freed.
  m_frameBase = reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(m_frameBlock.get()) + 15) & ~uintptr_t(15));
  // Black pictures: luma 0, chroma 128, each within its slot.
  const uint64_t luma = ((uint64_t(uint32_t(m_seq.coded_height)) + 31) & ~uint64_t(31)) * uint32_t(m_seq.coded_width);
  for (int i = 0; i < 9; ++i) {
    BYTE* s = m_frameBase + uint64_t(i) * slot;
    // Both lengths are cut to the slot, because a default record's slot can be smaller than three
    // planes. At 720 x 576 luma is 414720; a slot of 428288 then leaves 13568 bytes for chroma
    // instead of 829440.
    const uint64_t y = luma < slot ? luma : slot;
    const uint64_t c = 2 * luma < slot - y ? 2 * luma : slot - y;
    std::memset(s, 0, size_t(y));
    std::memset(s + y, 128, size_t(c));
  }
  m_block.cbFrameSlot = DWORD(slot);
  m_block.pbFrameMemory = m_frameBase;
  // The engine is told of the record's slot count, or kFrameSlotCount if that is not positive, not
  // of the nine slots allocated.
  m_block.cFrameSlots = DWORD(m_seq.frame_slot_count > 0 ? m_seq.frame_slot_count : kFrameSlotCount);
  return S_OK;
}

// Also clears the copies of the address and size in m_block; the zero in m_frameAllocated makes
// the next start allocate again.
void CMpegVideoDecoder::FreeFrameMemory() {
  m_frameBlock.reset();
  m_frameBase = nullptr;
  m_frameAllocated = 0;
  m_block.pbFrameMemory = nullptr;
  m_block.cbFrameSlot = 0;
}

// ---------------------------------------------------------------------------
// Settings

void CMpegVideoDecoder::ReconnectForResolution() {
  // The input type is set again (the record follows the new reduction), then
  // the output connection is made again to the same peer.
  if (m_pInput && m_pInput->IsConnected()) {
    CMediaType in = m_pInput->CurrentMediaType();
    SetInputType(&in);
  }
  // Without a connected output or a graph there is nothing to connect again; the input record has
  // been brought up to date already.
  if (!m_pOutput || !m_pOutput->IsConnected() || !m_pGraph) return;
  IPin* peer = m_pOutput->GetConnected();
  // Keeps the peer alive between the disconnection, which drops the pin's reference, and the new
  // connection.
  peer->AddRef();
  IGraphBuilder* builder = nullptr;
  if (SUCCEEDED(m_pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder)))) {
    builder->Disconnect(m_pOutput);
    builder->Disconnect(peer);
    builder->Connect(m_pOutput, peer);
    builder->Release();
  }
  peer->Release();
}

// Passes a changed setting on to the engine if there is one. The quality value goes to
// m_forcedMask instead, under the lock that guards the quality state.
void CMpegVideoDecoder::ApplySetting(ParamIndex which, DWORD value) {
  switch (which) {
    case kQuality: {
      CAutoLock q(&m_qualityLock);
      m_forcedMask = value;
      break;
    }
    case kSoftwareDeinterlace:
      if (m_engine) m_engine->SetDeinterlaceMode(value);
      break;
    case kDoublePrecisionIDCT:
      if (m_engine) m_engine->SetDoublePrecisionIdct(value != 0);
      break;
    case kDoPostprocess:
      if (m_engine) m_engine->SetPostprocess(value != 0);
      break;
    case kBrightness:
      if (m_engine) m_engine->SetBrightness(int(int32_t(value)));
      break;
    case kContrast:
      if (m_engine) m_engine->SetContrast(int(int32_t(value)));
      break;
    default:
      break;
  }
}

DWORD CMpegVideoDecoder::WorkingMask() {
  CAutoLock q(&m_qualityLock);
  return m_workingMask;
}

// Finds out whether overlays work by making one: a small flipping surface with two back buffers in
// video memory, first as UYVY, then as YUY2. The surface is released at once and only the answer
// is kept. A DirectDraw failure counts as no overlay.
bool CMpegVideoDecoder::OverlayTest() {
  IDirectDraw* dd = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &dd, nullptr)) || !dd) return false;
  IDirectDraw2* dd2 = nullptr;
  bool found = false;
  if (SUCCEEDED(dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2))) && dd2) {
    // DirectDraw requires a cooperative level before it creates surfaces; the normal level needs
    // no window.
    if (SUCCEEDED(dd2->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
      for (DWORD fourcc : {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')}) {
        DDSURFACEDESC d = {};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
        d.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        d.dwWidth = 320;
        d.dwHeight = 240;
        d.dwBackBufferCount = 2;
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        d.ddpfPixelFormat.dwFourCC = fourcc;
        IDirectDrawSurface* surface = nullptr;
        if (SUCCEEDED(dd2->CreateSurface(&d, &surface, nullptr)) && surface) {
          surface->Release();
          found = true;
          break;
        }
      }
    }
    dd2->Release();
  }
  dd->Release();
  return found;
}

// A failed query counts as no screen saver running.
bool CMpegVideoDecoder::ScreenSaverRunning() {
  BOOL running = FALSE;
  return SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running;
}

// Copies the system palette, reordering each entry, since PALETTEENTRY starts with red and RGBQUAD
// with blue. Without a device context the entries stay zero and the palette comes out black.
void CMpegVideoDecoder::SystemPalette(RGBQUAD out[256]) {
  PALETTEENTRY entries[256] = {};
  HDC dc = GetDC(nullptr);
  if (dc) {
    GetSystemPaletteEntries(dc, 0, 256, entries);
    ReleaseDC(nullptr, dc);
  }
  for (int i = 0; i < 256; ++i) out[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
}

}  // namespace vlqvdec
