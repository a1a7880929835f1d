// Preview start and stop, the video input, the audio sampling rate and the
// event callback.
#include "exports_records.h"

using namespace VelkCapAPI;

// Starts and stops the preview and passes the input, sampling-rate and callback settings on to the
// capture object behind the handle. Starting is written out step by step because its exit lines
// have their own form, stopping uses the helper for calls that take only a handle, and the
// remaining exports go through Forward. Setters with a fixed set of values name it in a predicate
// on the argument.
LONG WINAPI VelkStartStreaming(CaptureHandle hCaptureObject) {
  const ExportLog log(u"VelkStartStreaming");
  log.Enter();
  // Logged before the mapping, so a refused handle also shows up with its number.
  log.Input(u"hCaptureObject = %d", int(hCaptureObject));
  CCaptureDeviceGraph* object = MapCaptureHandle(log, hCaptureObject);
  // MapCaptureHandle has already written its warnings, so there is no exit line here.
  if (!object) return CAP_EC_INVALID_PARAM;
  LONG result;
  // Keeps exceptions from crossing the exported function; the caller sees an ordinary error code
  // instead.
  try {
    result = object->StartStreaming();
  } catch (...) {
    result = CAP_EC_UNKNOWN_ERROR;
  }
  // Failure is logged as an ERROR with the number and success by its name. CallObject would end
  // with ExitResult, which uses WARN and DEBUG lines, so switching to it would change the log.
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
  // The bound is derived from kVideoSources, so the accepted range follows that constant. With 5
  // sources the highest accepted number would be 4.
  return Forward({u"VelkSetVideoSource"}, hCaptureObject, &G::SetVideoSource,
                 Value(u"dwVideoSource", dwVideoSource, &UpTo<kVideoSources - 1>));
}

LONG WINAPI VelkGetVideoSource(CaptureHandle hCaptureObject, DWORD* pdwVideoSource) {
  return Forward({u"VelkGetVideoSource"}, hCaptureObject, &G::GetVideoSource, Out(u"pdwVideoSource", pdwVideoSource));
}

LONG WINAPI VelkSetVideoFormat(CaptureHandle hCaptureObject, DWORD dwVideoFormat) {
  // The set is not a range: 0, 1 and 0xFFFFFFFF are listed, so 2 is refused although a larger
  // value is accepted.
  return Forward({u"VelkSetVideoFormat"}, hCaptureObject, &G::SetVideoFormat,
                 Value(u"dwVideoFormat", dwVideoFormat, &OneOf<0, 1, 0xFFFFFFFFu>));
}

LONG WINAPI VelkGetVideoFormat(CaptureHandle hCaptureObject, DWORD* pdwVideoFormat) {
  return Forward({u"VelkGetVideoFormat"}, hCaptureObject, &G::GetVideoFormat, Out(u"pdwVideoFormat", pdwVideoFormat));
}

LONG WINAPI VelkSetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution) {
  return Forward({u"VelkSetVideoResolutionEx"}, hCaptureObject, &G::SetVideoResolutionEx,
                 Record(u"pVideoResolution", pVideoResolution));
}

// The filled record's fields as output lines.
LONG WINAPI VelkGetVideoResolutionEx(CaptureHandle hCaptureObject, VideoResolutionInfo* pVideoResolution) {
  return Forward(
      {u"VelkGetVideoResolutionEx"}, hCaptureObject,
      [](const ExportLog& log, G* o, VideoResolutionInfo* info) {
        // The lambda takes the log as well, because it writes the fields itself once the method
        // has filled them. They are logged only on success; after a failure the record may not
        // hold an answer.
        LONG result = o->GetVideoResolutionEx(info);
        if (result == CAP_EC_SUCCESS)
          LogFields(log, true, u"pVideoResolution", u"->", info, RecordFields<VideoResolutionInfo>::rows,
                    RecordFields<VideoResolutionInfo>::count);
        return result;
      },
      Out(u"pVideoResolution", pVideoResolution));
}

LONG WINAPI VelkSetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD dwSamplingRate) {
  // 0 is listed beside the three rates and must stay accepted; a rate such as 96000 is not in the
  // list.
  return Forward({u"VelkSetAudioSamplingRate"}, hCaptureObject, &G::SetAudioSamplingRate,
                 Value(u"dwSamplingRate", dwSamplingRate, &OneOf<0, 32000, 44100, 48000>));
}

LONG WINAPI VelkGetAudioSamplingRate(CaptureHandle hCaptureObject, DWORD* pdwSamplingRate) {
  return Forward({u"VelkGetAudioSamplingRate"}, hCaptureObject, &G::GetAudioSamplingRate,
                 Out(u"pdwSamplingRate", pdwSamplingRate));
}

LONG WINAPI VelkSetEventCallback(CaptureHandle hCaptureObject, void* lpCallback, DWORD dwOptions, void* lpUserData) {
  // The callback is an untyped pointer, so the compiler cannot check its signature or calling
  // convention; a mismatch shows up only when it is called.
  return Forward({u"VelkSetEventCallback"}, hCaptureObject, &G::SetEventCallback, Ptr(u"lpCallback", lpCallback),
                 Value(u"dwOptions", dwOptions), Ptr(u"lpUserData", lpUserData));
}
