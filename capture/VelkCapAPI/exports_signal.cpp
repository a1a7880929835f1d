// What the card receives and what it offers: input information, signal
// presence, the capability lists and ranges, stills and motion detection.
#include "exports_records.h"

using namespace VelkCapAPI;

namespace {

// The output lines of a list the operation filled; no entry past the
// array's size the caller gave is read.
void LogList(const ExportLog& log, const DWORD* pdwSupported, const DWORD* pdwNum, DWORD dwRoom) {
  // A null array is a legal count-only query for this helper, and it ends before either output
  // line, so not even the count is logged then.
  if (!pdwSupported) return;
  // The count is logged as the operation left it, even where it exceeds the room. With room 4 and
  // a count of 6, this line says 6 and the loop below stops after entries 0 to 3. Both limits are
  // needed, because the count may also be smaller than the room.
  log.Output(u"*pdwNum=%d", int(*pdwNum));
  for (DWORD i = 0; i < *pdwNum && i < dwRoom; ++i) log.Output(u"*pdwSupported[%d]=%d", int(i), int(pdwSupported[i]));
}

}  // namespace

// Where nothing has to happen around the call, the export hands Forward the member function
// itself. The wrapped arguments must stand in the order of that function's parameters, since they
// are matched by position.
LONG WINAPI VelkGetVideoInfo(CaptureHandle hCaptureObject, VideoInfo* pVideoInfo) {
  return Forward({u"VelkGetVideoInfo"}, hCaptureObject, &G::GetVideoInfo, Record(u"pVideoInfo", pVideoInfo));
}

LONG WINAPI VelkGetAudioInfo(CaptureHandle hCaptureObject, AudioInfo* pAudioInfo) {
  return Forward({u"VelkGetAudioInfo"}, hCaptureObject, &G::GetAudioInfo, Record(u"pAudioInfo", pAudioInfo));
}

LONG WINAPI VelkGetSignalPresence(CaptureHandle hCaptureObject, BOOL* pbSignalPresence) {
  return Forward({u"VelkGetSignalPresence"}, hCaptureObject, &G::GetSignalPresence,
                 Out(u"pbSignalPresence", pbSignalPresence));
}

// The export passes a lambda instead of a member pointer because it has work on both sides of the
// call: keeping the array size first and logging the list afterwards. The lambda dereferences num
// at once, so num must not be null by the time it runs; supported may be null.
LONG WINAPI VelkGetVideoSourceSupported(CaptureHandle hCaptureObject, DWORD* pdwSupported, DWORD* pdwNum) {
  return Forward(
      {u"VelkGetVideoSourceSupported"}, hCaptureObject,
      [hCaptureObject](const ExportLog& log, G* o, DWORD* supported, DWORD* num) {
        // One variable carries the array size in and the entry count out, so the size has to be
        // saved before the operation overwrites it. Read after the call, it would equal the count
        // and no longer bound the loop in LogList.
        const DWORD room = *num;
        LONG result = o->GetVideoSourceSupported(supported, num);
        DWORD slot = 0;
        // The slot number serves the log alone. If the handle cannot be mapped, both the device
        // line and the list are left out, while the caller still gets the operation's own result.
        if (result == CAP_EC_SUCCESS && MapCaptureHandleQuietly(hCaptureObject, &slot)) {
          log.Output(u"dwDeviceIndex=%d", int(slot));
          LogList(log, supported, num, room);
        }
        return result;
      },
      Ptr(u"pdwSupported", pdwSupported), Out(u"pdwNum", pdwNum));
}

// A single DWORD comes back here rather than an array with a count, so there is no size to save
// and the member pointer is enough.
LONG WINAPI VelkGetAudioSourceSupportedEx(CaptureHandle hCaptureObject, DWORD dwVideoSource, DWORD* pdwSupported) {
  return Forward({u"VelkGetAudioSourceSupportedEx"}, hCaptureObject, &G::GetAudioSourceSupportedEx,
                 Value(u"dwVideoSource", dwVideoSource), Out(u"pdwSupported", pdwSupported));
}

LONG WINAPI VelkGetVideoResolutionSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource, DWORD dwVideoFormat,
                                            DWORD* pdwSupported, DWORD* pdwNum) {
  return Forward(
      {u"VelkGetVideoResolutionSupported"}, hCaptureObject,
      [](const ExportLog& log, G* o, DWORD source, DWORD format, DWORD* supported, DWORD* num) {
        // Saved before the call for the same reason as in VelkGetVideoSourceSupported: num holds
        // the entry count afterwards.
        const DWORD room = *num;
        LONG result = o->GetVideoResolutionSupported(source, format, supported, num);
        // The list is logged on success alone; after a failure neither the array nor the count is
        // taken as filled. No handle lookup is involved here, so a successful call with an array
        // logs its list.
        if (result == CAP_EC_SUCCESS) LogList(log, supported, num, room);
        return result;
      },
      Value(u"dwVideoSource", dwVideoSource), Value(u"dwVideoFormat", dwVideoFormat),
      Ptr(u"pdwSupported", pdwSupported), Out(u"pdwNum", pdwNum));
}

