// Overlays of text, time and images, a still into a buffer, pushed
// streams mixed into the picture, and the media-content, device-context and
// marquee overlays.
#include "exports_records.h"

using namespace VelkCapAPI;

namespace {

// Carries overlay, stream-mixing and still-image requests from the exported functions to the
// capture object behind the caller's handle. Each export gives Forward its name, the handle, the
// method to call and one description per argument, and returns what Forward returns. The
// descriptions stand in the order of the method's parameters, so they must be reordered together
// with them. The two mixing-property exports add a Require step with rules that concern the stream
// id or several fields at once. Nothing is kept here between calls.
constexpr DWORD kMixPixelFormat = 0x59555932;  // 'YUY2' as a multi-character constant

// Returns CAP_EC_SUCCESS for a usable id, otherwise writes the warning and the exit line itself.
// Callers pass a refusal straight on and must not log it again.
LONG RefuseStreamIdZero(const ExportLog& log, DWORD dwStreamID) {
  if (dwStreamID != 0) return CAP_EC_SUCCESS;
  log.Warn(u"[CHECK VALUE] streamID must not be 0");
  return log.ExitName(CAP_EC_INVALID_PARAM);
}

// A placed side of mixing: a multiple of 16 from 80 to 2000.
bool IsMixSideAccepted(LONG lSide) { return lSide % 16 == 0 && lSide >= 80 && lSide <= 2000; }

}  // namespace

// Info arrives by value, so the size and layout of VideoStreamInfo are part of this export's
// binary interface: a field added to the record breaks callers built with the old one.
LONG WINAPI VelkSetVideoStreamMixingProperty(CaptureHandle hCaptureObject, DWORD dwStreamID, VideoStreamInfo Info) {
  return Forward({u"VelkSetVideoStreamMixingProperty"}, hCaptureObject, &G::SetVideoStreamMixingProperty,
                 Value(u"dwStreamID", dwStreamID), ByValue(u"VideoStreamInfo", Info), Require([&](const ExportLog& log) {
                   // The LONG casts give all returns of the lambda one type, which C++ demands
                   // when no return type is written. This refusal comes first and writes no line
                   // of its own here.
                   if (Info.dwReserved1 != 0 || Info.dwReserved2 != 0) return LONG(CAP_EC_INVALID_PARAM);
                   // The test relies on CAP_EC_SUCCESS being 0: any other value counts as a
                   // refusal and ends the checks.
                   if (LONG refused = RefuseStreamIdZero(log, dwStreamID)) return refused;
                   // Switching a stream off skips the rectangle and format checks, so the caller
                   // need not fill those fields in. The reserved fields and the stream id are
                   // still checked.
                   if (!Info.bEnableMix) return LONG(CAP_EC_SUCCESS);
                   // Right and bottom belong to the rectangle, hence the + 1 below: left 0 and
                   // right 319 give a width of 320, which is 20 * 16 and accepted, while right 320
                   // gives 321 and is refused.
                   const RECT& rc = Info.rcMixPosition;
                   // In 64 bits: a rectangle from the ends of the range does not overflow.
                   const int64_t width = int64_t(rc.right) - rc.left + 1, height = int64_t(rc.bottom) - rc.top + 1;
                   // The comparison with LONG(width) catches 64-bit sizes that lose their upper
                   // bits in the cast: 4294967616 becomes 320 as a LONG and would pass the side
                   // check alone. The pixel format must match exactly, with the first letter in
                   // the highest byte; MAKEFOURCC puts it in the lowest.
                   if (IsMixSideAccepted(LONG(width)) && width == LONG(width) && IsMixSideAccepted(LONG(height)) &&
                       height == LONG(height) && Info.dwPixelFormat == kMixPixelFormat)
                     return LONG(CAP_EC_SUCCESS);
                   log.Warn(u"[CHECK VALUE] The width and height values are invalid");
                   return log.ExitName(CAP_EC_INVALID_PARAM);
                 }));
}

// Stream id 0 is refused by the same helper as in the setter, so both exports log and return the
// same thing for it.
LONG WINAPI VelkGetVideoStreamMixingProperty(CaptureHandle hCaptureObject, DWORD dwStreamID,
                                             VideoStreamInfo* pVideoStreamInfo) {
  return Forward({u"VelkGetVideoStreamMixingProperty"}, hCaptureObject, &G::GetVideoStreamMixingProperty,
                 Value(u"dwStreamID", dwStreamID), Out(u"pVideoStreamInfo", pVideoStreamInfo),
                 Require([&](const ExportLog& log) { return RefuseStreamIdZero(log, dwStreamID); }));
}

LONG WINAPI VelkMixVideoStream(CaptureHandle hCaptureObject, DWORD dwStreamID, BYTE* pData, DWORD dwStride,
                               LONG lLength, LONGLONG tRefTime, DWORD dwOptions) {
  // The cast turns pData into a const pointer, so the pushed picture is handed on as read-only.
  return Forward({u"VelkMixVideoStream"}, hCaptureObject, &G::MixVideoStream, Value(u"dwStreamID", dwStreamID),
                 Ptr(u"pData", static_cast<const BYTE*>(pData)), Value(u"dwStride", dwStride),
                 Value(u"lLength", lLength), Value(u"tRefTime", tRefTime), Value(u"dwOptions", dwOptions));
}

