/*
 * Adjusts brightness, contrast, hue and saturation of packed 4:2:2 video as a DirectX Media Object
 * with one input and one output. The input type must be set before the output type, and both
 * before any data is processed. Data then takes one of two paths into the same pixel routine:
 * ProcessInput holds a buffer that ProcessOutput converts into the caller's buffer, or Process
 * rewrites the caller's memory in place. The property store methods change the four parameters
 * that both paths read. One lock guards the types, the held buffer and the parameters.
 */
#include "color_dmo.h"

#include <cmath>
#include <new>

#include "dvdmedia.h"
#include "wmcodecdsp.h"

namespace velkdmo {

namespace {

// With limits of ±127, the scale (value + 128) / 128 stays positive, running from 1/128 at -127 to
// 255/128 at 127.
constexpr LONG kMin = -127;
constexpr LONG kMax = 127;

// Property() pairs these keys by index with the fields of m_params, and GetAt() enumerates them in
// this order, so the order here and there must change together.
const PROPERTYKEY* const kKeys[] = {&PKEY_ColorControl_Brightness, &PKEY_ColorControl_Contrast,
                                    &PKEY_ColorControl_Hue, &PKEY_ColorControl_Saturation};

// Rounds to the nearest integer before limiting, so 70.75 gives 71, -92.6 gives 0 and 300.2 gives
// 255.
BYTE clamp_byte(double v) {
  long r = std::lround(v);
  return static_cast<BYTE>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The packed 4:2:2 subtypes, in the order they are offered.
const GUID* const kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY};

// The bitmap header of a YUY2 or UYVY video type, or null when the type is
// not one.
const BITMAPINFOHEADER* yuy2_header(const AM_MEDIA_TYPE* pmt) {
  // The subtype and the presence of a format block are checked first, because the casts below read
  // straight from pbFormat.
  if (!pmt || pmt->majortype != MEDIATYPE_Video || !pmt->pbFormat ||
      (pmt->subtype != MEDIASUBTYPE_YUY2 && pmt->subtype != MEDIASUBTYPE_UYVY))
    return nullptr;
  const BITMAPINFOHEADER* bih = nullptr;
  // The size check guarantees that the block is large enough for the structure its format type
  // claims.
  if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
  else if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->bmiHeader;
  // The width must be even because two pixels share one U and one V. A negative height is
  // accepted, and its lower bound also keeps the later std::abs from overflowing.
  if (!bih || bih->biWidth <= 0 || (bih->biWidth & 1) || bih->biHeight == 0 || bih->biHeight < -65536 ||
      bih->biWidth > 65536 || bih->biHeight > 65536)
    return nullptr;
  // The pointer refers into the type's own format block, so it is good only while that type is
  // neither changed nor freed.
  return bih;
}

// Takes two bytes per pixel with no row padding and ignores the sign of the height: 640 by -480
// gives 614400. The header must not be null.
DWORD frame_bytes(const BITMAPINFOHEADER* bih) {
  return static_cast<DWORD>(bih->biWidth) * 2u * static_cast<DWORD>(std::abs(bih->biHeight));
}

}  // namespace

// Works on groups of four bytes that hold two pixels. The source and destination may be the same
// buffer, which Process() relies on.
void AdjustPacked422(const BYTE* src, BYTE* dst, size_t bytes, const ColorParams& p, bool uyvy) {
  // Rounds down to whole groups, so 10 bytes become 8 and the loop cannot run past the end of the
  // buffer.
  bytes &= ~size_t(3);
  // Neutral settings need no arithmetic: the bytes are copied, or left alone when working in
  // place.
  if (p.brightness == 0 && p.contrast == 0 && p.hue == 0 && p.saturation == 0) {
    if (src != dst) std::copy(src, src + bytes, dst);
    return;
  }
  // Luma: contrast scales around the middle of 16..235, brightness offsets.
  BYTE ytab[256];
  // At contrast -64 the factor is 0.5, so with brightness 0 a luma of 235 becomes 180.25, stored
  // as 180, and 16 becomes 70.75, stored as 71. The table does this once per value instead of once
  // per pixel.
  const double cf = (p.contrast + 128) / 128.0;
  for (int y = 0; y < 256; ++y) ytab[y] = clamp_byte((y - 125.5) * cf + 125.5 + p.brightness);
  // Chroma: rotated by the hue angle and scaled by the saturation.
  const double sf = (p.saturation + 128) / 128.0;
  // Maps -127..127 to -π..π. At hue 127 with neutral saturation, a is -1 and b is practically 0,
  // so a U of 100 becomes 156.
  const double angle = p.hue * M_PI / 127.0;
  const double a = sf * std::cos(angle);
  const double b = sf * std::sin(angle);
  const bool chroma = p.hue != 0 || p.saturation != 0;
  // Byte positions in a group: Y0 U Y1 V (YUY2) or U Y0 V Y1 (UYVY).
  const size_t y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = y0 + 2, v = u + 2;
  for (size_t i = 0; i < bytes; i += 4) {
    dst[i + y0] = ytab[src[i + y0]];
    dst[i + y1] = ytab[src[i + y1]];
    if (chroma) {
      // Both differences are taken before either byte is written, since V depends on the old U and
      // in-place work would otherwise overwrite it. 128 is the colourless point.
      const double du = src[i + u] - 128.0;
      const double dv = src[i + v] - 128.0;
      dst[i + u] = clamp_byte(128.0 + a * du - b * dv);
      dst[i + v] = clamp_byte(128.0 + b * du + a * dv);
    } else {
      dst[i + u] = src[i + u];
      dst[i + v] = src[i + v];
    }
  }
}

CUnknown* CALLBACK CColorControlDmo::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CColorControlDmo>(pUnk, phr);
}

