// Preview start and stop, the video input, the audio sampling rate and the
// event callback.
#include "exports_frame.h"

using namespace VelkCapAPI;

LONG WINAPI VelkStartStreaming(CaptureHandle hCaptureObject) {
  const ExportLog log(u"VelkStartStreaming");
  log.Enter();
  log.Input(u"hCaptureObject = %d", int(hCaptureObject));
  CCaptureDeviceGraph* object = MapCaptureHandle(log, hCaptureObject);
  if (!object) return CAP_EC_INVALID_PARAM;
  LONG result;
  try {
    result = object->StartStreaming();
  } catch (...) {
    result = CAP_EC_UNKNOWN_ERROR;
  }
  if (result != CAP_EC_SUCCESS)
    log.Error(u"[EXIT] hr=%d", int(result));
  else
    log.ExitName(result);
  return result;
}

LONG WINAPI VelkStopStreaming(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkStopStreaming", hCaptureObject, &CCaptureDeviceGraph::StopStreaming);
}

LONG WINAPI VelkSetVideoSource(CaptureHandle hCaptureObject, DWORD dwVideoSource) {
  const ExportLog log(u"VelkSetVideoSource");
  log.Enter();
  log.Input(u"dwVideoSource = %d", int(dwVideoSource));
  if (dwVideoSource >= static_cast<DWORD>(kVideoSources)) return log.ExitName(CAP_EC_INVALID_PARAM);
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->SetVideoSource(dwVideoSource); });
}

LONG WINAPI VelkGetVideoSource(CaptureHandle hCaptureObject, DWORD* pdwVideoSource) {
  const ExportLog log(u"VelkGetVideoSource");
  log.Enter();
  log.Input(u"pdwVideoSource = 0x%08x", LogPtr(pdwVideoSource));
  if (!pdwVideoSource) return CAP_EC_INVALID_PARAM;
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->GetVideoSource(pdwVideoSource); });
}

LONG WINAPI VelkSetVideoFormat(CaptureHandle hCaptureObject, DWORD dwVideoFormat) {
  const ExportLog log(u"VelkSetVideoFormat");
  log.Enter();
  log.Input(u"dwVideoFormat = %d", int(dwVideoFormat));
  if (dwVideoFormat != 0 && dwVideoFormat != 1 && dwVideoFormat != 0xFFFFFFFFu)
    return log.ExitName(CAP_EC_INVALID_PARAM);
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->SetVideoFormat(dwVideoFormat); });
}

LONG WINAPI VelkGetVideoFormat(CaptureHandle hCaptureObject, DWORD* pdwVideoFormat) {
  const ExportLog log(u"VelkGetVideoFormat");
  log.Enter();
  log.Input(u"pdwVideoFormat = 0x%08x", LogPtr(pdwVideoFormat));
  if (!pdwVideoFormat) return CAP_EC_INVALID_PARAM;
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->GetVideoFormat(pdwVideoFormat); });
}

LONG WINAPI VelkSetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution) {
  const ExportLog log(u"VelkSetVideoResolutionEx");
  log.Enter();
  log.Input(u"pVideoResolution = 0x%08x", LogPtr(pVideoResolution));
  if (!pVideoResolution) return CAP_EC_INVALID_PARAM;
  log.Input(u"pVideoResolution->dwVersion = %d", int(pVideoResolution->dwVersion));
  log.Input(u"pVideoResolution->dwVideoResolution = %d", int(pVideoResolution->dwVideoResolution));
  log.Input(u"pVideoResolution->bCustom = %d", int(pVideoResolution->bCustom));
  log.Input(u"pVideoResolution->dwWidth = %d", int(pVideoResolution->dwWidth));
  log.Input(u"pVideoResolution->dwHeight = %d", int(pVideoResolution->dwHeight));
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->SetVideoResolutionEx(pVideoResolution); });
}

LONG WINAPI VelkGetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution) {
  const ExportLog log(u"VelkGetVideoResolutionEx");
  log.Enter();
  log.Input(u"pVideoResolution = 0x%08x", LogPtr(pVideoResolution));
  if (!pVideoResolution) return CAP_EC_INVALID_PARAM;
  return CallCaptureObject(log, hCaptureObject, [&](CCaptureDeviceGraph* o) {
    LONG result = o->GetVideoResolutionEx(pVideoResolution);
    if (result == CAP_EC_SUCCESS) {
      log.Output(u"pVideoResolution->dwVersion = %d", int(pVideoResolution->dwVersion));
      log.Output(u"pVideoResolution->dwVideoResolution = %d", int(pVideoResolution->dwVideoResolution));
      log.Output(u"pVideoResolution->bCustom = %d", int(pVideoResolution->bCustom));
      log.Output(u"pVideoResolution->dwWidth = %d", int(pVideoResolution->dwWidth));
      log.Output(u"pVideoResolution->dwHeight = %d", int(pVideoResolution->dwHeight));
    }
    return result;
  });
}

LONG WINAPI VelkSetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD dwSamplingRate) {
  const ExportLog log(u"VelkSetAudioSamplingRate");
  log.Enter();
  log.Input(u"dwSamplingRate = %d", int(dwSamplingRate));
  if (dwSamplingRate != 0 && dwSamplingRate != 32000 && dwSamplingRate != 44100 && dwSamplingRate != 48000)
    return log.ExitName(CAP_EC_INVALID_PARAM);
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->SetAudioSamplingRate(dwSamplingRate); });
}

LONG WINAPI VelkGetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD* pdwSamplingRate) {
  const ExportLog log(u"VelkGetAudioSamplingRate");
  log.Enter();
  log.Input(u"pdwSamplingRate = 0x%08x", LogPtr(pdwSamplingRate));
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->GetAudioSamplingRate(pdwSamplingRate); });
}

LONG WINAPI VelkSetEventCallback(CaptureHandle hCaptureObject, void* lpCallback, DWORD dwOptions, void* lpUserData) {
  const ExportLog log(u"VelkSetEventCallback");
  log.Enter();
  log.Input(u"lpCallback = 0x%08x", LogPtr(lpCallback));
  log.Input(u"dwOptions = %d", int(dwOptions));
  log.Input(u"lpUserData = 0x%08x", LogPtr(lpUserData));
  return CallCaptureObject(log, hCaptureObject,
                           [&](CCaptureDeviceGraph* o) { return o->SetEventCallback(lpCallback, dwOptions, lpUserData); });
}