LONG WINAPI VelkOverlayMediaContent(CaptureHandle hCaptureObject, OverlayContentInfo* pContentInfo) {
  // The fields are named because slotName is set besides name; it gives the label under which the
  // handle's slot is logged.
  return Forward({.name = u"VelkOverlayMediaContent", .slotName = u"dwCaptureIndex"}, hCaptureObject,
                 &G::OverlayMediaContent, Record(u"pContentInfo", pContentInfo));
}

LONG WINAPI VelkOverlayDC(CaptureHandle hCaptureObject, OverlayDCInfo* pOverlayDCInfo) {
  return Forward({u"VelkOverlayDC"}, hCaptureObject, &G::OverlayDC, Record(u"pOverlayDCInfo", pOverlayDCInfo));
}

LONG WINAPI VelkOverlayMarquee(CaptureHandle hCaptureObject, CapMarqueeInfo* pCapMarqueeInfo) {
  return Forward({.name = u"VelkOverlayMarquee", .slotName = u"dwCaptureIndex"}, hCaptureObject, &G::OverlayMarquee,
                 Record(u"pCapMarqueeInfo", pCapMarqueeInfo));
}

// The overlay calls pass 1: the capture object keeps the overlay and its
// end time for a rebuild of the preview.
LONG WINAPI VelkSetOverlayProperty(CaptureHandle hCaptureObject, DWORD dwContentType, OverlayInfo Info) {
  // The content type goes through a range predicate with 2 as its upper bound; the record is
  // passed whole, by value.
  return Forward({u"VelkSetOverlayProperty"}, hCaptureObject, &G::SetOverlayProperty,
                 Value(u"dwContentType", dwContentType, &UpTo<2>), ByValue(u"OverlayInfo", Info));
}

LONG WINAPI VelkGetOverlayProperty(CaptureHandle hCaptureObject, DWORD dwContentType, OverlayInfo* pOverlayInfo) {
  return Forward({u"VelkGetOverlayProperty"}, hCaptureObject, &G::GetOverlayProperty,
                 Value(u"dwContentType", dwContentType), Out(u"pOverlayInfo", pOverlayInfo));
}

LONG WINAPI VelkOverlayText(CaptureHandle hCaptureObject, LPCWSTR lpText, DWORD dwDuration) {
  // The lambda is needed because OverlayText takes a third argument that the export does not
  // offer. Its parameters after the object must match the described arguments in number and order.
  return Forward(
      {u"VelkOverlayText"}, hCaptureObject,
      [](G* o, LPCWSTR text, DWORD duration) { return o->OverlayText(text, duration, TRUE); }, Text(u"lpText", lpText),
      Value(u"dwDuration", dwDuration));
}

LONG WINAPI VelkOverlayTextEx(CaptureHandle hCaptureObject, CapOverlayTextInfo* pCapOverlayTextInfo) {
  return Forward(
      {u"VelkOverlayTextEx"}, hCaptureObject,
      [](G* o, CapOverlayTextInfo* info) { return o->OverlayTextEx(info, TRUE); },
      Record(u"pCapOverlayTextInfo", pCapOverlayTextInfo));
}

LONG WINAPI VelkOverlayTime(CaptureHandle hCaptureObject, DWORD dwFormat, DWORD dwDuration) {
  return Forward(
      {u"VelkOverlayTime"}, hCaptureObject,
      [](G* o, DWORD format, DWORD duration) { return o->OverlayTime(format, duration, TRUE); },
      Value(u"dwFormat", dwFormat), Value(u"dwDuration", dwDuration));
}

LONG WINAPI VelkOverlayImage(CaptureHandle hCaptureObject, OverlayImageInfo ImageInfo, DWORD dwDuration) {
  return Forward(
      {u"VelkOverlayImage"}, hCaptureObject,
      [](G* o, OverlayImageInfo image, DWORD duration) {
        // The record is taken apart here: the method gets the file name and the image type
        // separately. Copying the record copies only the lpFileName pointer, so the caller's text
        // must stay valid during the call.
        return o->OverlayImage(image.lpFileName, image.dwImageType, duration, TRUE);
      },
      ByValue(u"ImageInfo", ImageInfo), Value(u"dwDuration", dwDuration));
}

LONG WINAPI VelkCaptureSingleImageToBuffer(CaptureHandle hCaptureObject, BYTE* lpBmpData, LONG* plBufferSize,
                                           BOOL bOverlayMix, DWORD dwTimeout) {
  return Forward({u"VelkCaptureSingleImageToBuffer"}, hCaptureObject, &G::CaptureSingleImageToBuffer,
                 Ptr(u"lpBmpData", lpBmpData), Out(u"plBufferSize", plBufferSize), Value(u"bOverlayMix", bOverlayMix),
                 Value(u"dwTimeout", dwTimeout));
}
