/*
 * Reads, proposes and records the DirectShow video types used on a transform's pins. Format blocks
 * are reached through VideoHeader, whose type and size check is what permits the casts elsewhere.
 * An input type is recorded in VideoInput and an output type in VideoOutput; PrepareSample then
 * keeps the latter in step with types exchanged on samples, so Record must have run on it first.
 * Heights may be negative, the DIB mark for top-down rows, so sizes are compared by absolute
 * value.
 */
#include "velk_video_type.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dvdmedia.h"

namespace velkvt {

namespace {
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
}  // namespace

// The counts 3 and 1 must match the type arrays they precede, since the registration code sees
// only a pointer.
const AMOVIESETUP_PIN kVideoTransformPins[2] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 3, kInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &kOutputType},
};

// The size test comes before the cast, so a short block gives null instead of a read past its end.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

RECT* VideoTarget(AM_MEDIA_TYPE& mt) {
  if (!VideoHeader(mt)) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo) return &reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget;
  return &reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->rcTarget;
}

// Adding 31 bits before cutting to 4 bytes rounds a row up to whole 32-bit words: 5 pixels of 24
// bits are 120 bits, 151 >> 3 is 18, and the pitch is 16. The 64-bit product cannot overflow.
LONG VideoPitch(const BITMAPINFOHEADER& h) {
  return LONG(((int64_t(h.biBitCount) * h.biWidth + 31) >> 3) & ~int64_t(3));
}

bool PinOwnerIs(IPin* pin, REFCLSID a, REFCLSID b) {
  if (!pin) return false;
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return false;
  CLSID clsid = GUID_NULL;
  const HRESULT hr = info.pFilter->GetClassID(&clsid);
  // QueryPinInfo returned the filter with a reference added; it is released here whether or not
  // GetClassID succeeded.
  info.pFilter->Release();
  return SUCCEEDED(hr) && (clsid == a || clsid == b);
}

HRESULT ProposeVideoType(const CMediaType& input, const GUID& subtype, DWORD compression, WORD bitCount,
                         REFERENCE_TIME frameTime, DWORD aspectX, DWORD aspectY, CMediaType* out) {
  // This points into the input's own format block, so `out` must be a different object.
  const BITMAPINFOHEADER* in = VideoHeader(input);
  if (!out) return E_POINTER;
  if (!in) return E_UNEXPECTED;
  *out = input;
  const bool v2 = input.formattype == FORMAT_VideoInfo2;
  const ULONG cb = v2 ? 112 : 100;
  BYTE* fmt = out->AllocFormatBuffer(cb);
  if (!fmt) return E_OUTOFMEMORY;
  // Clears the 12 bytes that the 100-byte block has beyond VIDEOINFOHEADER; the copy below does
  // not reach them.
  std::memset(fmt, 0, cb);
  std::memcpy(fmt, input.pbFormat, std::min<ULONG>(input.cbFormat, v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER)));
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = in->biWidth;
  bih.biHeight = in->biHeight;
  bih.biPlanes = 1;
  bih.biBitCount = bitCount;
  bih.biCompression = compression;
  // DIBSIZE reads the width, height and bit count, so those must be set first.
  bih.biSizeImage = DIBSIZE(bih);
  // MulDiv: 64-bit product, rounded, -1 for a zero divisor.
  const DWORD bitRate = DWORD(MulDiv(int(bih.biSizeImage), 80000000, int(uint32_t(frameTime))));
  const RECT target{0, 0, in->biWidth, LONG(std::abs(int64_t(in->biHeight)))};
  if (v2) {
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(fmt);
    v->rcSource.right = v->rcSource.bottom = 0;
    v->rcTarget = target;
    v->dwBitRate = bitRate;
    v->dwBitErrorRate = 0;
    v->AvgTimePerFrame = frameTime;
    v->dwInterlaceFlags = 0;
    v->dwCopyProtectFlags = 1;
    v->dwPictAspectRatioX = aspectX;
    v->dwPictAspectRatioY = aspectY;
    v->dwControlFlags = 0;
    v->dwReserved2 = 0;
    v->bmiHeader = bih;
  } else {
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(fmt);
    v->rcSource.right = v->rcSource.bottom = 0;
    v->rcTarget = target;
    v->dwBitRate = bitRate;
    v->dwBitErrorRate = 0;
    v->AvgTimePerFrame = frameTime;
    v->bmiHeader = bih;
  }
  // The copied type still carries the input's subtype and sample size, so both are replaced to
  // agree with the new header.
  out->SetSubtype(&subtype);
  out->SetSampleSize(bih.biSizeImage);
  return S_OK;
}

