// The card's colour controls, deinterlacing and downscaling, picture
// processing and preview settings, colour adjustment and the preview
// windows.
#include "exports_records.h"

using namespace VelkCapAPI;

// Carries picture settings and preview-window calls from the exported functions to the capture
// object behind the handle. All but three exports describe their arguments to Forward, which gets
// the method to call along with them. A setter with a fixed set of choices adds a predicate to its
// argument, and the downscale setter checks its three values together. Repainting needs nothing
// but the handle and uses the shorter helper, and the pair for several windows maps the handle
// quietly and makes its call without log lines. No state is kept here between calls.
LONG WINAPI VelkSetVideoWindowPosition(CaptureHandle hCaptureObject, RECT rectVideoWnd) {
  // The lambda holds its own copy of the rectangle and takes only the object, so the four Logged
  // entries add log lines but no call arguments. They are listed one by one to print top, bottom,
  // left and right, an order that differs from the shared RECT table.
  return Forward({u"VelkSetVideoWindowPosition"}, hCaptureObject,
                 [rc = rectVideoWnd](G* o) { return o->SetVideoWindowPosition(rc); },
                 Logged(u"rectVideoWnd.top", rectVideoWnd.top), Logged(u"rectVideoWnd.bottom", rectVideoWnd.bottom),
                 Logged(u"rectVideoWnd.left", rectVideoWnd.left), Logged(u"rectVideoWnd.right", rectVideoWnd.right));
}

LONG WINAPI VelkSetVideoRotateMode(CaptureHandle hCaptureObject, DWORD dwMode) {
  // The bound 2 is the highest mode. The argument is unsigned, so a caller's -1 arrives as
  // 4294967295 and lies above it.
  return Forward({u"VelkSetVideoRotateMode"}, hCaptureObject, &G::SetVideoRotateMode,
                 Value(u"dwMode", dwMode, &UpTo<2>));
}

LONG WINAPI VelkGetVideoRotateMode(CaptureHandle hCaptureObject, DWORD* pdwMode) {
  return Forward({u"VelkGetVideoRotateMode"}, hCaptureObject, &G::GetVideoRotateMode, Out(u"pdwMode", pdwMode));
}

LONG WINAPI VelkSetVideoUpscaleBlackRect(CaptureHandle hCaptureObject, RECT rcUpscaleBlackRect) {
  // The rectangle is handed over whole; its log lines come from the RECT rows in
  // exports_records.h.
  return Forward({u"VelkSetVideoUpscaleBlackRect"}, hCaptureObject, &G::SetVideoUpscaleBlackRect,
                 ByValue(u"rcUpscaleBlackRect", rcUpscaleBlackRect));
}

LONG WINAPI VelkGetVideoUpscaleBlackRect(CaptureHandle hCaptureObject, RECT* prcUpscaleBlackRect) {
  return Forward({u"VelkGetVideoUpscaleBlackRect"}, hCaptureObject, &G::GetVideoUpscaleBlackRect,
                 Record(u"prcUpscaleBlackRect", prcUpscaleBlackRect));
}

LONG WINAPI VelkSetVideoInputFrameRate(CaptureHandle hCaptureObject, DWORD dwFrameRate) {
  return Forward({u"VelkSetVideoInputFrameRate"}, hCaptureObject, &G::SetVideoInputFrameRate,
                 Value(u"dwFrameRate", dwFrameRate));
}

LONG WINAPI VelkGetVideoInputFrameRate(CaptureHandle hCaptureObject, DWORD* pdwFrameRate) {
  // logOutput asks for the result in the log as well, and the third argument of Out gives the
  // label for it: the value is a frame rate, not a pointer, hence dwFrameRate without the leading
  // p.
  return Forward({.name = u"VelkGetVideoInputFrameRate", .logOutput = true}, hCaptureObject,
                 &G::GetVideoInputFrameRate, Out(u"pdwFrameRate", pdwFrameRate, u"dwFrameRate"));
}

LONG WINAPI VelkSetVideoRenderer(CaptureHandle hCaptureObject, DWORD dwVideoRenderer) {
  // The renderer number has 3 as its upper bound. Raising it here without support in
  // SetVideoRenderer would let new numbers through to a method that does not know them.
  return Forward({u"VelkSetVideoRenderer"}, hCaptureObject, &G::SetVideoRenderer,
                 Value(u"dwVideoRenderer", dwVideoRenderer, &UpTo<3>));
}