CColorControlDmo::CColorControlDmo(LPUNKNOWN pUnk) : CUnknown(NAME("Color Control DMO"), pUnk) {}

CColorControlDmo::~CColorControlDmo() { ReleaseHeld(); }

// Each cast selects the matching base interface of the object. Other interface IDs, IUnknown among
// them, go to the base class.
STDMETHODIMP CColorControlDmo::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaObject) return GetInterface(static_cast<IMediaObject*>(this), ppv);
  if (riid == IID_IMediaObjectInPlace) return GetInterface(static_cast<IMediaObjectInPlace*>(this), ppv);
  if (riid == IID_IPropertyStore) return GetInterface(static_cast<IPropertyStore*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Gives back the reference taken in ProcessInput(). Clearing the pointer makes a repeated call
// harmless and lets the next input be accepted.
void CColorControlDmo::ReleaseHeld() {
  if (m_pHeld) m_pHeld->Release();
  m_pHeld = nullptr;
}

// Takes no lock itself, so callers hold m_lock. The m_inSet test matters because yuy2_header()
// returns null for an unset type, which frame_bytes() would dereference.
DWORD CColorControlDmo::FrameSize() const { return m_inSet ? frame_bytes(yuy2_header(&m_in)) : 0; }

STDMETHODIMP CColorControlDmo::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
  if (!pcInputStreams || !pcOutputStreams) return E_POINTER;
  *pcInputStreams = 1;
  *pcOutputStreams = 1;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(pdwFlags, E_POINTER);
  *pdwFlags = DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER |
              DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(pdwFlags, E_POINTER);
  *pdwFlags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER |
              DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (dwTypeIndex >= sizeof(kSubtypes) / sizeof(kSubtypes[0])) return DMO_E_NO_MORE_ITEMS;
  // A null pmt just asks whether the index exists, so the range check comes first.
  if (!pmt) return S_OK;
  // A partial type: the frame size comes from upstream.
  HRESULT hr = MoInitMediaType(pmt, 0);
  if (FAILED(hr)) return hr;
  pmt->majortype = MEDIATYPE_Video;
  pmt->subtype = *kSubtypes[dwTypeIndex];
  pmt->bFixedSizeSamples = TRUE;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  if (!m_inSet) return DMO_E_TYPE_NOT_SET;
  // The sole output type offered is a copy of the current input type, which is why the input must
  // be set beforehand.
  if (dwTypeIndex != 0) return DMO_E_NO_MORE_ITEMS;
  return pmt ? MoCopyMediaType(pmt, &m_in) : S_OK;
}

STDMETHODIMP CColorControlDmo::SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  // Clearing is handled before the null check because it needs no type. It drops the output type
  // too, as that one was validated against the input.
  if (dwFlags & DMO_SET_TYPEF_CLEAR) {
    m_inSet = m_outSet = false;
    ReleaseHeld();
    return S_OK;
  }
  if (!pmt) return E_POINTER;
  if (!yuy2_header(pmt)) return DMO_E_TYPE_NOT_ACCEPTED;
  // A test ends here, leaving the current types and any held buffer untouched.
  if (dwFlags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
  if (FAILED(m_in.Set(*pmt))) return E_OUTOFMEMORY;
  m_inSet = true;
  // The output follows the input; an older output type no longer fits.
  m_outSet = false;
  // A buffer held under the former type must not be processed with the new frame size or byte
  // order.
  ReleaseHeld();
  return S_OK;
}

