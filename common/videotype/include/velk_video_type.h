// Video media-type helpers shared by the capture utility transforms.
#pragma once

#include "streams.h"

namespace velkvt {

// The BITMAPINFOHEADER of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type whose
// format block holds it; null otherwise.
const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE& mt);
// Its rcTarget, or null.
RECT* VideoTarget(AM_MEDIA_TYPE& mt);
// Bytes per row: ((biBitCount x biWidth + 31) >> 3) rounded down to 4.
LONG VideoPitch(const BITMAPINFOHEADER& h);
// True when the filter owning `pin` has one of the two class identifiers.
bool PinOwnerIs(IPin* pin, REFCLSID a, REFCLSID b);

// The output type proposed for `input`: its copy with `subtype`, rcSource
// right and bottom 0, rcTarget the whole picture, a format block of 100
// bytes (VIDEOINFOHEADER) or 112 (VIDEOINFOHEADER2) whose header is the
// input's size with `bitCount` and `compression`, the bit rate of that
// image size at `frameTime`, and for VIDEOINFOHEADER2 the aspect ratio
// given, copy protection 1 and no interlace flags.
HRESULT ProposeVideoType(const CMediaType& input, const GUID& subtype, DWORD compression, WORD bitCount,
                         REFERENCE_TIME frameTime, DWORD aspectX, DWORD aspectY, CMediaType* out);

// A video type with a picture of 1 to 16384 pixels each way.
bool IsPicture(const CMediaType* mt);
// True when the picture of `out` is at least as wide and as tall as `in`'s.
bool Covers(const CMediaType& in, const CMediaType& out);

// What a transform keeps of its input type.
struct VideoInput {
  BITMAPINFOHEADER header{};
  LONG width = 0;
  LONG height = 0;  // signed
  REFERENCE_TIME frameTime = 333333;
  DWORD aspectX = 4, aspectY = 3;  // from a VIDEOINFOHEADER2
  bool Record(const CMediaType& mt);
  LONG Rows() const { return height < 0 ? -height : height; }
};

// What a transform keeps of its output type.
struct VideoOutput {
  LONG width = 0;
  LONG height = 0;  // absolute
  LONG signedHeight = 0;
  LONG pitch = 0;
  GUID subtype{};
  bool Record(const CMediaType& mt);
  // Before filling `sample`: adopts a type the downstream filter attached
  // to it (false when that type has no picture or another subtype), then,
  // while the surface differs from the picture (width x rows), attaches
  // the output type with rcTarget on the picture.
  bool PrepareSample(IMediaSample* sample, CBasePin* pin, LONG pictureWidth, LONG rows);
};

// Registered pins of the utility video transforms: "Input" (video YUY2,
// YV12, RGB24) and "Output" (any video).
extern const AMOVIESETUP_PIN kVideoTransformPins[2];

// One buffer of the output type's image size + 64 bytes; fewer or smaller
// buffers granted give E_INVALIDARG.
HRESULT DecideOneBuffer(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props, const CMediaType& out);

}  // namespace velkvt
