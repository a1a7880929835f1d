// Picture processing and preview settings: rotation, the black border,
// input rate, renderer, aspect ratio, repaint and the preview windows.
#include "exports_records.h"

using namespace VelkCapAPI;

LONG WINAPI VelkSetVideoWindowPosition(CaptureHandle hCaptureObject, RECT rectVideoWnd) {
  return Forward({u"VelkSetVideoWindowPosition"}, hCaptureObject,
                 [rc = rectVideoWnd](G* o) { return o->SetVideoWindowPosition(rc); },
                 Logged(u"rectVideoWnd.top", rectVideoWnd.top), Logged(u"rectVideoWnd.bottom", rectVideoWnd.bottom),
                 Logged(u"rectVideoWnd.left", rectVideoWnd.left), Logged(u"rectVideoWnd.right", rectVideoWnd.right));
}

LONG WINAPI VelkSetVideoRotateMode(CaptureHandle hCaptureObject, DWORD dwMode) {
  return Forward({u"VelkSetVideoRotateMode"}, hCaptureObject, &G::SetVideoRotateMode,
                 Value(u"dwMode", dwMode, &UpTo<2>));
}

LONG WINAPI VelkGetVideoRotateMode(CaptureHandle hCaptureObject, DWORD* pdwMode) {
  return Forward({u"VelkGetVideoRotateMode"}, hCaptureObject, &G::GetVideoRotateMode, Out(u"pdwMode", pdwMode));
}

LONG WINAPI VelkSetVideoUpscaleBlackRect(CaptureHandle hCaptureObject, RECT rcUpscaleBlackRect) {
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
  return Forward({.name = u"VelkGetVideoInputFrameRate", .logOutput = true}, hCaptureObject,
                 &G::GetVideoInputFrameRate, Out(u"pdwFrameRate", pdwFrameRate, u"dwFrameRate"));
}

LONG WINAPI VelkSetVideoRenderer(CaptureHandle hCaptureObject, DWORD dwVideoRenderer) {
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
  return Forward({u"VelkGetAspectRatio"}, hCaptureObject, &G::GetAspectRatio,
                 Out(u"pdwAspectRatioX", pdwAspectRatioX), Out(u"pdwAspectRatioY", pdwAspectRatioY));
}

LONG WINAPI VelkRepaintVideo(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkRepaintVideo", hCaptureObject, &G::RepaintVideo);
}

// The window pair writes no lines at all.
LONG WINAPI VelkSetVideoWindowMultiple(CaptureHandle hCaptureObject, HWND* phWnd, DWORD dwCount) {
  if (!phWnd && dwCount > 0) return CAP_EC_INVALID_PARAM;
  G* object = MapCaptureHandleQuietly(hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  LONG result = CallQuietly([&] { return object->SetVideoWindowMultiple(phWnd, dwCount); });
  return result < 0 ? result : CAP_EC_SUCCESS;
}

LONG WINAPI VelkSetVideoWindowPositionMultiple(CaptureHandle hCaptureObject, DWORD dwIndex, RECT rc) {
  G* object = MapCaptureHandleQuietly(hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallQuietly([&] { return object->SetVideoWindowPositionMultiple(dwIndex, rc); });
}