LONG WINAPI VelkGetVideoRenderer(CaptureHandle hCaptureObject, DWORD* pdwVideoRenderer) {
  return Forward({u"VelkGetVideoRenderer"}, hCaptureObject, &G::GetVideoRenderer,
                 Out(u"pdwVideoRenderer", pdwVideoRenderer));
}

LONG WINAPI VelkSetMaintainAspectRatioEnabled(CaptureHandle hCaptureObject, BOOL bEnabled) {
  return Forward({u"VelkSetMaintainAspectRatioEnabled"}, hCaptureObject, &G::SetMaintainAspectRatioEnabled,
                 Value(u"bEnabled", bEnabled));
}

LONG WINAPI VelkGetMaintainAspectRatioEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled) {
  return Forward({u"VelkGetMaintainAspectRatioEnabled"}, hCaptureObject, &G::GetMaintainAspectRatioEnabled,
                 Out(u"pbEnabled", pbEnabled));
}

LONG WINAPI VelkGetAspectRatio(CaptureHandle hCaptureObject, DWORD* pdwAspectRatioX, DWORD* pdwAspectRatioY) {
  // Both halves of the ratio come from one call, so they belong to the same moment. The X pointer
  // has to stay ahead of the Y pointer to match the method.
  return Forward({u"VelkGetAspectRatio"}, hCaptureObject, &G::GetAspectRatio,
                 Out(u"pdwAspectRatioX", pdwAspectRatioX), Out(u"pdwAspectRatioY", pdwAspectRatioY));
}

LONG WINAPI VelkRepaintVideo(CaptureHandle hCaptureObject) {
  // The helper accepts only a method that takes no arguments and returns LONG; a method with a
  // parameter needs Forward instead.
  return CallWithHandleOnly(u"VelkRepaintVideo", hCaptureObject, &G::RepaintVideo);
}

