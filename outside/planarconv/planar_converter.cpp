// The planar colour format converter: 4:2:0 planar pictures (the capture
// driver's YV12 subtype, standard YV12, I420, IYUV) in, YUY2 of the same
// size and frame rate out, one picture per sample, converted by libswscale
// as ffmpeg converts yuv420p to yuyv422.
#include "planar_converter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdmedia.h"

namespace velkplanar {

namespace {

// Accepting an input type fixes the picture size, frame time and chroma plane order, and output
// type proposals, buffer sizing and conversion all work from those stored values. An output type
// passes only at the input's size, because the conversion changes the pixel layout and never
// scales. The swscale context is created with the first converted picture and then kept from one
// sample to the next until the filter is destroyed.
constexpr LONG kMaxDimension = 8192;

bool IsPlanarSubtype(const GUID& st) {
  return st == MEDIASUBTYPE_VelkDriverYV12 || st == MEDIASUBTYPE_YV12 || st == MEDIASUBTYPE_I420 ||
         st == MEDIASUBTYPE_IYUV;
}

// The picture of a video type: its bitmap header and frame time.
bool ReadVideo(const CMediaType* pmt, LONG* pWidth, LONG* pHeight, REFERENCE_TIME* pAvg) {
  const BYTE* f = pmt->Format();
  const BITMAPINFOHEADER* bmi = nullptr;
  REFERENCE_TIME avg = 0;
  if (!f) return false;
  if (*pmt->FormatType() == FORMAT_VideoInfo && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(f);
    bmi = &v->bmiHeader;
    avg = v->AvgTimePerFrame;
  } else if (*pmt->FormatType() == FORMAT_VideoInfo2 && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(f);
    bmi = &v->bmiHeader;
    avg = v->AvgTimePerFrame;
  }
  if (!bmi) return false;
  // Tested before std::abs, since the most negative LONG has no positive counterpart.
  if (bmi->biHeight < -kMaxDimension) return false;
  LONG w = bmi->biWidth, h = std::abs(bmi->biHeight);
  // 4:2:0 has one chroma sample per 2x2 pixels, so odd sizes are refused. The outputs are written
  // only after this test, so a refused type leaves the caller's values as they were.
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || (w & 1) || (h & 1)) return false;
  *pWidth = w;
  *pHeight = h;
  *pAvg = avg > 0 ? avg : 0;
  return true;
}

}  // namespace

CUnknown* CALLBACK CPlanarConverter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CPlanarConverter>(pUnk, phr);
}

CPlanarConverter::CPlanarConverter(LPUNKNOWN pUnk)
    : CTransformFilter(NAME("Planar Color Format Converter"), pUnk, CLSID_VelkPlanarConverter) {}

// sws_freeContext accepts null, which covers a filter that never converted a picture.
CPlanarConverter::~CPlanarConverter() { sws_freeContext(m_sws); }

HRESULT CPlanarConverter::CheckInputType(const CMediaType* mtIn) {
  LONG w, h;
  REFERENCE_TIME avg;
  if (*mtIn->Type() != MEDIATYPE_Video || !IsPlanarSubtype(*mtIn->Subtype()) || !ReadVideo(mtIn, &w, &h, &avg))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CPlanarConverter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_INPUT) {
    if (!ReadVideo(pmt, &m_width, &m_height, &m_avg)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Both YV12 subtypes store the V plane ahead of U; I420 and IYUV store U first.
    m_vFirst = *pmt->Subtype() == MEDIASUBTYPE_VelkDriverYV12 || *pmt->Subtype() == MEDIASUBTYPE_YV12;
  }
  return S_OK;
}

