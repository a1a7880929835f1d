/*
 * Runs raw video pictures through one encoder context and passes the H.264 units it gives back
 * downstream. SetMediaType stores the input format in m_in, which GetMediaType, DecideBufferSize
 * and StartStreaming read, so the input has to be connected first. StartStreaming copies the
 * setting record into start parameters, so a setting changed during a run applies from the next
 * start. Receive and EndOfStream both end in DeliverOutput, which pulls the units out. m_ctx is
 * set only by a successful StartStreaming; without it media samples are accepted and discarded.
 */
#include "mf_encoder_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vlqprocamp {

namespace {

// The FOURCC subtype 'H264' {34363248-0000-0010-8000-00AA00389B71}, the
// same identifier on both sides of the filter.
const GUID& kSubtypeH264Fourcc = MFVideoFormat_H264;

}  // namespace

CUnknown* CALLBACK CTransformer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CTransformer>(outer, phr);
}

CTransformer::CTransformer(LPUNKNOWN outer, HRESULT*)
    : CTransformFilter(NAME("Velkora H.264 MF Encoder"), outer, CLSID_VelkH264MFEncoder) {
  // FindEncoders needs Media Foundation running. When the start-up fails the mask stays 0, the
  // setting becomes VLQ_MFENC_NONE, and the destructor skips MFShutdown, which must pair with a
  // successful MFStartup.
  m_mfStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
  if (m_mfStarted) m_mask = FindEncoders();
  m_setting.encoderType = (m_mask & 1) ? VLQ_MFENC_MICROSOFT : VLQ_MFENC_NONE;
}

CTransformer::~CTransformer() {
  // Released here because the context holds Media Foundation interfaces; left to member
  // destruction it would outlive MFShutdown.
  m_ctx.reset();
  if (m_mfStarted) MFShutdown();
}

STDMETHODIMP CTransformer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkH264MFEncConfig) return GetInterface(static_cast<IVelkH264MFEncConfig*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformer::GetEncoderCaps(int32_t* mask) {
  if (!mask) return E_POINTER;
  *mask = m_mask;
  return S_OK;
}

// A refused record leaves the current setting as it was. The limit of 2 B frames is applied to the
// Microsoft type alone.
STDMETHODIMP CTransformer::SetEncoderSetting(const MFEncoderSetting* s) {
  CAutoLock hold(&m_lock);
  if (!s || s->version != 1 || s->encoderType == VLQ_MFENC_NONE ||
      (s->encoderType == VLQ_MFENC_MICROSOFT && s->bFrames > 2))
    return E_FAIL;
  m_setting = *s;
  return S_OK;
}

STDMETHODIMP CTransformer::GetEncoderSetting(MFEncoderSetting* s) {
  CAutoLock hold(&m_lock);
  if (!s) return E_FAIL;
  *s = m_setting;
  return S_OK;
}

STDMETHODIMP CTransformer::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The caller owns this array and frees it with CoTaskMemFree, so it has to come from the COM
  // allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->cElems = 1;
  pages->pElems[0] = CLSID_VelkH264MFEncoderPage;
  return S_OK;
}

CBasePin* CTransformer::GetPin(int n) {
  return PinOf<CTransformInputPin, CTransformOutputPin>(this, n, u"Input", u"Output");
}

HRESULT CTransformer::CheckInputType(const CMediaType* mtIn) { return ReadInputFormat(mtIn, nullptr); }

HRESULT CTransformer::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  const HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;
  if (mtOut->majortype != MEDIATYPE_Video || mtOut->subtype != kSubtypeH264Fourcc) return E_INVALIDARG;
  return S_OK;
}

// Passing m_in makes this the call that stores the format; CheckInputType passes null and leaves
// m_in alone.
HRESULT CTransformer::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  // The connected input type is the one streaming encodes.
  if (direction == PINDIR_INPUT) return ReadInputFormat(pmt, &m_in);
  return S_OK;
}

HRESULT CTransformer::GetMediaType(int iPosition, CMediaType* pmt) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (!pmt) return E_POINTER;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
  const LONG height = std::abs(m_in.height);
  vih->rcSource = RECT{0, 0, m_in.width, m_in.height};
  // 100-ns units per frame: 30000/1001 gives 1001 * 10000000 / 30000 = 333666. The cast comes
  // first because the product exceeds 32 bits.
  vih->AvgTimePerFrame = REFERENCE_TIME(m_in.rate.den) * 10000000 / m_in.rate.num;
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = 40;
  b.biWidth = m_in.width;
  b.biHeight = m_in.height;
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = MAKEFOURCC('H', '2', '6', '4');
  // Rows of 24-bit pixels rounded up to 4 bytes: width 1366 gives 32815 / 32 = 1025 units, or 4100
  // bytes instead of 4098.
  b.biSizeImage = DWORD(((24 * m_in.width + 31) / 32) * 4 * height);
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&kSubtypeH264Fourcc);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetVariableSize();
  pmt->SetTemporalCompression(TRUE);
  return S_OK;
}