STDMETHODIMP CColorControlDmo::SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CAutoLock lock(&m_lock);
  if (dwFlags & DMO_SET_TYPEF_CLEAR) {
    m_outSet = false;
    return S_OK;
  }
  if (!pmt) return E_POINTER;
  if (!m_inSet) return DMO_E_TYPE_NOT_SET;
  const BITMAPINFOHEADER* out = yuy2_header(pmt);
  const BITMAPINFOHEADER* in = yuy2_header(&m_in);
  // Nothing here converts or scales, so subtype and dimensions must equal the input's. Heights are
  // compared without their sign, so 480 matches -480.
  if (!out || pmt->subtype != m_in.subtype || out->biWidth != in->biWidth ||
      std::abs(out->biHeight) != std::abs(in->biHeight))
    return DMO_E_TYPE_NOT_ACCEPTED;
  if (dwFlags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
  if (FAILED(m_out.Set(*pmt))) return E_OUTOFMEMORY;
  m_outSet = true;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(&m_lock);
  return m_inSet ? MoCopyMediaType(pmt, &m_in) : DMO_E_TYPE_NOT_SET;
}

STDMETHODIMP CColorControlDmo::GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(&m_lock);
  return m_outSet ? MoCopyMediaType(pmt, &m_out) : DMO_E_TYPE_NOT_SET;
}

STDMETHODIMP CColorControlDmo::GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                                DWORD* pcbAlignment) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!pcbSize || !pcbMaxLookahead || !pcbAlignment) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_inSet) return DMO_E_TYPE_NOT_SET;
  *pcbSize = FrameSize();
  *pcbMaxLookahead = 0;
  *pcbAlignment = 1;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) {
  if (dwOutputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  if (!pcbSize || !pcbAlignment) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_outSet) return DMO_E_TYPE_NOT_SET;
  *pcbSize = FrameSize();
  *pcbAlignment = 1;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(prtMaxLatency, E_POINTER);
  *prtMaxLatency = 0;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::SetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME) {
  return dwInputStreamIndex != 0 ? DMO_E_INVALIDSTREAMINDEX : E_NOTIMPL;
}

// Discards the waiting input but keeps both types, so streaming can resume without negotiating
// again.
STDMETHODIMP CColorControlDmo::Flush() {
  CAutoLock lock(&m_lock);
  ReleaseHeld();
  return S_OK;
}

STDMETHODIMP CColorControlDmo::Discontinuity(DWORD dwInputStreamIndex) {
  return dwInputStreamIndex != 0 ? DMO_E_INVALIDSTREAMINDEX : S_OK;
}

STDMETHODIMP CColorControlDmo::GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(dwFlags, E_POINTER);
  CAutoLock lock(&m_lock);
  *dwFlags = m_pHeld ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
  return S_OK;
}

// Keeps the buffer by reference without copying its data; the pixel work waits for
// ProcessOutput(). The flags and times are stored so that they can be passed on with the result.
STDMETHODIMP CColorControlDmo::ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                                            REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) {
  if (dwInputStreamIndex != 0) return DMO_E_INVALIDSTREAMINDEX;
  CheckPointer(pBuffer, E_POINTER);
  CAutoLock lock(&m_lock);
  if (!m_inSet || !m_outSet) return DMO_E_TYPE_NOT_SET;
  // There is room for one buffer, so a second input is refused until ProcessOutput(), Flush() or a
  // type change releases the first.
  if (m_pHeld) return DMO_E_NOTACCEPTING;
  m_pHeld = pBuffer;
  m_pHeld->AddRef();
  m_heldFlags = dwFlags;
  m_heldTime = rtTimestamp;
  m_heldLength = rtTimelength;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount,
                                             DMO_OUTPUT_DATA_BUFFER* pOutputBuffers, DWORD* pdwStatus) {
  if (pdwStatus) *pdwStatus = 0;
  if (cOutputBufferCount != 1) return E_INVALIDARG;
  CheckPointer(pOutputBuffers, E_POINTER);
  CAutoLock lock(&m_lock);
  DMO_OUTPUT_DATA_BUFFER& out = pOutputBuffers[0];
  out.dwStatus = 0;
  if (!m_inSet || !m_outSet) return DMO_E_TYPE_NOT_SET;
  // S_FALSE tells the caller that there is nothing to produce until more input arrives.
  if (!m_pHeld) return S_FALSE;
  // Without an output buffer, the held input is dropped only if the caller asked for that;
  // otherwise it stays held.
  if (!out.pBuffer) {
    if (!(dwFlags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return E_POINTER;
    ReleaseHeld();
    return S_OK;
  }
  BYTE* src = nullptr;
  DWORD srcLen = 0;
  BYTE* dst = nullptr;
  DWORD dstLen = 0;
  DWORD dstMax = 0;
  HRESULT hr = m_pHeld->GetBufferAndLength(&src, &srcLen);
  if (SUCCEEDED(hr)) hr = out.pBuffer->GetBufferAndLength(&dst, &dstLen);
  if (SUCCEEDED(hr)) hr = out.pBuffer->GetMaxLength(&dstMax);
  // The error returns from here down leave the input held, so the caller can try again with
  // another output buffer.
  if (FAILED(hr)) return hr;
  // An input longer than a frame is cut to the frame size, and a shorter one yields a shorter
  // output. Capacity is checked against this length before any pixel is written.
  const DWORD n = std::min(srcLen, FrameSize());
  if (dstMax < n) return E_INVALIDARG;
  AdjustPacked422(src, dst, n, m_params, m_in.subtype == MEDIASUBTYPE_UYVY);
  hr = out.pBuffer->SetLength(n);
  if (FAILED(hr)) return hr;
  // Time and length are filled in only when the input carried them, with the status bits telling
  // the caller which fields are valid.
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT) out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_TIME) {
    out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
    out.rtTimestamp = m_heldTime;
  }
  if (m_heldFlags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) {
    out.dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    out.rtTimelength = m_heldLength;
  }
  ReleaseHeld();
  return S_OK;
}

