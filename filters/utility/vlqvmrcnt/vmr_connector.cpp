/*
 * Negotiates a video connection and rewrites each frame into the output buffer at that buffer's
 * own pitch. SetMediaType records both sides in m_in, m_out and m_inSubtype, and Convert works
 * from these records alone, so both pins must be connected before a frame arrives. For each frame
 * Receive drops empty samples, the base class calls Transform, and Transform hands the two buffers
 * to Convert, which checks sizes before it writes. The format index is atomic and is read only
 * while types are negotiated, so setting it does not disturb a running stream.
 */
#include "vmr_connector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dvdmedia.h"
#include "velk_video_type.h"
#include "vlqvmrcnt.h"
#include "vmr_kernels.h"

namespace vlqvmrcnt {

namespace {

// {FOURCC-0000-0010-8000-00AA00389B71} for "Y216".
DEFINE_GUID(kSubtypeY216, 0x36313259, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);

// The bitCount is an average over all planes, so 4:2:0 formats have 12; for packed formats it
// gives the row size, as in 1920 pixels of Y210 at 32 bits making 7680 bytes.
struct OutputFormat {
  const GUID* subtype;
  DWORD compression;
  WORD bitCount;
};

// By output format index.
const OutputFormat kFormats[] = {
    {&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16}, {&MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12},
    {&MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12}, {&MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16},
    {&MEDIASUBTYPE_I420, MAKEFOURCC('I', '4', '2', '0'), 12}, {&MEDIASUBTYPE_RGB24, BI_RGB, 24},
    {&MEDIASUBTYPE_RGB32, BI_RGB, 32},                        {&MEDIASUBTYPE_Y210, MAKEFOURCC('Y', '2', '1', '0'), 32},
    {&kSubtypeY216, MAKEFOURCC('Y', '2', '1', '6'), 32},      {&MEDIASUBTYPE_Y410, MAKEFOURCC('Y', '4', '1', '0'), 32},
};
// The position in kFormats is the parameter value itself: it must agree with the VLQ_VMRCNT_FORMAT
// constants used in Convert and with the order of the page's combo box.
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);

bool IsPlanar420(const GUID& s) { return s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_NV12; }

// The index that names an output subtype, or -1.
int IndexOf(const GUID& subtype) {
  for (int i = 0; i < kFormatCount; ++i)
    if (*kFormats[i].subtype == subtype) return i;
  return -1;
}

// Whether the transform writes `out` from `in`.
bool CanFill(const GUID& in, const GUID& out) {
  if (in == MEDIASUBTYPE_YUY2) return IndexOf(out) >= 0;
  if (in == MEDIASUBTYPE_RGB24)
    return out == MEDIASUBTYPE_YUY2 || out == MEDIASUBTYPE_RGB24 || out == MEDIASUBTYPE_RGB32;
  if (in == MEDIASUBTYPE_YV12) return out == MEDIASUBTYPE_YV12;
  return false;
}

// Bytes a packed picture of `rows` rows spans.
int64_t PackedBytes(int rows, int64_t pitch, int64_t rowBytes) {
  // The last row needs no padding after it, so 3 rows of 1920 bytes at pitch 2048 span 2 * 2048 +
  // 1920 = 6016 bytes. No rows give 0, which Convert refuses.
  return rows < 1 ? 0 : int64_t(rows - 1) * pitch + rowBytes;
}

}  // namespace

CUnknown* CALLBACK CVelkTranformer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkTranformer>(outer, phr);
}