LONG WINAPI VelkGetVideoInputFrameRateSupportedEx(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                  DWORD dwVideoFormat, DWORD dwVideoResolution, DWORD* pdwSupported,
                                                  DWORD* pdwNum) {
  // The rates depend on source, format and resolution together, so all three go to the operation
  // ahead of the array. Size and logging are handled as in the resolution list.
  return Forward(
      {u"VelkGetVideoInputFrameRateSupportedEx"}, hCaptureObject,
      [](const ExportLog& log, G* o, DWORD source, DWORD format, DWORD resolution, DWORD* supported, DWORD* num) {
        const DWORD room = *num;
        LONG result = o->GetVideoInputFrameRateSupportedEx(source, format, resolution, supported, num);
        if (result == CAP_EC_SUCCESS) LogList(log, supported, num, room);
        return result;
      },
      Value(u"dwVideoSource", dwVideoSource), Value(u"dwVideoFormat", dwVideoFormat),
      Value(u"dwVideoResolution", dwVideoResolution), Ptr(u"pdwSupported", pdwSupported), Out(u"pdwNum", pdwNum));
}

// The count travels in both directions here too, but the member pointer goes to Forward directly
// and LogList is not used by this export.
LONG WINAPI VelkGetAudioSamplingRateSupported(CaptureHandle hCaptureObject, DWORD dwAudioSource, DWORD* pdwSupported,
                                              DWORD* pdwNum) {
  return Forward({u"VelkGetAudioSamplingRateSupported"}, hCaptureObject, &G::GetAudioSamplingRateSupported,
                 Value(u"dwAudioSource", dwAudioSource), Ptr(u"pdwSupported", pdwSupported), Out(u"pdwNum", pdwNum));
}

// The range exports log the record after the call, whatever it answered.
LONG WINAPI VelkGetVideoResolutionRangeSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource, DWORD dwVideoFormat,
                                                 ResolutionRangeInfo* pResolutionRangeInfo) {
  return Forward(
      {u"VelkGetVideoResolutionRangeSupported"}, hCaptureObject,
      [](const ExportLog& log, G* o, DWORD source, DWORD format, ResolutionRangeInfo* info) {
        // The result is kept in a variable so that the record can be logged between the call and
        // the return. Returning the call directly would leave no place for that.
        LONG result = o->GetVideoResolutionRangeSupported(source, format, info);
        RecordArg<ResolutionRangeInfo>{u"pResolutionRangeInfo", info}.LogOutput(log);
        return result;
      },
      Value(u"dwVideoSource", dwVideoSource), Value(u"dwVideoFormat", dwVideoFormat),
      Record(u"pResolutionRangeInfo", pResolutionRangeInfo));
}

LONG WINAPI VelkGetVideoInputFrameRateRangeSupported(CaptureHandle hCaptureObject, DWORD dwVideoSource,
                                                     DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                                     FrameRateRangeInfo* pFrameRateRangeInfo) {
  // Width and height are passed as separate numbers, where the list form of this query takes one
  // resolution value. The lambda's parameters must keep the order of the wrapped arguments below.
  return Forward(
      {u"VelkGetVideoInputFrameRateRangeSupported"}, hCaptureObject,
      [](const ExportLog& log, G* o, DWORD source, DWORD format, DWORD width, DWORD height, FrameRateRangeInfo* info) {
        LONG result = o->GetVideoInputFrameRateRangeSupported(source, format, width, height, info);
        RecordArg<FrameRateRangeInfo>{u"pFrameRateRangeInfo", info}.LogOutput(log);
        return result;
      },
      Value(u"dwVideoSource", dwVideoSource), Value(u"dwVideoFormat", dwVideoFormat), Value(u"dwWidth", dwWidth),
      Value(u"dwHeight", dwHeight), Record(u"pFrameRateRangeInfo", pFrameRateRangeInfo));
}

LONG WINAPI VelkCaptureImageStart(CaptureHandle hCaptureObject, CaptureImageInfo* pCaptureImageInfo) {
  return Forward({u"VelkCaptureImageStart"}, hCaptureObject, &G::CaptureImageStart,
                 Record(u"pCaptureImageInfo", pCaptureImageInfo));
}

LONG WINAPI VelkCaptureImageStop(CaptureHandle hCaptureObject, DWORD dwImageType) {
  return Forward({u"VelkCaptureImageStop"}, hCaptureObject, &G::CaptureImageStop,
                 Value(u"dwImageType", dwImageType, &UpTo<4>));
}

// One image of the whole series form: capture type 1, duration mode 2,
// duration 1.
LONG WINAPI VelkCaptureSingleImage(CaptureHandle hCaptureObject, CaptureSingleImageInfo* pCaptureSingleImageInfo) {
  // This lambda takes no log, unlike the ones above, as it only translates one record into another
  // before the call.
  return Forward(
      {u"VelkCaptureSingleImage"}, hCaptureObject,
      [](G* o, CaptureSingleImageInfo* single) {
        // The record starts zeroed, so a field the single form does not have reaches
        // CaptureImageStart as zero instead of stack contents.
        CaptureImageInfo info = {};
        // The caller's version number is passed on unchanged, so it ends up as the version of the
        // larger record too.
        info.dwVersion = single->dwVersion;
        info.dwImageType = single->dwImageType;
        info.bOverlayMix = single->bOverlayMix;
        info.rcCapRect = single->rcCapRect;
        // Only the pointer is copied, not the text, so the caller's string must stay valid during
        // the call.
        info.lpFileName = single->lpFileName;
        info.dwCaptureType = 1;
        info.dwDurationMode = 2;
        info.dwDuration = 1;
        // The record is a local of this lambda, so the pointer handed over is good only until
        // CaptureImageStart returns.
        return o->CaptureImageStart(&info);
      },
      Record(u"pCaptureSingleImageInfo", pCaptureSingleImageInfo));
}

LONG WINAPI VelkMotionDetection(CaptureHandle hCaptureObject, MotionDetectInfo* pMotionDetectInfo) {
  return Forward({u"VelkMotionDetection"}, hCaptureObject, &G::MotionDetection,
                 Record(u"pMotionDetectInfo", pMotionDetectInfo));
}