// The in-place path neither reads nor changes the held buffer. Bytes beyond one frame are left as
// they were.
STDMETHODIMP CColorControlDmo::Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME, DWORD) {
  CheckPointer(pData, E_POINTER);
  CAutoLock lock(&m_lock);
  if (!m_inSet || !m_outSet) return DMO_E_TYPE_NOT_SET;
  AdjustPacked422(pData, pData, std::min<DWORD>(ulSize, FrameSize()), m_params, m_in.subtype == MEDIASUBTYPE_UYVY);
  return S_OK;
}

// Lets a caller hold the object's lock across several calls. The thread that locked must also
// unlock; it can still call the other methods meanwhile, since a critical section may be
// re-entered by its owner.
STDMETHODIMP CColorControlDmo::Lock(LONG bLock) {
  if (bLock)
    m_lock.Lock();
  else
    m_lock.Unlock();
  return S_OK;
}

// Returns a pointer into m_params, or null for an unknown key. Callers hold m_lock while they use
// it.
LONG* CColorControlDmo::Property(REFPROPERTYKEY key) {
  LONG* values[] = {&m_params.brightness, &m_params.contrast, &m_params.hue, &m_params.saturation};
  for (int i = 0; i < 4; ++i)
    if (IsEqualPropertyKey(key, *kKeys[i])) return values[i];
  return nullptr;
}

STDMETHODIMP CColorControlDmo::GetCount(DWORD* cProps) {
  CheckPointer(cProps, E_POINTER);
  *cProps = 4;
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetAt(DWORD iProp, PROPERTYKEY* pkey) {
  CheckPointer(pkey, E_POINTER);
  if (iProp >= 4) return E_INVALIDARG;
  *pkey = *kKeys[iProp];
  return S_OK;
}

STDMETHODIMP CColorControlDmo::GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) {
  CheckPointer(pv, E_POINTER);
  CAutoLock lock(&m_lock);
  // Initialising overwrites the caller's variant without freeing earlier contents, and leaves it
  // VT_EMPTY if no key matches.
  PropVariantInit(pv);
  if (LONG* value = Property(key)) {
    pv->vt = VT_I4;
    pv->lVal = *value;
  }
  // An unknown key reads as empty.
  return S_OK;
}

// Accepts 16-bit and 32-bit signed integers. A new value affects the next buffer processed,
// including one already held.
STDMETHODIMP CColorControlDmo::SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) {
  LONG v = 0;
  switch (propvar.vt) {
    case VT_I4:
    case VT_INT:
      v = propvar.lVal;
      break;
    case VT_I2:
      v = propvar.iVal;
      break;
    default:
      return E_INVALIDARG;
  }
  CAutoLock lock(&m_lock);
  LONG* value = Property(key);
  // Out-of-range values are rejected rather than clamped: 128 fails and the old setting stays.
  if (!value || v < kMin || v > kMax) return E_INVALIDARG;
  *value = v;
  return S_OK;
}

}  // namespace velkdmo