// The window pair writes no lines at all.
LONG WINAPI VelkSetVideoWindowMultiple(CaptureHandle hCaptureObject, HWND* phWnd, DWORD dwCount) {
  // A null list is accepted only together with a count of 0. This is tested before the handle, so
  // a bad list is refused whatever the handle is.
  if (!phWnd && dwCount > 0) return CAP_EC_INVALID_PARAM;
  G* object = MapCaptureHandleQuietly(hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  LONG result = CallQuietly([&] { return object->SetVideoWindowMultiple(phWnd, dwCount); });
  // Only negative results reach the caller; zero and positive ones are folded into success, so a
  // result of 2 is returned as CAP_EC_SUCCESS and -1 stays -1.
  return result < 0 ? result : CAP_EC_SUCCESS;
}

LONG WINAPI VelkSetVideoWindowPositionMultiple(CaptureHandle hCaptureObject, DWORD dwIndex, RECT rc) {
  G* object = MapCaptureHandleQuietly(hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  // Here the result is returned as it comes, without the folding done for the window list. The
  // index is not compared with the number of windows before the call.
  return CallQuietly([&] { return object->SetVideoWindowPositionMultiple(dwIndex, rc); });
}

LONG WINAPI VelkSetVideoProcAmp(CaptureHandle hCaptureObject, DWORD dwVideoProcAmpProperty, DWORD dwPropertyValue) {
  // Only the property number has a fixed range, with 3 as its top. The value goes on without a
  // predicate, so its limits are left to SetVideoProcAmp.
  return Forward({u"VelkSetVideoProcAmp"}, hCaptureObject, &G::SetVideoProcAmp,
                 Value(u"dwVideoProcAmpProperty", dwVideoProcAmpProperty, &UpTo<3>),
                 Value(u"dwPropertyValue", dwPropertyValue));
}

LONG WINAPI VelkGetVideoProcAmp(CaptureHandle hCaptureObject, DWORD dwVideoProcAmpProperty, DWORD* pdwPropertyValue) {
  // The property number is held to the same bound as in the setter; a change to one must be made
  // in the other, or a property could be set but not read.
  return Forward({u"VelkGetVideoProcAmp"}, hCaptureObject, &G::GetVideoProcAmp,
                 Value(u"dwVideoProcAmpProperty", dwVideoProcAmpProperty, &UpTo<3>),
                 Out(u"pdwPropertyValue", pdwPropertyValue));
}

LONG WINAPI VelkSetDeinterlaceMode(CaptureHandle hCaptureObject, DWORD dwMode) {
  // Uses the same bound as the renderer, enhancement and mirror setters, but each has its own
  // template argument, so they can change independently.
  return Forward({u"VelkSetDeinterlaceMode"}, hCaptureObject, &G::SetDeinterlaceMode,
                 Value(u"dwMode", dwMode, &UpTo<3>));
}

LONG WINAPI VelkGetDeinterlaceMode(CaptureHandle hCaptureObject, DWORD* pdwMode) {
  return Forward({u"VelkGetDeinterlaceMode"}, hCaptureObject, &G::GetDeinterlaceMode, Out(u"pdwMode", pdwMode));
}

namespace {

// Modes 0 to 3, or 5 with a size in multiples of 16 from 128 to 2000.
bool IsDownscaleAccepted(DWORD dwMode, DWORD dwWidth, DWORD dwHeight) {
  // These modes need no size, so width and height are ignored and may hold anything.
  if (dwMode <= 3) return true;
  // A side must meet all three conditions. 720 is 45 * 16 and passes, 1080 leaves a remainder of 8
  // and fails, and 1088 passes. Both limits are multiples of 16 and are accepted themselves.
  auto side = [](DWORD v) { return v % 16 == 0 && v >= 128 && v <= 2000; };
  // Mode 4 falls through to here and is refused, as is every mode above 5. For 5, both sides must
  // pass: 720 by 480 is accepted, 1920 by 1080 is not.
  return dwMode == 5 && side(dwWidth) && side(dwHeight);
}

}  // namespace

LONG WINAPI VelkSetVideoDownscaleMode(CaptureHandle hCaptureObject, DWORD dwMode, DWORD dwWidth, DWORD dwHeight) {
  // The three values are described without predicates of their own, because whether a size is
  // valid depends on the mode. The Require step judges them together.
  return Forward({u"VelkSetVideoDownscaleMode"}, hCaptureObject, &G::SetVideoDownscaleMode, Value(u"dwMode", dwMode),
                 Value(u"dwWidth", dwWidth), Value(u"dwHeight", dwHeight), Require([&](const ExportLog& log) {
                   // ExitName writes the exit line and returns the code it was given, so the
                   // refusal is logged and reported in one expression.
                   return IsDownscaleAccepted(dwMode, dwWidth, dwHeight) ? CAP_EC_SUCCESS
                                                                         : log.ExitName(CAP_EC_INVALID_PARAM);
                 }));
}

LONG WINAPI VelkGetVideoDownscaleMode(CaptureHandle hCaptureObject, DWORD* pdwMode, DWORD* pdwWidth, DWORD* pdwHeight) {
  // The mode pointer is described with Out but the two size pointers with OutUnchecked, so they
  // are not held to the same rule. Keep that difference when editing the list, since callers may
  // depend on it.
  return Forward({u"VelkGetVideoDownscaleMode"}, hCaptureObject, &G::GetVideoDownscaleMode, Out(u"pdwMode", pdwMode),
                 OutUnchecked(u"pdwWidth", pdwWidth), OutUnchecked(u"pdwHeight", pdwHeight));
}

LONG WINAPI VelkSetNoiseReductionEnabled(CaptureHandle hCaptureObject, BOOL bEnabled) {
  return Forward({u"VelkSetNoiseReductionEnabled"}, hCaptureObject, &G::SetNoiseReductionEnabled,
                 Value(u"bEnabled", bEnabled));
}

LONG WINAPI VelkGetNoiseReductionEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled) {
  return Forward({u"VelkGetNoiseReductionEnabled"}, hCaptureObject, &G::GetNoiseReductionEnabled,
                 Out(u"pbEnabled", pbEnabled));
}

LONG WINAPI VelkSetVideoOutputFrameRate(CaptureHandle hCaptureObject, DWORD dwFrameRate) {
  return Forward({u"VelkSetVideoOutputFrameRate"}, hCaptureObject, &G::SetVideoOutputFrameRate,
                 Value(u"dwFrameRate", dwFrameRate));
}

LONG WINAPI VelkGetVideoOutputFrameRate(CaptureHandle hCaptureObject, DWORD* pdwFrameRate) {
  return Forward({u"VelkGetVideoOutputFrameRate"}, hCaptureObject, &G::GetVideoOutputFrameRate,
                 Out(u"pdwFrameRate", pdwFrameRate));
}

LONG WINAPI VelkSetVideoPreviewEnabled(CaptureHandle hCaptureObject, BOOL bEnabled) {
  // The flag is a BOOL and goes on as given, without being reduced to 0 or 1.
  return Forward({u"VelkSetVideoPreviewEnabled"}, hCaptureObject, &G::SetVideoPreviewEnabled,
                 Value(u"bEnabled", bEnabled));
}

LONG WINAPI VelkGetVideoPreviewEnabled(CaptureHandle hCaptureObject, BOOL* pbEnabled) {
  return Forward({u"VelkGetVideoPreviewEnabled"}, hCaptureObject, &G::GetVideoPreviewEnabled,
                 Out(u"pbEnabled", pbEnabled));
}

LONG WINAPI VelkSetVideoEnhanceMode(CaptureHandle hCaptureObject, DWORD dwMode) {
  // The bound 3 is checked before SetVideoEnhanceMode is reached, so that method sees modes 0 to 3
  // from this export.
  return Forward({u"VelkSetVideoEnhanceMode"}, hCaptureObject, &G::SetVideoEnhanceMode,
                 Value(u"dwMode", dwMode, &UpTo<3>));
}

LONG WINAPI VelkGetVideoEnhanceMode(CaptureHandle hCaptureObject, DWORD* pdwMode) {
  return Forward({u"VelkGetVideoEnhanceMode"}, hCaptureObject, &G::GetVideoEnhanceMode, Out(u"pdwMode", pdwMode));
}

LONG WINAPI VelkSetVideoClippingRect(CaptureHandle hCaptureObject, RECT rcClippingRect) {
  // The rectangle is passed on without a check of its sides here, unlike the mixing rectangle in
  // exports_mixing.cpp, so the answer to an empty or reversed one comes from SetVideoClippingRect.
  return Forward({u"VelkSetVideoClippingRect"}, hCaptureObject, &G::SetVideoClippingRect,
                 ByValue(u"rcClippingRect", rcClippingRect));
}

LONG WINAPI VelkGetVideoClippingRect(CaptureHandle hCaptureObject, RECT* prcClippingRect) {
  return Forward({u"VelkGetVideoClippingRect"}, hCaptureObject, &G::GetVideoClippingRect,
                 Out(u"prcClippingRect", prcClippingRect));
}

LONG WINAPI VelkSetVideoMirrorMode(CaptureHandle hCaptureObject, DWORD dwMode) {
  return Forward({u"VelkSetVideoMirrorMode"}, hCaptureObject, &G::SetVideoMirrorMode,
                 Value(u"dwMode", dwMode, &UpTo<3>));
}

LONG WINAPI VelkGetVideoMirrorMode(CaptureHandle hCaptureObject, DWORD* pdwMode) {
  return Forward({u"VelkGetVideoMirrorMode"}, hCaptureObject, &G::GetVideoMirrorMode, Out(u"pdwMode", pdwMode));
}

// dwOptions is logged and not used.
LONG WINAPI VelkPauseVideo(CaptureHandle hCaptureObject, BOOL bPause, DWORD dwOptions) {
  return Forward({u"VelkPauseVideo"}, hCaptureObject, &G::PauseVideo, Value(u"bPause", bPause),
                 Logged(u"dwOptions", dwOptions));
}

LONG WINAPI VelkSetVideoColorAdjustment(CaptureHandle hCaptureObject, VideoColorAdjustment* pVideoColorAdjustment) {
  // The record goes to the method by pointer, so its dwVersion and the other logged fields are the
  // caller's own. slotName adds the slot to the log under dwCaptureIndex.
  return Forward({.name = u"VelkSetVideoColorAdjustment", .slotName = u"dwCaptureIndex"}, hCaptureObject,
                 &G::SetVideoColorAdjustment, Record(u"pVideoColorAdjustment", pVideoColorAdjustment));
}

LONG WINAPI VelkGetVideoColorAdjustment(CaptureHandle hCaptureObject, VideoColorAdjustment* pVideoColorAdjustment) {
  // The record is described with Record, as in the setter, and not with Out, so it is treated as
  // something the caller has filled in. logOutput is set in addition, because the same record also
  // carries the answer back.
  return Forward({.name = u"VelkGetVideoColorAdjustment", .slotName = u"dwCaptureIndex", .logOutput = true},
                 hCaptureObject, &G::GetVideoColorAdjustment, Record(u"pVideoColorAdjustment", pVideoColorAdjustment));
}