HRESULT CTransformer::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (!alloc || !props) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *props;
  // The input allocator's alignment and prefix are taken over; count and size are then replaced.
  if (IMemAllocator* in = m_pInput->PeekAllocator()) in->GetProperties(&want);
  want.cBuffers = 2;
  want.cbBuffer = long(DeliveryBytes(m_in.width, std::abs(m_in.height)));
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the granted values are
  // compared.
  if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CTransformer::StartStreaming() {
  CAutoLock hold(&m_lock);
  m_ctx.reset();
  m_delivered = 0;
  StartParams p;
  p.encoderType = m_setting.encoderType;
  p.width = m_in.width;
  p.height = std::abs(m_in.height);
  p.kind = m_in.kind;
  p.srcStride = m_in.kind == 1 ? m_in.lineWidth * 2 : m_in.lineWidth;
  p.fpsNum = m_in.rate.num;
  p.fpsDen = m_in.rate.den;
  // Multiplied in 64 bits and capped: 2000 becomes 2048000, while 2097152 would give 2^31, one
  // more than an int32_t holds.
  p.bitRate = int32_t(std::min<int64_t>(int64_t(m_setting.bitRate) * 1024, INT32_MAX));
  p.bFrames = m_setting.bFrames;
  if (p.encoderType == VLQ_MFENC_NONE) return S_OK;
  // A chosen encoder that cannot start fails the start, rather than a graph
  // that runs and delivers nothing.
  if (!m_mfStarted) return MF_E_NOT_INITIALIZED;
  auto ctx = std::make_unique<EncoderContext>();
  const HRESULT hr = ctx->Start(p);
  if (FAILED(hr)) return hr;
  m_ctx = std::move(ctx);
  return S_OK;
}

HRESULT CTransformer::StopStreaming() {
  if (m_ctx) m_ctx->Stop();
  m_ctx.reset();
  return S_OK;
}

HRESULT CTransformer::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  // Data of other streams inside the connection passes through unencoded.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  if (!m_ctx) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  // A sample shorter than one picture is refused, never read past.
  const HRESULT hr = m_ctx->Input(data, sample->GetActualDataLength(), start);
  // Only a short sample is reported upstream. After other input failures the loop still collects
  // ready output and the graph keeps running.
  if (hr == VFW_E_BUFFER_UNDERFLOW) return hr;
  DeliverOutput(false);
  return S_OK;
}

HRESULT CTransformer::EndOfStream() {
  // What the transform still holds goes out before the end of the stream.
  if (m_ctx && SUCCEEDED(m_ctx->Drain())) DeliverOutput(true);
  return CTransformFilter::EndOfStream();
}

// Takes one delivery buffer per unit and releases it on every path, since the allocator has few of
// them and a lost one would stall GetDeliveryBuffer.
void CTransformer::DeliverOutput(bool all) {
  for (;;) {
    bool ready = false;
    if (FAILED(m_ctx->OutputStatus(&ready)) || !ready) return;
    IMediaSample* out = nullptr;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) return;
    BYTE* dst = nullptr;
    OutputUnit unit;
    HRESULT hr = out->GetPointer(&dst);
    if (SUCCEEDED(hr)) hr = m_ctx->Output(dst, out->GetSize(), &unit);
    if (FAILED(hr)) {
      // A failed output delivers nothing.
      out->Release();
      return;
    }
    if (!unit.fits) {
      // Never cut: the frame is reported and left out.
      out->Release();
      NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, VFW_E_BUFFER_OVERFLOW, 0);
    } else {
      // The stop time is a nominal one unit after the start; no duration is derived.
      REFERENCE_TIME t0 = unit.time, t1 = unit.time + 1;
      out->SetActualDataLength(long(unit.length));
      out->SetTime(&t0, &t1);
      out->SetMediaTime(nullptr, nullptr);
      out->SetSyncPoint(unit.cleanPoint ? TRUE : FALSE);
      // m_delivered restarts at 0 with each run, so the first unit sent is marked; units left out
      // for size do not count.
      out->SetDiscontinuity(m_delivered == 0 ? TRUE : FALSE);
      out->SetPreroll(FALSE);
      ++m_delivered;
      hr = m_pOutput->Deliver(out);
      out->Release();
      // S_FALSE means that downstream wants no more data, so it ends the loop as a failure does.
      if (FAILED(hr) || hr == S_FALSE) return;
    }
    if (!all && !unit.incomplete) return;
  }
}

}  // namespace vlqprocamp