HRESULT CPlanarConverter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  LONG wi, hi, wo, ho;
  REFERENCE_TIME avg;
  if (CheckInputType(mtIn) != S_OK || !ReadVideo(mtIn, &wi, &hi, &avg)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->Type() != MEDIATYPE_Video || *mtOut->Subtype() != MEDIASUBTYPE_YUY2 || !ReadVideo(mtOut, &wo, &ho, &avg))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Transform writes rows of exactly width * 2 bytes, so an output type with a wider, padded row
  // is refused. ReadVideo drops the sign of the height, so 480 and -480 match.
  return wi == wo && hi == ho ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPlanarConverter::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 1) return VFW_S_NO_MORE_ITEMS;
  const LONG w = m_width, h = m_height;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_YUY2);
  pmt->SetTemporalCompression(FALSE);
  // YUY2 takes two bytes per pixel: 640x480 gives 614400.
  pmt->SetSampleSize(ULONG(w) * h * 2);
  BITMAPINFOHEADER* bmi;
  // VIDEOINFOHEADER first, then the same as VIDEOINFOHEADER2.
  if (iPosition == 0) {
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!v) return E_OUTOFMEMORY;
    memset(v, 0, sizeof(*v));
    pmt->SetFormatType(&FORMAT_VideoInfo);
    v->AvgTimePerFrame = m_avg;
    bmi = &v->bmiHeader;
  } else {
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!v) return E_OUTOFMEMORY;
    memset(v, 0, sizeof(*v));
    pmt->SetFormatType(&FORMAT_VideoInfo2);
    v->AvgTimePerFrame = m_avg;
    // The pixel dimensions serve as the aspect ratio, which declares square pixels.
    v->dwPictAspectRatioX = DWORD(w);
    v->dwPictAspectRatioY = DWORD(h);
    bmi = &v->bmiHeader;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = w;
  bmi->biHeight = h;
  bmi->biPlanes = 1;
  bmi->biBitCount = 16;
  bmi->biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  bmi->biSizeImage = DWORD(w) * h * 2;
  return S_OK;
}

HRESULT CPlanarConverter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  // Cannot overflow a LONG: at the 8192x8192 limit it is 134217728 bytes.
  const LONG cb = m_width * m_height * 2;
  // Larger requests from downstream are kept; these lines only raise them to the minimum.
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 2);
  pProps->cbBuffer = std::max(pProps->cbBuffer, cb);
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual figures decide.
  return actual.cbBuffer >= cb && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CPlanarConverter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  const LONG w = m_width, h = m_height;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst)) || !src || !dst) return E_POINTER;
  // For 640x480 luma is 307200 bytes and each chroma plane 76800, so a sample needs at least
  // 460800. With less, S_FALSE makes the base class drop this picture and carry on streaming.
  const size_t luma = size_t(w) * h, chroma = luma / 4;
  // A short picture is not converted (it would read past the sample).
  if (size_t(pIn->GetActualDataLength()) < luma + 2 * chroma) return S_FALSE;
  if (pOut->GetSize() < LONG(luma * 2)) return VFW_E_BUFFER_OVERFLOW;
  const BYTE* y = src;
  const BYTE* first = src + luma;
  const BYTE* second = first + chroma;
  // swscale expects Y, U, V order, so the planes are swapped here by pointer without copying.
  const BYTE* u = m_vFirst ? second : first;
  const BYTE* v = m_vFirst ? first : second;
  // Returns the same context while the parameters match, otherwise frees it and makes a new one;
  // the result must therefore replace m_sws, even when it is null.
  m_sws = sws_getCachedContext(m_sws, w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr,
                               nullptr, nullptr);
  if (!m_sws) return E_OUTOFMEMORY;
  const uint8_t* in[4] = {y, u, v, nullptr};
  // Rows are taken as tightly packed: a width of 640 gives strides of 640, 320 and 320 in, and
  // 1280 out.
  const int inStrides[4] = {int(w), int(w / 2), int(w / 2), 0};
  uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int outStrides[4] = {int(w * 2), 0, 0, 0};
  sws_scale(m_sws, in, inStrides, 0, int(h), out, outStrides);
  // The buffer can be larger than the picture, so the length is set to the bytes really written.
  pOut->SetActualDataLength(LONG(luma * 2));
  // Each picture stands alone, so decoding can start at any of them.
  pOut->SetSyncPoint(TRUE);
  return S_OK;
}

}  // namespace velkplanar