bool IsPicture(const CMediaType* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Video) return false;
  const BITMAPINFOHEADER* h = VideoHeader(*mt);
  // Widening before abs keeps the most negative 32-bit height from overflowing.
  return h && h->biWidth > 0 && h->biWidth <= 16384 && h->biHeight != 0 && std::abs(int64_t(h->biHeight)) <= 16384;
}

bool Covers(const CMediaType& in, const CMediaType& out) {
  const BITMAPINFOHEADER* i = VideoHeader(in);
  const BITMAPINFOHEADER* o = VideoHeader(out);
  return i && o && o->biWidth >= i->biWidth && std::abs(int64_t(o->biHeight)) >= std::abs(int64_t(i->biHeight));
}

// A type without a usable header leaves the earlier record untouched.
bool VideoInput::Record(const CMediaType& mt) {
  const BITMAPINFOHEADER* h = VideoHeader(mt);
  if (!h) return false;
  header = *h;
  width = h->biWidth;
  height = h->biHeight;
  // VIDEOINFOHEADER has no aspect fields, so this branch leaves the aspect ratio as it was, 4:3 on
  // a fresh object.
  if (mt.formattype == FORMAT_VideoInfo) {
    frameTime = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  } else {
    const auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    frameTime = v2->AvgTimePerFrame;
    aspectX = v2->dwPictAspectRatioX;
    aspectY = v2->dwPictAspectRatioY;
  }
  return true;
}

bool VideoOutput::Record(const CMediaType& mt) {
  const BITMAPINFOHEADER* h = VideoHeader(mt);
  if (!h) return false;
  width = h->biWidth;
  signedHeight = h->biHeight;
  height = LONG(std::abs(int64_t(h->biHeight)));
  pitch = VideoPitch(*h);
  subtype = mt.subtype;
  return true;
}

// For a 720x480 YUY2 picture and an attached 768x480 type, Record sets width 768 and pitch 1536.
// The sizes differ, so a 720x480 target is attached and width becomes 720, while pitch stays 1536
// for the surface.
bool VideoOutput::PrepareSample(IMediaSample* sample, CBasePin* pin, LONG pictureWidth, LONG rows) {
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached) {
    CMediaType mt(*attached);
    // GetMediaType allocated this type for the caller; `mt` holds its own copy, so it can be freed
    // before the checks.
    DeleteMediaType(attached);
    if (mt.subtype != subtype || !VideoHeader(mt)) return false;
    pin->SetMediaType(&mt);
    Record(mt);
  }
  if (width != pictureWidth || height != rows) {
    CMediaType mt(pin->CurrentMediaType());
    if (RECT* target = VideoTarget(mt)) {
      *target = RECT{0, 0, pictureWidth, rows};
      if (sample->SetMediaType(&mt) == S_OK) {
        // Taking the picture's size makes the test above fail on later samples, so the type is not
        // attached again until another one is adopted.
        width = pictureWidth;
        height = rows;
      }
    }
  }
  return true;
}

HRESULT DecideOneBuffer(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props, const CMediaType& out) {
  if (!alloc || !props) return E_POINTER;
  int64_t size = out.GetSampleSize();
  // Takes the larger of the declared sample size and the size the header implies, as either may be
  // the smaller.
  if (const BITMAPINFOHEADER* h = VideoHeader(out)) size = std::max<int64_t>(size, GetBitmapSize(h));
  // The upper bound keeps size + 64 within a LONG.
  if (size <= 0 || size > 0x7FFFFFFF - 64) return E_INVALIDARG;
  props->cBuffers = 1;
  props->cbBuffer = LONG(size + 64);
  if (props->cbAlign < 1) props->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = alloc->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed yet grant less than was asked, so the actual values decide.
  if (actual.cBuffers < props->cBuffers || actual.cbBuffer < props->cbBuffer) return E_INVALIDARG;
  return S_OK;
}

}  // namespace velkvt
