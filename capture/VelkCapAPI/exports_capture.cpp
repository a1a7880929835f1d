// Recordings and frame callbacks (the capture sequence), audio callbacks
// and WAV capture, and the audio callback rate.
#include "exports_frame.h"

using namespace VelkCapAPI;

namespace {

// A file name as the log prints it.
LPCWSTR LogText(LPCWSTR text) { return text ? text : u"(null)"; }

bool IsSaveTypeAccepted(DWORD dwSaveType) { return dwSaveType <= 3 || (dwSaveType >= 6 && dwSaveType <= 13); }

}  // namespace

LONG WINAPI VelkCaptureVideoSequenceStart(CaptureHandle hCaptureObject, VideoCaptureInfo CaptureInfo) {
  const ExportLog log(u"VelkCaptureVideoSequenceStart");
  log.Enter();
  log.Input(u"hCaptureObject = %d", int(hCaptureObject));
  log.Input(u"CaptureInfo.dwCaptureType = %d", int(CaptureInfo.dwCaptureType));
  log.Input(u"CaptureInfo.dwSaveType = %d", int(CaptureInfo.dwSaveType));
  log.Input(u"CaptureInfo.bOverlayMix = %d", int(CaptureInfo.bOverlayMix));
  log.Input(u"CaptureInfo.dwDurationMode = %d", int(CaptureInfo.dwDurationMode));
  log.Input(u"CaptureInfo.dwDuration = %d", int(CaptureInfo.dwDuration));
  log.Input(u"CaptureInfo.lpFileName = %s", LogText(CaptureInfo.lpFileName));
  log.Input(u"CaptureInfo.lpCallback = 0x%08x", LogPtr(CaptureInfo.lpCallback));
  log.Input(u"CaptureInfo.lCallbackUserData = 0x%08x", LogPtr(CaptureInfo.lCallbackUserData));
  if (!IsSaveTypeAccepted(CaptureInfo.dwSaveType)) return log.ExitName(CAP_EC_INVALID_PARAM);
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->CaptureVideoSequenceStart(CaptureInfo); });
}

LONG WINAPI VelkCaptureVideoSequenceStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkCaptureVideoSequenceStop", hCaptureObject,
                            &CCaptureDeviceGraph::CaptureVideoSequenceStop);
}

LONG WINAPI VelkCaptureAudioSampleStart(CaptureHandle hCaptureObject, void* lpCallback, void* lCallbackUserData) {
  const ExportLog log(u"VelkCaptureAudioSampleStart");
  log.Enter();
  log.Input(u"lpCallback = 0x%08x", LogPtr(lpCallback));
  log.Input(u"lCallbackUserData = 0x%08x", LogPtr(lCallbackUserData));
  return CallCaptureObject(log, hCaptureObject, [&](CCaptureDeviceGraph* o) {
    return o->CaptureAudioSampleStart(lpCallback, lCallbackUserData);
  });
}

LONG WINAPI VelkCaptureAudioSampleStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkCaptureAudioSampleStop", hCaptureObject, &CCaptureDeviceGraph::CaptureAudioSampleStop);
}

LONG WINAPI VelkCaptureAudioSampleStartEx(CaptureHandle hCaptureObject, AudioCaptureInfo Info) {
  const ExportLog log(u"VelkCaptureAudioSampleStartEx");
  log.Enter();
  log.Input(u"AudioCaptureInfo.dwSaveType = %d", int(Info.dwSaveType));
  log.Input(u"AudioCaptureInfo.lpFileName = %s", LogText(Info.lpFileName));
  log.Input(u"AudioCaptureInfo.lpCallback = 0x%08x", LogPtr(Info.lpCallback));
  log.Input(u"AudioCaptureInfo.lCallbackUserData = 0x%08x", LogPtr(Info.lCallbackUserData));
  log.Input(u"AudioCaptureInfo.dwReserved = %d", int(Info.dwReserved));
  if (Info.dwReserved != 0) return CAP_EC_INVALID_PARAM;
  return CallCaptureObject(log, hCaptureObject, [&](CCaptureDeviceGraph* o) {
    return o->CaptureAudioSampleStartEx(Info.dwSaveType, Info.lpFileName, Info.lpCallback, Info.lCallbackUserData,
                                        Info.dwReserved);
  });
}

LONG WINAPI VelkSetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo) {
  const ExportLog log(u"VelkSetAudioCallbackInfo");
  log.Enter();
  log.Input(u"pInfo = 0x%08x", LogPtr(pInfo));
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  log.Input(u"pInfo->dwVersion = %d", int(pInfo->dwVersion));
  log.Input(u"pInfo->dwRecordType = %d", int(pInfo->dwRecordType));
  CCaptureDeviceGraph* object = MapCaptureHandleLoggingSlot(log, hCaptureObject, u"dwDeviceIndex");
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallObject(log, object, [&](CCaptureDeviceGraph* o) {
    LONG result = o->SetAudioCallbackInfo(pInfo);
    if (result == CAP_EC_SUCCESS) log.Output(u"pInfo = 0x%08x", LogPtr(pInfo));
    return result;
  });
}

LONG WINAPI VelkGetAudioCallbackInfo(CaptureHandle hCaptureObject, AudioCallbackInfo* pInfo) {
  const ExportLog log(u"VelkGetAudioCallbackInfo");
  log.Enter();
  log.Input(u"pInfo = 0x%08x", LogPtr(pInfo));
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  CCaptureDeviceGraph* object = MapCaptureHandleLoggingSlot(log, hCaptureObject, u"dwDeviceIndex");
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallObject(log, object, [&](CCaptureDeviceGraph* o) {
    LONG result = o->GetAudioCallbackInfo(pInfo);
    if (result == CAP_EC_SUCCESS) {
      log.Output(u"pInfo = 0x%08x", LogPtr(pInfo));
      log.Output(u"pInfo->dwVersion = %d", int(pInfo->dwVersion));
      log.Output(u"pInfo->dwRecordType = %d", int(pInfo->dwRecordType));
    }
    return result;
  });
}