CVelkTranformer::CVelkTranformer(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(NAME("Velkora VMR Connector"), outer, CLSID_VelkVmrConnector) {
  m_inSubtype = MEDIASUBTYPE_YUY2;
  (void)phr;
}

STDMETHODIMP CVelkTranformer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVelkTranformer::GetPages(CAUUID* pPages) { return velk::GetSinglePage(pPages, CLSID_VelkVmrConnectorPage); }

STDMETHODIMP_(int32_t) CVelkTranformer::SetParameter(int32_t id, void* record) {
  if (!record) return E_INVALIDARG;
  if (id != VLQ_VMRCNT_PARAM_OUTPUT_FORMAT) return E_NOTIMPL;
  // Any value is stored unchecked. With YUY2 input an index outside the table makes GetMediaType
  // offer nothing and CheckTransform refuse every output.
  m_formatIndex.store(*static_cast<const int32_t*>(record));
  return 0;
}

STDMETHODIMP_(int32_t) CVelkTranformer::GetParameter(int32_t id, void* record) {
  if (!record) return E_INVALIDARG;
  if (id != VLQ_VMRCNT_PARAM_OUTPUT_FORMAT) return E_NOTIMPL;
  *static_cast<int32_t*>(record) = m_formatIndex.load();
  return 0;
}

STDMETHODIMP_(int32_t) CVelkTranformer::SetCallback(int32_t, void* callback, void* context) {
  // The context is stored before the callback because StartStreaming loads them the other way
  // round, so a newly set callback is not seen ahead of its context.
  m_eventContext.store(context);
  m_eventCallback.store(reinterpret_cast<VLQ_STREAM_EVENT_CALLBACK>(callback));
  return 0;
}

HRESULT CVelkTranformer::CheckInputType(const CMediaType* mtIn) {
  if (!velkvt::IsPicture(mtIn)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mtIn->subtype != MEDIASUBTYPE_YUY2 && mtIn->subtype != MEDIASUBTYPE_YV12 &&
      mtIn->subtype != MEDIASUBTYPE_RGB24)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVelkTranformer::CheckConnect(PIN_DIRECTION dir, IPin* pPin) {
  // This refusal concerns only the input side and comes before the base class check; output
  // connections go straight to the base class.
  if (dir == PINDIR_INPUT && velkvt::PinOwnerIs(pPin, CLSID_AviSplitter, CLSID_VelkVmrConnector)) return E_FAIL;
  return CTransformFilter::CheckConnect(dir, pPin);
}

HRESULT CVelkTranformer::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut || mtOut->majortype != MEDIATYPE_Video || !velkvt::Covers(*mtIn, *mtOut))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Only what the transform writes connects: a YUY2 input goes out as the
  // format its index names now; another index takes effect at the next
  // connection.
  if (!CanFill(mtIn->subtype, mtOut->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  // With the default index 2 a YUY2 input connects as YV12 only; NV12 has index 1 and is refused,
  // though CanFill allows it.
  if (mtIn->subtype == MEDIASUBTYPE_YUY2 && IndexOf(mtOut->subtype) != m_formatIndex.load())
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVelkTranformer::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (direction == PINDIR_OUTPUT) return m_out.Record(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  // m_inSubtype changes only after m_in has accepted the type, so a refused type does not leave
  // the subtype and the recorded sizes out of step.
  if (!m_in.Record(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_inSubtype = pmt->subtype;
  return S_OK;
}

HRESULT CVelkTranformer::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (!pmt) return E_POINTER;
  // The offer is built from the input's current type, so there is nothing to propose until the
  // input is connected.
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  // The format the transform will write: the index's for YUY2 input;
  // RGB24 input goes out as YUY2, RGB24 or RGB32 and otherwise as RGB24;
  // YV12 input as YV12.
  int index = m_formatIndex.load();
  if (m_inSubtype == MEDIASUBTYPE_YUY2) {
    // This range check guards the kFormats lookup below; the other two branches end with a valid
    // constant.
    if (index < 0 || index >= kFormatCount) return VFW_S_NO_MORE_ITEMS;
  } else if (m_inSubtype == MEDIASUBTYPE_RGB24) {
    if (index != VLQ_VMRCNT_FORMAT_YUY2 && index != VLQ_VMRCNT_FORMAT_RGB32) index = VLQ_VMRCNT_FORMAT_RGB24;
  } else {
    index = VLQ_VMRCNT_FORMAT_YV12;
  }
  const OutputFormat& f = kFormats[index];

  return velkvt::ProposeVideoType(m_pInput->CurrentMediaType(), *f.subtype, f.compression, f.bitCount, m_in.frameTime,
                                  m_in.aspectX, m_in.aspectY, pmt);
}

HRESULT CVelkTranformer::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  return velkvt::DecideOneBuffer(pAlloc, pProps, m_pOutput->CurrentMediaType());
}

HRESULT CVelkTranformer::StartStreaming() {
  HRESULT hr = CTransformFilter::StartStreaming();
  if (FAILED(hr)) return hr;
  // The first successful start passes silently; each later one calls the callback, if set, with
  // event 1. A failed base class start returns earlier and leaves the flag as it was.
  if (m_firstStart) {
    m_firstStart = false;
  } else if (VLQ_STREAM_EVENT_CALLBACK cb = m_eventCallback.load()) {
    cb(1, m_eventContext.load());
  }
  return hr;
}

HRESULT CVelkTranformer::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // An empty media sample is swallowed with S_OK, so upstream keeps sending. Samples of other
  // stream ids go on to the base class even when empty.
  if (props->dwStreamId == AM_STREAM_MEDIA && pSample->GetActualDataLength() == 0) return S_OK;
  return CTransformFilter::Receive(pSample);
}

bool CVelkTranformer::Convert(const BYTE* src, long srcLen, BYTE* dst, long dstLen) {
  const int w = int(m_in.width);
  const int h = int(m_in.Rows());
  const int pitch = int(m_out.pitch);
  if (w < 1 || h < 1 || pitch < 1) return false;
  // Sizes are compared in 64 bits, and a need of zero counts as a failure, not as a fit.
  auto fits = [](int64_t need, long have) { return need > 0 && need <= int64_t(have); };
  const GUID& out = m_out.subtype;
  if (m_inSubtype == MEDIASUBTYPE_YUY2) {
    const int sp = 2 * w;
    if (!fits(PackedBytes(h, sp, sp), srcLen)) return false;
    // For 4:2:0 output the pitch covers 12 bits per pixel, so two thirds of it is the luma row:
    // pitch 2880 gives 1920 for luma and 960 for each planar chroma row.
    const int lp = (2 * pitch) / 3;
    if (IsPlanar420(out)) {
      const bool nv12 = out == MEDIASUBTYPE_NV12;
      // An odd width rounds chroma up, so it can need more room than luma. Width 5 needs 6 chroma
      // bytes: a luma pitch of 5 holds the luma but is refused, while 6 passes for NV12 and for
      // the planar layouts.
      const int chromaBytes = 2 * ((w + 1) / 2);
      if (lp < w || (nv12 ? lp : 2 * (lp / 2)) < chromaBytes || !fits(PlanarBytes(h, lp, nv12), dstLen)) return false;
      if (out == MEDIASUBTYPE_YV12) Yuy2ToYv12(src, dst, w, h, sp, lp);
      if (out == MEDIASUBTYPE_I420) Yuy2ToI420(src, dst, w, h, sp, lp);
      if (out == MEDIASUBTYPE_NV12) Yuy2ToNv12(src, dst, w, h, sp, lp);
      return true;
    }
    const int index = IndexOf(out);
    if (index < 0) return false;
    const int rowBytes = w * kFormats[index].bitCount / 8;
    if (pitch < rowBytes || !fits(PackedBytes(h, pitch, rowBytes), dstLen)) return false;
    switch (index) {
      case VLQ_VMRCNT_FORMAT_YUY2: CopyRows16(src, dst, rowBytes, h, sp, pitch); break;
      case VLQ_VMRCNT_FORMAT_UYVY: Yuy2ToUyvy(src, dst, w, h, sp, pitch); break;
      // The sign of the height carries the row order to the RGB kernels; a positive height in a
      // bitmap header means the bottom row comes first. The YUV cases pass a plain h.
      case VLQ_VMRCNT_FORMAT_RGB24: Yuy2ToRgb24(src, dst, w, int(m_out.signedHeight > 0 ? h : -h), sp, pitch); break;
      case VLQ_VMRCNT_FORMAT_RGB32: Yuy2ToRgb32(src, dst, w, int(m_out.signedHeight > 0 ? h : -h), sp, pitch); break;
      case VLQ_VMRCNT_FORMAT_Y210: Yuy2ToY210(src, dst, w, h, sp, pitch); break;
      case VLQ_VMRCNT_FORMAT_Y216: Yuy2ToY216(src, dst, w, h, sp, pitch); break;
      case VLQ_VMRCNT_FORMAT_Y410: Yuy2ToY410(src, dst, w, h, sp, pitch); break;
      default: return false;
    }
    return true;
  }
  if (m_inSubtype == MEDIASUBTYPE_RGB24) {
    const int sp = 3 * w;
    if (!fits(PackedBytes(h, sp, sp), srcLen)) return false;
    // An output that RGB24 cannot become gets 0 here and is refused on the next line.
    const int bpp = out == MEDIASUBTYPE_YUY2 ? 2 : out == MEDIASUBTYPE_RGB24 ? 3 : out == MEDIASUBTYPE_RGB32 ? 4 : 0;
    if (!bpp || pitch < bpp * w || !fits(PackedBytes(h, pitch, bpp * w), dstLen)) return false;
    // RGB to RGB keeps the picture upright when the two row orders differ.
    const bool flip = (m_in.height > 0) != (m_out.signedHeight > 0);
    if (bpp == 2) {
      Rgb24ToYuy2(src, dst, w, int(m_in.height), sp, pitch);
    } else if (bpp == 3) {
      if (flip)
        CopyRows16(src + int64_t(h - 1) * sp, dst, sp, h, -sp, pitch);
      else
        CopyRows16(src, dst, sp, h, sp, pitch);
    } else {
      Rgb24ToRgb32(src, dst, w, flip ? h : -h, sp, pitch);
    }
    return true;
  }
  if (m_inSubtype == MEDIASUBTYPE_YV12 && out == MEDIASUBTYPE_YV12) {
    // Chroma sizes round up, so a 5x3 source has planes of 15, 6 and 6 bytes, 27 in all, packed
    // without padding.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int64_t srcLuma = int64_t(w) * h, srcChroma = int64_t(cw) * ch;
    if (!fits(srcLuma + 2 * srcChroma, srcLen)) return false;
    const int lp = (2 * pitch) / 3, cp = lp / 2;
    if (lp < w || cp < cw || !fits(PlanarBytes(h, lp, false), dstLen)) return false;
    CopyRows16(src, dst, w, h, w, lp);
    // Both sides are YV12, so the chroma planes keep their order and need no swap. For a 5x3
    // picture at pitch 12, lp is 8 and cp is 4, which puts the chroma planes at offsets 24 and 32.
    BYTE* c0 = dst + int64_t(h) * lp;
    CopyRows16(src + srcLuma, c0, cw, ch, cw, cp);
    CopyRows16(src + srcLuma + srcChroma, c0 + int64_t(ch) * cp, cw, ch, cw, cp);
    return true;
  }
  return false;
}

HRESULT CVelkTranformer::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  // This must succeed before Convert reads m_out. S_FALSE makes the base class drop the frame
  // without an error, while the E_UNEXPECTED below is passed on as a failure.
  if (!m_out.PrepareSample(pOut, m_pOutput, m_in.width, m_in.Rows())) return S_FALSE;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)) || !src || !dst) return E_UNEXPECTED;
  if (!Convert(src, pIn->GetActualDataLength(), dst, pOut->GetSize())) return S_FALSE;
  // The buffer may be larger than the picture, so the reported length is cut to the bitmap size of
  // the output type.
  long length = pOut->GetSize();
  if (const BITMAPINFOHEADER* h = velkvt::VideoHeader(m_pOutput->CurrentMediaType()))
    length = std::min<long>(length, long(GetBitmapSize(h)));
  pOut->SetActualDataLength(length);
  return S_OK;
}

}  // namespace vlqvmrcnt
