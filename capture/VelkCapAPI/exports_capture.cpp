// Recordings and frame callbacks (the capture sequence), audio callbacks
// and WAV capture, and the audio callback rate.
#include "exports_records.h"

using namespace VelkCapAPI;

namespace {

// Accepts 0 to 3 and 6 to 13. Types 4, 5 and anything from 14 up are refused; the value is
// unsigned, so no lower bound is needed.
bool IsSaveTypeAccepted(DWORD dwSaveType) { return dwSaveType <= 3 || (dwSaveType >= 6 && dwSaveType <= 13); }

}  // namespace

LONG WINAPI VelkCaptureVideoSequenceStart(CaptureHandle hCaptureObject, VideoCaptureInfo CaptureInfo) {
  // The save type is checked in the Require step, which logs the refusal through ExitName. The
  // lambda holds CaptureInfo by reference, which is valid because the by-value parameter lives
  // until this function returns.
  return Forward({u"VelkCaptureVideoSequenceStart"}, hCaptureObject, &G::CaptureVideoSequenceStart,
                 Logged(u"hCaptureObject", hCaptureObject), ByValue(u"CaptureInfo", CaptureInfo),
                 Require([&](const ExportLog& log) {
                   return IsSaveTypeAccepted(CaptureInfo.dwSaveType) ? CAP_EC_SUCCESS
                                                                     : log.ExitName(CAP_EC_INVALID_PARAM);
                 }));
}

LONG WINAPI VelkCaptureVideoSequenceStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkCaptureVideoSequenceStop", hCaptureObject, &G::CaptureVideoSequenceStop);
}

// The callback arrives as an untyped pointer, so the compiler cannot check its signature; a
// mismatch would show up when it is called.
LONG WINAPI VelkCaptureAudioSampleStart(CaptureHandle hCaptureObject, void* lpCallback, void* lCallbackUserData) {
  return Forward({u"VelkCaptureAudioSampleStart"}, hCaptureObject, &G::CaptureAudioSampleStart,
                 Ptr(u"lpCallback", lpCallback), Ptr(u"lCallbackUserData", lCallbackUserData));
}

LONG WINAPI VelkCaptureAudioSampleStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkCaptureAudioSampleStop", hCaptureObject, &G::CaptureAudioSampleStop);
}

// A reserved value other than 0 is refused without a further line.
LONG WINAPI VelkCaptureAudioSampleStartEx(CaptureHandle hCaptureObject, AudioCaptureInfo Info) {
  // The operation takes five separate arguments, so the lambda unpacks the record. Their order
  // must follow the operation's parameters.
  return Forward(
      {u"VelkCaptureAudioSampleStartEx"}, hCaptureObject,
      [](G* o, AudioCaptureInfo i) {
        return o->CaptureAudioSampleStartEx(i.dwSaveType, i.lpFileName, i.lpCallback, i.lCallbackUserData,
                                            i.dwReserved);
      },
      ByValue(u"AudioCaptureInfo", Info),
      Require([&](const ExportLog&) { return Info.dwReserved != 0 ? CAP_EC_INVALID_PARAM : CAP_EC_SUCCESS; }));
}

LONG WINAPI VelkSetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo) {
  return Forward(
      {.name = u"VelkSetAudioCallbackInfo", .slotName = u"dwDeviceIndex"}, hCaptureObject,
      [](const ExportLog& log, G* o, AudioCallbackInfo* info) {
        LONG result = o->SetAudioCallbackInfo(info);
        // Written after a successful call, and it logs the record's address, not its contents.
        if (result == CAP_EC_SUCCESS) log.Output(u"pInfo = 0x%08x", LogPtr(info));
        return result;
      },
      Record(u"pInfo", pInfo));
}

// Needs no lambda, unlike the setter: the logOutput option is set instead of writing an output
// line by hand.
LONG WINAPI VelkGetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo) {
  return Forward({.name = u"VelkGetAudioCallbackInfo", .slotName = u"dwDeviceIndex", .logOutput = true},
                 hCaptureObject, &G::GetAudioCallbackInfo, Record(u"pInfo", pInfo));
}
