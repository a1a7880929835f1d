// Encoder settings of later recordings, the machine's hardware encoders,
// pausing a recording, the on-board encoder and the transport stream of the
// cards that have them.
#include "exports_records.h"

using namespace VelkCapAPI;

namespace {

// A row that also sets slotName, so once the handle is mapped the log gets the line "[Input Value]
// dwDeviceIndex = <slot>". Rows given as a bare name leave slotName null and skip that line; the
// mapping itself is the same. With logOutput the arguments are printed again after a successful
// call, which suits the getters. quietHandle stays false, so a handle that does not map still
// writes its warning and exit line.
constexpr ExportRow kMapped(LPCWSTR name, bool logOutput = false) {
  return {.name = name, .slotName = u"dwDeviceIndex", .logOutput = logOutput};
}

}  // namespace

// The pattern of the settings exports below: Record logs the pointer and the fields behind it and
// refuses a null pointer; Forward then maps the handle and calls the member. The null check comes
// before the mapping, so a null record together with a bad handle gives CAP_EC_INVALID_PARAM with
// no warning or exit line.
LONG WINAPI VelkSetMpeg2VideoEncoderInfo(CaptureHandle hCaptureObject, Mpeg2VideoEncoderInfo* pVideoEncoderInfo) {
  // Forward deduces the type of the member pointer, so the member must not be overloaded: the bare
  // name would then no longer compile here.
  return Forward({u"VelkSetMpeg2VideoEncoderInfo"}, hCaptureObject, &G::SetMpeg2VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

// A getter also logs the record's fields before the call, so those input lines show what the
// caller's memory held on entry, and that memory must be readable by then. logOutput is off, so
// the values after the call leave no line.
LONG WINAPI VelkGetMpeg2VideoEncoderInfo(CaptureHandle hCaptureObject, Mpeg2VideoEncoderInfo* pVideoEncoderInfo) {
  return Forward({u"VelkGetMpeg2VideoEncoderInfo"}, hCaptureObject, &G::GetMpeg2VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

// Record needs a RecordFields specialisation for its type and does not compile without one, so a
// new record type starts with its field table.
LONG WINAPI VelkSetMpeg2AudioEncoderInfo(CaptureHandle hCaptureObject, Mpeg2AudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({u"VelkSetMpeg2AudioEncoderInfo"}, hCaptureObject, &G::SetMpeg2AudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkGetMpeg2AudioEncoderInfo(CaptureHandle hCaptureObject, Mpeg2AudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({u"VelkGetMpeg2AudioEncoderInfo"}, hCaptureObject, &G::GetMpeg2AudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkSetMpeg4VideoEncoderInfo(CaptureHandle hCaptureObject, Mpeg4VideoEncoderInfo* pVideoEncoderInfo) {
  return Forward({u"VelkSetMpeg4VideoEncoderInfo"}, hCaptureObject, &G::SetMpeg4VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkGetMpeg4VideoEncoderInfo(CaptureHandle hCaptureObject, Mpeg4VideoEncoderInfo* pVideoEncoderInfo) {
  // logOutput without slotName: no index line follows the mapping, but CAP_EC_SUCCESS is followed
  // by output lines with the pointer and the fields as they stand after the call. With another
  // result they are left out.
  return Forward({.name = u"VelkGetMpeg4VideoEncoderInfo", .logOutput = true}, hCaptureObject,
                 &G::GetMpeg4VideoEncoderInfo, Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkSetMpeg4AudioEncoderInfo(CaptureHandle hCaptureObject, Mpeg4AudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({u"VelkSetMpeg4AudioEncoderInfo"}, hCaptureObject, &G::SetMpeg4AudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

// Unlike the MPEG-4 video getter this one keeps logOutput off, so the log shows the record only as
// it came in.
LONG WINAPI VelkGetMpeg4AudioEncoderInfo(CaptureHandle hCaptureObject, Mpeg4AudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({u"VelkGetMpeg4AudioEncoderInfo"}, hCaptureObject, &G::GetMpeg4AudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkSetH264VideoEncoderInfo(CaptureHandle hCaptureObject, H264VideoEncoderInfo* pVideoEncoderInfo) {
  return Forward(kMapped(u"VelkSetH264VideoEncoderInfo"), hCaptureObject, &G::SetH264VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkGetH264VideoEncoderInfo(CaptureHandle hCaptureObject, H264VideoEncoderInfo* pVideoEncoderInfo) {
  // The second argument turns logOutput on: after a success the fields stand in the log twice, as
  // [Input Value] from before the call and as [Output Value] from after it.
  return Forward(kMapped(u"VelkGetH264VideoEncoderInfo", true), hCaptureObject, &G::GetH264VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkSetH265VideoEncoderInfo(CaptureHandle hCaptureObject, H265VideoEncoderInfo* pVideoEncoderInfo) {
  return Forward(kMapped(u"VelkSetH265VideoEncoderInfo"), hCaptureObject, &G::SetH265VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkGetH265VideoEncoderInfo(CaptureHandle hCaptureObject, H265VideoEncoderInfo* pVideoEncoderInfo) {
  return Forward(kMapped(u"VelkGetH265VideoEncoderInfo", true), hCaptureObject, &G::GetH265VideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkSetAACAudioEncoderInfo(CaptureHandle hCaptureObject, AacAudioEncoderInfo* pAudioEncoderInfo) {
  return Forward(kMapped(u"VelkSetAACAudioEncoderInfo"), hCaptureObject, &G::SetAACAudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkGetAACAudioEncoderInfo(CaptureHandle hCaptureObject, AacAudioEncoderInfo* pAudioEncoderInfo) {
  return Forward(kMapped(u"VelkGetAACAudioEncoderInfo", true), hCaptureObject, &G::GetAACAudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkSetEncoderTypeInfo(CaptureHandle hCaptureObject, EncoderTypeInfo* pInfo) {
  return Forward(kMapped(u"VelkSetEncoderTypeInfo"), hCaptureObject, &G::SetEncoderTypeInfo, Record(u"pInfo", pInfo));
}

LONG WINAPI VelkGetEncoderTypeInfo(CaptureHandle hCaptureObject, EncoderTypeInfo* pInfo) {
  return Forward(kMapped(u"VelkGetEncoderTypeInfo", true), hCaptureObject, &G::GetEncoderTypeInfo,
                 Record(u"pInfo", pInfo));
}

// The object receives the caller's own pointer, not a copy made here, so the record must stay
// valid at least until the call returns.
LONG WINAPI VelkSetEncoderFileInfo(CaptureHandle hCaptureObject, EncoderFileInfo* pInfo) {
  return Forward(kMapped(u"VelkSetEncoderFileInfo"), hCaptureObject, &G::SetEncoderFileInfo, Record(u"pInfo", pInfo));
}

LONG WINAPI VelkGetEncoderFileInfo(CaptureHandle hCaptureObject, EncoderFileInfo* pInfo) {
  return Forward(kMapped(u"VelkGetEncoderFileInfo", true), hCaptureObject, &G::GetEncoderFileInfo,
                 Record(u"pInfo", pInfo));
}

LONG WINAPI VelkGetVideoAccelerationCapabilities(CaptureHandle hCaptureObject, DWORD dwVideoEncoderType,
                                                 DWORD* pdwCapabilities) {
  // The lambda takes the log as its first parameter; Invoke detects this and passes the log ahead
  // of the object. A member pointer with a plain Out could print the answer only in decimal,
  // whereas this line is hexadecimal: an answer of 10 reads 0x0000000a.
  return Forward(
      {u"VelkGetVideoAccelerationCapabilities"}, hCaptureObject,
      [](const ExportLog& log, G* o, DWORD type, DWORD* caps) {
        LONG result = o->GetVideoAccelerationCapabilities(type, caps);
        // Read only after a success. caps cannot be null here, because Out has already refused a
        // null pointer before the call.
        if (result == CAP_EC_SUCCESS) log.Input(u"*pdwCapabilities = 0x%08x", unsigned(*caps));
        return result;
      },
      Value(u"dwVideoEncoderType", dwVideoEncoderType), Out(u"pdwCapabilities", pdwCapabilities));
}

// Only the address is logged: Out gets no outName, so the value would stay out of the log even
// with logOutput on.
LONG WINAPI VelkGetHardwareVideoAccelerationCapabilities(CaptureHandle hCaptureObject, DWORD* pdwCapabilities) {
  return Forward(kMapped(u"VelkGetHardwareVideoAccelerationCapabilities"), hCaptureObject,
                 &G::GetHardwareVideoAccelerationCapabilities, Out(u"pdwCapabilities", pdwCapabilities));
}

// Value gets no accept function, so there is no range check here: any dwstatus goes on to the
// object once the handle maps.
LONG WINAPI VelkCaptureVideoSequencePause(CaptureHandle hCaptureObject, DWORD dwstatus) {
  return Forward(kMapped(u"VelkCaptureVideoSequencePause"), hCaptureObject, &G::CaptureVideoSequencePause,
                 Value(u"dwstatus", dwstatus));
}

LONG WINAPI VelkHwSetVideoEncoderInfo(CaptureHandle hCaptureObject, HwVideoEncoderInfo* pVideoEncoderInfo) {
  return Forward({u"VelkHwSetVideoEncoderInfo"}, hCaptureObject, &G::HwSetVideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkHwGetVideoEncoderInfo(CaptureHandle hCaptureObject, HwVideoEncoderInfo* pVideoEncoderInfo) {
  return Forward({u"VelkHwGetVideoEncoderInfo"}, hCaptureObject, &G::HwGetVideoEncoderInfo,
                 Record(u"pVideoEncoderInfo", pVideoEncoderInfo));
}

LONG WINAPI VelkHwSetAudioEncoderInfo(CaptureHandle hCaptureObject, HwAudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({u"VelkHwSetAudioEncoderInfo"}, hCaptureObject, &G::HwSetAudioEncoderInfo,
                 Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkHwGetAudioEncoderInfo(CaptureHandle hCaptureObject, HwAudioEncoderInfo* pAudioEncoderInfo) {
  return Forward({.name = u"VelkHwGetAudioEncoderInfo", .logOutput = true}, hCaptureObject,
                 &G::HwGetAudioEncoderInfo, Record(u"pAudioEncoderInfo", pAudioEncoderInfo));
}

LONG WINAPI VelkHwCaptureStreamStart(CaptureHandle hCaptureObject, HwCaptureInfo* pCaptureInfo) {
  return Forward({u"VelkHwCaptureStreamStart"}, hCaptureObject, &G::HwCaptureStreamStart,
                 Record(u"pCaptureInfo", pCaptureInfo));
}

// With no argument to log or check, the handle-only frame takes the place of Forward. It accepts
// just members that take nothing and return LONG.
LONG WINAPI VelkHwCaptureStreamStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkHwCaptureStreamStop", hCaptureObject, &G::HwCaptureStreamStop);
}

LONG WINAPI VelkTsCaptureStreamStart(CaptureHandle hCaptureObject, TsCaptureInfo* pCaptureInfo) {
  return Forward({u"VelkTsCaptureStreamStart"}, hCaptureObject, &G::TsCaptureStreamStart,
                 Record(u"pCaptureInfo", pCaptureInfo));
}

LONG WINAPI VelkTsCaptureStreamStop(CaptureHandle hCaptureObject) {
  return CallWithHandleOnly(u"VelkTsCaptureStreamStop", hCaptureObject, &G::TsCaptureStreamStop);
}

// A null pCallbackInfo is refused before the object is reached, so passing null cannot serve to
// remove a callback.
LONG WINAPI VelkTsSetStreamCallback(CaptureHandle hCaptureObject, TsStreamCallbackInfo* pCallbackInfo) {
  return Forward({u"VelkTsSetStreamCallback"}, hCaptureObject, &G::TsSetStreamCallback,
                 Record(u"pCallbackInfo", pCallbackInfo));
}
